#pragma once
// Choosing the store library and opening the session when the main window is created.
#include "outlook/RdoOperations.h"

#include <string>

namespace ostrel {

class TRedemptionLoader;

struct SessionStartup {
    outlook::RdoSession session;   // empty when it could not be created
    std::string officeVersion;     // empty when setting up the session failed
    bool quitRequested = false;    // the companion program was started instead
};

// Points the loader at the store library, creates the session, logs on and reads the version.
// Never raises: every error is caught here (it has been logged where it was raised).
SessionStartup StartStoreSession(TRedemptionLoader& loader);

} // namespace ostrel

#pragma once
// The store's COM-style objects; only the class factory is reached from outside. They talk to
// their profile only through backends (StoreBackend.h), which the opener provides.
#include "outlook/ComBase.h"
#include "store/core/StoreBackend.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vexstore {

// How sessions reach a profile.
struct ProfileOpener {
    // Raises a StoreError when the profile may not be opened by this library (another bitness).
    std::function<void(const std::string& profilePath)> checkProfile;
    // The backends of the profile, the embedded store first; contacts no server.
    std::function<std::vector<std::shared_ptr<StoreBackend>>(const std::string& profilePath)> open;
    // What the session's Version answers.
    std::string versionText;
};

// The profile file Logon opens when no profile name is given; empty when no home is known.
std::string DefaultProfilePath();

// Whether any object of the library is still referenced.
bool ObjectsAlive();

// A new class factory for the session class (one reference, owned by the caller).
ostrel::com::IClassFactory* NewSessionClassFactory(ProfileOpener opener);

} // namespace vexstore

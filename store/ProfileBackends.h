#pragma once
// The class factory of the store library, with the embedded store and the profile's CalDAV
// accounts as the sessions' backends.
#include "store/core/StoreObjects.h"

namespace vexstore {

// A new class factory for the session class (one reference, owned by the caller).
ostrel::com::IClassFactory* NewSessionClassFactory();

} // namespace vexstore

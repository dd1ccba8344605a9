#pragma once
// The store's COM-style objects; only the class factory is reached from outside.
#include "outlook/ComBase.h"

#include <string>

namespace vexstore {

// The profile file Logon opens when no profile name is given; empty when no home is known.
std::string DefaultProfilePath();

// Whether any object of the library is still referenced.
bool ObjectsAlive();

// A new class factory for the session class (one reference, owned by the caller).
ostrel::com::IClassFactory* NewSessionClassFactory();

} // namespace vexstore

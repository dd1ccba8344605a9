#pragma once
// Choosing the store library and opening the session when the main window is created, and the
// start of the companion build for the other bitness when the library refuses to make a session.
#include "outlook/RdoOperations.h"

#include <functional>
#include <string>
#include <vector>

namespace ostrel {

class TRedemptionLoader;

struct SessionStartup {
    outlook::RdoSession session;   // empty when it could not be created
    std::string officeVersion;     // empty when setting up the session failed
    bool quitRequested = false;    // the companion program was started instead
};

// File names of the program and of its companion for the other bitness.
inline constexpr const char* kProgramFileName = "Orvel";
inline constexpr const char* kCompanionFileName = "Orvel-bit";

// What the start-up needs of the running process; tests give their own.
struct StartupProcess {
    std::string programPath;   // full path of the running program file
    // Starts a program from an argument vector, detached and not waited for.
    std::function<bool(const std::vector<std::string>&)> startProgram;
};
// The running process: its own program file and the platform's detached start.
StartupProcess CurrentProcess();

// The store library file: "<common files>/Vexora/vexre64.so" when a file (or a link to one) is
// there, else "<application data>/Vexora/vexre64.so", whether it exists or not.
std::string ChooseStoreLibraryPath();

// The argument vector that starts the companion: its full path when it lies beside the program
// file (and may be executed), else its bare name, which is looked up on PATH.
std::vector<std::string> CompanionCommand(const std::string& programPath);

// Points the loader at the store library, creates the session, logs on and reads the version.
// Never raises: every error is caught here (it has been logged where it was raised).
//
// When creating the session raises an error whose class is exactly EOleSysError (the library
// refuses to make the object, as it does when the bitness differs) and the program file is named
// exactly "Orvel", the companion "Orvel-bit" is started without arguments and quitRequested is
// set. Errors of the logon or of reading the version never start the companion: they say nothing
// about the bitness, and the companion would meet the same store.
SessionStartup StartStoreSession(TRedemptionLoader& loader);
SessionStartup StartStoreSession(TRedemptionLoader& loader, const StartupProcess& process);

} // namespace ostrel

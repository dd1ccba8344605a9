#pragma once
// The error log and the capture of every raised exception.
//
// While a log is registered, every C++ exception thrown anywhere in the process is written to it
// at the moment of throwing, with the code location of the throw, whether or not something
// catches it later. Crashes (SIGSEGV, SIGFPE, SIGBUS, SIGILL) are written as operating-system
// exceptions before the process ends as it would have.
#include "diagnostics/DebugInfo.h"
#include "diagnostics/LogFile.h"

#include <string>
#include <typeinfo>

namespace ostrel {

// What the log says about one raised exception.
struct TRaisedException {
    std::string className;
    std::string message;
    bool hasMessage = false;  // the object carries a message (it is a std::exception)
};

// Describes a thrown object from its type: the class name (ClassName() for the program's own
// exceptions, else the demangled type) and, for a std::exception, its what().
TRaisedException DescribeThrownObject(void* object, const std::type_info* type);

// Adds the four records of one exception to the log: an empty title, the head ("Exception "
// class, ": " message when it has one, " (OS Exception)" for an operating-system exception),
// the location line of the raising address, and an empty title again.
void LogException(TLogFile& log, const TRaisedException& exception, const void* raiseAddress, bool osException);
// The same, written to the registered log; nothing when none is registered.
void LogException(const TRaisedException& exception, const void* raiseAddress, bool osException);

// Writes one record of severity information (the text as its title) to the registered log;
// nothing when none is registered.
void LogInformation(const std::string& text);

// Registers the exception notifier: from now on every exception raised is written to the log,
// and so are the tasks' notes (tasks/TaskLog.h) as information.
void RegisterLogException(TLogFile& log);
// Removes the notifier again.
void UnregisterLogException();
// True while a log is registered (the interposed throw is live in this program).
bool IsLogExceptionRegistered() noexcept;

} // namespace ostrel

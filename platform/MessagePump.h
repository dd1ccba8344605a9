#pragma once
// Letting queued window messages run from inside long loops. The window installs the pump;
// without one (command line, tests) ProcessMessages does nothing.
#include <functional>

namespace ostrel::platform {

// Installs the function that runs queued messages; an empty function removes it.
void SetMessagePump(std::function<void()> pump);

// Runs the installed pump at most once per interval (about 15 ms), so calling it once per line
// or per item costs next to nothing.
void ProcessMessages();

// Runs the installed pump now, ignoring the interval.
void ProcessMessagesNow();

} // namespace ostrel::platform

#pragma once
// Letting queued window messages run from inside long loops. The window installs the pump;
// without one (command line, tests) ProcessMessages does nothing.
#include <chrono>
#include <functional>

namespace ostrel::platform {

inline constexpr std::chrono::milliseconds kMessageInterval{15};

// Installs the function that runs queued messages; an empty function removes it. `interval` is
// the least time between two runs (zero runs it on every call, as tests that act from inside a
// task need).
void SetMessagePump(std::function<void()> pump, std::chrono::milliseconds interval = kMessageInterval);

// The least time between two runs of the pump: the interval it was installed with.
std::chrono::milliseconds MessageInterval();

// Runs the installed pump at most once per interval (about 15 ms), so calling it once per line
// or per item costs next to nothing.
void ProcessMessages();

// Runs the installed pump now, ignoring the interval.
void ProcessMessagesNow();

} // namespace ostrel::platform

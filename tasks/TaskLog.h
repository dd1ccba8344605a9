#pragma once
// Notes that a task leaves in the error log as information: something it met in its input and
// dealt with, which is no error and changes no finish text. The error log connects itself when
// the program registers it (diagnostics/VexDebug.h); while nothing is connected (tests, tools),
// notes go nowhere.
#include <atomic>
#include <string>

namespace ostrel {

using TaskLogFunction = void (*)(const std::string& text);

namespace detail {
inline std::atomic<TaskLogFunction> g_taskLog{nullptr};
}

// Connects the function that writes notes; nullptr disconnects. Returns the one connected before.
inline TaskLogFunction ConnectTaskLog(TaskLogFunction log) noexcept
{
    return detail::g_taskLog.exchange(log, std::memory_order_acq_rel);
}

inline void LogTaskInformation(const std::string& text)
{
    if (const TaskLogFunction log = detail::g_taskLog.load(std::memory_order_acquire))
        log(text);
}

} // namespace ostrel

/*
 * Runs an installed message callback no more often than a set interval. The callback, the interval
 * and the time of the last run are file-level state shared by every call, and a forced run also
 * restarts the interval.
 */
#include "MessagePump.h"

#include <chrono>

namespace ostrel::platform {
namespace {

std::function<void()>& Pump()
{
    static std::function<void()> pump;
    return pump;
}

using Clock = std::chrono::steady_clock;
Clock::time_point lastRun;
Clock::duration interval = kMessageInterval;

} // namespace

void SetMessagePump(std::function<void()> pump, std::chrono::milliseconds minimum)
{
    Pump() = std::move(pump);
    interval = minimum;
    lastRun = Clock::time_point{};
}

std::chrono::milliseconds MessageInterval()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(interval);
}

void ProcessMessages()
{
    if (!Pump())
        return;
    auto now = Clock::now();
    // A zero lastRun means there has been no run yet, so the first call after installing a pump
    // runs at once.
    if (lastRun != Clock::time_point{} && now - lastRun < interval)
        return;
    lastRun = now;
    Pump()();
}

void ProcessMessagesNow()
{
    if (!Pump())
        return;
    lastRun = Clock::now();
    Pump()();
}

} // namespace ostrel::platform

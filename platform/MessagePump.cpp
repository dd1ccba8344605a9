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
constexpr auto kInterval = std::chrono::milliseconds(15);

} // namespace

void SetMessagePump(std::function<void()> pump)
{
    Pump() = std::move(pump);
    lastRun = Clock::time_point{};
}

void ProcessMessages()
{
    if (!Pump())
        return;
    auto now = Clock::now();
    if (now - lastRun < kInterval)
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

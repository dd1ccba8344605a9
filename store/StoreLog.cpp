#include "store/StoreLog.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <string>

namespace vexstore {

void LogStoreNote(std::string_view message)
{
    // A folder of a thousand copies of one series says the same thing a thousand times: each
    // note is written once per process (up to a bound, after which notes are written as they come).
    static std::mutex mutex;
    static std::set<std::string, std::less<>> written;
    constexpr std::size_t kRemembered = 1024;
    std::lock_guard lock(mutex);
    if (written.find(message) != written.end())
        return;
    if (written.size() < kRemembered)
        written.emplace(message);
    const std::string line = "vexre64: " + std::string(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace vexstore

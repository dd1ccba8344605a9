#include "store/StoreLog.h"

#include "store/StoreTime.h"

#include <cstdio>
#include <memory>
#include <mutex>

namespace vexstore {

std::string StoreLogPath(const std::string& profilePath)
{
    return profilePath + ".log";
}

void AppendStoreLog(const std::string& logPath, std::string_view record)
{
    if (logPath.empty())
        return;
    const WallClock now = UtcWallClockFromUnix(static_cast<std::int64_t>(NowUnix()));
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d UTC  ", now.year, now.month, now.day, now.hour,
                  now.minute, now.second);
    std::string line = stamp;
    for (char c : record)
        line += (c == '\r' || c == '\n') ? ' ' : c;
    line += '\n';
    // One write per record, so that records of threads and processes do not interleave.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(logPath.c_str(), "ab"), std::fclose);
    if (file)
        std::fwrite(line.data(), 1, line.size(), file.get());
}

} // namespace vexstore

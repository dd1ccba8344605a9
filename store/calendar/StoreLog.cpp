#include "store/calendar/StoreLog.h"

#include "store/calendar/StoreTime.h"

#include <algorithm>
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

namespace {
// Initial-exec for the same reason as the last error text in StoreObjects.cpp.
[[gnu::tls_model("initial-exec")]] thread_local StoreNoticeScope* tNotices = nullptr;
}

StoreNoticeScope::StoreNoticeScope() : outer_(tNotices)
{
    tNotices = this;
}

StoreNoticeScope::~StoreNoticeScope()
{
    tNotices = outer_;
}

void LogStoreNote(std::string notice)
{
    StoreNoticeScope* scope = tNotices;
    if (!scope)
        return;
    // A calendar that names thousands of zones or rules gets a bounded log.
    constexpr std::size_t kMaxNotices = 20;
    if (std::find(scope->notices_.begin(), scope->notices_.end(), notice) != scope->notices_.end())
        return;
    if (scope->notices_.size() < kMaxNotices)
        scope->notices_.push_back(std::move(notice));
    else if (scope->notices_.size() == kMaxNotices)
        scope->notices_.push_back("Further notices of this calendar are left out");
}

} // namespace vexstore

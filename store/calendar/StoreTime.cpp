/*
 * Converts between calendar dates, Unix seconds and OLE dates, in UTC or in the process's local
 * zone. Day counts come from the platform's civil-date functions. An OLE value is split into whole
 * days and a time of day; the time is added for non-negative days and subtracted for negative
 * ones, so the time of day stays positive. Local conversions go through the C library and fall
 * back to UTC when it fails.
 */
#include "store/calendar/StoreTime.h"

#include "platform/CivilDate.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace vexstore {
namespace {
constexpr std::int64_t kOleEpochDays = -25569; // 1899-12-30 counted from 1970-01-01
constexpr double kSecondsPerDay = 86400.0;
} // namespace

std::int64_t DaysFromCivil(std::int64_t y, int month, int day)
{
    return ostrel::platform::DaysFromCivil(y, static_cast<unsigned>(month), static_cast<unsigned>(day));
}

WallClock WallClockFromDays(std::int64_t z)
{
    const ostrel::platform::CivilDay civil = ostrel::platform::CivilFromDays(z);
    WallClock w;
    w.day = civil.day;
    w.month = civil.month;
    w.year = civil.year;
    return w;
}

bool IsValidWallClock(const WallClock& w)
{
    if (w.year < 1 || w.year > 9999 || w.month < 1 || w.month > 12 || w.day < 1)
        return false;
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (w.day > kDays[w.month - 1])
        return false;
    // Example: 1900-02-29 passes the table but fails here, because 1900 is divisible by 100 and
    // not by 400.
    if (w.month == 2 && w.day == 29) {
        const bool leap = (w.year % 4 == 0 && w.year % 100 != 0) || w.year % 400 == 0;
        if (!leap)
            return false;
    }
    // A leap second (60) is accepted and read as the next minute.
    return w.hour >= 0 && w.hour <= 23 && w.minute >= 0 && w.minute <= 59 && w.second >= 0 && w.second <= 60;
}

double OleFromWallClock(const WallClock& w)
{
    // Example: 1899-12-29 06:00 gives days -1 and time 0.25, so -1.25; 1899-12-31 06:00 gives
    // 1.25.
    const std::int64_t days = DaysFromCivil(w.year, w.month, w.day) - kOleEpochDays;
    const double time = (w.hour * 3600.0 + w.minute * 60.0 + w.second) / kSecondsPerDay;
    return days >= 0 ? static_cast<double>(days) + time : static_cast<double>(days) - time;
}

WallClock WallClockFromOle(double ole)
{
    if (!std::isfinite(ole))
        ole = 0;
    double whole = std::trunc(ole);
    std::int64_t seconds = std::llround(std::fabs(ole - whole) * kSecondsPerDay);
    std::int64_t days = static_cast<std::int64_t>(whole);
    // Rounding can reach a whole day, and the extra day goes away from zero. For example,
    // -1.9999999 becomes day -2 at 00:00.
    if (seconds >= 86400) {
        seconds -= 86400;
        days += ole >= 0 ? 1 : -1;
    }
    WallClock w = WallClockFromDays(days + kOleEpochDays);
    w.hour = static_cast<int>(seconds / 3600);
    w.minute = static_cast<int>(seconds / 60 % 60);
    w.second = static_cast<int>(seconds % 60);
    return w;
}

WallClock LocalWallClockFromUnix(std::int64_t unixSeconds)
{
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    if (!localtime_r(&t, &local))
        return UtcWallClockFromUnix(unixSeconds);
    WallClock w;
    w.year = local.tm_year + 1900;
    w.month = local.tm_mon + 1;
    w.day = local.tm_mday;
    w.hour = local.tm_hour;
    w.minute = local.tm_min;
    w.second = local.tm_sec;
    return w;
}

std::int64_t UnixFromLocalWallClock(const WallClock& w)
{
    std::tm local{};
    local.tm_year = w.year - 1900;
    local.tm_mon = w.month - 1;
    local.tm_mday = w.day;
    local.tm_hour = w.hour;
    local.tm_min = w.minute;
    local.tm_sec = w.second;
    // The value -1 lets mktime decide whether daylight saving time applies to this wall-clock
    // time.
    local.tm_isdst = -1;
    const std::time_t t = mktime(&local);
    // mktime's failure value -1 is also the real instant 1969-12-31 23:59:59 UTC. In the years
    // where a local time can land on that instant, the result is kept as it is.
    if (t == static_cast<std::time_t>(-1) && !(w.year == 1969 || w.year == 1970))
        return UnixFromUtcWallClock(w);
    return static_cast<std::int64_t>(t);
}

std::int64_t UnixFromUtcWallClock(const WallClock& w)
{
    return DaysFromCivil(w.year, w.month, w.day) * 86400 + w.hour * 3600 + w.minute * 60 + w.second;
}

WallClock UtcWallClockFromUnix(std::int64_t unixSeconds)
{
    std::int64_t days = unixSeconds / 86400;
    std::int64_t rest = unixSeconds % 86400;
    // Division truncates toward zero, so a negative rest is moved into the previous day; for
    // example, -1 gives day -1 at 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    WallClock w = WallClockFromDays(days);
    w.hour = static_cast<int>(rest / 3600);
    w.minute = static_cast<int>(rest / 60 % 60);
    w.second = static_cast<int>(rest % 60);
    return w;
}

double LocalOleFromUnix(double unixSeconds)
{
    const double whole = std::floor(unixSeconds);
    const double fraction = unixSeconds - whole;
    // Only the whole second goes through the local wall clock. The fraction of a second is added
    // afterwards, with the same sign rule as the time of day.
    const double ole = OleFromWallClock(LocalWallClockFromUnix(static_cast<std::int64_t>(whole)));
    return ole >= 0 ? ole + fraction / kSecondsPerDay : ole - fraction / kSecondsPerDay;
}

double UnixFromLocalOle(double ole)
{
    // The fraction of a second is rounded away in WallClockFromOle.
    return static_cast<double>(UnixFromLocalWallClock(WallClockFromOle(ole)));
}

double NowUnix()
{
    using namespace std::chrono;
    return duration_cast<duration<double>>(system_clock::now().time_since_epoch()).count();
}

} // namespace vexstore

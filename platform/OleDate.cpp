/*
 * Converts between calendar parts and the platform's day-count doubles, and reads the current
 * local time into one. Whole days count from the epoch constant, and the time of day is
 * milliseconds over 86,400,000. That time is added for days at or after the epoch and subtracted
 * before it, so negative values keep a positive time.
 */
#include "OleDate.h"

#include "platform/CivilDate.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace ostrel::platform {
namespace {

constexpr std::int64_t kOleEpochFromUnixDays = -25569; // 1899-12-30 relative to 1970-01-01

} // namespace

double EncodeOleDate(const DateParts& p)
{
    const std::int64_t days = DaysFromCivil(p.year, static_cast<unsigned>(p.month), static_cast<unsigned>(p.day))
                              - kOleEpochFromUnixDays;
    const double time = (p.hour * 3600000.0 + p.minute * 60000.0 + p.second * 1000.0 + p.millisecond) / 86400000.0;
    // For example, 29 December 1899 at 06:00 gives days -1 and time 0.25, so -1.25; decoding -1.25
    // truncates to -1 and takes 0.25 back as 6 hours.
    return days >= 0 ? static_cast<double>(days) + time : static_cast<double>(days) - time;
}

DateParts DecodeOleDate(double date)
{
    // Whole days and a positive time of day, rounded to the millisecond.
    double whole = std::trunc(date);
    double fraction = std::fabs(date - whole);
    std::int64_t ms = std::llround(fraction * 86400000.0);
    std::int64_t days = static_cast<std::int64_t>(whole);
    // A fraction within half a millisecond of 1 rounds to 86,400,000 ms, which is carried as one
    // more whole day in the direction of the sign.
    if (ms >= 86400000) {
        ms -= 86400000;
        days += date >= 0 ? 1 : -1;
    }
    DateParts p;
    const CivilDay civil = CivilFromDays(days + kOleEpochFromUnixDays);
    p.year = civil.year;
    p.month = civil.month;
    p.day = civil.day;
    p.hour = static_cast<int>(ms / 3600000);
    p.minute = static_cast<int>(ms / 60000 % 60);
    p.second = static_cast<int>(ms / 1000 % 60);
    p.millisecond = static_cast<int>(ms % 1000);
    return p;
}

double NowAsOleDate()
{
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t t = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    DateParts p;
    p.year = local.tm_year + 1900;
    p.month = local.tm_mon + 1;
    p.day = local.tm_mday;
    p.hour = local.tm_hour;
    p.minute = local.tm_min;
    p.second = local.tm_sec;
    // std::tm holds no milliseconds, so they come from the clock's epoch count modulo 1000.
    p.millisecond = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    return EncodeOleDate(p);
}

} // namespace ostrel::platform

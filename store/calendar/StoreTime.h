#pragma once
// Time values of the store. The binary interface speaks OLE dates in local time (days since
// 30 December 1899, negative values counting backwards with a positive time of day); the
// database keeps instants as Unix seconds in UTC and wall-clock times as local OLE dates.
#include <cstdint>
#include <optional>

namespace vexstore {

struct WallClock {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0;
};

std::int64_t DaysFromCivil(std::int64_t year, int month, int day);
WallClock WallClockFromDays(std::int64_t daysSince1970);
bool IsValidWallClock(const WallClock& w);

double OleFromWallClock(const WallClock& w);
WallClock WallClockFromOle(double ole);

// Between an instant and the local wall clock of the process's time zone.
double LocalOleFromUnix(double unixSeconds);
double UnixFromLocalOle(double ole);
WallClock LocalWallClockFromUnix(std::int64_t unixSeconds);
std::int64_t UnixFromLocalWallClock(const WallClock& w);
// The wall clock read as UTC.
std::int64_t UnixFromUtcWallClock(const WallClock& w);
WallClock UtcWallClockFromUnix(std::int64_t unixSeconds);

double NowUnix();

} // namespace vexstore

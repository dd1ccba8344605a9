#pragma once
// Dates as the desktop platform keeps them: days since 30 December 1899 as a double, the
// fraction being the time of day. Negative values count days backwards with a positive time.
#include <cstdint>

namespace ostrel::platform {

struct DateParts {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

double EncodeOleDate(const DateParts& parts);
DateParts DecodeOleDate(double date);
// The current local date and time.
double NowAsOleDate();

} // namespace ostrel::platform

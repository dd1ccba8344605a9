#pragma once
// Value helpers of the filter language: case-insensitive text order, date texts, and the
// millisecond scale on which dates are compared.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexstore::filter {

// The text with every letter the filter folds in its lower-case form (see RestrictFilter.h).
std::string FoldCase(std::string_view utf8);

// <0, 0, >0 as a comes before, equals or follows b when letter case is ignored. Texts are
// UTF-8; a byte that is not part of a well-formed sequence compares as itself and never
// equals a letter.
int CompareIgnoringCase(std::string_view a, std::string_view b);

// A piece of user text fit to stand in a message: at most maxCharacters characters (then
// "..."), control characters and bytes that are not well-formed UTF-8 written as \xNN.
std::string ExcerptForMessage(std::string_view text, std::size_t maxCharacters);

// CompareIgnoringCase(a, b) == 0, answered sooner.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// Local date-times are compared as whole milliseconds from 1899-12-30 00:00 on a straight
// time line (OLE dates before that day count their time of day forwards, so -1.25 is
// 1899-12-29 06:00, which is -0.75 days on the line).
inline constexpr std::int64_t MillisecondsPerDay = 86'400'000;
std::optional<std::int64_t> OleDateToMilliseconds(double oleDate); // nullopt: NaN, infinite, beyond year 9999
double MillisecondsToOleDate(std::int64_t milliseconds);

// The span of local time a date text names: a date alone names the whole day, a time with
// minutes the whole minute, a time with seconds the whole second.
struct TimeSpan {
    std::int64_t start = 0; // milliseconds, inclusive
    std::int64_t end = 0;   // milliseconds, exclusive
};

// Reads yyyy-mm-dd [hh:nn[:ss]] (blank or 'T' between), m/d/yyyy [h:nn[:ss]] [AM|PM] and
// d.m.yyyy [hh:nn[:ss]]; blanks around the text are ignored. Years 100 to 9999.
std::optional<TimeSpan> ReadDateText(std::string_view text);

// Days from 1899-12-30 to the given day of the proleptic Gregorian calendar.
std::int64_t DaysSinceOleEpoch(int year, unsigned month, unsigned day);

} // namespace vexstore::filter

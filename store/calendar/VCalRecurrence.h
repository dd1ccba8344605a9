#pragma once
// Recurrence rules between vCalendar 1.0 and iCalendar. vCalendar's rules are
//   D<n>, W<n> [weekdays], MP<n> [occurrences with weekdays: 1+ MO TU 2- FR],
//   MD<n> [days of the month: 1 15 3- LD], YM<n> [months], YD<n> [days of the year]
// followed by an end: #count (#0: for ever) or an end date. A list item may carry a "$" mark;
// the mark does not change which days the rule gives and has no iCalendar form, so such a rule
// converts, but not exactly. A rule without an end repeats for ever: that is what the writers
// seen in real files mean (the old format's default of two occurrences is not followed).
#include "store/calendar/StoreTime.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vexstore {

struct RuleContext {
    // The event's start as written, or null: a vCalendar rule without a list repeats on the
    // start's weekday, position in the month, day or month, which iCalendar may have to name.
    const WallClock* start = nullptr;
    // vCalendar: the calendar's TZ offset, in which an end date without "Z" is read (or null).
    const std::int64_t* utcOffset = nullptr;
};

struct ConvertedRule {
    std::string rule;    // empty: the rule has no equivalent (or cannot be read)
    bool exact = false;  // false: the original must be kept beside the converted rule
};

// A vCalendar 1.0 rule as an iCalendar RRULE value (without the name).
ConvertedRule RecurrenceToICalendar(std::string_view vcalRule, const RuleContext& context = {});
// An iCalendar RRULE value as a vCalendar 1.0 rule. An end (UNTIL) is written in UTC, as the
// vCalendar writer writes times; a floating one is read in the local time zone, a date stays a date.
ConvertedRule RecurrenceToVCalendar(std::string_view icalRule, const RuleContext& context = {});

// The properties that keep a rule the other format cannot express, in the other format's file.
inline constexpr const char* kKeptVCalendarRule = "X-VCAL-RRULE";
inline constexpr const char* kKeptICalendarRule = "X-ICAL-RRULE";

} // namespace vexstore

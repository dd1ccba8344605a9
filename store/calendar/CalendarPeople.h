#pragma once
// The organizer and the attendees of an event, kept in iCalendar's form (ORGANIZER, ATTENDEE with
// CN, ROLE, PARTSTAT, RSVP...), and their vCalendar 1.0 form (ATTENDEE with ROLE, STATUS, RSVP,
// EXPECT, the value a plain or "Name <address>" address; the organizer is ROLE=ORGANIZER, or
// X-ORGANIZER as some writers have it). A parameter value that has no counterpart travels as an
// X-VCAL-/X-ICAL- parameter and is restored when the person goes back to its own format.
#include "store/calendar/CalendarLines.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexstore {

struct EventPerson {
    bool organizer = false;
    std::vector<std::pair<std::string, std::string>> params;  // iCalendar names, values unquoted
    std::string address;                                       // iCalendar value, e.g. mailto:a@b
};

// From an iCalendar ORGANIZER or ATTENDEE line (the value still escaped as written).
EventPerson PersonFromICalendar(const ContentLine& line);
// From a vCalendar ATTENDEE, ORGANIZER or X-ORGANIZER line whose value is decoded.
EventPerson PersonFromVCalendar(const ContentLine& line, std::string_view decodedValue);

// The unfolded iCalendar content line, without its line end.
std::string ICalendarPersonLine(const EventPerson& person);
// The vCalendar line as name with parameters and the value, for the writer to encode.
std::pair<std::string, std::string> VCalendarPersonLine(const EventPerson& person);

} // namespace vexstore

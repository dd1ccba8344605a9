#pragma once
// One calendar event as the store keeps it: the indexed fields, and the event's calendar text
// in the format it came in (the calendar's own properties, the time zones the event uses and
// the event block, lines as written). Conversion to the other format goes through EventData.
#include "store/calendar/CalendarPeople.h"
#include "store/calendar/StoreTime.h"
#include "store/calendar/VCalRecurrence.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexstore {

enum class CalendarFormat : int { VCalendar = 7, ICalendar = 8 };

struct EventTime {
    enum class Kind { None, Utc, Floating, Date };
    Kind kind = Kind::None;
    std::int64_t utc = 0;  // Utc
    WallClock wall;        // Floating (local wall clock), Date (the day)

    bool IsSet() const { return kind != Kind::None; }
    // The OLE date the store reports: local time for instants, as written otherwise.
    double LocalOle() const;
    // The instant, reading floating times and days in the local time zone.
    std::int64_t Instant() const;
};

struct EventAlarm {
    bool audio = false;
    bool absolute = false;
    std::int64_t offsetSeconds = 0;  // before (negative) or after the start
    std::int64_t absoluteUtc = 0;
    std::string description;
};

// A property the event keeps without a field of its own (COMMENT, CONTACT, RESOURCES, GEO, a
// second SUMMARY...), with its parameters and its value (decoded when it is text). In the other
// format it keeps its name when that format has the property, else it is written as
// X-ICAL-<name> / X-VCAL-<name>, which reads back as the property itself.
struct EventProperty {
    std::string name;
    std::vector<std::pair<std::string, std::string>> params;
    std::string value;
    bool text = false;
    bool fromVCalendar = false;  // the format the property belongs to
};

struct EventData {
    EventTime start, end;
    bool allDay = false;
    std::string uid, summary, description, location, classification, status, url;
    std::vector<std::string> categories;
    int priority = -1, sequence = -1, transparent = -1;
    std::optional<std::int64_t> created, lastModified;
    // The recurrence rules, each in iCalendar form and, when that is not its exact form (or it
    // has none), with the vCalendar rule it was read from. A rule in only one form is kept in
    // the other format's file as X-VCAL-RRULE / X-ICAL-RRULE and reads back as the rule.
    struct Rule {
        std::string ical;  // without the name; empty when the rule has no iCalendar form
        std::string vcal;  // the vCalendar original, or empty
    };
    std::vector<Rule> rules;
    std::vector<EventPerson> people;  // the organizer and the attendees, in the order written
    std::vector<EventTime> exdates;
    EventTime recurrenceId;  // set on a changed occurrence of a series: the occurrence it replaces
    std::vector<EventAlarm> alarms;
    std::vector<std::pair<std::string, std::string>> extras;  // X- properties, decoded text
    std::vector<EventProperty> others;

    std::string CategoriesText() const;  // joined with ", "
};

// One appointment: a series (or a single event) and the occurrences of it that were changed,
// each an event of its own with the series' UID and a recurrence ID.
struct EventSeries {
    EventData series;
    std::vector<EventData> changed;
};

struct ImportedEvent {
    EventData data;  // the series' own event
    std::string calendarText;  // CRLF line ends
    CalendarFormat format = CalendarFormat::ICalendar;
    std::vector<std::string> notices;  // what the store chose where the text left no sound reading
};

class CalendarError : public std::runtime_error {
public:
    enum class Kind { Parse, NoEvent };
    CalendarError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// Limit on the bytes one Import reads.
inline constexpr std::size_t kMaxCalendarBytes = 64u << 20;

// Takes the first event of a calendar file's bytes, with the series it changes an occurrence of
// and every changed occurrence of that series in the file (events of the same UID with a
// recurrence ID). The format given is the caller's; a calendar that declares VERSION 1.0 or 2.0
// is read as what it declares. An event without a UID is given newUid's, in the text kept as
// well. Throws CalendarError.
ImportedEvent ImportCalendarText(std::string_view bytes, CalendarFormat format, std::string_view newUid = {});
// Reads stored calendar text again (for conversion to the other format): the series' own event,
// or the series with its changed occurrences.
EventData ReadStoredEvent(std::string_view calendarText, CalendarFormat format);
EventSeries ReadStoredSeries(std::string_view calendarText, CalendarFormat format);

// iCalendar: the series, then each changed occurrence with its RECURRENCE-ID. vCalendar, which
// has no changed occurrences: the series with an EXDATE for each changed occurrence, then each
// changed occurrence as an event of its own (its recurrence ID kept as X-ICAL-RECURRENCE-ID).
std::string WriteICalendar(const EventSeries& series);
std::string WriteVCalendar(const EventSeries& series);
std::string WriteICalendar(const EventData& event);
std::string WriteVCalendar(const EventData& event);

} // namespace vexstore

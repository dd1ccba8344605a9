#pragma once
// Time zones of calendar text: which zone a TZID names, and the instant of a wall-clock time in
// it. One order holds everywhere a time with a TZID is read (start, end, exceptions, alarms; in
// iCalendar and in vCalendar 1.0 text alike):
//   1. the calendar's own VTIMEZONE of that TZID, when it is usable (TZID values are compared
//      after unescaping, so "Kuala Lumpur\, Singapore" defines "Kuala Lumpur, Singapore");
//   2. else the IANA zone the name stands for (ResolveZoneName);
//   3. else none: the time is floating.
// A definition is usable when one of its observances has a DTSTART and a TZOFFSETTO, and its
// expansion stays within kMaxZoneExpansion (EstimateZoneExpansion). Every fallback from a
// definition, and every name that stays floating, becomes a notice of the Import that met it
// (StoreNoticeScope, StoreLog.h); the store writes those to its log.
//
// What stays floating: a TZID that the calendar does not define usably and that is none of
//   - an IANA name installed with the system's zone data ("Europe/Paris", "US/Eastern"),
//   - an IANA name behind a path prefix ("/softwarestudio.org/Olson_20011030_5/Pacific/Auckland"),
//   - an IANA name written with a dash for its slash ("US-Eastern"),
//   - a Windows zone ID ("Eastern Standard Time", through ICU's mapping),
//   - a Windows display name that CLDR lists, with or without its "(UTC+hh:mm)" or
//     "(GMT+hh:mm)" prefix ("(UTC-05:00) Eastern Time (US & Canada)"; WindowsZoneNames.inc).
// Such are "Customized Time Zone", bare words like "Eastern", and display names that Windows
// no longer uses ("Pacific Time (US & Canada), Tijuana").
#include "store/calendar/StoreTime.h"

#include <libical/ical.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexstore {

// libical expands every observance of a definition, from its DTSTART up to the year it is asked
// about (at least five years past the present), into a table of offset changes: a rule that
// repeats every minute since year 1 would never finish. Real zones change their offset a few
// times a year at most, and the definitions generated from the IANA data repeat yearly.
//
// So the store reads a time after kLastZoneYear with the offset its zone has at the same wall-
// clock time a multiple of 400 years earlier (the Gregorian calendar repeats every 400 years,
// and a zone repeats its last rules): no expansion goes past kLastZoneYear + 5. (libical itself
// stops at 2582, and then expands the whole table again for every later time it is asked.)
//
// And it estimates the work of an expansion up to that year before it lets libical do it, in
// units of about one yearly rule step (15 microseconds): every rule step and every change counts
// one, a monthly step four (EstimateZoneExpansion). The busiest zone of the IANA data comes to
// about 1,500; an Outlook zone with yearly rules since 1601 to about 2,000; yearly rules since
// year 1 to about 8,500. A definition over kMaxZoneExpansion is not used, and neither is one
// that would take a calendar's definitions together over kMaxCalendarZoneExpansion: their times
// are read in the IANA zone of their name, else as floating times. Reading a calendar's zones
// so costs a few tenths of a second at most, whatever they say.
inline constexpr int kLastZoneYear = 2100;
inline constexpr std::int64_t kMaxZoneExpansion = 10000;
inline constexpr std::int64_t kMaxCalendarZoneExpansion = 25000;

// A TZID property value as a TZID parameter carries it: unescaped and trimmed.
std::string ZoneIdFromProperty(std::string_view value);

// An upper bound of the work of libical's expansion of the VTIMEZONE up to kLastZoneYear + 5,
// in the units above; -1 when no observance has both a DTSTART and a TZOFFSETTO.
std::int64_t EstimateZoneExpansion(icalcomponent* vtimezone);

// The IANA zone that a TZID stands for, as the system's zone data names it; empty when none.
std::string ResolveZoneName(std::string_view tzid);

// The IANA zone's VTIMEZONE block under the TZID given (CR LF line ends); empty when the zone
// is not installed.
std::string IanaZoneDefinition(const std::string& iana, const std::string& tzid);

// Calendar text parted into the VTIMEZONE blocks of its calendar and the rest, lines as written.
// The same zones come with every event of a calendar: parted, they are read once per process
// (CalendarZones of the blocks' text) while each event is read on its own. Blocks nested
// deeper than the calendar's own stay in the rest.
struct ZoneBlocksApart {
    std::string blocks;
    std::string rest;
};
ZoneBlocksApart SeparateZoneBlocks(std::string_view calendarText);

// The zones one calendar text defines, and how its TZIDs are read.
class CalendarZones {
public:
    // Zones of a parsed calendar (not owned; null for none).
    explicit CalendarZones(icalcomponent* calendar);
    // Zones of VTIMEZONE blocks in text (a vCalendar's, which libical does not read whole, or
    // an iCalendar's, read apart from its event). The same text is parsed once per process.
    explicit CalendarZones(std::string_view vtimezoneBlocks);
    ~CalendarZones();
    CalendarZones(const CalendarZones&) = delete;
    CalendarZones& operator=(const CalendarZones&) = delete;

    // Where the times of a TZID are read (the order above); the first look-up of a TZID raises
    // its notice.
    struct Resolution {
        enum class Source { Definition, Iana, Floating };
        Source source = Source::Floating;
        std::string iana;  // Iana: the zone's name
    };
    Resolution Resolve(const std::string& tzid);
    // The instant of a wall-clock time in the zone named tzid; nullopt: floating.
    std::optional<std::int64_t> Instant(const std::string& tzid, const WallClock& local);

    struct Zone;
    struct Parsed;  // the blocks of one text, shared by the readers of the same text

private:
    struct Entry {
        Resolution resolution;
        std::shared_ptr<Zone> zone;  // null: floating
    };
    const Entry& Lookup(const std::string& tzid);
    icalcomponent* Definition(const std::string& tzid);

    struct ComponentDeleter {
        void operator()(icalcomponent* c) const { icalcomponent_free(c); }
    };
    std::shared_ptr<Parsed> parsed_;
    icalcomponent* calendar_ = nullptr;
    std::map<std::string, icalcomponent*> definitions_;  // by unescaped TZID, the first of each
    bool indexed_ = false;
    std::map<std::string, Entry> resolved_;              // by TZID
    std::int64_t expanded_ = 0;                                // changes adopted so far
};


} // namespace vexstore

// The store's time-zone pieces reached directly: what a TZID names, and the bound on the
// expansion of a zone definition.
#include "store/calendar/TimeZones.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>

namespace vexstore {
namespace {

// Each TZID goes through ResolveZoneName and must come out as the listed IANA name, or as an empty
// string when it stays floating. The cases cover surrounding spaces, path prefixes that end in an
// IANA name, hyphens standing for slashes, and display names with or without a parenthesised
// offset. They also cover names that must not resolve, such as a relative path, a lone slash and
// the empty string.
TEST(TimeZones, NamesResolveToInstalledIanaZones)
{
    struct Case {
        const char* tzid;
        const char* iana;  // empty: stays floating
    } cases[] = {
        {"Europe/Paris", "Europe/Paris"},
        {" Europe/Paris ", "Europe/Paris"},
        {"US/Eastern", "US/Eastern"},
        {"/softwarestudio.org/Olson_20011030_5/Pacific/Auckland", "Pacific/Auckland"},
        {"/softwarestudio.org/Tzfile/America/Chicago", "America/Chicago"},
        {"/mozilla.org/20050126_1/America/New_York", "America/New_York"},
        {"US-Eastern", "US/Eastern"},
        {"America-Chicago", "America/Chicago"},
        {"Eastern Standard Time", "America/New_York"},
        {"(UTC-05:00) Eastern Time (US & Canada)", "America/New_York"},
        {"(GMT-05:00) Eastern Time (US & Canada)", "America/New_York"},
        {"(GMT+10:00) Canberra, Melbourne, Sydney", "Australia/Sydney"},
        {"Canberra, Melbourne, Sydney", "Australia/Sydney"},
        {"Kuala Lumpur, Singapore", "Asia/Singapore"},
        {"(UTC+07:00) Bangkok, Hanoi, Jakarta", "Asia/Bangkok"},
        {"(UTC) Coordinated Universal Time", "Etc/UTC"},
        {"Customized Time Zone", ""},
        {"Eastern", ""},
        {"America-SanJose", ""},
        {"Pacific Time (US & Canada), Tijuana", ""},  // a display name Windows no longer uses
        {"../../../etc/passwd", ""},
        {"/", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        // Labels any failure with its TZID, so a failing row in the loop can be told apart from
        // the others.
        SCOPED_TRACE(c.tzid);
        EXPECT_EQ(ResolveZoneName(c.tzid), c.iana);
    }
}

TEST(TimeZones, TzidPropertyValuesAreComparedUnescaped)
{
    // Backslash escapes before a comma, semicolon or backslash are dropped and outer spaces
    // trimmed: the second case turns ` A\;B\\C ` into `A;B\C`.
    EXPECT_EQ(ZoneIdFromProperty("Kuala Lumpur\\, Singapore"), "Kuala Lumpur, Singapore");
    EXPECT_EQ(ZoneIdFromProperty(" A\\;B\\\\C "), "A;B\\C");
}

// Deleter that frees the parsed tree with icalcomponent_free when a Component goes out of scope,
// including when an ASSERT leaves the test early.
struct ComponentFree {
    void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using Component = std::unique_ptr<icalcomponent, ComponentFree>;

// Wraps complete observance text in a VTIMEZONE whose TZID is Z and parses it; callers assert that
// the result is not null before using it.
Component Zone(const std::string& observances)
{
    // Every line ends in CRLF, so observances passed in must carry their own line ends.
    const std::string text = "BEGIN:VTIMEZONE\r\nTZID:Z\r\n" + observances + "END:VTIMEZONE\r\n";
    return Component(icalparser_parse_string(text.c_str()));
}

std::string Observance(const std::string& dtstart, const std::string& more)
{
    // Both offsets are +0100, so cases differ only in the start and in the rule or RDATE lines
    // passed as more, which must end in CRLF.
    return "BEGIN:STANDARD\r\nDTSTART:" + dtstart + "\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0100\r\n" + more
           + "END:STANDARD\r\n";
}

// Every zone that the system's zone data defines is usable; the busiest shows how far the bound
// lies above real zones.
TEST(TimeZones, EveryInstalledZoneIsWithinTheExpansionBound)
{
    // Requiring more than 300 built-in zones makes the test fail, rather than pass vacuously, when
    // no zone data is found.
    icalarray* zones = icaltimezone_get_builtin_timezones();
    ASSERT_NE(zones, nullptr);
    ASSERT_GT(zones->num_elements, 300u);
    std::int64_t busiest = 0;
    std::string busiestName;
    for (std::size_t i = 0; i < zones->num_elements; ++i) {
        auto* zone = static_cast<icaltimezone*>(icalarray_element_at(zones, i));
        icalcomponent* definition = icaltimezone_get_component(zone);
        // A zone whose definition cannot be loaded is skipped and takes no part in the busiest
        // figure.
        if (!definition)
            continue;
        const std::int64_t cost = EstimateZoneExpansion(definition);
        SCOPED_TRACE(icaltimezone_get_location(zone));
        // Each real zone must cost at least one step; -1 is what an unreadable definition yields,
        // as the last check of the next test shows.
        EXPECT_GT(cost, 0);
        EXPECT_LE(cost, kMaxZoneExpansion);
        if (cost > busiest) {
            busiest = cost;
            busiestName = icaltimezone_get_location(zone);
        }
    }
    // The busiest figure is printed rather than asserted, so the margin below kMaxZoneExpansion
    // shows in the output.
    std::cout << "busiest installed zone: " << busiestName << " with an estimate of " << busiest << " steps\n";
}

TEST(TimeZones, RulesThatRepeatTooOftenAreOverTheBound)
{
    std::string rdates;
    // Thirty thousand copies of one RDATE, so that listed dates alone, with no RRULE, must push
    // the estimate past the bound.
    for (int i = 0; i < 30000; ++i)
        rdates += "RDATE:20200101T000000\r\n";
    struct Case {
        const char* what;
        std::string observances;
        bool usable;
    } cases[] = {
        {"yearly since 1601, as Outlook writes", Observance("16010101T030000", "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\n"), true},
        {"yearly since year 1", Observance("00010101T030000", "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n"), true},
        {"monthly since 1970", Observance("19700101T030000", "RRULE:FREQ=MONTHLY;BYDAY=1SU\r\n"), true},
        {"daily for ten years", Observance("20200101T030000", "RRULE:FREQ=DAILY;UNTIL=20291231T000000Z\r\n"), true},
        {"hourly, a hundred times", Observance("20200101T030000", "RRULE:FREQ=HOURLY;COUNT=100\r\n"), true},
        {"hourly", Observance("20200101T030000", "RRULE:FREQ=HOURLY\r\n"), false},
        {"daily since year 1", Observance("00010101T030000", "RRULE:FREQ=DAILY\r\n"), false},
        {"minutely", Observance("20200101T030000", "RRULE:FREQ=MINUTELY\r\n"), false},
        {"secondly", Observance("20200101T030000", "RRULE:FREQ=SECONDLY\r\n"), false},
        {"secondly with a count that a BY part can starve",
         Observance("20200301T030000", "RRULE:FREQ=SECONDLY;BYMONTH=2;COUNT=1\r\n"), false},
        {"weekly until 9999, read no further than 2105", Observance("20200101T030000", "RRULE:FREQ=WEEKLY;UNTIL=99991231T000000Z\r\n"), true},
        {"weekly since 1900", Observance("19000101T030000", "RRULE:FREQ=WEEKLY\r\n"), false},
        {"daily, a huge count", Observance("20200101T030000", "RRULE:FREQ=DAILY;COUNT=100000000\r\n"), false},
        {"yearly, every hour of the year's Sundays",
         Observance("20200101T030000", "RRULE:FREQ=YEARLY;BYDAY=SU;BYHOUR=0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23\r\n"),
         false},
        {"thirty thousand RDATEs", Observance("20200101T030000", rdates), false},
        {"monthly since year 1", Observance("00010101T030000", "RRULE:FREQ=MONTHLY\r\n"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An ASSERT here stops the whole test at the first case libical cannot parse, not just
        // that case.
        const Component zone = Zone(c.observances);
        ASSERT_NE(zone, nullptr);
        const std::int64_t cost = EstimateZoneExpansion(zone.get());
        EXPECT_GE(cost, 1);
        // Usable means at or under kMaxZoneExpansion. For example, an open-ended weekly rule from
        // 2020 passes because the estimate reads no further than 2105, while the same rule from
        // 1900 does not.
        EXPECT_EQ(cost <= kMaxZoneExpansion, c.usable) << cost;
    }
    // Observances without a start or an offset give libical nothing to read.
    const Component empty = Zone("BEGIN:STANDARD\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\n"
                                 "BEGIN:DAYLIGHT\r\nDTSTART:20200101T000000\r\nEND:DAYLIGHT\r\n");
    // The STANDARD part lacks DTSTART and the DAYLIGHT part lacks both offsets, so the estimate
    // returns -1 instead of a cost.
    EXPECT_EQ(EstimateZoneExpansion(empty.get()), -1);
}

} // namespace
} // namespace vexstore

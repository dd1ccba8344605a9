// Time zones through the store library loaded by path: hostile zone rules import within their
// bound, every class of zone name reads as the instants the file means, and the output of SaveAs
// means the same instants to an independent reader (Debian's python3-icalendar).
#include "StoreTestSupport.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace storetest {
namespace {

std::string Ics(const std::string& zones, const std::string& eventLines)
{
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Ostrel tests//Zones//EN\r\n" + zones
           + "BEGIN:VEVENT\r\nUID:zone-test\r\nDTSTAMP:20240101T000000Z\r\n" + eventLines
           + "SUMMARY:Zone test\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

std::string Observance(const std::string& kind, const std::string& dtstart, const std::string& from,
                       const std::string& to, const std::string& more)
{
    return "BEGIN:" + kind + "\r\nDTSTART:" + dtstart + "\r\nTZOFFSETFROM:" + from + "\r\nTZOFFSETTO:" + to + "\r\n" + more
           + "END:" + kind + "\r\n";
}

std::string Vtimezone(const std::string& tzidLine, const std::string& observances)
{
    return "BEGIN:VTIMEZONE\r\nTZID:" + tzidLine + "\r\n" + observances + "END:VTIMEZONE\r\n";
}

// One hostile observance (the 16-line file), offset +01:00 all year.
std::string HostileZone(const std::string& tzid, const std::string& dtstart, const std::string& rule)
{
    return Vtimezone(tzid, Observance("STANDARD", dtstart, "+0100", "+0100", rule));
}

std::string Started(const std::string& tzid, const std::string& start, const std::string& end)
{
    return "DTSTART;TZID=" + tzid + ":" + start + "\r\nDTEND;TZID=" + tzid + ":" + end + "\r\n";
}

// The unfolded value of the first line of the first VEVENT that starts with name.
std::string EventValue(const std::string& text, const std::string& name)
{
    std::string unfolded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r')
            continue;
        if (text[i] == '\n' && i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\t')) {
            ++i;
            continue;
        }
        unfolded += text[i];
    }
    std::istringstream lines(unfolded);
    bool inEvent = false;
    for (std::string line; std::getline(lines, line);) {
        if (line == "BEGIN:VEVENT")
            inEvent = true;
        else if (inEvent && (line.rfind(name + ":", 0) == 0 || line.rfind(name + ";", 0) == 0))
            return line.substr(line.find(':') + 1);
    }
    return "(missing)";
}

using ZoneTest = StoreFixture;

// Each of these made Import expand zone transitions without bound. Each imports now: the zone
// is not used past its bound, and its times are read in the IANA zone of its name, else as
// floating times; the store's log says which. Nothing here is timed: ctest's timeout is the
// guard against a run-away expansion.
TEST_F(ZoneTest, HostileZoneRulesImportWithinTheirBound)
{
    std::string rdates;
    for (int i = 0; i < 20000; ++i)
        rdates += "RDATE:20200101T030000\r\n";
    // Sixty usable zones with yearly rules since year 1: together over the calendar's bound.
    std::string manyZones, manyExdates;
    for (int i = 0; i < 60; ++i) {
        const std::string id = "Many" + std::to_string(i);
        manyZones += Vtimezone(id, Observance("STANDARD", "00011025T030000", "+0200", "+0100",
                                              "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\n")
                                       + Observance("DAYLIGHT", "00010329T020000", "+0100", "+0200",
                                                    "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n"));
        manyExdates += "EXDATE;TZID=" + id + ":20240712T100000\r\n";
    }
    const double floating = Ole(2024, 7, 4, 10);  // 10:00 as written, read in the process's zone (UTC)
    const double berlin = Ole(2024, 7, 4, 8);      // 10:00 in Berlin summer time
    struct Case {
        const char* what;
        std::string text;
        double start;
        const char* logged;  // a piece of the log's record
        const char* day;     // the start's day, for Restrict (which reads years from 100 on)
    } cases[] = {
        {"hourly rule", Ics(HostileZone("Hostile", "20200101T030000", "RRULE:FREQ=HOURLY\r\n"),
                            Started("Hostile", "20240704T100000", "20240704T110000")),
         floating, "too often", "2024-07-04"},
        {"daily rule since year 1, named like an IANA zone",
         Ics(HostileZone("Europe/Berlin", "00010101T030000", "RRULE:FREQ=DAILY\r\n"),
             Started("Europe/Berlin", "20240704T100000", "20240704T110000")),
         berlin, "read in the IANA zone \"Europe/Berlin\"", "2024-07-04"},
        {"minutely rule", Ics(HostileZone("Hostile", "20200101T030000", "RRULE:FREQ=MINUTELY\r\n"),
                              Started("Hostile", "20240704T100000", "20240704T110000")),
         floating, "too often", "2024-07-04"},
        {"secondly rule", Ics(HostileZone("Hostile", "20200101T030000", "RRULE:FREQ=SECONDLY\r\n"),
                              Started("Hostile", "20240704T100000", "20240704T110000")),
         floating, "too often", "2024-07-04"},
        {"secondly rule that a BY part starves",
         Ics(HostileZone("Hostile", "20200301T030000", "RRULE:FREQ=SECONDLY;BYMONTH=2;COUNT=1\r\n"),
             Started("Hostile", "20240704T100000", "20240704T110000")),
         floating, "too often", "2024-07-04"},
        {"event in 9999", Ics(HostileZone("Hostile", "20200101T030000", "RRULE:FREQ=DAILY\r\n"),
                              Started("Hostile", "99991231T100000", "99991231T110000")),
         Ole(9999, 12, 31, 10), "too often", "9999-12-31"},
        {"event in year 1", Ics(HostileZone("Hostile", "00010101T000000", "RRULE:FREQ=MINUTELY\r\n"),
                                Started("Hostile", "00010101T100000", "00010101T110000")),
         Ole(1, 1, 1) - 10.0 / 24, "too often", nullptr},  // before 1899 the time of day counts away from zero
        {"twenty thousand RDATEs", Ics(HostileZone("America/New_York", "20200101T030000", rdates),
                                       Started("America/New_York", "20240704T100000", "20240704T110000")),
         Ole(2024, 7, 4, 14), "read in the IANA zone \"America/New_York\"", "2024-07-04"},
        {"far UNTIL", Ics(HostileZone("Hostile", "20200101T030000", "RRULE:FREQ=HOURLY;UNTIL=99991231T000000Z\r\n"),
                          Started("Hostile", "20240704T100000", "20240704T110000")),
         floating, "too often", "2024-07-04"},
        {"far COUNT", Ics(HostileZone("Hostile", "20200101T030000", "RRULE:FREQ=MINUTELY;COUNT=2000000000\r\n"),
                          Started("Hostile", "20240704T100000", "20240704T110000")),
         floating, "too often", "2024-07-04"},
        {"many zones that together are too many",
         Ics(manyZones, Started("Many0", "20240704T100000", "20240704T110000") + manyExdates), berlin,
         "one too many", "2024-07-04"},
    };
    const fs::path log = profile_.string() + ".log";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(log);
        const auto item = ImportSaved(c.text);
        EXPECT_EQ(item.Subject(), "Zone test");
        EXPECT_NEAR(item.Start(), c.start, kSecond / 2);
        EXPECT_NEAR(std::fabs(item.End() - item.Start()), 1.0 / 24, kSecond / 2);
        EXPECT_NE(Read(log).find(c.logged), std::string::npos) << Read(log);
        // The same bound where the store computes instants again: both SaveAs formats, Restrict.
        const auto stored = session_.GetMessageFromID(item.EntryID(), "").Appointment();
        const fs::path ics = temp_ / "hostile.ics", vcs = temp_ / "hostile.vcs";
        stored.SaveAs(ics.string(), com::olICal);
        stored.SaveAs(vcs.string(), com::olVCal);
        EXPECT_NE(EventValue(Read(ics), "DTSTART"), "(missing)");
        EXPECT_NE(EventValue(Read(vcs), "DTSTART"), "(missing)");
        if (c.day) {
            EXPECT_EQ(Calendar().Items().Restrict(std::string("[Start] >= '") + c.day + "' AND [Start] <= '" + c.day
                                                  + " 23:59'").Count(),
                      1);
        }
        stored.Delete(0);
    }
}

// --- zone names, each class with a fixture of our own ---------------------------------------

// Runs Debian's iCalendar reader on a file: "DTSTART <Unix seconds>" or "DTSTART floating
// <wall clock>", and the same for DTEND. Empty when the reader is not installed.
std::string IndependentTimes(const fs::path& file, const fs::path& folder)
{
    if (!fs::exists("/usr/bin/python3"))
        return {};
    const fs::path script = folder / "times.py";
    std::ofstream(script) << "import sys, datetime\n"
                             "try:\n"
                             "    import icalendar\n"
                             "except ImportError:\n"
                             "    sys.exit(0)\n"
                             "import re\n"
                             "text = open(sys.argv[1], 'rb').read().decode('utf-8')\n"
                             "text = re.sub(r'\\r?\\n[ \\t]', '', text)\n"
                             // python3-icalendar 4.0 hands an observance's RRULE to dateutil,
                             // which refuses the UTC UNTIL that RFC 5545 requires there next to
                             // a local DTSTART: the same moment is given as local time before
                             // the change (TZOFFSETFROM), as libical reads it.
                             "def local_until(block):\n"
                             "    m = re.search(r'^TZOFFSETFROM:([+-])(\\d\\d)(\\d\\d)', block, re.M)\n"
                             "    if not m:\n"
                             "        return block\n"
                             "    off = (1 if m.group(1) == '+' else -1) * datetime.timedelta(hours=int(m.group(2)), minutes=int(m.group(3)))\n"
                             "    def fix(u):\n"
                             "        t = datetime.datetime.strptime(u.group(1), '%Y%m%dT%H%M%S') + off\n"
                             "        return 'UNTIL=' + t.strftime('%Y%m%dT%H%M%S')\n"
                             "    return re.sub(r'UNTIL=(\\d{8}T\\d{6})Z', fix, block)\n"
                             "text = re.sub(r'BEGIN:(STANDARD|DAYLIGHT).*?END:\\1', lambda b: local_until(b.group(0)), text, flags=re.S)\n"
                             "cal = icalendar.Calendar.from_ical(text)\n"
                             "for ev in cal.walk('VEVENT'):\n"
                             "    for name in ('DTSTART', 'DTEND'):\n"
                             "        d = ev.get(name).dt\n"
                             "        if d.tzinfo is None:\n"
                             "            print(name, 'floating', d.strftime('%Y%m%dT%H%M%S'))\n"
                             "        else:\n"
                             "            print(name, int(d.timestamp()))\n"
                             "    break\n";
    const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + file.string() + "' 2>&1";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 512> buffer{};
        while (std::fgets(buffer.data(), buffer.size(), pipe))
            out += buffer.data();
        pclose(pipe);
    }
    return out;
}

std::int64_t Unix(int y, int mo, int d, int h, int mi = 0)
{
    return static_cast<std::int64_t>(std::llround((Ole(y, mo, d, h, mi) - 25569.0) * 86400.0));
}

std::string Utc(std::int64_t unix)
{
    const time_t t = static_cast<time_t>(unix);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &tm);
    return buffer;
}

TEST_F(ZoneTest, EveryKindOfZoneNameReadsAsTheInstantsTheFileMeans)
{
    const std::string kualaLumpur =
        Vtimezone("Kuala Lumpur\\, Singapore", Observance("STANDARD", "16010101T000000", "+0800", "+0800", ""));
    // Apple iCal 1.5 wrote observances without a start: the definition cannot be used.
    const std::string incompleteParis = "BEGIN:VTIMEZONE\r\nTZID:Europe/Paris\r\nBEGIN:STANDARD\r\nTZOFFSETTO:+0100\r\n"
                                        "END:STANDARD\r\nBEGIN:DAYLIGHT\r\nTZOFFSETTO:+0200\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";
    struct Case {
        const char* what;
        std::string text;
        std::int32_t format;
        std::int64_t start, end;  // Unix seconds; 0: floating
        bool zoneWritten;         // iCalendar SaveAs carries a VTIMEZONE for the event's TZID
    } cases[] = {
        {"escaped comma in the definition's TZID",
         Ics(kualaLumpur, Started("\"Kuala Lumpur, Singapore\"", "20081031T093000", "20081031T094000")), com::olICal,
         Unix(2008, 10, 31, 1, 30), Unix(2008, 10, 31, 1, 40), true},
        {"Windows display name, undefined",
         Ics("", Started("\"(UTC-05:00) Eastern Time (US & Canada)\"", "20240710T090000", "20240710T100000")),
         com::olICal, Unix(2024, 7, 10, 13), Unix(2024, 7, 10, 14), true},
        {"older Windows display name, undefined",
         Ics("", Started("\"(GMT+10:00) Canberra, Melbourne, Sydney\"", "20240115T090000", "20240115T100000")),
         com::olICal, Unix(2024, 1, 14, 22), Unix(2024, 1, 14, 23), true},
        {"Windows zone ID, undefined",
         Ics("", Started("Eastern Standard Time", "20240115T090000", "20240115T100000")), com::olICal,
         Unix(2024, 1, 15, 14), Unix(2024, 1, 15, 15), true},
        {"Olson path prefix, undefined",
         Ics("", Started("/softwarestudio.org/Olson_20011030_5/Pacific/Auckland", "20240701T120000", "20240701T130000")),
         com::olICal, Unix(2024, 7, 1, 0), Unix(2024, 7, 1, 1), true},
        {"dash for the slash, undefined", Ics("", Started("US-Eastern", "20240710T090000", "20240710T100000")),
         com::olICal, Unix(2024, 7, 10, 13), Unix(2024, 7, 10, 14), true},
        {"definition that cannot be used", Ics(incompleteParis, Started("Europe/Paris", "20031029T090000", "20031029T103000")),
         com::olICal, Unix(2003, 10, 29, 8), Unix(2003, 10, 29, 9, 30), true},
        {"name that stays floating", Ics("", Started("\"Customized Time Zone\"", "20240710T090000", "20240710T100000")),
         com::olICal, 0, 0, false},
        {"vCalendar with an iCalendar TZID",
         "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\nUID:v\r\n"
             + Started("America/Los_Angeles", "20040630T193000", "20040630T203000")
             + "SUMMARY:Zone test\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
         com::olVCal, Unix(2004, 7, 1, 2, 30), Unix(2004, 7, 1, 3, 30), false},
    };
    bool independentReader = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto item = ImportSaved(c.text, c.format, c.format == com::olVCal ? "in.vcs" : "in.ics");
        const double start = c.start ? Ole(1970, 1, 1) + static_cast<double>(c.start) / 86400.0 : Ole(2024, 7, 10, 9);
        EXPECT_NEAR(item.Start(), start, kSecond / 2);

        // Both formats: vCalendar carries the instants in UTC, iCalendar as the file wrote them,
        // with the zone's definition when the event names one that can be resolved.
        const fs::path vcs = temp_ / "out.vcs", ics = temp_ / "out.ics";
        item.SaveAs(vcs.string(), com::olVCal);
        item.SaveAs(ics.string(), com::olICal);
        if (c.format == com::olVCal) {
            EXPECT_EQ(EventValue(Read(vcs), "DTSTART"), EventValue(c.text, "DTSTART")) << "kept as written";
            EXPECT_EQ(EventValue(Read(ics), "DTSTART"), Utc(c.start));
            EXPECT_EQ(EventValue(Read(ics), "DTEND"), Utc(c.end));
        } else if (c.start) {
            EXPECT_EQ(EventValue(Read(vcs), "DTSTART"), Utc(c.start));
            EXPECT_EQ(EventValue(Read(vcs), "DTEND"), Utc(c.end));
        }
        const std::string written = Read(ics);
        EXPECT_EQ(written.find("BEGIN:VTIMEZONE") != std::string::npos, c.zoneWritten) << written;

        const std::string times = IndependentTimes(ics, temp_);
        if (times.empty()) {
            independentReader = false;
            continue;
        }
        const std::string expected = c.start ? "DTSTART " + std::to_string(c.start) + "\nDTEND " + std::to_string(c.end) + "\n"
                                             : std::string("DTSTART floating 20240710T090000\nDTEND floating 20240710T100000\n");
        EXPECT_EQ(times, expected) << written;
    }
    if (!independentReader)
        GTEST_SKIP() << "/usr/bin/python3 with the icalendar module is not installed: output not read independently";
}

} // namespace
} // namespace storetest

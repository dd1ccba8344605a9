// Time zones through the store library loaded by path: hostile zone rules import within their
// bound, every class of zone name reads as the instants the file means, and the output of SaveAs
// means the same instants to an independent reader (Debian's python3-icalendar).
#include "StoreTestSupport.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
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
        const char* logged;  // a piece of the log's record; null: nothing logged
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
        // Within the bound: yearly rules since year 1, read after 2100 with the offset of a year
        // 400·k years earlier (summer time here).
        {"usable zone, event in 9999",
         Ics(Vtimezone("Yearly", Observance("STANDARD", "00011025T030000", "+0200", "+0100",
                                            "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\n")
                                     + Observance("DAYLIGHT", "00010329T020000", "+0100", "+0200",
                                                  "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n")),
             Started("Yearly", "99990704T100000", "99990704T110000")),
         Ole(9999, 7, 4, 8), nullptr, "9999-07-04"},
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
        if (c.logged) {
            EXPECT_NE(Read(log).find(c.logged), std::string::npos) << Read(log);
        } else {
            EXPECT_FALSE(fs::exists(log)) << Read(log);
        }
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

// The first event's start and end as Debian's iCalendar reader reads them, one entry per file:
// "utc <Unix seconds>", "floating <yyyymmddThhmmss>", "date <yyyymmdd>" or "none"; a file it
// cannot read gets no entry. nullopt when /usr/bin/python3 or its icalendar module is missing.
using Times = std::map<std::string, std::pair<std::string, std::string>>;
std::optional<Times> IndependentTimes(const std::vector<fs::path>& files, const fs::path& folder)
{
    if (!fs::exists("/usr/bin/python3"))
        return std::nullopt;
    const fs::path list = folder / "files.txt", script = folder / "times.py";
    {
        std::ofstream out(list);
        for (const fs::path& f : files)
            out << f.string() << "\n";
    }
    std::ofstream(script) << "import sys, datetime, re\n"
                             "try:\n"
                             "    import icalendar\n"
                             "except ImportError:\n"
                             "    print('no reader')\n"
                             "    sys.exit(0)\n"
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
                             "def show(d):\n"
                             "    if not isinstance(d, datetime.datetime):\n"
                             "        return 'date ' + d.strftime('%Y%m%d')\n"
                             "    if d.tzinfo is None:\n"
                             "        return 'floating ' + d.strftime('%Y%m%dT%H%M%S')\n"
                             "    return 'utc %d' % int(d.timestamp())\n"
                             "for path in open(sys.argv[1]).read().splitlines():\n"
                             "    try:\n"
                             "        text = open(path, 'rb').read().decode('utf-8', 'replace')\n"
                             "        text = re.sub(r'\\r?\\n[ \\t]', '', text)\n"
                             "        text = re.sub(r'BEGIN:(STANDARD|DAYLIGHT).*?END:\\1', lambda b: local_until(b.group(0)), text, flags=re.S)\n"
                             "        ev = next(iter(icalendar.Calendar.from_ical(text).walk('VEVENT')))\n"
                             "        start = ev.get('DTSTART')\n"
                             "        if start is None:\n"
                             "            continue\n"
                             "        end = ev.get('DTEND')\n"
                             "        duration = ev.get('DURATION')\n"
                             "        if end is not None:\n"
                             "            end = show(end.dt)\n"
                             "        elif duration is not None:\n"
                             "            end = show(start.dt + duration.dt)\n"
                             "        else:\n"
                             "            end = 'none'\n"
                             "        print(path + '\\t' + show(start.dt) + '\\t' + end)\n"
                             "    except Exception:\n"
                             "        pass\n";
    const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + list.string() + "' 2>/dev/null";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 4096> buffer{};
        while (std::fgets(buffer.data(), buffer.size(), pipe))
            out += buffer.data();
        pclose(pipe);
    }
    if (out.rfind("no reader", 0) == 0)
        return std::nullopt;
    Times times;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t tab1 = line.find('\t'), tab2 = line.rfind('\t');
        if (tab1 != std::string::npos && tab2 > tab1)
            times[line.substr(0, tab1)] = {line.substr(tab1 + 1, tab2 - tab1 - 1), line.substr(tab2 + 1)};
    }
    return times;
}

// An OLE date as the independent reader's value reads in a process whose zone is UTC.
std::optional<double> OleOf(const std::string& value)
{
    auto digits = [&](std::size_t at, std::size_t n) { return std::stoi(value.substr(at, n)); };
    if (value.rfind("utc ", 0) == 0)
        return Ole(1970, 1, 1) + std::stod(value.substr(4)) / 86400.0;
    if (value.rfind("floating ", 0) == 0 && value.size() == 24)
        return Ole(digits(9, 4), digits(13, 2), digits(15, 2), digits(18, 2), digits(20, 2), digits(22, 2));
    if (value.rfind("date ", 0) == 0 && value.size() == 13)
        return Ole(digits(5, 4), digits(9, 2), digits(11, 2));
    return std::nullopt;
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

        const auto times = IndependentTimes({ics}, temp_);
        if (!times) {
            independentReader = false;
            continue;
        }
        const auto read = times->find(ics.string());
        ASSERT_NE(read, times->end()) << written;
        EXPECT_EQ(read->second.first, c.start ? "utc " + std::to_string(c.start) : "floating 20240710T090000");
        EXPECT_EQ(read->second.second, c.start ? "utc " + std::to_string(c.end) : "floating 20240710T100000");
    }
    // What the store decided on its own is in its log: the definition it could not use, the name
    // it could not resolve; a name it resolved needs no record.
    const std::string log = Read(profile_.string() + ".log");
    EXPECT_NE(log.find("\"Europe/Paris\" defined in the calendar has no observance with a start and an offset; its "
                       "times are read in the IANA zone \"Europe/Paris\""),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\"Customized Time Zone\" is neither defined in the calendar nor a known zone"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("Eastern"), std::string::npos) << log;
    if (!independentReader)
        GTEST_SKIP() << "/usr/bin/python3 with the icalendar module is not installed: output not read independently";
}

} // namespace
} // namespace storetest

namespace storetest {
namespace {

// Real calendars from public corpora: the first event's start and end as the store reads them
// are the instants (or wall-clock times) that an independent reader finds in the file.
TEST_F(ZoneTest, CorpusStartAndEndAreTheInstantsTheFileMeans)
{
    const fs::path corpus = fs::path(OSTREL_SHARED_DIR) / "corpus";
    if (!fs::exists(corpus))
        GTEST_SKIP() << "the shared calendar corpus is not present";
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
        std::string ext = entry.path().extension().string();
        for (char& ch : ext)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (entry.is_regular_file() && (ext == ".ics" || ext == ".vcs"))
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    const auto times = IndependentTimes(files, temp_);
    if (!times)
        GTEST_SKIP() << "/usr/bin/python3 with the icalendar module is not installed";
    // Where the independent reader is known to read otherwise, and why.
    const std::map<std::string, const char*> readsOtherwise = {
        {"talios.ics", "an Olson path prefix (/softwarestudio.org/...) that the reader leaves floating"},
        {"evolution.ics", "the VTIMEZONE follows the event, and the reader had not met it yet"},
        // The file's own definition, which the store follows, disagrees at the event's time with
        // the IANA zone of the same name, which the reader takes by name.
        {"bitfire1.ics", "Europe/Berlin defined with one observance of 1893 (+01:00)"},
        {"rfc5545-sec4.2.ics", "America/New_York defined from October 1998 on, the event in March 1998"},
        {"stacksize.ics", "America/New_York defined by two changes of 2007 without rules"},
    };
    int compared = 0, same = 0, otherwise = 0, vcalChecked = 0, vcalMatching = 0;
    std::vector<std::pair<fs::path, std::pair<std::string, std::string>>> savedAs;
    for (const fs::path& file : files) {
        const auto read = times->find(file.string());
        if (read == times->end())
            continue;  // the independent reader cannot read it
        if (readsOtherwise.count(file.filename().string())) {
            ++otherwise;
            continue;
        }
        const auto item = Calendar().Items().Add("IPM.Appointment").Appointment();
        try {
            item.Import(file.string(), file.extension() == ".vcs" ? com::olVCal : com::olICal);
        } catch (const ostrel::EOleSysError&) {
            continue;  // refused with a reason (the corpus test checks which)
        }
        const std::optional<double> start = OleOf(read->second.first), end = OleOf(read->second.second);
        if (!start)
            continue;
        ++compared;
        SCOPED_TRACE(file.string() + ": " + read->second.first + " / " + read->second.second);
        const bool startSame = std::fabs(item.Start() - *start) < kSecond / 2;
        const bool endSame = !end || std::fabs(item.End() - *end) < kSecond / 2;
        EXPECT_TRUE(startSame) << item.Start() << " against " << *start;
        EXPECT_TRUE(endSame) << item.End() << " against " << *end;
        same += startSame && endSame;

        // Through SaveAs: iCalendar output is read by the independent reader below; vCalendar
        // output carries UTC times (a floating time read in the process's zone, UTC here).
        const fs::path ics = temp_ / ("out" + std::to_string(compared) + ".ics");
        const fs::path vcs = temp_ / "out.vcs";
        item.SaveAs(ics.string(), com::olICal);
        item.SaveAs(vcs.string(), com::olVCal);
        savedAs.emplace_back(ics, read->second);
        auto vcalTime = [](const std::string& value) {
            if (value.rfind("utc ", 0) == 0)
                return Utc(std::stoll(value.substr(4)));
            return value.rfind("floating ", 0) == 0 ? value.substr(9) + "Z" : std::string();
        };
        const std::string vcalStart = vcalTime(read->second.first), vcalEnd = vcalTime(read->second.second);
        const std::string vcal = Read(vcs);
        // vCalendar text comes back as written (its own test checks that).
        const bool sourceIsVcal = Read(file).find("VERSION:1.0") != std::string::npos;
        if (!sourceIsVcal && !vcalStart.empty()) {
            const bool vcalSame =
                EventValue(vcal, "DTSTART") == vcalStart && (vcalEnd.empty() || EventValue(vcal, "DTEND") == vcalEnd);
            EXPECT_TRUE(vcalSame) << vcal;
            vcalChecked += 1;
            vcalMatching += vcalSame;
        }
    }
    const auto written = IndependentTimes([&] {
        std::vector<fs::path> outputs;
        for (const auto& [path, original] : savedAs)
            outputs.push_back(path);
        return outputs;
    }(), temp_);
    ASSERT_TRUE(written);
    int icalMatching = 0;
    for (const auto& [path, original] : savedAs) {
        SCOPED_TRACE(path.string());
        const auto read = written->find(path.string());
        const bool readable = read != written->end();
        EXPECT_TRUE(readable) << Read(path);
        const bool sameTimes = readable && read->second.first == original.first
            && (original.second == "none" || read->second.second == original.second);
        EXPECT_TRUE(!readable || sameTimes) << read->second.first << " / " << read->second.second << " against "
                                            << original.first << " / " << original.second;
        icalMatching += sameTimes;
    }
    std::cout << same << " of " << compared << " calendars that an independent reader reads have the same start and end"
              << " in the store (" << otherwise << " more are known to be read otherwise); through SaveAs, "
              << icalMatching << " iCalendar and " << vcalMatching << " of " << vcalChecked
              << " vCalendar outputs carry the same instants\n";
    EXPECT_GT(compared, 50);
}

} // namespace
} // namespace storetest

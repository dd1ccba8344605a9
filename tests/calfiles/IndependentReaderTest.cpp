// Split and combine outputs read back by another program's reader (Debian's python3-icalendar,
// through read_calendars.py): every piece is exactly one calendar with one event, and every TZID
// an event uses is defined in its file. Skipped, saying so, where the reader is not installed.
#include "calfiles/CalendarCombiner.h"
#include "calfiles/CalendarSplitter.h"

#include "CalfilesTestSupport.h"

#include <gtest/gtest.h>

#include <map>

using namespace ostrel;
using namespace ostrel::calfiles;
using namespace calfiles_test;

namespace {

constexpr const char* kPython = "/usr/bin/python3";

struct Reading {
    int calendars = -1;
    int events = -1;
    int others = -1;
    std::string undefined;
};

// What the reader says about each file; skips the test when it cannot run.
std::map<std::string, Reading> ReadIndependently(const std::vector<std::string>& files, const TempDir& scratch,
                                                 bool& skipped)
{
    skipped = false;
    std::map<std::string, Reading> readings;
    if (!fs::exists(kPython)) {
        skipped = true;
        return readings;
    }
    std::vector<std::string> argv = {kPython, OSTREL_CALFILES_READER};
    argv.insert(argv.end(), files.begin(), files.end());
    const auto result = ostrel::testing::RunProcess(argv, {}, scratch.Path());
    if (result.exitStatus == 3) {
        skipped = true;
        return readings;
    }
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    std::istringstream lines(result.out);
    std::string path, calendars, events, others, undefined;
    while (lines >> path >> calendars >> events >> others >> undefined) {
        Reading& r = readings[path];
        r.calendars = std::stoi(calendars.substr(calendars.find('=') + 1));
        r.events = std::stoi(events.substr(events.find('=') + 1));
        r.others = std::stoi(others.substr(others.find('=') + 1));
        r.undefined = undefined.substr(undefined.find('=') + 1);
    }
    return readings;
}

std::string Crlf(std::initializer_list<std::string> lines)
{
    std::string out;
    for (const auto& l : lines)
        out += l + "\r\n";
    return out;
}

const std::string kBerlin = Crlf({"BEGIN:VTIMEZONE", "TZID:Europe/Berlin", "BEGIN:STANDARD",
                                  "DTSTART:19701025T030000", "TZOFFSETFROM:+0200", "TZOFFSETTO:+0100",
                                  "END:STANDARD", "END:VTIMEZONE"});
const std::string kNewYork = Crlf({"BEGIN:VTIMEZONE", "TZID:America/New_York", "BEGIN:STANDARD",
                                   "DTSTART:19701101T020000", "TZOFFSETFROM:-0400", "TZOFFSETTO:-0500",
                                   "END:STANDARD", "END:VTIMEZONE"});

std::string Event(const std::string& uid, const std::string& tzid)
{
    return Crlf({"BEGIN:VEVENT", "UID:" + uid, "DTSTAMP:20260101T000000Z",
                 tzid.empty() ? "DTSTART:20260105T090000Z" : "DTSTART;TZID=" + tzid + ":20260105T090000",
                 "SUMMARY:" + uid, "END:VEVENT"});
}

} // namespace

// A folder whose vCalendar file has no zones and whose iCalendar file uses one: whichever the
// listing gives first, the combined file defines the zone. The order that used to lose it (the
// vCalendar file first) is also combined in memory.
TEST(IndependentReader, CombinedFileDefinesEveryZoneItsEventsUse)
{
    TempDir dir;
    const std::string vcal = "BEGIN:VCALENDAR\r\nVERSION:1.0\r\n" + Event("v1", "") + "END:VCALENDAR\r\n";
    const std::string ical = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//x//y//EN\r\n" + kBerlin +
                             Event("i1", "Europe/Berlin") + Event("i2", "Europe/Berlin") + "END:VCALENDAR\r\n";
    WriteFile(dir.Path() / "src" / "first.vcs", vcal);
    WriteFile(dir.Path() / "src" / "second.ics", ical);
    std::atomic<bool> cancel{false};
    ToolControl control(cancel);
    CombineCalendarFiles(dir.File("listed.ics"), dir.Folder() + "src", 0, control);
    WriteFile(dir.File("vcal-first.ics"), CombineCalendarTexts({vcal, ical}, 0, control));

    bool skipped;
    const auto readings = ReadIndependently({dir.File("listed.ics"), dir.File("vcal-first.ics")}, dir, skipped);
    if (skipped)
        GTEST_SKIP() << "python3-icalendar is not installed (/usr/bin/python3 with module icalendar)";
    for (const char* name : {"listed.ics", "vcal-first.ics"}) {
        SCOPED_TRACE(name);
        const Reading& r = readings.at(dir.File(name));
        EXPECT_EQ(r.calendars, 1);
        EXPECT_EQ(r.events, 3);
        EXPECT_EQ(r.undefined, "");
    }
}

// Two calendars of two events in one file, with to-dos between the events and zones each (the
// second calendar's at its end, as some programs write them): four pieces, each one calendar
// with one event, its zone defined, no to-do.
TEST(IndependentReader, EveryPieceIsOneCalendarWithOneEvent)
{
    TempDir dir;
    const std::string todo = Crlf({"BEGIN:VTODO", "UID:t", "DTSTAMP:20260101T000000Z", "SUMMARY:todo", "END:VTODO"});
    const std::string text =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//phone//one//EN\r\n" + kBerlin + Event("a", "Europe/Berlin") +
        todo + Event("b", "") + "END:VCALENDAR\r\n" + "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//phone//two//EN\r\n" +
        todo + Event("c", "America/New_York") + todo + Event("d", "Europe/Berlin") + kNewYork + "END:VCALENDAR\r\n";
    WriteFile(dir.File("phone.ics"), text);
    fs::create_directory(dir.Path() / "out");
    std::atomic<bool> cancel{false};
    ToolControl control(cancel);
    const SplitResult result = SplitCalendarFile(dir.File("phone.ics"), dir.Folder() + "out/", control);
    ASSERT_EQ(result.files, 4);

    std::vector<std::string> pieces;
    for (int i = 1; i <= 4; ++i)
        pieces.push_back(dir.Folder() + "out/phone.ics." + std::to_string(i) + ".ics");
    for (const auto& piece : pieces)
        EXPECT_EQ(ReadFile(piece).find("VTODO"), std::string::npos) << piece;

    bool skipped;
    const auto readings = ReadIndependently(pieces, dir, skipped);
    if (skipped)
        GTEST_SKIP() << "python3-icalendar is not installed (/usr/bin/python3 with module icalendar)";
    for (const auto& piece : pieces) {
        SCOPED_TRACE(piece);
        const Reading& r = readings.at(piece);
        EXPECT_EQ(r.calendars, 1);
        EXPECT_EQ(r.events, 1);
        EXPECT_EQ(r.others, 0);
        EXPECT_EQ(r.undefined, "");
    }
}

// A recurring series with changed occurrences is one appointment: imported through the real store
// library, written back in both formats, and every occurrence compared with an independent
// expansion of the source (series_occurrences.py: python3-icalendar with dateutil's rrule, and a
// strict vCalendar 1.0 reading).
#include "tests/store/StoreTestSupport.h"

#include <algorithm>
#include <sstream>
#include <vector>

namespace storetest {
namespace {

// ReaderAvailable checks that this absolute path exists before running it.
constexpr const char* kPython = "/usr/bin/python3";

// Defines standard time as +0100 from the last Sunday of October and summer time as +0200 from the
// last Sunday of March. The weekly series' January and February dates all fall in standard time.
const std::string kBerlin =
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nBEGIN:STANDARD\r\nDTSTART:19701025T030000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\n"
    "BEGIN:DAYLIGHT\r\nDTSTART:19700329T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n"
    "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";
// A zone of the same name defined otherwise, as a second calendar of a concatenated file might.
const std::string kFixedPlusThree = "BEGIN:VTIMEZONE\r\nTZID:Office\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
                                    "TZOFFSETFROM:+0300\r\nTZOFFSETTO:+0300\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";

// Wraps body in a VERSION 2.0 calendar. Adding two results gives one file with two calendars, as
// in the "another calendar of the file" case.
std::string CalendarText(const std::string& body)
{
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Ostrel tests//EN\r\n" + body + "END:VCALENDAR\r\n";
}

// Each event gets the same fixed DTSTAMP, so the texts do not depend on when the test runs.
std::string Event(const std::string& lines)
{
    return "BEGIN:VEVENT\r\nDTSTAMP:20240101T000000Z\r\n" + lines + "END:VEVENT\r\n";
}

// The weekly series of most cases, in Berlin winter time (a vCalendar text, which writes times in UTC, keeps no rule for summer time).
const std::string kWeekly = Event("UID:weekly@ostrel.test\r\nDTSTART;TZID=Europe/Berlin:20240108T100000\r\n"
                                  "DTEND;TZID=Europe/Berlin:20240108T110000\r\nRRULE:FREQ=WEEKLY;COUNT=8\r\n"
                                  "SUMMARY:Weekly\r\n");
// The occurrence of 22 January, moved to the next day.
const std::string kMoved = Event("UID:weekly@ostrel.test\r\nRECURRENCE-ID;TZID=Europe/Berlin:20240122T100000\r\n"
                                 "DTSTART;TZID=Europe/Berlin:20240123T140000\r\nDTEND;TZID=Europe/Berlin:20240123T153000\r\n"
                                 "SUMMARY:Weekly (moved)\r\n");
// n is pasted after "2024040", so only 1 to 9 give a valid date; Other(3) is 3 April, 08:00 to
// 09:00 UTC.
std::string Other(int n)
{
    return Event("UID:other-" + std::to_string(n) + "@ostrel.test\r\nDTSTART:2024040" + std::to_string(n)
                 + "T080000Z\r\nDTEND:2024040" + std::to_string(n) + "T090000Z\r\nSUMMARY:Other " + std::to_string(n)
                 + "\r\n");
}

// Fixture for the series tests; both helpers run their processes in the fixture's temp_ directory.
class SeriesTest : public StoreFixture {
protected:
    // The script's sorted lines for the files; only those of the UID when one is given.
    std::vector<std::string> Independent(const std::string& mode, const std::vector<fs::path>& files,
                                         const std::string& uid = {})
    {
        // The script is found under OSTREL_SOURCE_DIR. Its arguments are the mode, then every file
        // path in order.
        std::vector<std::string> args = {kPython, std::string(OSTREL_SOURCE_DIR) + "/tests/store/series_occurrences.py",
                                         mode};
        for (const fs::path& f : files)
            args.push_back(f.string());
        const auto result = ostrel::testing::RunProcess(args, {}, temp_);
        // A failing script is reported, but its output is still filtered and returned, so the
        // caller's comparison fails too.
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        std::vector<std::string> lines;
        std::istringstream in(result.out);
        for (std::string line; std::getline(in, line);) {
            // Reader lines start with the UID, or with "SERIES|" or "EVENT|" and then the UID. The
            // "|" after the UID stops a UID that is a prefix of another from matching.
            const bool ofUid = line.rfind(uid + "|", 0) == 0 || line.rfind("SERIES|" + uid + "|", 0) == 0
                               || line.rfind("EVENT|" + uid + "|", 0) == 0;
            // An empty uid keeps every line.
            if (uid.empty() || ofUid)
                lines.push_back(line);
        }
        return lines;
    }

    bool ReaderAvailable()
    {
        // The existence check short-circuits, so a missing interpreter is never run; the imports
        // check both modules the script needs.
        return fs::exists(kPython)
               && ostrel::testing::RunProcess({kPython, "-c", "import icalendar, dateutil"}, {}, temp_).exitStatus == 0;
    }
};

// Each case imports one file through the store, expects exactly one new appointment with the
// series' subject, then checks three exports against the independent reading of the source:
// iCalendar, vCalendar, and iCalendar again after reading the vCalendar back.
TEST_F(SeriesTest, ASeriesWithItsChangedOccurrencesTravelsWhole)
{
    if (!ReaderAvailable())
        GTEST_SKIP() << "/usr/bin/python3 with python3-icalendar and python3-dateutil is not installed";
    // In the other-calendar case, RECURRENCE-ID 09:00 UTC on 15 January is 10:00 Berlin at +0100,
    // the weekly's third occurrence; it moves to 17:00 at +0300, which is 14:00 UTC. The all-day
    // series has the Mondays 4, 11, 18 and 25 March, with the 11th moved to Wednesday the 13th,
    // still 4. The daily series is dropped by the UID filter.
    struct Case {
        const char* what;
        std::string text;
        std::string uid;       // the series the appointment is
        std::string subject;   // the appointment's subject: the series' own
        int occurrences;       // as the independent reader counts them
    } cases[] = {
        {"a moved occurrence after its series", CalendarText(kBerlin + kWeekly + kMoved), "weekly@ostrel.test", "Weekly", 8},
        {"a moved occurrence before its series", CalendarText(kBerlin + kMoved + kWeekly), "weekly@ostrel.test", "Weekly", 8},
        {"a moved occurrence far from its series",
         CalendarText(kBerlin + kWeekly + Other(1) + Other(2) + Other(3) + Other(4) + kMoved), "weekly@ostrel.test", "Weekly",
         8},
        {"two series interleaved: the first one's own",
         CalendarText(kBerlin + kWeekly
                  + Event("UID:daily@ostrel.test\r\nDTSTART:20240108T070000Z\r\nDTEND:20240108T071500Z\r\n"
                          "RRULE:FREQ=DAILY;COUNT=5\r\nSUMMARY:Daily\r\n")
                  + kMoved
                  + Event("UID:daily@ostrel.test\r\nRECURRENCE-ID:20240110T070000Z\r\nDTSTART:20240110T090000Z\r\n"
                          "DTEND:20240110T091500Z\r\nSUMMARY:Daily (late)\r\n")),
         "weekly@ostrel.test", "Weekly", 8},
        {"a changed occurrence without its series stands alone", CalendarText(kBerlin + kMoved + Other(1)),
         "weekly@ostrel.test", "Weekly (moved)", 1},
        {"a changed occurrence in another calendar of the file, with that calendar's zone",
         CalendarText(kBerlin + kWeekly) + CalendarText(kFixedPlusThree
                                                + Event("UID:weekly@ostrel.test\r\nRECURRENCE-ID:20240115T090000Z\r\n"
                                                        "DTSTART;TZID=Office:20240115T170000\r\n"
                                                        "DTEND;TZID=Office:20240115T180000\r\nSUMMARY:Weekly (late)\r\n")),
         "weekly@ostrel.test", "Weekly", 8},
        {"several changed occurrences and a cancelled one",
         CalendarText(kBerlin
                  + Event("UID:weekly@ostrel.test\r\nDTSTART;TZID=Europe/Berlin:20240108T100000\r\n"
                          "DTEND;TZID=Europe/Berlin:20240108T110000\r\nRRULE:FREQ=WEEKLY;UNTIL=20240301T000000Z\r\n"
                          "EXDATE;TZID=Europe/Berlin:20240212T100000\r\nSUMMARY:Weekly\r\n")
                  + kMoved
                  + Event("UID:weekly@ostrel.test\r\nRECURRENCE-ID;TZID=Europe/Berlin:20240108T100000\r\n"
                          "DTSTART;TZID=Europe/Berlin:20240108T080000\r\nDTEND;TZID=Europe/Berlin:20240108T090000\r\n"
                          "SUMMARY:Weekly (early)\r\nLOCATION:Room 2\r\n")
                  + Event("UID:weekly@ostrel.test\r\nRECURRENCE-ID;TZID=Europe/Berlin:20240129T100000\r\n"
                          "DTSTART;TZID=Europe/Berlin:20240129T100000\r\nDTEND;TZID=Europe/Berlin:20240129T120000\r\n"
                          "SUMMARY:Weekly (longer)\r\n")),
         "weekly@ostrel.test", "Weekly", 7},
        {"a cancelled occurrence only",
         CalendarText(kBerlin
                  + Event("UID:weekly@ostrel.test\r\nDTSTART;TZID=Europe/Berlin:20240108T100000\r\n"
                          "DTEND;TZID=Europe/Berlin:20240108T110000\r\nRRULE:FREQ=WEEKLY;COUNT=4\r\n"
                          "EXDATE;TZID=Europe/Berlin:20240115T100000\r\nSUMMARY:Weekly\r\n")),
         "weekly@ostrel.test", "Weekly", 3},
        {"an all-day series with a day moved",
         CalendarText(Event("UID:days@ostrel.test\r\nDTSTART;VALUE=DATE:20240304\r\nDTEND;VALUE=DATE:20240305\r\n"
                        "RRULE:FREQ=WEEKLY;COUNT=4\r\nSUMMARY:Day off\r\n")
                  + Event("UID:days@ostrel.test\r\nRECURRENCE-ID;VALUE=DATE:20240311\r\nDTSTART;VALUE=DATE:20240313\r\n"
                          "DTEND;VALUE=DATE:20240314\r\nSUMMARY:Day off (Wednesday)\r\n")),
         "days@ostrel.test", "Day off", 4},
    };
    // The output paths are the same for every case, so each case overwrites the files of the one
    // before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path source = Write("source.ics", c.text);
        // Filtering by the case's UID drops the daily series and the Other events, so expected
        // holds only this series' lines.
        const std::vector<std::string> expected = Independent("ics", {source}, c.uid);
        // Checks the reader against the case before the store is tested; an ASSERT failure ends
        // the whole test, skipping the cases after it.
        ASSERT_EQ(expected.size(), static_cast<std::size_t>(c.occurrences)) << c.text;

        // Items imported by earlier cases stay in the calendar, so the count check is made
        // relative to the count before this import.
        const std::size_t before = static_cast<std::size_t>(Calendar().Items().Count());
        const auto item = ImportSaved(c.text);
        // Exactly one item per import, even when the file also holds unrelated events or a second
        // series.
        EXPECT_EQ(static_cast<std::size_t>(Calendar().Items().Count()), before + 1);
        EXPECT_EQ(item.Subject(), c.subject);

        const fs::path ics = temp_ / "out.ics", vcs = temp_ / "out.vcs", again = temp_ / "again.ics";
        item.SaveAs(ics.string(), com::olICal);
        item.SaveAs(vcs.string(), com::olVCal);
        // The export is read without a UID filter against the filtered expectation, so it must
        // hold this series' occurrences and nothing else.
        EXPECT_EQ(Independent("ics", {ics}), expected) << Read(ics);
        // A vCalendar reader: the series with an EXDATE per changed occurrence, and each changed
        // occurrence as an event of its own.
        EXPECT_EQ(Independent("vcs", {vcs}), Independent("vcs-expected", {source}, c.uid)) << Read(vcs);
        // Our own reader reads the vCalendar text as the same series again.
        const auto back = ImportSaved(Read(vcs), com::olVCal, "back.vcs");
        // The subject must survive the vCalendar round trip as the series' own, not a changed
        // occurrence's.
        EXPECT_EQ(back.Subject(), c.subject);
        back.SaveAs(again.string(), com::olICal);
        // Only passes if the store's vCalendar reader joins the series and its separate
        // changed-occurrence events back into one series.
        EXPECT_EQ(Independent("ics", {again}), expected) << Read(again);
    }
}

} // namespace
} // namespace storetest

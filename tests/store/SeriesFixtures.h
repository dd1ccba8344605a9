#pragma once
// Small calendars with recurring series and changed occurrences, and the independent reading of
// series (series_occurrences.py), shared by the store's tests and the program's.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace seriestest {

namespace fs = std::filesystem;

inline constexpr const char* kPython = "/usr/bin/python3";

inline const std::string kBerlin =
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nBEGIN:STANDARD\r\nDTSTART:19701025T030000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\n"
    "BEGIN:DAYLIGHT\r\nDTSTART:19700329T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n"
    "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";
// A zone of a name of its own, which only the second calendar of a concatenated file defines.
inline const std::string kOfficeZone = "BEGIN:VTIMEZONE\r\nTZID:Office\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
                                       "TZOFFSETFROM:+0300\r\nTZOFFSETTO:+0300\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";

inline std::string CalendarText(const std::string& body)
{
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Ostrel tests//EN\r\n" + body + "END:VCALENDAR\r\n";
}

inline std::string Event(const std::string& lines)
{
    return "BEGIN:VEVENT\r\nDTSTAMP:20240101T000000Z\r\n" + lines + "END:VEVENT\r\n";
}

// The weekly series of most cases, in Berlin winter time (a vCalendar text, which writes times in
// UTC, keeps no rule for summer time).
inline const std::string kWeekly = Event("UID:weekly@ostrel.test\r\nDTSTART;TZID=Europe/Berlin:20240108T100000\r\n"
                                         "DTEND;TZID=Europe/Berlin:20240108T110000\r\nRRULE:FREQ=WEEKLY;COUNT=8\r\n"
                                         "SUMMARY:Weekly\r\n");
// Its occurrence of 22 January, moved to the next day.
inline const std::string kMoved = Event("UID:weekly@ostrel.test\r\nRECURRENCE-ID;TZID=Europe/Berlin:20240122T100000\r\n"
                                        "DTSTART;TZID=Europe/Berlin:20240123T140000\r\n"
                                        "DTEND;TZID=Europe/Berlin:20240123T153000\r\nSUMMARY:Weekly (moved)\r\n");
// Its occurrence of 15 January, later, in the zone of another calendar.
inline const std::string kLateInOffice = Event("UID:weekly@ostrel.test\r\nRECURRENCE-ID:20240115T090000Z\r\n"
                                               "DTSTART;TZID=Office:20240115T170000\r\nDTEND;TZID=Office:20240115T180000\r\n"
                                               "SUMMARY:Weekly (late)\r\n");
// A daily series in UTC, and its occurrence of 10 January two hours later.
inline const std::string kDaily = Event("UID:daily@ostrel.test\r\nDTSTART:20240108T070000Z\r\nDTEND:20240108T071500Z\r\n"
                                        "RRULE:FREQ=DAILY;COUNT=5\r\nSUMMARY:Daily\r\n");
inline const std::string kDailyLate = Event("UID:daily@ostrel.test\r\nRECURRENCE-ID:20240110T070000Z\r\n"
                                            "DTSTART:20240110T090000Z\r\nDTEND:20240110T091500Z\r\nSUMMARY:Daily (late)\r\n");
// A weekly series of its own with one occurrence cancelled and none changed.
inline const std::string kCancelled = Event("UID:cancelled@ostrel.test\r\nDTSTART;TZID=Europe/Berlin:20240109T100000\r\n"
                                            "DTEND;TZID=Europe/Berlin:20240109T103000\r\nRRULE:FREQ=WEEKLY;COUNT=4\r\n"
                                            "EXDATE;TZID=Europe/Berlin:20240116T100000\r\nSUMMARY:Tuesdays\r\n");
// An all-day weekly series, and one of its days moved to the Wednesday.
inline const std::string kDaysOff = Event("UID:days@ostrel.test\r\nDTSTART;VALUE=DATE:20240304\r\n"
                                          "DTEND;VALUE=DATE:20240305\r\nRRULE:FREQ=WEEKLY;COUNT=4\r\nSUMMARY:Day off\r\n");
inline const std::string kDayOffMoved = Event("UID:days@ostrel.test\r\nRECURRENCE-ID;VALUE=DATE:20240311\r\n"
                                              "DTSTART;VALUE=DATE:20240313\r\nDTEND;VALUE=DATE:20240314\r\n"
                                              "SUMMARY:Day off (Wednesday)\r\n");
inline std::string Other(int n)
{
    return Event("UID:other-" + std::to_string(n) + "@ostrel.test\r\nDTSTART:2024040" + std::to_string(n)
                 + "T080000Z\r\nDTEND:2024040" + std::to_string(n) + "T090000Z\r\nSUMMARY:Other " + std::to_string(n)
                 + "\r\n");
}

// The script's sorted lines for the files (see the script for the modes); only those of the UID
// when one is given.
inline std::vector<std::string> IndependentSeriesReading(const std::string& mode, const std::vector<fs::path>& files,
                                                         const fs::path& scratch, const std::string& uid = {})
{
    std::vector<std::string> args = {kPython, std::string(OSTREL_SOURCE_DIR) + "/tests/store/series_occurrences.py", mode};
    for (const fs::path& f : files)
        args.push_back(f.string());
    const auto result = ostrel::testing::RunProcess(args, {}, scratch);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    std::vector<std::string> lines;
    std::istringstream in(result.out);
    for (std::string line; std::getline(in, line);) {
        const bool ofUid = line.rfind(uid + "|", 0) == 0 || line.rfind("SERIES|" + uid + "|", 0) == 0
                           || line.rfind("EVENT|" + uid + "|", 0) == 0;
        if (uid.empty() || ofUid)
            lines.push_back(line);
    }
    return lines;
}

inline bool SeriesReaderAvailable(const fs::path& scratch)
{
    return fs::exists(kPython)
           && ostrel::testing::RunProcess({kPython, "-c", "import icalendar, dateutil"}, {}, scratch).exitStatus == 0;
}

} // namespace seriestest

// Recurring series with changed occurrences through the real program and the real store library:
// task 0 splits and imports a file, task 1 exports the appointments in both formats, one file per
// appointment and one file for all. Every occurrence is compared with an independent expansion of
// the source (series_occurrences.py), and the vCalendar files with what a vCalendar reader must
// see: each series with an EXDATE per changed occurrence, each changed occurrence on its own.
#include "tests/import/ImportTestSupport.h"
#include "tests/store/SeriesFixtures.h"

#include <algorithm>
#include <cstring>

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace seriestest;
using testing::ProcessResult;

constexpr const char* kCalendarPath = "\\\\Personal Folders\\Calendar";

class OrvelSeries : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(home_.Path() / "config/Vexora");
        fs::copy_file(VEXRE64_PATH, home_.Path() / "config/Vexora/vexre64.so");
        fs::create_directories(home_.Path() / "tmp");
    }

    ProcessResult Run(std::vector<std::string> args)
    {
        args.insert(args.begin(), ORVEL_PATH);
        auto env = testing::IsolatedEnvironment(home_);
        env["TMPDIR"] = (home_.Path() / "tmp").string();
        env["VEXSTORE_PROFILE"] = home_ / "profile.vexstore";
        env["TZ"] = "UTC";
        return testing::RunProcess(args, env, home_.Path());
    }

    // The files of a folder with the extension; the order does not matter to the reader.
    static std::vector<fs::path> Files(const fs::path& folder, const std::string& extension)
    {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == extension)
                files.push_back(entry.path());
        return files;
    }

    testing::TempDir home_;
};

// The lines with a UID that the store made (32 hexadecimal digits) as with none, sorted again: the
// source of such an event has no UID to compare with.
std::vector<std::string> WithoutMadeUids(std::vector<std::string> lines)
{
    for (std::string& line : lines) {
        const bool tagged = line.rfind("SERIES|", 0) == 0 || line.rfind("EVENT|", 0) == 0;
        const std::size_t at = tagged ? line.find('|') + 1 : 0;
        const std::size_t end = line.find('|', at);
        const std::string uid = line.substr(at, end - at);
        if (uid.size() == 32 && uid.find_first_not_of("0123456789ABCDEF") == std::string::npos)
            line.erase(at, 32);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST_F(OrvelSeries, ASeriesIsImportedOnceAndExportedWithEveryOccurrenceOnce)
{
    if (!SeriesReaderAvailable(home_.Path()))
        GTEST_SKIP() << "/usr/bin/python3 with python3-icalendar and python3-dateutil is not installed";
    struct Case {
        const char* what;
        std::string text;
        int appointments;  // one per series, changed occurrence without its series or event without UID
    } cases[] = {
        {"changed occurrences before, after and far from their series; two series interleaved",
         CalendarText(kBerlin + kMoved + kDaily + kWeekly + Other(1) + kDailyLate + Other(2) + kOfficeZone + Other(3)
                      + kLateInOffice),
         5},
        {"a changed occurrence without its series, an event without UID, a cancelled occurrence",
         CalendarText(kBerlin + kDailyLate + kCancelled
                      + Event("DTSTART:20240301T120000Z\r\nDTEND:20240301T130000Z\r\nSUMMARY:No UID\r\n")),
         3},
        // Its own piece, as a changed occurrence whose series the calendar does not hold.
        {"a changed occurrence in another calendar of the file", CalendarText(kBerlin + kWeekly + kDaily)
                                                                     + CalendarText(kOfficeZone + kLateInOffice), 3},
        {"several changed occurrences of an all-day series and of a timed one",
         CalendarText(kDaysOff + kBerlin + kOfficeZone + kWeekly + kMoved + kDayOffMoved + kLateInOffice), 2},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = home_.Path() / ("case" + std::to_string(++run));
        const fs::path source = folder / "in" / "calendar.ics";
        testing::WriteFile(source, c.text);
        fs::remove(home_.Path() / "profile.vexstore");
        const std::vector<std::string> occurrences = IndependentSeriesReading("ics", {source}, home_.Path());
        const std::vector<std::string> vcalendar = IndependentSeriesReading("vcs-expected-per-calendar", {source}, home_.Path());

        ProcessResult r = Run({"-x", "0", kCalendarPath, "-1", (folder / "in").string() + "/"});
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.out, "Task completed successfully.\n" + std::to_string(c.appointments)
                             + " appointments imported to " + kCalendarPath + ".\n");
        // Mode 2 again: every series is found as the appointment it made, by its own key.
        r = Run({"-x", "0", kCalendarPath, "-1", (folder / "in").string() + "/", "2"});
        ASSERT_EQ(r.exitStatus, 0) << r.err;

        for (const char* oneFile : {"False", "True"}) {
            SCOPED_TRACE(std::string("one file: ") + oneFile);
            const fs::path ics = folder / (std::string("ics-") + oneFile) / "";
            const fs::path vcs = folder / (std::string("vcs-") + oneFile) / "";
            r = Run({"-x", "1", kCalendarPath, "-1", ics.string(), "-1", oneFile, "0"});
            ASSERT_EQ(r.exitStatus, 0) << r.err;
            r = Run({"-x", "1", kCalendarPath, "-1", vcs.string(), "-1", oneFile, "1"});
            ASSERT_EQ(r.exitStatus, 0) << r.err;
            const std::vector<fs::path> icsFiles = Files(ics, ".ics"), vcsFiles = Files(vcs, ".vcs");
            EXPECT_EQ(icsFiles.size(), std::strcmp(oneFile, "True") == 0 ? 1u : std::size_t(c.appointments));
            EXPECT_EQ(vcsFiles.size(), icsFiles.size());
            EXPECT_EQ(WithoutMadeUids(IndependentSeriesReading("ics", icsFiles, home_.Path())), occurrences);
            EXPECT_EQ(WithoutMadeUids(IndependentSeriesReading("vcs", vcsFiles, home_.Path())), vcalendar);
        }
    }
}

} // namespace
} // namespace ostrel

// Speed of the whole export task (ExportCalendar) against the store's own SaveAs loop over the
// same items (no names, no combining, no message classes), measured in one run:
//   1. per item and into one file, at two store sizes, with the per-item cost ratio between them;
//   2. 10k equal subjects exported per item, twice into the same folder, against 10k distinct
//      subjects (the unique names must not turn quadratic);
//   3. the date-range filter over the large folder: the share of Sort+Restrict in the run;
//   0. first, the peak memory of an export process at both sizes, per item and into one file.
// The store is filled by importing one realistic event and copying its row in SQL, which keeps
// the fill out of the figures.
#include "bench/support/BenchSupport.h"
#include "calfiles/CalendarCombiner.h"
#include "export/ExportTask.h"
#include "outlook/RdoOperations.h"

#include <sqlite3.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

namespace com = ostrel::com;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ostrel::outlook::RdoSession;

// The one folder every step works on: Fill imports into it, the SaveAs loop and section 3 read it,
// and RunExport hands it to the task, so the task and its baselines see the same items.
constexpr const char* kCalendarPath = "\\\\Personal Folders\\Calendar";

// Set by dlopen in main before any session is opened; the child forked in PeakMemoryOfExport uses
// the handle it inherits with the parent's address space.
void* g_library = nullptr;   // the store library, loaded once

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Owns one sqlite connection to the store file, opened in the constructor and closed in the
// destructor; copying is deleted so the handle is closed only once.
class Sql {
public:
    explicit Sql(const fs::path& file)
    {
        if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK)
            throw std::runtime_error("cannot open the store file");
    }
    ~Sql() { sqlite3_close(db_); }
    Sql(const Sql&) = delete;
    Sql& operator=(const Sql&) = delete;
    void Exec(const std::string& sql)
    {
        char* error = nullptr;
        // No row callback is given, so any result rows are dropped; sqlite allocates the error
        // text, which must be freed with sqlite3_free before the exception is thrown.
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error("SQL: " + message);
        }
    }

private:
    sqlite3* db_ = nullptr;
};

// The row every filled item is copied from: a time zone with rules, a folded DESCRIPTION line (its
// continuation starts with a space), an escaped comma and newline, non-ASCII text in the summary,
// and an alarm.
const char* kEvent =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Ostrel bench//EN\r\n"
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nBEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\n"
    "DTSTART:19700329T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n"
    "BEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nDTSTART:19701025T030000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
    "BEGIN:VEVENT\r\nUID:bench@ostrel.test\r\nDTSTAMP:20240101T000000Z\r\n"
    "DTSTART;TZID=Europe/Berlin:20240305T090000\r\nDURATION:PT1H30M\r\n"
    "SUMMARY:Besprechung über Größen\r\n"
    "DESCRIPTION:A description that is long enough to be folded once by the writer of\r\n"
    "  this file\\, with an escaped comma and a second line\\nhere.\r\n"
    "LOCATION:Room 7\r\nCATEGORIES:Work,Bench\r\n"
    "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nDESCRIPTION:Reminder\r\nEND:VALARM\r\n"
    "END:VEVENT\r\nEND:VCALENDAR\r\n";

// Fills the calendar to `count` items, subjects distinct or all equal.
void Fill(const fs::path& temp, const fs::path& profile, int count, bool equalSubjects)
{
    // The doubling below counts on the items table holding only the one row imported here, so an
    // earlier fill's profile is removed first.
    fs::remove(profile);
    {
        const fs::path file = temp / "event.ics";
        std::ofstream(file, std::ios::binary) << kEvent;
        RdoSession session = ostrel::bench::OpenStoreSession(g_library);
        const auto item = session.GetFolderFromPath(kCalendarPath).Items().Add("IPM.Appointment").Appointment();
        item.Import(file.string(), com::olICal);
        item.Save();
        session.Logoff();
    }
    Sql sql(profile);
    sql.Exec("BEGIN");
    const std::string columns = "folder_id, message_class, subject, location, categories, all_day, start_utc, "
                                "start_local, end_utc, end_local, creation_time, last_modification_time, body, uid, "
                                "calendar_format, calendar_text";
    // Each INSERT copies min(have, count - have) rows, so the table doubles until the last step
    // tops it up exactly: for 10000, have runs 1, 2, 4 … 8192 and the last copy adds 1808. With
    // count 1 nothing is inserted. Every copy gets a new random entry_id but keeps the same uid.
    for (int have = 1; have < count; have *= 2)
        sql.Exec("INSERT INTO items(entry_id, " + columns + ") SELECT upper(hex(randomblob(16))), " + columns
                 + " FROM items LIMIT " + std::to_string(std::min(have, count - have)));
    // id is not among the copied columns, so the distinct subjects take it from each row's own id;
    // the equal case gives every row the same subject.
    sql.Exec(equalSubjects ? "UPDATE items SET subject = 'Team: Weekly'"
                           : "UPDATE items SET subject = 'Meeting ' || id");
    // One transaction around the whole fill, so sqlite commits once instead of after each
    // statement.
    sql.Exec("COMMIT");
}

void Fresh(const fs::path& folder)
{
    fs::remove_all(folder);
    fs::create_directories(folder);
}

// The whole task, seconds.
double RunExport(const RdoSession& session, const fs::path& target, bool oneFile, bool timeLimit = false)
{
    ostrel::WizardValues values;
    values.tasks = ostrel::kTaskExport;
    values.edit2 = target.string() + "/";
    values.oneFile = oneFile;
    values.timeLimit = timeLimit;
    values.fromDate = 0;        // 1899-12-30: the whole range
    values.toDate = 401768;     // 2999-12-31
    std::atomic<bool> cancel{false};
    ostrel::bench::QuietHost host;
    ostrel::bench::NoSettings settings;
    ostrel::TaskContext context{values, cancel, host, session, settings, kCalendarPath};
    const auto t = Clock::now();
    ostrel::ExportCalendar(context);
    const double s = Seconds(t);
    // find(...) != 0 rejects a finish message that lacks the success text and one that has it
    // anywhere but at the start.
    if (host.finish.find("Task completed successfully.") != 0)
        throw std::runtime_error("the export did not complete: " + host.finish);
    return s;
}

// The store's own loop over the same items: Count, Item, appointment view, SaveAs.
double RunSaveAsLoop(const RdoSession& session, const fs::path& target)
{
    // Timing starts before the folder lookup, so the baseline pays for finding the folder and its
    // items as well.
    const auto t = Clock::now();
    const auto items = session.GetFolderFromPath(kCalendarPath).Items();
    const std::int32_t count = items.Count();
    // Items are numbered from 1 to Count inclusive; naming the files by index means no two can
    // clash, so the loop needs no unique-name logic.
    for (std::int32_t i = 1; i <= count; ++i)
        items.Item(i).Appointment().SaveAs((target / (std::to_string(i) + ".ics")).string(), com::olICal);
    return Seconds(t);
}

struct SizeFigures {
    double baseline, perItem, oneFile;
    double combine, removal;   // the one-file mode's own steps done by hand after the SaveAs loop
};

SizeFigures MeasureSize(const fs::path& temp, const fs::path& profile, int count)
{
    Fill(temp, profile, count, false);
    RdoSession session = ostrel::bench::OpenStoreSession(g_library);
    // Value-initialised to zero, since every field is summed over the rounds with +=.
    SizeFigures f{};
    // Alternated so that a slow moment of the machine does not fall on one side only.
    for (int round = 0; round < 2; ++round) {
        // Each measurement starts from an empty output folder, so no run meets files left by the
        // one before.
        Fresh(temp / "out");
        f.baseline += RunSaveAsLoop(session, temp / "out");
        std::atomic<bool> cancel{false};
        ostrel::calfiles::ToolControl control(cancel);
        auto t = Clock::now();
        // Combining the SaveAs loop's files and then removing them stands for the one-file mode's
        // own work, giving its floor without the task's overhead.
        ostrel::calfiles::CombineCalendarFiles((temp / "combined.ics").string(), (temp / "out").string(), 0, control);
        f.combine += Seconds(t);
        t = Clock::now();
        fs::remove_all(temp / "out");
        f.removal += Seconds(t);
        Fresh(temp / "out");
        f.perItem += RunExport(session, temp / "out", false);
        Fresh(temp / "out");
        f.oneFile += RunExport(session, temp / "out", true);
    }
    session.Logoff();
    return f;
}

// Peak resident memory (KiB) of a child process that exports the folder of `count` items, per
// item or into one file. Measured before anything else, so that the parent's own heap is small.
long PeakMemoryOfExport(const fs::path& temp, const fs::path& profile, int count, bool oneFile)
{
    // The fill runs in the parent, so the child's peak covers only opening a session and
    // exporting.
    Fill(temp, profile, count, false);
    Fresh(temp / "out");
    const pid_t pid = fork();
    if (pid == 0) {
        try {
            RdoSession session = ostrel::bench::OpenStoreSession(g_library);
            RunExport(session, temp / "out", oneFile);
            session.Logoff();
            // _exit skips the static destructors and stdio flushing of the copy of the parent that
            // the child holds; any exception becomes exit status 1, which the parent reports as a
            // failed run.
            _exit(0);
        } catch (...) {
            _exit(1);
        }
    }
    int status = 0;
    rusage usage{};
    // wait4 returns this child's own resource use; on Linux ru_maxrss is in KiB. The run counts
    // only if the child exited normally with status 0.
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the memory run failed");
    fs::remove_all(temp / "out");
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv)
{
    const int small = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int large = argc > 2 ? std::atoi(argv[2]) : 100000;
    // Ratios later divide large-size figures by small-size ones, so small must be positive and
    // large strictly above it.
    if (small <= 0 || large <= small) {
        std::fprintf(stderr, "usage: export_bench [small] [large], large above small\n");
        return 2;
    }
    // The process id in the name keeps two runs at once from sharing a work folder.
    const fs::path temp = fs::temp_directory_path() / ("ostrel-export-bench-" + std::to_string(getpid()));
    fs::create_directories(temp / "tmp");
    const fs::path profile = temp / "bench.vexstore";
    // Set once for the whole run: the sessions opened below work on the profile file that Fill
    // rewrites with SQL.
    setenv("VEXSTORE_PROFILE", profile.c_str(), 1);
    // Temporary files of the library and the task land inside the work folder and go with it at
    // the end.
    setenv("TMPDIR", (temp / "tmp").c_str(), 1);
    int status = 0;
    try {
        // RTLD_NOW resolves every symbol at load, so a missing one fails here before any
        // measurement; RTLD_LOCAL keeps the library's symbols out of the global namespace.
        g_library = dlopen(VEXRE64_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!g_library)
            throw std::runtime_error(dlerror());

        std::printf("0. Peak memory of an export process (KiB)\n");
        for (const bool oneFile : {false, true}) {
            const long peakSmall = PeakMemoryOfExport(temp, profile, small, oneFile);
            const long peakLarge = PeakMemoryOfExport(temp, profile, large, oneFile);
            std::printf("  %-9s %d items %ld, %d items %ld (ratio %.2f)\n", oneFile ? "one file" : "per item", small,
                        peakSmall, large, peakLarge, static_cast<double>(peakLarge) / static_cast<double>(peakSmall));
        }
        std::printf("\n");

        std::printf("1. Whole task against the SaveAs loop over the same items (seconds, 2 rounds)\n");
        std::printf("%-8s %8s %9s %6s %9s %6s %8s %8s %7s %9s\n", "items", "SaveAs", "per item", "ratio",
                    "one file", "ratio", "combine", "removal", "ratio2", "us/item");
        SizeFigures sizes[2];
        const int counts[2] = {small, large};
        for (int k = 0; k < 2; ++k) {
            sizes[k] = MeasureSize(temp, profile, counts[k]);
            const SizeFigures& f = sizes[k];
            // us/item divides the per-item time by the two rounds and the count: 3.0 s at 10000
            // items gives 150 us.
            std::printf("%-8d %8.3f %9.3f %6.2f %9.3f %6.2f %8.3f %8.3f %7.2f %9.2f\n", counts[k], f.baseline,
                        f.perItem, f.perItem / f.baseline, f.oneFile, f.oneFile / f.baseline, f.combine, f.removal,
                        f.oneFile / (f.baseline + f.combine + f.removal), f.perItem / 2 / counts[k] * 1e6);
        }
        std::printf("ratio: the task over the SaveAs loop; ratio2: the one-file task over the SaveAs loop plus\n"
                    "combining its files and removing them by hand (the one-file mode's floor)\n");
        // Each figure is (large time / large) over (small time / small), so 1.00 means the cost
        // per item does not grow with the folder; 2 s at 10000 and 25 s at 100000 give 1.25.
        std::printf("per-item cost %d over %d: per item %.2f, one file %.2f, SaveAs loop %.2f\n\n", large, small,
                    (sizes[1].perItem / large) / (sizes[0].perItem / small),
                    (sizes[1].oneFile / large) / (sizes[0].oneFile / small),
                    (sizes[1].baseline / large) / (sizes[0].baseline / small));

        std::printf("2. %d items per item: equal subjects against distinct subjects (seconds)\n", small);
        double distinct[2] = {}, equal[2] = {};
        Fill(temp, profile, small, false);
        {
            RdoSession session = ostrel::bench::OpenStoreSession(g_library);
            Fresh(temp / "out");
            distinct[0] = RunExport(session, temp / "out", false);
            distinct[1] = RunExport(session, temp / "out", false);   // again into the same folder
            session.Logoff();
        }
        Fill(temp, profile, small, true);
        {
            RdoSession session = ostrel::bench::OpenStoreSession(g_library);
            Fresh(temp / "out");
            equal[0] = RunExport(session, temp / "out", false);
            equal[1] = RunExport(session, temp / "out", false);
            session.Logoff();
            std::size_t files = 0;
            for (auto it = fs::directory_iterator(temp / "out"); it != fs::directory_iterator(); ++it)
                ++files;
            // After two exports into one folder, every item of both runs must still have its own
            // file: for 10000 items, 20000 files, one of them "Team_ Weekly (20000).ics", the
            // colon of the subject appearing as '_'.
            if (files != 2 * static_cast<std::size_t>(small) || !fs::exists(temp / "out" / ("Team_ Weekly (" + std::to_string(2 * small) + ").ics")))
                throw std::runtime_error("equal subjects: unexpected names");
        }
        std::printf("%-28s %10s %10s\n", "", "first", "again");
        std::printf("%-28s %10.3f %10.3f\n", "distinct subjects", distinct[0], distinct[1]);
        std::printf("%-28s %10.3f %10.3f\n", "equal subjects", equal[0], equal[1]);
        std::printf("%-28s %10.2f %10.2f\n\n", "ratio equal / distinct", equal[0] / distinct[0], equal[1] / distinct[1]);

        std::printf("3. Date-range filter over %d items (one file)\n", large);
        Fill(temp, profile, large, false);
        {
            RdoSession session = ostrel::bench::OpenStoreSession(g_library);
            // Sort, Restrict and Count are timed by hand over the same bounds RunExport passes as
            // fromDate and toDate, then set against a whole one-file run with the date limit on;
            // share is the first as a percentage of the second.
            const auto t = Clock::now();
            auto items = session.GetFolderFromPath(kCalendarPath).Items();
            items.Sort("LastModificationTime");
            const auto matching = items.Restrict(
                "LastModificationTime >= '1899-12-30' and LastModificationTime <= '2999-12-31'");
            const std::int32_t n = matching.Count();
            const double sortRestrict = Seconds(t);
            Fresh(temp / "out");
            const double whole = RunExport(session, temp / "out", true, true);
            session.Logoff();
            std::printf("Sort+Restrict+Count %.3f s (%d items), whole run %.3f s, share %.1f %%\n", sortRestrict, n,
                        whole, 100.0 * sortRestrict / whole);
        }
        // Closed only after every session of the run has logged off.
        dlclose(g_library);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "export_bench: %s\n", e.what());
        status = 1;
    }
    // The error_code overload keeps a failed removal from throwing out of main; the folder is
    // removed whether the run succeeded or not.
    std::error_code ec;
    fs::remove_all(temp, ec);
    return status;
}

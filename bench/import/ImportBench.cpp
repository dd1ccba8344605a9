// Speed of the file import (task 0) in one run, against baselines measured in the same run:
//   - the whole task importing `small` events of one file into an empty folder, against the
//     store's own loop over the same pieces (Add, Import, Save; no splitting, no index), with
//     where a piece spends its time (split, Add, Import, Save);
//   - the duplicate modes over folders that already hold the same events, at `small` and
//     `large` events: the per-piece cost of modes 0, 1 and 2 at both sizes, and mode 1 against
//     mode 0 (the existing-appointment index must not scan per lookup);
//   - the peak memory of an import process at both sizes (it must not grow with the file).
// Times are the process's CPU time (user and system), so that other work on a shared machine
// does not blur the ratios.
#include "bench/support/BenchSupport.h"
#include "calfiles/CalendarSplitter.h"
#include "import/AppointmentIndex.h"
#include "import/ImportTasks.h"
#include "outlook/RdoOperations.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace com = ostrel::com;
namespace fs = std::filesystem;
// The process's CPU time.
struct Clock {
    using time_point = double;
    static double now()
    {
        timespec t {};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    }
};
using ostrel::outlook::RdoSession;

constexpr const char* kCalendarPath = "\\\\Personal Folders\\Calendar";

double Seconds(Clock::time_point since)
{
    return Clock::now() - since;
}

void* Library()
{
    static void* library = [] {
        void* handle = dlopen(VEXRE64_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            throw std::runtime_error(std::string("cannot load the store library: ") + dlerror());
        return handle;
    }();
    return library;
}

// A logged-on session over a new profile file.
RdoSession OpenSession(const fs::path& profile)
{
    setenv("VEXSTORE_PROFILE", profile.c_str(), 1);
    return ostrel::bench::OpenStoreSession(Library());
}

// One calendar file of `count` realistic events: a time zone, folded text, non-ASCII, an alarm.
void WriteCalendar(const fs::path& file, int count)
{
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Ostrel bench//EN\r\n"
           "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nBEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\n"
           "DTSTART:19700329T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n"
           "BEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nDTSTART:19701025T030000\r\n"
           "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
    for (int i = 0; i < count; ++i) {
        char start[32];
        std::snprintf(start, sizeof start, "%04d%02d%02dT%02d%02d00", 2000 + i / 8064, 1 + i / 672 % 12,
                      1 + i / 24 % 28, i % 24, 0);
        out << "BEGIN:VEVENT\r\nUID:bench-" << i << "@ostrel.test\r\nDTSTAMP:20240101T000000Z\r\n"
               "DTSTART;TZID=Europe/Berlin:" << start << "\r\nDURATION:PT1H30M\r\n"
               "SUMMARY:Besprechung Nummer " << i << " \xC3\xBC" "ber Gr\xC3\xB6\xC3\x9F" "en\r\n"
               "DESCRIPTION:A description that is long enough to be folded once by the writer of\r\n"
               "  this file\\, with an escaped comma and a second line\\nhere.\r\n"
               "LOCATION:Room " << i % 50 << "\r\nCATEGORIES:Work,Bench\r\n"
               "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nDESCRIPTION:Reminder\r\nEND:VALARM\r\n"
               "END:VEVENT\r\n";
    }
    out << "END:VCALENDAR\r\n";
}

// Runs the import task over the source folder; seconds.
double RunTask(const RdoSession& session, const fs::path& source, int mode)
{
    ostrel::WizardValues values;
    values.edit1 = "Calendar";
    values.edit2 = source.string() + "/";
    values.importOptions = mode;
    std::atomic<bool> cancel{false};
    ostrel::bench::QuietHost host;
    ostrel::bench::NoSettings settings;
    ostrel::TaskContext context{values, cancel, host, session, settings, kCalendarPath};
    const auto start = Clock::now();
    ostrel::ImportCalendars(context);
    return Seconds(start);
}

struct LoopFigures {
    double split = 0, add = 0, import = 0, save = 0;
    double Total() const { return split + add + import + save; }
};

// The store's own loop over pieces made beforehand, each step timed on its own; the split is
// timed separately for the breakdown.
LoopFigures StoreLoop(const RdoSession& session, const fs::path& sourceFile, const fs::path& pieces)
{
    LoopFigures f;
    fs::create_directories(pieces);
    std::atomic<bool> cancel{false};
    ostrel::calfiles::ToolControl control(cancel);
    std::vector<std::string> paths;
    auto start = Clock::now();
    ostrel::calfiles::SplitCalendarFile(sourceFile.string(), pieces.string() + "/", control,
                                        [&](const std::string& path) { paths.push_back(path); });
    f.split = Seconds(start);
    const auto items = session.GetFolderFromPath(kCalendarPath).Items();
    for (const std::string& path : paths) {
        start = Clock::now();
        const auto item = items.Add("IPM.Appointment").Appointment();
        f.add += Seconds(start);
        start = Clock::now();
        item.Import(path, com::olICal);
        f.import += Seconds(start);
        start = Clock::now();
        item.Save();
        f.save += Seconds(start);
    }
    return f;
}

// The store's own loop that mode 2 stands on, without the index: every piece added, imported,
// saved and deleted again, in a folder already holding the events. Microseconds per piece.
double StoreLoopWithDelete(const RdoSession& session, const fs::path& sourceFile, const fs::path& pieces)
{
    fs::create_directories(pieces);
    std::atomic<bool> cancel{false};
    ostrel::calfiles::ToolControl control(cancel);
    std::vector<std::string> paths;
    ostrel::calfiles::SplitCalendarFile(sourceFile.string(), pieces.string() + "/", control,
                                        [&](const std::string& path) { paths.push_back(path); });
    const auto items = session.GetFolderFromPath(kCalendarPath).Items();
    const auto start = Clock::now();
    for (const std::string& path : paths) {
        const auto item = items.Add("IPM.Appointment").Appointment();
        item.Import(path, com::olICal);
        item.Save();
        item.Delete(com::dfSoftDelete);
    }
    const double seconds = Seconds(start);
    fs::remove_all(pieces);
    return seconds / static_cast<double>(paths.size()) * 1e6;
}

// Peak resident memory (KiB) of a child process that imports the file of `events` events.
long PeakMemoryOfImport(const fs::path& work, int events)
{
    const fs::path source = work / ("memory" + std::to_string(events));
    WriteCalendar(source / "cal.ics", events);
    const pid_t pid = fork();
    if (pid == 0) {
        try {
            RunTask(OpenSession(work / ("memory" + std::to_string(events) + ".vexstore")), source, 0);
            _exit(0);
        } catch (...) {
            _exit(1);
        }
    }
    int status = 0;
    rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the memory run failed");
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv)
{
    const int small = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int large = argc > 2 ? std::atoi(argv[2]) : 100000;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    char pattern[] = "/tmp/ostrel-import-bench-XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const fs::path work = pattern;
    setenv("TMPDIR", work.c_str(), 1);
    setenv("TZ", "UTC", 1);
    try {
        // The store library's first session loads its own libraries; that is paid here, before
        // anything is measured.
        {
            WriteCalendar(work / "warm" / "cal.ics", 10);
            const RdoSession session = OpenSession(work / "warm.vexstore");
            RunTask(session, work / "warm", 0);
            session.Logoff();
        }

        // 1. The whole task against the store's own loop, each into an empty folder.
        const fs::path source = work / "source" / std::to_string(small);
        WriteCalendar(source / "cal.ics", small);
        double task = 0;
        {
            const RdoSession session = OpenSession(work / "task.vexstore");
            task = RunTask(session, source, 0);
            session.Logoff();
        }
        LoopFigures loop;
        {
            const RdoSession session = OpenSession(work / "loop.vexstore");
            loop = StoreLoop(session, source / "cal.ics", work / "pieces");
            session.Logoff();
        }
        const double storeLoop = loop.add + loop.import + loop.save;
        std::printf("Import of %d events into an empty folder\n", small);
        std::printf("  task (split, import, clean up)   %8.2f s  %8.0f items/s\n", task, small / task);
        std::printf("  store's loop (Add, Import, Save) %8.2f s  %8.0f items/s\n", storeLoop, small / storeLoop);
        std::printf("  task / store's loop              %8.2f\n", task / storeLoop);
        std::printf("  where a piece goes (loop + split): split %.0f%%, Add %.0f%%, Import (file and parse) %.0f%%, "
                    "Save (database) %.0f%%\n",
                    100 * loop.split / loop.Total(), 100 * loop.add / loop.Total(), 100 * loop.import / loop.Total(),
                    100 * loop.save / loop.Total());

        // 2. The duplicate modes over folders already holding the same events.
        std::map<int, std::map<int, double>> perPiece;   // size -> mode -> microseconds per piece
        std::map<int, double> indexPerItem;               // size -> microseconds per existing item
        std::map<int, double> storeDeleteLoop;            // size -> microseconds per piece
        for (int size : {small, large}) {
            const fs::path src = work / "source" / std::to_string(size);
            if (!fs::exists(src / "cal.ics"))
                WriteCalendar(src / "cal.ics", size);
            for (int mode : {0, 1, 2}) {
                const fs::path profile = work / ("modes-" + std::to_string(size) + "-" + std::to_string(mode) + ".vexstore");
                const RdoSession session = OpenSession(profile);
                RunTask(session, src, 0);   // the existing appointments
                if (mode == 1) {
                    const auto start = Clock::now();
                    const auto index = ostrel::import::IndexAppointments(session.GetFolderFromPath(kCalendarPath).Items());
                    indexPerItem[size] = Seconds(start) / static_cast<double>(index.Size()) * 1e6;
                }
                perPiece[size][mode] = RunTask(session, src, mode) / size * 1e6;
                if (mode == 2)
                    storeDeleteLoop[size] = StoreLoopWithDelete(session, src / "cal.ics", work / "delete-pieces");
                session.Logoff();
                fs::remove(profile);
            }
        }
        std::printf("\nImport into a folder already holding the same events (us per piece)\n");
        std::printf("  %-8s %10s %10s %10s   %s\n", "events", "mode 0", "mode 1", "mode 2", "mode 1 / mode 0");
        for (int size : {small, large})
            std::printf("  %-8d %10.1f %10.1f %10.1f   %.2f\n", size, perPiece[size][0], perPiece[size][1],
                        perPiece[size][2], perPiece[size][1] / perPiece[size][0]);
        std::printf("  building the index: %.1f us per existing item at %d, %.1f at %d\n", indexPerItem[small], small,
                    indexPerItem[large], large);
        std::printf("  the store's Add, Import, Save, Delete loop (no index): %.1f us per piece at %d, %.1f at %d "
                    "(ratio %.2f)\n",
                    storeDeleteLoop[small], small, storeDeleteLoop[large], large,
                    storeDeleteLoop[large] / storeDeleteLoop[small]);
        std::printf("  large / small per piece: mode 0 %.2f, mode 1 %.2f, mode 2 %.2f\n",
                    perPiece[large][0] / perPiece[small][0], perPiece[large][1] / perPiece[small][1],
                    perPiece[large][2] / perPiece[small][2]);

        // 3. Peak memory of an import process.
        const long peakSmall = PeakMemoryOfImport(work, small);
        const long peakLarge = PeakMemoryOfImport(work, large);
        std::printf("\nPeak memory of an import process: %d events %ld KiB, %d events %ld KiB (ratio %.2f)\n", small,
                    peakSmall, large, peakLarge, static_cast<double>(peakLarge) / peakSmall);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "import_bench: %s\n", e.what());
        fs::remove_all(work);
        return 1;
    }
    fs::remove_all(work);
    return 0;
}

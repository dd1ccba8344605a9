// Speed of the store at two sizes in one run. The store is filled to the small size, measured,
// filled on to the large size and measured again; each figure is printed for both sizes with
// the ratio of the per-item costs (1.0 means the store does not slow down as it grows).
//   - Import: one-event files imported into new appointments and saved (items per second),
//     measured over one batch of `small` files at each size;
//   - Count+Item: every item of the folder visited by position, with its subject read;
//   - Restrict: the export's modification-date range over the whole folder;
//   - SaveAs: `small` items written as iCalendar files.
#include "bench/support/BenchSupport.h"
#include "outlook/RdoOperations.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace com = ostrel::com;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// One realistic event per file: a time zone, folded text, non-ASCII characters, an alarm.
void WriteEventFiles(const fs::path& folder, int count)
{
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        char start[32];
        std::snprintf(start, sizeof start, "2024%02d%02dT%02d0000", 1 + i % 12, 1 + i % 28, 8 + i % 10);
        std::ofstream out(folder / ("event" + std::to_string(i) + ".ics"), std::ios::binary);
        out << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Ostrel bench//EN\r\n"
               "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nBEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\n"
               "DTSTART:19700329T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n"
               "BEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nDTSTART:19701025T030000\r\n"
               "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
               "BEGIN:VEVENT\r\nUID:bench-" << i << "@ostrel.test\r\nDTSTAMP:20240101T000000Z\r\n"
               "DTSTART;TZID=Europe/Berlin:" << start << "\r\nDURATION:PT1H30M\r\n"
               "SUMMARY:Besprechung Nummer " << i << " über Größen\r\n"
               "DESCRIPTION:A description that is long enough to be folded once by the writer of\r\n"
               "  this file\\, with an escaped comma and a second line\\nhere.\r\n"
               "LOCATION:Room " << i % 50 << "\r\nCATEGORIES:Work,Bench\r\n"
               "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nDESCRIPTION:Reminder\r\nEND:VALARM\r\n"
               "END:VEVENT\r\nEND:VCALENDAR\r\n";
    }
}

struct Figures {
    double importPerSecond = 0;
    double visitSeconds = 0, visitPerItemUs = 0;
    double restrictSeconds = 0, restrictPerItemUs = 0;
    int restrictMatches = 0;
    double saveAsPerSecond = 0;
    double floorPerSecond = 0;  // plain writes of the same number of files of the same size
};

void Import(const ostrel::outlook::RdoItems& items, const fs::path& files, int count)
{
    for (int i = 0; i < count; ++i) {
        const auto item = items.Add("IPM.Appointment").Appointment();
        item.Import((files / ("event" + std::to_string(i) + ".ics")).string(), com::olICal);
        item.Save();
    }
}

Figures Measure(const ostrel::outlook::RdoSession& session, const fs::path& files, const fs::path& out, int batch)
{
    Figures f;
    const auto folder = session.GetFolderFromPath("\\\\Personal Folders\\Calendar");
    const auto items = folder.Items();

    auto t = Clock::now();
    Import(items, files, batch);
    f.importPerSecond = batch / Seconds(t);

    t = Clock::now();
    const std::int32_t count = items.Count();
    std::size_t subjectBytes = 0;
    for (std::int32_t i = 1; i <= count; ++i)
        subjectBytes += items.Item(i).Appointment().Subject().size();
    f.visitSeconds = Seconds(t);
    f.visitPerItemUs = f.visitSeconds / count * 1e6;
    if (subjectBytes == 0)
        throw std::runtime_error("items without subjects");

    t = Clock::now();
    const auto matching = folder.Items().Restrict(
        "LastModificationTime >= '2000-01-01' and LastModificationTime <= '2999-12-31'");
    f.restrictMatches = matching.Count();
    f.restrictSeconds = Seconds(t);
    f.restrictPerItemUs = f.restrictSeconds / count * 1e6;
    if (f.restrictMatches != count)
        throw std::runtime_error("the date range lost items");

    // SaveAs is bound by creating files, so it is measured next to the floor: the same number
    // of files of the same size written without the store, in fresh folders, just before.
    const fs::path floor = out / ("floor" + std::to_string(count));
    const fs::path saved = out / ("saved" + std::to_string(count));
    fs::create_directories(floor);
    fs::create_directories(saved);
    items.Item(1).Appointment().SaveAs((out / "sample.ics").string(), com::olICal);
    std::string sample;
    {
        std::ifstream in(out / "sample.ics", std::ios::binary);
        sample.assign(std::istreambuf_iterator<char>(in), {});
    }
    t = Clock::now();
    for (int i = 1; i <= batch; ++i)
        std::ofstream(floor / ("out" + std::to_string(i) + ".ics"), std::ios::binary) << sample;
    f.floorPerSecond = batch / Seconds(t);
    t = Clock::now();
    for (int i = 1; i <= batch; ++i)
        items.Item(i).Appointment().SaveAs((saved / ("out" + std::to_string(i) + ".ics")).string(), com::olICal);
    f.saveAsPerSecond = batch / Seconds(t);
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    const int small = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int large = argc > 2 ? std::atoi(argv[2]) : 100000;
    if (small <= 0 || large < 2 * small || large % small != 0) {
        std::fprintf(stderr, "usage: store_bench [small] [large], large a multiple (>= 2) of small\n");
        return 2;
    }
    const fs::path temp = fs::temp_directory_path() / ("ostrel-store-bench-" + std::to_string(getpid()));
    fs::create_directories(temp);
    setenv("VEXSTORE_PROFILE", (temp / "bench.vexstore").c_str(), 1);
    int status = 0;
    try {
        void* library = dlopen(VEXRE64_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!library)
            throw std::runtime_error(dlerror());
        {
            auto session = ostrel::bench::OpenStoreSession(library);
            WriteEventFiles(temp / "in", small);
            const Figures a = Measure(session, temp / "in", temp / "out", small);
            // Fill up to the large size, less the batch the second measurement imports.
            const auto items = session.GetFolderFromPath("\\\\Personal Folders\\Calendar").Items();
            for (int filled = small; filled < large - small; filled += small)
                Import(items, temp / "in", small);
            const Figures b = Measure(session, temp / "in", temp / "out", small);

            std::printf("%-44s %14s %14s %8s\n", "figure", std::to_string(small).c_str(), std::to_string(large).c_str(),
                        "ratio");
            std::printf("%-44s %14.0f %14.0f %8.2f\n", "import one-event files (items/s)", a.importPerSecond,
                        b.importPerSecond, a.importPerSecond / b.importPerSecond);
            std::printf("%-44s %14.3f %14.3f %8.2f\n", "Count+Item over all items (us per item)", a.visitPerItemUs,
                        b.visitPerItemUs, b.visitPerItemUs / a.visitPerItemUs);
            std::printf("%-44s %14.3f %14.3f\n", "Count+Item over all items (s)", a.visitSeconds, b.visitSeconds);
            std::printf("%-44s %14.3f %14.3f %8.2f\n", "Restrict date range (us per item)", a.restrictPerItemUs,
                        b.restrictPerItemUs, b.restrictPerItemUs / a.restrictPerItemUs);
            std::printf("%-44s %14.3f %14.3f\n", "Restrict date range (s)", a.restrictSeconds, b.restrictSeconds);
            std::printf("%-44s %14.0f %14.0f %8.2f\n", "SaveAs iCalendar (items/s)", a.saveAsPerSecond,
                        b.saveAsPerSecond, a.saveAsPerSecond / b.saveAsPerSecond);
            std::printf("%-44s %14.0f %14.0f %8.2f\n", "  file floor: plain writes (files/s)", a.floorPerSecond,
                        b.floorPerSecond, a.floorPerSecond / b.floorPerSecond);
            std::printf("%-44s %14.2f %14.2f\n", "  SaveAs cost over the floor", a.floorPerSecond / a.saveAsPerSecond,
                        b.floorPerSecond / b.saveAsPerSecond);
            std::printf("(ratios are per-item cost at %d over per-item cost at %d)\n", large, small);
            session.Logoff();
        }
        dlclose(library);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "store_bench: %s\n", e.what());
        status = 1;
    }
    std::error_code ec;
    fs::remove_all(temp, ec);
    return status;
}

// Runs the splitter or the combiner once, as the benchmark script times them:
//   calfiles_driver split SOURCE TARGET_DIR/ [--pump-us N]
//   calfiles_driver combine SOURCE_DIR OUTPUT [--vcal] [--pump-us N]
// --pump-us N lets a stand-in for the window's message processing run (busy for N microseconds
// each time, the progress bar's update included), throttled exactly as in the wizard. Prints the
// counts and the peak resident size.
#include "calfiles/CalendarCombiner.h"
#include "calfiles/CalendarSplitter.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <string>


using namespace ostrel::calfiles;

namespace {

// The peak resident size of this program's own address space (VmHWM); ru_maxrss would also
// count the parent's memory from before exec.
long PeakKilobytes()
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    long kilobytes = -1;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %ld kB", &kilobytes) == 1)
            break;
    std::fclose(status);
    return kilobytes;
}

int Usage()
{
    std::fprintf(stderr, "usage: calfiles_driver split SOURCE TARGET_DIR/ [--pump-us N]\n"
                         "       calfiles_driver combine SOURCE_DIR OUTPUT [--vcal] [--pump-us N]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return Usage();
    const std::string mode = argv[1];
    int calType = 0;
    long pumpMicroseconds = -1;
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "--vcal") == 0)
            calType = kCalTypeVCalendar;
        else if (std::strcmp(argv[i], "--pump-us") == 0 && i + 1 < argc)
            pumpMicroseconds = std::stol(argv[++i]);
        else
            return Usage();
    }
    long pumpRuns = 0;
    std::function<void()> pump;
    if (pumpMicroseconds >= 0) {
        pump = [&] {
            ++pumpRuns;
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(pumpMicroseconds);
            while (std::chrono::steady_clock::now() < until) {
            }
        };
    }
    long progressRuns = 0;
    ToolControl::ProgressFunction progress;
    if (pump)
        progress = [&](std::uint64_t, std::uint64_t) { ++progressRuns; };
    std::atomic<bool> cancel{false};
    ToolControl control(cancel, pump, ToolControl::kDefaultInterval, progress);
    try {
        if (mode == "split") {
            SplitResult r = SplitCalendarFile(argv[2], argv[3], control);
            std::printf("files=%lld events=%lld", static_cast<long long>(r.files),
                        static_cast<long long>(r.events));
        } else if (mode == "combine") {
            CombineResult r = CombineCalendarFiles(argv[3], argv[2], calType, control);
            std::printf("sources=%zu events=%lld", r.sources, static_cast<long long>(r.events));
        } else {
            return Usage();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf(" pump_runs=%ld progress_runs=%ld maxrss_kb=%ld\n", pumpRuns, progressRuns, PeakKilobytes());
    return 0;
}

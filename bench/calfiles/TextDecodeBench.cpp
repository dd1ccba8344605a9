// The shared text decoder on a whole calendar file: DecodeText (the About box's and the tests'
// path) and the calendar reader's lines (the splitter's and combiner's path), each against a
// plain copy of the same bytes in the same run (the floor). Run for a valid UTF-8 file, and for
// the same file with a stray Windows-1252 byte (decoded per sequence):
//   calfiles_decode_bench FILE [ROUNDS]
#include "calfiles/CalendarText.h"
#include "platform/TextCodec.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace ostrel;

namespace {

template <typename Work>
double MedianMilliseconds(int rounds, Work work)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

volatile std::size_t sink;

void Report(const char* what, const std::string& bytes, int rounds)
{
    const double copy = MedianMilliseconds(rounds, [&] {
        std::string c(bytes);
        sink = c.size();
    });
    const double decode = MedianMilliseconds(rounds, [&] { sink = platform::DecodeText(bytes).size(); });
    const double lines = MedianMilliseconds(rounds, [&] {
        calfiles::MemoryByteSource source(bytes);
        calfiles::CalendarTextReader reader(source);
        std::size_t n = 0;
        std::string_view line;
        while (reader.ReadLine(line))
            n += line.size();
        sink = n;
    });
    std::printf("%-28s %7.1f MB  copy %7.2f ms  DecodeText %7.2f ms (x%.2f)  reader lines %7.2f ms (x%.2f)\n", what,
                bytes.size() / 1e6, copy, decode, decode / copy, lines, lines / copy);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: calfiles_decode_bench FILE [ROUNDS]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string bytes = buffer.str();
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
    Report("as it is", bytes, rounds);
    // One Windows-1252 byte in the middle.
    const std::string mixed = bytes.substr(0, bytes.size() / 2) + '\xE9' + bytes.substr(bytes.size() / 2);
    Report("one stray byte", mixed, rounds);
    return 0;
}

// Storing N events on radicale (loopback) through the CalDAV client's Create against the floor of
// the same PUTs alone, alternated in chunks so that both meet a calendar of the same size; and
// the one REPORT that reads the calendar back. Wall-clock time: the server is another process.
// The server's storage goes to /dev/shm when it is there.
//   caldav_put_bench [small] [large]      (defaults 1000 and 10000)
#include "bench/caldav/PutFloor.h"
#include "store/caldav/CalDavClient.h"
#include "tests/support/RadicaleServer.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace vexstore::caldav;

std::string Event(int i)
{
    const std::string n = std::to_string(i);
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Ostrel//Bench//EN\r\nBEGIN:VEVENT\r\nUID:bench-" + n
           + "@ostrel\r\nDTSTAMP:20240101T000000Z\r\nDTSTART:20240301T090000Z\r\nDTEND:20240301T100000Z\r\n"
             "SUMMARY:Benchmark event " + n + "\r\nDESCRIPTION:A line of text to give the object a usual size.\r\n"
             "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Result {
    double floor = 0, client = 0, report = 0;
};

Result Run(int count)
{
    ostrel::testing::TempDir temp;
    ostrel::testing::RadicaleServer server(temp.Path() / "radicale");
    if (!server.Running())
        throw std::runtime_error("radicale: " + server.Why());
    server.AddCalendar("floor", "Floor");
    server.AddCalendar("client", "Client");
    const Credentials credentials{server.User(), server.Password()};
    ostrel::bench::PutFloor floor(server.Url(server.CalendarPath("floor")), credentials);
    Client client(server.Url("/"), credentials);
    const CalendarCollection calendar{server.CalendarPath("client"), "Client", true};

    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i)
        texts.push_back(Event(i));
    Result result;
    const int chunk = 50;
    for (int start = 0; start < count; start += chunk) {
        const int end = std::min(count, start + chunk);
        auto runFloor = [&] {
            const auto t0 = Clock::now();
            for (int i = start; i < end; ++i)
                floor.Put(ObjectNameForUid("bench-" + std::to_string(i) + "@ostrel"), texts[i]);
            result.floor += Seconds(Clock::now() - t0);
        };
        auto runClient = [&] {
            const auto t0 = Clock::now();
            for (int i = start; i < end; ++i)
                client.Create(calendar, "bench-" + std::to_string(i) + "@ostrel", texts[i]);
            result.client += Seconds(Clock::now() - t0);
        };
        if ((start / chunk) % 2 == 0) {
            runFloor();
            runClient();
        } else {
            runClient();
            runFloor();
        }
    }
    const auto t0 = Clock::now();
    const Listing listing = client.QueryAll(calendar);
    result.report = Seconds(Clock::now() - t0);
    if (static_cast<int>(listing.objects.size()) != count)
        throw std::runtime_error("the calendar holds " + std::to_string(listing.objects.size()) + " objects");
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    // The server's storage in memory where there is a memory file system: on a disk, radicale's
    // own syncing of every write would be most of what is measured, on both sides alike.
    if (std::filesystem::is_directory("/dev/shm") && access("/dev/shm", W_OK) == 0)
        setenv("TMPDIR", "/dev/shm", 1);
    const int small = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int large = argc > 2 ? std::atoi(argv[2]) : 10000;
    try {
        std::printf("%8s %12s %12s %8s %14s %12s\n", "events", "floor s", "client s", "ratio", "floor ms/PUT",
                    "REPORT s");
        double perPut[2] = {0, 0};
        int row = 0;
        for (const int count : {small, large}) {
            const Result r = Run(count);
            perPut[row++] = r.floor / count;
            std::printf("%8d %12.3f %12.3f %8.3f %14.3f %12.3f\n", count, r.floor, r.client, r.client / r.floor,
                        1000 * r.floor / count, r.report);
            std::fflush(stdout);
        }
        std::printf("server's cost per PUT, large / small: %.3f\n", perPut[1] / perPut[0]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "caldav_put_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}

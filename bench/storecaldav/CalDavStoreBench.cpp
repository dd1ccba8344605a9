// The store library on a CalDAV account, loaded by path as the program loads it, against radicale
// on loopback (storage in /dev/shm when it is there). Wall-clock time: the server is another process.
//   - import: Add + Import + Save of N one-event files into the account's calendar, against the
//     floor of the same PUTs alone over one connection (bench/caldav/PutFloor.h), alternated in
//     chunks of 50 so that both meet a calendar of the same size;
//   - export: a new session's Items, Count, Item and SaveAs of every item, against the one REPORT
//     alone plus the store's SaveAs loop over the items already read.
//   storecaldav_bench [small] [large]      (defaults 1000 and 10000)
#include "bench/caldav/PutFloor.h"
#include "bench/support/BenchSupport.h"
#include "store/caldav/AccountPasswords.h"
#include "store/caldav/CalDavClient.h"
#include "store/local/ProfileAccounts.h"
#include "tests/support/RadicaleServer.h"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string Event(const std::string& uid, int i)
{
    const std::string n = std::to_string(i);
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Ostrel//Bench//EN\r\nBEGIN:VEVENT\r\nUID:" + uid
           + "\r\nDTSTAMP:20240101T000000Z\r\nDTSTART:20240301T090000Z\r\nDTEND:20240301T100000Z\r\n"
             "SUMMARY:Benchmark event " + n + "\r\nDESCRIPTION:A line of text to give the object a usual size.\r\n"
             "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

struct Result {
    double floor = 0, import = 0;        // import
    double report = 0, saveAs = 0, exportAll = 0;  // export
};

Result Run(void* library, int count, const fs::path& work)
{
    static int run = 0;
    const fs::path folder = work / (std::to_string(++run) + "-" + std::to_string(count));
    fs::create_directories(folder / "in");
    fs::create_directories(folder / "out");
    ostrel::testing::RadicaleServer server(folder / "radicale");
    if (!server.Running())
        throw std::runtime_error("radicale: " + server.Why());
    server.AddCalendar("floor", "Floor");
    server.AddCalendar("store", "Store");
    const std::string profile = (folder / "bench.vexstore").string();
    setenv("VEXSTORE_PROFILE", profile.c_str(), 1);
    vexstore::ProfileAccounts(profile).Add({"bench", server.Url("/"), server.User()});
    vexstore::AccountPasswords(profile).Store("bench", server.Password());

    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) {
        files.push_back((folder / "in" / (std::to_string(i) + ".ics")).string());
        ostrel::testing::WriteFile(files.back(), Event("store-" + std::to_string(i) + "@ostrel", i));
    }
    const vexstore::caldav::Credentials credentials{server.User(), server.Password()};
    ostrel::bench::PutFloor floor(server.Url(server.CalendarPath("floor")), credentials);

    Result result;
    {
        auto session = ostrel::bench::OpenStoreSession(library);
        const auto items = session.GetFolderFromPath("\\\\bench\\Store").Items();
        items.Count();  // the calendar's one REPORT, before the clock runs
        const int chunk = 50;
        for (int start = 0; start < count; start += chunk) {
            const int end = std::min(count, start + chunk);
            auto runFloor = [&] {
                const auto t0 = Clock::now();
                for (int i = start; i < end; ++i) {
                    const std::string uid = "floor-" + std::to_string(i) + "@ostrel";
                    floor.Put(vexstore::caldav::ObjectNameForUid(uid), Event(uid, i));
                }
                result.floor += Seconds(Clock::now() - t0);
            };
            auto runStore = [&] {
                const auto t0 = Clock::now();
                for (int i = start; i < end; ++i) {
                    const auto item = items.Add("IPM.Appointment").Appointment();
                    item.Import(files[static_cast<std::size_t>(i)], ostrel::com::olICal);
                    item.Save();
                }
                result.import += Seconds(Clock::now() - t0);
            };
            if ((start / chunk) % 2 == 0) {
                runFloor();
                runStore();
            } else {
                runStore();
                runFloor();
            }
        }
        session.Logoff();
    }

    // Export: the task's reading through a new session, against the REPORT alone plus SaveAs.
    {
        vexstore::caldav::Client client(server.Url("/"), credentials);
        const vexstore::caldav::CalendarCollection calendar{server.CalendarPath("store"), "Store", "", true};
        const auto t0 = Clock::now();
        const auto listing = client.QueryAll(calendar);
        result.report = Seconds(Clock::now() - t0);
        if (static_cast<int>(listing.objects.size()) != count)
            throw std::runtime_error("the calendar holds " + std::to_string(listing.objects.size()) + " objects");
    }
    for (int round = 0; round < 2; ++round) {
        auto session = ostrel::bench::OpenStoreSession(library);
        const auto t0 = Clock::now();
        const auto items = session.GetFolderFromPath("\\\\bench\\Store").Items();
        const int n = items.Count();
        const auto t1 = Clock::now();
        for (int i = 1; i <= n; ++i)
            items.Item(i).Appointment().SaveAs((folder / "out" / (std::to_string(i) + ".ics")).string(),
                                               ostrel::com::olICal);
        const auto t2 = Clock::now();
        if (n != count)
            throw std::runtime_error("the store lists " + std::to_string(n) + " items");
        if (round == 1) {  // the first round warms the server's own caches
            result.exportAll = Seconds(t2 - t0);
            result.saveAs = Seconds(t2 - t1);
        }
        session.Logoff();
    }
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    if (fs::is_directory("/dev/shm") && access("/dev/shm", W_OK) == 0)
        setenv("TMPDIR", "/dev/shm", 1);
    const int small = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int large = argc > 2 ? std::atoi(argv[2]) : 10000;
    ostrel::testing::TempDir temp;
    // No Secret Service: the password goes to the profile's file.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (temp / "no-bus")).c_str(), 1);
    setenv("HOME", temp.Path().c_str(), 1);
    try {
        void* library = dlopen(VEXRE64_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!library)
            throw std::runtime_error(dlerror());
        std::printf("%8s %10s %10s %7s | %10s %10s %10s %7s\n", "events", "PUTs s", "import s", "ratio", "REPORT s",
                    "SaveAs s", "export s", "ratio");
        for (const int count : {small, large}) {
            const Result r = Run(library, count, temp.Path());
            std::printf("%8d %10.3f %10.3f %7.3f | %10.3f %10.3f %10.3f %7.3f\n", count, r.floor, r.import,
                        r.import / r.floor, r.report, r.saveAs, r.exportAll, r.exportAll / (r.report + r.saveAs));
            std::fflush(stdout);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "storecaldav_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}

// The store library on a CalDAV account, loaded by path as the program loads it, against radicale
// on loopback (storage in /dev/shm when it is there). Wall-clock time: the server is another process.
//   - import: Add + Import + Save of one-event files into the account's calendar, against the
//     floor of the same PUTs alone over one connection (bench/caldav/PutFloor.h), alternated in
//     chunks of 10 so that both meet a calendar of the same size (and the same load of the
//     machine): the ratio of the sums, and the median of the chunks' ratios;
//   - export: a new session's Items, Count, Item and SaveAs of every item, against the one
//     calendar-query REPORT alone plus the store's SaveAs loop over the items already read;
//     alternated, one round to warm up, then the median of the rounds.
//
//   storecaldav_bench [--put N] [--rounds R] [--requests] [--library PATH] [SIZE...]
//
// (sizes 1000 and 10000 unless given; --library loads another build of the store library, say
// an earlier one, instead of this build's.)
// Each calendar holds SIZE events. Of those, the last N (1000) are imported one by one, against
// the floor; the others are put into the server's storage directly beforehand, so that the
// imports meet a calendar of that size without the hours the server needs for 10,000 PUTs (its
// cost per PUT grows with the calendar: it compares the new object's UID with every other one).
// --requests starts the server with its request log and prints the server's seconds per kind of
// request (objects counted per calendar) of the import and of the last export round.
#include "bench/caldav/PutFloor.h"
#include "bench/support/BenchSupport.h"
#include "store/caldav/AccountPasswords.h"
#include "store/caldav/CalDavClient.h"
#include "store/local/ProfileAccounts.h"
#include "tests/support/RadicaleServer.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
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

std::string Uid(const char* calendar, int i)
{
    return std::string(calendar) + "-" + std::to_string(i) + "@ostrel";
}

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Settings {
    std::vector<int> sizes;
    std::string library = VEXRE64_PATH;
    int put = 1000;
    int rounds = 5;
    bool requests = false;
};

struct Result {
    int imported = 0;
    double floor = 0, import = 0;                   // import, summed over the chunks
    double importMedian = 0;                        // the median of the chunks' ratios
    double report = 0, saveAs = 0, exportAll = 0;   // export, medians of the rounds
    double exportRatio = 0;                         // median of the rounds' ratios
    std::string importRequests, exportRequests;     // the server's seconds per kind of request
};

// The server's seconds per kind of request in the log lines after `offset`; the objects of a
// calendar count as one kind.
std::string RequestTable(const std::string& log, std::size_t offset)
{
    static const std::regex line(R"((\w+) response status for '([^']*)'( with depth '\d+')? in ([0-9.]+) seconds)");
    std::map<std::string, std::pair<int, double>> kinds;
    const std::string text = log.substr(std::min(offset, log.size()));
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        std::string path = m[2].str();
        if (path.size() > 4 && path.compare(path.size() - 4, 4, ".ics") == 0)
            path = path.substr(0, path.rfind('/') + 1) + "*.ics";
        auto& [count, seconds] = kinds[m[1].str() + " " + path + m[3].str()];
        ++count;
        seconds += std::stod(m[4].str());
    }
    std::string table;
    char row[512];
    for (const auto& [kind, counted] : kinds) {
        std::snprintf(row, sizeof row, "    %5d x %-60s %8.3f s\n", counted.first, kind.c_str(), counted.second);
        table += row;
    }
    return table;
}

Result Run(void* library, int count, const Settings& settings, const fs::path& work)
{
    static int run = 0;
    const fs::path folder = work / (std::to_string(++run) + "-" + std::to_string(count));
    fs::create_directories(folder / "in");
    fs::create_directories(folder / "out");
    ostrel::testing::RadicaleServer server(folder / "radicale", "alice", "correct horse 7",
                                           settings.requests ? "info" : "warning");
    if (!server.Running())
        throw std::runtime_error("radicale: " + server.Why());
    server.AddCalendar("floor", "Floor");
    server.AddCalendar("store", "Store");
    const std::string profile = (folder / "bench.vexstore").string();
    setenv("VEXSTORE_PROFILE", profile.c_str(), 1);
    vexstore::ProfileAccounts(profile).Add({"bench", server.Url("/"), server.User()});
    vexstore::AccountPasswords(profile).Store("bench", server.Password());
    const vexstore::caldav::Credentials credentials{server.User(), server.Password()};
    const vexstore::caldav::CalendarCollection floorCalendar{server.CalendarPath("floor"), "Floor", false};
    const vexstore::caldav::CalendarCollection storeCalendar{server.CalendarPath("store"), "Store", false};

    Result result;
    const int first = count - std::min(count, settings.put);
    result.imported = count - first;
    for (int i = 0; i < first; ++i) {
        for (const char* calendar : {"floor", "store"})
            server.AddObject(calendar, Uid(calendar, i) + ".ics", Event(Uid(calendar, i), i));
    }
    std::vector<std::string> files(static_cast<std::size_t>(count));
    for (int i = first; i < count; ++i) {
        files[static_cast<std::size_t>(i)] = (folder / "in" / (std::to_string(i) + ".ics")).string();
        ostrel::testing::WriteFile(files[static_cast<std::size_t>(i)], Event(Uid("store", i), i));
    }
    ostrel::bench::PutFloor floor(server.Url(server.CalendarPath("floor")), credentials);
    {
        // The server reads what was put into its storage (and fills its own caches) before the clock runs.
        vexstore::caldav::Client(server.Url("/"), credentials).QueryAll(floorCalendar);
        auto session = ostrel::bench::OpenStoreSession(library);
        const auto items = session.GetFolderFromPath("\\\\bench\\Store").Items();
        items.Count();  // the calendar's one REPORT
        const std::size_t importLog = server.Log().size();
        const int chunk = 10;
        std::vector<double> chunkRatios;
        for (int start = first; start < count; start += chunk) {
            const int end = std::min(count, start + chunk);
            double floorSeconds = 0, importSeconds = 0;
            auto runFloor = [&] {
                const auto t0 = Clock::now();
                for (int i = start; i < end; ++i)
                    floor.Put(vexstore::caldav::ObjectNameForUid(Uid("floor", i)), Event(Uid("floor", i), i));
                floorSeconds = Seconds(Clock::now() - t0);
            };
            auto runStore = [&] {
                const auto t0 = Clock::now();
                for (int i = start; i < end; ++i) {
                    const auto item = items.Add("IPM.Appointment").Appointment();
                    item.Import(files[static_cast<std::size_t>(i)], ostrel::com::olICal);
                    item.Save();
                }
                importSeconds = Seconds(Clock::now() - t0);
            };
            if (((start - first) / chunk) % 2 == 0) {
                runFloor();
                runStore();
            } else {
                runStore();
                runFloor();
            }
            result.floor += floorSeconds;
            result.import += importSeconds;
            chunkRatios.push_back(importSeconds / floorSeconds);
        }
        result.importMedian = Median(chunkRatios);
        if (settings.requests)
            result.importRequests = RequestTable(server.Log(), importLog);
        session.Logoff();
    }

    // Export: the task's reading through a new session, against the REPORT alone plus SaveAs.
    auto reportAlone = [&] {
        vexstore::caldav::Client client(server.Url("/"), credentials);
        const auto t0 = Clock::now();
        const auto listing = client.QueryAll(storeCalendar);
        const double seconds = Seconds(Clock::now() - t0);
        if (static_cast<int>(listing.objects.size()) != count)
            throw std::runtime_error("the calendar holds " + std::to_string(listing.objects.size()) + " objects");
        return seconds;
    };
    struct Export {
        double all, saveAs;
    };
    auto exportAll = [&] {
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
        session.Logoff();
        return Export{Seconds(t2 - t0), Seconds(t2 - t1)};
    };
    std::vector<double> reports, saveAses, exports, ratios;
    for (int round = 0; round <= settings.rounds; ++round) {  // round 0 warms up
        double report = 0;
        Export whole{};
        std::size_t logOffset = 0;
        if (round % 2 == 0) {
            report = reportAlone();
            logOffset = server.Log().size();
            whole = exportAll();
            if (settings.requests && round == settings.rounds)
                result.exportRequests = RequestTable(server.Log(), logOffset);
        } else {
            logOffset = server.Log().size();
            whole = exportAll();
            if (settings.requests && round == settings.rounds)
                result.exportRequests = RequestTable(server.Log(), logOffset);
            report = reportAlone();
        }
        if (round == 0)
            continue;
        reports.push_back(report);
        saveAses.push_back(whole.saveAs);
        exports.push_back(whole.all);
        ratios.push_back(whole.all / (report + whole.saveAs));
    }
    result.report = Median(reports);
    result.saveAs = Median(saveAses);
    result.exportAll = Median(exports);
    result.exportRatio = Median(ratios);
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    if (fs::is_directory("/dev/shm") && access("/dev/shm", W_OK) == 0)
        setenv("TMPDIR", "/dev/shm", 1);
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--put" || arg == "--rounds") && i + 1 < argc)
            (arg == "--put" ? settings.put : settings.rounds) = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--requests")
            settings.requests = true;
        else if (arg == "--library" && i + 1 < argc)
            settings.library = argv[++i];
        else if (std::atoi(arg.c_str()) > 0)
            settings.sizes.push_back(std::atoi(arg.c_str()));
        else {
            std::fprintf(stderr,
                         "usage: storecaldav_bench [--put N] [--rounds R] [--requests] [--library PATH] [SIZE...]\n");
            return 2;
        }
    }
    if (settings.sizes.empty())
        settings.sizes = {1000, 10000};
    ostrel::testing::TempDir temp;
    // No Secret Service: the password goes to the profile's file.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (temp / "no-bus")).c_str(), 1);
    setenv("HOME", temp.Path().c_str(), 1);
    try {
        void* library = dlopen(settings.library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library)
            throw std::runtime_error(dlerror());
        std::printf("%7s %6s %9s %9s %6s %7s %8s | %8s %8s %8s %6s\n", "events", "PUTs", "floor s", "import s", "ratio",
                    "median", "ms/PUT", "REPORT s", "SaveAs s", "export s", "ratio");
        for (const int count : settings.sizes) {
            const Result r = Run(library, count, settings, temp.Path());
            std::printf("%7d %6d %9.3f %9.3f %6.3f %7.3f %8.2f | %8.3f %8.3f %8.3f %6.3f\n", count, r.imported,
                        r.floor, r.import, r.import / r.floor, r.importMedian, 1000 * r.floor / r.imported, r.report,
                        r.saveAs, r.exportAll, r.exportRatio);
            if (settings.requests)
                std::printf("  the server's seconds per request of the import:\n%s"
                            "  and of the last export:\n%s",
                            r.importRequests.c_str(), r.exportRequests.c_str());
            std::fflush(stdout);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "storecaldav_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}

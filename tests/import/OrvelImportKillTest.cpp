// A real import (the program and the store library through the loader) killed with SIGKILL at
// a few moments. Whenever the kill lands, the store opens afterwards and holds the first
// appointments of the file in their order, each of them whole; an import that reported its
// count holds all of them.
#include "tests/import/ImportTestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <thread>

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;

constexpr const char* kCalendarPath = "\\\\Personal Folders\\Calendar";
// Enough events that the import is still running when the later kill points are reached.
constexpr int kEvents = 4000;

std::string Subject(int n)
{
    char text[32];
    std::snprintf(text, sizeof text, "Event %05d", n);
    return text;
}

// Event n (from 1) starts n hours after the first hour of 2024 and lasts half an hour.
std::string Stamp(int n, int minutes)
{
    const int hours = n - 1;
    const int day = hours / 24, hour = hours % 24;
    // 4000 hours stay within 2024: its month lengths decide the date.
    static constexpr int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int month = 0, dayOfMonth = day;
    while (dayOfMonth >= kMonthDays[month])
        dayOfMonth -= kMonthDays[month++];
    char text[32];
    std::snprintf(text, sizeof text, "2024%02d%02dT%02d%02d00Z", month + 1, dayOfMonth + 1, hour, minutes);
    return text;
}

struct Held {
    std::vector<std::string> subjects;
    std::vector<double> starts, ends;
};

class OrvelImportKill : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(home_.Path() / "config/Vexora");
        fs::copy_file(VEXRE64_PATH, home_.Path() / "config/Vexora/vexre64.so");
        std::vector<importtest::Event> events;
        for (int n = 1; n <= kEvents; ++n)
            events.push_back({Subject(n), Stamp(n, 0), Stamp(n, 30)});
        testing::WriteFile(Source() / "calendar.ics", importtest::ICalendar(events));
    }

    fs::path Source() const { return home_.Path() / "source"; }
    fs::path Tmp() const { return home_.Path() / "tmp"; }

    testing::StartedProcess StartImport(const std::string& profile)
    {
        fs::create_directories(Tmp());
        auto env = testing::IsolatedEnvironment(home_);
        env["TMPDIR"] = Tmp().string();
        env["VEXSTORE_PROFILE"] = profile;
        return testing::StartProcess({ORVEL_PATH, "-x", "0", kCalendarPath, "-1", Source().string() + "/"}, env,
                                     home_.Path());
    }

    // What the store holds, read through the store library as the program reads it.
    static Held Holding(const std::string& profile)
    {
        testing::ScopedEnv env("VEXSTORE_PROFILE", profile.c_str());
        com::ComPtr<com::IRDOSession> raw;
        EXPECT_EQ(storetest::StoreLibrary::Shared().CreateSession(raw), com::S_OK);
        outlook::RdoSession session(std::move(raw));
        session.Logon();
        Held held;
        {
            const auto items = session.GetFolderFromPath(kCalendarPath).Items();
            for (std::int32_t i = 1, n = items.Count(); i <= n; ++i) {
                const auto appointment = items.Item(i).Appointment();
                held.subjects.push_back(appointment.Subject());
                held.starts.push_back(appointment.Start());
                held.ends.push_back(appointment.End());
            }
        }
        session.Logoff();
        return held;
    }

    // While the import runs; a look that finds the store busy is only a look too early.
    static int HeldCount(const std::string& profile)
    {
        try {
            return fs::exists(profile) ? static_cast<int>(Holding(profile).subjects.size()) : 0;
        } catch (const std::exception&) {
            return 0;
        }
    }

    // Every appointment the store holds written out by the store and read back independently.
    std::optional<std::string> SavedAndReadBack(const std::string& profile, const fs::path& folder)
    {
        fs::create_directories(folder);
        testing::ScopedEnv env("VEXSTORE_PROFILE", profile.c_str());
        com::ComPtr<com::IRDOSession> raw;
        EXPECT_EQ(storetest::StoreLibrary::Shared().CreateSession(raw), com::S_OK);
        outlook::RdoSession session(std::move(raw));
        session.Logon();
        {
            const auto items = session.GetFolderFromPath(kCalendarPath).Items();
            for (std::int32_t i = 1, n = items.Count(); i <= n; ++i)
                items.Item(i).Appointment().SaveAs((folder / (std::to_string(i) + ".ics")).string(), com::olICal);
        }
        session.Logoff();
        return testing::IndependentCalendarReading({folder.string()}, home_.Path());
    }

    testing::TempDir home_;
};

TEST_F(OrvelImportKill, AKilledImportLeavesTheFirstAppointmentsWhole)
{
    // The first events of the source as the independent reader lists them, in file order.
    const std::optional<std::string> source = testing::IndependentCalendarReading({(Source() / "calendar.ics").string()},
                                                                                   home_.Path());
    std::map<std::string, std::string> sourceLines;  // by UID
    if (source) {
        std::istringstream lines(*source);
        for (std::string line; std::getline(lines, line);)
            sourceLines[line.substr(0, line.find('|'))] = line;
        ASSERT_EQ(sourceLines.size(), static_cast<std::size_t>(kEvents));
    }

    const std::string reportedCount = std::to_string(kEvents) + " appointments imported";
    struct KillPoint {
        const char* when;
        std::function<bool(const std::string& profile, const testing::StartedProcess&)> reached;
    };
    const auto piecesMade = [this](const std::string&, const testing::StartedProcess&) {
        std::error_code ec;
        for (const auto& folder : fs::directory_iterator(Tmp(), ec))
            if (folder.is_directory(ec) && !fs::is_empty(folder.path(), ec))
                return true;
        return false;
    };
    // The store is read only once the split has begun: the program has logged on by then, so this
    // reader never races the program's own first opening of a new store file.
    bool splitBegun = false;
    const auto holding = [&](const std::string& p, const testing::StartedProcess& process, int atLeast) {
        splitBegun = splitBegun || piecesMade(p, process);
        return splitBegun && HeldCount(p) >= atLeast;
    };
    const KillPoint points[] = {
        {"while the file is split", piecesMade},
        {"after the first appointments", [&](const std::string& p, auto& process) { return holding(p, process, 1); }},
        {"half way through", [&](const std::string& p, auto& process) { return holding(p, process, kEvents / 2); }},
        {"as soon as it tells its count",
         [&](const std::string&, const testing::StartedProcess& process) {
             std::error_code ec;
             return fs::exists(process.outPath, ec)
                 && testing::ReadFile(process.outPath).find(reportedCount) != std::string::npos;
         }},
    };

    int killedDuringTheImport = 0;
    for (const KillPoint& point : points) {
        SCOPED_TRACE(point.when);
        const std::string index = std::to_string(&point - points);
        const std::string profile = home_ / ("profile-" + index + ".vexstore");
        splitBegun = false;
        const testing::StartedProcess process = StartImport(profile);
        ASSERT_GT(process.pid, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (!point.reached(profile, process) && std::chrono::steady_clock::now() < deadline) {
            siginfo_t info{};
            // Ended before the point was seen: left to be collected below.
            if (waitid(P_PID, static_cast<id_t>(process.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0
                && info.si_pid == process.pid)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        kill(process.pid, SIGKILL);
        const ProcessResult result = testing::WaitProcess(process);
        const bool killed = result.exitStatus == 128 + SIGKILL;
        const bool reported = result.out.find(reportedCount) != std::string::npos;
        if (!killed) {
            EXPECT_EQ(result.exitStatus, 0) << result.err;
        }

        // The store opens and holds a prefix of the file's events, in order.
        const Held held = Holding(profile);
        const int count = static_cast<int>(held.subjects.size());
        ASSERT_LE(count, kEvents);
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(held.subjects[static_cast<std::size_t>(i)], Subject(i + 1)) << "appointment " << i + 1;
            EXPECT_NEAR(held.ends[static_cast<std::size_t>(i)] - held.starts[static_cast<std::size_t>(i)], 1.0 / 48, 1e-6);
            EXPECT_NEAR(held.starts[static_cast<std::size_t>(i)] - held.starts[0], i / 24.0, 1e-6);
        }
        // Once it has told its count, all of them are on disk, killed or not.
        if (reported || !killed) {
            EXPECT_EQ(count, kEvents) << result.out;
        }
        if (killed && count > 0 && count < kEvents)
            ++killedDuringTheImport;

        // Each held appointment whole: its calendar text, written out by the store and read by
        // another reader, is its source event.
        if (source && count > 0) {
            const std::optional<std::string> saved = SavedAndReadBack(profile, home_ / ("saved-" + index));
            ASSERT_TRUE(saved.has_value());
            std::istringstream lines(*saved);
            int read = 0;
            for (std::string line; std::getline(lines, line); ++read) {
                const std::string uid = line.substr(0, line.find('|'));
                ASSERT_TRUE(sourceLines.count(uid)) << line;
                EXPECT_EQ(line, sourceLines[uid]);
            }
            EXPECT_EQ(read, count);
        }
        fs::remove_all(Tmp());
    }
    if (!source)
        std::printf("[   NOTE   ] /usr/bin/python3 with icalendar is missing: the saved texts were not read back\n");
    // Informative only: how many kills landed between the first and the last appointment.
    RecordProperty("killed_during_the_import", killedDuringTheImport);
}

} // namespace
} // namespace ostrel

// The real program's start-up: unattended runs, --help and --version load no Qt library (they
// are paid per call by scripts that run the program once per file); only the window path loads
// the window module, and Qt with it. What is loaded is what the dynamic loader itself reports.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace ostrel {
namespace {

using testing::TempDir;

// The shared objects in the loader's report (LD_DEBUG=files), in the order they were loaded.
std::vector<std::string> LoadedObjects(const std::string& report)
{
    std::vector<std::string> objects;
    std::size_t at = 0;
    while ((at = report.find("file=", at)) != std::string::npos) {
        at += 5;
        const std::size_t end = report.find_first_of(" \t\n", at);
        objects.push_back(report.substr(at, end == std::string::npos ? std::string::npos : end - at));
    }
    return objects;
}

bool AnyContains(const std::vector<std::string>& objects, const std::string& part)
{
    for (const std::string& object : objects) {
        if (object.find(part) != std::string::npos)
            return true;
    }
    return false;
}

TEST(OrvelStartup, UnattendedRunsHelpAndVersionLoadNoQtLibrary)
{
    TempDir home;
    testing::WriteFile(home / "pieces/one.ics",
                       "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nSUMMARY:One\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    std::filesystem::create_directories(home / "config/Vexora");
    std::filesystem::create_directories(home / "split");
    std::filesystem::copy_file(VEXRE64_PATH, home / "config/Vexora/vexre64.so");
    constexpr const char* kCalendar = "\\\\Personal Folders\\Calendar";
    struct Run {
        std::vector<std::string> args;
        int exitStatus;
        bool webClient;   // whether the run needs the web client (libcurl)
    } runs[] = {
        {{"--help"}, 0, false},
        {{"--version"}, 0, false},
        {{"-x", "-2"}, 0, false},
        {{"-x", "0", kCalendar, "-1", home / "pieces/"}, 0, false},
        {{"-x", "1", kCalendar, "-1", home / "out/"}, 0, false},
        {{"-x", "2", home / "pieces/one.ics", "-1", home / "split/"}, 0, false},
        {{"-x", "3", home / "pieces/", "-1", home / "all.ics"}, 0, false},
        // The control: only the internet calendar loads the web client (here it fails to connect
        // to a closed loopback port).
        {{"-x", "4", kCalendar, "-1", "http://127.0.0.1:1/none.ics"}, 1, true},
    };
    auto environment = testing::IsolatedEnvironment(home);
    environment["VEXSTORE_PROFILE"] = home / "profile.vexstore";
    environment["LD_DEBUG"] = "files";
    for (Run& run : runs) {
        SCOPED_TRACE(run.args[0] + (run.args.size() > 1 ? " " + run.args[1] : std::string()));
        run.args.insert(run.args.begin(), ORVEL_PATH);
        const testing::ProcessResult result = testing::RunProcess(run.args, environment, home.Path());
        EXPECT_EQ(result.exitStatus, run.exitStatus) << result.err;
        const std::vector<std::string> loaded = LoadedObjects(result.err);
        // The report is there (the C library is in every run) and names no Qt library.
        EXPECT_TRUE(AnyContains(loaded, "libc.so")) << result.err;
        EXPECT_FALSE(AnyContains(loaded, "libQt")) << result.err;
        EXPECT_FALSE(AnyContains(loaded, "ostrel_window")) << result.err;
        EXPECT_EQ(AnyContains(loaded, "libcurl"), run.webClient) << result.err;
        EXPECT_FALSE(AnyContains(loaded, "libsecret")) << "no account, no password to look up";
    }
}

#ifdef ORVEL_WINDOW_MODULE
// The window path loads the module and Qt with it, resolves all of the module's symbols against
// the program (it is loaded with RTLD_NOW) and starts it; the test ends the wizard it opened.
TEST(OrvelStartup, WindowPathLoadsTheWindowModule)
{
    TempDir home;
    auto environment = testing::IsolatedEnvironment(home);
    environment.erase("QT_QPA_PLATFORM");
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        if (!environment.count(name) && name != "LD_DEBUG" && name != "QT_QPA_PLATFORM")
            envStrings.push_back(entry);
    }
    for (const auto& [name, value] : environment) {
        if (!value.empty())
            envStrings.push_back(name + "=" + value);
    }
    envStrings.push_back("LD_DEBUG=files");
    envStrings.push_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> envp;
    for (std::string& entry : envStrings)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = ORVEL_PATH;
    char* argv[] = {program.data(), nullptr};

    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    ASSERT_EQ(spawned, 0);

    // Read the report until the module's initialisation is called (its relocation is done) or
    // the program ends; a generous bound keeps a broken build from hanging the run.
    const std::string initialised = std::string("calling init: ") + ORVEL_WINDOW_MODULE;
    std::string report;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (report.find(initialised) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd fd{pipeFds[0], POLLIN, 0};
        if (poll(&fd, 1, 1000) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0)
            break; // the program ended
        report.append(buffer, static_cast<std::size_t>(n));
    }
    kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    close(pipeFds[0]);

    EXPECT_NE(report.find(initialised), std::string::npos) << report;
    const std::vector<std::string> loaded = LoadedObjects(report);
    EXPECT_TRUE(AnyContains(loaded, "libQt6Widgets")) << report;
    EXPECT_EQ(report.find("cannot be loaded"), std::string::npos) << report;
}
#endif

} // namespace
} // namespace ostrel

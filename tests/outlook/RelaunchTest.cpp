// The relaunch with real program files: a program image copied under the names "Orvel",
// "Orvel-bit" and "orvel" into a private folder, with a store library that refuses every object
// for the other bitness where the start-up finds it.
//
// The companion is a small script that notes its argument count and then waits for a release
// file, so that the test sees whether the program went on without waiting for it. This test
// process adopts every orphaned descendant (child subreaper), so after the run it can wait for
// all of them deterministically and count exactly what was started. The test library notes
// every object request ("<program file name> <argument count>") in a trace file.
#include "LoaderTestSupport.h"
#include "platform/Paths.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace ostrel {
namespace {

using namespace ostrel::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous limits that only guard against hangs; nothing here measures speed.
constexpr auto kRunLimit = 60s;

std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<pid_t> OwnChildren()
{
    std::vector<pid_t> children;
    const pid_t self = getpid();
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        auto close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == self)
            children.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return children;
}

struct ImageParam {
    const char* name;
    const char* path;                 // the program image to copy
    std::vector<std::string> args;    // arguments that make it end by itself
    bool wholeProgram;                // runs the window's destruction too, not only the start-up
};

std::vector<ImageParam> Images()
{
    std::vector<ImageParam> images{{"Probe", OSTREL_STARTUP_PROBE, {}, false}};
#ifdef OSTREL_ORVEL_PROGRAM
    // The unattended split of a file that is not there: it ends at once, and never needs a window.
    images.push_back({"Program", OSTREL_ORVEL_PROGRAM, {"-x", "2", "no-such-file.ics", "-1", "out/"}, true});
#endif
    return images;
}

void PrintTo(const ImageParam& row, std::ostream* os)
{
    *os << row.name;
}

class RelaunchTest : public ::testing::TestWithParam<ImageParam> {
protected:
    void SetUp() override
    {
        if (platform::FileExists(platform::CommonFilesFolder() + "/Vexora/vexre64.so"))
            GTEST_SKIP() << "a store library is installed machine-wide; it would be chosen over the test's";
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        CopyFile(TestLibraries::wrongBitness, dir_ / "config/Vexora/vexre64.so");
        fs::create_directories(dir_ / "home");
        fs::create_directories(dir_ / "tmp");
        fs::create_directories(dir_ / "work");
    }
    void TearDown() override
    {
        KillDescendants();
        prctl(PR_SET_CHILD_SUBREAPER, 0);
    }

    std::string Trace() const { return dir_ / "trace.txt"; }
    std::string Marker() const { return dir_ / "companion.txt"; }
    std::string Events() const { return dir_ / "events.txt"; }

    void PlaceImage(const std::string& relative)
    {
        CopyFile(GetParam().path, dir_ / relative);
        chmod((dir_ / relative).c_str(), 0755);
    }
    void PlaceCompanionScript(const std::string& relative)
    {
        WriteFile(dir_ / relative, "#!/bin/sh\n"
                                   "echo \"$#\" >> \"$OSTREL_TEST_MARKER\"\n"
                                   "while [ ! -e \"$OSTREL_TEST_RELEASE\" ]; do sleep 0.05; done\n");
        chmod((dir_ / relative).c_str(), 0755);
    }

    // Runs the program until it ends, and says whether it did within the limit.
    bool Run(const std::string& relative)
    {
        std::vector<std::string> env = {
            "PATH=" + (dir_ / "path") + ":/usr/bin:/bin",
            "HOME=" + (dir_ / "home"),
            "XDG_CONFIG_HOME=" + (dir_ / "config"),
            "XDG_DATA_HOME=" + (dir_ / "data"),
            "TMPDIR=" + (dir_ / "tmp"),
            "QT_QPA_PLATFORM=offscreen",
            "OSTREL_TESTLIB_TRACE=" + Trace(),
            "OSTREL_TESTLIB_EVENTS=" + Events(),
            "OSTREL_TEST_MARKER=" + Marker(),
            "OSTREL_TEST_RELEASE=" + (dir_ / "release"),
        };
        for (const char* pass : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "LD_LIBRARY_PATH"})
            if (const char* value = std::getenv(pass))
                env.push_back(std::string(pass) + "=" + value);
        std::vector<std::string> argv{dir_ / relative};
        argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());

        std::vector<char*> rawArgv, rawEnv;
        for (auto& a : argv)
            rawArgv.push_back(a.data());
        rawArgv.push_back(nullptr);
        for (auto& e : env)
            rawEnv.push_back(e.data());
        rawEnv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string output = dir_ / "output.txt";
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const std::string workDir = dir_ / "work";
        // Started in the private work folder: relative paths given to the program land there.
        posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
        pid_t pid = 0;
        int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, rawArgv.data(), rawEnv.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            ADD_FAILURE() << "could not start " << argv[0];
            return false;
        }
        const auto deadline = Clock::now() + kRunLimit;
        while (Clock::now() < deadline) {
            int status = 0;
            pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                endedNormally_ = WIFEXITED(status);
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // Lets the companion go and waits for every descendant to end. Stops early, killing what
    // is left, when the trace shows more object requests than the run may make.
    bool ReleaseAndWaitForDescendants(std::size_t maxTraceLines)
    {
        WriteFile(dir_ / "release", "");
        const auto deadline = Clock::now() + kRunLimit;
        while (Clock::now() < deadline) {
            int status = 0;
            pid_t done = waitpid(-1, &status, WNOHANG);
            if (done < 0 && errno == ECHILD)
                return true;
            if (done == 0) {
                if (ReadLines(Trace()).size() > maxTraceLines)
                    break;
                std::this_thread::sleep_for(10ms);
            }
        }
        KillDescendants();
        return false;
    }

    void KillDescendants()
    {
        for (int round = 0; round < 50; ++round) {
            auto children = OwnChildren();
            if (children.empty())
                break;
            for (pid_t child : children)
                kill(child, SIGKILL);
            while (waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            std::this_thread::sleep_for(10ms);
        }
    }

    std::string Output() const
    {
        std::ifstream in(dir_ / "output.txt");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    std::string OwnArgumentCount() const { return std::to_string(GetParam().args.size()); }

    TempDir dir_;
    bool endedNormally_ = false;
};

TEST_P(RelaunchTest, OrvelStartsTheCompanionBesideItOnceWithoutArgumentsAndDoesNotWait)
{
    PlaceImage("bin/Orvel");
    PlaceCompanionScript("bin/Orvel-bit");
    PlaceCompanionScript("path/Orvel-bit"); // must lose against the one beside the program
    ASSERT_TRUE(Run("bin/Orvel")) << "the program waited for its companion or hung\n" << Output();
    ASSERT_TRUE(ReleaseAndWaitForDescendants(1)) << Output();
    EXPECT_EQ(ReadLines(Marker()), std::vector<std::string>{"0"}) << Output();
    EXPECT_EQ(ReadLines(Trace()), std::vector<std::string>{"Orvel " + OwnArgumentCount()});
}

TEST_P(RelaunchTest, OrvelFindsTheCompanionOnPathWhenNoneIsBesideIt)
{
    PlaceImage("bin/Orvel");
    PlaceCompanionScript("path/Orvel-bit");
    ASSERT_TRUE(Run("bin/Orvel")) << Output();
    ASSERT_TRUE(ReleaseAndWaitForDescendants(1)) << Output();
    EXPECT_EQ(ReadLines(Marker()), std::vector<std::string>{"0"}) << Output();
}

TEST_P(RelaunchTest, TheCompanionItselfNeverStartsAnything)
{
    // Were it to relaunch, it would find itself beside it first, then the script on PATH.
    PlaceImage("bin/Orvel-bit");
    PlaceCompanionScript("path/Orvel-bit");
    ASSERT_TRUE(Run("bin/Orvel-bit")) << Output();
    EXPECT_TRUE(ReleaseAndWaitForDescendants(1)) << "something was started\n" << Output();
    EXPECT_FALSE(fs::exists(Marker()));
    EXPECT_EQ(ReadLines(Trace()), std::vector<std::string>{"Orvel-bit " + OwnArgumentCount()});
}

TEST_P(RelaunchTest, AnyOtherSpellingOfTheNameStartsNothing)
{
    PlaceImage("bin/orvel");
    PlaceCompanionScript("bin/Orvel-bit");
    PlaceCompanionScript("path/Orvel-bit");
    ASSERT_TRUE(Run("bin/orvel")) << Output();
    EXPECT_TRUE(ReleaseAndWaitForDescendants(1)) << Output();
    EXPECT_FALSE(fs::exists(Marker()));
    EXPECT_EQ(ReadLines(Trace()), std::vector<std::string>{"orvel " + OwnArgumentCount()});
}

TEST_P(RelaunchTest, AMissingLibraryStartsNothing)
{
    fs::remove(dir_ / "config/Vexora/vexre64.so");
    PlaceImage("bin/Orvel");
    PlaceCompanionScript("bin/Orvel-bit");
    ASSERT_TRUE(Run("bin/Orvel")) << Output();
    EXPECT_TRUE(ReleaseAndWaitForDescendants(0)) << Output();
    EXPECT_FALSE(fs::exists(Marker()));
}

TEST_P(RelaunchTest, TheProgramLogsOnAtStartAndLogsOffAndReleasesTheSessionAtExit)
{
    if (!GetParam().wholeProgram)
        GTEST_SKIP() << "this image runs only the start-up step";
    struct Case {
        const char* library;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {TestLibraries::good, {"Logon", "Version", "Logoff", "Destroyed"}},
        // A refused logon leaves a session that is still logged off and released.
        {TestLibraries::logonFails, {"Logon", "Logoff", "Destroyed"}},
        // A failing logoff is ignored: the session is released all the same.
        {TestLibraries::logoffFails, {"Logon", "Version", "Logoff", "Destroyed"}},
    };
    PlaceImage("bin/Orvel");
    PlaceCompanionScript("bin/Orvel-bit");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        fs::remove(Events());
        fs::remove(dir_ / "release");
        CopyFile(c.library, dir_ / "config/Vexora/vexre64.so");
        ASSERT_TRUE(Run("bin/Orvel")) << Output();
        EXPECT_TRUE(endedNormally_) << Output();
        EXPECT_TRUE(ReleaseAndWaitForDescendants(99)) << Output();
        EXPECT_EQ(ReadLines(Events()), c.events) << Output();
        EXPECT_FALSE(fs::exists(Marker()));
    }
}

INSTANTIATE_TEST_SUITE_P(Images, RelaunchTest, ::testing::ValuesIn(Images()),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace ostrel

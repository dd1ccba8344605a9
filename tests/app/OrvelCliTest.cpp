// The real program run unattended, without a display, in a sandboxed home.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::TempDir;

class OrvelCli : public ::testing::Test {
protected:
    ProcessResult Run(std::vector<std::string> args)
    {
        args.insert(args.begin(), ORVEL_PATH);
        return testing::RunProcess(args, testing::IsolatedEnvironment(home), home.Path());
    }
    std::string ConfigFile() const { return home / "config/Vexora/Ostrel/config.xml"; }
    TempDir home;
};

TEST_F(OrvelCli, HelpAndVersionNeedNoWindow)
{
    ProcessResult help = Run({"--help"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_NE(help.out.find("Usage: "), std::string::npos);
    EXPECT_NE(help.out.find("-x"), std::string::npos);

    ProcessResult version = Run({"--version"});
    EXPECT_EQ(version.exitStatus, 0);
    // The three numbers of the About box.
    EXPECT_EQ(version.out, "Ostrel " ORVEL_EXPECTED_VERSION "\n");
}

TEST_F(OrvelCli, WithoutTheExactSwitchTheWizardIsWantedAndNeedsADisplay)
{
    for (const char* first : {"-X", " -x", "x", ""}) {
        ProcessResult r = Run({first, "2"});
        EXPECT_EQ(r.exitStatus, 1) << "'" << first << "'";
        EXPECT_NE(r.err.find("the wizard needs a display"), std::string::npos) << r.err;
    }
}

TEST_F(OrvelCli, ExitStatuses)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* errorText;   // part of standard error, or null for none
    } cases[] = {
        {{"-x", "abc"}, 2, "'abc' is not a valid integer value"},
        {{"-x", "1", "-1", "", "-1", "-1", "perhaps"}, 2, "'perhaps' is not a valid boolean value"},
        {{"-x", "-2"}, 0, nullptr},                        // no row selected: nothing runs
        {{"-x", "2", (home / "missing.ics")}, 1, "missing.ics"},   // the task failed
        {{"-x", "2", (home / "missing.ics")}, 1, "The task failed: "},
    };
    for (const auto& c : cases) {
        ProcessResult r = Run(c.args);
        EXPECT_EQ(r.exitStatus, c.status) << c.args[1] << " stderr: " << r.err;
        if (c.errorText)
            EXPECT_NE(r.err.find(c.errorText), std::string::npos) << r.err;
        else
            EXPECT_EQ(r.err, "");
    }
}

TEST_F(OrvelCli, FileNameWithALineBreakCannotAddARecordToTheErrorLog)
{
    // A file name made to look like a further record, as a line of its own in error.log.
    const std::string forged = "[12/13/26 01:00:00]Error>Exception EForged: chosen by the file name>";
    const std::string source = home / ("a\n" + forged + ".ics");
    ProcessResult r = Run({"-x", "2", source, "-1", home / "out/"});
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    const std::string log = testing::ReadFile(home / "config/Vexora/Ostrel/error.log");
    ASSERT_NE(log.find("a\\x0A[12/13/26 01:00:00]"), std::string::npos) << "the name is not in the log:\n" << log;
    std::size_t lines = 0;
    for (std::size_t start = 0; start < log.size();) {
        const std::size_t end = log.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << "the log does not end its last line";
        const std::string line = log.substr(start, end - start);
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
        EXPECT_NE(line.rfind("[12/13/26 01:00:00]", 0), 0u) << "a record of the file name's choosing: " << line;
        ++lines;
        start = end + 2;
    }
    EXPECT_EQ(lines % 4, 0u) << "every logged error takes four lines:\n" << log;
}

TEST_F(OrvelCli, FolderIdentityIsStoredAndPageSettingsAreLeftAlone)
{
    const std::string stored =
        "<?xml version=\"1.0\"?>\n<Configuration><MainForm><FormVersion>0</FormVersion>"
        "<Tasks_ItemIndex>3</Tasks_ItemIndex><Edit2_Text>/kept/</Edit2_Text>"
        "<NormPos>10,20,610,400</NormPos></MainForm></Configuration>\n";
    testing::WriteFile(ConfigFile(), stored);

    struct Case {
        std::vector<std::string> args;
        const char* entryId;   // expected FolderEntryID afterwards, or null for none written
        const char* storeId;
    } cases[] = {
        {{"-x", "1", "00EF12", "A0B1", (home / "out/")}, "00EF12", "A0B1"},
        {{"-x", "0", "\\\\Personal Folders\\Calendar", "-1"}, "\\\\Personal Folders\\Calendar", "-1"},
        {{"-x", "4", "ABC"}, "ABC", ""},
    };
    for (const auto& c : cases) {
        ProcessResult r = Run(c.args);
        // No store library in this home: the store tasks end with an error, after the arguments
        // have been applied.
        EXPECT_EQ(r.exitStatus, 1) << r.err;
        const std::string config = testing::ReadFile(ConfigFile());
        EXPECT_NE(config.find(std::string("<FolderEntryID>") + c.entryId + "</FolderEntryID>"), std::string::npos)
            << config;
        const std::string storeElement =
            std::string("<FolderStoreID>") + c.storeId + "</FolderStoreID>";
        EXPECT_NE(config.find(storeElement), std::string::npos) << config;
        // The page settings and the placement stay as they were.
        EXPECT_NE(config.find("<Tasks_ItemIndex>3</Tasks_ItemIndex>"), std::string::npos) << config;
        EXPECT_NE(config.find("<Edit2_Text>/kept/</Edit2_Text>"), std::string::npos) << config;
        EXPECT_NE(config.find("<NormPos>10,20,610,400</NormPos>"), std::string::npos) << config;
        EXPECT_EQ(config.find("Edit1_Text"), std::string::npos) << config;
    }
}

TEST_F(OrvelCli, SplitsAndCombinesWithoutADisplay)
{
    const fs::path source = home / "cal.ics";
    testing::WriteFile(source,
                       "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\nBEGIN:VEVENT\r\nSUMMARY:One\r\n"
                       "END:VEVENT\r\nBEGIN:VEVENT\r\nSUMMARY:Two\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    const std::string pieces = home / "pieces/";
    fs::create_directories(pieces);
    ProcessResult split = Run({"-x", "2", source.string(), "-1", pieces});
    ASSERT_EQ(split.exitStatus, 0) << split.err;
    EXPECT_NE(split.out.find("Task completed successfully."), std::string::npos) << split.out;
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(pieces)) {
        ++files;
        EXPECT_NE(testing::ReadFile(entry.path()).find("BEGIN:VEVENT"), std::string::npos);
    }
    EXPECT_EQ(files, 2u);

    const std::string combined = home / "all.ics";
    ProcessResult combine = Run({"-x", "3", pieces, "-1", combined});
    ASSERT_EQ(combine.exitStatus, 0) << combine.err;
    const std::string text = testing::ReadFile(combined);
    EXPECT_NE(text.find("SUMMARY:One"), std::string::npos);
    EXPECT_NE(text.find("SUMMARY:Two"), std::string::npos);
}

TEST_F(OrvelCli, InterruptCancelsTheTaskWhichStillFinishes)
{
    // A file large enough that the split is still running when the signal arrives.
    constexpr int kEvents = 200000;
    std::string calendar = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
    for (int i = 0; i < kEvents; ++i)
        calendar += "BEGIN:VEVENT\r\nSUMMARY:E" + std::to_string(i) + "\r\nEND:VEVENT\r\n";
    calendar += "END:VCALENDAR\r\n";
    const fs::path source = home / "big.ics";
    testing::WriteFile(source, calendar);
    const fs::path pieces = home / "pieces";
    fs::create_directories(pieces);

    std::vector<std::string> args{ORVEL_PATH, "-x", "2", source.string(), "-1", pieces.string() + "/"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    // Wait until the first pieces appear, then interrupt.
    for (int i = 0; i < 3000 && fs::is_empty(pieces); ++i)
        usleep(1000);
    kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    std::size_t written = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(pieces))
        ++written;
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, static_cast<std::size_t>(kEvents));
}

} // namespace
} // namespace ostrel

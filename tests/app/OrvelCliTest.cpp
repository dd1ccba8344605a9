// The real program run unattended, without a display, in a sandboxed home.
#include "tests/app/SplitToCancel.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include <sys/wait.h>

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::TempDir;

// Runs the built program with its own home folder as the working folder and a sandboxed
// environment rooted there.
class OrvelCli : public ::testing::Test {
protected:
    ProcessResult Run(std::vector<std::string> args)
    {
        // The program path becomes argv[0], so callers pass only the arguments.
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

// Only an exact "-x" first argument selects an unattended run. A different case, a leading space,
// a missing dash or an empty string all fall through to the wizard, which ends with status 1
// without a display.
TEST_F(OrvelCli, WithoutTheExactSwitchTheWizardIsWantedAndNeedsADisplay)
{
    for (const char* first : {"-X", " -x", "x", ""}) {
        ProcessResult r = Run({first, "2"});
        EXPECT_EQ(r.exitStatus, 1) << "'" << first << "'";
        EXPECT_NE(r.err.find("the wizard needs a display"), std::string::npos) << r.err;
    }
}

// Status 2 marks an argument that cannot be parsed. Status 0 is a run with nothing to do, and
// status 1 is a task that failed. The two missing.ics cases run the same arguments and check
// different parts of standard error.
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
        // args[1] names the case in a failure message.
        EXPECT_EQ(r.exitStatus, c.status) << c.args[1] << " stderr: " << r.err;
        if (c.errorText)
            EXPECT_NE(r.err.find(c.errorText), std::string::npos) << r.err;
        else
            EXPECT_EQ(r.err, "");
    }
}

// The file name holds a line break followed by text shaped like a log record. The log must escape
// the break as \x0A and keep every record it writes.
TEST_F(OrvelCli, FileNameWithALineBreakCannotAddARecordToTheErrorLog)
{
    // A file name made to look like a further record, as a line of its own in error.log.
    const std::string forged = "[12/13/26 01:00:00]Error>Exception EForged: chosen by the file name>";
    const std::string source = home / ("a\n" + forged + ".ics");
    ProcessResult r = Run({"-x", "2", source, "-1", home / "out/"});
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    const std::string log = testing::ReadFile(home / "config/Vexora/Ostrel/error.log");
    // The C++ literal holds a real backslash, so this matches the escaped form, not a line break.
    ASSERT_NE(log.find("a\\x0A[12/13/26 01:00:00]"), std::string::npos) << "the name is not in the log:\n" << log;
    std::size_t lines = 0;
    // Cuts the log at each CRLF. A last line without CRLF fails, and so does a stray CR or LF
    // inside a line.
    for (std::size_t start = 0; start < log.size();) {
        const std::size_t end = log.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << "the log does not end its last line";
        const std::string line = log.substr(start, end - start);
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
        // rfind at position 0 tests whether the line starts with the forged timestamp.
        EXPECT_NE(line.rfind("[12/13/26 01:00:00]", 0), 0u) << "a record of the file name's choosing: " << line;
        ++lines;
        start = end + 2;
    }
    EXPECT_EQ(lines % 4, 0u) << "every logged error takes four lines:\n" << log;
}

TEST_F(OrvelCli, FolderIdentityIsStoredAndPageSettingsAreLeftAlone)
{
    // Page settings and window placement as the wizard would have saved them. Each run must keep
    // these and add only the folder identity.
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
    // All cases write into the same settings file, one after another.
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
        // An unattended run must not write the first field's text.
        EXPECT_EQ(config.find("Edit1_Text"), std::string::npos) << config;
    }
}

// Splitting writes one file per event, so two events give two files. Combining then reads the same
// folder back into one file holding both summaries.
TEST_F(OrvelCli, SplitsAndCombinesWithoutADisplay)
{
    const fs::path source = home / "cal.ics";
    testing::WriteFile(source,
                       "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\nBEGIN:VEVENT\r\nSUMMARY:One\r\n"
                       "END:VEVENT\r\nBEGIN:VEVENT\r\nSUMMARY:Two\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    // The trailing slash marks the target as a folder.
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

TEST_F(OrvelCli, InterruptStopsTheTaskAndSaysWhatWasDone)
{
    // The third piece goes into a named pipe that holds more than the pipe's buffer, so the split
    // stands at that piece from the moment its first bytes arrive until the test has read them
    // all: Ctrl+C comes in that time, and the split stops at the next event.
    const testing::SplitToCancel split(home.Path());
    // Piece 3's name is made a named pipe, so the program blocks while writing it.
    const testing::PieceHeldInAPipe held(split.Piece(3));
    const testing::StartedProcess started = testing::StartProcess(
        {ORVEL_PATH, "-x", "2", split.Source(), "-1", split.Target()}, testing::IsolatedEnvironment(home),
        home.Path());
    ASSERT_GE(started.pid, 0);
    // WNOWAIT with WNOHANG checks for an exit without reaping the child, so WaitProcess can still
    // collect its status. A zero si_pid means it is still running.
    const auto running = [&] {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(started.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    };
    const bool reached = held.WaitForWriter(running);
    EXPECT_TRUE(reached) << "the split ended before its third piece";
    // The event must be larger than the pipe holds, so the writer stays blocked until the test
    // reads.
    EXPECT_LT(held.Capacity(), testing::SplitToCancel::kLargeEventBytes);
    if (reached)
        kill(started.pid, SIGINT);
    // Reading the rest lets the blocked writer finish the current event and reach the point where
    // it stops.
    const std::string third = held.ReadToEnd(running);
    const ProcessResult r = testing::WaitProcess(started);

    EXPECT_EQ(r.exitStatus, 1);
    // The count includes the piece that was being written when the signal came.
    EXPECT_EQ(r.err, "The task was cancelled: 3 files written before.\n");
    EXPECT_EQ(split.PiecesWritten(), "cal.ics.1.ics: E1\ncal.ics.2.ics: E2\ncal.ics.3.ics: pipe\n");
    EXPECT_EQ(testing::SplitToCancel::Summaries(third), "E3");
    EXPECT_TRUE(third.ends_with("END:VEVENT\r\nEND:VCALENDAR\r\n"));
    const std::string log = testing::ReadFile(home / "config/Vexora/Ostrel/error.log");
    EXPECT_NE(log.find("The task was cancelled: 3 files written before."), std::string::npos) << log;
}

TEST_F(OrvelCli, ArgumentEightDecidesTheKindOfACombinedFileWhoseNameDoesNot)
{
    // python3 with the icalendar module acts as a second reader of the combined file. Either one
    // missing skips the test.
    if (!fs::exists("/usr/bin/python3"))
        GTEST_SKIP() << "/usr/bin/python3 is missing";
    testing::WriteFile(home / "pieces/one.ics", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:1\r\n"
                                                "DTSTART:20240110T090000Z\r\nSUMMARY:One\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    struct Case {
        const char* name;       // of the combined file
        const char* kind;       // argument 8
        const char* version;    // as another reader sees it
    } cases[] = {
        {"all.cal", "1", "1.0"},
        {"all.cal", "0", "2.0"},
        {"all.cal", "-1", "2.0"},   // not given: iCalendar
        {"all.ics", "1", "2.0"},    // the name decides
        {"all.vcs", "0", "1.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.kind);
        // Each kind gets its own folder, so the same name under different kinds never collides.
        const std::string combined = home / ("out/" + std::string(c.kind) + "/" + c.name);
        fs::create_directories(fs::path(combined).parent_path());
        // The kind is the eighth argument, after two "-1" placeholders.
        ProcessResult r = Run({"-x", "3", home / "pieces/", "-1", combined, "-1", "-1", c.kind});
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        ProcessResult read = testing::RunProcess(
            {"/usr/bin/python3", "-c",
             "import sys, icalendar\n"
             "cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())\n"
             "print(cal['VERSION'], len(cal.walk('VEVENT')))\n",
             combined},
            {}, home.Path());
        // Only a missing module skips the test. Any other failure of the reader fails the
        // assertion below.
        if (read.exitStatus != 0 && read.err.find("No module named 'icalendar'") != std::string::npos)
            GTEST_SKIP() << "python3-icalendar is not installed";
        ASSERT_EQ(read.exitStatus, 0) << read.err;
        EXPECT_EQ(read.out, std::string(c.version) + " 1\n");
    }
}

TEST(OrvelFiles, TheHelpPageLiesBesideTheProgram)
{
    // The page is looked for in the program's own folder, not the working folder.
    const fs::path page = fs::path(ORVEL_PATH).parent_path() / "ostrel-help.html";
    ASSERT_TRUE(fs::exists(page));
    EXPECT_NE(testing::ReadFile(page).find("<h1>Ostrel help</h1>"), std::string::npos);
}

} // namespace
} // namespace ostrel

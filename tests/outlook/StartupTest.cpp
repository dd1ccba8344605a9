// The start-up's choice of the store library file, the session it opens, and when it starts the
// companion program for the other bitness. The process (program file and program start) is
// replaced by a recorder; the relaunch of real program files is in RelaunchTest.
#include "app/SessionStartup.h"

#include "LoaderTestSupport.h"
#include "outlook/uRedemptionLoader.h"
#include "platform/Paths.h"

#include <sys/stat.h>

namespace ostrel {
namespace {

using namespace ostrel::testing;

// Points the common files folder at a folder inside the test's temporary folder for as long as the
// object lives, and passes an empty folder again when it is destroyed. Copying is deleted so that
// no second object can clear the override while the first is still in use.
class CommonFilesOverride {
public:
    explicit CommonFilesOverride(const std::string& folder) { platform::SetCommonFilesFolderOverride(folder); }
    ~CommonFilesOverride() { platform::SetCommonFilesFolderOverride(""); }
    CommonFilesOverride(const CommonFilesOverride&) = delete;
    CommonFilesOverride& operator=(const CommonFilesOverride&) = delete;
};

// Writes a shell script that only exits with status 0, and gives it mode 0755 so that it passes
// the start-up's check for an executable file. The companion lookup below takes only such a file,
// not a folder or a non-executable file.
void MakeExecutable(const std::string& path)
{
    WriteFile(path, "#!/bin/sh\nexit 0\n");
    chmod(path.c_str(), 0755);
}

// Each test gets its own temporary folder, with HOME, XDG_CONFIG_HOME and the common files folder
// all pointing into it. dir_ is declared first, so it is built before the members that use it and
// is destroyed after them.
class StartupTest : public ::testing::Test {
protected:
    // The path the start-up tries first; the application data path below is its fallback.
    std::string CommonLibrary() const { return dir_ / "common/Vexora/vexre64.so"; }
    std::string AppDataLibrary() const { return dir_ / "config/Vexora/vexre64.so"; }

    // A process whose program file is <dir>/bin/<name>; it records what it is asked to start.
    StartupProcess Process(const std::string& name)
    {
        // The launcher records the command in started_ and reports success without starting
        // anything, so a test can check exactly what would have been run.
        return {dir_ / ("bin/" + name), [this](const std::vector<std::string>& argv) {
                    started_.push_back(argv);
                    return true;
                }};
    }

    TempDir dir_;
    ScopedEnv home_{"HOME", dir_ / "home"};
    ScopedEnv config_{"XDG_CONFIG_HOME", dir_ / "config"};
    CommonFilesOverride common_{dir_ / "common"};
    // One entry per start request, each the full argv the start-up asked for.
    std::vector<std::vector<std::string>> started_;
};

// ---------------------------------------------------------------------------------------------
// Which file is chosen.

TEST_F(StartupTest, TheCommonFilesCopyWinsWhenBothExist)
{
    CopyFile(TestLibraries::good, CommonLibrary());
    CopyFile(TestLibraries::wrongBitness, AppDataLibrary());
    TRedemptionLoader loader;
    // The common files copy is the good library, so the session opens and logs on. If the
    // wrong-bitness copy under application data had been chosen, a companion would have been
    // started.
    SessionStartup s = StartStoreSession(loader, Process("Orvel"));
    EXPECT_EQ(loader.DllLocation64Bit(), CommonLibrary());
    EXPECT_TRUE(s.session);
    EXPECT_EQ(s.officeVersion, OSTREL_TESTLIB_VERSION_TEXT);
    EXPECT_FALSE(s.quitRequested);
    EXPECT_TRUE(started_.empty());
}

TEST_F(StartupTest, ALinkInTheCommonFilesFolderIsFollowed)
{
    CopyFile(TestLibraries::good, dir_ / "elsewhere/store.so");
    fs::create_directories(fs::path(CommonLibrary()).parent_path());
    // The chosen path is the link itself, not its target under elsewhere/.
    fs::create_symlink(dir_ / "elsewhere/store.so", CommonLibrary());
    EXPECT_EQ(ChooseStoreLibraryPath(), CommonLibrary());
    TRedemptionLoader loader;
    SessionStartup s = StartStoreSession(loader, Process("Orvel"));
    EXPECT_TRUE(s.session);
}

// The application data path is returned in every case, whether or not a file exists there. A
// dangling link and a folder both fail the check on the common files path.
TEST_F(StartupTest, TheApplicationDataPathIsUsedOtherwiseWithoutChecking)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"nothing anywhere", [] {}},
        {"only under application data", [this] { CopyFile(TestLibraries::good, AppDataLibrary()); }},
        {"a dangling link under common files",
         [this] {
             fs::create_directories(fs::path(CommonLibrary()).parent_path());
             fs::create_symlink(dir_ / "gone.so", CommonLibrary());
         }},
        {"a folder of that name under common files", [this] { fs::create_directories(CommonLibrary()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both folders are wiped before each case, so files from the case before cannot change the
        // choice.
        fs::remove_all(dir_ / "common");
        fs::remove_all(dir_ / "config");
        c.arrange();
        EXPECT_EQ(ChooseStoreLibraryPath(), AppDataLibrary());
    }
}

TEST_F(StartupTest, XdgConfigHomeFallsBackToTheHomeFolder)
{
    // With XDG_CONFIG_HOME unset, the configuration folder becomes $HOME/.config.
    ScopedEnv unset("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(ChooseStoreLibraryPath(), dir_ / "home/.config/Vexora/vexre64.so");
}

// ---------------------------------------------------------------------------------------------
// What happens for each library and program name.

enum class Library { None, Good, WrongBitness, OtherFailure, ClassNotRegistered, NoExport, NoInterface, NotALibrary, LogonFails };

// companionStarted is also the expected quitRequested. version says whether officeVersion must
// equal the test library's version text or be empty.
struct StartupRow {
    const char* name;
    Library library;
    const char* program;
    bool companionStarted;
    bool session;
    bool version;
};

const StartupRow kStartupRows[] = {
    {"GoodLibrary", Library::Good, "Orvel", false, true, true},
    {"WrongBitnessAsOrvel", Library::WrongBitness, "Orvel", true, false, false},
    {"WrongBitnessAsCompanion", Library::WrongBitness, "Orvel-bit", false, false, false},
    {"WrongBitnessLowerCase", Library::WrongBitness, "orvel", false, false, false},
    {"WrongBitnessUpperCase", Library::WrongBitness, "ORVEL", false, false, false},
    {"WrongBitnessWindowsName", Library::WrongBitness, "Orvel.exe", false, false, false},
    {"WrongBitnessTrailingBlank", Library::WrongBitness, "Orvel ", false, false, false},
    // Any refusal of the library raised as EOleSysError counts, whatever its code.
    {"OtherFactoryFailure", Library::OtherFailure, "Orvel", true, false, false},
    {"ClassObjectFailure", Library::ClassNotRegistered, "Orvel", true, false, false},
    // General errors and the interface-cast error never start anything.
    {"NoLibrary", Library::None, "Orvel", false, false, false},
    {"NotALibrary", Library::NotALibrary, "Orvel", false, false, false},
    {"NoExport", Library::NoExport, "Orvel", false, false, false},
    {"NoInterface", Library::NoInterface, "Orvel", false, false, false},
    // The session exists but is not logged on; a refused logon is no sign of the bitness.
    {"LogonRefused", Library::LogonFails, "Orvel", false, true, false},
};

void PrintTo(const StartupRow& row, std::ostream* os)
{
    *os << row.name;
}

class StartupTableTest : public StartupTest, public ::testing::WithParamInterface<StartupRow> {};

TEST_P(StartupTableTest, OpensTheSessionOrStartsTheCompanionAsTheTableSays)
{
    const StartupRow& row = GetParam();
    const char* source = nullptr;
    // Library::None leaves no file at all. NotALibrary writes plain text where the library is
    // expected, so loading it fails as a general error rather than as a refusal.
    switch (row.library) {
    case Library::None: break;
    case Library::Good: source = TestLibraries::good; break;
    case Library::WrongBitness: source = TestLibraries::wrongBitness; break;
    case Library::OtherFailure: source = TestLibraries::otherFailure; break;
    case Library::ClassNotRegistered: source = TestLibraries::classNotRegistered; break;
    case Library::NoExport: source = TestLibraries::noExport; break;
    case Library::NoInterface: source = TestLibraries::noInterfaces; break;
    case Library::LogonFails: source = TestLibraries::logonFails; break;
    case Library::NotALibrary: WriteFile(AppDataLibrary(), "not a library"); break;
    }
    if (source)
        CopyFile(source, AppDataLibrary());
    // A companion sits beside the program in every row, so rows differ only in whether the
    // start-up decides to start it.
    MakeExecutable(dir_ / "bin/Orvel-bit");

    TRedemptionLoader loader;
    SessionStartup s = StartStoreSession(loader, Process(row.program));
    // The common files folder stays empty here, so the application data path is always the one
    // recorded.
    EXPECT_EQ(loader.DllLocation64Bit(), AppDataLibrary());
    EXPECT_EQ(static_cast<bool>(s.session), row.session);
    EXPECT_EQ(s.officeVersion, row.version ? OSTREL_TESTLIB_VERSION_TEXT : "");
    EXPECT_EQ(s.quitRequested, row.companionStarted);
    if (row.companionStarted) {
        ASSERT_EQ(started_.size(), 1u);
        // Beside the program, the companion is started by its full path and with no arguments.
        EXPECT_EQ(started_[0], std::vector<std::string>{dir_ / "bin/Orvel-bit"}) << "no arguments, found beside";
    } else {
        EXPECT_TRUE(started_.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, StartupTableTest, ::testing::ValuesIn(kStartupRows),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(StartupTest, TheCompanionIsLookedUpOnPathWhenItIsNotBesideTheProgram)
{
    // No companion is placed in bin/, so the command is the bare name. Finding it is left to the
    // PATH lookup when it is started.
    CopyFile(TestLibraries::wrongBitness, AppDataLibrary());
    TRedemptionLoader loader;
    SessionStartup s = StartStoreSession(loader, Process("Orvel"));
    EXPECT_TRUE(s.quitRequested);
    ASSERT_EQ(started_.size(), 1u);
    EXPECT_EQ(started_[0], std::vector<std::string>{"Orvel-bit"});
}

TEST_F(StartupTest, CompanionCommandTakesOnlyAnExecutableFileBesideTheProgram)
{
    const std::string program = dir_ / "bin/Orvel";
    // Trace: bin/Orvel-bit missing, then a folder, then a 0644 file all give "Orvel-bit". Only the
    // 0755 file gives the full path beside the program.
    EXPECT_EQ(CompanionCommand(program), std::vector<std::string>{"Orvel-bit"}) << "nothing beside";

    fs::create_directories(dir_ / "bin/Orvel-bit");
    EXPECT_EQ(CompanionCommand(program), std::vector<std::string>{"Orvel-bit"}) << "a folder";
    fs::remove(dir_ / "bin/Orvel-bit");

    WriteFile(dir_ / "bin/Orvel-bit", "#!/bin/sh\n");
    chmod((dir_ / "bin/Orvel-bit").c_str(), 0644);
    EXPECT_EQ(CompanionCommand(program), std::vector<std::string>{"Orvel-bit"}) << "not executable";

    chmod((dir_ / "bin/Orvel-bit").c_str(), 0755);
    EXPECT_EQ(CompanionCommand(program), std::vector<std::string>{dir_ / "bin/Orvel-bit"});
}

TEST_F(StartupTest, TheStartupNeverRaisesAndTheSharedLoaderExists)
{
    // The shared loader is made before main(); with nothing to load the start-up still returns.
    TRedemptionLoader& shared = RedemptionLoader();
    // RedemptionLoader() returns the same object on each call.
    EXPECT_EQ(&shared, &RedemptionLoader());
    // s is declared outside the macro so it can be checked after the call that must not throw.
    // With the name "orvel" and no library, no session is opened and nothing is started.
    SessionStartup s;
    ASSERT_NO_THROW(s = StartStoreSession(shared, Process("orvel")));
    EXPECT_FALSE(s.session);
    EXPECT_EQ(shared.DllLocation64Bit(), AppDataLibrary());
}

} // namespace
} // namespace ostrel

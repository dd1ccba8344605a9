// The CalDAV accounts' passwords in a desktop's Secret Service: the real vexstore command and the
// real store library against radicale on loopback, inside a private session bus with Debian's
// gnome-keyring (tests/support/SecretServiceSession.h). What the keyring holds is read back with
// secret-tool, not with the code under test.
#include "tests/storecaldav/CalDavSandbox.h"
#include "tests/storecaldav/FilesHolding.h"
#include "tests/support/SecretServiceSession.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <optional>

namespace caldavstoretest {
namespace {

using ostrel::testing::SecretServiceSession;
using Clock = std::chrono::steady_clock;

// A call that meets a Secret Service that does not answer gives up after 5 s; one that had to wait
// longer than this hangs.
constexpr auto kNoHang = std::chrono::seconds(30);

// A home with radicale and an account store, and a Secret Service on a bus of its own.
class WithSecretService {
public:
    // The session is built from sandbox.root, which already exists here because members are
    // initialised in declaration order and sandbox is declared before secrets; swapping the two
    // declarations would make this read an unbuilt member.
    WithSecretService() : secrets(sandbox.root.Path() / "secrets") {}

    // Why the test cannot run here (a program is missing); empty when it can.
    std::string Missing() const
    {
        // The server is checked first, so when both programs are missing the reason given is the
        // server's.
        if (!sandbox.server.Running())
            return sandbox.server.Why();
        return secrets.Installed() ? std::string() : secrets.Why();
    }

    // Every process started with this environment finds the private session bus and its keyring,
    // in place of whatever bus the test itself runs under.
    std::map<std::string, std::string> Environment() const
    {
        auto env = sandbox.Environment();
        env["DBUS_SESSION_BUS_ADDRESS"] = secrets.Address();
        return env;
    }

    // The program path comes first in argv, followed by the given arguments, with `input` on
    // standard input and the sandbox root passed as the directory to run from.
    ProcessResult VexStore(const std::vector<std::string>& args, const std::string& input = "") const
    {
        std::vector<std::string> argv = {VEXSTORE_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProcessWithInput(argv, Environment(), input, sandbox.root.Path());
    }

    // The account's password as the Secret Service keeps it for this profile.
    std::optional<std::string> Kept(const std::string& account) const
    {
        // The lookup matches on three attributes at once: a password kept under another profile
        // name, another account or another schema is not found. That is what lets each step expect
        // an empty optional for an account with nothing kept.
        return secrets.Lookup({{"xdg:schema", "org.vexora.Store.CalDavAccount"},
                               {"profile", sandbox.Profile()},
                               {"account", account}});
    }

    // Every file of the test holding `secret`, radicale's own list of users aside.
    std::vector<std::string> FilesWith(const std::string& secret) const
    {
        // The whole sandbox is searched, including the keyring's files under "secrets". Radicale's
        // folder is the one left out, because the server keeps its users' passwords there itself.
        return FilesHolding(sandbox.root.Path(), secret, sandbox.root.Path() / "radicale");
    }

    // Must stay declared before secrets, whose constructor reads sandbox.root.
    CalDavSandbox sandbox;
    SecretServiceSession secrets;
};

// The steps share one home and run in order. Each step relies on the state the earlier ones left,
// in the command's output and in the keyring.
TEST(SecretService, TheAccountCommandKeepsThePasswordInTheServiceAndNowhereElse)
{
    WithSecretService home;
    // A missing program skips the test. A program that is present but whose service did not start
    // fails the test at the next assertion.
    if (const std::string missing = home.Missing(); !missing.empty())
        GTEST_SKIP() << missing;
    ASSERT_TRUE(home.secrets.Running()) << home.secrets.Why();
    const std::string url = home.sandbox.server.Url("/");
    const std::string user = home.sandbox.server.User();
    const std::string password = home.sandbox.server.Password();
    const std::string wrongPassword = "wrong pass 12";

    // One command run, with what it must print and what the keyring must hold afterwards.
    struct Step {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        int exitStatus;
        std::string inOut;  // in standard output
        std::string inErr;  // in standard error ("": nothing at all)
        std::optional<std::string> work, typo;  // what the service keeps for either account after the step
    };
    // "typo" is added with a wrong password so that a refused logon can be told apart from a
    // missing one. Testing "WORK" finds "work", so account names are matched without regard to
    // case. The last two columns give the keyring's content after the step, so the last step
    // expects "typo" gone and "work" kept.
    const Step steps[] = {
        {"add: to the service, without a warning", {"account", "add", "work", url, user}, password + "\n", 0,
         "Account \"work\" added.", "", password, std::nullopt},
        {"a second account, with a wrong password", {"account", "add", "typo", url, user}, wrongPassword + "\n", 0,
         "Account \"typo\" added.", "", password, wrongPassword},
        {"test logs on with the password from the service", {"account", "test", "work"}, "", 0,
         "\\\\work\\Work\t/alice/work/", "", password, wrongPassword},
        {"test with the wrong password from the service", {"account", "test", "typo"}, "", 1, "",
         "the server refused the user name or password", password, wrongPassword},
        {"the name's case does not matter", {"account", "test", "WORK"}, "", 0, "\\\\work\\Work\t/alice/work/", "",
         password, wrongPassword},
        {"remove takes the password out of the service", {"account", "remove", "typo"}, "", 0,
         "Account \"typo\" removed.", "", password, std::nullopt},
    };
    // Collects every output and error of the steps, so that after the loop both passwords can be
    // searched for in all of them at once.
    std::string everythingShown;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const ProcessResult r = home.VexStore(step.args, step.input);
        everythingShown += r.out + r.err;
        EXPECT_EQ(r.exitStatus, step.exitStatus) << r.out << r.err;
        // When inOut is empty, find("") returns 0, so a step with empty inOut places no demand on
        // standard output.
        EXPECT_NE(r.out.find(step.inOut), std::string::npos) << r.out;
        // Empty inErr demands an empty standard error, so the add steps must succeed without the
        // file fallback's warning.
        if (step.inErr.empty())
            EXPECT_EQ(r.err, "");
        else
            EXPECT_NE(r.err.find(step.inErr), std::string::npos) << r.err;
        // Checked after failing steps too, so a refused test must leave what the keyring holds
        // unchanged.
        EXPECT_EQ(home.Kept("work"), step.work);
        EXPECT_EQ(home.Kept("typo"), step.typo);
    }

    // Nothing on disk holds either password in the clear: no password file, not the profile, not
    // the store's log, not the keyring's own files (which keep them encrypted).
    EXPECT_FALSE(fs::exists(home.sandbox.PasswordFile()));
    // The keyring's own files are part of the search, so this also shows they do not hold the
    // password in readable form.
    EXPECT_EQ(home.FilesWith(password), std::vector<std::string>{});
    EXPECT_EQ(home.FilesWith(wrongPassword), std::vector<std::string>{});
    EXPECT_EQ(everythingShown.find(password), std::string::npos);
    EXPECT_EQ(everythingShown.find(wrongPassword), std::string::npos);

    // "work" is removed only after the searches, so its password was still in the service while
    // the disk was searched.
    const ProcessResult last = home.VexStore({"account", "remove", "work"});
    EXPECT_EQ(last.exitStatus, 0) << last.err;
    EXPECT_EQ(last.err, "");
    EXPECT_EQ(home.Kept("work"), std::nullopt);
}

// The profile is given by a roundabout path. The service must still file the password under the
// same profile as the plain path does.
TEST(SecretService, TheServiceKnowsAProfileByOneNameHoweverItIsSpelt)
{
    WithSecretService home;
    if (const std::string missing = home.Missing(); !missing.empty())
        GTEST_SKIP() << missing;
    ASSERT_TRUE(home.secrets.Running()) << home.secrets.Why();
    // The roundabout path below goes into "elsewhere" and back out with "..", so that folder has
    // to exist.
    fs::create_directories(home.sandbox.root.Path() / "store" / "elsewhere");
    auto env = home.Environment();
    const fs::path store = home.sandbox.root.Path() / "store";
    // Kept looks the password up under sandbox.Profile(). The check below passes only if the
    // program stored it under that same profile name, despite the "." and ".." in this spelling.
    env["VEXSTORE_PROFILE"] = (store / "." / "elsewhere" / ".." / "profile.vexstore").string();
    const ProcessResult add = RunProcessWithInput(
        {VEXSTORE_PATH, "account", "add", "work", home.sandbox.server.Url("/"), home.sandbox.server.User()}, env,
        home.sandbox.server.Password() + "\n", home.sandbox.root.Path());
    ASSERT_EQ(add.exitStatus, 0) << add.err;
    EXPECT_EQ(add.err, "");
    EXPECT_EQ(home.Kept("work"), home.sandbox.server.Password());
    // The same profile spelt plainly finds the password.
    const ProcessResult test = home.VexStore({"account", "test", "work"});
    EXPECT_EQ(test.exitStatus, 0) << test.err;
    EXPECT_EQ(test.err, "");
}

// Each case spoils a running service before anything is added. The add must then fall back to the
// 0600 file with a warning, and every command must end within kNoHang.
TEST(SecretService, AServiceThatCannotTakeThePasswordSendsItToTheFileWithAWarningInBoundedTime)
{
    // Each case pairs a way to spoil the service with the warning expected from add and the one
    // expected from remove.
    const struct {
        const char* what;
        std::function<bool(const SecretServiceSession&)> spoil;
        std::string warning;        // in standard error of the add
        std::string removeWarning;  // in standard error of the remove ("": none)
    } cases[] = {
        {"a locked keyring, and no prompt to unlock it", [](const SecretServiceSession& s) { return s.Lock(); },
         "the Secret Service refused (", ""},
        {"a keyring daemon that answers nothing",
         [](const SecretServiceSession& s) {
             // Freeze reports no result, so the case counts it as done. Lock's own result is
             // returned, so a failed lock stops the case at the assertion that calls spoil.
             s.Freeze();
             return true;
         },
         "no Secret Service answered within 5 s",
         "the password of \"work\" may still be in the Secret Service (no Secret Service answered within 5 s)"},
        {"a session bus that answers nothing",
         [](const SecretServiceSession& s) {
             s.FreezeBus();
             return true;
         },
         "no Secret Service answered within 5 s",
         "the password of \"work\" may still be in the Secret Service (no Secret Service answered within 5 s)"},
    };
    // Each case gets a fresh home, because a spoiled service cannot be used again.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WithSecretService home;
        // GTEST_SKIP returns from the whole test function, so a missing program skips every case,
        // not just this one.
        if (const std::string missing = home.Missing(); !missing.empty())
            GTEST_SKIP() << missing;
        ASSERT_TRUE(home.secrets.Running()) << home.secrets.Why();
        ASSERT_TRUE(c.spoil(home.secrets)) << home.secrets.Log();
        const std::string password = home.sandbox.server.Password();

        auto started = Clock::now();
        const ProcessResult add = home.VexStore(
            {"account", "add", "work", home.sandbox.server.Url("/"), home.sandbox.server.User()}, password + "\n");
        // kNoHang (30 s) leaves room for the 5 s give-up, while a call that waits on the frozen
        // daemon or bus without limit fails here.
        EXPECT_LT(Clock::now() - started, kNoHang);
        EXPECT_EQ(add.exitStatus, 0) << add.err;
        EXPECT_NE(add.err.find(c.warning), std::string::npos) << add.err;
        EXPECT_NE(add.err.find("the password is kept in the file \"" + home.sandbox.PasswordFile()
                               + "\", readable only by you"),
                  std::string::npos)
            << add.err;
        // Masking with 0777 keeps only the permission bits. For example, a regular file with mode
        // 0100600 gives 0600, readable and writable by the owner alone.
        struct stat info {};
        ASSERT_EQ(stat(home.sandbox.PasswordFile().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        // The list must hold exactly one entry, the password file: the service, even when it
        // failed, must not keep a readable copy elsewhere.
        EXPECT_EQ(home.FilesWith(password), std::vector<std::string>{home.sandbox.PasswordFile()});

        // The file's password logs on, without asking the service.
        started = Clock::now();
        const ProcessResult test = home.VexStore({"account", "test", "work"});
        EXPECT_LT(Clock::now() - started, kNoHang);
        EXPECT_EQ(test.exitStatus, 0) << test.err;
        EXPECT_NE(test.out.find("\\\\work\\Work"), std::string::npos) << test.out << test.err;

        started = Clock::now();
        const ProcessResult remove = home.VexStore({"account", "remove", "work"});
        EXPECT_LT(Clock::now() - started, kNoHang);
        EXPECT_EQ(remove.exitStatus, 0) << remove.err;
        // A locked keyring lets remove finish without a warning. With a frozen daemon or bus,
        // remove cannot know whether the service still holds a password, so it says so.
        if (c.removeWarning.empty())
            EXPECT_EQ(remove.err, "");
        else
            EXPECT_NE(remove.err.find(c.removeWarning), std::string::npos) << remove.err;
        // The file goes even when the service cannot be reached, because "work" was the only
        // account.
        EXPECT_FALSE(fs::exists(home.sandbox.PasswordFile()));

        for (const ProcessResult* r : {&add, &test, &remove})
            EXPECT_EQ((r->out + r->err).find(password), std::string::npos);
    }
}

// The password is stored while the service works, and the service is spoiled only afterwards.
// Reading it back and forgetting it must then each fail with a warning that names the cause,
// within kNoHang.
TEST(SecretService, APasswordTheServiceCannotGiveBackOrForgetIsSaidSoInBoundedTime)
{
    const struct {
        const char* what;
        std::function<bool(const SecretServiceSession&)> spoil;
        std::string why;  // in the warning
    } cases[] = {
        {"the keyring locked since", [](const SecretServiceSession& s) { return s.Lock(); },
         "(the Secret Service keeps it locked)"},
        {"a keyring daemon that answers nothing",
         [](const SecretServiceSession& s) {
             s.Freeze();
             return true;
         },
         "(no Secret Service answered within 5 s)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WithSecretService home;
        if (const std::string missing = home.Missing(); !missing.empty())
            GTEST_SKIP() << missing;
        ASSERT_TRUE(home.secrets.Running()) << home.secrets.Why();
        const ProcessResult add = home.VexStore(
            {"account", "add", "work", home.sandbox.server.Url("/"), home.sandbox.server.User()},
            home.sandbox.server.Password() + "\n");
        // An add with an empty standard error used the service, not the file. The next line
        // confirms the password is in the keyring.
        ASSERT_EQ(add.err, "");
        ASSERT_EQ(home.Kept("work"), home.sandbox.server.Password());
        ASSERT_TRUE(c.spoil(home.secrets)) << home.secrets.Log();

        auto started = Clock::now();
        const ProcessResult test = home.VexStore({"account", "test", "work"});
        EXPECT_LT(Clock::now() - started, kNoHang);
        // With no password found, the logon goes out without one and the server refuses it. Both
        // the warning and the refusal must appear.
        EXPECT_EQ(test.exitStatus, 1);
        EXPECT_NE(test.err.find("warning: no password could be found for the account \"work\" " + c.why),
                  std::string::npos)
            << test.err;
        EXPECT_NE(test.err.find("the server refused the user name or password"), std::string::npos) << test.err;

        started = Clock::now();
        const ProcessResult remove = home.VexStore({"account", "remove", "work"});
        EXPECT_LT(Clock::now() - started, kNoHang);
        EXPECT_EQ(remove.exitStatus, 0) << remove.err;
        EXPECT_NE(remove.err.find("warning: the password of \"work\" may still be in the Secret Service " + c.why),
                  std::string::npos)
            << remove.err;
        // Even though the password may remain in the service, remove deletes the account itself,
        // so the list prints nothing.
        EXPECT_EQ(home.VexStore({"account", "list"}).out, "") << "the account itself is gone";
    }
}

#ifdef ORVEL_PATH
// The account's calendar is written through and read back by the program, with the password coming
// from the service. Then the keyring is locked, and the lock must be reported as such.
TEST(SecretService, TheProgramReadsAndWritesAnAccountWhosePasswordIsInTheService)
{
    WithSecretService home;
    if (const std::string missing = home.Missing(); !missing.empty())
        GTEST_SKIP() << missing;
    ASSERT_TRUE(home.secrets.Running()) << home.secrets.Why();
    const std::string password = home.sandbox.server.Password();
    ASSERT_EQ(home.VexStore({"account", "add", "work", home.sandbox.server.Url("/"), home.sandbox.server.User()},
                            password + "\n")
                  .err,
              "");
    const fs::path in = home.sandbox.root.Path() / "in", out = home.sandbox.root.Path() / "out";
    fs::create_directories(out);
    // One event with CRLF line ends. Its DTSTART and DTEND are fixed, so the reading after the
    // round trip can be compared exactly.
    ostrel::testing::WriteFile(in / "meeting.ics",
                               "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Ostrel tests//EN\r\nBEGIN:VEVENT\r\n"
                               "UID:kept-1@ostrel.test\r\nDTSTAMP:20240101T000000Z\r\nDTSTART:20240510T090000Z\r\n"
                               "DTEND:20240510T094500Z\r\nSUMMARY:Planning\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    // The file is read by a parser separate from the code under test. An empty result means that
    // parser is unavailable, and the test is skipped.
    const auto original = ostrel::testing::IndependentCalendarReading({in / "meeting.ics"}, home.sandbox.root.Path());
    if (!original)
        GTEST_SKIP() << "/usr/bin/python3 with the icalendar module is not installed";

    // Prepends the program path and runs it with the home's environment, so the program reaches
    // the private keyring.
    auto orvel = [&](std::vector<std::string> args) {
        args.insert(args.begin(), ORVEL_PATH);
        return ostrel::testing::RunProcess(args, home.Environment(), home.sandbox.root.Path());
    };
    // The first call's output must report one appointment, the event written above.
    const ProcessResult imported = orvel({"-x", "0", "\\\\work\\Work", "-1", in.string() + "/", "0"});
    ASSERT_EQ(imported.exitStatus, 0) << imported.out << imported.err;
    EXPECT_NE(imported.out.find("1 appointment"), std::string::npos) << imported.out;
    // The second call writes the account's calendar into "out". Its independent reading must equal
    // the original's, so the event must come back from the server unchanged.
    const ProcessResult exported = orvel({"-x", "1", "\\\\work\\Work", "-1", out.string() + "/", "-1", "false"});
    ASSERT_EQ(exported.exitStatus, 0) << exported.out << exported.err;
    EXPECT_EQ(ostrel::testing::IndependentCalendarReading({out.string()}, home.sandbox.root.Path()), original);

    // No fallback file was made, and no file under the sandbox holds the password.
    EXPECT_FALSE(fs::exists(home.sandbox.PasswordFile()));
    EXPECT_EQ(home.FilesWith(password), std::vector<std::string>{});
    for (const ProcessResult* r : {&imported, &exported})
        EXPECT_EQ((r->out + r->err).find(password), std::string::npos);

    // A keyring locked since is named as such, not taken for a wrong password.
    ASSERT_TRUE(home.secrets.Lock()) << home.secrets.Log();
    // A separate empty folder is used, so that "nothing was written" can be checked with is_empty.
    fs::create_directories(out / "again");
    const ProcessResult locked =
        orvel({"-x", "1", "\\\\work\\Work", "-1", (out / "again").string() + "/", "-1", "false"});
    EXPECT_NE(locked.exitStatus, 0);
    EXPECT_NE((locked.out + locked.err).find("the password of \"work\" cannot be read: the Secret Service keeps it locked"),
              std::string::npos)
        << locked.out << locked.err;
    // The locked keyring must not be reported as a refused logon.
    EXPECT_EQ((locked.out + locked.err).find("refused the user name or password"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(out / "again"));
}
#endif

} // namespace
} // namespace caldavstoretest

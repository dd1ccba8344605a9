// The store's own command for CalDAV accounts, run as a user runs it, against radicale on
// loopback, without a Secret Service (as on CI): the password goes to the 0600 file and nowhere else.
#include "tests/storecaldav/CalDavSandbox.h"
#include "tests/storecaldav/FilesHolding.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace caldavstoretest {
namespace {

// The steps share one sandbox and run in order. There is no Secret Service here, so every add
// falls back to the password file with a warning on standard error.
TEST(VexStoreCommand, AccountsAreAddedListedTestedAndRemovedAndThePasswordStaysInItsFile)
{
    CalDavSandbox sandbox;
    if (!sandbox.server.Running())
        GTEST_SKIP() << sandbox.server.Why();
    const std::string url = sandbox.server.Url("/");
    const std::string user = sandbox.server.User();
    const std::string password = sandbox.server.Password();
    const std::string wrongPassword = "wrong pass 12";

    struct Step {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        int exitStatus;
        std::string inOut;  // in standard output ("" : nothing asked)
        std::string inErr;  // in standard error
    };
    // "WORK" clashes with "work", so names are compared without case. In these steps, status 2
    // goes with a bad address, a bad name or a missing command, and status 1 with a refused or
    // unknown account. The list prints one tab-separated line per account, "typo" before "work"
    // even though "work" was added first.
    const Step steps[] = {
        {"add, the password from standard input", {"account", "add", "work", url, user}, password + "\n", 0,
         "Account \"work\" added.", "no Secret Service answered; the password is kept in the file \""
                                        + sandbox.PasswordFile() + "\""},
        {"a name once only, whatever its case", {"account", "add", "WORK", url, user}, password + "\n", 1, "",
         "exists already"},
        {"an address that is not http or https", {"account", "add", "other", "ftp://127.0.0.1/", user}, "", 2, "",
         "must begin with http:// or https://"},
        {"a name that would break a folder path", {"account", "add", "a\\b", url}, "", 2, "", "cannot name an account"},
        {"the embedded store's name", {"account", "add", "Personal Folders", url}, "", 2, "", "cannot name an account"},
        {"a second account, with a wrong password", {"account", "add", "typo", url, user}, wrongPassword + "\n", 0,
         "Account \"typo\" added.", "no Secret Service answered"},
        {"list", {"account", "list"}, "", 0, "typo\t" + url + "\t" + user + "\nwork\t" + url + "\t" + user + "\n", ""},
        {"test logs on and lists the calendars", {"account", "test", "work"}, "", 0, "\\\\work\\Work\t/alice/work/", ""},
        {"test with the wrong password", {"account", "test", "typo"}, "", 1, "",
         "the server refused the user name or password"},
        {"test of an unknown account", {"account", "test", "nobody"}, "", 1, "", "no account \"nobody\""},
        {"remove", {"account", "remove", "typo"}, "", 0, "Account \"typo\" removed.", ""},
        {"removed means gone", {"account", "list"}, "", 0, "work\t" + url + "\t" + user + "\n", ""},
        {"remove of an unknown account", {"account", "remove", "typo"}, "", 1, "", "no account \"typo\""},
        {"no command", {"account"}, "", 2, "", "Usage: vexstore account add NAME URL [USER]"},
    };
    std::string everythingShown;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const ProcessResult r = sandbox.VexStore(step.args, step.input);
        everythingShown += r.out + r.err;
        EXPECT_EQ(r.exitStatus, step.exitStatus) << r.out << r.err;
        // Here empty inOut means standard output must be empty, not that output goes unchecked.
        if (step.inOut.empty())
            EXPECT_EQ(r.out, "");
        else
            EXPECT_NE(r.out.find(step.inOut), std::string::npos) << r.out;
        if (step.inErr.empty())
            EXPECT_EQ(r.err, "");
        else
            EXPECT_NE(r.err.find(step.inErr), std::string::npos) << r.err;
    }

    // The passwords: in the 0600 file only, never in what was shown, the profile or its log.
    struct stat info {};
    // The file must still exist, since "work" remains, and carry mode 0600.
    ASSERT_EQ(stat(sandbox.PasswordFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Excluded from the search because the server keeps its users' passwords there.
    const fs::path radicale = sandbox.root.Path() / "radicale";  // the server's own password list
    EXPECT_EQ(FilesHolding(sandbox.root.Path(), password, radicale), std::vector<std::string>{sandbox.PasswordFile()});
    // The file remains for "work", yet the wrong password is gone from it, so removing "typo"
    // rewrote the file without it.
    EXPECT_TRUE(FilesHolding(sandbox.root.Path(), wrongPassword, radicale).empty()) << "forgotten with its account";
    EXPECT_EQ(everythingShown.find(password), std::string::npos);
    EXPECT_EQ(everythingShown.find(wrongPassword), std::string::npos);

    // The last account removed takes the file with it.
    EXPECT_EQ(sandbox.VexStore({"account", "remove", "work"}).exitStatus, 0);
    EXPECT_FALSE(fs::exists(sandbox.PasswordFile()));
    EXPECT_EQ(sandbox.VexStore({"account", "list"}).out, "");
}

// With no bus to reach, add must still succeed and store the password in the file.
TEST(VexStoreCommand, WithoutAnySessionBusThePasswordGoesToTheFileAtOnce)
{
    // No bus address and a runtime folder without a bus: libsecret is not even tried.
    CalDavSandbox sandbox;
    auto env = sandbox.Environment();
    // An empty bus address means there is no session bus to reach through the environment.
    env["DBUS_SESSION_BUS_ADDRESS"] = "";
    // The runtime folder exists but holds no bus, so no bus can be found there either.
    fs::create_directories(env["XDG_RUNTIME_DIR"]);
    // The address under .invalid cannot resolve, so exit status 0 shows that add succeeds without
    // reaching the server.
    const ProcessResult r = RunProcessWithInput(
        {VEXSTORE_PATH, "account", "add", "home", "https://calendar.invalid/", "bob"}, env, "pa55word\n",
        sandbox.root.Path());
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.err.find("no Secret Service answered"), std::string::npos) << r.err;
    // The file must hold something, the password having gone there.
    EXPECT_NE(ostrel::testing::ReadFile(sandbox.PasswordFile()).size(), 0u);
    // The password must not appear in the warning that names the file.
    EXPECT_EQ(r.err.find("pa55word"), std::string::npos);
}

} // namespace
} // namespace caldavstoretest

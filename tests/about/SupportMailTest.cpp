// The support request mail: its parts, and what xdg-email receives.
#include "diagnostics/SupportMail.h"

#include "platform/Exceptions.h"
#include "tests/about/AboutTestSupport.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using testing::RecordedArguments;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;
using testing::WriteStandIn;

// Plain line feeds: xdg-email encodes each one as a line break of the message, so a carriage
// return before it would reach the mail as a second break.
const char* const kBody =
    "Please describe your problem here.\n\n"
    "System: Debian GNU/Linux 12 (bookworm)\n"
    "Store: 16.0.0.17328 64-bit\n";

// The log and settings paths point into the given folder but are not created here; each test
// writes the files it needs.
SupportMailFacts Facts(const TempDir& dir)
{
    return {"Ostrel", "3.22.6207", "Debian GNU/Linux 12 (bookworm)", "16.0.0.17328",
            dir.File("error.log"), dir.File("config.xml")};
}

// The recipient's name is the bare address, while its address carries the "SMTP:" prefix. The body
// must match kBody byte for byte.
TEST(SupportMail, RecipientSubjectAndBodyBytes)
{
    TempDir dir;
    SupportMail mail = BuildSupportMail(Facts(dir));
    EXPECT_EQ(mail.recipient.name, "support@vexora.example.org");
    EXPECT_EQ(mail.recipient.address, "SMTP:support@vexora.example.org");
    EXPECT_EQ(mail.subject, "Ostrel 3.22.6207 support request");
    EXPECT_EQ(mail.body, kBody);
}

TEST(SupportMail, EmptyValuesLeaveTheirPlacesEmpty)
{
    TempDir dir;
    SupportMailFacts facts = Facts(dir);
    facts.versionText.clear();        // program without a version
    facts.officeVersion.clear();      // no store session at start-up
    facts.windowsProductName.clear(); // no os-release
    // Empty values are inserted as they are, so the fixed text around them stays: the subject gets
    // two spaces and the store line keeps " 64-bit".
    SupportMail mail = BuildSupportMail(facts);
    EXPECT_EQ(mail.subject, "Ostrel  support request");
    EXPECT_EQ(mail.body, "Please describe your problem here.\n\n"
                         "System: \n"
                         "Store:  64-bit\n");
}

// Only files that exist are attached, the log always before the settings, and each display name is
// the file's plain name.
TEST(SupportMail, AttachesExistingFilesLogFirst)
{
    struct Case {
        const char* what;
        bool log;
        bool settings;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"neither file", false, false, {}},
        {"only the log", true, false, {"error.log"}},
        {"only the settings", false, true, {"config.xml"}},
        {"both, log first", true, true, {"error.log", "config.xml"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        if (c.log)
            WriteFile(dir.File("error.log"), "log\n");
        if (c.settings)
            WriteFile(dir.File("config.xml"), "<x/>");
        SupportMail mail = BuildSupportMail(Facts(dir));
        ASSERT_EQ(mail.attachments.size(), c.names.size());
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            EXPECT_EQ(mail.attachments[i].path, dir.File(c.names[i]));
            EXPECT_EQ(mail.attachments[i].displayName, c.names[i]);
        }
    }
}

TEST(SupportMail, FolderNamedLikeTheLogIsNotAttached)
{
    TempDir dir;
    // A folder at the log's path is not attached, so a path must name a file to be attached.
    std::filesystem::create_directory(dir.File("error.log"));
    WriteFile(dir.File("config.xml"), "<x/>");
    SupportMail mail = BuildSupportMail(Facts(dir));
    ASSERT_EQ(mail.attachments.size(), 1u);
    EXPECT_EQ(mail.attachments[0].displayName, "config.xml");
}

TEST(SupportMail, XdgEmailReceivesTheMailAsArguments)
{
    TempDir dir;
    WriteFile(dir.File("error.log"), "log\n");
    WriteFile(dir.File("config.xml"), "<x/>");
    std::filesystem::create_directory(dir.File("bin"));
    WriteStandIn(dir.File("bin"), "xdg-email", dir.File("mail.args"));
    ScopedEnv path("PATH", dir.File("bin") + ":/usr/bin:/bin");

    SendSupportMail(BuildSupportMail(Facts(dir)));

    auto argv = RecordedArguments(dir.File("mail.args"));
    ASSERT_TRUE(argv) << "xdg-email was not started";
    std::vector<std::string> expected = {
        "xdg-email", "--subject", "Ostrel 3.22.6207 support request", "--body", kBody,
        "--attach", dir.File("error.log"), "--attach", dir.File("config.xml"),
        "support@vexora.example.org"};
    EXPECT_EQ(*argv, expected);
}

TEST(SupportMail, TextsReachTheMailProgramVerbatimAndRunNothing)
{
    TempDir dir;
    std::filesystem::create_directory(dir.File("bin"));
    WriteStandIn(dir.File("bin"), "xdg-email", dir.File("mail.args"));
    ScopedEnv path("PATH", dir.File("bin") + ":/usr/bin:/bin");

    SupportMailFacts facts = Facts(dir);
    // The text holds shell quoting, command substitutions and a fake --attach. Six recorded
    // arguments mean it arrived as part of the body alone, and the missing marker files show that
    // no shell ran it. "-V" likewise stays inside the body and never becomes an option.
    const std::string hostile = "x\"; touch '" + dir.File("pwned") + "'; $(touch " + dir.File("pwned2") + ") `id` --attach /etc/passwd";
    facts.windowsProductName = hostile;
    facts.officeVersion = "-V";
    SendSupportMail(BuildSupportMail(facts));

    auto argv = RecordedArguments(dir.File("mail.args"));
    ASSERT_TRUE(argv);
    ASSERT_EQ(argv->size(), 6u) << "no attachment exists, so nothing but subject, body and recipient";
    EXPECT_EQ((*argv)[4], "Please describe your problem here.\n\nSystem: " + hostile + "\nStore: -V 64-bit\n");
    EXPECT_FALSE(std::filesystem::exists(dir.File("pwned")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("pwned2")));
}

TEST(SupportMail, FailuresOfTheMailProgramRaise)
{
    struct Case {
        const char* what;
        bool installed;
        int exitCode;
        std::string message;
    };
    // A missing xdg-email and exit code 3 both give the no-mail-client message. Any other failing
    // exit code is reported with its number.
    const Case cases[] = {
        {"xdg-email not on PATH", false, 0, kNoMailClientMessage},
        {"xdg-email finds no mail program", true, 3, kNoMailClientMessage},
        {"the mail program fails", true, 4, "The mail program could not take the message (xdg-email exit code 4)"},
        {"an attachment vanished in between", true, 2, "The mail program could not take the message (xdg-email exit code 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::filesystem::create_directory(dir.File("bin"));
        if (c.installed)
            WriteStandIn(dir.File("bin"), "xdg-email", dir.File("mail.args"), c.exitCode);
        ScopedEnv path("PATH", dir.File("bin"));
        try {
            SendSupportMail(BuildSupportMail(Facts(dir)));
            ADD_FAILURE() << "no error raised";
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
            // The failure is raised as the plain Exception class, not a subclass.
            EXPECT_STREQ(e.ClassName(), "Exception");
        }
        EXPECT_EQ(RecordedArguments(dir.File("mail.args")).has_value(), c.installed);
    }
}

} // namespace
} // namespace ostrel

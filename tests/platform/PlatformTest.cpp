// The small layers that stand in for the desktop's services.
#include "diagnostics/VexUtils.h"
#include "platform/Exceptions.h"
#include "platform/MessagePump.h"
#include "platform/OleDate.h"
#include "platform/Paths.h"
#include "platform/Shell.h"
#include "platform/SystemInfo.h"
#include "platform/WebAddress.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <regex>
#include <set>
#include <thread>

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

TEST(Guid, FormatAndUniqueness)
{
    const std::regex shape("\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string guid = CreateGuid();
        ASSERT_EQ(guid.size(), 38u);
        EXPECT_TRUE(std::regex_match(guid, shape)) << guid;
        seen.insert(guid);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Paths, FoldersFollowTheEnvironment)
{
    {
        ScopedEnv config("XDG_CONFIG_HOME", "/cfg/home/");
        ScopedEnv tmp("TMPDIR", "/scratch");
        EXPECT_EQ(platform::AppDataFolder(), "/cfg/home");
        EXPECT_EQ(platform::TempFolder(), "/scratch");
        EXPECT_EQ(SettingsFolderPath("Ostrel"), "/cfg/home/Vexora/Ostrel");
    }
    {
        ScopedEnv config("XDG_CONFIG_HOME", nullptr);
        ScopedEnv data("XDG_DATA_HOME", "");
        ScopedEnv home("HOME", "/home/someone");
        ScopedEnv tmp("TMPDIR", nullptr);
        EXPECT_EQ(platform::AppDataFolder(), "/home/someone/.config");
        EXPECT_EQ(platform::DataHomeFolder(), "/home/someone/.local/share");
        EXPECT_EQ(platform::TempFolder(), "/tmp");
    }
}

TEST(Paths, ProgramPathAndNameParts)
{
    EXPECT_EQ(platform::ProgramFileName(), "platform_tests");
    EXPECT_EQ(platform::ProgramFolder() + "/platform_tests", platform::ProgramPath());

    EXPECT_EQ(platform::ExtractFilePath("/a/b/c.ics"), "/a/b/");
    EXPECT_EQ(platform::ExtractFilePath("c.ics"), "");
    EXPECT_EQ(platform::ExtractFileName("/a/b/c.ics"), "c.ics");
    EXPECT_EQ(platform::IncludeTrailingPathDelimiter("/a"), "/a/");
    EXPECT_EQ(platform::IncludeTrailingPathDelimiter("/"), "/");
}

TEST(Paths, CommonFilesFolderCanBeRedirected)
{
    const std::string builtIn = platform::CommonFilesFolder();
    EXPECT_FALSE(builtIn.empty());
    platform::SetCommonFilesFolderOverride("/opt/common/");
    EXPECT_EQ(platform::CommonFilesFolder(), "/opt/common");
    platform::SetCommonFilesFolderOverride("");
    EXPECT_EQ(platform::CommonFilesFolder(), builtIn);
}

TEST(Shell, StartsProgramsWithAnArgumentVectorNeverAShellLine)
{
    TempDir temp;
    const fs::path script = temp.Path() / "record-args";
    const fs::path record = temp.Path() / "args.txt";
    testing::WriteFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"" + record.string()
                                   + ".tmp\"\nmv \"" + record.string() + ".tmp\" \"" + record.string() + "\"\n");
    fs::permissions(script, fs::perms::owner_all);
    // Shell metacharacters arrive as plain text.
    ASSERT_TRUE(platform::ShellExecute({script.string(), "a b", "$(touch pwned)", "x;y"}));
    for (int i = 0; i < 500 && !fs::exists(record); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(testing::ReadFile(record), "[a b]\n[$(touch pwned)]\n[x;y]\n");
    EXPECT_FALSE(fs::exists(temp.Path() / "pwned"));

    EXPECT_FALSE(platform::ShellExecute({(temp.Path() / "no-such-program").string()}));
    EXPECT_FALSE(platform::ShellExecute({}));
}

TEST(Shell, FindsProgramsOnThePath)
{
    TempDir temp;
    const fs::path tool = temp.Path() / "mytool";
    testing::WriteFile(tool, "#!/bin/sh\n");
    fs::permissions(tool, fs::perms::owner_all);
    ScopedEnv path("PATH", (temp.Path().string() + ":/usr/bin").c_str());
    EXPECT_EQ(platform::FindOnPath("mytool"), tool.string());
    EXPECT_EQ(platform::FindOnPath("surely-not-installed-anywhere"), "");
}

TEST(Shell, SilentFolderDeletion)
{
    TempDir temp;
    const fs::path folder = temp.Path() / "work";
    testing::WriteFile(folder / "a/b/c.ics", "x");
    platform::DeleteFolderSilently(folder.string());
    EXPECT_FALSE(fs::exists(folder));
    // Missing folders and empty names are no error.
    EXPECT_NO_THROW(platform::DeleteFolderSilently(folder.string()));
    EXPECT_NO_THROW(platform::DeleteFolderSilently(""));
}

TEST(Shell, FolderDeletionLetsTheCallerRunBetweenEntries)
{
    // A temporary folder of many pieces: the window's messages run between the removals, and a
    // link inside is removed, not followed.
    TempDir temp;
    const fs::path folder = temp.Path() / "work";
    for (int i = 0; i < 50; ++i)
        testing::WriteFile(folder / ("piece." + std::to_string(i) + ".ics"), "x");
    testing::WriteFile(folder / "sub/deeper.ics", "x");
    testing::WriteFile(temp.Path() / "outside/keep.ics", "x");
    fs::create_directory_symlink(temp.Path() / "outside", folder / "link");
    int calls = 0;
    std::size_t leftWhenHalfway = 0;
    platform::DeleteFolderSilently(folder.string(), [&] {
        if (++calls == 26)
            leftWhenHalfway = static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    });
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_GE(calls, 53);   // 50 pieces, the folder below, its file, the link
    EXPECT_GT(leftWhenHalfway, 0u);
    EXPECT_TRUE(fs::exists(temp.Path() / "outside/keep.ics"));
    EXPECT_NO_THROW(platform::DeleteFolderSilently((temp.Path() / "missing").string(), [&] { ++calls; }));
}

TEST(SystemInfo, ProductNameFromOsRelease)
{
    TempDir temp;
    struct Case {
        const char* content;
        const char* name;
    } cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME=Plain\n", "Plain"},
        {"PRETTY_NAME='Single quoted'\n", "Single quoted"},
        {"NAME=x\n", ""},
    };
    for (const auto& c : cases) {
        testing::WriteFile(temp.Path() / "os-release", c.content);
        EXPECT_EQ(platform::WindowsProductName((temp.Path() / "os-release").string()), c.name);
    }
    EXPECT_EQ(platform::WindowsProductName((temp.Path() / "missing").string()), "");
}

TEST(MessagePump, ThrottledByTimeAndSilentWithoutAPump)
{
    EXPECT_NO_THROW(platform::ProcessMessages());
    int runs = 0;
    platform::SetMessagePump([&runs] { ++runs; });
    platform::ProcessMessages();
    EXPECT_EQ(runs, 1);
    for (int i = 0; i < 100000; ++i)
        platform::ProcessMessages();
    // A tight loop lets messages run only every few milliseconds, never once per call.
    EXPECT_LT(runs, 1000);
    const int before = runs;
    platform::ProcessMessagesNow();
    EXPECT_EQ(runs, before + 1);
    platform::SetMessagePump({});
    platform::ProcessMessagesNow();
    EXPECT_EQ(runs, before + 1);
}

TEST(OleDate, EncodesAndDecodesDays)
{
    struct Case {
        platform::DateParts parts;
        double value;
    } cases[] = {
        {{1899, 12, 30, 0, 0, 0, 0}, 0.0},
        {{1900, 3, 1, 0, 0, 0, 0}, 61.0},
        {{2026, 12, 12, 18, 30, 0, 0}, 46368.0 + 18.5 / 24},
        {{1899, 12, 29, 6, 0, 0, 0}, -1.25},   // before the epoch the time still counts forward
        {{2000, 2, 29, 23, 59, 59, 999}, 36585.0 + 86399.999 / 86400},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(platform::EncodeOleDate(c.parts), c.value, 1e-9);
        platform::DateParts back = platform::DecodeOleDate(c.value);
        EXPECT_EQ(back.year, c.parts.year);
        EXPECT_EQ(back.month, c.parts.month);
        EXPECT_EQ(back.day, c.parts.day);
        EXPECT_EQ(back.hour, c.parts.hour);
        EXPECT_EQ(back.minute, c.parts.minute);
        EXPECT_EQ(back.second, c.parts.second);
        EXPECT_EQ(back.millisecond, c.parts.millisecond);
    }
    const double now = platform::NowAsOleDate();
    EXPECT_GT(now, 46000.0);
    EXPECT_LT(now, 80000.0);
}

TEST(Exceptions, ClassNamesAreTheLogsAndTheStartUpsKinds)
{
    EXPECT_STREQ(Exception("x").ClassName(), "Exception");
    EOleSysError ole("y", static_cast<std::int32_t>(0x800401FA));
    EXPECT_STREQ(ExceptionClassName(ole), "EOleSysError");
    EXPECT_EQ(static_cast<std::uint32_t>(ole.ErrorCode()), 0x800401FAu);
    EXPECT_STREQ(EIntfCastError().what(), "Interface not supported");
    EXPECT_STREQ(ExceptionClassName(std::runtime_error("z")), "std::exception");
}

TEST(WebAddress, PasswordsAreMasked)
{
    struct Case {
        const char* address;
        const char* shown;
    } cases[] = {
        {"https://user:secret@host/cal.ics", "https://user:***@host/cal.ics"},
        {"webcal://user:secret@host:8443/a/b.ics?x=1#y", "webcal://user:***@host:8443/a/b.ics?x=1#y"},
        {"http://user:s%40cret@127.0.0.1/", "http://user:***@127.0.0.1/"},
        // The host part ends at the first "/", "?" or "#"; its last "@" ends the user part.
        {"https://user:se@cr:et@host/", "https://user:***@host/"},
        {"https://:secret@host", "https://:***@host"},
        {"https://user:@host/", "https://user:***@host/"},
        {"user:secret@host/cal.ics", "user:***@host/cal.ics"},   // no scheme
        {"https://host/calendar/ical/name@example.org/basic.ics",
         "https://host/calendar/ical/name@example.org/basic.ics"},   // an "@" in the path
        {"https://host/?login=a:b@c", "https://host/?login=a:b@c"},
        {"https://user@host/cal.ics", "https://user@host/cal.ics"},  // no password
        {"https://host:8443/cal.ics", "https://host:8443/cal.ics"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::MaskAddressPassword(c.address), c.shown) << c.address;
}

} // namespace
} // namespace ostrel

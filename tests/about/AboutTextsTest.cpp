// The About box's texts without a window: version text, captions, markup, notice and readme.
#include "diagnostics/AboutTexts.h"

#include "diagnostics/ProductInfo.h"
#include "platform/Exceptions.h"
#include "tests/about/AboutTestSupport.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// VersionText keeps the first three of the four numbers and drops the fourth, so {3, 22, 6207,
// 52277} gives "3.22.6207"; the cases cover all zeros, the largest 16-bit values and absent
// numbers, which give empty text.
TEST(AboutVersion, ThreeOfFourNumbers)
{
    struct Case {
        std::optional<std::array<int, 4>> numbers;
        const char* text;
    };
    const Case cases[] = {
        {std::array<int, 4>{3, 22, 6207, 52277}, "3.22.6207"},
        {std::array<int, 4>{1, 0, 0, 1}, "1.0.0"},
        {std::array<int, 4>{0, 0, 0, 0}, "0.0.0"},
        {std::array<int, 4>{65535, 65535, 65535, 65535}, "65535.65535.65535"},
        {std::nullopt, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VersionText(c.numbers), c.text);
}

TEST(AboutVersion, ProgramVersionIsTheProjectVersion)
{
    // The program's version must equal the macro OSTREL_TEST_EXPECTED_VERSION exactly, so the two
    // can only change together.
    EXPECT_EQ(ReadAppVersion(), OSTREL_TEST_EXPECTED_VERSION);
}

// The captions are compared as exact strings in the box's own markup (<b>, <p>, <br>, <link>), the
// same markup that LinkMarkupToRichText converts in the next test.
TEST(AboutCaptions, ProductVersionCopyrightAndWebPage)
{
    EXPECT_EQ(AboutCaption("Ostrel", "3.22.6207"),
              "<b>Ostrel</b> version 3.22.6207<p>Copyright \u00A9 2026 Vexora. All rights reserved.");
    EXPECT_EQ(WebPageLinkCaption("Ostrel"), "Ostrel web page:<br><link>https://vexora.example.org/ostrel/");
}

// Only b, br, p and link are recognised as tags, in any letter case. Each <p> closes the current
// paragraph and opens a new one, so "a<p>b" gives "<p>a</p><p>b</p>". Any other angle bracket,
// ampersand or quote is escaped as text.
TEST(AboutMarkup, ConvertsToRichText)
{
    struct Case {
        const char* markup;
        const char* richText;
    };
    // Each link's href is the literal word "link", not the link's text.
    const Case cases[] = {
        {"plain", "<p>plain</p>"},
        {"a<br>b", "<p>a<br>b</p>"},
        {"a<p>b", "<p>a</p><p>b</p>"},
        {"<b>x</b>y", "<p><b>x</b>y</p>"},
        {"<B>x</B><BR>y", "<p><b>x</b><br>y</p>"},
        // A link without its closing tag runs to the end.
        {"go <link>here", "<p>go <a href=\"link\">here</a></p>"},
        {"<link>a</link> b", "<p><a href=\"link\">a</a> b</p>"},
        // Bold carried across a paragraph is closed and reopened.
        {"<b>x<p>y</b>", "<p><b>x</b></p><p><b>y</b></p>"},
        // An unclosed bold is closed at the end; a stray closing tag is dropped.
        {"<b>x", "<p><b>x</b></p>"},
        {"x</b></link>", "<p>x</p>"},
        // Everything else is text, never markup of its own.
        {"a < b & c > \"d\"", "<p>a &lt; b &amp; c &gt; &quot;d&quot;</p>"},
        {"<i>x</i><img src=y>", "<p>&lt;i&gt;x&lt;/i&gt;&lt;img src=y&gt;</p>"},
        {"<", "<p>&lt;</p>"},
        {"<lin", "<p>&lt;lin</p>"},
        {"", "<p></p>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LinkMarkupToRichText(c.markup), c.richText) << "markup: " << c.markup;
}

// Every component must be named on a single notice line together with its licence and source
// address; the three spread over several lines would not pass.
TEST(AboutNotice, NamesWhatTheProgramContainsWithLicenceAndSource)
{
    std::vector<std::string> lines = OpenSourceNoticeLines();
    ASSERT_FALSE(lines.empty());
    for (const auto& c : product::kOpenSourceComponents) {
        SCOPED_TRACE(c.name);
        bool found = false;
        for (const auto& l : lines) {
            if (l.find(c.name) != std::string::npos && l.find(c.licence) != std::string::npos &&
                l.find(c.sourceAddress) != std::string::npos)
                found = true;
        }
        EXPECT_TRUE(found) << "no line names the component with its licence and source address";
    }
    // Each required name only has to be a substring of some component's name, so a longer name
    // containing it also counts.
    const char* const required[] = {"Qt", "libcurl", "libical", "SQLite", "pugixml", "elfutils"};
    for (const char* name : required) {
        bool listed = false;
        for (const auto& c : product::kOpenSourceComponents)
            listed = listed || std::string(c.name).find(name) != std::string::npos;
        EXPECT_TRUE(listed) << name << " is linked but missing from the list";
    }
    for (const auto& l : lines)
        EXPECT_EQ(l.find("JVCL"), std::string::npos) << "names a library the program does not contain: " << l;
}

// Unlike the notice lines, the readme only has to contain each name, licence and source address
// somewhere, not on one line.
TEST(AboutNotice, ReadmeBesideTheProgramCarriesTheSameNotice)
{
    // The readme replaces the notice in the box, so it must not lose any of it.
    std::string readme = ReadFile(std::string(OSTREL_SOURCE_DIR) + "/readme_orvel.txt");
    ASSERT_FALSE(readme.empty());
    for (const auto& c : product::kOpenSourceComponents) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(readme.find(c.name), std::string::npos);
        EXPECT_NE(readme.find(c.licence), std::string::npos);
        EXPECT_NE(readme.find(c.sourceAddress), std::string::npos);
    }
}

TEST(AboutReadme, PathIsBesideTheProgramFile)
{
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
    // /proc/self/exe resolves to the running test binary, so the readme is expected in that
    // binary's folder.
    EXPECT_EQ(ReadmePath(), (exe.parent_path() / "readme_orvel.txt").string());
}

TEST(AboutReadme, LinesDecodedByByteOrderMark)
{
    // Decoding is chosen by the byte order mark. Without a mark, valid UTF-8 is read as UTF-8 and
    // other bytes as Windows-1252, even inside otherwise valid UTF-8. LF, CR and CR LF each end a
    // line, and a final break adds no empty line.
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"UTF-8 with mark", "\xEF\xBB\xBF" "caf\xC3\xA9\r\nline 2", {"caf\u00E9", "line 2"}},
        {"UTF-16 LE with mark", std::string("\xFF\xFE" "a\0\xE9\0\r\0\n\0b\0", 12), {"a\u00E9", "b"}},
        {"UTF-16 BE with mark", std::string("\xFE\xFF\0a\0\xE9\0\n\0b", 10), {"a\u00E9", "b"}},
        {"valid UTF-8 without mark", "\xE2\x80\x93 dash", {"\u2013 dash"}},
        {"Windows-1252 without mark", "\x80 5 \xFC" "ber", {"\u20AC 5 \u00FCber"}},
        {"UTF-8 with a stray Windows-1252 byte", "\xE6\x97\xA5\xE6\x9C\xAC \x85", {"\u65E5\u672C \u2026"}},
        {"LF, CR and CR LF each end a line", "a\nb\rc\r\nd", {"a", "b", "c", "d"}},
        {"empty lines are kept", "a\n\n\nb", {"a", "", "", "b"}},
        {"a final break adds no line", "a\r\n", {"a"}},
        {"a final empty line stays", "a\r\n\r\n", {"a", ""}},
        {"empty file", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case writes its bytes into a fresh temporary folder, so no file is left over from
        // an earlier case.
        TempDir dir;
        WriteFile(dir.File("readme_orvel.txt"), c.bytes);
        auto lines = ReadNoticeFileLines(dir.File("readme_orvel.txt"));
        ASSERT_TRUE(lines);
        EXPECT_EQ(*lines, c.lines);
    }
}

TEST(AboutReadme, MissingFileGivesNothing)
{
    TempDir dir;
    // A missing file and a folder both give an empty result rather than an exception.
    EXPECT_FALSE(ReadNoticeFileLines(dir.File("readme_orvel.txt")));
    std::filesystem::create_directory(dir.File("folder"));
    EXPECT_FALSE(ReadNoticeFileLines(dir.File("folder")));
}

TEST(AboutReadme, UnreadableFileRaisesInOutError)
{
    // A regular file whose reading fails, for any user (file permissions would not stop root).
    const std::string path = "/proc/self/mem";
    ASSERT_TRUE(std::filesystem::is_regular_file(path));
    try {
        ReadNoticeFileLines(path);
        ADD_FAILURE() << "no error raised";
    } catch (const EInOutError& e) {
        // rfind with position 0 is a prefix test: the message must start with the quoted path, and
        // only the system's reason after it is left unchecked.
        EXPECT_EQ(std::string(e.what()).rfind("Cannot read file \"" + path + "\": ", 0), 0u) << e.what();
    }
}

} // namespace
} // namespace ostrel

// The export's file names, its filter texts and its temporary folder, without a store.
#include "export/ExportFileNames.h"
#include "export/ExportFilter.h"
#include "diagnostics/TemporaryFolder.h"
#include "platform/OleDate.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Builds an OLE date, a day count with the time as its fraction, from calendar parts; the hour and
// minute default to zero, so Ole(2024, 1, 1) is midnight at the start of that day.
double Ole(int y, int mo, int d, int h = 0, int mi = 0)
{
    platform::DateParts parts;
    parts.year = y;
    parts.month = mo;
    parts.day = d;
    parts.hour = h;
    parts.minute = mi;
    return platform::EncodeOleDate(parts);
}

// Walks the string one character at a time and returns false at the first lead byte, or
// continuation byte, that does not fit the UTF-8 pattern.
bool ValidUtf8(const std::string& s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Reads the sequence length from the lead byte: below 0x80 is one byte, 110xxxxx two,
        // 1110xxxx three, 11110xxx four; anything else, such as a stray continuation byte, gives
        // 0. For example, é is C3 A9, and C3 >> 5 is 6, so it takes two bytes.
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // A sequence that runs past the end, such as a lead byte C3 as the last byte, is invalid.
        if (n == 0 || i + n > s.size())
            return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

TEST(ReplaceInvalidFileNameChars, ReplacesTheTenCharactersAndControlCharacters)
{
    struct Case {
        std::string text;
        std::string replacement;
        std::string expected;
    } cases[] = {
        {"Team: Weekly", "_", "Team_ Weekly"},
        {":/*\\?><|&\"", "_", "__________"},
        {"a:b/c", "", "abc"},                              // the result may shrink, also to nothing
        {"::", "", ""},
        {"Tab\there", "_", "Tab_here"},                    // control characters go as well
        {"line\r\nbreak", "_", "line__break"},
        {std::string("nul\0x", 5), "_", "nul_x"},
        {"del\x7f", "_", "del_"},
        {"Größe – Ünïcödé 日本 (1) .,;'!#%", "_", "Größe – Ünïcödé 日本 (1) .,;'!#%"},   // nothing else touched
        {"a:b", "*x", "a*xxb"},                            // in order: ":" first, then the "*" it brought
        {"", "_", ""},
    };
    // Each failure prints its input, so the failing row can be told apart.
    for (const Case& c : cases)
        EXPECT_EQ(ReplaceInvalidFileNameChars(c.text, c.replacement), c.expected) << c.text;
}

// The limit is in bytes, and a character that would be split is dropped whole. For "a日" with a
// limit of 3, only one of the three bytes of 日 fits, so the result is "a". The four-byte emoji
// with a limit of 3 leaves nothing at all.
TEST(TruncateUtf8, CutsOnlyAtCharacterBoundaries)
{
    EXPECT_EQ(TruncateUtf8("abc", 5), "abc");
    EXPECT_EQ(TruncateUtf8("abcdef", 3), "abc");
    EXPECT_EQ(TruncateUtf8("aé", 2), "a");            // é is two bytes
    EXPECT_EQ(TruncateUtf8("a日", 3), "a");            // 日 is three bytes
    EXPECT_EQ(TruncateUtf8("a日", 4), "a日");
    EXPECT_EQ(TruncateUtf8("😀x", 3), "");
}

// Name gives a path in the fixture's folder, and Take writes a one-byte file there, so that name
// counts as taken.
class UniqueNames : public ::testing::Test {
protected:
    std::string Name(const std::string& name) const { return dir / name; }
    void Take(const std::string& name) const { testing::WriteFile(dir / name, "x"); }
    TempDir dir;
};

TEST_F(UniqueNames, FirstFreeNameOfTheSeries)
{
    struct Case {
        std::vector<std::string> existing;
        std::string asked;
        std::string expected;
    } cases[] = {
        {{}, "Meeting.ics", "Meeting.ics"},
        {{"Meeting.ics"}, "Meeting.ics", "Meeting (2).ics"},
        {{"Meeting.ics", "Meeting (2).ics"}, "Meeting.ics", "Meeting (3).ics"},
        {{"Meeting.ics", "Meeting (3).ics"}, "Meeting.ics", "Meeting (2).ics"},   // the first gap
        {{".ics"}, ".ics", " (2).ics"},                                          // no subject
        {{"README"}, "README", "README (2)"},                                    // no extension
        {{"v1.2 notes.ics"}, "v1.2 notes.ics", "v1.2 notes (2).ics"},            // the last dot
        {{"Meeting.ics"}, "Meeting.vcs", "Meeting.vcs"},
    };
    for (const Case& c : cases) {
        // Each row gets its own empty folder, so the files of one row never take names in the
        // next.
        TempDir fresh;
        for (const auto& e : c.existing)
            testing::WriteFile(fresh / e, "x");
        EXPECT_EQ(GetUniqueFileName(fresh / c.asked), fresh / c.expected) << c.asked;
    }
}

TEST_F(UniqueNames, AnyEntryCountsAsTakenAndAFolderDotDoesNotMakeAnExtension)
{
    // The parent "a.b" has a dot, but the counter still goes straight after "Sub", so only the
    // last part of the path is split at its dot.
    fs::create_directories(dir.Path() / "a.b");
    fs::create_directories(dir.Path() / "a.b" / "Sub");
    EXPECT_EQ(GetUniqueFileName(Name("a.b/Sub")), Name("a.b/Sub (2)"));
    // The link points nowhere, yet its name counts as taken, so the check looks at the entry
    // itself and not at its target.
    fs::create_symlink(dir.Path() / "nowhere", dir.Path() / "Link.ics");   // dangling: still taken
    EXPECT_EQ(GetUniqueFileName(Name("Link.ics")), Name("Link (2).ics"));
}

// The 300-byte subject is cut to 251 bytes, so that with ".ics" the name is 255 bytes. Once that
// name is taken, the stem shrinks by four more bytes to 247, which leaves room for " (2)" and the
// total stays at 255.
TEST_F(UniqueNames, LongNamesAreShortenedToFitWithTheirCounter)
{
    const std::string subject(300, 'x');
    const std::string first = GetUniqueFileName(Name(subject + ".ics"));
    EXPECT_EQ(first, Name(std::string(251, 'x') + ".ics"));
    Take(fs::path(first).filename());
    const std::string second = GetUniqueFileName(Name(subject + ".ics"));
    EXPECT_EQ(second, Name(std::string(247, 'x') + " (2).ics"));

    // The 200 é take 400 bytes. Cutting the stem at 251 bytes would split the 126th é, so it backs
    // off to 250 bytes (125 characters), and the name is 254 bytes and still valid UTF-8.
    std::string wide;
    for (int i = 0; i < 200; ++i)
        wide += "é";   // 400 bytes
    const std::string name = fs::path(GetUniqueFileName(Name(wide + ".ics"))).filename();
    EXPECT_LE(name.size(), kMaxFileNameBytes);
    EXPECT_EQ(name, std::string(wide, 0, 250) + ".ics");
    EXPECT_TRUE(ValidUtf8(name));
}

// The namer looks at the folder on every call: after (2) it finds (3) written by someone else and
// moves on to (4).
TEST_F(UniqueNames, NamerGivesTheSameSeriesAndSeesFilesThatAppear)
{
    UniqueFileNamer namer;
    const std::string asked = Name("Team_ Weekly.ics");
    auto next = [&] {
        std::string n = namer.Next(asked);
        Take(fs::path(n).filename());
        return fs::path(n).filename().string();
    };
    EXPECT_EQ(next(), "Team_ Weekly.ics");
    EXPECT_EQ(next(), "Team_ Weekly (2).ics");
    Take("Team_ Weekly (3).ics");                      // written by someone else meanwhile
    EXPECT_EQ(next(), "Team_ Weekly (4).ics");
    // A name handed out but never written (its save failed) is handed out again.
    EXPECT_EQ(namer.Next(asked), Name("Team_ Weekly (5).ics"));
    // Next does not remember a name it has handed out; a name is only taken once a file exists
    // under it.
    EXPECT_EQ(namer.Next(asked), Name("Team_ Weekly (5).ics"));
    // A second run into the same folder continues the series after the existing files.
    UniqueFileNamer again;
    EXPECT_EQ(again.Next(asked), Name("Team_ Weekly (5).ics"));
    EXPECT_EQ(again.Next(Name("Other.ics")), Name("Other.ics"));
}

// The times are dropped, and the year is padded to four digits, so year 987 is written as "0987".
TEST(ExportFilter, DateRangeTextUsesTheDatePartsOnly)
{
    EXPECT_EQ(DateRangeFilterText(Ole(2024, 3, 5, 13, 45), Ole(2024, 12, 31, 23, 59)),
              "LastModificationTime >= '2024-03-05' and LastModificationTime <= '2024-12-31'");
    EXPECT_EQ(DateRangeFilterText(Ole(987, 1, 2), Ole(2026, 2, 28, 0, 1)),
              "LastModificationTime >= '0987-01-02' and LastModificationTime <= '2026-02-28'");
}

// When the time limit is off, there is no restriction, whatever the free filter holds. When it is
// on, a non-empty free filter replaces the date range entirely.
TEST(ExportFilter, TheFreeFilterCountsOnlyWithTheDateRangeOn)
{
    const std::string range = DateRangeFilterText(Ole(2024, 1, 1), Ole(2024, 1, 31));
    struct Case {
        bool timeLimit;
        std::string sFilter;
        std::optional<std::string> expected;
    } cases[] = {
        {false, "", std::nullopt},
        {false, "Subject = 'x'", std::nullopt},
        {true, "", range},
        {true, "Subject = 'x'", std::string("Subject = 'x'")},
    };
    for (const Case& c : cases) {
        WizardValues values;
        values.timeLimit = c.timeLimit;
        values.sFilter = c.sFilter;
        // The hours 08:00 and 20:00 differ from the midnight dates of the range, yet the expected
        // text is the same, which shows that only the dates count.
        values.fromDate = Ole(2024, 1, 1, 8);
        values.toDate = Ole(2024, 1, 31, 20);
        EXPECT_EQ(ExportRestriction(values), c.expected) << c.timeLimit << " " << c.sFilter;
    }
    // The dialog opens with the date range when no filter text has been entered, and with the
    // entered text otherwise.
    EXPECT_EQ(FilterDialogStartText("", Ole(2024, 1, 1), Ole(2024, 1, 31)), range);
    EXPECT_EQ(FilterDialogStartText("Subject = 'x'", Ole(2024, 1, 1), Ole(2024, 1, 31)), "Subject = 'x'");
}

TEST(TemporaryFolder, LivesInTheTemporaryFolderUnderAGuidAndGoesWithItsContent)
{
    TempDir tmp;
    // The temporary folder's parents "deeper/tmp" do not exist yet; the folder is expected to
    // create them.
    testing::ScopedEnv env("TMPDIR", tmp / "deeper/tmp");   // missing parents are made
    std::string path;
    {
        TTemporaryFolder folder;
        path = folder.Path();
        // The expected name is a GUID in braces: 36 upper-case hex digits and dashes, followed by
        // a trailing slash.
        EXPECT_TRUE(std::regex_match(path, std::regex(tmp / "deeper/tmp/" + "\\{[0-9A-F-]{36}\\}/")))
            << path;
        EXPECT_TRUE(fs::is_directory(path));
        testing::WriteFile(path + "sub/1.ics", "x");
        TTemporaryFolder other;
        EXPECT_NE(other.Path(), path);
    }
    // The folder is removed with its subfolder and file when the object leaves scope.
    EXPECT_FALSE(fs::exists(path));
    TTemporaryFolder early;
    early.Remove();
    EXPECT_FALSE(fs::exists(early.Path()));
    // A second Remove on a folder that is already gone must not throw.
    early.Remove();
}

} // namespace
} // namespace ostrel

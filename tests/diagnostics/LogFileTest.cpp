// The error log's file format, its size limit and reading a log back at start-up.
#include "diagnostics/LogFile.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <regex>
#include <sys/stat.h>

namespace ostrel {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Every record gets the same time text, so line lengths are known in advance.
void FixTime(TLogFile& log, const std::string& time = "T")
{
    // The lambda keeps its own copy of the time text, so the time source stays valid after FixTime
    // returns, even when the default "T" was used; with "T" every line begins with the nine
    // characters "[T]Error>".
    log.SetTimeSource([time] { return time; });
}

// Builds the file text the log should hold by joining the line of each record in list order, so a
// test can compare the whole file against the records in memory; this holds only while
// LogRecordLine matches what the log writes.
std::string ExpectedFile(const TLogFile& log)
{
    std::string text;
    for (std::size_t i = 0; i < log.Count(); ++i)
        text += LogRecordLine(log.Record(i));
    return text;
}

// Only the title has each ">" doubled: in the third case the title ">>" becomes ">>>>", so the
// severity, title and description give "Warning>" + ">>>>" + ">" + "x>y", while the description
// "x>y" keeps its single ">".
TEST(LogRecordLine, FormatsEveryPartAndDoublesGreaterThanInTheTitleOnly)
{
    struct Case {
        TLogRecord record;
        const char* line;
    };
    const Case cases[] = {
        {{"12/01/26 10:00:00", "", TLogSeverity::Error, ""}, "[12/01/26 10:00:00]Error>>\r\n"},
        {{"t", "a > b", TLogSeverity::Error, ""}, "[t]Error>a >> b>\r\n"},
        {{"t", ">>", TLogSeverity::Warning, "x>y"}, "[t]Warning>>>>>>x>y\r\n"},
        {{"t", "title", TLogSeverity::Information, "desc"}, "[t]Information>title>desc\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LogRecordLine(c.record), c.line) << c.record.title;
}

// One-, two- and three-byte UTF-8 sequences each count as one UTF-16 code unit, and the four-byte
// sequence counts as two.
TEST(Utf16Length, CountsCodeUnitsNotBytes)
{
    EXPECT_EQ(Utf16Length(""), 0u);
    EXPECT_EQ(Utf16Length("abc"), 3u);
    EXPECT_EQ(Utf16Length("\xC3\xA9"), 1u);          // é
    EXPECT_EQ(Utf16Length("\xE2\x82\xAC"), 1u);      // €
    EXPECT_EQ(Utf16Length("\xF0\x9F\x98\x80"), 2u);  // an emoji is a surrogate pair
}

TEST(ParseLogText, TakesLinesApartAtTheFirstBracketAndTheFirstSingleGreaterThan)
{
    struct Case {
        const char* comment;
        const char* line;
        bool kept;
        const char* time;
        TLogSeverity severity;
        const char* title;
        const char* description;
    };
    // The time runs from the first "[" to the first "]" after it. The severity word must match
    // exactly; any other word, including "error" and "b]Error", gives Information. In "a>>>" the
    // doubled pair reads as one ">" and the next single ">" ends the title. The expected fields of
    // dropped lines are never checked.
    const Case cases[] = {
        {"own record", "[t]Error>hello>", true, "t", TLogSeverity::Error, "hello", ""},
        {"doubled > undone", "[t]Error>a >> b>", true, "t", TLogSeverity::Error, "a > b", ""},
        {"description kept", "[t]Warning>title>more>text", true, "t", TLogSeverity::Warning, "title", "more>text"},
        {"unknown word", "[t]Fatal>x>", true, "t", TLogSeverity::Information, "x", ""},
        {"word case matters", "[t]error>x>", true, "t", TLogSeverity::Information, "x", ""},
        {"text before [", "junk[t]Error>x>", true, "t", TLogSeverity::Error, "x", ""},
        {"first ] ends time", "[a]b]Error>x>", true, "a", TLogSeverity::Information, "x", ""},
        {"no >: word empty, all title", "[t]plain words", true, "t", TLogSeverity::Information, "plain words", ""},
        {"no second >", "[t]Error>tail", true, "t", TLogSeverity::Error, "tail", ""},
        {"title ends with >", "[t]Error>a>>>", true, "t", TLogSeverity::Error, "a>", ""},
        {"no [", "t]Error>x>", false, "", TLogSeverity::Error, "", ""},
        {"no ] after [", "]x[Error>x>", false, "", TLogSeverity::Error, "", ""},
        {"empty line", "", false, "", TLogSeverity::Error, "", ""},
    };
    for (const Case& c : cases) {
        std::vector<TLogRecord> records = ParseLogText(c.line);
        ASSERT_EQ(records.size(), c.kept ? 1u : 0u) << c.comment;
        // A dropped line has no record to inspect.
        if (!c.kept)
            continue;
        EXPECT_EQ(records[0].time, c.time) << c.comment;
        EXPECT_EQ(records[0].severity, c.severity) << c.comment;
        EXPECT_EQ(records[0].title, c.title) << c.comment;
        EXPECT_EQ(records[0].description, c.description) << c.comment;
    }
}

TEST(ParseLogText, SplitsAtEveryKindOfLineEndAndChoosesTheEncoding)
{
    // "\r\n", "\n" and a lone "\r" each end a line, and a last line with no line end is still
    // read.
    EXPECT_EQ(ParseLogText("[a]Error>1>\r\n[b]Error>2>\n[c]Error>3>\r[d]Error>4>").size(), 4u);
    EXPECT_TRUE(ParseLogText("").empty());

    // Not UTF-8: read as Windows-1252 (0x80 is the euro sign).
    std::vector<TLogRecord> ansi = ParseLogText("[t]Error>\x80 5>\r\n");
    ASSERT_EQ(ansi.size(), 1u);
    EXPECT_EQ(ansi[0].title, "\xE2\x82\xAC 5");

    // UTF-16 little endian with its byte-order mark.
    const std::string utf16("\xFF\xFE[\0t\0]\0E\0r\0r\0o\0r\0>\0\xAC\x20>\0\r\0\n\0", 28);
    std::vector<TLogRecord> wide = ParseLogText(utf16);
    ASSERT_EQ(wide.size(), 1u);
    EXPECT_EQ(wide[0].title, "\xE2\x82\xAC");
    EXPECT_EQ(wide[0].severity, TLogSeverity::Error);

    // UTF-8 with its byte-order mark.
    std::vector<TLogRecord> bom = ParseLogText("\xEF\xBB\xBF[t]Error>\xC3\xA9>");
    ASSERT_EQ(bom.size(), 1u);
    EXPECT_EQ(bom[0].title, "\xC3\xA9");
}

TEST(TLogFileSizeCheck, KeepsTheNewestRecordsUpToTheOneThatReachesTheLimit)
{
    // Every line is "[T]Error>" + 8 characters + ">\r\n": 20 code units.
    struct Case {
        std::size_t limit;
        int added;
        std::size_t kept;
    };
    const Case cases[] = {
        {100, 5, 5},   // exactly at the limit: nothing older is left to delete
        {100, 6, 5},   // the fifth newest reaches 100, the oldest goes
        {101, 6, 6},   // 100 does not reach 101, so the sixth stays as the one that passes it
        {101, 7, 6},
        {19, 4, 1},    // a single line over the limit stays alone
        {0, 50, 50},   // no limit
    };
    for (const Case& c : cases) {
        TLogFile log;
        FixTime(log);
        log.SetSizeLimit(c.limit);
        for (int i = 0; i < c.added; ++i)
            log.Add("rec" + std::to_string(10000 + i).substr(0, 5), "");
        ASSERT_EQ(LogRecordLine(log.Record(0)).size(), 20u);
        EXPECT_EQ(log.Count(), c.kept) << "limit " << c.limit << ", added " << c.added;
        // Whatever the limit, the newest record is always kept.
        EXPECT_EQ(log.Record(log.Count() - 1).title, "rec" + std::to_string(10000 + c.added - 1).substr(0, 5));
    }
}

TEST(TLogFileSizeCheck, CountsUtf16CodeUnitsNotBytes)
{
    // "é" is two bytes but one code unit: four lines of "[T]Error>" + 8 x "é" + ">\r\n" are 80
    // code units (but 112 bytes), which does not reach a limit of 81.
    TLogFile log;
    FixTime(log);
    log.SetSizeLimit(81);
    std::string accented;
    for (int i = 0; i < 8; ++i)
        accented += "\xC3\xA9";
    for (int i = 0; i < 5; ++i)
        log.Add(accented, "");
    // At limit 81 the newest four lines give 80, which falls short, so the fifth is kept as the
    // one that passes the limit.
    EXPECT_EQ(log.Count(), 5u);
    log.SetSizeLimit(80);
    log.Add(accented, "");
    // At limit 80 the newest four lines reach exactly 80, so the two older records are dropped.
    EXPECT_EQ(log.Count(), 4u);
}

TEST(TLogFile, WritesEveryAddedRecordAtOnceAndAppendsOnlyWhileTheFileIsUnchanged)
{
    TempDir folder;
    const std::string file = folder.File("error.log");
    TLogFile log;
    FixTime(log);
    log.SetFileName(file);
    log.SetAutoSave(true);
    log.SetSizeLimit(500);
    // The file is checked after every Add, so each record must be on disk at once, trimming
    // included, and the " > x" in each title checks the doubling in the written file.
    for (int i = 0; i < 40; ++i) {
        log.Add("record " + std::to_string(i) + " > x", "");
        ASSERT_EQ(ReadFile(file), ExpectedFile(log)) << "after record " << i;
    }
    EXPECT_LT(log.Count(), 40u) << "the limit should have trimmed the oldest records";

    // Another program replaces the file: the next record rewrites it from the list.
    WriteFile(file, "[x]Error>foreign>\r\n");
    // The file no longer holds what the log wrote, so instead of appending, the log must rewrite
    // it from its own list, dropping the foreign line.
    log.Add("after foreign write", "");
    EXPECT_EQ(ReadFile(file), ExpectedFile(log));
}

TEST(TLogFile, BatchOfRecordsReachesTheFileOnceAtTheEnd)
{
    TempDir folder;
    const std::string file = folder.File("error.log");
    TLogFile log;
    FixTime(log);
    log.SetFileName(file);
    log.SetAutoSave(true);
    // Between BeginUpdate and EndUpdate no write happens, so the file does not exist until
    // EndUpdate saves both records together.
    log.BeginUpdate();
    log.Add("one", "");
    log.Add("two", "");
    EXPECT_FALSE(std::filesystem::exists(file));
    log.EndUpdate();
    EXPECT_EQ(ReadFile(file), "[T]Error>one>\r\n[T]Error>two>\r\n");
}

TEST(TLogFile, AutoSaveNeedsAFileName)
{
    TLogFile log;
    // AutoSave stays off while no file name is set, and clearing the name turns it off again.
    log.SetAutoSave(true);
    EXPECT_FALSE(log.AutoSave());
    log.SetFileName("some.log.that.does.not.exist");
    log.SetAutoSave(true);
    EXPECT_TRUE(log.AutoSave());
    log.SetFileName("");
    EXPECT_FALSE(log.AutoSave());
}

TEST(TLogFile, RecordsFromBeforeTheFileNameAreDiscardedWhenTheLogExists)
{
    TempDir folder;
    const std::string file = folder.File("error.log");
    WriteFile(file, "[old]Error>kept a >> b>\r\nno bracket here\r\n[x no close\r\n[old]Warning>second>desc\r\n");
    TLogFile log;
    FixTime(log);
    log.Add("early", "");
    // Naming an existing file replaces the records in memory with those read from it, so "early"
    // is lost, and of the four lines only the two with a bracketed time survive.
    log.SetFileName(file);
    log.SetAutoSave(true);
    ASSERT_EQ(log.Count(), 2u);
    EXPECT_EQ(log.Record(0).title, "kept a > b");
    EXPECT_EQ(log.Record(1).description, "desc");
    // Reading back does not touch the file; the next record rewrites it without the dropped lines.
    EXPECT_NE(ReadFile(file).find("no bracket"), std::string::npos);
    log.Add("new", "");
    EXPECT_EQ(ReadFile(file),
              "[old]Error>kept a >> b>\r\n[old]Warning>second>desc\r\n[T]Error>new>\r\n");
}

TEST(TLogFile, RecordsFromBeforeTheFileNameAreWrittenWhenThereIsNoLogYet)
{
    TempDir folder;
    const std::string file = folder.File("error.log");
    TLogFile log;
    FixTime(log);
    log.Add("early", "");
    // With no file yet, naming one neither creates it nor drops "early"; the next Add writes both
    // records.
    log.SetFileName(file);
    log.SetAutoSave(true);
    EXPECT_FALSE(std::filesystem::exists(file));
    log.Add("later", "");
    EXPECT_EQ(ReadFile(file), "[T]Error>early>\r\n[T]Error>later>\r\n");
}

TEST(TLogFile, EmptyFileReadsAsEmptyLog)
{
    TempDir folder;
    const std::string file = folder.File("error.log");
    WriteFile(file, "");
    TLogFile log;
    log.Add("early", "");
    // An empty file still counts as an existing log, so "early" is discarded and no records are
    // left.
    log.SetFileName(file);
    EXPECT_EQ(log.Count(), 0u);
}

TEST(EscapeLogText, WritesControlCharactersVisiblyAndReadsEveryTextBackAsItWas)
{
    struct Case {
        const char* comment;
        std::string text;
        const char* written;
    };
    // Characters below U+0020 are written as "\x" with two uppercase hex digits. A backslash run
    // is doubled only where it stands before "x" or before a written control character, so the
    // text would otherwise read as an escape; elsewhere, as in store paths or at the end,
    // backslashes stay as they are.
    const Case cases[] = {
        {"plain text is unchanged", "Cannot open \"/a/b.ics\"", "Cannot open \"/a/b.ics\""},
        {"store paths keep their backslashes", "\\\\Store\\Calendar\\", "\\\\Store\\Calendar\\"},
        {"line feed and carriage return", "a\r\nb", "a\\x0D\\x0Ab"},
        {"tab, NUL and escape", std::string("\t\0\x1B", 3), "\\x09\\x00\\x1B"},
        {"the other controls up to U+001F", "\x01\x1F", "\\x01\\x1F"},
        {"DEL and characters beyond are text", "\x7F\xC3\xA9", "\x7F\xC3\xA9"},
        {"a text that looks like an escape", "\\x0A", "\\\\x0A"},
        {"backslashes before a plain x", "C:\\\\xyz", "C:\\\\\\\\xyz"},
        {"a backslash before a line feed", "a\\\n", "a\\\\\\x0A"},
        {"a backslash at the end", "end\\", "end\\"},
        {"greater-than is left to the line format", "a>b", "a>b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comment);
        const std::string written = EscapeLogText(c.text);
        EXPECT_EQ(written, c.written);
        // With no carriage return or line feed left, each record stays on a single line of the
        // file.
        EXPECT_EQ(written.find_first_of("\r\n"), std::string::npos);
        EXPECT_EQ(UnescapeLogText(written), c.text);
    }
    // Text that EscapeLogText never writes is read as it stands (logs of earlier versions).
    EXPECT_EQ(UnescapeLogText("C:\\xfiles\\x41\\x"), "C:\\xfiles\\x41\\x");
}

TEST(TLogFile, FileNameWithALineBreakStaysInItsOwnRecord)
{
    // A file name made to look like a further record of the log.
    const std::string forged = "a\n[12/13/26 01:00:00]Error>Exception EForged: chosen by the file name";
    const std::string message = "Exception EFOpenError: Cannot open file \"/tmp/" + forged + "\": No such file";
    TempDir folder;
    const std::string file = folder.File("error.log");
    {
        TLogFile log;
        FixTime(log);
        log.SetFileName(file);
        log.SetAutoSave(true);
        // The empty records on either side make it visible whether the forged text would have
        // started a line of its own.
        log.Add("", "");
        log.Add(message, "");
        log.Add("", "");
    }
    const std::string text = ReadFile(file);
    // Three records should give exactly three line feeds, because the line feed inside the file
    // name is written as "\x0A".
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
    EXPECT_EQ(text.find("\n[12/13/26"), std::string::npos) << text;
    EXPECT_NE(text.find("a\\x0A[12/13/26 01:00:00]Error>>Exception EForged"), std::string::npos) << text;

    // The next start reads the same three records back, the message with its line break.
    TLogFile again;
    again.SetFileName(file);
    // A fresh log reading the same file must get the three records back, with the escape undone in
    // the middle title.
    ASSERT_EQ(again.Count(), 3u);
    EXPECT_EQ(again.Record(1).time, "T");
    EXPECT_EQ(again.Record(1).title, message);
    EXPECT_EQ(again.Record(2).title, "");
}

TEST(TLogFile, TitleThatIsNotUtf8IsStoredAsValidUtf8)
{
    TLogFile log;
    FixTime(log);
    // The lone 0xE9 byte is not valid UTF-8 and is converted, while the valid two-byte sequence
    // after it is kept as it is.
    log.Add("caf\xE9 \xC3\xA9", "");
    EXPECT_EQ(log.Record(0).title, "caf\xC3\xA9 \xC3\xA9");
}

TEST(TLogFile, FailedWriteIsSwallowedAndRemembered)
{
    TempDir folder;
    TLogFile log;
    FixTime(log);
    log.SetFileName(folder.File("missing-folder/error.log"));
    log.SetAutoSave(true);
    // A failed automatic write does not throw and does not drop the record; only LastWriteError
    // keeps the failure, while an explicit SaveToFile still throws.
    EXPECT_NO_THROW(log.Add("cannot be written", ""));
    EXPECT_EQ(log.Count(), 1u);
    EXPECT_NE(log.LastWriteError().find("missing-folder/error.log"), std::string::npos) << log.LastWriteError();
    EXPECT_THROW(log.SaveToFile(), std::exception);
}

TEST(TLogFile, ReplacingTheFileLeavesNoTemporaryFileBehind)
{
    TempDir folder;
    TLogFile log;
    log.SetFileName(folder.File("error.log"));
    log.SetAutoSave(true);
    // The small limit makes each Add trim records and rewrite the file, so the folder must end up
    // holding only the log itself.
    log.SetSizeLimit(50);
    for (int i = 0; i < 10; ++i)
        log.Add("a record long enough to be trimmed", "");
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1u);
}

TEST(LocalDateTimeText, UsesTheLocaleDateAndTimeFormats)
{
    // The result of setlocale is copied because a later setlocale call may overwrite the string it
    // points to; the locale is restored before the check so a failed check cannot leave it
    // changed.
    const std::string saved = std::setlocale(LC_TIME, nullptr);
    std::setlocale(LC_TIME, "C");
    const std::string text = LocalDateTimeText();
    std::setlocale(LC_TIME, saved.c_str());
    // The C locale's short date is mm/dd/yy and its time hh:mm:ss (left out only at midnight).
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d\d/\d\d/\d\d( \d\d:\d\d:\d\d)?)"))) << text;
}

} // namespace
} // namespace ostrel

// The calendar text reader: encodings, line ends, chunk boundaries, locking and file errors;
// block markers; the buffered writer.
#include "calfiles/CalendarText.h"

#include "CalfilesTestSupport.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <random>

using namespace ostrel;
using namespace ostrel::calfiles;
using namespace calfiles_test;
using namespace std::string_literals;

namespace {

// Hands out at most `step` bytes per read, to exercise every boundary.
class TrickleSource : public ByteSource {
public:
    TrickleSource(std::string bytes, std::size_t step) : bytes_(std::move(bytes)), step_(step) {}
    std::size_t Read(char* buffer, std::size_t size) override
    {
        std::size_t n = std::min({size, step_, bytes_.size() - position_});
        std::copy_n(bytes_.data() + position_, n, buffer);
        position_ += n;
        return n;
    }
    void Rewind() override
    {
        position_ = 0;
        ++rewinds;
    }
    int rewinds = 0;

private:
    std::string bytes_;
    std::size_t step_;
    std::size_t position_ = 0;
};

std::vector<std::string> ReadAll(ByteSource& source, std::size_t bufferSize = CalendarTextReader::kBufferSize)
{
    CalendarTextReader reader(source, bufferSize);
    std::vector<std::string> lines;
    std::string_view line;
    while (reader.ReadLine(line))
        lines.emplace_back(line);
    return lines;
}

std::vector<std::string> ReadAll(const std::string& bytes)
{
    MemoryByteSource source(bytes);
    return ReadAll(source);
}

std::string Utf16(std::string_view ascii, bool little)
{
    std::string out;
    for (char c : ascii)
        out += little ? std::string{c, '\0'} : std::string{'\0', c};
    return out;
}

using Lines = std::vector<std::string>;

} // namespace

TEST(CalendarTextReader, LineEnds)
{
    struct Case {
        const char* why;
        std::string bytes;
        Lines lines;
    } cases[] = {
        {"empty text", "", {}},
        {"LF", "a\nb\n", {"a", "b"}},
        {"CR LF", "a\r\nb\r\n", {"a", "b"}},
        {"lone CR", "a\rb\r", {"a", "b"}},
        {"mixed", "a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        {"last line without end", "a\nb", {"a", "b"}},
        {"CR CR LF is an empty line between", "a\r\r\nb", {"a", "", "b"}},
        {"LF CR is two breaks", "a\n\rb", {"a", "", "b"}},
        {"empty lines kept by the reader", "\n\n", {"", ""}},
        {"blank line", " \n", {" "}},
        {"NUL bytes are text", "a\0b\n"s, {"a\0b"s}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReadAll(c.bytes), c.lines) << c.why;
        for (std::size_t step : {1u, 2u, 3u}) {
            TrickleSource trickle(c.bytes, step);
            EXPECT_EQ(ReadAll(trickle, 4), c.lines) << c.why << " step " << step;
        }
    }
}

TEST(CalendarTextReader, EncodingsAndMarks)
{
    struct Case {
        const char* why;
        std::string bytes;
        Lines lines;
        platform::TextEncoding encoding;
    } cases[] = {
        {"UTF-8 mark is not part of the first line", "\xEF\xBB\xBF" "BEGIN:VEVENT\r\nX:\xC3\xA9",
         {"BEGIN:VEVENT", "X:\xC3\xA9"}, platform::TextEncoding::Utf8},
        {"UTF-16 LE", "\xFF\xFE" + Utf16("A\r\nB\rC", true), {"A", "B", "C"}, platform::TextEncoding::Utf16LE},
        {"UTF-16 BE", "\xFE\xFF" + Utf16("A\nB", false), {"A", "B"}, platform::TextEncoding::Utf16BE},
        {"no mark, valid UTF-8", "X:caf\xC3\xA9\n", {"X:caf\xC3\xA9"}, platform::TextEncoding::Utf8},
        {"no mark, not UTF-8", "X:caf\xE9\n", {"X:caf\xC3\xA9"}, platform::TextEncoding::Utf8OrWindows1252},
        {"a mark later in the text is text", "A\n\xEF\xBB\xBF" "B", {"A", "\xEF\xBB\xBF" "B"},
         platform::TextEncoding::Utf8},
    };
    for (const auto& c : cases) {
        for (std::size_t bufferSize : {4u, 5u, 7u, 65536u}) {
            TrickleSource source(c.bytes, 3);
            CalendarTextReader reader(source, bufferSize);
            EXPECT_EQ(reader.Encoding(), c.encoding) << c.why;
            Lines lines;
            std::string_view line;
            while (reader.ReadLine(line))
                lines.emplace_back(line);
            EXPECT_EQ(lines, c.lines) << c.why << " buffer " << bufferSize;
        }
    }
}

// Whether text without a mark is all UTF-8 (and can be used as it is) is decided over the whole
// text, even when the one bad byte comes long after the first buffer: then the text is read a
// second time, decoded per sequence.
TEST(CalendarTextReader, WholeTextDecidesTheEncoding)
{
    const std::string filler(100 * 1024, 'x');
    const std::string latin = "A:\xC3\xA9\n" + filler + "\nB:\xE9\n";
    TrickleSource source(latin, 4096);
    CalendarTextReader reader(source);
    EXPECT_EQ(reader.Encoding(), platform::TextEncoding::Utf8OrWindows1252);
    EXPECT_EQ(source.rewinds, 1);
    std::string_view line;
    ASSERT_TRUE(reader.ReadLine(line));
    EXPECT_EQ(line, "A:\xC3\xA9");  // the UTF-8 of the first line stays UTF-8
    ASSERT_TRUE(reader.ReadLine(line));
    EXPECT_EQ(line, filler);
    ASSERT_TRUE(reader.ReadLine(line));
    EXPECT_EQ(line, "B:\xC3\xA9");
    EXPECT_FALSE(reader.ReadLine(line));

    // Valid UTF-8 with a character across the buffer boundary stays UTF-8.
    std::string utf8(CalendarTextReader::kBufferSize - 1, 'y');
    utf8 += "\xE2\x82\xAC\n" + filler;
    MemoryByteSource memory(utf8);
    EXPECT_EQ(ReadAll(memory), (Lines{std::string(CalendarTextReader::kBufferSize - 1, 'y') + "\xE2\x82\xAC", filler}));
}

// Random text read through tiny buffers gives the same lines as a plain split of the whole text,
// in every encoding the reader knows.
TEST(CalendarTextReader, MatchesPlainLineSplitAcrossBoundaries)
{
    std::mt19937 rng(1234);
    for (int round = 0; round < 300; ++round) {
        std::string text = RandomCalendarText(rng);
        // Keep ASCII text so that every encoding below can carry it.
        std::erase_if(text, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
        const Lines expected = ModelLines(text);
        const std::string encodings[] = {
            text, "\xEF\xBB\xBF" + text, "\xFF\xFE" + Utf16(text, true), "\xFE\xFF" + Utf16(text, false)};
        for (const std::string& bytes : encodings) {
            const std::size_t step = 1 + rng() % 5;
            const std::size_t bufferSize = 4 + rng() % 9;
            TrickleSource source(bytes, step);
            ASSERT_EQ(ReadAll(source, bufferSize), expected)
                << ::testing::PrintToString(bytes) << " step " << step << " buffer " << bufferSize;
        }
    }
}

// Reading a text again from its first line gives the same lines, wherever the first reading
// stopped (a line cut at the end of a chunk, a CR at the end of one); a text that came whole in
// the first chunk is not read from the source again, any other is.
TEST(CalendarTextReader, RestartGivesTheSameLines)
{
    const std::string filler(300, 'x');
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t bufferSize;
        int rewinds;  // of the source by Restart
    };
    const Case cases[] = {
        {"whole, UTF-8", "A:\xC3\xA9\r\nB\rC\n" + filler + "\r\nD", 1024, 0},
        {"whole, one stray byte", "A:\xE9\r\nB\r\n" + filler + "\rE", 1024, 0},
        {"whole, UTF-16 with mark", "\xFF\xFE" + Utf16("A:1\r\nB:2\rC:3\r\n", true), 1024, 0},
        {"in chunks, UTF-8", "A:\xC3\xA9\r\nB\r\n" + filler + "\r\n" + filler + "\rC\r\n", 64, 1},
        {"in chunks, one stray byte", "A\r\n" + filler + "\r\nB:\xE9\r\n" + filler, 64, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryByteSource memory(c.bytes);
        const Lines expected = ReadAll(memory, c.bufferSize);
        ASSERT_GE(expected.size(), 3u);
        for (const std::size_t stopAfter : {std::size_t{0}, std::size_t{1}, expected.size()}) {
            TrickleSource source(c.bytes, 7);
            CalendarTextReader reader(source, c.bufferSize);
            const int checked = source.rewinds;
            std::string_view line;
            for (std::size_t k = 0; k < stopAfter; ++k)
                ASSERT_TRUE(reader.ReadLine(line));
            reader.Restart();
            EXPECT_EQ(source.rewinds - checked, c.rewinds) << "stopped after " << stopAfter;
            Lines again;
            while (reader.ReadLine(line))
                again.emplace_back(line);
            EXPECT_EQ(again, expected) << "stopped after " << stopAfter;
            // A second restart after the whole text is the same again.
            reader.Restart();
            Lines third;
            while (reader.ReadLine(line))
                third.emplace_back(line);
            EXPECT_EQ(third, expected);
        }
    }
}

TEST(CalendarTextReader, LongLinesLongerThanTheBuffer)
{
    const std::string longLine(200 * 1024, 'L');
    const std::string text = "A\r\n" + longLine + "\r\nB";
    EXPECT_EQ(ReadAll(text), (Lines{"A", longLine, "B"}));
}

TEST(CalendarTextReader, FileErrorsNameThePathAndReason)
{
    TempDir dir;
    const std::string missing = dir.File("missing.ics");
    try {
        FileByteSource source(missing);
        FAIL() << "no error for a missing file";
    } catch (const EInOutError& e) {
        EXPECT_STREQ(e.what(), ("Cannot open file \"" + missing + "\". No such file or directory").c_str());
    }

    const std::string locked = dir.File("locked.ics");
    WriteFile(locked, "BEGIN:VCALENDAR\r\n");
    {
        ForeignLock lock(locked);
        try {
            FileByteSource source(locked);
            FAIL() << "no error for a file locked by another program";
        } catch (const EInOutError& e) {
            EXPECT_NE(std::string(e.what()).find("\"" + locked + "\""), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("in use"), std::string::npos) << e.what();
        }
    }
    // Released again, the file opens; and while we hold it, nobody else can lock it.
    FileByteSource source(locked);
    EXPECT_THROW(ForeignLock{locked}, std::runtime_error);

    // A folder opens on Linux but cannot be read.
    try {
        FileByteSource folder(dir.Path().string());
        CalendarTextReader reader(folder);
        FAIL() << "no error for a folder";
    } catch (const EInOutError& e) {
        EXPECT_STREQ(e.what(), ("Cannot read file \"" + dir.Path().string() + "\". Is a directory").c_str());
    }
}

TEST(BlockMarkers, WholeLineAsciiCaseOnly)
{
    const BlockMarkers event("VEVENT");
    struct Case {
        std::string line;
        bool start;
        bool end;
    } cases[] = {
        {"BEGIN:VEVENT", true, false},
        {"begin:vevent", true, false},
        {"BeGiN: vEvEnT", true, false},
        {"BEGIN: VEVENT", true, false},
        {"END:VEVENT", false, true},
        {"end: vevent", false, true},
        {"BEGIN:  VEVENT", false, false},  // two blanks
        {" BEGIN:VEVENT", false, false},   // leading blank
        {"BEGIN:VEVENT ", false, false},   // trailing blank
        {"BEGIN:VEVENT\t", false, false},
        {"BEGIN :VEVENT", false, false},
        {"BEGIN:VEVENTX", false, false},
        {"BEGIN:VTODO", false, false},
        {"BEGIN\xC4\xB0:VEVENT", false, false},  // a non-ASCII capital I is no letter here
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(event.IsStart(c.line), c.start) << "'" << c.line << "'";
        EXPECT_EQ(event.IsEnd(c.line), c.end) << "'" << c.line << "'";
    }
    const BlockMarkers zone("VTIMEZONE");
    EXPECT_TRUE(zone.IsStart("begin: vtimezone"));
    EXPECT_TRUE(zone.IsEnd("END:VTimeZone"));
    EXPECT_FALSE(zone.IsStart("BEGIN:VEVENT"));
}

TEST(CalendarFileWriter, WritesLinesWithCrLfAndReplacesFiles)
{
    TempDir dir;
    const std::string path = dir.File("out.ics");
    WriteFile(path, std::string(10000, 'o'));  // longer than what is written next
    CalendarFileWriter writer(16);             // small threshold: several writes
    writer.Create(path);
    writer.WriteLine("BEGIN:VCALENDAR");
    writer.WriteText("A\r\nB\r\n");
    writer.WriteLine("X:caf\xC3\xA9");
    writer.WriteLine("");
    writer.Close();
    EXPECT_EQ(ReadFile(path), "BEGIN:VCALENDAR\r\nA\r\nB\r\nX:caf\xC3\xA9\r\n\r\n");
    EXPECT_FALSE(writer.IsOpen());
}

TEST(CalendarFileWriter, LockedOrUncreatableFilesRaiseAndStayIntact)
{
    TempDir dir;
    const std::string locked = dir.File("locked.ics");
    WriteFile(locked, "precious");
    {
        ForeignLock lock(locked);
        CalendarFileWriter writer;
        try {
            writer.Create(locked);
            FAIL() << "no error for a locked file";
        } catch (const EInOutError& e) {
            EXPECT_NE(std::string(e.what()).find("Cannot create file \"" + locked + "\""), std::string::npos);
        }
        EXPECT_FALSE(writer.IsOpen());
    }
    EXPECT_EQ(ReadFile(locked), "precious");

    const std::string nowhere = dir.File("no/such/folder/out.ics");
    CalendarFileWriter writer;
    try {
        writer.Create(nowhere);
        FAIL() << "no error for a missing folder";
    } catch (const EInOutError& e) {
        EXPECT_STREQ(e.what(), ("Cannot create file \"" + nowhere + "\". No such file or directory").c_str());
    }
}

TEST(CalendarFileWriter, WriteErrorsNameThePath)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "/dev/full is not available";
    CalendarFileWriter writer(8);
    writer.Create("/dev/full");
    try {
        writer.WriteLine("more than eight bytes");
        writer.Close();
        FAIL() << "no error for a full device";
    } catch (const EInOutError& e) {
        EXPECT_STREQ(e.what(), "Cannot write file \"/dev/full\". No space left on device");
    }
    EXPECT_FALSE(writer.IsOpen());
}

TEST(ToolControl, ThrottlesByTimeAndRunsBeforeTheFirstLine)
{
    std::atomic<bool> cancel{false};
    int runs = 0;
    ToolControl everyLine(cancel, [&] { ++runs; }, ToolControl::Clock::duration::zero());
    for (int i = 0; i < 10; ++i)
        everyLine.BeforeLine();
    EXPECT_EQ(runs, 10);

    runs = 0;
    ToolControl throttled(cancel, [&] { ++runs; }, std::chrono::hours(1));
    for (int i = 0; i < 100000; ++i)
        throttled.BeforeLine();
    EXPECT_EQ(runs, 1);  // the first line only, the hour has not passed

    cancel = true;
    EXPECT_TRUE(throttled.Cancelled());
    throttled.ResetCancel();
    EXPECT_FALSE(cancel.load());
}

namespace {

// Reads as the combiner does: many lines at once where the reader offers them, split here at LF,
// CR LF and lone CRs (the text never ends between a CR and its LF); otherwise ReadLine.
Lines ReadInBulk(ByteSource& source, std::size_t bufferSize, int& bulkLines)
{
    CalendarTextReader reader(source, bufferSize);
    Lines lines;
    for (;;) {
        const std::string_view text = reader.TakeCompleteLines();
        if (!text.empty()) {
            EXPECT_TRUE(text.back() == '\n' || text.back() == '\r');
            std::string line;
            for (std::size_t i = 0; i < text.size(); ++i) {
                if (text[i] == '\r' || text[i] == '\n') {
                    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                        ++i;
                    lines.push_back(line);
                    line.clear();
                    ++bulkLines;
                } else {
                    line += text[i];
                }
            }
            EXPECT_TRUE(line.empty());
            continue;
        }
        std::string_view line;
        if (!reader.ReadLine(line))
            break;
        lines.emplace_back(line);
    }
    return lines;
}

} // namespace

// Taking lines in bulk and reading the rest one by one gives the same lines as ReadLine alone,
// across every chunk edge, with every line end and in every encoding.
TEST(CalendarTextReader, BulkLinesMatchPlainLineSplit)
{
    std::mt19937 rng(4321);
    int bulkLines = 0;
    for (int round = 0; round < 300; ++round) {
        std::string text = RandomCalendarText(rng);
        const std::string bytesByEncoding[] = {text, text + "\xE9", "\xEF\xBB\xBF" + text};
        for (const std::string& bytes : bytesByEncoding) {
            const Lines expected = ModelLines(platform::DecodeText(bytes));
            const std::size_t step = 1 + rng() % 7;
            const std::size_t bufferSize = 4 + rng() % 60;
            TrickleSource source(bytes, step);
            ASSERT_EQ(ReadInBulk(source, bufferSize, bulkLines), expected)
                << ::testing::PrintToString(bytes) << " step " << step << " buffer " << bufferSize;
        }
    }
    EXPECT_GT(bulkLines, 1000);  // the bulk path was taken, not only ReadLine
}

// Splitting: the rules in memory (a table of cases and random text against the model), then on
// disk: names, replacing, encodings, cancel, errors, and the task entry.
#include "calfiles/CalendarSplitter.h"
#include "calfiles/CalendarTasks.h"

#include "CalfilesTestSupport.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::calfiles;
using namespace calfiles_test;

namespace {

// Keeps only the number and text of each produced piece, so the splitter's and the model's output
// compare field by field through the defaulted operator== whatever types they come in.
struct Piece {
    std::int64_t number;
    std::string text;
    bool operator==(const Piece&) const = default;
};

// Googletest finds this overload by argument-dependent lookup, so a failed comparison prints each
// piece as its number followed by its escaped text instead of raw bytes.
void PrintTo(const Piece& p, std::ostream* os)
{
    *os << "#" << p.number << " " << ::testing::PrintToString(p.text);
}

// Runs the splitter over raw bytes with default limits and a cancel flag nothing sets, copying
// each piece; a caller passes a result pointer only when it also wants the counts, as the random
// test does with files.
std::vector<Piece> Split(const std::string& bytes, SplitResult* result = nullptr)
{
    std::atomic<bool> cancel{false};
    ToolControl control(cancel);
    std::vector<Piece> pieces;
    for (auto& p : SplitCalendarText(bytes, control, result))
        pieces.push_back({p.number, p.text});
    return pieces;
}

// Expects text already in UTF-8: the table below decodes its input first, while the other tests
// pass ASCII text straight through.
std::vector<Piece> Model(const std::string& utf8)
{
    std::vector<Piece> pieces;
    for (auto& p : ModelSplit(utf8))
        pieces.push_back({p.number, p.text});
    return pieces;
}

// Lines joined with CR LF, each followed by one.
std::string Crlf(std::initializer_list<std::string> lines)
{
    std::string out;
    // Each line gets its own CR LF, so Crlf({"A", "B"}) is "A\r\nB\r\n" and an empty list gives an
    // empty string.
    for (const auto& l : lines)
        out += l + "\r\n";
    return out;
}

} // namespace

// Every expected piece ends its lines with CR LF whatever line ends the input uses, and numbers
// run from 1 in piece order. In the typical file, only piece 1 receives the VTIMEZONE block
// because only its event names TZID=X, and the input's own END:VCALENDAR is dropped while each
// finished piece gets a new one. An event cut off by a new BEGIN:VEVENT or by the end of the text
// gets no closing lines.
TEST(SplitCalendarText, Cases)
{
    // why is printed with any failure, input is the raw bytes handed to the splitter, and pieces
    // is the whole expected output in order.
    struct Case {
        const char* why;
        std::string input;
        std::vector<Piece> pieces;
    } cases[] = {
        {"no event, no file", "BEGIN:VCALENDAR\nVERSION:2.0\nEND:VCALENDAR\n", {}},
        {"typical file: a piece has the zone its event uses, the closing line goes nowhere",
         Crlf({"BEGIN:VCALENDAR", "VERSION:2.0", "BEGIN:VTIMEZONE", "TZID:X", "END:VTIMEZONE",
               "BEGIN:VEVENT", "DTSTART;TZID=X:20260101T090000", "END:VEVENT", "BEGIN:VEVENT", "UID:2",
               "BEGIN:VALARM", "END:VALARM", "END:VEVENT", "END:VCALENDAR"}),
         {{1, Crlf({"BEGIN:VCALENDAR", "VERSION:2.0", "BEGIN:VTIMEZONE", "TZID:X", "END:VTIMEZONE",
                    "BEGIN:VEVENT", "DTSTART;TZID=X:20260101T090000", "END:VEVENT", "END:VCALENDAR"})},
          {2, Crlf({"BEGIN:VCALENDAR", "VERSION:2.0", "BEGIN:VEVENT", "UID:2", "BEGIN:VALARM",
                    "END:VALARM", "END:VEVENT", "END:VCALENDAR"})}}},
        {"zones where they stand among the calendar lines; quoted, folded and escaped TZIDs",
         Crlf({"BEGIN:VCALENDAR", "BEGIN:VTIMEZONE", "TZID:A\\, B", "END:VTIMEZONE", "X-WR-CALNAME:c",
               "BEGIN:VTIMEZONE", "TZID:Europe/Paris", "END:VTIMEZONE", "BEGIN:VEVENT",
               "DTSTART;VALUE=DATE-TIME;TZID=\"A, B\":1", "DTEND;TZID=Europe/", " Paris:2", "END:VEVENT"}),
         {{1, Crlf({"BEGIN:VCALENDAR", "BEGIN:VTIMEZONE", "TZID:A\\, B", "END:VTIMEZONE", "X-WR-CALNAME:c",
                    "BEGIN:VTIMEZONE", "TZID:Europe/Paris", "END:VTIMEZONE", "BEGIN:VEVENT",
                    "DTSTART;VALUE=DATE-TIME;TZID=\"A, B\":1", "DTEND;TZID=Europe/", " Paris:2", "END:VEVENT",
                    "END:VCALENDAR"})}}},
        {"a zone defined twice keeps its first definition; one defined after the first event "
         "comes after the calendar lines",
         Crlf({"BEGIN:VCALENDAR", "BEGIN:VTIMEZONE", "TZID:A", "X:1", "END:VTIMEZONE", "BEGIN:VEVENT",
               "END:VEVENT", "BEGIN:VTIMEZONE", "TZID:A", "X:2", "END:VTIMEZONE", "BEGIN:VTIMEZONE",
               "TZID:B", "END:VTIMEZONE", "BEGIN:VEVENT", "A;TZID=B:1", "B;TZID=A:1", "END:VEVENT"}),
         {{1, Crlf({"BEGIN:VCALENDAR", "BEGIN:VEVENT", "END:VEVENT", "END:VCALENDAR"})},
          {2, Crlf({"BEGIN:VCALENDAR", "BEGIN:VTIMEZONE", "TZID:A", "X:1", "END:VTIMEZONE", "BEGIN:VTIMEZONE",
                    "TZID:B", "END:VTIMEZONE", "BEGIN:VEVENT", "A;TZID=B:1", "B;TZID=A:1", "END:VEVENT",
                    "END:VCALENDAR"})}}},
        {"zones defined below the events that use them (as some programs write them) are found",
         Crlf({"BEGIN:VCALENDAR", "BEGIN:VEVENT", "DTSTART;TZID=L:1", "DTEND;TZID=M:1", "END:VEVENT",
               "BEGIN:VTIMEZONE", "TZID:L", "X:1", "END:VTIMEZONE", "BEGIN:VEVENT", "DTSTART;TZID=L:1",
               "END:VEVENT", "BEGIN:VTIMEZONE", "TZID:L", "X:2", "END:VTIMEZONE", "BEGIN:VEVENT", "X;TZID=M:1",
               "END:VEVENT", "BEGIN:VTIMEZONE", "TZID:M", "END:VTIMEZONE", "END:VCALENDAR"}),
         {{1, Crlf({"BEGIN:VCALENDAR", "BEGIN:VTIMEZONE", "TZID:L", "X:1", "END:VTIMEZONE", "BEGIN:VTIMEZONE",
                    "TZID:M", "END:VTIMEZONE", "BEGIN:VEVENT", "DTSTART;TZID=L:1", "DTEND;TZID=M:1", "END:VEVENT",
                    "END:VCALENDAR"})},
          {2, Crlf({"BEGIN:VCALENDAR", "BEGIN:VTIMEZONE", "TZID:L", "X:1", "END:VTIMEZONE", "BEGIN:VEVENT",
                    "DTSTART;TZID=L:1", "END:VEVENT", "END:VCALENDAR"})},
          {3, Crlf({"BEGIN:VCALENDAR", "BEGIN:VTIMEZONE", "TZID:M", "END:VTIMEZONE", "BEGIN:VEVENT",
                    "X;TZID=M:1", "END:VEVENT", "END:VCALENDAR"})}}},
        {"two calendars of two events: each piece one calendar, its own lines, zones by TZID",
         Crlf({"BEGIN:VCALENDAR", "PRODID:one", "BEGIN:VTIMEZONE", "TZID:A", "END:VTIMEZONE",
               "BEGIN:VEVENT", "UID:1", "END:VEVENT", "BEGIN:VEVENT", "DTSTART;TZID=A:1", "END:VEVENT",
               "END:VCALENDAR", "BEGIN:VCALENDAR", "PRODID:two", "BEGIN:VEVENT", "UID:3", "END:VEVENT",
               "BEGIN:VEVENT", "X;TZID=A:1", "END:VEVENT", "END:VCALENDAR"}),
         {{1, Crlf({"BEGIN:VCALENDAR", "PRODID:one", "BEGIN:VEVENT", "UID:1", "END:VEVENT", "END:VCALENDAR"})},
          {2, Crlf({"BEGIN:VCALENDAR", "PRODID:one", "BEGIN:VTIMEZONE", "TZID:A", "END:VTIMEZONE",
                    "BEGIN:VEVENT", "DTSTART;TZID=A:1", "END:VEVENT", "END:VCALENDAR"})},
          {3, Crlf({"BEGIN:VCALENDAR", "PRODID:two", "BEGIN:VEVENT", "UID:3", "END:VEVENT", "END:VCALENDAR"})},
          {4, Crlf({"BEGIN:VCALENDAR", "PRODID:two", "BEGIN:VTIMEZONE", "TZID:A", "END:VTIMEZONE",
                    "BEGIN:VEVENT", "X;TZID=A:1", "END:VEVENT", "END:VCALENDAR"})}}},
        {"other blocks outside events (nested too) and calendar lines after the first event are "
         "left out",
         "H1\nBEGIN:VTODO\nBEGIN:VALARM\nEND:VALARM\nT\nEND:VTODO\nBEGIN:VEVENT\nA\nEND:VEVENT\n"
         "H2\nbegin: vjournal\nBEGIN:VJOURNAL\nEND:VJOURNAL\nJ\nEND:VJOURNAL\nBEGIN:VEVENT\nB\nEND:VEVENT\n",
         {{1, Crlf({"H1", "BEGIN:VEVENT", "A", "END:VEVENT", "END:VCALENDAR"})},
          {2, Crlf({"H1", "BEGIN:VEVENT", "B", "END:VEVENT", "END:VCALENDAR"})}}},
        {"an unfinished block outside events ends at the next event or calendar",
         "BEGIN:VTODO\nBEGIN:VEVENT\nA\nEND:VEVENT\nBEGIN:VFREEBUSY\nBEGIN:VCALENDAR\nH\nBEGIN:VEVENT\nEND:VEVENT\n",
         {{1, Crlf({"BEGIN:VEVENT", "A", "END:VEVENT", "END:VCALENDAR"})},
          {2, Crlf({"BEGIN:VCALENDAR", "H", "BEGIN:VEVENT", "END:VEVENT", "END:VCALENDAR"})}}},
        {"markers keep their own spelling; other spellings are ordinary lines",
         "begin:vevent\n BEGIN:VEVENT\nBEGIN:VEVENT \nBEGIN:  VEVENT\nEnd: VEvent\n",
         {{1, Crlf({"begin:vevent", " BEGIN:VEVENT", "BEGIN:VEVENT ", "BEGIN:  VEVENT", "End: VEvent",
                    "END:VCALENDAR"})}}},
        {"empty lines vanish, a blank line stays", "H\n\nBEGIN:VEVENT\n\n \nEND:VEVENT\n",
         {{1, Crlf({"H", "BEGIN:VEVENT", " ", "END:VEVENT", "END:VCALENDAR"})}}},
        {"missing end line: unfinished file, next event next number",
         "BEGIN:VEVENT\nA\nBEGIN:VEVENT\nB\nEND:VEVENT\n",
         {{1, Crlf({"BEGIN:VEVENT", "A"})}, {2, Crlf({"BEGIN:VEVENT", "B", "END:VEVENT", "END:VCALENDAR"})}}},
        {"event open at the end stays unfinished", "H\nBEGIN:VEVENT\nA",
         {{1, Crlf({"H", "BEGIN:VEVENT", "A"})}}},
        {"end lines outside events are dropped",
         "END:VEVENT\nH\nEND:VCALENDAR\nBEGIN:VEVENT\nEND:VEVENT\nEND:VEVENT\nBEGIN:VEVENT\nEND:VEVENT\n",
         {{1, Crlf({"H", "BEGIN:VEVENT", "END:VEVENT", "END:VCALENDAR"})},
          {2, Crlf({"H", "BEGIN:VEVENT", "END:VEVENT", "END:VCALENDAR"})}}},
        {"lone CR and mixed line ends", "H\rBEGIN:VEVENT\r\nA\rEND:VEVENT\n",
         {{1, Crlf({"H", "BEGIN:VEVENT", "A", "END:VEVENT", "END:VCALENDAR"})}}},
        {"UTF-16 LE source becomes UTF-8",
         std::string("\xFF\xFE" "B\0E\0G\0I\0N\0:\0V\0E\0V\0E\0N\0T\0\n\0X\0:\0\xE9\0\xAC\x20\n\0", 38),
         {{1, Crlf({"BEGIN:VEVENT", "X:\xC3\xA9\xE2\x82\xAC"})}}},
        {"Windows-1252 source becomes UTF-8", "BEGIN:VEVENT\nX:caf\xE9\n",
         {{1, Crlf({"BEGIN:VEVENT", "X:caf\xC3\xA9"})}}},
        {"UTF-8 with a stray byte keeps its UTF-8", "BEGIN:VEVENT\nX:\xE6\x97\xA5\x81\xE6\x9C\xAC\nY:\xE8\xAA\x9E\n",
         {{1, Crlf({"BEGIN:VEVENT", "X:\xE6\x97\xA5\xC2\x81\xE6\x9C\xAC", "Y:\xE8\xAA\x9E"})}}},
    };
    // The splitter receives raw bytes and decodes them itself, while the model is given
    // DecodeText's UTF-8, so the UTF-16 and Windows-1252 cases test the splitter's decoding and
    // the model's rules separately.
    for (const auto& c : cases) {
        EXPECT_EQ(Split(c.input), c.pieces) << c.why;
        // The model agrees with the table, so the random comparison below means something.
        EXPECT_EQ(Model(platform::DecodeText(c.input)), c.pieces) << "model: " << c.why;
    }
}

// Recurring series: a series' event and its changed occurrences (same calendar, same UID, with
// RECURRENCE-ID) make one piece wherever they stand; pieces are numbered by their first event.
TEST(SplitCalendarText, SeriesTravelWhole)
{
    // Wraps body lines in BEGIN:VEVENT and END:VEVENT and returns them as lines, so the same parts
    // build both the input and the expected pieces.
    const auto ev = [](std::initializer_list<std::string> body) {
        std::vector<std::string> lines{"BEGIN:VEVENT"};
        lines.insert(lines.end(), body);
        lines.push_back("END:VEVENT");
        return lines;
    };
    // master carries the RRULE of UID a; moved and moved2 share its UID with a RECURRENCE-ID and
    // so join it; other and otherMoved form a second series under UID b; lone has a RECURRENCE-ID
    // but no series event of UID z; plain has no UID at all.
    const auto master = ev({"UID:a", "RRULE:FREQ=WEEKLY"});
    const auto moved = ev({"UID:a", "RECURRENCE-ID:20260105T090000", "SUMMARY:moved"});
    const auto moved2 = ev({"UID:a", "RECURRENCE-ID:20260112T090000", "SUMMARY:moved again"});
    const auto other = ev({"UID:b"});
    const auto otherMoved = ev({"UID:b", "RECURRENCE-ID:20260106T090000"});
    const auto lone = ev({"UID:z", "RECURRENCE-ID:20260107T090000"});
    const auto plain = ev({"SUMMARY:no uid"});
    // Joins every line of every part with CR LF, so an expected piece differs from the input only
    // in which event blocks it holds.
    const auto cat = [](std::initializer_list<std::vector<std::string>> parts) {
        std::string out;
        for (const auto& part : parts)
            for (const auto& line : part)
                out += line + "\r\n";
        return out;
    };
    // Each piece repeats these calendar lines; end is both the closing line of the input and the
    // closing line every finished piece gets.
    const std::vector<std::string> top{"BEGIN:VCALENDAR", "VERSION:2.0"};
    const std::vector<std::string> end{"END:VCALENDAR"};
    // In the second case moved stands first yet does not become piece 1: it waits for master,
    // plain becomes 1, and master with moved becomes 2 because master is the second piece-starting
    // event in file order.
    struct Case {
        const char* why;
        std::string input;
        std::vector<Piece> pieces;
    } cases[] = {
        {"a changed occurrence right after its series",
         cat({top, master, moved, plain, end}),
         {{1, cat({top, master, moved, end})}, {2, cat({top, plain, end})}}},
        {"a changed occurrence before its series: the series' event comes first, numbered where it stands",
         cat({top, moved, plain, master, end}),
         {{1, cat({top, plain, end})}, {2, cat({top, master, moved, end})}}},
        {"far from its series, with events between",
         cat({top, master, plain, other, plain, moved, end}),
         {{1, cat({top, master, moved, end})}, {2, cat({top, plain, end})}, {3, cat({top, other, end})},
          {4, cat({top, plain, end})}}},
        {"two series interleaved",
         cat({top, master, other, moved, otherMoved, end}),
         {{1, cat({top, master, moved, end})}, {2, cat({top, other, otherMoved, end})}}},
        {"several changed occurrences, before and after, in file order",
         cat({top, moved2, master, plain, moved, end}),
         {{1, cat({top, master, moved2, moved, end})}, {2, cat({top, plain, end})}}},
        {"a changed occurrence without its series is a piece of its own",
         cat({top, lone, master, end}),
         {{1, cat({top, lone, end})}, {2, cat({top, master, end})}}},
        {"a changed occurrence in another calendar of the file does not join",
         cat({top, master, end, {"BEGIN:VCALENDAR", "PRODID:two"}, moved, end}),
         {{1, cat({top, master, end})}, {2, cat({{"BEGIN:VCALENDAR", "PRODID:two"}, moved, end})}}},
        {"a cancelled occurrence (EXDATE only) is the series alone",
         cat({top, ev({"UID:a", "RRULE:FREQ=DAILY", "EXDATE:20260102T090000"}), end}),
         {{1, cat({top, ev({"UID:a", "RRULE:FREQ=DAILY", "EXDATE:20260102T090000"}), end})}}},
        {"a second event of the UID without RECURRENCE-ID is a piece of its own; the first is the series",
         cat({top, master, master, moved, end}),
         {{1, cat({top, master, moved, end})}, {2, cat({top, master, end})}}},
        {"UID and RECURRENCE-ID of an alarm inside the event do not count; a folded UID is joined",
         cat({top, ev({"UID:a", "BEGIN:VALARM", "UID:b", "RECURRENCE-ID:1", "END:VALARM"}), other,
              ev({"UID:", " b", "RECURRENCE-ID:2"}), end}),
         {{1, cat({top, ev({"UID:a", "BEGIN:VALARM", "UID:b", "RECURRENCE-ID:1", "END:VALARM"}), end})},
          {2, cat({top, other, ev({"UID:", " b", "RECURRENCE-ID:2"}), end})}}},
        {"an unfinished changed occurrence does not join",
         cat({top, master, {"BEGIN:VEVENT", "UID:a", "RECURRENCE-ID:1"}, plain}),
         {{1, cat({top, master, end})}, {2, cat({top, {"BEGIN:VEVENT", "UID:a", "RECURRENCE-ID:1"}})},
          {3, cat({top, plain, end})}}},
        {"the zones of every event of the series go into its piece",
         cat({top, {"BEGIN:VTIMEZONE", "TZID:P", "END:VTIMEZONE", "BEGIN:VTIMEZONE", "TZID:Q", "END:VTIMEZONE"},
              master, ev({"UID:a", "RECURRENCE-ID;TZID=Q:1", "DTSTART;TZID=Q:2"}), end}),
         {{1, cat({top, {"BEGIN:VTIMEZONE", "TZID:Q", "END:VTIMEZONE"}, master,
                   ev({"UID:a", "RECURRENCE-ID;TZID=Q:1", "DTSTART;TZID=Q:2"}), end})}}},
    };
    // Each case is checked three ways: the splitter with default limits, the model, and the
    // splitter under a pending bound far below any event.
    for (const auto& c : cases) {
        EXPECT_EQ(Split(c.input), c.pieces) << c.why;
        // No DecodeText here, since every input in this table is plain ASCII.
        EXPECT_EQ(Model(c.input), c.pieces) << "model: " << c.why;
        // Series written out early and completed on disk give the same pieces.
        SplitLimits tight;
        // One byte is below the size of any event, so anything the splitter holds back is over
        // this bound at once; the pieces must still match the table exactly.
        tight.pendingBytes = 1;
        std::atomic<bool> cancel{false};
        ToolControl control(cancel);
        std::vector<Piece> spilled;
        // The result pointer is null and the tight limits go in as the fourth argument.
        for (auto& p : SplitCalendarText(c.input, control, nullptr, tight))
            spilled.push_back({p.number, p.text});
        EXPECT_EQ(spilled, c.pieces) << "written out early: " << c.why;
    }
}

// Two calendars in one file define one TZID differently: each event takes its own calendar's
// definition, above or below it; only a calendar without one takes the file's first.
TEST(SplitCalendarText, EventsTakeTheirOwnCalendarsZone)
{
    // Both blocks use the same TZID but differ in TZOFFSETTO, so the expected text shows which
    // definition each piece received.
    const std::string berlin = Crlf({"BEGIN:VTIMEZONE", "TZID:Custom", "TZOFFSETTO:+0100", "END:VTIMEZONE"});
    const std::string tokyo = Crlf({"BEGIN:VTIMEZONE", "TZID:Custom", "TZOFFSETTO:+0900", "END:VTIMEZONE"});
    const std::string event = Crlf({"BEGIN:VEVENT", "DTSTART;TZID=Custom:20260101T090000", "END:VEVENT"});
    // The first calendar defines the zone above its event, the second below its event, and the
    // third not at all.
    const std::string input = "BEGIN:VCALENDAR\r\n" + berlin + event + "END:VCALENDAR\r\n" +
                              "BEGIN:VCALENDAR\r\n" + event + tokyo + "END:VCALENDAR\r\n" +
                              "BEGIN:VCALENDAR\r\n" + event + "END:VCALENDAR\r\n";
    // Piece 2 lists the zone before the event although its calendar defined it after, and piece 3
    // gets the first calendar's definition because its own calendar has none.
    const std::vector<Piece> expected{
        {1, "BEGIN:VCALENDAR\r\n" + berlin + event + "END:VCALENDAR\r\n"},
        {2, "BEGIN:VCALENDAR\r\n" + tokyo + event + "END:VCALENDAR\r\n"},
        {3, "BEGIN:VCALENDAR\r\n" + berlin + event + "END:VCALENDAR\r\n"},
    };
    EXPECT_EQ(Split(input), expected);
    EXPECT_EQ(Model(input), expected);
}

TEST(SplitCalendarText, RandomTextMatchesTheModel)
{
    // A fixed seed makes every run generate the same 2000 texts, so a failure can be repeated.
    std::mt19937 rng(42);
    for (int round = 0; round < 2000; ++round) {
        const std::string text = RandomCalendarText(rng);
        SplitResult result;
        const auto pieces = Split(text, &result);
        // ASSERT ends the test at the first mismatch, so only the failing input is printed.
        ASSERT_EQ(pieces, Model(text)) << ::testing::PrintToString(text);
        // The files count in the result must match the number of pieces actually produced.
        EXPECT_EQ(result.files, static_cast<std::int64_t>(pieces.size()));
    }
}

TEST(SplitCalendarFile, NamesCountsAndReplacement)
{
    TempDir dir;
    fs::create_directory(dir.Path() / "out");
    const std::string source = dir.File("team.ics");
    // The input never closes its calendar; each piece still ends with END:VCALENDAR, as the check
    // of piece 3 shows.
    std::string text = "BEGIN:VCALENDAR\r\n";
    for (int i = 1; i <= 11; ++i)
        text += "BEGIN:VEVENT\r\nUID:" + std::to_string(i) + "\r\nEND:VEVENT\r\n";
    WriteFile(source, text);
    const std::string target = dir.Folder() + "out/";
    // This 5000-byte file sits at the name piece 3 will take; afterwards it holds only the piece
    // text, so it was truncated and replaced rather than kept or appended to.
    WriteFile(target + "team.ics.3.ics", std::string(5000, 'z'));  // replaced without warning

    std::atomic<bool> cancel{false};
    ToolControl control(cancel);
    std::vector<std::string> reported;
    // The callback is given each written path; the loop below requires them in order 1 to 11.
    SplitResult result = SplitCalendarFile(source, target, control,
                                           [&](const std::string& path) { reported.push_back(path); });
    EXPECT_EQ(result.events, 11);
    EXPECT_EQ(result.files, 11);
    EXPECT_FALSE(result.cancelled);

    std::vector<std::string> expectedNames;
    for (int i = 1; i <= 11; ++i)
        expectedNames.push_back("team.ics." + std::to_string(i) + ".ics");
    ASSERT_EQ(reported.size(), 11u);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(reported[i], target + expectedNames[i]);
    std::sort(expectedNames.begin(), expectedNames.end());  // 1, 10, 11, 2, ...: no padding
    // Equal lists mean the folder holds these eleven files and nothing else.
    EXPECT_EQ(ListNames(dir.Path() / "out"), expectedNames);
    EXPECT_EQ(ReadFile(target + "team.ics.3.ics"),
              "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:3\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
}

// A piece name is the target, then the source's file name, a dot and the number, then the file
// name's extension with its dot. For "/in/a.b.vcs" and 3 that is "a.b.vcs" + ".3" + ".vcs"; a name
// with no dot gets no extension, and ".hidden" counts wholly as its own extension.
TEST(SplitCalendarFile, PieceFileNames)
{
    struct Case {
        std::string source, target;
        std::int64_t number;
        std::string name;
    } cases[] = {
        {"/in/team.ics", "/out/", 1, "/out/team.ics.1.ics"},
        {"/in/team.ics", "/out/", 10, "/out/team.ics.10.ics"},
        {"/in/cal", "/out/", 2, "/out/cal.2"},                      // no extension
        {"/in/a.b.vcs", "/out/", 3, "/out/a.b.vcs.3.vcs"},         // the last dot counts
        {"/in.d/cal", "/out/", 1, "/out/cal.1"},                   // dots of folders do not
        {"/in/team.ics", "/out", 1, "/outteam.ics.1.ics"},         // no delimiter is added
        {"team.ics", "", 4, "team.ics.4.ics"},
        {"/in/.hidden", "/o/", 1, "/o/.hidden.1.hidden"},
    };
    // The target is used exactly as given, so a folder without a trailing delimiter runs straight
    // into the file name.
    for (const auto& c : cases)
        EXPECT_EQ(PieceFileName(c.source, c.target, c.number), c.name);
}

TEST(SplitCalendarFile, Utf16SourceIsWrittenAsUtf8WithoutMark)
{
    TempDir dir;
    const std::string source = dir.File("u16.ics");
    // \U0001F600 lies beyond 16 bits, so in a u16string it takes two char16_t units, both of which
    // the loop writes.
    std::u16string text = u"BEGIN:VEVENT\r\nSUMMARY:\u00C4rger \U0001F600\r\nEND:VEVENT\r\n";
    // The FE FF mark announces big-endian order, which the loop matches by writing each unit's
    // high byte first.
    std::string bytes = "\xFE\xFF";
    for (char16_t u : text) {
        bytes += static_cast<char>(u >> 8);
        bytes += static_cast<char>(u & 0xFF);
    }
    WriteFile(source, bytes);
    std::atomic<bool> cancel{false};
    ToolControl control(cancel);
    // The target is the source's own folder, so the piece lands beside the source; the result is
    // not needed here.
    SplitCalendarFile(source, dir.Folder(), control);
    // The output starts without a byte-order mark, holds the characters as UTF-8, and gains
    // END:VCALENDAR because its event was closed.
    EXPECT_EQ(ReadFile(dir.File("u16.ics.1.ics")),
              "BEGIN:VEVENT\r\nSUMMARY:\xC3\x84rger \xF0\x9F\x98\x80\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
}

TEST(SplitCalendarFile, CancelStopsAtTheNextEventStart)
{
    const std::string text = Crlf({"BEGIN:VCALENDAR", "BEGIN:VEVENT", "UID:1", "UID:1b", "END:VEVENT",
                                   "BEGIN:VEVENT", "UID:2", "END:VEVENT"});
    TempDir dir;
    const std::string source = dir.File("c.ics");
    WriteFile(source, text);

    std::atomic<bool> cancel{true};  // a request made before the call is forgotten
    // Counts calls of the message callback passed to ToolControl; the counts below hold with the
    // zero duration given as the third argument.
    int runs = 0;
    // Messages run before every line: nine times in the first pass over the eight lines (the end
    // of the text is asked for too), then the third run of the writing pass comes before
    // "UID:1", inside event 1.
    ToolControl control(cancel, [&] {
        // Setting the flag inside event 1 does not stop that event: it is finished and written,
        // and the split stops when event 2 begins.
        if (++runs == 9 + 3)
            cancel = true;
    }, ToolControl::Clock::duration::zero());
    SplitResult result = SplitCalendarFile(source, dir.Folder(), control);
    EXPECT_TRUE(result.cancelled);
    // events counts both events because the first pass read the whole text before the flag was
    // set; files counts only the one piece written.
    EXPECT_EQ(result.events, 2);
    EXPECT_EQ(result.files, 1);
    // No file for event 2 was created, not even an empty one.
    EXPECT_EQ(ListNames(dir.Path()), (std::vector<std::string>{"c.ics", "c.ics.1.ics"}));
    EXPECT_EQ(ReadFile(dir.File("c.ics.1.ics")),
              Crlf({"BEGIN:VCALENDAR", "BEGIN:VEVENT", "UID:1", "UID:1b", "END:VEVENT", "END:VCALENDAR"}));
}

TEST(SplitCalendarFile, ErrorsNameThePathAndKeepWhatWasWritten)
{
    TempDir dir;
    std::atomic<bool> cancel{false};
    ToolControl control(cancel);

    const std::string missing = dir.File("missing.ics");
    try {
        SplitCalendarFile(missing, dir.Folder(), control);
        FAIL() << "no error for a missing source";
    } catch (const EInOutError& e) {
        // The message quotes the path, then adds the system's error text after a full stop.
        EXPECT_STREQ(e.what(), ("Cannot open file \"" + missing + "\". No such file or directory").c_str());
    }

    const std::string source = dir.File("s.ics");
    WriteFile(source, "BEGIN:VEVENT\nEND:VEVENT\n");
    // The error names the first piece file that could not be created, not the missing folder
    // itself.
    const std::string noFolder = dir.Folder() + "absent/";
    try {
        SplitCalendarFile(source, noFolder, control);
        FAIL() << "no error for a missing target folder";
    } catch (const EInOutError& e) {
        EXPECT_STREQ(e.what(),
                     ("Cannot create file \"" + noFolder + "s.ics.1.ics\". No such file or directory").c_str());
    }

    // The second piece is held by another program: the first stays, the error names the second.
    WriteFile(source, "BEGIN:VEVENT\nA\nEND:VEVENT\nBEGIN:VEVENT\nB\nEND:VEVENT\n");
    fs::create_directory(dir.Path() / "out");
    const std::string second = dir.Folder() + "out/s.ics.2.ics";
    WriteFile(second, "theirs");
    {
        // The lock lasts only for this block, so the reads after it can open both files.
        ForeignLock lock(second);
        EXPECT_THROW(SplitCalendarFile(source, dir.Folder() + "out/", control), EInOutError);
    }
    // The first piece was written in full, closing line included, before the second piece failed.
    EXPECT_EQ(ReadFile(dir.Folder() + "out/s.ics.1.ics"), Crlf({"BEGIN:VEVENT", "A", "END:VEVENT", "END:VCALENDAR"}));
    // The locked file keeps its own content.
    EXPECT_EQ(ReadFile(second), "theirs");

    // A locked source is not read at all.
    {
        // The source is locked before the call, so the split fails on opening it.
        ForeignLock lock(source);
        EXPECT_THROW(SplitCalendarFile(source, dir.Folder(), control), EInOutError);
    }
}

namespace {

// Gives its bytes, then fails as a disk would: in the first reading, or only once it has been
// read again from the start.
class FailingSource : public ByteSource {
public:
    // With failWhenReadAgain true, rewinds_ starts at -1, so the first pass ends normally and the
    // pass after Rewind throws; with false it starts at 0, so the first pass already throws.
    FailingSource(std::string bytes, bool failWhenReadAgain = true)
        : bytes_(std::move(bytes)), rewinds_(failWhenReadAgain ? -1 : 0)
    {
    }
    std::size_t Read(char* buffer, std::size_t size) override
    {
        // The failure comes only where a read would go past the given bytes, never inside them, so
        // the test controls exactly how much text arrives first.
        if (position_ >= bytes_.size() && rewinds_ >= 0)
            throw EInOutError("Cannot read file \"flaky.ics\". Input/output error");
        if (position_ >= bytes_.size())
            return 0;
        // Copies no more than the bytes left: with 10 bytes left and room for 4096, 10 bytes are
        // given.
        std::size_t n = std::min(size, bytes_.size() - position_);
        std::copy_n(bytes_.data() + position_, n, buffer);
        position_ += n;
        return n;
    }
    // Restarts from the first byte and counts the rewind, which arms the failure for a source
    // built with failWhenReadAgain true.
    void Rewind() override
    {
        position_ = 0;
        ++rewinds_;
    }

private:
    std::string bytes_;
    int rewinds_;
    std::size_t position_ = 0;
};

} // namespace

TEST(SplitCalendarFile, ReadErrorInTheMiddleLeavesFinishedAndUnfinishedFiles)
{
    // Exactly one reader buffer of text, ending inside the second event; then the read fails.
    // (The mark spares the encoding check, which would otherwise read ahead and fail first.)
    std::string text = "\xEF\xBB\xBF" "BEGIN:VEVENT\r\nA\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\n";
    // The 4 covers "X:" and "\r\n". The prefix is 46 bytes (3 for the mark, then 14, 3, 12 and 14
    // for its lines), so the filler is kBufferSize minus 46 and the text ends exactly at the
    // buffer's end.
    const std::string filler = "X:" + std::string(CalendarTextReader::kBufferSize - text.size() - 4, 'x') + "\r\n";
    text += filler;
    ASSERT_EQ(text.size(), CalendarTextReader::kBufferSize);
    // The default arguments let the first pass see all bytes end normally; in the writing pass,
    // the read after the first buffer throws.
    FailingSource source(text);
    TempDir dir;
    std::atomic<bool> cancel{false};
    ToolControl control(cancel);
    std::vector<std::string> closed;
    try {
        // The name passed here is used for the piece names and the error text, since the source
        // has no path of its own.
        SplitCalendarSource(source, "flaky.ics", dir.Folder(), control,
                            [&](const std::string& p) { closed.push_back(p); });
        FAIL() << "the read error was lost";
    } catch (const EInOutError& e) {
        EXPECT_STREQ(e.what(), "Cannot read file \"flaky.ics\". Input/output error");
    }
    // Only piece 1 was reported; piece 2 was never complete, so it has a file but no report.
    EXPECT_EQ(closed, std::vector<std::string>{dir.File("flaky.ics.1.ics")});
    EXPECT_EQ(ReadFile(dir.File("flaky.ics.1.ics")), Crlf({"BEGIN:VEVENT", "A", "END:VEVENT", "END:VCALENDAR"}));
    // The open piece is closed as it stands, with what it had received.
    EXPECT_EQ(ReadFile(dir.File("flaky.ics.2.ics")), "BEGIN:VEVENT\r\n" + filler);

    // Failing in the first pass, the split writes nothing.
    TempDir empty;
    // Here the first pass itself throws, before any piece is opened.
    FailingSource early(text, false);
    EXPECT_THROW(SplitCalendarSource(early, "flaky.ics", empty.Folder(), control), EInOutError);
    // An empty folder shows that no piece file was created, not even an empty one.
    EXPECT_TRUE(fs::is_empty(empty.Path()));
}

TEST(SplitCalendarTask, FinishPageAndCancelForgotten)
{
    TempDir dir;
    WriteFile(dir.File("t.ics"), "BEGIN:VEVENT\nEND:VEVENT\nBEGIN:VEVENT\nEND:VEVENT\n");
    TaskFixture task;
    // edit1 holds the source file and edit2 the target folder the task reads.
    task.values.edit1 = dir.File("t.ics");
    task.values.edit2 = dir.Folder();
    // Both events are still written, as the check of t.ics.2.ics shows: a request set before the
    // task starts has no effect.
    task.cancel = true;
    SplitCalendar(task.context);
    // Each page is a pair of text and title: the progress page first, then the finish page.
    ASSERT_EQ(task.host.pages.size(), 2u);
    EXPECT_EQ(task.host.pages[0].first, "Splitting calendar...");
    EXPECT_EQ(task.host.pages[1].first,
              "Task completed successfully.<p>Separate calendars can be found in <b>" + dir.Folder() +
                  "</b>.<p>Click Finish to exit the Wizard.");
    EXPECT_EQ(task.host.pages[1].second, "Completing Ostrel Wizard");
    // Message handling ran at least once while the task worked.
    EXPECT_GE(task.host.messageRuns, 1);
    EXPECT_TRUE(fs::exists(dir.File("t.ics.2.ics")));
}

TEST(SplitCalendarTask, ErrorLeavesNoResultText)
{
    TaskFixture task;
    task.values.edit1 = "/nonexistent/ostrel/source.ics";
    task.values.edit2 = "/nonexistent/ostrel/";
    // The exception leaves SplitCalendar to its caller instead of being shown as a finish page.
    EXPECT_THROW(SplitCalendar(task.context), EInOutError);
    // Only the progress page was shown, so no result text follows a failure.
    ASSERT_EQ(task.host.pages.size(), 1u);
    EXPECT_EQ(task.host.pages[0].first, "Splitting calendar...");
}

TEST(SplitCalendarTask, NoEventIsAFailureAndWritesNothing)
{
    TempDir dir;
    // The file has lines and a VTODO block but no VEVENT, which is not enough for a piece.
    WriteFile(dir.File("README"), "Not a calendar.\nBEGIN:VTODO\nEND:VTODO\n");
    fs::create_directory(dir.Path() / "out");
    TaskFixture task;
    task.values.edit1 = dir.File("README");
    task.values.edit2 = dir.Folder() + "out/";
    try {
        SplitCalendar(task.context);
        FAIL() << "a split without events reported success";
    } catch (const EInOutError& e) {
        // The message names the source and says nothing was written.
        EXPECT_EQ(std::string(e.what()), "No event was found in " + dir.File("README") + "; nothing was written.");
    }
    ASSERT_EQ(task.host.pages.size(), 1u);
    // The target folder stays empty.
    EXPECT_TRUE(fs::is_empty(dir.Path() / "out"));
}

TEST(SplitCalendarTask, ProgressBarCountsTheBytesRead)
{
    TempDir dir;
    std::string text = "BEGIN:VCALENDAR\r\n";
    // 3000 events give enough lines for message handling to run several times during the split.
    for (int i = 0; i < 3000; ++i)
        text += "BEGIN:VEVENT\r\nUID:" + std::to_string(i) + "\r\nEND:VEVENT\r\n";
    WriteFile(dir.File("p.ics"), text);
    fs::create_directory(dir.Path() / "out");
    TaskFixture task;
    task.values.edit1 = dir.File("p.ics");
    task.values.edit2 = dir.Folder() + "out/";
    std::vector<int> seen;
    // Records the progress position each time messages run, so the positions' order can be
    // checked.
    task.host.onMessages = [&] { seen.push_back(task.host.progressPosition); };
    SplitCalendar(task.context);
    // The bar is shown once, and hidden by the end.
    EXPECT_EQ(task.host.progressShown, 1);
    EXPECT_FALSE(task.host.progressVisible) << "the finish text gets the whole page";
    // The maximum is the file's size in bytes, and the final position equals it.
    EXPECT_EQ(task.host.progressMax, static_cast<int>(text.size()));
    EXPECT_EQ(task.host.progressPosition, task.host.progressMax);
    ASSERT_FALSE(seen.empty());
    // Positions never go back, even though the split reads the source in more than one pass.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    // Set only when messages run (and once at each end), not per line or per event.
    EXPECT_LE(task.host.progressSet, task.host.messageRuns + 2);
}

// Output stays linear in the input whatever stands between the events, and every piece holds
// one calendar.
TEST(SplitCalendarText, LinesBetweenEventsDoNotAccumulate)
{
    // Each event is preceded by an X-BETWEEN line; if those lines piled up, the last piece would
    // hold about 4000 of them and the total would grow with the square of the input.
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
    for (int i = 0; i < 4000; ++i)
        text += "X-BETWEEN:" + std::to_string(i) + "\r\nBEGIN:VEVENT\r\nUID:" + std::to_string(i) + "\r\nEND:VEVENT\r\n";
    text += "END:VCALENDAR\r\n";
    const auto pieces = Split(text);
    ASSERT_EQ(pieces.size(), 4000u);
    std::size_t total = 0;
    for (const auto& piece : pieces)
        total += piece.text.size();
    // Three times the input leaves room for the calendar lines repeated in every piece, but not
    // for lines that pile up.
    EXPECT_LT(total, 3 * text.size());
    // The last piece keeps only X-BETWEEN:0, which stands before the first event; later
    // between-lines are left out.
    EXPECT_EQ(pieces.back().text, Crlf({"BEGIN:VCALENDAR", "VERSION:2.0", "X-BETWEEN:0", "BEGIN:VEVENT",
                                        "UID:3999", "END:VEVENT", "END:VCALENDAR"}));
}

// The same events with CR LF, LF and lone-CR line ends give the same pieces.
TEST(SplitCalendarText, EveryLineEndGivesTheSamePieces)
{
    // A fixed seed makes the 50 rounds repeatable.
    std::mt19937 rng(5);
    for (int round = 0; round < 50; ++round) {
        std::string lf;
        // At least one and a half reader buffers, so every text crosses a buffer boundary.
        while (lf.size() < 3 * CalendarTextReader::kBufferSize / 2)
            lf += RandomCalendarText(rng) + "\n";
        std::string crlf, cr;
        // Each CR and each LF, taken one at a time, becomes CR LF in one copy and a lone CR in the
        // other; the empty lines this can make vanish in the split.
        for (char c : lf) {
            if (c == '\r' || c == '\n') {
                crlf += "\r\n";
                cr += '\r';
            } else {
                crlf += c;
                cr += c;
            }
        }
        // The CR LF split is the reference the lone-CR split must equal.
        const auto expected = Split(crlf);
        ASSERT_EQ(Split(cr), expected) << "round " << round;
    }
}

// What the split holds in memory is bounded: past the calendar's lines before its first event,
// one event, or one line, the file is refused, naming it and the line, before anything is
// written. Small bounds stand in for the real ones.
TEST(SplitCalendarFile, BoundsRefuseWhatNoCalendarHolds)
{
    SplitLimits limits;
    limits.calendarBytes = 64;
    limits.eventBytes = 128;
    const std::string junk(20, 'j');  // 22 bytes a line with its line end
    const std::string event = "BEGIN:VEVENT\r\nUID:1\r\nEND:VEVENT\r\n";
    const auto lines = [&](int count) {
        std::string out;
        for (int i = 0; i < count; ++i)
            out += junk + "\r\n";
        return out;
    };
    struct Case {
        const char* why;
        std::string input;
        std::string error;  // empty: split as usual
    } cases[] = {
        {"junk lines before the first event",
         junk + "\r\n" + junk + "\r\n" + junk + "\r\n" + event,
         "at line 3, the calendar holds more than 64 bytes before its first event"},
        {"a time-zone block that does not end",
         "BEGIN:VCALENDAR\r\nBEGIN:VTIMEZONE\r\n" + junk + "\r\n" + junk + "\r\n" + junk + "\r\n",
         "at line 4, the calendar holds more than 64 bytes before its first event"},
        {"a huge event", "X:1\r\n" + event + "BEGIN:VEVENT\r\n" + lines(6) + "END:VEVENT\r\n",
         "at line 11, the event that starts at line 5 holds more than 128 bytes"},
        {"one line without end", event + "X:" + std::string(1000, 'x'),
         "at line 4, a line holds more than 128 bytes"},
        {"within the bounds; lines after the first event are not kept",
         junk + "\r\n" + junk + "\r\n" + event + lines(10) + event, ""},
        {"a new calendar starts its count again",
         junk + "\r\n" + junk + "\r\n" + event + "BEGIN:VCALENDAR\r\n" + junk + "\r\n" + event, ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string source = dir.File("big.ics");
        WriteFile(source, c.input);
        fs::create_directory(dir.Path() / "out");
        std::atomic<bool> cancel{false};
        ToolControl control(cancel);
        if (c.error.empty()) {
            // Both cases that stay within the bounds give two pieces.
            EXPECT_EQ(SplitCalendarFile(source, dir.Folder() + "out/", control, {}, limits).files, 2) << c.why;
            continue;
        }
        try {
            SplitCalendarFile(source, dir.Folder() + "out/", control, {}, limits);
            ADD_FAILURE() << "no error: " << c.why;
        } catch (const EUnreadableCalendar& e) {
            EXPECT_EQ(std::string(e.what()),
                      "The file \"" + source + "\" is not a calendar the program can read: " + c.error + ".")
                << c.why;
        }
        // The folder stays empty in error cases too, since the bounds are checked before anything
        // is written.
        EXPECT_TRUE(fs::is_empty(dir.Path() / "out")) << c.why;
    }
}

// On disk, a series whose piece went out before its last changed occurrence is completed in its
// file; every piece is reported once, when complete.
TEST(SplitCalendarFile, SeriesCompletedOnDisk)
{
    std::string text = "BEGIN:VCALENDAR\r\n";
    for (int i = 0; i < 20; ++i)
        text += "BEGIN:VEVENT\r\nUID:s" + std::to_string(i) + "\r\nRRULE:FREQ=DAILY\r\nEND:VEVENT\r\n";
    for (int i = 19; i >= 0; --i)
        text += "BEGIN:VEVENT\r\nUID:s" + std::to_string(i) + "\r\nRECURRENCE-ID:2026010" + std::to_string(i % 9 + 1) +
                "\r\nEND:VEVENT\r\n";
    TempDir dir;
    const std::string source = dir.File("far.ics");
    WriteFile(source, text);
    fs::create_directory(dir.Path() / "out");
    SplitLimits limits;
    // 200 bytes is less than the text of all waiting series, so some pieces must go out before
    // their occurrence appears.
    limits.pendingBytes = 200;  // a few series at a time
    std::atomic<bool> cancel{false};
    ToolControl control(cancel);
    std::vector<std::string> reported;
    const SplitResult result = SplitCalendarFile(source, dir.Folder() + "out/", control,
                                                 [&](const std::string& path) { reported.push_back(path); }, limits);
    // All 40 events are counted, yet each series with its occurrence makes one of the 20 files.
    EXPECT_EQ(result.events, 40);
    EXPECT_EQ(result.files, 20);
    // The model, which has no size bound, gives the expected text for each file.
    const auto expected = Model(text);
    ASSERT_EQ(expected.size(), 20u);
    std::sort(reported.begin(), reported.end());
    ASSERT_EQ(reported.size(), 20u);
    // After sorting, no path repeats, so no piece was reported twice although some were written
    // again to add an occurrence.
    EXPECT_EQ(std::unique(reported.begin(), reported.end()), reported.end());
    for (const auto& piece : expected)
        EXPECT_EQ(ReadFile(PieceFileName(source, dir.Folder() + "out/", piece.number)), piece.text) << piece.number;
}

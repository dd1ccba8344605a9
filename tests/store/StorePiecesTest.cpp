// Pieces of the store library reached directly: dates, the line-level encodings of calendar
// text and the recurrence rules between the two formats.
#include "store/calendar/CalendarEvent.h"
#include "store/calendar/CalendarLines.h"
#include "store/calendar/StoreTime.h"

#include <gtest/gtest.h>

namespace vexstore {
namespace {

TEST(StoreTime, OleDatesAndWallClocksConvertBothWays)
{
    struct Case {
        WallClock wall;
        double ole;
    } cases[] = {
        {{1899, 12, 30, 0, 0, 0}, 0.0},
        {{1900, 1, 1, 12, 0, 0}, 2.5},
        {{2024, 2, 29, 18, 0, 0}, 45351.75},
        {{1899, 12, 29, 6, 0, 0}, -1.25},  // before the epoch the time still counts forward
        {{9999, 12, 31, 0, 0, 0}, 2958465.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(OleFromWallClock(c.wall), c.ole);
        const WallClock back = WallClockFromOle(c.ole);
        EXPECT_EQ(back.year, c.wall.year);
        EXPECT_EQ(back.month, c.wall.month);
        EXPECT_EQ(back.day, c.wall.day);
        EXPECT_EQ(back.hour, c.wall.hour);
    }
    // The leap-year rules: 2023 is not a leap year, 2000 is (divisible by 400), 1900 is not
    // (divisible by 100 but not by 400), and April has only 30 days.
    EXPECT_FALSE(IsValidWallClock({2023, 2, 29, 0, 0, 0}));
    EXPECT_TRUE(IsValidWallClock({2000, 2, 29, 0, 0, 0}));
    EXPECT_FALSE(IsValidWallClock({1900, 2, 29, 0, 0, 0}));
    EXPECT_FALSE(IsValidWallClock({2024, 4, 31, 0, 0, 0}));
    EXPECT_EQ(UnixFromUtcWallClock({1970, 1, 1, 0, 0, 1}), 1);
    // -86401 is one second before 30 December 1969 ends. The round trip checks that negative Unix
    // times map to the earlier day instead of rounding toward zero.
    EXPECT_EQ(UnixFromUtcWallClock(UtcWallClockFromUnix(-86401)), -86401);
}

TEST(CalendarLines, QuotedPrintableReadsEitherCaseAndKeepsWhatItCannotRead)
{
    // Hex digits are read in either case, so "=3D" and "=3d" both give "=". A sequence that is not
    // two hex digits, such as "=zz", or one cut off at the end, such as "=4", is kept literally.
    struct Case {
        const char* encoded;
        const char* decoded;
    } cases[] = {
        {"Caf=C3=A9", "Café"},
        {"Caf=c3=a9", "Café"},
        {"a=3Db=3db", "a=b=b"},
        {"=zz=", "=zz="},
        {"trailing=4", "trailing=4"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeQuotedPrintable(c.encoded), c.decoded) << c.encoded;
    // Encoding and decoding give the text back, and encoded lines stay short.
    const std::string text = "Zeile eins\r\nZeile zwei: Größe = 5 € — " + std::string(200, 'x') + " ";
    const std::string encoded = EncodeQuotedPrintable(text);
    std::string joined;
    // Removes each "=\r\n" soft break before decoding. Adding 2 to i plus the loop's own ++ skips
    // all three characters.
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded.compare(i, 3, "=\r\n") == 0) {
            i += 2;
            continue;
        }
        joined += encoded[i];
    }
    EXPECT_EQ(DecodeQuotedPrintable(joined), text);
    // Every physical line between CRLFs must fit in 76 characters. start = end + 2 steps past the
    // CRLF. When no CRLF remains, end is the size and the loop ends.
    std::size_t start = 0;
    while (start < encoded.size()) {
        std::size_t end = encoded.find("\r\n", start);
        if (end == std::string::npos)
            end = encoded.size();
        EXPECT_LE(end - start, 76u);
        start = end + 2;
    }
    EXPECT_EQ(encoded.back(), '0') << "a trailing blank is encoded (=20)";
}

TEST(CalendarLines, BytesAreDecodedToUtf8)
{
    // A byte-order mark selects UTF-16LE or UTF-16BE, and a UTF-8 mark is removed. Bytes that do
    // not form valid UTF-8 are read as Windows-1252; an overlong form counts as invalid. The check
    // is made per sequence, so valid UTF-8 around a stray or cut-off byte stays as it is. A UTF-16
    // surrogate pair becomes one four-byte UTF-8 character.
    struct Case {
        const char* what;
        std::string bytes, text;
    } cases[] = {
        {"UTF-8", "Gr\xC3\xB6\xC3\x9F" "e", "Größe"},
        {"UTF-8 with mark", "\xEF\xBB\xBF" "ab", "ab"},
        {"UTF-16LE", std::string("\xFF\xFE" "a\0\xE9\0", 6), "aé"},
        {"UTF-16BE with a pair", std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6), "\xF0\x9F\x98\x80"},
        {"Windows-1252", "\x93quoted\x94 \xE9", "\xE2\x80\x9Cquoted\xE2\x80\x9D é"},
        {"overlong UTF-8 is not UTF-8", "\xC0\xAF", "À¯"},
        {"NUL bytes dropped", std::string("a\0b", 3), "ab"},
        // Per sequence: one stray byte leaves the UTF-8 around it, even on its own line.
        {"UTF-8 with a stray byte", "\xE6\x97\xA5\xE6\x9C\xAC \x85 \xE8\xAA\x9E", "日本 … 語"},
        {"a cut-off sequence", "\xE6\x97 \xE6\x97\xA5", "æ— 日"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeCalendarBytes(c.bytes), c.text) << c.what;
}

TEST(CalendarLines, ContentLinesUnfoldAndKeepTheirPhysicalLines)
{
    // Unfolding removes the CRLF and one leading blank, so "  world" keeps one space and reads
    // "Hello world". A quoted parameter keeps its ";" and ":". A quoted-printable "a=" joins "b"
    // into "ab". physical keeps both raw lines of each folded value. "broken line" has no colon,
    // so the third entry is X.
    const auto lines = ReadContentLines("SUMMARY;LANGUAGE=en;X-A=\"a;b:c\":Hello\r\n  world\r\n"
                                        "NOTE;ENCODING=QUOTED-PRINTABLE:a=\r\nb\r\nbroken line\r\nX:1\r\n",
                                        true);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].name, "SUMMARY");
    EXPECT_EQ(lines[0].value, "Hello world");
    ASSERT_NE(lines[0].Param("X-A"), nullptr);
    EXPECT_EQ(*lines[0].Param("X-A"), "a;b:c");
    EXPECT_EQ(lines[0].physical.size(), 2u);
    EXPECT_EQ(lines[1].value, "ab");
    EXPECT_EQ(lines[1].physical.size(), 2u);
    EXPECT_EQ(lines[2].name, "X") << "a line without a colon is dropped";
}

// A value ending in "=" continues on the next line only when the line's encoding is
// quoted-printable, however that is spelt; the word elsewhere in the line does not make it so.
TEST(CalendarLines, OnlyAQuotedPrintableEncodingContinuesAfterASoftBreak)
{
    // The encoding counts in any case, as a bare parameter or next to CHARSET. It does not count
    // inside a quoted parameter value, as BASE64, or as a word in the value. The last line is
    // always X, because an unjoined "b" has no colon and is dropped.
    struct Case {
        const char* first;  // a line whose value ends in "="
        const char* value;  // the value read; "b" continues it after a soft break
    } cases[] = {
        {"NOTE;ENCODING=QUOTED-PRINTABLE:a=", "ab"},
        {"NOTE;encoding=quoted-printable:a=", "ab"},
        {"NOTE;Quoted-Printable:a=", "ab"},
        {"NOTE;CHARSET=UTF-8;ENCODING=Quoted-Printable:a=", "ab"},
        {"NOTE;X-A=\"quoted-printable\":a=", "a="},
        {"NOTE;ENCODING=BASE64:a=", "a="},
        {"NOTE:quoted-printable a=", "quoted-printable a="},
    };
    for (const Case& c : cases) {
        const auto lines = ReadContentLines(std::string(c.first) + "\r\nb\r\nX:1\r\n", true);
        ASSERT_FALSE(lines.empty()) << c.first;
        EXPECT_EQ(lines[0].value, c.value) << c.first;
        EXPECT_EQ(lines.back().name, "X") << c.first;
    }
}

TEST(Recurrence, EveryVCalendarRuleFormConvertsToICalendarAndBack)
{
    // Friday 15 March 2024, the third Friday of its month and day 75 of its year.
    const WallClock start{2024, 3, 15, 10, 0, 0};
    // The second member of the context is left null here; the last check of the next test sets it
    // to a time-zone offset in seconds.
    const RuleContext context{&start, nullptr};
    // "#0" means no end, and a rule without a count is written back with "#0". When a rule omits
    // its days, the start supplies them: weekly gets FR; monthly by position gets 3+ FR, since the
    // Fridays fall on 1, 8 and 15 March; yearly by day gets 75 (31 + 29 + 15). The writer repeats
    // the position for each weekday, drops the "+" from month days, and writes -1 as LD.
    struct Case {
        const char* vcal;      // as a vCalendar writer spells it
        const char* ical;      // its iCalendar form
        const char* vcalBack;  // what our vCalendar writer makes of that form
    } cases[] = {
        {"D1 #5", "FREQ=DAILY;COUNT=5", "D1 #5"},
        {"D2 #0", "FREQ=DAILY;INTERVAL=2", "D2 #0"},
        {"D1", "FREQ=DAILY", "D1 #0"},  // no end: for ever
        {"D1 20240401T000000Z", "FREQ=DAILY;UNTIL=20240401T000000Z", "D1 20240401T000000Z"},
        {"W2 MO WE #0", "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE", "W2 MO WE #0"},
        {"W1 #10", "FREQ=WEEKLY;COUNT=10", "W1 FR #10"},  // the start's weekday named
        {"MP1 2+ TU #3", "FREQ=MONTHLY;BYDAY=2TU;COUNT=3", "MP1 2+ TU #3"},
        {"MP1 1- FR #0", "FREQ=MONTHLY;BYDAY=-1FR", "MP1 1- FR #0"},
        {"MP2 1+ MO TU 2- FR #4", "FREQ=MONTHLY;INTERVAL=2;BYDAY=1MO,1TU,-2FR;COUNT=4", "MP2 1+ MO TU 2- FR #4"},
        {"MP1 1+ 3+ SA #0", "FREQ=MONTHLY;BYDAY=1SA,3SA", "MP1 1+ SA 3+ SA #0"},
        {"MP1 #0", "FREQ=MONTHLY;BYDAY=3FR", "MP1 3+ FR #0"},  // the start's position
        {"MP1 1+ 2+ 3+ 4+ 5+ FR #0", "FREQ=MONTHLY;BYDAY=1FR,2FR,3FR,4FR,5FR", "MP1 1+ FR 2+ FR 3+ FR 4+ FR 5+ FR #0"},
        {"MD1 15 #0", "FREQ=MONTHLY;BYMONTHDAY=15", "MD1 15 #0"},
        {"MD1 1 15 LD #6", "FREQ=MONTHLY;BYMONTHDAY=1,15,-1;COUNT=6", "MD1 1 15 LD #6"},
        {"MD3 3- 10+ #0", "FREQ=MONTHLY;INTERVAL=3;BYMONTHDAY=-3,10", "MD3 3- 10 #0"},
        {"YM1 6 #0", "FREQ=YEARLY;BYMONTH=6", "YM1 6 #0"},
        {"YM1 6 12 20301231T000000Z", "FREQ=YEARLY;BYMONTH=6,12;UNTIL=20301231T000000Z", "YM1 6 12 20301231T000000Z"},
        {"YD1 141 #17", "FREQ=YEARLY;BYYEARDAY=141;COUNT=17", "YD1 141 #17"},
        {"YD2 1 100 200 #0", "FREQ=YEARLY;INTERVAL=2;BYYEARDAY=1,100,200", "YD2 1 100 200 #0"},
        {"YD1 #3", "FREQ=YEARLY;BYYEARDAY=75;COUNT=3", "YD1 75 #3"},
        {"yd1 141 #17", "FREQ=YEARLY;BYYEARDAY=141;COUNT=17", "YD1 141 #17"},
    };
    for (const Case& c : cases) {
        const ConvertedRule ical = RecurrenceToICalendar(c.vcal, context);
        EXPECT_EQ(ical.rule, c.ical) << c.vcal;
        EXPECT_TRUE(ical.exact) << c.vcal;
        const ConvertedRule back = RecurrenceToVCalendar(ical.rule, context);
        EXPECT_EQ(back.rule, c.vcalBack) << ical.rule;
        EXPECT_TRUE(back.exact) << ical.rule;
        // Our own spelling reads back to the same rule.
        if (std::string_view(c.vcal) == c.vcalBack) {
            EXPECT_EQ(RecurrenceToICalendar(back.rule, context).rule, c.ical) << back.rule;
        }
    }
}

TEST(Recurrence, WhatHasNoExactFormIsSaidSo)
{
    const WallClock start{2024, 3, 15, 10, 0, 0};
    const RuleContext context{&start, nullptr};
    // Converted, but the original must be kept beside it.
    struct Inexact {
        const char* vcal;
        const char* ical;
    } inexact[] = {
        {"MD1 1 15$ #4", "FREQ=MONTHLY;BYMONTHDAY=1,15;COUNT=4"},
        {"W1 MO$ TU #0", "FREQ=WEEKLY;BYDAY=MO,TU"},
        {"D1 #5 20240401T000000Z", "FREQ=DAILY;UNTIL=20240401T000000Z"},
    };
    for (const Inexact& c : inexact) {
        const ConvertedRule r = RecurrenceToICalendar(c.vcal, context);
        EXPECT_EQ(r.rule, c.ical) << c.vcal;
        EXPECT_FALSE(r.exact) << c.vcal;
    }
    // A week start of Sunday with an interval of 2 cannot be expressed exactly, so the result is
    // marked inexact.
    EXPECT_FALSE(RecurrenceToVCalendar("FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,TH;WKST=SU", context).exact);
    // Forms iCalendar writers use for what vCalendar says otherwise.
    EXPECT_EQ(RecurrenceToVCalendar("FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR", context).rule, "W1 MO TU WE TH FR #0");
    EXPECT_EQ(RecurrenceToVCalendar("FREQ=MONTHLY;BYDAY=FR;COUNT=9", context).rule,
              "MP1 1+ FR 2+ FR 3+ FR 4+ FR 5+ FR #9");
    // These rules have no vCalendar form, so the result is empty: hourly, BYSETPOS, a numbered
    // weekday in a weekly rule, a daily rule with both an interval and a day, a yearly rule with a
    // month and a numbered weekday, and BYHOUR.
    for (const char* untranslatable :
         {"FREQ=HOURLY", "FREQ=MONTHLY;BYSETPOS=-1;BYDAY=MO,TU", "FREQ=WEEKLY;BYDAY=1MO", "FREQ=DAILY;INTERVAL=2;BYDAY=MO",
          "FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU", "FREQ=DAILY;BYHOUR=9,17"})
        EXPECT_EQ(RecurrenceToVCalendar(untranslatable, context).rule, "") << untranslatable;
    // These rules give an empty result: an empty or unknown frequency, a bad weekday, day 40, a
    // missing number, year day 367, interval 0, position 6+ and month 13.
    for (const char* unreadable : {"", "Q1 #2", "W1 XX", "MD1 40", "D#", "YD1 367", "D0 #2", "MP1 6+ MO", "YM1 13"})
        EXPECT_EQ(RecurrenceToICalendar(unreadable, context).rule, "") << unreadable;
    // Rules that need the start's day cannot be converted without it.
    EXPECT_EQ(RecurrenceToICalendar("MP1 #0").rule, "");
    // A floating end date is read in the calendar's TZ offset.
    const std::int64_t plusTwo = 7200;
    EXPECT_EQ(RecurrenceToICalendar("D1 20240401T100000", {&start, &plusTwo}).rule,
              "FREQ=DAILY;UNTIL=20240401T080000Z");
}

TEST(CalendarImport, TheFirstEventIsKeptWithItsZonesOnly)
{
    // Only the first VEVENT is kept, with only the VTIMEZONE it references. Its 10:00 in zone B at
    // +0200 becomes 08:00 UTC.
    const ImportedEvent imported = ImportCalendarText(
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\n"
        "BEGIN:VTIMEZONE\r\nTZID:A\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\nTZOFFSETFROM:+0100\r\n"
        "TZOFFSETTO:+0100\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
        "BEGIN:VTIMEZONE\r\nTZID:B\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\nTZOFFSETFROM:+0200\r\n"
        "TZOFFSETTO:+0200\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
        "BEGIN:VEVENT\r\nDTSTART;TZID=B:20240101T100000\r\nSUMMARY:first\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nDTSTART;TZID=A:20240101T100000\r\nSUMMARY:second\r\nEND:VEVENT\r\n"
        "END:VCALENDAR\r\n",
        CalendarFormat::ICalendar);
    EXPECT_EQ(imported.data.summary, "first");
    EXPECT_EQ(imported.data.start.kind, EventTime::Kind::Utc);
    EXPECT_EQ(imported.data.start.utc, UnixFromUtcWallClock({2024, 1, 1, 8, 0, 0}));
    EXPECT_NE(imported.calendarText.find("TZID:B"), std::string::npos);
    EXPECT_EQ(imported.calendarText.find("TZID:A"), std::string::npos);
    EXPECT_EQ(imported.calendarText.find("second"), std::string::npos);
}

} // namespace
} // namespace vexstore

namespace vexstore {
namespace {

// Badly nested text is stored properly nested, and storing what was stored changes nothing.
TEST(CalendarImport, BlocksAreStoredProperlyNested)
{
    struct Case {
        const char* what;
        std::string text;
        std::string summary;
    } cases[] = {
        {"time zone never closed",
         "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VTIMEZONE\r\nTZID:Z\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
         "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\nEND:VTIMEZON%\r\n"
         "BEGIN:VEVENT\r\nDTSTART;TZID=Z:20240101T100000\r\nSUMMARY:a\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
         "a"},
        {"alarm closed by the event's END",
         "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nDTSTART:20240101T100000Z\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\n"
         "TRIGGER:-PT5M\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
         ""},
        {"stray END lines",
         "END:VEVENT\r\nBEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VALARM\r\nBEGIN:VEVENT\r\nDTSTART:20240101T100000Z\r\n"
         "END:VTODO\r\nSUMMARY:b\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
         "b"},
        {"event inside an alarm inside the event",
         "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nDTSTART:20240101T100000Z\r\nSUMMARY:c\r\nBEGIN:VALARM\r\n"
         "BEGIN:VEVENT\r\nDTSTART:20240115T140000\r\nEND:VEVENT\r\nEND:VALARM\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
         "c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ImportedEvent first = ImportCalendarText(c.text, CalendarFormat::ICalendar);
        EXPECT_EQ(first.data.summary, c.summary);
        // Case "a" starts at 10:00 in zone Z at +0100, which is 09:00 UTC. The other cases give
        // 10:00 UTC directly.
        EXPECT_EQ(first.data.start.utc, UnixFromUtcWallClock({2024, 1, 1, c.summary == "a" ? 9 : 10, 0, 0}));
        // Importing the stored text again must give the same text, so storing is idempotent.
        const ImportedEvent again = ImportCalendarText(first.calendarText, CalendarFormat::ICalendar);
        EXPECT_EQ(again.calendarText, first.calendarText);
        // The BEGIN/END depth must never go below zero and must end at zero.
        int depth = 0;
        for (const ContentLine& line : ReadContentLines(first.calendarText, false)) {
            depth += line.name == "BEGIN" ? 1 : line.name == "END" ? -1 : 0;
            EXPECT_GE(depth, 0);
        }
        EXPECT_EQ(depth, 0);
    }
}

} // namespace
} // namespace vexstore

namespace vexstore {
namespace {

// Requiring a CRLF on both sides stops a match on a prefix of a longer line. It also means the
// text's first line can never match.
bool HasLine(const std::string& text, const std::string& line)
{
    return text.find("\r\n" + line + "\r\n") != std::string::npos;
}

// Values libical cannot read, or reads its own way, reach the other format as written.
TEST(CalendarConversion, WhatLibicalCannotReadIsKeptAsWritten)
{
    // The RRULE with an unreadable UNTIL and BYSECOND, and the negative SEQUENCE, go into
    // vCalendar as X-ICAL- lines and come back as themselves. The blanks around the summary
    // survive. The escaped comma makes "A,B" one category and is escaped again on output. The
    // unknown X- property passes through unchanged.
    const ImportedEvent imported = ImportCalendarText(
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:k1\r\nDTSTART:20240315T100000Z\r\n"
        "SUMMARY:  two blanks  \r\nRRULE:FREQ=YEARLY;UNTIL=123456T123456;BYSECOND=1\r\nSEQUENCE:-2\r\n"
        "CATEGORIES:A\\,B,C\r\nX-MICROSOFT-CDO-ALLDAYEVENT:FALSE\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
        CalendarFormat::ICalendar);
    EXPECT_EQ(imported.data.summary, "  two blanks  ");
    EXPECT_EQ(imported.data.categories, (std::vector<std::string>{"A,B", "C"}));
    const std::string vcal = WriteVCalendar(imported.data);
    EXPECT_TRUE(HasLine(vcal, "X-ICAL-RRULE:FREQ=YEARLY;UNTIL=123456T123456;BYSECOND=1")) << vcal;
    EXPECT_TRUE(HasLine(vcal, "X-ICAL-SEQUENCE:-2")) << vcal;
    EXPECT_TRUE(HasLine(vcal, "X-MICROSOFT-CDO-ALLDAYEVENT:FALSE")) << vcal;
    // The vCalendar text is read back as a stored event and then written as iCalendar, completing
    // the round trip.
    const std::string ical = WriteICalendar(ReadStoredEvent(vcal, CalendarFormat::VCalendar));
    EXPECT_TRUE(HasLine(ical, "RRULE:FREQ=YEARLY;UNTIL=123456T123456;BYSECOND=1")) << ical;
    EXPECT_TRUE(HasLine(ical, "SEQUENCE:-2")) << ical;
    EXPECT_TRUE(HasLine(ical, "SUMMARY:  two blanks  ")) << ical;
    EXPECT_TRUE(HasLine(ical, "CATEGORIES:A\\,B,C")) << ical;
}

} // namespace
} // namespace vexstore

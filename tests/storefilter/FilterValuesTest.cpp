// Date texts, the millisecond time line and case-insensitive text order of the filter language.
#include "store/filter/FilterValues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vexstore::filter;

namespace {

constexpr std::int64_t Day = MillisecondsPerDay;
constexpr std::int64_t Hour = 3'600'000;
constexpr std::int64_t Minute = 60'000;
constexpr std::int64_t Second = 1'000;

TEST(FilterDates, DaysSinceOleEpochMatchesKnownDays)
{
    struct Case {
        int y;
        unsigned m, d;
        std::int64_t days; // counted with an independent calendar
    };
    const Case cases[] = {
        {1899, 12, 30, 0},      {1899, 12, 29, -1},        {1900, 3, 1, 61},       {1970, 1, 1, 25569},
        {2000, 2, 29, 36585},   {2024, 3, 31, 45382},      {9999, 12, 31, 2958465}, {100, 1, 1, -657434},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DaysSinceOleEpoch(c.y, c.m, c.d), c.days) << c.y << '-' << c.m << '-' << c.d;
}

TEST(FilterDates, AcceptedTextsNameTheirSpan)
{
    const std::int64_t march31 = 45382 * Day;
    struct Case {
        const char* text;
        std::int64_t start;
        std::int64_t length;
    };
    const Case cases[] = {
        // the export's own form: a whole day
        {"2024-03-31", march31, Day},
        {"  2024-03-31 ", march31, Day},
        {"2024-3-5", (45382 - 26) * Day, Day},
        {"2024-03-31 10:30", march31 + 10 * Hour + 30 * Minute, Minute},
        {"2024-03-31T10:30", march31 + 10 * Hour + 30 * Minute, Minute},
        {"2024-03-31  7:05:09", march31 + 7 * Hour + 5 * Minute + 9 * Second, Second},
        {"2024-03-31 23:59:59", march31 + Day - Second, Second},
        // month first, slashes
        {"3/31/2024", march31, Day},
        {"03/31/2024", march31, Day},
        {"3/31/2024 10:30", march31 + 10 * Hour + 30 * Minute, Minute},
        {"3/31/2024 10:30 PM", march31 + 22 * Hour + 30 * Minute, Minute},
        {"3/31/2024 10:30pm", march31 + 22 * Hour + 30 * Minute, Minute},
        {"3/31/2024 12:00 AM", march31, Minute},
        {"3/31/2024 12:15 PM", march31 + 12 * Hour + 15 * Minute, Minute},
        {"3/31/2024 1:02:03 am", march31 + Hour + 2 * Minute + 3 * Second, Second},
        // day first, dots
        {"31.3.2024", march31, Day},
        {"31.03.2024 18:45", march31 + 18 * Hour + 45 * Minute, Minute},
        // calendar edges
        {"2000-02-29", 36585 * Day, Day},
        {"1899-12-29 06:00", -Day + 6 * Hour, Minute},
        {"9999-12-31", 2958465 * Day, Day},
    };
    for (const auto& c : cases) {
        const auto span = ReadDateText(c.text);
        ASSERT_TRUE(span.has_value()) << c.text;
        EXPECT_EQ(span->start, c.start) << c.text;
        EXPECT_EQ(span->end - span->start, c.length) << c.text;
    }
}

TEST(FilterDates, RejectedTexts)
{
    const char* cases[] = {
        "",                      // nothing
        "   ",                   // blanks only
        "today",                 // words
        "2024-02-30",            // no such day
        "2023-02-29",            // not a leap year
        "1900-02-29",            // century, not a leap year
        "2024-13-01",            // month 13
        "2024-00-10",            // month 0
        "24-03-31",              // two-digit year
        "02024-03-31",           // five-digit year
        "0099-03-31",            // before year 100
        "3/31/24",               // two-digit year
        "31/3/2024",             // month first: there is no month 31
        "2024/03/31",            // year first with slashes
        "2024-03-31x",           // trailing text
        "2024-03-31 24:00",      // hour 24
        "2024-03-31 10:60",      // minute 60
        "2024-03-31 10:5",       // one-digit minute
        "2024-03-31 10",         // hour without minutes
        "2024-03-31 10:30 PM",   // AM/PM belongs to the month-first form
        "2024-03-31 10:30:00:00",
        "3/31/2024 13:00 PM",    // 13 o'clock PM
        "3/31/2024 0:30 AM",     // hour 0 with AM
        "3/31/2024 10:30 XM",
        "31.3.2024 10:30 PM",
        "3/31/2024T10:30",       // T only in the year-first form
        "2024-03-3110:30",       // glued
        "3-31-2024",
    };
    for (const char* text : cases)
        EXPECT_FALSE(ReadDateText(text).has_value()) << '"' << text << '"';
}

TEST(FilterDates, OleDatesLieOnAStraightLine)
{
    struct Case {
        double ole;
        std::int64_t ms;
    };
    const Case cases[] = {
        {0.0, 0},
        {1.5, Day + 12 * Hour},
        {45382.25, 45382 * Day + 6 * Hour},
        // before the epoch the time of day counts forwards from the (negative) day
        {-1.25, -Day + 6 * Hour},
        {-2.75, -2 * Day + 18 * Hour},
        {-1.0, -Day},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OleDateToMilliseconds(c.ole), c.ms) << c.ole;
        EXPECT_DOUBLE_EQ(MillisecondsToOleDate(c.ms), c.ole) << c.ms;
    }
    EXPECT_FALSE(OleDateToMilliseconds(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(OleDateToMilliseconds(std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(OleDateToMilliseconds(-std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(OleDateToMilliseconds(1e300));
    // Dates before the epoch keep their order on the line.
    EXPECT_LT(*OleDateToMilliseconds(-1.0), *OleDateToMilliseconds(-1.25));
    EXPECT_LT(*OleDateToMilliseconds(-1.75), *OleDateToMilliseconds(-0.5));
}

TEST(FilterText, CompareIgnoringCase)
{
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    const Case cases[] = {
        {"Meeting", "MEETING", 0},
        {"", "", 0},
        {"a", "B", -1},
        {"Zebra", "apple", 1},
        {"abc", "ABCD", -1},
        {"[x]", "[X]", 0},
        {"\xC3\x84pfel", "\xC3\xA4PFEL", 0},                 // Äpfel / äPFEL
        {"x\xC3\x84", "X\xC3\xA4", 0},                       // differing only in a second byte
        {"x\xC3\x84", "x\xC3\xA5", -1},                      // ä before å
        {"\xC3\x97", "\xC3\xB7", -1},                        // × and ÷ are not letters
        {"\xC5\x92uvre", "\xC5\x93UVRE", 0},                 // Œuvre / œUVRE
        {"\xC5\xB8", "\xC3\xBF", 0},                         // Ÿ / ÿ
        {"\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91", "\xCF\x83\xCE\xBF\xCF\x86\xCE\xB9\xCE\xB1", 0}, // ΣΟΦΙΑ
        {"\xCE\x86", "\xCE\xAC", 0},                         // Ά / ά
        {"\xD0\x9F\xD1\x80\xD0\xB8", "\xD0\xBF\xD0\xA0\xD0\x98", 0}, // При / пРИ
        {"\xD0\x81", "\xD1\x91", 0},                         // Ё / ё
        {"\xC3", "\xC3\xA3", 1},                             // a stray byte is not ã
        {"\xC3", "\xC3\x83", 1},
        {"a\xE2\x82\xAC", "A\xE2\x82\xAC", 0},               // a€
        {"\xE2\x82\xAC", "\xF0\x9F\x98\x80", -1},            // € before an emoji, as code points
        {"Stra\xC3\x9F" "e", "STRASSE", 1},                  // ß has no one-letter capital
    };
    for (const auto& c : cases) {
        const int r = CompareIgnoringCase(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
        const int back = CompareIgnoringCase(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
        EXPECT_EQ(EqualsIgnoringCase(c.a, c.b), c.sign == 0) << c.a << " vs " << c.b;
        EXPECT_EQ(EqualsIgnoringCase(c.b, c.a), c.sign == 0) << c.b << " vs " << c.a;
    }
}

TEST(FilterText, FoldCaseLowersLettersAndKeepsOtherBytes)
{
    EXPECT_EQ(FoldCase("Team MEETING 10:30"), "team meeting 10:30");
    EXPECT_EQ(FoldCase("\xC3\x80\xC3\x89\xC3\x8E"), "\xC3\xA0\xC3\xA9\xC3\xAE"); // ÀÉÎ -> àéî
    EXPECT_EQ(FoldCase(std::string("a\0B", 3)), std::string("a\0b", 3));
    EXPECT_EQ(FoldCase("\xFF\xC3"), "\xFF\xC3");
    EXPECT_EQ(FoldCase("\xED\xA0\x80"), "\xED\xA0\x80"); // an encoded surrogate stays as bytes
}

} // namespace

namespace {

TEST(FilterText, ExcerptForMessageIsShortAndPrintable)
{
    struct Case {
        std::string text;
        std::size_t limit;
        std::string expected;
    };
    const Case cases[] = {
        {"Subject", 40, "Subject"},
        {"abcdef", 3, "abc..."},
        {"abc", 3, "abc"},
        {"", 5, ""},
        {"a\tb\nc", 10, "a\\x09b\\x0Ac"},
        {std::string("a\0b", 3), 10, "a\\x00b"},
        {"\x7F", 10, "\\x7F"},
        {"\xC3\xA9t\xC3\xA9", 2, "\xC3\xA9t..."},   // counts characters, never cuts one
        {"\xE2\x82\xAC\xE2\x82\xAC", 1, "\xE2\x82\xAC..."},
        {"x\xFFy", 10, "x\\xFFy"},                   // not UTF-8
        {"\xC3", 10, "\\xC3"},                       // sequence cut short
        {"\xC3(", 10, "\\xC3("},
        {"\xED\xA0\x80", 10, "\\xED\\xA0\\x80"},     // encoded surrogate
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExcerptForMessage(c.text, c.limit), c.expected) << c.text;
}

} // namespace

/*
 * Matches filter text without regard to case and reads the dates a filter names. Text is decoded
 * from UTF-8 one character at a time; a byte that does not belong to a well-formed sequence
 * becomes a value above the Unicode range, so it equals only the same byte. Characters are then
 * folded to lower case for ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic. ReadDateText
 * turns a date, with or without a time of day, into a span of milliseconds counted from the OLE
 * epoch of 1899-12-30. The two OLE date conversions move between OLE's split sign convention and
 * that straight millisecond line.
 */
#include "store/filter/FilterValues.h"

#include "platform/Utf8.h"

#include <cmath>

namespace vexstore::filter {
namespace {

// Code points of bytes that are not part of a well-formed UTF-8 sequence: above the Unicode
// range, so they never equal a decoded character.
constexpr char32_t StrayByteBase = 0x110000;

// Decodes one character at text[pos] and advances pos past it.
char32_t NextCodePoint(std::string_view text, std::size_t& pos)
{
    // Callers must pass pos below text.size(); nothing here checks it. For example "\xC3\xA9"
    // gives 3 << 6 | 0x29 = 0xE9 and advances pos by two.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1Fu;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0Fu;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07u;
        minimum = 0x10000;
    }
    // A lead byte of 0x80 to 0xC1 or 0xF5 to 0xFF leaves length at 0 and falls through as a stray
    // byte. So does a sequence cut short by the end of the text.
    if (length != 0 && pos + length <= text.size()) {
        bool wellFormed = true;
        for (std::size_t i = 1; i < length; ++i) {
            const unsigned char next = byte(pos + i);
            if ((next & 0xC0u) != 0x80u) {
                wellFormed = false;
                break;
            }
            cp = (cp << 6) | (next & 0x3Fu);
        }
        // This rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values above U+10FFFF
        // and surrogates. Only the lead byte is then consumed, so each following byte is decoded
        // on its own.
        if (wellFormed && cp >= minimum && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
            pos += length;
            return cp;
        }
    }
    // Keeping the byte's value lets AppendUtf8 write the original byte back unchanged.
    ++pos;
    return StrayByteBase + lead;
}

char32_t FoldCodePoint(char32_t c)
{
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    // 0xD7, the multiplication sign, has no lower-case partner.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return c + 32;
    if (c >= 0x100 && c <= 0x17F) {
        // Pairs here are upper-case on the even value (U+0100 to U+0101), except for the ranges
        // listed as oddUpper. U+0130, U+0131, U+0138, U+0149 and U+017F are returned unchanged.
        const bool evenUpper = (c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
        const bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        if (evenUpper && c % 2 == 0)
            return c + 1;
        if (oddUpper && c % 2 == 1)
            return c + 1;
        // U+0178 folds outside its block, to U+00FF.
        if (c == 0x178)
            return 0xFF;
        return c;
    }
    // Accented capitals map to scattered lower-case values: U+0388 + 37 = U+03AD, and U+038E + 63
    // = U+03CD. U+03A2 is left alone because it is unassigned.
    if (c >= 0x386 && c <= 0x3C2) {
        if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2)
            return c + 32;
        if (c == 0x386)
            return 0x3AC;
        if (c >= 0x388 && c <= 0x38A)
            return c + 37;
        if (c == 0x38C)
            return 0x3CC;
        if (c == 0x38E || c == 0x38F)
            return c + 63;
        // The final sigma folds to the ordinary sigma, so both forms of a word compare equal.
        if (c == 0x3C2) // final sigma
            return 0x3C3;
        return c;
    }
    // U+0400 to U+040F fold to U+0450 to U+045F, and the basic capitals U+0410 to U+042F to U+0430
    // to U+044F.
    if (c >= 0x400 && c <= 0x40F)
        return c + 80;
    if (c >= 0x410 && c <= 0x42F)
        return c + 32;
    return c;
}

void AppendUtf8(std::string& out, char32_t c)
{
    if (c >= StrayByteBase)
        out += static_cast<char>(c - StrayByteBase);
    else
        ostrel::platform::AppendUtf8Unchecked(out, c);
}

// A small cursor over a date text.
class DateCursor {
public:
    explicit DateCursor(std::string_view text) : text_(text) {}

    bool AtEnd() const { return pos_ == text_.size(); }
    std::size_t Position() const { return pos_; }

    // Reads minDigits to maxDigits decimal digits.
    std::optional<int> Digits(std::size_t minDigits, std::size_t maxDigits)
    {
        int value = 0;
        std::size_t count = 0;
        while (pos_ < text_.size() && count < maxDigits && text_[pos_] >= '0' && text_[pos_] <= '9') {
            value = value * 10 + (text_[pos_] - '0');
            ++pos_;
            ++count;
        }
        // Failing when a further digit follows makes maxDigits a hard limit: "12345" fails as a
        // four-digit field instead of splitting. The cursor is left moved on failure, but each
        // caller then gives up on the text.
        if (count < minDigits || (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'))
            return std::nullopt;
        return value;
    }

    bool Take(char c)
    {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    std::size_t SkipBlanks()
    {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] == ' ')
            ++pos_;
        return pos_ - start;
    }

    // "AM" or "PM" in any case: 0 for AM, 12 for PM.
    std::optional<int> Meridiem()
    {
        if (text_.size() - pos_ < 2)
            return std::nullopt;
        // Setting bit 0x20 lower-cases ASCII letters, so "Pm", "pM" and "PM" all match.
        const char first = static_cast<char>(text_[pos_] | 0x20);
        const char second = static_cast<char>(text_[pos_ + 1] | 0x20);
        if (second != 'm' || (first != 'a' && first != 'p'))
            return std::nullopt;
        pos_ += 2;
        return first == 'a' ? 0 : 12;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

struct TimeOfDay {
    int hour = 0;
    int minute = 0;
    int second = 0;
    bool hasSeconds = false;
};

std::optional<TimeOfDay> ReadTime(DateCursor& cursor, bool allowMeridiem)
{
    TimeOfDay t;
    const auto hour = cursor.Digits(1, 2);
    if (!hour || !cursor.Take(':'))
        return std::nullopt;
    const auto minute = cursor.Digits(2, 2);
    if (!minute)
        return std::nullopt;
    t.hour = *hour;
    t.minute = *minute;
    // Seconds are optional; hasSeconds records whether they were given, because it decides the
    // width of the span.
    if (cursor.Take(':')) {
        const auto second = cursor.Digits(2, 2);
        if (!second)
            return std::nullopt;
        t.second = *second;
        t.hasSeconds = true;
    }
    if (t.minute > 59 || t.second > 59)
        return std::nullopt;
    // Blanks before AM or PM are optional. Without meridiem, any text left over is for the caller
    // to reject.
    if (allowMeridiem && !cursor.AtEnd()) {
        cursor.SkipBlanks();
        const auto meridiem = cursor.Meridiem();
        if (!meridiem)
            return std::nullopt;
        if (t.hour < 1 || t.hour > 12)
            return std::nullopt;
        // This maps 12 AM to hour 0 and 12 PM to 12; for example 3 PM gives 3 % 12 + 12 = 15.
        t.hour = t.hour % 12 + *meridiem;
    }
    if (t.hour > 23)
        return std::nullopt;
    return t;
}

bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned DaysInMonth(int year, unsigned month)
{
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The caller must pass a month from 1 to 12; ReadDateText checks the month before calling.
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

} // namespace

std::string FoldCase(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    std::size_t pos = 0;
    while (pos < utf8.size())
        AppendUtf8(out, FoldCodePoint(NextCodePoint(utf8, pos)));
    return out;
}

// The result orders by folded code point, so stray bytes sort after every real character. A text
// that is a prefix of the other sorts first.
int CompareIgnoringCase(std::string_view a, std::string_view b)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        // Plain ASCII is by far the common case; only decode when a byte says so.
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[j]);
        char32_t fa;
        char32_t fb;
        // When either side is non-ASCII, both sides are decoded, since a multi-byte character must
        // be compared whole.
        if (ca < 0x80 && cb < 0x80) {
            fa = FoldCodePoint(ca);
            fb = FoldCodePoint(cb);
            ++i;
            ++j;
        } else {
            fa = FoldCodePoint(NextCodePoint(a, i));
            fb = FoldCodePoint(NextCodePoint(b, j));
        }
        if (fa != fb)
            return fa < fb ? -1 : 1;
    }
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

// maxCharacters counts decoded characters, not bytes. Controls, DEL and stray bytes are written as
// \x and the byte's hex, so "a\tb" becomes "a\x09b". The "..." marks text that was cut off.
std::string ExcerptForMessage(std::string_view text, std::size_t maxCharacters)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    std::size_t pos = 0;
    std::size_t characters = 0;
    while (pos < text.size() && characters < maxCharacters) {
        const std::size_t start = pos;
        const char32_t c = NextCodePoint(text, pos);
        ++characters;
        if (c >= StrayByteBase || c < 0x20 || c == 0x7F) {
            const auto byte = static_cast<unsigned char>(text[start]);
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        } else {
            out.append(text.substr(start, pos - start));
        }
    }
    if (pos < text.size())
        out += "...";
    return out;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    // Folding keeps every character's length in bytes, so texts of different lengths differ.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[i]);
        if (ca == cb)
            continue;
        if (ca >= 0x80 || cb >= 0x80) {
            // Back to the start of the character; the bytes before i are the same in both.
            while (i > 0 && (static_cast<unsigned char>(a[i]) & 0xC0u) == 0x80u)
                --i;
            // Because the earlier bytes match, a's character boundary is also b's, and both
            // suffixes start on it.
            return CompareIgnoringCase(a.substr(i), b.substr(i)) == 0;
        }
        if (FoldCodePoint(ca) != FoldCodePoint(cb))
            return false;
    }
    return true;
}

std::optional<std::int64_t> OleDateToMilliseconds(double oleDate)
{
    // Year 9999 ends near day 2,958,466; allow generous room but keep the product exact.
    if (!std::isfinite(oleDate) || std::fabs(oleDate) > 4'000'000.0)
        return std::nullopt;
    double line = oleDate;
    // A negative OLE date counts whole days backwards but its fraction forwards. For -1.25, that
    // is 1899-12-29 06:00: whole = -1 gives line = -1 + 0.25 = -0.75 days before the epoch.
    if (oleDate < 0) {
        const double whole = std::trunc(oleDate);
        line = whole + (whole - oleDate);
    }
    // Rounded half away from zero, as llround does, without the library call.
    const double ms = line * static_cast<double>(MillisecondsPerDay);
    return ms >= 0 ? static_cast<std::int64_t>(ms + 0.5) : -static_cast<std::int64_t>(-ms + 0.5);
}

double MillisecondsToOleDate(std::int64_t milliseconds)
{
    const double line = static_cast<double>(milliseconds) / static_cast<double>(MillisecondsPerDay);
    if (line >= 0)
        return line;
    // This undoes the mapping above: -0.75 gives day = -1 and fraction = 0.25, and so returns
    // -1.25. A whole negative day is returned as it is.
    const double day = std::floor(line);
    const double fraction = line - day;
    return fraction == 0 ? day : day - fraction;
}

std::int64_t DaysSinceOleEpoch(int year, unsigned month, unsigned day)
{
    // Days from civil (proleptic Gregorian), counted from 1970-01-01, then moved to 1899-12-30.
    const int y = year - (month <= 2 ? 1 : 0);
    // Years are counted from March, so the leap day falls at the end of a year. Tracing
    // 1970-01-01: y = 1969, era = 4, yoe = 369, doy = 306, doe = 135080, and 584388 + 135080 -
    // 719468 = 0.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t unixDays = static_cast<std::int64_t>(era) * 146097 + static_cast<std::int64_t>(doe) - 719468;
    return unixDays + 25569; // 1970-01-01 is OLE day 25569
}

std::optional<TimeSpan> ReadDateText(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);

    DateCursor cursor(text);
    int year = 0;
    int month = 0;
    int day = 0;
    bool monthFirst = false;
    bool dotted = false;
    // Three forms are accepted: Y-M-D, M/D/YYYY with the month first, and D.M.YYYY with the day
    // first.
    if (const auto first = cursor.Digits(1, 4)) {
        if (cursor.Take('-')) {
            const auto m = cursor.Digits(1, 2);
            if (!m || !cursor.Take('-'))
                return std::nullopt;
            const auto d = cursor.Digits(1, 2);
            if (!d)
                return std::nullopt;
            year = *first;
            month = *m;
            day = *d;
            // The year was read with at most four digits, so a first '-' at index 4 means exactly
            // four.
            if (text.find('-') != 4)
                return std::nullopt; // the year must have four digits
        } else if (cursor.Take('/') || (dotted = cursor.Take('.'))) {
            const auto second = cursor.Digits(1, 2);
            if (!second || !cursor.Take(dotted ? '.' : '/'))
                return std::nullopt;
            const auto y = cursor.Digits(4, 4);
            if (!y || *first > 99)
                return std::nullopt;
            monthFirst = !dotted;
            month = monthFirst ? *first : *second;
            day = monthFirst ? *second : *first;
            year = *y;
        } else {
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1
        || static_cast<unsigned>(day) > DaysInMonth(year, static_cast<unsigned>(month)))
        return std::nullopt;

    const std::int64_t dayStart =
        DaysSinceOleEpoch(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * MillisecondsPerDay;
    // A date alone covers its whole day.
    if (cursor.AtEnd())
        return TimeSpan{dayStart, dayStart + MillisecondsPerDay};

    const bool isoDate = !monthFirst && !dotted;
    // An ISO date may be joined to its time by 'T' with no blank, as in "2024-03-05T14:30". Other
    // forms need at least one blank. AM and PM are allowed only after a month-first date.
    if (!(isoDate && cursor.Take('T')) && cursor.SkipBlanks() == 0)
        return std::nullopt;
    const auto time = ReadTime(cursor, monthFirst);
    if (!time || !cursor.AtEnd())
        return std::nullopt;
    const std::int64_t start = dayStart + time->hour * 3'600'000LL + time->minute * 60'000LL + time->second * 1'000LL;
    // The span is as wide as the precision given. "2024-03-05 14:30" starts 52,200,000 ms into the
    // day and lasts one minute; with seconds it lasts one second.
    return TimeSpan{start, start + (time->hasSeconds ? 1'000 : 60'000)};
}

} // namespace vexstore::filter

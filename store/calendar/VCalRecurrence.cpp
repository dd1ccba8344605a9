/*
 * Converts recurrence rules between the vCalendar 1.0 form (a kind with an interval, a list, an
 * end, e.g. "MP1 1+ MO #10") and an iCalendar RRULE, in both directions. Each direction splits the
 * rule into uppercased tokens, checks every token, and builds the other form's text; on anything
 * it cannot express it returns the ConvertedRule as default-constructed, with no rule assigned.
 * exact is cleared when the conversion drops something, such as a "$" mark or a count given beside
 * an end date. The context's start fills in a weekday, day or month a rule leaves out, and its UTC
 * offset turns a floating vCalendar end date into UTC.
 */
#include "store/calendar/VCalRecurrence.h"

#include "store/calendar/CalendarLines.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <vector>

namespace vexstore {
namespace {

// Indexed by the number WeekdayOf returns, 0 for Sunday; both formats spell weekdays with these
// same codes.
constexpr const char* kWeekdays[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};

bool IsWeekday(std::string_view d)
{
    return std::find(std::begin(kWeekdays), std::end(kWeekdays), d) != std::end(kWeekdays);
}

int WeekdayOf(const WallClock& w)
{
    const std::int64_t days = DaysFromCivil(w.year, w.month, w.day);
    // The double modulo keeps the result in 0..6 for days before the epoch: days -5 gives (-1 % 7
    // + 7) % 7 = 6, a Saturday.
    return static_cast<int>(((days + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
}

int YearDayOf(const WallClock& w)
{
    // One-based: the first of January gives 1, the first of February 32.
    return static_cast<int>(DaysFromCivil(w.year, w.month, w.day) - DaysFromCivil(w.year, 1, 1)) + 1;
}

// A whole number of 1 to 4 digits, nothing else.
std::optional<int> Number(std::string_view text)
{
    // At most four digits, so the value fits an int. from_chars accepts a leading '-', so "-12"
    // comes back as -12; callers reject values below 1.
    if (text.empty() || text.size() > 4)
        return std::nullopt;
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::vector<std::string> Words(std::string_view text, char separator)
{
    // Empty words are dropped, so "1+  MO" and ",," yield no empty tokens; with a space separator,
    // tabs separate too.
    std::vector<std::string> words;
    std::string current;
    for (char c : text) {
        if (c == separator || (separator == ' ' && c == '\t')) {
            if (!current.empty())
                words.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        words.push_back(std::move(current));
    return words;
}

std::string Join(const std::vector<std::string>& items, const char* separator)
{
    std::string out;
    for (const std::string& item : items)
        out += (out.empty() ? "" : separator) + item;
    return out;
}

std::string Pad(int value, int width)
{
    char buffer[16];
    // At least width digits, zero-filled: Pad(7, 2) is "07", and a longer value is written whole.
    std::snprintf(buffer, sizeof buffer, "%0*d", width, value);
    return buffer;
}

// An end date in either format's spelling: YYYYMMDD, or YYYYMMDDTHHMM[SS][Z] (ISO 8601 dashes
// and colons allowed). Returns the time and whether it is a date, UTC or floating.
struct EndDate {
    WallClock wall;
    enum class Kind { Date, Utc, Floating } kind = Kind::Date;
};

std::optional<EndDate> ReadEndDate(std::string_view text)
{
    // Dashes and colons go first, so "YYYY-MM-DDTHH:MMZ" is read as "YYYYMMDDTHHMMZ".
    std::string t;
    for (char c : text)
        if (c != '-' && c != ':')
            t += c;
    // Fails past the end or on any non-digit, so atoi only ever sees digits.
    auto digits = [&t](std::size_t pos, std::size_t count) -> std::optional<int> {
        if (pos + count > t.size())
            return std::nullopt;
        for (std::size_t i = pos; i < pos + count; ++i)
            if (t[i] < '0' || t[i] > '9')
                return std::nullopt;
        return std::atoi(t.substr(pos, count).c_str());
    };
    EndDate end;
    const auto y = digits(0, 4), mo = digits(4, 2), d = digits(6, 2);
    if (!y || !mo || !d)
        return std::nullopt;
    end.wall.year = *y;
    end.wall.month = *mo;
    end.wall.day = *d;
    // Exactly eight characters is the date-only form; kind stays Date.
    if (t.size() == 8)
        return IsValidWallClock(end.wall) ? std::optional(end) : std::nullopt;
    const auto h = digits(9, 2), mi = digits(11, 2);
    // A time needs at least the eight date digits, a 'T' and four digits of hour and minute.
    if (t.size() < 13 || (t[8] != 'T' && t[8] != 't') || !h || !mi)
        return std::nullopt;
    end.wall.hour = *h;
    end.wall.minute = *mi;
    std::size_t pos = 13;
    // Seconds are taken only when two digits follow the minutes; otherwise a 'Z' is looked for
    // right after the minutes.
    if (const auto s = digits(13, 2)) {
        end.wall.second = *s;
        pos = 15;
    }
    end.kind = EndDate::Kind::Floating;
    if (pos < t.size() && (t[pos] == 'Z' || t[pos] == 'z')) {
        end.kind = EndDate::Kind::Utc;
        ++pos;
    }
    // Any trailing text, such as a numeric offset, rejects the whole date; IsValidWallClock checks
    // the field ranges.
    if (pos != t.size() || !IsValidWallClock(end.wall))
        return std::nullopt;
    return end;
}

std::string FormatEnd(const EndDate& end)
{
    const WallClock& w = end.wall;
    std::string text = Pad(w.year, 4) + Pad(w.month, 2) + Pad(w.day, 2);
    if (end.kind == EndDate::Kind::Date)
        return text;
    // A time is always written with six digits, seconds included, even when it was read without
    // seconds.
    text += "T" + Pad(w.hour, 2) + Pad(w.minute, 2) + Pad(w.second, 2);
    return end.kind == EndDate::Kind::Utc ? text + "Z" : text;
}

EndDate InUtc(const EndDate& end, std::int64_t unixSeconds)
{
    // Keeps nothing of the old wall clock: callers pass the instant they computed for it.
    EndDate utc = end;
    utc.kind = EndDate::Kind::Utc;
    utc.wall = UtcWallClockFromUnix(unixSeconds);
    return utc;
}

bool IsEndToken(std::string_view token)
{
    // A count ("#5") or a token of at least eight characters starting with a digit, taken as an
    // end date; ordinals and day numbers are shorter and never match.
    return (!token.empty() && token[0] == '#') || (token.size() >= 8 && token[0] >= '0' && token[0] <= '9');
}

} // namespace

ConvertedRule RecurrenceToICalendar(std::string_view vcalRule, const RuleContext& context)
{
    ConvertedRule result;
    // The head splits into letters and interval: "MP2" gives kind "MP" and interval 2; "W" alone
    // has no digits and fails.
    std::vector<std::string> tokens = Words(ToUpperAscii(vcalRule), ' ');
    if (tokens.empty())
        return result;
    const std::string head = tokens.front();
    tokens.erase(tokens.begin());
    std::size_t letters = 0;
    while (letters < head.size() && head[letters] >= 'A' && head[letters] <= 'Z')
        ++letters;
    const std::string kind = head.substr(0, letters);
    const auto interval = Number(std::string_view(head).substr(letters));
    if (!interval || *interval < 1)
        return result;
    bool exact = true;

    // The end: a count, an end date, or both (then the date wins and the rule is not exact).
    int count = -1;  // -1: none, 0: for ever
    std::optional<EndDate> until;
    // End tokens are taken from the back, so a rule may end with a count and a date in either
    // order; a second count fails.
    while (!tokens.empty() && IsEndToken(tokens.back())) {
        const std::string last = tokens.back();
        tokens.pop_back();
        if (last[0] == '#') {
            const auto n = Number(std::string_view(last).substr(1));
            if (!n || count >= 0)
                return result;
            count = *n;
        } else {
            until = ReadEndDate(last);
            if (!until)
                return result;
        }
    }
    // With both a count and a date, only the date is kept, and the result is marked inexact.
    if (count >= 0 && until) {
        exact = false;
        count = -1;
    }
    // The wall time is read as if it were UTC, then the offset is subtracted: an offset of +3600
    // and an end at 10:00 give 09:00Z.
    if (until && until->kind == EndDate::Kind::Floating && context.utcOffset)
        until = InUtc(*until, UnixFromUtcWallClock(until->wall) - *context.utcOffset);

    // The "$" mark on list items is kept out of the converted rule.
    for (std::string& t : tokens) {
        // The mark is dropped with its meaning, so the rule is no longer exact.
        if (t.size() > 1 && t.back() == '$') {
            t.pop_back();
            exact = false;
        }
    }

    std::string rule;
    // An interval of 1 is left out, as RRULE's default.
    const std::string every = *interval == 1 ? "" : ";INTERVAL=" + std::to_string(*interval);
    const WallClock* start = context.start;
    if (kind == "D") {
        if (!tokens.empty())
            return result;
        rule = "FREQ=DAILY" + every;
    } else if (kind == "W") {
        for (const std::string& t : tokens)
            if (!IsWeekday(t))
                return result;
        rule = "FREQ=WEEKLY" + every + (tokens.empty() ? "" : ";BYDAY=" + Join(tokens, ","));
    } else if (kind == "MP") {
        // Occurrences apply to the weekdays after them: "1+ 3+ MO TU 1- FR".
        std::vector<std::string> days, ordinals;
        bool weekdaysSeen = false;
        // Ordinals collect until weekdays follow; an ordinal after weekdays starts a new group.
        // "1+ 3+ MO TU 1- FR" gives 1MO,3MO,1TU,3TU,-1FR.
        for (const std::string& t : tokens) {
            if (IsWeekday(t)) {
                if (ordinals.empty())
                    return result;
                for (const std::string& o : ordinals)
                    days.push_back(o + t);
                weekdaysSeen = true;
            } else if (t.size() == 2 && t[0] >= '1' && t[0] <= '5' && (t[1] == '+' || t[1] == '-')) {
                if (weekdaysSeen)
                    ordinals.clear();
                weekdaysSeen = false;
                // "2-" becomes "-2", counted from the month's end.
                ordinals.push_back((t[1] == '-' ? "-" : "") + t.substr(0, 1));
            } else {
                return result;
            }
        }
        // Also taken when ordinals trail after weekdays: "1+ MO 2+" adds 2 with the start's
        // weekday.
        if (!weekdaysSeen && (!ordinals.empty() || tokens.empty())) {
            // Occurrences without weekdays, or no list at all: the start's weekday (and, without
            // a list, the start's position in the month).
            if (!start)
                return result;
            const std::string weekday = kWeekdays[WeekdayOf(*start)];
            if (ordinals.empty())
                ordinals.push_back(std::to_string((start->day - 1) / 7 + 1));
            for (const std::string& o : ordinals)
                days.push_back(o + weekday);
        }
        rule = "FREQ=MONTHLY" + every + ";BYDAY=" + Join(days, ",");
    } else if (kind == "MD" || kind == "YD") {
        // "LD" is the last day of the month, written -1; a trailing "-" counts from the end ("10-"
        // gives -10), a trailing "+" changes nothing.
        const int limit = kind == "MD" ? 31 : 366;
        std::vector<std::string> days;
        for (const std::string& t : tokens) {
            if (t == "LD" && kind == "MD") {
                days.push_back("-1");
                continue;
            }
            std::string_view digits = t;
            const bool fromEnd = !digits.empty() && digits.back() == '-';
            if (!digits.empty() && (digits.back() == '-' || digits.back() == '+'))
                digits.remove_suffix(1);
            const auto n = Number(digits);
            if (!n || *n < 1 || *n > limit)
                return result;
            days.push_back((fromEnd ? "-" : "") + std::to_string(*n));
        }
        if (kind == "MD") {
            rule = "FREQ=MONTHLY" + every + (days.empty() ? "" : ";BYMONTHDAY=" + Join(days, ","));
        } else {
            // A yearly-by-day rule without a list falls on the start's day of the year; a monthly
            // one without a list gets no BYMONTHDAY.
            if (days.empty() && start)
                days.push_back(std::to_string(YearDayOf(*start)));
            rule = "FREQ=YEARLY" + every + (days.empty() ? "" : ";BYYEARDAY=" + Join(days, ","));
        }
    } else if (kind == "YM") {
        std::vector<std::string> months;
        for (const std::string& t : tokens) {
            const auto n = Number(t);
            if (!n || *n < 1 || *n > 12)
                return result;
            months.push_back(std::to_string(*n));
        }
        rule = "FREQ=YEARLY" + every + (months.empty() ? "" : ";BYMONTH=" + Join(months, ","));
    } else {
        return result;
    }
    // "#0" means for ever and writes neither COUNT nor UNTIL.
    if (count > 0)
        rule += ";COUNT=" + std::to_string(count);
    else if (until)
        rule += ";UNTIL=" + FormatEnd(*until);
    result.rule = std::move(rule);
    result.exact = exact;
    return result;
}

ConvertedRule RecurrenceToVCalendar(std::string_view icalRule, const RuleContext& context)
{
    ConvertedRule result;
    std::string freq, byDay, byMonthDay, byMonth, byYearDay, wkst;
    int count = 0;  // 0: none
    std::optional<EndDate> until;
    int interval = 1;
    // Each part must be KEY=VALUE; a key given twice keeps its last value.
    for (const std::string& part : Words(ToUpperAscii(Trim(icalRule)), ';')) {
        const std::size_t eq = part.find('=');
        if (eq == std::string::npos)
            return result;
        const std::string key = part.substr(0, eq);
        const std::string value = part.substr(eq + 1);
        if (key == "FREQ") {
            freq = value;
        } else if (key == "INTERVAL") {
            const auto n = Number(value);
            if (!n || *n < 1)
                return result;
            interval = *n;
        } else if (key == "COUNT") {
            const auto n = Number(value);
            if (!n || *n < 1)
                return result;
            count = *n;
        } else if (key == "UNTIL") {
            until = ReadEndDate(value);
            if (!until)
                return result;
        } else if (key == "BYDAY") {
            byDay = value;
        } else if (key == "BYMONTHDAY") {
            byMonthDay = value;
        } else if (key == "BYMONTH") {
            byMonth = value;
        } else if (key == "BYYEARDAY") {
            byYearDay = value;
        } else if (key == "WKST") {
            wkst = value;
        } else {
            return result;  // BYSETPOS, BYWEEKNO, BYHOUR...: no vCalendar form
        }
    }
    bool exact = true;
    const WallClock* start = context.start;
    const std::string n = std::to_string(interval);
    // Appends each item with a leading space: with allowLastDay, BYMONTHDAY=1,-1,-3 gives " 1 LD
    // 3-". Words drops empty items, so item[0] always exists.
    auto numbers = [](const std::string& list, int limit, bool allowLastDay, std::string& out) {
        for (const std::string& item : Words(list, ',')) {
            const bool negative = item[0] == '-';
            const auto v = Number(std::string_view(item).substr(negative || item[0] == '+' ? 1 : 0));
            if (!v || *v < 1 || *v > limit)
                return false;
            out += " " + (negative ? (allowLastDay && *v == 1 ? std::string("LD") : std::to_string(*v) + "-")
                                   : std::to_string(*v));
        }
        return true;
    };
    std::string rule;
    // Every day on some weekdays is every week on them.
    if (freq == "DAILY" && interval == 1 && !byDay.empty())
        freq = "WEEKLY";
    if (freq == "DAILY" && byDay.empty() && byMonthDay.empty() && byMonth.empty() && byYearDay.empty()) {
        rule = "D" + n;
    } else if (freq == "WEEKLY" && byMonthDay.empty() && byMonth.empty() && byYearDay.empty()) {
        rule = "W" + n;
        const std::vector<std::string> days = Words(byDay, ',');
        for (const std::string& d : days)
            if (!IsWeekday(d))
                return result;
        // Without BYDAY the weekly rule names the start's weekday; with neither, the list stays
        // empty.
        if (!days.empty())
            rule += " " + Join(days, " ");
        else if (start)
            rule += std::string(" ") + kWeekdays[WeekdayOf(*start)];
        // The week's first day only matters to a rule of several days every few weeks.
        if (!wkst.empty() && wkst != "MO" && interval > 1 && days.size() > 1)
            exact = false;
    } else if (freq == "MONTHLY" && byMonth.empty() && byYearDay.empty()) {
        if (!byDay.empty()) {
            if (!byMonthDay.empty())
                return result;
            rule = "MP" + n;
            std::string lastOrdinal;
            // A bare weekday is written for every week: BYDAY=MO gives " 1+ MO 2+ MO 3+ MO 4+ MO
            // 5+ MO", and lastOrdinal makes a following "5TU" append just " TU".
            for (std::string d : Words(byDay, ',')) {
                // A weekday without a position is that weekday in every week of the month.
                if (IsWeekday(d)) {
                    for (const char* all : {" 1+ ", " 2+ ", " 3+ ", " 4+ ", " 5+ "})
                        rule += all + d;
                    lastOrdinal = "5+";
                    continue;
                }
                if (d.size() < 3 || !IsWeekday(d.substr(d.size() - 2)))
                    return result;
                const std::string ord = d.substr(0, d.size() - 2);
                const bool negative = ord[0] == '-';
                const auto v = Number(std::string_view(ord).substr(negative || ord[0] == '+' ? 1 : 0));
                if (!v || *v < 1 || *v > 5)
                    return result;
                const std::string ordinal = std::to_string(*v) + (negative ? "-" : "+");
                // A repeated ordinal is written once: BYDAY=1MO,1TU gives "MP1 1+ MO TU".
                if (ordinal != lastOrdinal)
                    rule += " " + ordinal;
                rule += " " + d.substr(d.size() - 2);
                lastOrdinal = ordinal;
            }
        } else {
            rule = "MD" + n;
            if (!byMonthDay.empty()) {
                if (!numbers(byMonthDay, 31, true, rule))
                    return result;
            } else if (start) {
                // Without BYMONTHDAY the rule falls on the start's day of the month.
                rule += " " + std::to_string(start->day);
            }
        }
    } else if (freq == "YEARLY" && byDay.empty()) {
        if (!byYearDay.empty()) {
            if (!byMonth.empty() || !byMonthDay.empty())
                return result;
            rule = "YD" + n;
            if (!numbers(byYearDay, 366, false, rule))
                return result;
        } else {
            // By month; a day of the month other than the start's has no vCalendar form.
            if (!byMonthDay.empty() && !(start && byMonthDay == std::to_string(start->day)))
                return result;
            rule = "YM" + n;
            if (!byMonth.empty()) {
                if (!numbers(byMonth, 12, false, rule))
                    return result;
            } else if (start) {
                // Without BYMONTH the rule falls in the start's month.
                rule += " " + std::to_string(start->month);
            }
        }
    } else {
        return result;
    }
    // A count wins over UNTIL when both are given; with neither, "#0" marks a rule that never
    // ends.
    if (count > 0) {
        rule += " #" + std::to_string(count);
    } else if (until) {
        if (until->kind == EndDate::Kind::Floating)
            until = InUtc(*until, UnixFromLocalWallClock(until->wall));
        rule += " " + FormatEnd(*until);
    } else {
        rule += " #0";
    }
    result.rule = std::move(rule);
    result.exact = exact;
    return result;
}

} // namespace vexstore

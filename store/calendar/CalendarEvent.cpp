#include "store/calendar/CalendarEvent.h"

#include "store/calendar/CalendarLines.h"
#include "store/calendar/StoreLog.h"
#include "store/calendar/TimeZones.h"

#include <libical/ical.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>

namespace vexstore {
namespace {

constexpr const char* kProductId = "-//Vexora//Vexora Store 1.0//EN";

// --- small text helpers -----------------------------------------------------------------

std::string Unescape(std::string_view v)
{
    std::string out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size()) {
            const char n = v[++i];
            if (n == 'n' || n == 'N')
                out += '\n';
            else
                out += n;
        } else {
            out += v[i];
        }
    }
    return out;
}

std::string IcalEscape(std::string_view v)
{
    std::string out;
    out.reserve(v.size() + 8);
    for (char c : v) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case ';': out += "\\;"; break;
        case ',': out += "\\,"; break;
        case '\n': out += "\\n"; break;
        case '\r': break;
        default: out += c;
        }
    }
    return out;
}

// Folds a content line at 75 octets without cutting a UTF-8 sequence.
void AppendFolded(std::string& out, std::string_view line)
{
    std::size_t limit = 75;
    while (line.size() > limit) {
        std::size_t cut = limit;
        while (cut > 1 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
            --cut;
        out.append(line.substr(0, cut));
        out += "\r\n ";
        line.remove_prefix(cut);
        limit = 74;
    }
    out.append(line);
    out += "\r\n";
}

std::string Pad(int value, int width)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*d", width, value);
    return buffer;
}

std::string FormatDate(const WallClock& w)
{
    return Pad(w.year, 4) + Pad(w.month, 2) + Pad(w.day, 2);
}
std::string FormatWall(const WallClock& w)
{
    return FormatDate(w) + "T" + Pad(w.hour, 2) + Pad(w.minute, 2) + Pad(w.second, 2);
}
std::string FormatUtc(std::int64_t unixSeconds)
{
    return FormatWall(UtcWallClockFromUnix(unixSeconds)) + "Z";
}

std::vector<std::string> SplitList(std::string_view text, char separator)
{
    std::vector<std::string> parts;
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            current += text[i];
            current += text[++i];
        } else if (text[i] == separator) {
            parts.push_back(current);
            current.clear();
        } else {
            current += text[i];
        }
    }
    parts.push_back(current);
    return parts;
}

// --- properties without a field of their own -----------------------------------------------

constexpr std::string_view kICalendarOnly = "X-ICAL-";
constexpr std::string_view kVCalendarOnly = "X-VCAL-";

bool IsTextProperty(std::string_view name)
{
    for (const char* text : {"SUMMARY", "DESCRIPTION", "LOCATION", "COMMENT", "CONTACT", "RESOURCES", "RELATED-TO"})
        if (name == text)
            return true;
    return false;
}

// Properties both formats have under the same name and with the same value.
bool InBothFormats(std::string_view name)
{
    for (const char* both : {"SUMMARY", "DESCRIPTION", "LOCATION", "CLASS", "RESOURCES", "RELATED-TO", "ATTACH"})
        if (name == both)
            return true;
    return false;
}

// A property of the other format kept under its X- name goes back to its own name.
EventProperty OtherProperty(const ContentLine& line, bool fromVCalendar, std::string value)
{
    EventProperty p;
    p.name = line.name;
    const std::string_view kept = fromVCalendar ? kICalendarOnly : kVCalendarOnly;
    if (p.name.rfind(kept, 0) == 0 && p.name.size() > kept.size()) {
        p.name = p.name.substr(kept.size());
        fromVCalendar = !fromVCalendar;
    }
    p.text = IsTextProperty(p.name);
    p.fromVCalendar = fromVCalendar;
    for (const auto& [name, v] : line.params)
        if (name != "ENCODING" && name != "CHARSET" && !v.empty())
            p.params.emplace_back(name, v);
    p.value = std::move(value);
    return p;
}

// The name and parameters an other property is written with in a format.
std::string OtherPropertyHead(const EventProperty& p, bool toVCalendar)
{
    std::string head;
    if (p.fromVCalendar != toVCalendar && !InBothFormats(p.name))
        head = std::string(toVCalendar ? kICalendarOnly : kVCalendarOnly);
    head += p.name;
    for (const auto& [name, value] : p.params) {
        const bool quote = value.find_first_of(":;,") != std::string::npos;
        head += ";" + name + "=" + (quote ? "\"" + value + "\"" : value);
    }
    return head;
}

// --- reading the raw blocks -----------------------------------------------------------------

// One VEVENT block of the text.
struct RawBlock {
    std::vector<const ContentLine*> lines;  // as written
    std::string text;                       // with its blocks properly closed
    std::string uid;                        // trimmed, as written; empty when it has none
    bool isOverride = false;                // it has a RECURRENCE-ID: one changed occurrence
};

// The appointment a text holds: its series (the first event, or the event that the first one
// changes an occurrence of) and the changed occurrences of that series, wherever they stand in
// the text; with the properties and the time zones of the calendar that holds the first event.
struct RawEvent {
    std::vector<const ContentLine*> header;
    std::vector<std::pair<std::string, std::string>> zones;  // TZID, text of the block
    std::vector<const ContentLine*> event;                   // the series' lines as written
    std::string eventText;                                   // with its blocks properly closed
    std::vector<RawBlock> overrides;                         // in the order of the text
    std::string uid;                                         // the series' own, as written
    std::string version;
    bool found = false;
};

constexpr std::size_t kMaxNesting = 32;

void AppendPhysical(std::string& text, const ContentLine& line)
{
    for (const std::string& p : line.physical) {
        text += p;
        text += "\r\n";
    }
}

bool IsRecurrenceIdName(std::string_view name)
{
    return name == "RECURRENCE-ID" || name == "X-ICAL-RECURRENCE-ID";
}

// Finds the first event, the series it belongs to and the series' changed occurrences (events of
// the same UID with a RECURRENCE-ID), and, in the calendar that holds the first event, the
// calendar's own properties and its time zones; a changed occurrence in another calendar brings
// that calendar's zones after them. Blocks are kept properly nested: an END that closes an outer
// block closes the inner ones first, an END that matches nothing is dropped, and a block still
// open where an event (or the text) begins or ends is closed there. An empty UID is no UID.
RawEvent ExtractSeries(const std::vector<ContentLine>& lines)
{
    RawEvent raw;
    std::vector<std::string> stack;
    std::size_t eventDepth = 0;  // stack size that holds the event while capturing
    bool capturing = false;
    bool calendarOfFirst = false;  // the first event lies in the calendar that is open
    bool calendarKeeps = false;    // an event of the series lies in the calendar that is open
    bool firstOutsideCalendar = false;
    std::vector<const ContentLine*> header;
    std::vector<std::pair<std::string, std::string>> zones;
    std::string* zone = nullptr;
    RawBlock block;
    std::vector<RawBlock> kept;  // the first event and the series' events after it, in text order
    std::size_t master = 0;      // position in kept of the series itself
    bool masterFound = false;

    auto finishBlock = [&] {
        capturing = false;
        if (!raw.found) {
            raw.found = true;
            masterFound = !block.isOverride;
            kept.push_back(std::move(block));
            calendarOfFirst = !stack.empty();
            firstOutsideCalendar = stack.empty();
            calendarKeeps = true;
        } else if (const RawBlock& first = kept.front(); !first.uid.empty() && block.uid == first.uid
                                                          && (block.isOverride || !masterFound)) {
            if (!block.isOverride) {
                masterFound = true;
                master = kept.size();
            }
            kept.push_back(std::move(block));
            calendarKeeps = true;
        }
        block = RawBlock{};
    };
    // A calendar ends: its zones serve the series when one of the series' events lies in it.
    auto finishCalendar = [&] {
        if (calendarOfFirst || firstOutsideCalendar)
            raw.header = std::move(header);
        header.clear();
        if (calendarKeeps)
            for (auto& z : zones)
                raw.zones.push_back(std::move(z));
        zones.clear();
        zone = nullptr;
        calendarKeeps = false;
        calendarOfFirst = false;
    };
    // What is read goes to the event being captured, or else to the zone being read, if any.
    auto emitText = [&](const std::string& text) {
        if (capturing)
            block.text += text;
        else if (zone)
            *zone += text;
    };
    auto keepLine = [&](const ContentLine& line) {
        if (capturing) {
            block.lines.push_back(&line);
            AppendPhysical(block.text, line);
        } else if (zone) {
            AppendPhysical(*zone, line);
        }
    };
    // The innermost open block ends; with it the event or the zone it is.
    auto endBlock = [&] {
        stack.pop_back();
        if (capturing && stack.size() < eventDepth)
            finishBlock();
        if (zone && stack.size() < 2)
            zone = nullptr;
    };
    // Closes the open blocks above the given stack size, writing their END lines.
    auto closeTo = [&](std::size_t size) {
        while (stack.size() > size) {
            emitText("END:" + stack.back() + "\r\n");
            endBlock();
        }
    };

    for (const ContentLine& line : lines) {
        if (firstOutsideCalendar)
            break;  // an event outside any calendar stands alone
        const bool isBegin = line.name == "BEGIN";
        const bool isEnd = line.name == "END";
        const std::string component = (isBegin || isEnd) ? ToUpperAscii(Trim(line.value)) : std::string();

        if (isBegin) {
            if (stack.empty() && component == "VCALENDAR")
                finishCalendar();
            if (!capturing && component == "VEVENT") {
                // Whatever block is still open in the calendar ends where the event begins.
                closeTo(!stack.empty() && stack.front() == "VCALENDAR" ? 1 : 0);
                capturing = true;
                eventDepth = stack.size() + 1;
            }
            stack.push_back(component);
            // Real calendars nest three or four blocks deep; a deeper text is refused before
            // any reader has to hold it.
            if (stack.size() > kMaxNesting)
                throw CalendarError(CalendarError::Kind::Parse, "The calendar nests its blocks more than "
                                                                    + std::to_string(kMaxNesting) + " deep");
            if (!capturing && stack.size() == 2 && stack[0] == "VCALENDAR" && component == "VTIMEZONE") {
                zones.emplace_back();
                zone = &zones.back().second;
            }
        }

        if (isEnd) {
            std::size_t match = stack.size();
            while (match > 0 && stack[match - 1] != component)
                --match;
            if (match == 0)
                continue;  // closes nothing that is open
            closeTo(match);  // the blocks inside it first
            keepLine(line);
            endBlock();
            if (stack.empty())
                finishCalendar();
            continue;
        }

        if (capturing && stack.size() == eventDepth) {
            if (line.name == "UID") {
                const std::string uid = Trim(line.value);
                if (uid.empty())
                    continue;
                if (block.uid.empty())
                    block.uid = uid;
            } else if (IsRecurrenceIdName(line.name)) {
                block.isOverride = true;
            }
        }
        if (capturing || zone) {
            keepLine(line);
            if (!capturing && line.name == "TZID" && stack.size() == 2)
                zones.back().first = Trim(line.value);
        } else if (!isBegin && (!raw.found || calendarOfFirst) && stack.size() == 1 && stack[0] == "VCALENDAR") {
            header.push_back(&line);
        }
    }
    if (capturing)
        closeTo(eventDepth - 1);
    finishCalendar();
    if (!raw.found)
        return raw;
    // Without its series in the text, a changed occurrence stands alone.
    if (!masterFound)
        kept.resize(1);
    raw.uid = kept[master].uid;
    raw.event = std::move(kept[master].lines);
    raw.eventText = std::move(kept[master].text);
    for (std::size_t i = 0; i < kept.size(); ++i)
        if (i != master)
            raw.overrides.push_back(std::move(kept[i]));
    for (const ContentLine* h : raw.header)
        if (h->name == "VERSION")
            raw.version = Trim(h->value);
    return raw;
}

// The zone blocks an iCalendar event travels with, worked out from the blocks its calendar
// defines for the TZIDs it uses (ReadableZoneBlocks). The pieces of one calendar all carry the
// same few definitions, and reading them is most of the cost of an Import, so the outcome is
// kept per process by what it depends on, with the notices it raised, which every Import that
// meets the same definitions raises again.
class ZoneBlocksMemo {
public:
    struct Outcome {
        std::string blocks;
        std::vector<std::string> notices;
    };
    template <typename Make>
    Outcome Get(const std::string& key, Make make)
    {
        {
            std::lock_guard lock(mutex_);
            if (const auto found = outcomes_.find(key); found != outcomes_.end())
                return found->second;
        }
        Outcome outcome = make();
        std::lock_guard lock(mutex_);
        if (outcomes_.size() >= kMaxOutcomes || bytes_ > kMaxBytes) {
            outcomes_.clear();
            bytes_ = 0;
        }
        bytes_ += key.size() + outcome.blocks.size();
        outcomes_.emplace(key, outcome);
        return outcome;
    }

private:
    static constexpr std::size_t kMaxOutcomes = 64;
    static constexpr std::size_t kMaxBytes = 16u << 20;
    std::mutex mutex_;
    std::map<std::string, Outcome> outcomes_;
    std::size_t bytes_ = 0;
};

// Only the time zones that the series refers to travel with it, the first definition of each
// (TZIDs compared after unescaping). In iCalendar text a zone that the calendar does not define
// usably, but whose name stands for an IANA zone, travels as that zone's definition under the
// event's TZID, so that the text read again, or by another program, means the same instants.
std::string UsedZoneBlocks(const RawEvent& raw, CalendarFormat format)
{
    std::vector<std::string> used;
    std::set<std::string> seen;
    auto collect = [&](const std::vector<const ContentLine*>& eventLines) {
        for (const ContentLine* line : eventLines)
            if (const std::string* tzid = line->Param("TZID"))
                if (const std::string id = Trim(*tzid); !id.empty() && seen.insert(id).second)
                    used.push_back(id);
    };
    collect(raw.event);
    for (const RawBlock& o : raw.overrides)
        collect(o.lines);
    if (used.empty())
        return {};
    std::map<std::string, const std::string*> defined;
    for (const auto& [tzid, zoneText] : raw.zones)
        defined.emplace(ZoneIdFromProperty(tzid), &zoneText);
    std::string blocks;
    // What the outcome depends on: each TZID used and the block that defines it, if any.
    std::string key;
    for (const std::string& id : used) {
        const auto found = defined.find(id);
        if (found != defined.end())
            blocks += *found->second;
        const std::string_view definition = found != defined.end() ? std::string_view(*found->second) : "-";
        key += std::to_string(id.size()) + ':' + id + std::to_string(definition.size()) + ':';
        key += definition;
    }
    if (format != CalendarFormat::ICalendar)
        return blocks;

    static ZoneBlocksMemo memo;
    const ZoneBlocksMemo::Outcome outcome = memo.Get(key, [&] {
        const StoreNoticeScope notices;
        CalendarZones zones{std::string_view(blocks)};
        ZoneBlocksMemo::Outcome made;
        for (const std::string& id : used) {
            const auto found = defined.find(id);
            const CalendarZones::Resolution resolution = zones.Resolve(id);
            if (resolution.source == CalendarZones::Resolution::Source::Iana)
                if (std::string definition = IanaZoneDefinition(resolution.iana, id); !definition.empty()) {
                    made.blocks += definition;
                    continue;
                }
            if (found != defined.end())
                made.blocks += *found->second;
        }
        made.notices = notices.Notices();
        return made;
    });
    for (const std::string& notice : outcome.notices)
        LogStoreNote(notice);
    return outcome.blocks;
}

std::string CalendarHead(const RawEvent& raw, CalendarFormat format)
{
    std::string text = "BEGIN:VCALENDAR\r\n";
    bool hasVersion = false, hasProdId = false;
    for (const ContentLine* h : raw.header) {
        hasVersion = hasVersion || h->name == "VERSION";
        hasProdId = hasProdId || h->name == "PRODID";
    }
    if (!hasVersion)
        text += format == CalendarFormat::VCalendar ? "VERSION:1.0\r\n" : "VERSION:2.0\r\n";
    if (!hasProdId && format == CalendarFormat::ICalendar)
        text += std::string("PRODID:") + kProductId + "\r\n";
    for (const ContentLine* h : raw.header)
        AppendPhysical(text, *h);
    return text;
}

// The text the store keeps: the calendar's properties, the zones used, the series, then each
// changed occurrence.
std::string BuildStoredText(const RawEvent& raw, CalendarFormat format)
{
    std::string text = CalendarHead(raw, format);
    text += UsedZoneBlocks(raw, format);
    text += raw.eventText;
    for (const RawBlock& o : raw.overrides)
        text += o.text;
    text += "END:VCALENDAR\r\n";
    return text;
}

// The event text with a UID line after its BEGIN line.
void InsertUid(std::string& eventText, const ContentLine& beginLine, const std::string& uid)
{
    std::size_t at = 0;
    for (const std::string& p : beginLine.physical)
        at += p.size() + 2;
    eventText.insert(std::min(at, eventText.size()), "UID:" + uid + "\r\n");
}

// --- iCalendar through libical ----------------------------------------------------------

struct ComponentDeleter {
    void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using ComponentPtr = std::unique_ptr<icalcomponent, ComponentDeleter>;

void PrepareLibical()
{
    static std::once_flag once;
    std::call_once(once, [] { icalerror_set_errors_are_fatal(0); });
}

EventTime ResolveTime(icalproperty* prop, icaltimetype tt, CalendarZones& zones)
{
    EventTime t;
    if (icaltime_is_null_time(tt))
        return t;
    WallClock w;
    w.year = tt.year;
    w.month = tt.month;
    w.day = tt.day;
    if (tt.is_date) {
        if (!IsValidWallClock(w))
            return t;
        t.kind = EventTime::Kind::Date;
        t.wall = w;
        return t;
    }
    w.hour = tt.hour;
    w.minute = tt.minute;
    w.second = tt.second;
    if (!IsValidWallClock(w))
        return t;
    if (icaltime_is_utc(tt)) {
        t.kind = EventTime::Kind::Utc;
        t.utc = UnixFromUtcWallClock(w);
        return t;
    }
    const char* tzid = nullptr;
    if (prop)
        if (icalparameter* p = icalproperty_get_first_parameter(prop, ICAL_TZID_PARAMETER))
            tzid = icalparameter_get_tzid(p);
    if (tzid && *tzid) {
        if (const auto instant = zones.Instant(tzid, w)) {
            t.kind = EventTime::Kind::Utc;
            t.utc = *instant;
            return t;
        }
    }
    t.kind = EventTime::Kind::Floating;
    t.wall = w;
    return t;
}

EventTime AddSeconds(const EventTime& t, std::int64_t seconds)
{
    EventTime r = t;
    switch (t.kind) {
    case EventTime::Kind::Utc: r.utc += seconds; break;
    case EventTime::Kind::Floating:
    case EventTime::Kind::Date: {
        const std::int64_t base = UnixFromUtcWallClock(t.wall) + seconds;
        r.wall = UtcWallClockFromUnix(base);
        if (t.kind == EventTime::Kind::Date)
            r.wall.hour = r.wall.minute = r.wall.second = 0;
        break;
    }
    case EventTime::Kind::None: break;
    }
    return r;
}

std::string Copy(const char* s)
{
    return s ? std::string(s) : std::string();
}

// libical reads a long physical line in time that grows with the square of its length, so a
// hostile file with one huge line would hold the store for hours. Folding is only transport:
// the same text folded at 75 octets reads the same and in linear time.
std::string FoldForReading(std::string_view text)
{
    constexpr std::size_t kWidth = 75;
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view line = text.substr(start, end - start);
        while (line.size() > kWidth + 2) {
            out.append(line.substr(0, kWidth));
            out += "\r\n ";
            line.remove_prefix(kWidth);
        }
        out.append(line);
        start = end;
    }
    return out;
}

// The start as written, for rules that repeat on the start's own day.
std::optional<WallClock> StartAsWritten(const EventTime& start)
{
    switch (start.kind) {
    case EventTime::Kind::Utc: return LocalWallClockFromUnix(start.utc);
    case EventTime::Kind::Floating:
    case EventTime::Kind::Date: return start.wall;
    case EventTime::Kind::None: break;
    }
    return std::nullopt;
}

bool IsWholeNumber(std::string_view text)
{
    const std::string t = Trim(text);
    return !t.empty() && t.size() < 10 && t.find_first_not_of("0123456789") == std::string::npos;
}

bool HasFieldInICalendar(std::string_view name)
{
    for (const char* known : {"DTSTART", "DTEND", "DURATION", "SUMMARY", "DESCRIPTION", "LOCATION", "UID", "URL",
                              "CLASS", "STATUS", "CATEGORIES", "PRIORITY", "SEQUENCE", "TRANSP", "CREATED",
                              "LAST-MODIFIED", "RRULE", "EXDATE", "ATTENDEE", "ORGANIZER", "DTSTAMP",
                              "RECURRENCE-ID"})
        if (name == known)
            return true;
    return false;
}

// What libical does not give as written: it trims text values (" TEST Syd" must keep its
// blanks), drops the parameters of the people, and reads X- values its own way. The event's own
// lines are read again here, by the line reader the import uses.
void ReadICalendarLinesAsWritten(std::string_view text, EventData& data)
{
    const std::vector<ContentLine> lines = ReadContentLines(text, false);
    const RawEvent raw = ExtractSeries(lines);
    std::map<std::string, bool> seen;
    std::vector<std::string> keptRules;
    std::size_t depth = 0;
    for (const ContentLine* line : raw.event) {
        if (line->name == "BEGIN") {
            ++depth;
            continue;
        }
        if (line->name == "END") {
            --depth;
            continue;
        }
        if (depth != 1)
            continue;
        const std::string& n = line->name;
        // The first of a text property is the event's; a further one is kept beside it.
        std::string* field = n == "SUMMARY" ? &data.summary
            : n == "DESCRIPTION"            ? &data.description
            : n == "LOCATION"               ? &data.location
            : n == "UID"                    ? &data.uid
                                            : nullptr;
        if (field && !seen[n] && !line->value.empty()) {
            *field = Unescape(line->value);
            seen[n] = true;
        } else if (n == "CLASS" && Trim(line->value).empty()) {
            data.others.push_back(OtherProperty(*line, false, ""));  // kept, though it says nothing
        } else if (n == "ATTENDEE" || n == "ORGANIZER") {
            data.people.push_back(PersonFromICalendar(*line));
        } else if (n == "CATEGORIES") {
            // Split where the commas are not escaped (libical gives the list with its escapes undone).
            for (const std::string& c : SplitList(line->value, ','))
                if (!Unescape(c).empty())
                    data.categories.push_back(Unescape(c));
        } else if (n == "RRULE") {
            // As written: libical drops a rule it cannot read and rewrites the others.
            data.rules.push_back({Trim(line->value), ""});
        } else if ((n == "SEQUENCE" || n == "PRIORITY") && !IsWholeNumber(line->value)) {
            // A value libical cannot read as a number is kept as written.
            (n == "SEQUENCE" ? data.sequence : data.priority) = -1;
            data.others.push_back(OtherProperty(*line, false, line->value));
        } else if (n == kKeptVCalendarRule) {
            keptRules.push_back(Unescape(line->value));
        } else if (n.rfind("X-", 0) == 0 && n.rfind(kVCalendarOnly, 0) != 0 && n != "X-LIC-ERROR") {
            data.extras.emplace_back(n, Unescape(line->value));
        } else if (field || !HasFieldInICalendar(n)) {
            data.others.push_back(OtherProperty(*line, false, line->value));
            if (data.others.back().text)
                data.others.back().value = Unescape(line->value);
        }
    }
    // A vCalendar rule kept beside its converted form goes with it; one without goes alone.
    const std::optional<WallClock> start = StartAsWritten(data.start);
    for (const std::string& kept : keptRules) {
        const std::string converted = RecurrenceToICalendar(kept, {start ? &*start : nullptr, nullptr}).rule;
        auto rule = std::find_if(data.rules.begin(), data.rules.end(), [&](const EventData::Rule& r) {
            return r.vcal.empty() && !converted.empty() && r.ical == converted;
        });
        if (rule != data.rules.end())
            rule->vcal = kept;
        else
            data.rules.push_back({"", kept});
    }
}

EventData ReadICalendarEvent(std::string_view text)
{
    PrepareLibical();
    // The zones are read apart from the event: the same blocks come with every event of a
    // calendar, and are parsed once for all of them.
    const ZoneBlocksApart apart = SeparateZoneBlocks(text);
    const std::string buffer = FoldForReading(apart.rest);
    ComponentPtr root(icalparser_parse_string(buffer.c_str()));
    if (!root)
        throw CalendarError(CalendarError::Kind::Parse, "The calendar text cannot be read");
    icalcomponent* calendar = root.get();
    if (icalcomponent_isa(calendar) == ICAL_XROOT_COMPONENT)
        calendar = icalcomponent_get_first_component(calendar, ICAL_VCALENDAR_COMPONENT);
    icalcomponent* event = nullptr;
    if (calendar && icalcomponent_isa(calendar) == ICAL_VEVENT_COMPONENT) {
        event = calendar;
        calendar = nullptr;
    } else if (calendar) {
        event = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT);
    }
    if (!event)
        throw CalendarError(CalendarError::Kind::NoEvent, "The file holds no event");

    CalendarZones zones{std::string_view(FoldForReading(apart.blocks))};
    EventData data;
    icalproperty* duration = nullptr;
    for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_ANY_PROPERTY); p;
         p = icalcomponent_get_next_property(event, ICAL_ANY_PROPERTY)) {
        switch (icalproperty_isa(p)) {
        case ICAL_DTSTART_PROPERTY: data.start = ResolveTime(p, icalproperty_get_dtstart(p), zones); break;
        case ICAL_DTEND_PROPERTY: data.end = ResolveTime(p, icalproperty_get_dtend(p), zones); break;
        case ICAL_DURATION_PROPERTY: duration = p; break;
        case ICAL_SUMMARY_PROPERTY: data.summary = Copy(icalproperty_get_summary(p)); break;
        case ICAL_DESCRIPTION_PROPERTY: data.description = Copy(icalproperty_get_description(p)); break;
        case ICAL_LOCATION_PROPERTY: data.location = Copy(icalproperty_get_location(p)); break;
        case ICAL_UID_PROPERTY: data.uid = Copy(icalproperty_get_uid(p)); break;
        case ICAL_URL_PROPERTY: data.url = Copy(icalproperty_get_url(p)); break;
        case ICAL_CLASS_PROPERTY: data.classification = Copy(icalproperty_get_value_as_string(p)); break;
        case ICAL_STATUS_PROPERTY: data.status = Copy(icalproperty_get_value_as_string(p)); break;
        case ICAL_PRIORITY_PROPERTY: data.priority = icalproperty_get_priority(p); break;
        case ICAL_SEQUENCE_PROPERTY: data.sequence = icalproperty_get_sequence(p); break;
        case ICAL_TRANSP_PROPERTY:
            data.transparent = icalproperty_get_transp(p) == ICAL_TRANSP_TRANSPARENT ? 1 : 0;
            break;
        case ICAL_CREATED_PROPERTY: {
            const EventTime t = ResolveTime(p, icalproperty_get_created(p), zones);
            if (t.IsSet())
                data.created = t.Instant();
            break;
        }
        case ICAL_LASTMODIFIED_PROPERTY: {
            const EventTime t = ResolveTime(p, icalproperty_get_lastmodified(p), zones);
            if (t.IsSet())
                data.lastModified = t.Instant();
            break;
        }
        case ICAL_RECURRENCEID_PROPERTY:
            data.recurrenceId = ResolveTime(p, icalproperty_get_recurrenceid(p), zones);
            break;
        case ICAL_EXDATE_PROPERTY: {
            const EventTime t = ResolveTime(p, icalproperty_get_exdate(p), zones);
            if (t.IsSet())
                data.exdates.push_back(t);
            break;
        }
        default: break;
        }
    }
    ReadICalendarLinesAsWritten(text, data);
    // An event without a start is valid iCalendar (a scheduling message); it keeps no time.
    data.allDay = data.start.kind == EventTime::Kind::Date;
    if (!data.end.IsSet() && data.start.IsSet()) {
        if (duration)
            data.end = AddSeconds(data.start, icaldurationtype_as_int(icalproperty_get_duration(duration)));
        else
            data.end = data.allDay ? AddSeconds(data.start, 86400) : data.start;
    }

    for (icalcomponent* alarm = icalcomponent_get_first_component(event, ICAL_VALARM_COMPONENT); alarm;
         alarm = icalcomponent_get_next_component(event, ICAL_VALARM_COMPONENT)) {
        EventAlarm a;
        if (icalproperty* action = icalcomponent_get_first_property(alarm, ICAL_ACTION_PROPERTY))
            a.audio = icalproperty_get_action(action) == ICAL_ACTION_AUDIO;
        icalproperty* trigger = icalcomponent_get_first_property(alarm, ICAL_TRIGGER_PROPERTY);
        if (!trigger)
            continue;
        const icaltriggertype tt = icalproperty_get_trigger(trigger);
        if (!icaltime_is_null_time(tt.time)) {
            const EventTime t = ResolveTime(trigger, tt.time, zones);
            if (!t.IsSet())
                continue;
            a.absolute = true;
            a.absoluteUtc = t.Instant();
        } else {
            a.offsetSeconds = icaldurationtype_as_int(tt.duration);
        }
        if (icalproperty* d = icalcomponent_get_first_property(alarm, ICAL_DESCRIPTION_PROPERTY))
            a.description = Copy(icalproperty_get_description(d));
        data.alarms.push_back(std::move(a));
    }
    return data;
}

// --- vCalendar 1.0, read by our own reader ----------------------------------------------

std::string DecodeVcalValue(const ContentLine& line, bool unescape = true)
{
    std::string value = line.value;
    if (line.IsQuotedPrintable()) {
        value = DecodeQuotedPrintable(value);
    } else {
        const std::string* enc = line.Param("ENCODING");
        if ((enc && (EqualsNoCase(*enc, "BASE64") || EqualsNoCase(*enc, "B"))) || line.HasBareParam("BASE64")) {
            std::string decoded;
            if (DecodeBase64(value, decoded))
                value = std::move(decoded);
        }
    }
    // Bytes that are not UTF-8 are read as Windows-1252, whatever charset the line names.
    value = DecodeTextValue(value);
    std::string text = unescape ? Unescape(value) : value;
    std::string clean;
    clean.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n')
                continue;
            clean += '\n';
        } else {
            clean += text[i];
        }
    }
    return clean;
}

// "+01", "-05:00", "-0500"; false when unreadable.
bool ParseUtcOffset(std::string_view text, std::int64_t& seconds)
{
    std::string t = Trim(text);
    if (t.empty() || (t[0] != '+' && t[0] != '-'))
        return false;
    const int sign = t[0] == '-' ? -1 : 1;
    std::string digits;
    for (std::size_t i = 1; i < t.size(); ++i) {
        if (t[i] >= '0' && t[i] <= '9')
            digits += t[i];
        else if (t[i] != ':')
            return false;
    }
    if (digits.size() != 2 && digits.size() != 4)
        return false;
    const int hours = std::atoi(digits.substr(0, 2).c_str());
    const int minutes = digits.size() == 4 ? std::atoi(digits.substr(2).c_str()) : 0;
    if (hours > 14 || minutes > 59)
        return false;
    seconds = sign * (hours * 3600 + minutes * 60);
    return true;
}

EventTime ParseVcalTime(std::string_view text, const std::int64_t* calendarOffset)
{
    std::string t;
    for (char c : Trim(text))
        if (c != '-' && c != ':')
            t += c;
    EventTime result;
    auto digitsAt = [&t](std::size_t pos, std::size_t count, int& out) {
        if (pos + count > t.size())
            return false;
        int v = 0;
        for (std::size_t i = pos; i < pos + count; ++i) {
            if (t[i] < '0' || t[i] > '9')
                return false;
            v = v * 10 + (t[i] - '0');
        }
        out = v;
        return true;
    };
    WallClock w;
    if (!digitsAt(0, 4, w.year) || !digitsAt(4, 2, w.month) || !digitsAt(6, 2, w.day))
        return result;
    if (t.size() == 8) {
        if (!IsValidWallClock(w))
            return result;
        result.kind = EventTime::Kind::Date;
        result.wall = w;
        return result;
    }
    if (t.size() < 13 || (t[8] != 'T' && t[8] != 't') || !digitsAt(9, 2, w.hour) || !digitsAt(11, 2, w.minute))
        return result;
    std::size_t pos = 13;
    if (digitsAt(13, 2, w.second))
        pos = 15;
    const bool utc = pos < t.size() && (t[pos] == 'Z' || t[pos] == 'z');
    if (pos + (utc ? 1 : 0) != t.size() || !IsValidWallClock(w))
        return result;
    if (utc) {
        result.kind = EventTime::Kind::Utc;
        result.utc = UnixFromUtcWallClock(w);
    } else if (calendarOffset) {
        result.kind = EventTime::Kind::Utc;
        result.utc = UnixFromUtcWallClock(w) - *calendarOffset;
    } else {
        result.kind = EventTime::Kind::Floating;
        result.wall = w;
    }
    return result;
}

// A vCalendar time whose line names a zone (TZID=America/Los_Angeles, as iCalendar writes it):
// read in that zone in the one order of TimeZones.h; a name that stays floating falls back to
// the calendar's own offset (TZ), as a time without a zone does.
EventTime ParseZonedVcalTime(const ContentLine& line, std::string_view value, const std::int64_t* calendarOffset,
                             CalendarZones& zones)
{
    const std::string* tzid = line.Param("TZID");
    if (!tzid || Trim(*tzid).empty())
        return ParseVcalTime(value, calendarOffset);
    EventTime t = ParseVcalTime(value, nullptr);
    if (t.kind != EventTime::Kind::Floating)
        return t;
    if (const auto instant = zones.Instant(*tzid, t.wall)) {
        t.kind = EventTime::Kind::Utc;
        t.utc = *instant;
        return t;
    }
    return ParseVcalTime(value, calendarOffset);
}

EventTime AsDay(const EventTime& t)
{
    if (t.kind == EventTime::Kind::Date || t.kind == EventTime::Kind::None)
        return t;
    EventTime d;
    d.kind = EventTime::Kind::Date;
    d.wall = t.kind == EventTime::Kind::Utc ? LocalWallClockFromUnix(t.utc) : t.wall;
    d.wall.hour = d.wall.minute = d.wall.second = 0;
    return d;
}

void ReadVcalAlarm(const std::string& value, bool audio, const std::int64_t* offset, EventData& data)
{
    const std::vector<std::string> parts = SplitList(value, ';');
    const EventTime when = ParseVcalTime(parts.front(), offset);
    if (!when.IsSet())
        return;
    EventAlarm a;
    a.audio = audio;
    a.absolute = true;
    a.absoluteUtc = when.Instant();
    if (!audio && parts.size() >= 4)
        a.description = parts[3];
    data.alarms.push_back(std::move(a));
}

// Each rule in its iCalendar form; a rule without an exact one keeps its vCalendar original.
// An iCalendar rule kept in the file (X-ICAL-RRULE) is the exact form of the vCalendar rule
// converted from it, or a rule of its own.
void ReadVcalRules(const std::vector<std::string>& rules, const std::vector<std::string>& keptRules,
                   const std::int64_t* offset, EventData& data)
{
    const std::optional<WallClock> start = StartAsWritten(data.start);
    const RuleContext context{start ? &*start : nullptr, offset};
    for (const std::string& rule : rules) {
        const ConvertedRule converted = RecurrenceToICalendar(rule, context);
        data.rules.push_back({converted.rule, converted.exact ? "" : rule});
        if (!converted.exact)
            LogStoreNote("The vCalendar rule \"" + rule + "\" has no exact iCalendar form; kept as "
                         + kKeptVCalendarRule);
    }
    for (const std::string& kept : keptRules) {
        const std::string written = RecurrenceToVCalendar(kept, context).rule;
        auto rule = std::find_if(data.rules.begin(), data.rules.end(), [&](const EventData::Rule& r) {
            return !written.empty() && (r.vcal.empty() ? RecurrenceToVCalendar(r.ical, context).rule : r.vcal) == written;
        });
        if (rule != data.rules.end()) {
            rule->ical = kept;
        } else {
            data.rules.push_back({kept, ""});
        }
    }
}

EventData ReadVCalendarEvent(std::string_view text)
{
    const std::vector<ContentLine> lines = ReadContentLines(text, true);
    const RawEvent raw = ExtractSeries(lines);
    if (!raw.found)
        throw CalendarError(CalendarError::Kind::NoEvent, "The file holds no event");
    std::int64_t offsetValue = 0;
    const std::int64_t* offset = nullptr;
    for (const ContentLine* h : raw.header)
        if (h->name == "TZ" && ParseUtcOffset(h->value, offsetValue))
            offset = &offsetValue;
    std::string zoneBlocks;
    for (const auto& zone : raw.zones)
        zoneBlocks += zone.second;
    CalendarZones zones{std::string_view(zoneBlocks)};

    EventData data;
    std::map<std::string, bool> seen;
    bool allDayFlag = false;
    bool hasStart = false;
    std::vector<std::string> rules, keptRules;  // converted once the start is known
    std::size_t depth = 0;
    for (const ContentLine* line : raw.event) {
        if (line->name == "BEGIN") {
            ++depth;
            continue;
        }
        if (line->name == "END") {
            --depth;
            continue;
        }
        if (depth != 1)
            continue;
        const std::string& n = line->name;
        const std::string v = DecodeVcalValue(*line);
        std::string* field = n == "SUMMARY" ? &data.summary
            : n == "DESCRIPTION"            ? &data.description
            : n == "LOCATION"               ? &data.location
                                            : nullptr;
        if (field || (n == "CLASS" && Trim(v).empty())) {
            // The first is the event's; a further one, or one without text, is kept beside it.
            if (field && !seen[n] && !v.empty()) {
                *field = v;
                seen[n] = true;
            } else {
                data.others.push_back(OtherProperty(*line, true, v));
            }
            continue;
        }
        if (n == "DTSTART") {
            data.start = ParseZonedVcalTime(*line, v, offset, zones);
            hasStart = true;
        }
        else if (n == "DTEND")
            data.end = ParseZonedVcalTime(*line, v, offset, zones);
        else if (n == "UID")
            data.uid = v;
        else if (n == "URL")
            data.url = v;
        else if (n == "CLASS")
            data.classification = ToUpperAscii(Trim(v));
        else if (n == "STATUS")
            data.status = ToUpperAscii(Trim(v));
        else if (n == "CATEGORIES") {
            const std::string encoded = DecodeVcalValue(*line, false);
            const char sep = encoded.find(';') != std::string::npos ? ';' : ',';
            for (const std::string& c : SplitList(encoded, sep)) {
                const std::string item = Trim(Unescape(c));
                if (!item.empty())
                    data.categories.push_back(item);
            }
        } else if (n == "PRIORITY")
            data.priority = std::atoi(v.c_str());
        else if (n == "SEQUENCE")
            data.sequence = std::atoi(v.c_str());
        else if (n == "TRANSP")
            data.transparent = Trim(v) == "0" || EqualsNoCase(Trim(v), "OPAQUE") ? 0 : 1;
        else if (n == "DCREATED" || n == "CREATED") {
            const EventTime t = ParseVcalTime(v, offset);
            if (t.IsSet())
                data.created = t.Instant();
        } else if (n == "LAST-MODIFIED") {
            const EventTime t = ParseVcalTime(v, offset);
            if (t.IsSet())
                data.lastModified = t.Instant();
        } else if (n == "RRULE") {
            rules.push_back(v);
        } else if (n == "ATTENDEE" || n == "ORGANIZER" || n == "X-ORGANIZER") {
            data.people.push_back(PersonFromVCalendar(*line, v));
        } else if (IsRecurrenceIdName(n)) {
            data.recurrenceId = ParseZonedVcalTime(*line, v, offset, zones);
        } else if (n == "EXDATE") {
            for (const std::string& d : SplitList(v, v.find(';') != std::string::npos ? ';' : ',')) {
                const EventTime t = ParseZonedVcalTime(*line, d, offset, zones);
                if (t.IsSet())
                    data.exdates.push_back(t);
            }
        } else if (n == "AALARM" || n == "DALARM") {
            ReadVcalAlarm(v, n == "AALARM", offset, data);
        } else if (n == "X-MICROSOFT-CDO-ALLDAYEVENT" || n == "X-FUNAMBOL-ALLDAY") {
            allDayFlag = EqualsNoCase(Trim(v), "TRUE") || Trim(v) == "1";
            data.extras.emplace_back(n, v);
        } else if (n == kKeptICalendarRule) {
            keptRules.push_back(v);
        } else if (n.size() > 2 && n[0] == 'X' && n[1] == '-' && n.rfind(kICalendarOnly, 0) != 0) {
            data.extras.emplace_back(n, v);
        } else {
            data.others.push_back(OtherProperty(*line, true, IsTextProperty(n) ? v : DecodeVcalValue(*line, false)));
        }
    }
    ReadVcalRules(rules, keptRules, offset, data);
    if (!data.start.IsSet()) {
        if (hasStart)
            throw CalendarError(CalendarError::Kind::Parse, "The event's start (DTSTART) is not a date");
        return data;
    }
    data.allDay = data.start.kind == EventTime::Kind::Date || allDayFlag;
    if (data.allDay) {
        data.start = AsDay(data.start);
        data.end = AsDay(data.end);
        for (EventTime& x : data.exdates)
            x = AsDay(x);
        data.recurrenceId = AsDay(data.recurrenceId);
        if (!data.end.IsSet() || data.end.Instant() <= data.start.Instant())
            data.end = AddSeconds(data.start, 86400);
    } else if (!data.end.IsSet()) {
        data.end = data.start;
    }
    return data;
}

// --- writing ----------------------------------------------------------------------------

std::string IcalTimeProperty(const std::string& name, const EventTime& t)
{
    switch (t.kind) {
    case EventTime::Kind::Utc: return name + ":" + FormatUtc(t.utc);
    case EventTime::Kind::Floating: return name + ":" + FormatWall(t.wall);
    case EventTime::Kind::Date: return name + ";VALUE=DATE:" + FormatDate(t.wall);
    case EventTime::Kind::None: break;
    }
    return {};
}

// Times are written in UTC; floating times are read in the local time zone. A day (all-day
// events, their end and their exceptions) is written as the local midnight that begins it,
// without "Z": vCalendar 1.0 readers take a time without "Z" as local time, so the event stays on
// its date for a reader in any zone, and the all-day flag written beside it
// (X-MICROSOFT-CDO-ALLDAYEVENT) makes our own reader, and others that know it, read a day again.
// A date-only value would say the same more plainly, but vCalendar 1.0 asks for a date and time.
std::string VcalTime(const EventTime& t)
{
    if (t.kind == EventTime::Kind::Date)
        return FormatWall(t.wall);
    return FormatUtc(t.Instant());
}

bool NeedsQuotedPrintable(std::string_view v)
{
    for (char ch : v) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80 || c < 0x20 || c == 0x7F)
            return true;
    }
    return !v.empty() && (v.back() == ' ' || v.back() == '=');
}

// vCalendar 1.0 folds only before white space that is already there, and its readers keep that
// white space when they unfold; a line folded anywhere else reads back changed. So no line is
// folded: free text too long for one line is written as quoted-printable, whose soft line
// breaks every reader removes, and any other value stays on one line, however long.
void AppendUnfolded(std::string& out, const std::string& line)
{
    out += line;
    out += "\r\n";
}

constexpr std::size_t kVcalLineLength = 75;

enum class VcalTextKind { Plain, FreeText };

void AppendVcalText(std::string& out, const std::string& name, std::string_view value,
                    VcalTextKind kind = VcalTextKind::Plain)
{
    if (!NeedsQuotedPrintable(value)
        && (kind == VcalTextKind::Plain || name.size() + 1 + value.size() <= kVcalLineLength)) {
        AppendUnfolded(out, name + ":" + std::string(value));
        return;
    }
    // Line breaks travel as CR LF inside the encoded value.
    std::string crlf;
    for (char c : value) {
        if (c == '\n')
            crlf += "\r\n";
        else if (c != '\r')
            crlf += c;
    }
    const std::string head = name + ";ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:";
    out += head + EncodeQuotedPrintable(crlf, head.size()) + "\r\n";
}

std::string VcalEscapeItem(std::string_view item)
{
    std::string out;
    for (char c : item) {
        if (c == ';' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

} // namespace

// --- EventTime, EventData ----------------------------------------------------------------

double EventTime::LocalOle() const
{
    switch (kind) {
    case Kind::Utc: return LocalOleFromUnix(static_cast<double>(utc));
    case Kind::Floating:
    case Kind::Date: return OleFromWallClock(wall);
    case Kind::None: break;
    }
    return 0;
}

std::int64_t EventTime::Instant() const
{
    switch (kind) {
    case Kind::Utc: return utc;
    case Kind::Floating:
    case Kind::Date: return UnixFromLocalWallClock(wall);
    case Kind::None: break;
    }
    return 0;
}

std::string EventData::CategoriesText() const
{
    std::string text;
    for (const std::string& c : categories) {
        if (!text.empty())
            text += ", ";
        text += c;
    }
    return text;
}

// --- import ------------------------------------------------------------------------------

ImportedEvent ImportCalendarText(std::string_view bytes, CalendarFormat format, std::string_view newUid)
{
    if (bytes.size() > kMaxCalendarBytes)
        throw CalendarError(CalendarError::Kind::Parse, "The file is too large for one event");
    const std::string text = DecodeCalendarBytes(bytes);
    const std::vector<ContentLine> lines = ReadContentLines(text, true);
    RawEvent raw = ExtractSeries(lines);
    if (!raw.found)
        throw CalendarError(CalendarError::Kind::NoEvent, "The file holds no event");
    // Every appointment has a UID, kept in its text so that each export writes the same one.
    if (raw.uid.empty() && !newUid.empty() && !raw.event.empty())
        InsertUid(raw.eventText, *raw.event.front(), std::string(newUid));
    if (raw.version == "1.0")
        format = CalendarFormat::VCalendar;
    else if (raw.version == "2.0")
        format = CalendarFormat::ICalendar;
    ImportedEvent imported;
    imported.format = format;
    const StoreNoticeScope notices;
    imported.calendarText = BuildStoredText(raw, format);
    imported.data = ReadStoredEvent(imported.calendarText, format);
    imported.notices = notices.Notices();
    if (!imported.data.start.IsSet())
        for (const ContentLine* line : raw.event)
            if (line->name == "DTSTART")
                throw CalendarError(CalendarError::Kind::Parse, "The event's start (DTSTART) is not a date: " + line->value);
    return imported;
}

EventData ReadStoredEvent(std::string_view calendarText, CalendarFormat format)
{
    return format == CalendarFormat::VCalendar ? ReadVCalendarEvent(calendarText) : ReadICalendarEvent(calendarText);
}

EventSeries ReadStoredSeries(std::string_view calendarText, CalendarFormat format)
{
    EventSeries result;
    result.series = ReadStoredEvent(calendarText, format);
    const std::vector<ContentLine> lines = ReadContentLines(calendarText, format == CalendarFormat::VCalendar);
    const RawEvent raw = ExtractSeries(lines);
    if (raw.overrides.empty())
        return result;
    // Each changed occurrence is read as the one event of a calendar with the same properties
    // and zones.
    std::string head = CalendarHead(raw, format);
    for (const auto& zone : raw.zones)
        head += zone.second;
    for (const RawBlock& changed : raw.overrides)
        result.changed.push_back(ReadStoredEvent(head + changed.text + "END:VCALENDAR\r\n", format));
    return result;
}

namespace {

bool SameOccurrence(const EventTime& a, const EventTime& b)
{
    if (!a.IsSet() || !b.IsSet())
        return false;
    if (a.kind == EventTime::Kind::Date && b.kind == EventTime::Kind::Date)
        return a.wall.year == b.wall.year && a.wall.month == b.wall.month && a.wall.day == b.wall.day;
    return a.Instant() == b.Instant();
}

bool ChangedOccurrence(const EventSeries& s, const EventTime& t)
{
    return std::any_of(s.changed.begin(), s.changed.end(),
                       [&](const EventData& c) { return SameOccurrence(c.recurrenceId, t); });
}

void AppendICalendarEvent(std::string& out, const EventData& e)
{
    out += "BEGIN:VEVENT\r\n";
    if (!e.uid.empty())
        AppendFolded(out, "UID:" + e.uid);
    const std::int64_t stamp = e.lastModified.value_or(static_cast<std::int64_t>(NowUnix()));
    out += "DTSTAMP:" + FormatUtc(stamp) + "\r\n";
    if (e.start.IsSet())
        out += IcalTimeProperty("DTSTART", e.start) + "\r\n";
    if (e.end.IsSet())
        out += IcalTimeProperty("DTEND", e.end) + "\r\n";
    if (e.recurrenceId.IsSet())
        out += IcalTimeProperty("RECURRENCE-ID", e.recurrenceId) + "\r\n";
    if (!e.summary.empty())
        AppendFolded(out, "SUMMARY:" + IcalEscape(e.summary));
    if (!e.location.empty())
        AppendFolded(out, "LOCATION:" + IcalEscape(e.location));
    if (!e.description.empty())
        AppendFolded(out, "DESCRIPTION:" + IcalEscape(e.description));
    if (!e.categories.empty()) {
        std::string line = "CATEGORIES:";
        for (std::size_t i = 0; i < e.categories.size(); ++i)
            line += (i ? "," : "") + IcalEscape(e.categories[i]);
        AppendFolded(out, line);
    }
    if (!e.classification.empty())
        out += "CLASS:" + e.classification + "\r\n";
    if (e.status == "TENTATIVE" || e.status == "CONFIRMED" || e.status == "CANCELLED")
        out += "STATUS:" + e.status + "\r\n";
    if (e.priority >= 0 && e.priority <= 9)
        out += "PRIORITY:" + std::to_string(e.priority) + "\r\n";
    if (e.sequence >= 0)
        out += "SEQUENCE:" + std::to_string(e.sequence) + "\r\n";
    if (e.transparent >= 0)
        out += std::string("TRANSP:") + (e.transparent ? "TRANSPARENT" : "OPAQUE") + "\r\n";
    if (!e.url.empty())
        AppendFolded(out, "URL:" + e.url);
    if (e.created)
        out += "CREATED:" + FormatUtc(*e.created) + "\r\n";
    if (e.lastModified)
        out += "LAST-MODIFIED:" + FormatUtc(*e.lastModified) + "\r\n";
    for (const EventData::Rule& rule : e.rules) {
        if (!rule.ical.empty())
            AppendFolded(out, "RRULE:" + rule.ical);
        if (!rule.vcal.empty())
            AppendFolded(out, std::string(kKeptVCalendarRule) + ":" + IcalEscape(rule.vcal));
    }
    for (const EventTime& x : e.exdates)
        out += IcalTimeProperty("EXDATE", x) + "\r\n";
    for (const EventPerson& person : e.people)
        AppendFolded(out, ICalendarPersonLine(person));
    for (const auto& [name, value] : e.extras)
        AppendFolded(out, name + ":" + IcalEscape(value));
    for (const EventProperty& p : e.others)
        AppendFolded(out, OtherPropertyHead(p, false) + ":" + (p.text ? IcalEscape(p.value) : p.value));
    for (const EventAlarm& a : e.alarms) {
        out += "BEGIN:VALARM\r\n";
        out += a.audio ? "ACTION:AUDIO\r\n" : "ACTION:DISPLAY\r\n";
        if (a.absolute) {
            out += "TRIGGER;VALUE=DATE-TIME:" + FormatUtc(a.absoluteUtc) + "\r\n";
        } else {
            icaldurationtype d = icaldurationtype_from_int(static_cast<int>(a.offsetSeconds));
            out += std::string("TRIGGER:") + icaldurationtype_as_ical_string(d) + "\r\n";
        }
        if (!a.audio)
            AppendFolded(out, "DESCRIPTION:" + IcalEscape(a.description.empty() ? e.summary : a.description));
        out += "END:VALARM\r\n";
    }
    out += "END:VEVENT\r\n";
}

void AppendVCalendarEvent(std::string& out, const EventData& e)
{
    out += "BEGIN:VEVENT\r\n";
    if (!e.uid.empty())
        AppendVcalText(out, "UID", e.uid);
    if (e.start.IsSet())
        out += "DTSTART:" + VcalTime(e.start) + "\r\n";
    if (e.end.IsSet())
        out += "DTEND:" + VcalTime(e.end) + "\r\n";
    if (e.recurrenceId.IsSet())
        out += std::string(kICalendarOnly) + "RECURRENCE-ID:" + VcalTime(e.recurrenceId) + "\r\n";
    if (e.allDay)
        out += "X-MICROSOFT-CDO-ALLDAYEVENT:TRUE\r\n";
    if (!e.summary.empty())
        AppendVcalText(out, "SUMMARY", e.summary, VcalTextKind::FreeText);
    if (!e.location.empty())
        AppendVcalText(out, "LOCATION", e.location, VcalTextKind::FreeText);
    if (!e.description.empty())
        AppendVcalText(out, "DESCRIPTION", e.description, VcalTextKind::FreeText);
    if (!e.categories.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < e.categories.size(); ++i)
            joined += (i ? ";" : "") + VcalEscapeItem(e.categories[i]);
        AppendVcalText(out, "CATEGORIES", joined);
    }
    if (!e.classification.empty())
        out += "CLASS:" + e.classification + "\r\n";
    if (!e.status.empty())
        out += "STATUS:" + e.status + "\r\n";
    if (e.priority >= 0)
        out += "PRIORITY:" + std::to_string(e.priority) + "\r\n";
    if (e.sequence >= 0)
        out += "SEQUENCE:" + std::to_string(e.sequence) + "\r\n";
    if (e.transparent >= 0)
        out += std::string("TRANSP:") + (e.transparent ? "1" : "0") + "\r\n";
    if (!e.url.empty())
        AppendVcalText(out, "URL", e.url);
    if (e.created)
        out += "DCREATED:" + FormatUtc(*e.created) + "\r\n";
    if (e.lastModified)
        out += "LAST-MODIFIED:" + FormatUtc(*e.lastModified) + "\r\n";
    // A rule read from vCalendar goes back as it was written; an iCalendar rule is converted, and
    // kept as X-ICAL-RRULE when the conversion is not its exact form.
    const std::optional<WallClock> start = StartAsWritten(e.start);
    const RuleContext context{start ? &*start : nullptr, nullptr};
    for (const EventData::Rule& rule : e.rules) {
        const ConvertedRule written =
            rule.vcal.empty() ? RecurrenceToVCalendar(rule.ical, context) : ConvertedRule{rule.vcal, true};
        if (!written.rule.empty())
            AppendUnfolded(out, "RRULE:" + written.rule);
        if (!rule.ical.empty() && (written.rule.empty() || !written.exact)) {
            AppendUnfolded(out, std::string(kKeptICalendarRule) + ":" + rule.ical);
            LogStoreNote("The iCalendar rule \"" + rule.ical + "\" has no exact vCalendar form; kept as "
                         + kKeptICalendarRule);
        }
    }
    if (!e.exdates.empty()) {
        std::string line = "EXDATE:";
        for (std::size_t i = 0; i < e.exdates.size(); ++i)
            line += (i ? ";" : "") + VcalTime(e.exdates[i]);
        AppendUnfolded(out, line);
    }
    for (const EventPerson& person : e.people) {
        const auto [head, value] = VCalendarPersonLine(person);
        AppendVcalText(out, head, value);
    }
    for (const EventAlarm& a : e.alarms) {
        if (!a.absolute && !e.start.IsSet())
            continue;
        const std::int64_t when = a.absolute ? a.absoluteUtc : e.start.Instant() + a.offsetSeconds;
        if (a.audio)
            out += "AALARM:" + FormatUtc(when) + ";;;\r\n";
        else
            AppendVcalText(out, "DALARM", FormatUtc(when) + ";;;" + VcalEscapeItem(a.description.empty() ? e.summary : a.description));
    }
    // The all-day flag is written above for an all-day event; as the event had it otherwise.
    for (const auto& [name, value] : e.extras)
        if (!(e.allDay && name == "X-MICROSOFT-CDO-ALLDAYEVENT"))
            AppendVcalText(out, name, value);
    for (const EventProperty& p : e.others)
        AppendVcalText(out, OtherPropertyHead(p, true), p.value, p.text ? VcalTextKind::FreeText : VcalTextKind::Plain);
    out += "END:VEVENT\r\n";
}

} // namespace

std::string WriteICalendar(const EventSeries& s)
{
    std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
    out += std::string("PRODID:") + kProductId + "\r\n";
    // An occurrence that was changed is not excluded as well (a vCalendar text says both).
    EventData series = s.series;
    std::erase_if(series.exdates, [&](const EventTime& x) { return ChangedOccurrence(s, x); });
    AppendICalendarEvent(out, series);
    for (const EventData& changed : s.changed)
        AppendICalendarEvent(out, changed);
    out += "END:VCALENDAR\r\n";
    return out;
}

std::string WriteVCalendar(const EventSeries& s)
{
    std::string out = "BEGIN:VCALENDAR\r\nVERSION:1.0\r\n";
    out += std::string("PRODID:") + kProductId + "\r\n";
    EventData series = s.series;
    for (const EventData& changed : s.changed)
        if (changed.recurrenceId.IsSet()
            && std::none_of(series.exdates.begin(), series.exdates.end(),
                            [&](const EventTime& x) { return SameOccurrence(x, changed.recurrenceId); }))
            series.exdates.push_back(changed.recurrenceId);
    AppendVCalendarEvent(out, series);
    for (const EventData& changed : s.changed)
        AppendVCalendarEvent(out, changed);
    out += "END:VCALENDAR\r\n";
    return out;
}

std::string WriteICalendar(const EventData& event)
{
    return WriteICalendar(EventSeries{event, {}});
}

std::string WriteVCalendar(const EventData& event)
{
    return WriteVCalendar(EventSeries{event, {}});
}

} // namespace vexstore

#include "store/calendar/TimeZones.h"

#include "store/calendar/StoreLog.h"

#include "store/calendar/CalendarLines.h"

#include <unicode/timezone.h>
#include <unicode/ucal.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

namespace vexstore {
namespace {

// A name for the log: printable, and short whatever the file holds.
std::string Quoted(std::string_view name)
{
    constexpr std::size_t kShown = 80;
    std::string out = "\"";
    for (std::size_t i = 0; i < name.size() && i < kShown; ++i)
        out += static_cast<unsigned char>(name[i]) < 0x20 ? '?' : name[i];
    if (name.size() > kShown)
        out += "...";
    return out + "\"";
}

// Only names of this form reach libical's loader, which opens a file of the zone data by name.
bool IsZoneFileName(std::string_view tzid)
{
    if (tzid.empty() || tzid.size() > 64 || tzid.find("..") != std::string_view::npos || tzid.front() == '/'
        || tzid.back() == '/')
        return false;
    for (char c : tzid)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
              || c == '+' || c == '/'))
            return false;
    return true;
}

icaltimezone* InstalledZone(const std::string& name)
{
    if (!IsZoneFileName(name))
        return nullptr;
    return icaltimezone_get_builtin_timezone(name.c_str());
}

icu::UnicodeString Utf16(std::string_view ascii)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(ascii.data(), static_cast<std::int32_t>(ascii.size())));
}

std::string Ascii(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

// An installed IANA zone of that name, or of a name that ICU knows as the same zone (the zone
// data of some systems leaves the old names out).
std::string InstalledIanaName(const std::string& name)
{
    if (!IsZoneFileName(name))
        return {};
    if (InstalledZone(name))
        return name;
    const icu::UnicodeString id = Utf16(name);
    const std::int32_t count = icu::TimeZone::countEquivalentIDs(id);
    for (std::int32_t i = 0; i < count; ++i) {
        const std::string other = Ascii(icu::TimeZone::getEquivalentID(id, i));
        if (other != name && InstalledZone(other))
            return other;
    }
    return {};
}

// The IANA zone of a Windows zone ID, through ICU's copy of CLDR's mapping (the zone of the
// world region "001").
std::string IanaForWindowsId(std::string_view windowsId)
{
    if (windowsId.empty() || windowsId.size() > 64)
        return {};
    for (char c : windowsId)
        if (static_cast<unsigned char>(c) >= 0x80 || static_cast<unsigned char>(c) < 0x20)
            return {};
    const icu::UnicodeString id = Utf16(windowsId);
    UChar buffer[128];
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t length =
        ucal_getTimeZoneIDForWindowsID(id.getBuffer(), id.length(), nullptr, buffer, 128, &status);
    if (U_FAILURE(status) || length <= 0 || length >= 128)
        return {};
    return InstalledIanaName(Ascii(icu::UnicodeString(buffer, length)));
}

struct WindowsZoneName {
    const char* displayName;
    const char* windowsId;
};
constexpr WindowsZoneName kWindowsZoneNames[] = {
#include "store/calendar/WindowsZoneNames.inc"
};

// "(UTC-05:00) Eastern Time (US & Canada)" → {"-05:00", "eastern time (us & canada)"};
// "(UTC) Coordinated Universal Time" → {"", ...}. Older Windows wrote "GMT" for "UTC".
std::pair<std::string, std::string> SplitDisplayName(std::string_view name)
{
    std::string offset;
    std::string_view rest = name;
    if (rest.size() > 5 && rest[0] == '(' && (rest.substr(1, 3) == "UTC" || rest.substr(1, 3) == "GMT")) {
        const std::size_t close = rest.find(')');
        if (close != std::string_view::npos) {
            offset = std::string(rest.substr(4, close - 4));
            rest.remove_prefix(close + 1);
        }
    }
    std::string words;
    for (char c : Trim(rest))
        words += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return {offset, words};
}

std::string IanaForDisplayName(std::string_view name)
{
    const auto [offset, words] = SplitDisplayName(Trim(name));
    if (words.empty())
        return {};
    const char* match = nullptr;
    for (const WindowsZoneName& known : kWindowsZoneNames) {
        const auto [knownOffset, knownWords] = SplitDisplayName(known.displayName);
        if (knownWords != words)
            continue;
        // "UTC+00:00" and "GMT" alike: the offset decides only between names that differ in it.
        if (!match || (!offset.empty() && offset == knownOffset))
            match = known.windowsId;
    }
    return match ? IanaForWindowsId(match) : std::string();
}

std::string ResolveUncached(const std::string& tzid)
{
    if (std::string iana = InstalledIanaName(tzid); !iana.empty())
        return iana;
    // "/softwarestudio.org/Olson_20011030_5/Pacific/Auckland", "/mozilla.org/20050126_1/...":
    // the longest tail that is a zone name.
    if (!tzid.empty() && tzid.front() == '/') {
        for (std::size_t slash = tzid.find('/'); slash != std::string::npos; slash = tzid.find('/', slash + 1))
            if (std::string iana = InstalledIanaName(tzid.substr(slash + 1)); !iana.empty())
                return iana;
    }
    if (std::string iana = IanaForWindowsId(tzid); !iana.empty())
        return iana;
    if (std::string iana = IanaForDisplayName(tzid); !iana.empty())
        return iana;
    // "US-Eastern", "America-Chicago": older tools wrote the area's slash as a dash.
    if (tzid.find('/') == std::string::npos) {
        if (const std::size_t dash = tzid.find('-'); dash != std::string::npos && dash > 0) {
            std::string slashed = tzid;
            slashed[dash] = '/';
            if (std::string iana = InstalledIanaName(slashed); !iana.empty())
                return iana;
        }
    }
    return {};
}

// --- the cost of a definition ------------------------------------------------------------

template <std::size_t N>
std::int64_t Entries(const short (&list)[N])
{
    std::int64_t n = 0;
    while (n < static_cast<std::int64_t>(N) && list[n] != ICAL_RECURRENCE_ARRAY_MAX)
        ++n;
    return n;
}

// How many times a rule's BY parts can multiply one period of its frequency.
std::int64_t InstancesPerPeriod(const icalrecurrencetype& rule)
{
    std::int64_t weekdays = 0;
    for (std::int64_t i = 0; i < Entries(rule.by_day); ++i)
        weekdays += icalrecurrencetype_day_position(rule.by_day[i]) == 0 ? 5 : 1;  // every Monday: 5 a month
    const std::int64_t monthDays = Entries(rule.by_month_day);
    std::int64_t perMonth = 1;
    if (weekdays > 0 && monthDays > 0)
        perMonth = std::min(weekdays, monthDays);
    else if (weekdays > 0 || monthDays > 0)
        perMonth = std::max(weekdays, monthDays);
    const bool dayParts = weekdays > 0 || monthDays > 0;
    std::int64_t days = 1;
    switch (rule.freq) {
    case ICAL_YEARLY_RECURRENCE:
        if (Entries(rule.by_year_day) > 0)
            days = Entries(rule.by_year_day);
        else if (Entries(rule.by_week_no) > 0)
            days = Entries(rule.by_week_no) * 7;
        else
            days = (Entries(rule.by_month) > 0 ? Entries(rule.by_month) : dayParts ? 12 : 1) * perMonth;
        break;
    case ICAL_MONTHLY_RECURRENCE: days = perMonth; break;
    case ICAL_WEEKLY_RECURRENCE: days = std::max<std::int64_t>(1, Entries(rule.by_day)); break;
    default: break;
    }
    return days * std::max<std::int64_t>(1, Entries(rule.by_hour)) * std::max<std::int64_t>(1, Entries(rule.by_minute))
           * std::max<std::int64_t>(1, Entries(rule.by_second));
}

bool HasByParts(const icalrecurrencetype& rule)
{
    return Entries(rule.by_second) || Entries(rule.by_minute) || Entries(rule.by_hour) || Entries(rule.by_day)
           || Entries(rule.by_month_day) || Entries(rule.by_year_day) || Entries(rule.by_week_no)
           || Entries(rule.by_month) || Entries(rule.by_set_pos);
}

std::int64_t Seconds(const icaltimetype& t)
{
    WallClock w;
    w.year = t.year;
    w.month = std::clamp(t.month, 1, 12);
    w.day = std::clamp(t.day, 1, 31);
    w.hour = t.is_date ? 0 : t.hour;
    w.minute = t.is_date ? 0 : t.minute;
    w.second = t.is_date ? 0 : t.second;
    return UnixFromUtcWallClock(w);
}

// The steps libical's iterator takes and the changes it yields for one rule from dtstart, in the
// units of TimeZones.h (a monthly step costs libical about four yearly ones).
std::int64_t RuleCost(const icalrecurrencetype& rule, const icaltimetype& dtstart)
{
    icaltimetype end = icaltime_null_time();
    end.year = kLastZoneYear + 5;
    end.month = 12;
    end.day = 31;
    end.hour = 23;
    end.minute = 59;
    end.second = 59;
    if (!icaltime_is_null_time(rule.until) && icaltime_compare(rule.until, end) < 0)
        end = rule.until;
    if (end.year < dtstart.year)
        return 1;
    const std::int64_t years = end.year - dtstart.year;
    const std::int64_t span = std::max<std::int64_t>(0, Seconds(end) - Seconds(dtstart));
    std::int64_t periods = 0;
    switch (rule.freq) {
    case ICAL_YEARLY_RECURRENCE: periods = years; break;
    case ICAL_MONTHLY_RECURRENCE: periods = years * 12 + (end.month - dtstart.month); break;
    case ICAL_WEEKLY_RECURRENCE: periods = span / (7 * 86400); break;
    case ICAL_DAILY_RECURRENCE: periods = span / 86400; break;
    case ICAL_HOURLY_RECURRENCE: periods = span / 3600; break;
    case ICAL_MINUTELY_RECURRENCE: periods = span / 60; break;
    case ICAL_SECONDLY_RECURRENCE: periods = span; break;
    default: return 1;
    }
    periods = std::max<std::int64_t>(0, periods) / std::max(1, static_cast<int>(rule.interval)) + 1;
    // A count ends the steps only when every step yields one (no BY part can skip one); a
    // day that some months or years lack (the 31st, 29 February) skips at most a few.
    if (rule.count > 0 && !HasByParts(rule))
        periods = std::min<std::int64_t>(periods, static_cast<std::int64_t>(rule.count) * 8);
    std::int64_t changes = periods * InstancesPerPeriod(rule);
    if (rule.count > 0)
        changes = std::min<std::int64_t>(changes, rule.count);
    const std::int64_t stepCost = rule.freq == ICAL_MONTHLY_RECURRENCE ? 4 : 1;
    return periods * stepCost + changes;
}

// --- the zones of the process ------------------------------------------------------------

// Expanding a definition is costly and the same few zones come with every file of a calendar:
// zones defined in calendar text are kept by their definition's text.
class ZoneCache {
public:
    std::shared_ptr<CalendarZones::Zone> Find(const std::string& key);
    std::shared_ptr<CalendarZones::Zone> Add(std::string key, icalcomponent* definition);
    // The instant of a wall-clock time in a zone; libical expands the zone on first use.
    std::int64_t Convert(icaltimezone* zone, const icaltimetype& local)
    {
        std::lock_guard lock(convertMutex_);
        return static_cast<std::int64_t>(icaltime_as_timet_with_zone(local, zone));
    }

private:
    static constexpr std::size_t kMaxZones = 256;
    std::mutex mutex_, convertMutex_;
    std::map<std::string, std::shared_ptr<CalendarZones::Zone>> zones_;
};

ZoneCache& Cache()
{
    static ZoneCache cache;
    return cache;
}

class NameCache {
public:
    std::string Resolve(std::string_view tzid)
    {
        const std::string key = Trim(tzid);
        {
            std::lock_guard lock(mutex_);
            if (auto found = names_.find(key); found != names_.end())
                return found->second;
        }
        std::string iana = ResolveUncached(key);
        std::lock_guard lock(mutex_);
        if (names_.size() >= kMaxNames)
            names_.clear();
        names_.emplace(key, iana);
        return iana;
    }

private:
    static constexpr std::size_t kMaxNames = 1024;
    std::mutex mutex_;
    std::map<std::string, std::string> names_;
};

NameCache& Names()
{
    static NameCache cache;
    return cache;
}


} // namespace

// A zone read from a definition (owned) or one of libical's installed zones (not owned).
struct CalendarZones::Zone {
    struct Deleter {
        void operator()(icaltimezone* freed) const { icaltimezone_free(freed, 1); }
    };
    std::unique_ptr<icaltimezone, Deleter> owned;
    icaltimezone* zone = nullptr;
};

std::shared_ptr<CalendarZones::Zone> ZoneCache::Find(const std::string& key)
{
    std::lock_guard lock(mutex_);
    const auto found = zones_.find(key);
    return found == zones_.end() ? nullptr : found->second;
}

std::shared_ptr<CalendarZones::Zone> ZoneCache::Add(std::string key, icalcomponent* definition)
{
    auto zone = std::make_shared<CalendarZones::Zone>();
    zone->owned.reset(icaltimezone_new());
    if (!zone->owned)
        return nullptr;
    icalcomponent* clone = icalcomponent_new_clone(definition);
    if (!clone)
        return nullptr;
    if (!icaltimezone_set_component(zone->owned.get(), clone)) {
        icalcomponent_free(clone);
        return nullptr;
    }
    zone->zone = zone->owned.get();
    std::lock_guard lock(mutex_);
    // Zones in use stay alive with their readers when the cache lets them go.
    if (zones_.size() >= kMaxZones)
        zones_.clear();
    return zones_.emplace(std::move(key), std::move(zone)).first->second;
}

std::string ZoneIdFromProperty(std::string_view value)
{
    // Every piece of a calendar names the same few zones: each value is read once.
    static std::mutex mutex;
    static std::map<std::string, std::string, std::less<>> read;
    {
        std::lock_guard lock(mutex);
        if (const auto found = read.find(value); found != read.end())
            return found->second;
    }
    // libical's own reading of the value, as it reads the TZID of every VTIMEZONE it parses.
    const std::string line = "TZID:" + std::string(value);
    const std::unique_ptr<icalproperty, void (*)(icalproperty*)> property(icalproperty_new_from_string(line.c_str()),
                                                                          icalproperty_free);
    const char* tzid = property ? icalproperty_get_tzid(property.get()) : nullptr;
    std::string id = Trim(tzid ? std::string_view(tzid) : value);
    std::lock_guard lock(mutex);
    if (read.size() >= 1024)
        read.clear();
    read.emplace(std::string(value), id);
    return id;
}

std::int64_t EstimateZoneExpansion(icalcomponent* vtimezone)
{
    std::int64_t total = 0;
    bool usable = false;
    for (icalcomponent* o = icalcomponent_get_first_component(vtimezone, ICAL_ANY_COMPONENT); o;
         o = icalcomponent_get_next_component(vtimezone, ICAL_ANY_COMPONENT)) {
        const icalcomponent_kind kind = icalcomponent_isa(o);
        if (kind != ICAL_XSTANDARD_COMPONENT && kind != ICAL_XDAYLIGHT_COMPONENT)
            continue;
        icaltimetype dtstart = icaltime_null_time();
        bool hasOffset = false;
        std::int64_t cost = 0;
        std::vector<icalproperty*> rules;
        for (icalproperty* p = icalcomponent_get_first_property(o, ICAL_ANY_PROPERTY); p;
             p = icalcomponent_get_next_property(o, ICAL_ANY_PROPERTY)) {
            switch (icalproperty_isa(p)) {
            case ICAL_DTSTART_PROPERTY: dtstart = icalproperty_get_dtstart(p); break;
            case ICAL_TZOFFSETTO_PROPERTY: hasOffset = true; break;
            case ICAL_RDATE_PROPERTY: ++cost; break;
            case ICAL_RRULE_PROPERTY: rules.push_back(p); break;
            default: break;
            }
        }
        if (icaltime_is_null_time(dtstart) || !hasOffset)
            continue;  // libical skips such an observance
        usable = true;
        cost += 1;
        for (icalproperty* rule : rules)
            cost += RuleCost(icalproperty_get_rrule(rule), dtstart);
        total += cost;
        if (total > kMaxCalendarZoneExpansion)
            break;  // over every bound already
    }
    return usable ? total : -1;
}

std::string ResolveZoneName(std::string_view tzid)
{
    return Names().Resolve(tzid);
}

std::string IanaZoneDefinition(const std::string& iana, const std::string& tzid)
{
    icaltimezone* zone = InstalledZone(iana);
    icalcomponent* component = zone ? icaltimezone_get_component(zone) : nullptr;
    if (!component)
        return {};
    std::unique_ptr<icalcomponent, void (*)(icalcomponent*)> clone(icalcomponent_new_clone(component),
                                                                    icalcomponent_free);
    if (!clone)
        return {};
    // The block carries the name the event refers to; libical's own prefix names nothing.
    icalproperty* id = icalcomponent_get_first_property(clone.get(), ICAL_TZID_PROPERTY);
    if (!id)
        return {};
    icalproperty_set_tzid(id, tzid.c_str());
    char* text = icalcomponent_as_ical_string_r(clone.get());
    if (!text)
        return {};
    std::string out;
    // libical ends lines with CR LF already; a lone LF is made CR LF to be safe.
    for (const char* c = text; *c; ++c) {
        if (*c == '\n' && (out.empty() || out.back() != '\r'))
            out += '\r';
        out += *c;
    }
    icalmemory_free_buffer(text);
    return out;
}

ZoneBlocksApart SeparateZoneBlocks(std::string_view text)
{
    ZoneBlocksApart apart;
    apart.rest.reserve(text.size());
    std::vector<std::string> open;  // the blocks around the current line, upper case
    bool inZone = false;            // the current line belongs to a block of the calendar's zones
    std::size_t zoneDepth = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        end = end == std::string_view::npos ? text.size() : end + 1;
        const std::string_view line = text.substr(start, end - start);
        start = end;
        // A continuation line (folding) goes where the line it continues went.
        if (line.front() != ' ' && line.front() != '\t') {
            const std::size_t colon = line.find(':');
            const std::string name = ToUpperAscii(line.substr(0, std::min(colon, line.find(';'))));
            const std::string value =
                colon == std::string_view::npos ? std::string() : ToUpperAscii(Trim(line.substr(colon + 1)));
            if (name == "BEGIN") {
                open.push_back(value);
                if (!inZone && value == "VTIMEZONE" && open.size() == 2 && open.front() == "VCALENDAR") {
                    inZone = true;
                    zoneDepth = open.size();
                }
            } else if (name == "END") {
                // Blocks out of order are not of the store's own making: nothing is parted.
                if (open.empty() || open.back() != value)
                    return {std::string(), std::string(text)};
                (inZone ? apart.blocks : apart.rest).append(line);
                open.pop_back();
                if (inZone && open.size() < zoneDepth)
                    inZone = false;
                continue;
            }
        }
        (inZone ? apart.blocks : apart.rest).append(line);
    }
    if (inZone)
        return {std::string(), std::string(text)};
    return apart;
}

// --- CalendarZones ---------------------------------------------------------------------------

CalendarZones::CalendarZones(icalcomponent* calendar) : calendar_(calendar) {}

// The definitions of one text of VTIMEZONE blocks, the first of each TZID, with what a reader
// works out of each on first use: the estimate of its expansion and, when that is within
// bounds, its text (the key of the zone cache). Readers of the same text share it.
struct CalendarZones::Parsed {
    struct Definition {
        icalcomponent* component = nullptr;
        bool measured = false;
        std::int64_t cost = -1;
        std::string text;
    };
    std::unique_ptr<icalcomponent, ComponentDeleter> root;
    std::map<std::string, Definition> definitions;  // by unescaped TZID
    std::mutex mutex;                               // libical's components are not for two threads
};

namespace {

// Parsed block texts by their text: the pieces of one calendar carry the same few blocks.
class ParsedBlocksCache {
public:
    template <typename Parse>
    std::shared_ptr<CalendarZones::Parsed> Get(std::string_view text, Parse parse)
    {
        const std::string key(text);
        {
            std::lock_guard lock(mutex_);
            if (const auto found = parsed_.find(key); found != parsed_.end())
                return found->second;
        }
        std::shared_ptr<CalendarZones::Parsed> made = parse();
        std::lock_guard lock(mutex_);
        if (parsed_.size() >= kMaxTexts || bytes_ > kMaxBytes) {
            parsed_.clear();  // readers keep theirs alive
            bytes_ = 0;
        }
        bytes_ += key.size();
        return parsed_.emplace(key, std::move(made)).first->second;
    }

private:
    static constexpr std::size_t kMaxTexts = 64;
    static constexpr std::size_t kMaxBytes = 8u << 20;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<CalendarZones::Parsed>> parsed_;
    std::size_t bytes_ = 0;
};

} // namespace

CalendarZones::CalendarZones(std::string_view vtimezoneBlocks)
{
    if (vtimezoneBlocks.empty())
        return;
    static ParsedBlocksCache cache;
    parsed_ = cache.Get(vtimezoneBlocks, [&] {
        auto parsed = std::make_shared<Parsed>();
        const std::string text = "BEGIN:VCALENDAR\r\n" + std::string(vtimezoneBlocks) + "END:VCALENDAR\r\n";
        parsed->root.reset(icalparser_parse_string(text.c_str()));
        icalcomponent* calendar = parsed->root.get();
        if (calendar && icalcomponent_isa(calendar) == ICAL_XROOT_COMPONENT)
            calendar = icalcomponent_get_first_component(calendar, ICAL_VCALENDAR_COMPONENT);
        if (calendar)
            for (icalcomponent* c = icalcomponent_get_first_component(calendar, ICAL_VTIMEZONE_COMPONENT); c;
                 c = icalcomponent_get_next_component(calendar, ICAL_VTIMEZONE_COMPONENT)) {
                icalproperty* id = icalcomponent_get_first_property(c, ICAL_TZID_PROPERTY);
                if (const char* value = id ? icalproperty_get_tzid(id) : nullptr) {  // libical has unescaped it
                    Parsed::Definition definition;
                    definition.component = c;
                    parsed->definitions.emplace(Trim(value), std::move(definition));
                }
            }
        return parsed;
    });
}

CalendarZones::~CalendarZones() = default;

icalcomponent* CalendarZones::Definition(const std::string& tzid)
{
    if (!indexed_ && calendar_) {
        for (icalcomponent* c = icalcomponent_get_first_component(calendar_, ICAL_VTIMEZONE_COMPONENT); c;
             c = icalcomponent_get_next_component(calendar_, ICAL_VTIMEZONE_COMPONENT)) {
            icalproperty* id = icalcomponent_get_first_property(c, ICAL_TZID_PROPERTY);
            if (const char* value = id ? icalproperty_get_tzid(id) : nullptr)  // libical has unescaped it
                definitions_.emplace(Trim(value), c);
        }
    }
    indexed_ = true;
    const auto found = definitions_.find(tzid);
    return found == definitions_.end() ? nullptr : found->second;
}

const CalendarZones::Entry& CalendarZones::Lookup(const std::string& rawTzid)
{
    const std::string tzid = Trim(rawTzid);
    if (auto found = resolved_.find(tzid); found != resolved_.end())
        return found->second;
    Entry entry;
    std::string why;
    // The definition's estimate and text: worked out here, or once for every reader of a text.
    auto adopt = [&](icalcomponent* definition, std::int64_t cost, const std::string* text) {
        if (cost < 0) {
            why = "has no observance with a start and an offset";
        } else if (cost > kMaxZoneExpansion) {
            why = "repeats its offset changes too often to expand (an estimate over "
                  + std::to_string(kMaxZoneExpansion) + " steps)";
        } else if (expanded_ + cost > kMaxCalendarZoneExpansion) {
            why = "is one too many: the calendar's zones together would take over "
                  + std::to_string(kMaxCalendarZoneExpansion) + " steps to expand";
        } else {
            if (text && !text->empty()) {
                entry.zone = Cache().Find(*text);
                if (!entry.zone)
                    entry.zone = Cache().Add(*text, definition);
            }
            if (entry.zone) {
                expanded_ += cost;
                entry.resolution.source = Resolution::Source::Definition;
            } else {
                why = "cannot be read";
            }
        }
    };
    if (parsed_) {
        if (const auto found = parsed_->definitions.find(tzid); found != parsed_->definitions.end()) {
            Parsed::Definition& definition = found->second;
            std::lock_guard lock(parsed_->mutex);
            if (!definition.measured) {
                definition.cost = EstimateZoneExpansion(definition.component);
                if (definition.cost >= 0 && definition.cost <= kMaxZoneExpansion)
                    if (char* text = icalcomponent_as_ical_string_r(definition.component)) {
                        definition.text = text;
                        icalmemory_free_buffer(text);
                    }
                definition.measured = true;
            }
            adopt(definition.component, definition.cost, &definition.text);
        }
    } else if (icalcomponent* definition = Definition(tzid)) {
        const std::int64_t cost = EstimateZoneExpansion(definition);
        std::string text;
        if (cost >= 0 && cost <= kMaxZoneExpansion)
            if (char* written = icalcomponent_as_ical_string_r(definition)) {
                text = written;
                icalmemory_free_buffer(written);
            }
        adopt(definition, cost, &text);
    }
    if (!entry.zone) {
        const std::string iana = ResolveZoneName(tzid);
        if (icaltimezone* installed = iana.empty() ? nullptr : InstalledZone(iana)) {
            entry.zone = std::make_shared<Zone>();
            entry.zone->zone = installed;
            entry.resolution.source = Resolution::Source::Iana;
            entry.resolution.iana = iana;
            if (!why.empty())
                LogStoreNote("The time zone " + Quoted(tzid) + " defined in the calendar " + why
                              + "; its times are read in the IANA zone " + Quoted(iana));
        } else if (!why.empty()) {
            LogStoreNote("The time zone " + Quoted(tzid) + " defined in the calendar " + why
                          + "; its times are read as floating times");
        } else {
            LogStoreNote("The time zone " + Quoted(tzid) + " is neither defined in the calendar nor a known zone;"
                          + " its times are read as floating times");
        }
    }
    // A calendar names a number of zones that its size bounds; each is looked up once.
    return resolved_.emplace(tzid, std::move(entry)).first->second;
}

CalendarZones::Resolution CalendarZones::Resolve(const std::string& tzid)
{
    return Lookup(tzid).resolution;
}

std::optional<std::int64_t> CalendarZones::Instant(const std::string& tzid, const WallClock& local)
{
    const Entry& entry = Lookup(tzid);
    if (!entry.zone)
        return std::nullopt;
    // A later time is read with the offset of the same wall-clock time 400·k years earlier.
    const int shift = local.year > kLastZoneYear ? (local.year - kLastZoneYear + 399) / 400 * 400 : 0;
    WallClock folded = local;
    folded.year -= shift;
    icaltimetype t = icaltime_null_time();
    t.year = folded.year;
    t.month = local.month;
    t.day = local.day;
    t.hour = local.hour;
    t.minute = local.minute;
    t.second = local.second;
    t.is_date = 0;
    const std::int64_t instant = Cache().Convert(entry.zone->zone, t);
    const std::int64_t offset = UnixFromUtcWallClock(folded) - instant;
    return UnixFromUtcWallClock(local) - offset;
}

// --- notices --------------------------------------------------------------------------------


} // namespace vexstore

/*
 * Converts organizer and attendee lines between the two formats. PersonFromICalendar and
 * PersonFromVCalendar build an EventPerson whose params use iCalendar names. ICalendarPersonLine
 * and VCalendarPersonLine write that EventPerson back as one format's line. Participation status,
 * role and RSVP values are translated through pair tables. A parameter or value with no
 * counterpart in the target format is kept under an X-VCAL- or X-ICAL- prefix; the reader strips
 * the prefix, so a round trip restores it.
 */
#include "store/calendar/CalendarPeople.h"

#include <algorithm>

namespace vexstore {
namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// The prefixes name the format a parameter came from, for example X-VCAL-STATUS is vCalendar's
// STATUS kept on the iCalendar side.
constexpr std::string_view kFromVCalendar = "X-VCAL-";
constexpr std::string_view kFromICalendar = "X-ICAL-";

// Exact, case-sensitive match on the upper-case names ContentLine keeps; returns the first match,
// or null when there is none.
const std::string* Find(const Params& params, std::string_view name)
{
    for (const auto& p : params)
        if (p.first == name)
            return &p.second;
    return nullptr;
}

// Pairs of values that mean the same in both formats: {iCalendar, vCalendar}.
struct ValuePair {
    const char* ical;
    const char* vcal;
};
// vCalendar writes needs-action with a space, so the value itself differs between the formats.
constexpr ValuePair kPartStat[] = {{"NEEDS-ACTION", "NEEDS ACTION"}, {"ACCEPTED", "ACCEPTED"}, {"DECLINED", "DECLINED"},
                                   {"TENTATIVE", "TENTATIVE"},       {"DELEGATED", "DELEGATED"}, {"COMPLETED", "COMPLETED"}};
constexpr ValuePair kRoleExpect[] = {
    {"REQ-PARTICIPANT", "REQUIRE"}, {"OPT-PARTICIPANT", "REQUEST"}, {"NON-PARTICIPANT", "FYI"}};
constexpr ValuePair kRsvp[] = {{"TRUE", "YES"}, {"FALSE", "NO"}};

// The lookup ignores case. Null means the value has no counterpart, and callers then keep the
// original under a prefix.
template <std::size_t N>
const char* ToVCal(const ValuePair (&pairs)[N], std::string_view ical)
{
    for (const ValuePair& p : pairs)
        if (EqualsNoCase(ical, p.ical))
            return p.vcal;
    return nullptr;
}
template <std::size_t N>
const char* ToICal(const ValuePair (&pairs)[N], std::string_view vcal)
{
    for (const ValuePair& p : pairs)
        if (EqualsNoCase(vcal, p.vcal))
            return p.ical;
    return nullptr;
}

// A backslash before n or N becomes a newline, and any other escaped character is kept bare ("\;"
// gives ";"). A lone trailing backslash is kept.
std::string Unescape(std::string_view v)
{
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size()) {
            const char n = v[++i];
            out += (n == 'n' || n == 'N') ? '\n' : n;
        } else {
            out += v[i];
        }
    }
    return out;
}

// A parameter written back: quoted when it holds a separator.
std::string Param(const std::string& name, const std::string& value)
{
    // Quotes and line breaks are dropped because a quoted value cannot hold them. For example, DIR
    // with a:b becomes ;DIR="a:b".
    std::string clean;
    for (char c : value)
        if (c != '"' && c != '\r' && c != '\n')
            clean += c;
    const bool quote = clean.find_first_of(":;,") != std::string::npos;
    return ";" + name + "=" + (quote ? "\"" + clean + "\"" : clean);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// iCalendar parameter names that pass through unchanged when a vCalendar line carries them.
bool IsICalendarParam(std::string_view name)
{
    for (const char* known : {"CN", "CUTYPE", "MEMBER", "PARTSTAT", "DELEGATED-TO", "DELEGATED-FROM", "SENT-BY",
                              "DIR", "LANGUAGE", "EMAIL"})
        if (name == known)
            return true;
    return false;
}

} // namespace

EventPerson PersonFromICalendar(const ContentLine& line)
{
    EventPerson person;
    person.organizer = line.name == "ORGANIZER";
    person.params = line.params;
    person.address = Unescape(Trim(line.value));
    return person;
}

EventPerson PersonFromVCalendar(const ContentLine& line, std::string_view decodedValue)
{
    EventPerson person;
    person.organizer = line.name == "ORGANIZER" || line.name == "X-ORGANIZER";
    Params& out = person.params;
    for (const auto& [name, value] : line.params) {
        if (name == "ENCODING" || name == "CHARSET" || name == "QUOTED-PRINTABLE" || name == "BASE64"
            || name == "8BIT" || name == "7BIT")
            continue;  // transport of the value, not part of it
        // ROLE=ATTENDEE, and ROLE=ORGANIZER on an ATTENDEE line, only mark the kind of person and
        // are dropped. ROLE=ORGANIZER on an organizer line, and any other ROLE value, fall through
        // and are kept as X-VCAL-ROLE.
        if (name == "ROLE" && (EqualsNoCase(value, "ORGANIZER") || EqualsNoCase(value, "ATTENDEE"))) {
            person.organizer = person.organizer || EqualsNoCase(value, "ORGANIZER");
            if (EqualsNoCase(value, "ORGANIZER") && line.name == "ATTENDEE")
                continue;
            if (EqualsNoCase(value, "ATTENDEE"))
                continue;
        }
        const char* mapped = nullptr;
        std::string icalName;
        if (name == "STATUS") {
            mapped = ToICal(kPartStat, value);
            icalName = "PARTSTAT";
        } else if (name == "EXPECT") {
            mapped = ToICal(kRoleExpect, value);
            icalName = "ROLE";
        } else if (name == "RSVP") {
            mapped = ToICal(kRsvp, value);
            icalName = "RSVP";
        } else if (StartsWithNoCase(name, kFromICalendar)) {
            out.emplace_back(name.substr(kFromICalendar.size()), value);
            continue;
        } else if (name.rfind("X-", 0) == 0 || IsICalendarParam(name)) {
            out.emplace_back(name, value);  // some vCalendar writers use iCalendar's parameters
            continue;
        }
        // An unmapped value such as STATUS=SENT is kept as X-VCAL-STATUS=SENT.
        if (mapped)
            out.emplace_back(icalName, mapped);
        else
            out.emplace_back(std::string(kFromVCalendar) + name, value);
    }
    // "Name <address>", a mailto: address, or a plain address.
    std::string value = Trim(decodedValue);
    const std::size_t open = value.rfind('<');
    if (open != std::string::npos && !value.empty() && value.back() == '>') {
        std::string cn = Trim(value.substr(0, open));
        if (cn.size() >= 2 && cn.front() == '"' && cn.back() == '"')
            cn = cn.substr(1, cn.size() - 2);
        if (!cn.empty() && !Find(out, "CN"))
            out.insert(out.begin(), {"CN", cn});
        value = Trim(value.substr(open + 1, value.size() - open - 2));
    }
    // The scheme is rewritten in lower case. A bare address with an @ and no blank gains mailto:.
    if (StartsWithNoCase(value, "mailto:"))
        value = "mailto:" + value.substr(7);
    else if (value.find('@') != std::string::npos && value.find(' ') == std::string::npos)
        value = "mailto:" + value;
    person.address = value;
    return person;
}

std::string ICalendarPersonLine(const EventPerson& person)
{
    // Parameters are written in their stored order.
    std::string line = person.organizer ? "ORGANIZER" : "ATTENDEE";
    for (const auto& [name, value] : person.params)
        line += Param(name, value);
    return line + ":" + person.address;
}

std::pair<std::string, std::string> VCalendarPersonLine(const EventPerson& person)
{
    // vCalendar has every person as ATTENDEE, with the organizer marked by ROLE=ORGANIZER, which
    // PersonFromVCalendar reads back as the organizer.
    std::string head = "ATTENDEE";
    if (person.organizer)
        head += ";ROLE=ORGANIZER";
    const std::string* cn = nullptr;
    // When the vCalendar original was kept, the mapped PARTSTAT or ROLE is skipped. The original
    // is then written once through its X-VCAL- parameter and not twice.
    const bool keptExpect = Find(person.params, "X-VCAL-EXPECT") != nullptr;
    const bool keptStatus = Find(person.params, "X-VCAL-STATUS") != nullptr;
    for (const auto& [name, value] : person.params) {
        const char* mapped = nullptr;
        // CN goes into the value, not into the parameters.
        if (name == "CN") {
            cn = &value;
            continue;
        }
        if (name == "PARTSTAT") {
            if (keptStatus)
                continue;
            if ((mapped = ToVCal(kPartStat, value)))
                head += ";STATUS=" + std::string(mapped);
        } else if (name == "ROLE") {
            if (keptExpect)
                continue;
            if ((mapped = ToVCal(kRoleExpect, value)))
                head += ";EXPECT=" + std::string(mapped);
        } else if (name == "RSVP") {
            if ((mapped = ToVCal(kRsvp, value)))
                head += ";RSVP=" + std::string(mapped);
        } else if (StartsWithNoCase(name, kFromVCalendar)) {
            head += Param(name.substr(kFromVCalendar.size()), value);
            continue;
        } else if (name.rfind("X-", 0) == 0) {
            head += Param(name, value);
            continue;
        } else {
            head += Param(std::string(kFromICalendar) + name, value);
            continue;
        }
        // A PARTSTAT, ROLE or RSVP value with no vCalendar counterpart is kept as X-ICAL-<name> so
        // that it reads back.
        if (!mapped)
            head += Param(std::string(kFromICalendar) + name, value);
    }
    std::string address = person.address;
    if (StartsWithNoCase(address, "mailto:"))
        address = address.substr(7);
    return {head, cn && !cn->empty() ? *cn + " <" + address + ">" : address};
}

} // namespace vexstore

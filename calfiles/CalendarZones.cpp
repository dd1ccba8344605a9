/*
 * Reads and rewrites time-zone data in calendar text whose lines end in CR LF. ZoneTzid pulls the
 * unescaped TZID value out of a zone block, unfolding continuation lines. ZoneSet::Add uses that
 * value as the key, keeping the first block seen for each TZID and telling a caller whether a
 * later block is new, identical or different. RenameZone and RenameTzidParameters write a new name
 * into a block's TZID property and into TZID= parameters of content lines. TzidReferences gathers
 * the TZID parameter values used by content lines; a line that arrives in folded pieces is started
 * with Begin and completed through Continue.
 */
#include "calfiles/CalendarZones.h"

#include "calfiles/CalendarText.h"
#include "tasks/TaskLog.h"

#include <algorithm>

namespace ostrel::calfiles {
namespace {

// A folded continuation line starts with one space or tab; that character is dropped when the
// pieces are joined.
bool IsFold(std::string_view line) noexcept
{
    return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

// Where the value of a content line starts: after the first ":" outside quotes; npos when none.
std::size_t ValueStart(std::string_view line) noexcept
{
    // Colons inside double quotes are skipped: for X;P="a:b":v the result is 10, the index of v.
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == ':' && !quoted)
            return i + 1;
    }
    return std::string_view::npos;
}

std::string UnescapeText(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash before any other character, or at the very end, is kept as it stands.
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[i + 1];
            if (next == '\\' || next == ',' || next == ';') {
                out += next;
                ++i;
                continue;
            }
            if (next == 'n' || next == 'N') {
                out += '\n';
                ++i;
                continue;
            }
        }
        out += value[i];
    }
    return out;
}

} // namespace

// Only the first line whose name (before ':' or ';') is TZID, compared without ASCII case, is
// used. Its fold lines are appended and the first non-fold line ends it. The result is empty when
// there is no such line or it has no ':'.
std::string ZoneTzid(std::string_view blockText)
{
    std::string logical;
    bool inTzid = false;
    auto finish = [&]() -> std::string {
        const std::size_t start = ValueStart(logical);
        return start == std::string_view::npos ? std::string()
                                               : UnescapeText(std::string_view(logical).substr(start));
    };
    while (!blockText.empty()) {
        std::size_t end = blockText.find("\r\n");
        if (end == std::string_view::npos)
            end = blockText.size();
        const std::string_view line = blockText.substr(0, end);
        // The last line may lack CR LF, so end + 2 can pass the end of the text.
        blockText.remove_prefix(std::min(blockText.size(), end + 2));
        if (inTzid) {
            if (IsFold(line)) {
                logical.append(line.substr(1));
                continue;
            }
            return finish();
        }
        const std::size_t nameEnd = line.find_first_of(":;");
        if (nameEnd != std::string_view::npos && SameMarker(line.substr(0, nameEnd), "TZID")) {
            logical.assign(line);
            inTzid = true;
        }
    }
    return inTzid ? finish() : std::string();
}

// A line that Parse finds incomplete is kept and open_ is set, so that later pieces can be added
// through Continue.
void TzidReferences::Begin(std::string_view line)
{
    if (!Parse(line)) {
        pending_.assign(line);
        open_ = true;
    }
}

void TzidReferences::Continue(std::string_view more)
{
    pending_.append(more);
    // The whole gathered text is parsed again on each piece; open_ stays set until a parse
    // succeeds.
    if (Parse(pending_))
        open_ = false;
}

// Returns false while the parameters have not yet reached their closing ':'. Values are added to
// tzids_ only on success, each value at most once. For DTSTART;TZID=Zone A,"Zone;B":x it records
// Zone A and Zone;B. found_ views into line and is cleared on each parse.
bool TzidReferences::Parse(std::string_view line)
{
    // NAME;PARAM=VALUE,VALUE;PARAM="QUOTED":value
    std::size_t i = line.find(';');
    if (i == std::string_view::npos)
        return line.find(':') != std::string_view::npos;
    found_.clear();
    while (i < line.size() && line[i] == ';') {
        const std::size_t nameStart = i + 1;
        std::size_t equals = nameStart;
        while (equals < line.size() && line[equals] != '=' && line[equals] != ';' && line[equals] != ':')
            ++equals;
        // A parameter name that runs to the end of the text may go on in the next piece.
        if (equals >= line.size())
            return false;
        // A parameter without '=' is passed over.
        if (line[equals] != '=') {
            i = equals;
            continue;
        }
        const bool isTzid = SameMarker(line.substr(nameStart, equals - nameStart), "TZID");
        i = equals;
        do {
            ++i;  // past "=" or ","
            std::size_t valueEnd;
            std::string_view value;
            // Inside quotes, commas, semicolons and colons belong to the value; the quotes
            // themselves do not.
            if (i < line.size() && line[i] == '"') {
                valueEnd = line.find('"', i + 1);
                if (valueEnd == std::string_view::npos)
                    return false;
                value = line.substr(i + 1, valueEnd - i - 1);
                ++valueEnd;
            } else {
                valueEnd = i;
                while (valueEnd < line.size() && line[valueEnd] != ',' && line[valueEnd] != ';' &&
                       line[valueEnd] != ':')
                    ++valueEnd;
                value = line.substr(i, valueEnd - i);
            }
            // Reaching the end here means the line is not complete yet. It also keeps line[i] in
            // range for the loop test below.
            if (valueEnd >= line.size())
                return false;
            if (isTzid)
                found_.push_back(value);
            i = valueEnd;
        } while (line[i] == ',');
    }
    if (i >= line.size() || line[i] != ':')
        return false;
    for (const std::string_view tzid : found_)
        if (std::find(tzids_.begin(), tzids_.end(), tzid) == tzids_.end())
            tzids_.emplace_back(tzid);
    return true;
}

ZoneSet::Added ZoneSet::Add(std::string_view blockText, std::size_t& source, std::string* tzidOut)
{
    // An exact repeat of a stored block returns Same at once, leaving source and tzidOut
    // untouched.
    if (texts_.count(blockText) != 0)
        return Added::Same;
    std::string tzid = ZoneTzid(blockText);
    if (tzidOut)
        *tzidOut = tzid;
    if (tzid.empty())
        return Added::NoTzid;
    // source is in and out: it is stored with a new zone, and for a known TZID it is replaced by
    // the first block's source.
    const auto [it, added] = zones_.try_emplace(std::move(tzid));
    if (added) {
        it->second.text.assign(blockText);
        it->second.source = source;
        texts_.insert(it->second.text);
        return Added::New;
    }
    source = it->second.source;
    // The same TZID with other text gives Different, and the first definition stays stored.
    return it->second.text == blockText ? Added::Same : Added::Different;
}

std::string UnfoldedBlock(std::string_view blockText)
{
    std::string out;
    out.reserve(blockText.size());
    // Each CR LF followed by a space or tab is removed together with that character: "A\r\n B"
    // becomes "AB". A CR LF at the very end is kept.
    for (std::size_t i = 0; i < blockText.size(); ++i) {
        if (blockText[i] == '\r' && i + 2 < blockText.size() && blockText[i + 1] == '\n' &&
            (blockText[i + 2] == ' ' || blockText[i + 2] == '\t')) {
            i += 2;
            continue;
        }
        out += blockText[i];
    }
    return out;
}

std::string RenameZone(std::string_view blockText, const std::string& name)
{
    std::string escaped;
    // The inverse of UnescapeText: backslash, comma and semicolon get a backslash, and a newline
    // becomes \n.
    for (const char c : name) {
        if (c == '\\' || c == ',' || c == ';')
            escaped += '\\';
        if (c == '\n') {
            escaped += "\\n";
            continue;
        }
        escaped += c;
    }
    std::string out;
    bool replaced = false, skipping = false;
    while (!blockText.empty()) {
        std::size_t end = blockText.find("\r\n");
        // Each line keeps its own CR LF, so a last line without one is copied without one.
        end = end == std::string_view::npos ? blockText.size() : end + 2;
        const std::string_view line = blockText.substr(0, end);
        blockText.remove_prefix(end);
        if (skipping && IsFold(line))
            continue;
        skipping = false;
        const std::size_t nameEnd = line.find_first_of(":;");
        // Only the first TZID line is replaced; its parameters are dropped and its fold lines are
        // skipped.
        if (!replaced && nameEnd != std::string_view::npos && SameMarker(line.substr(0, nameEnd), "TZID")) {
            out += "TZID:" + escaped + "\r\n";
            replaced = skipping = true;
            continue;
        }
        out.append(line);
    }
    return out;
}

// Gives nullopt when the line has no parameters before its first ':', is cut off, or has no TZID
// value found in names. Otherwise it rebuilds the line, writing the values that are not renamed
// exactly as they were, quotes included.
std::optional<std::string> RenameTzidParameters(std::string_view line,
                                                const std::unordered_map<std::string, std::string>& names)
{
    std::size_t i = line.find_first_of(";:");
    if (i == std::string_view::npos || line[i] != ';')
        return std::nullopt;
    std::string out(line.substr(0, i));
    bool changed = false;
    while (i < line.size() && line[i] == ';') {
        const std::size_t nameStart = i + 1;
        std::size_t equals = nameStart;
        while (equals < line.size() && line[equals] != '=' && line[equals] != ';' && line[equals] != ':')
            ++equals;
        if (equals >= line.size())
            return std::nullopt;
        out.append(line.substr(i, equals - i));
        if (line[equals] != '=') {
            i = equals;
            continue;
        }
        const bool isTzid = SameMarker(line.substr(nameStart, equals - nameStart), "TZID");
        i = equals;
        do {
            out += line[i];  // "=" or ","
            ++i;
            std::size_t valueEnd;
            std::string_view value, written;
            if (i < line.size() && line[i] == '"') {
                valueEnd = line.find('"', i + 1);
                if (valueEnd == std::string_view::npos)
                    return std::nullopt;
                value = line.substr(i + 1, valueEnd - i - 1);
                ++valueEnd;
            } else {
                valueEnd = i;
                while (valueEnd < line.size() && line[valueEnd] != ',' && line[valueEnd] != ';' && line[valueEnd] != ':')
                    ++valueEnd;
                value = line.substr(i, valueEnd - i);
            }
            if (valueEnd >= line.size())
                return std::nullopt;
            written = line.substr(i, valueEnd - i);
            const auto renamed = isTzid ? names.find(std::string(value)) : names.end();
            if (renamed != names.end()) {
                changed = true;
                // A new name containing ',', ';' or ':' is quoted: A,B is written as "A,B".
                const bool quote = renamed->second.find_first_of(",;:") != std::string::npos;
                out += quote ? "\"" + renamed->second + "\"" : renamed->second;
            } else {
                out.append(written);
            }
            i = valueEnd;
        } while (line[i] == ',');
    }
    if (i >= line.size() || line[i] != ':')
        return std::nullopt;
    if (!changed)
        return std::nullopt;
    // The property value from the ':' onward is copied unchanged.
    out.append(line.substr(i));
    return out;
}

void LogZoneRenamed(const std::string& tzid, const std::string& name, const std::string& firstSource,
                    const std::string& laterSource)
{
    // Reports that laterSource's events refer to this zone under name instead of tzid.
    LogTaskInformation("Time zone \"" + tzid + "\" is defined differently in \"" + laterSource + "\" than in \"" +
                       firstSource + "\"; the events of \"" + laterSource + "\" use it as \"" + name + "\".");
}

void LogZoneConflict(const std::string& tzid, const std::string& firstSource, const std::string& laterSource)
{
    // Reports that a differing later definition of tzid is not used.
    LogTaskInformation("Time zone \"" + tzid + "\" is defined differently in \"" + laterSource + "\" than in \"" +
                       firstSource + "\"; the first definition is used.");
}

} // namespace ostrel::calfiles

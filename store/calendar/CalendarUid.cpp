/*
 * Sets one property of every top-level VEVENT in a calendar text, walking its physical lines once
 * and copying all other lines unchanged. WithUid is the UID case of WithEventProperty. An existing
 * line of that name, with its folded continuation lines, is replaced by a plain "NAME:value" line,
 * so its parameters are dropped. An event that has no such line gets the new line right after
 * BEGIN:VEVENT, inserted once its END:VEVENT is reached. Properties of components nested in the
 * event, such as alarms, are left alone.
 */
#include "store/calendar/CalendarUid.h"

#include <vector>

namespace vexstore {

namespace {

// Only the line is upper-cased, so the prefix must already be in upper case to match.
bool StartsWithNoCase(std::string_view line, std::string_view prefix)
{
    if (line.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = line[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != prefix[i])
            return false;
    }
    return true;
}

// True for "UID:..." or "UID;..." but not for "UIDX:...", since the name must be followed by ':'
// or ';'.
bool IsPropertyLine(std::string_view line, std::string_view name)
{
    return StartsWithNoCase(line, name) && line.size() > name.size()
           && (line[name.size()] == ':' || line[name.size()] == ';');
}

std::string_view Trimmed(std::string_view line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    return line;
}

} // namespace

std::string WithUid(std::string_view text, std::string_view uid)
{
    return WithEventProperty(text, "UID", uid);
}

std::string WithEventProperty(std::string_view text, std::string_view name, std::string_view value)
{
    // Physical lines with their line ends.
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, next - start));
        start = next;
    }
    // The new line ends in CR LF if the text holds a CR LF anywhere, and in LF otherwise.
    const std::string lineEnd = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    const std::string uidLine = std::string(name) + ":" + std::string(value) + lineEnd;
    std::string out;
    out.reserve(text.size() + uidLine.size());
    bool inEvent = false, eventHasUid = false, skippingFold = false;
    int nested = 0;  // components inside the event (alarms)
    std::size_t eventStart = 0;
    bool afterBegin = false;  // the lines folded onto BEGIN:VEVENT stay with it
    for (std::string_view line : lines) {
        const bool folded = line.starts_with(' ') || line.starts_with('\t');
        // A continuation line of a replaced property is dropped along with it.
        if (skippingFold && folded)
            continue;
        skippingFold = false;
        if (afterBegin && folded) {
            out.append(line);
            eventStart = out.size();
            continue;
        }
        afterBegin = false;
        const std::string_view bare = Trimmed(line);
        if (StartsWithNoCase(bare, "BEGIN:VEVENT") && bare.size() == 12) {
            inEvent = true;
            eventHasUid = false;
            nested = 0;
            out.append(line);
            eventStart = out.size();
            afterBegin = true;
            continue;
        }
        if (inEvent && StartsWithNoCase(bare, "BEGIN:")) {
            ++nested;
        } else if (inEvent && nested > 0 && StartsWithNoCase(bare, "END:")) {
            --nested;
        } else if (inEvent && nested == 0 && StartsWithNoCase(bare, "END:VEVENT") && bare.size() == 10) {
            // The line goes in at the remembered offset, after BEGIN:VEVENT and its folded lines,
            // rather than at the end of the event.
            if (!eventHasUid)
                out.insert(eventStart, uidLine);
            inEvent = false;
        } else if (inEvent && nested == 0 && IsPropertyLine(bare, name)) {
            eventHasUid = true;
            skippingFold = true;
            out += uidLine;
            continue;
        }
        out.append(line);
    }
    return out;
}

} // namespace vexstore

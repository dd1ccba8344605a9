#pragma once
// Time zones as the file tools see them. A time-zone block (BEGIN:VTIMEZONE to END:VTIMEZONE) is
// known by its TZID: the value of its TZID property with the text escapes undone ("\," "\;"
// "\\" "\n"), so that it compares with the TZID parameters that events write without escapes
// (quoted when they hold "," ";" or ":"). Nothing else is parsed; folded lines are joined.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ostrel::calfiles {

// The TZID of a time-zone block given as its lines, each followed by CR LF; empty when it has
// none.
std::string ZoneTzid(std::string_view blockText);

// The TZID parameter values of the lines of one event (DTSTART;TZID=Europe/Berlin:...), fed one
// physical line at a time, folded lines included.
class TzidReferences {
public:
    void Line(std::string_view line)
    {
        // Most lines have no parameters: their name ends at ":" before any ";".
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            if (open_)
                Continue(line.substr(1));
            return;
        }
        open_ = false;
        for (const char c : line) {
            if (c == ':')
                return;
            if (c == ';') {
                Begin(line);
                return;
            }
        }
    }
    // Each TZID once, in the order first referred to.
    const std::vector<std::string>& Tzids() const noexcept { return tzids_; }
    void Clear() noexcept
    {
        tzids_.clear();
        open_ = false;
    }

private:
    void Begin(std::string_view line);
    void Continue(std::string_view more);
    // Parses the parameters of a logical line; false when they do not end (at an unquoted ":")
    // within it.
    bool Parse(std::string_view line);

    std::vector<std::string> tzids_;
    std::vector<std::string_view> found_;  // of the line being parsed (kept to spare allocations)
    std::string pending_;  // a logical line whose parameters go on in the next physical line
    bool open_ = false;
};

// The time-zone blocks met so far, first definition kept, each with the number of the source
// that defined it.
class ZoneSet {
public:
    enum class Added { New, Same, Different, NoTzid };
    // Looks the block up by its TZID and keeps it when it is new. For a known TZID, `source` is
    // set to the number of the source that defined it first.
    Added Add(std::string_view blockText, std::size_t& source, std::string* tzid = nullptr);

private:
    struct Zone {
        std::string text;
        std::size_t source;
    };
    std::unordered_map<std::string, Zone> zones_;
    // The texts of the kept blocks: most files of a folder repeat the same zones word for word,
    // which are then known without reading their TZID.
    std::unordered_set<std::string_view> texts_;
};

// The time-zone block with its TZID property (folded lines and all) replaced by one for `name`,
// escaped as text.
std::string RenameZone(std::string_view blockText, const std::string& name);

// The content line (unfolded) with the values of its TZID parameters that `names` maps replaced
// (quoted when they hold "," ";" or ":"); nothing when none is, or when its parameters do not end
// at a ":".
std::optional<std::string> RenameTzidParameters(std::string_view line,
                                                const std::unordered_map<std::string, std::string>& names);

// The block with its folded lines joined: two blocks that differ only in their folding are one
// definition.
std::string UnfoldedBlock(std::string_view blockText);

// "Time zone "<tzid>" is defined differently in "<later>" than in "<first>"; the first
// definition is used." as a note for the error log.
void LogZoneConflict(const std::string& tzid, const std::string& firstSource, const std::string& laterSource);
// "Time zone "<tzid>" is defined differently in "<later>" than in "<first>"; the events of
// "<later>" use it as "<name>"." as information.
void LogZoneRenamed(const std::string& tzid, const std::string& name, const std::string& firstSource,
                    const std::string& laterSource);

} // namespace ostrel::calfiles

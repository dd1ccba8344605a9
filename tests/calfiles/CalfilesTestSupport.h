/*
 * Provides the helpers and reference models that the calendar file tests compare the real code
 * against. ListNames, ForeignLock, RecordingHost, NoSettings and TaskFixture stand in for the
 * folder, other programs, the user interface and stored settings. The model functions build on one
 * another: ModelLines and ModelUnfold turn text into logical lines, ModelHeadAndValue and
 * ModelSplitUnquoted take them apart, and ModelSplit and ModelCombine compute the full expected
 * output of a split or a combine. RandomCalendarText produces the inputs that both the code under
 * test and the models are run on.
 */
#pragma once
// Shared pieces of the calendar file tool tests: folder listing, a foreign lock, a recording
// task host, and a plain model of the splitting and combining rules written
// separately from the code under test, to compare with it byte for byte.
#include "outlook/RdoOperations.h"
#include "tasks/TaskContext.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace calfiles_test {

namespace fs = std::filesystem;

using ostrel::testing::ReadFile;
using ostrel::testing::TempDir;
using ostrel::testing::WriteFile;

// Names of the files in a folder, sorted.
inline std::vector<std::string> ListNames(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // directory_iterator yields entries in no fixed order, so sorting makes the list comparable
    // with a literal; a missing folder makes the iterator throw filesystem_error.
    std::sort(names.begin(), names.end());
    return names;
}

// Holds an exclusive advisory lock on a file, as another program would.
class ForeignLock {
public:
    // O_CREAT creates an empty file when the path does not exist yet. flock locks belong to the
    // open file description, so this lock also conflicts with another open of the same file in
    // this process.
    explicit ForeignLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT, 0644))
    {
        // LOCK_NB makes the call fail at once instead of waiting when someone else holds the file,
        // which the tests use to see that a file is held.
        if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0)
            throw std::runtime_error("cannot lock " + path);
    }
    // Closing the only descriptor releases the lock, so the file is free again once the lock
    // leaves scope.
    ~ForeignLock() { ::close(fd_); }
    // Copying is deleted so that two objects never close the same descriptor.
    ForeignLock(const ForeignLock&) = delete;
    ForeignLock& operator=(const ForeignLock&) = delete;

private:
    int fd_;
};

// Records every host call in public fields, which the tests read after running a task.
class RecordingHost : public ostrel::ITaskHost {
public:
    void ProcessMessages() override
    {
        // Each message pump is counted, and the optional hook lets a test run code at that point,
        // for example to set the cancel flag while a task runs.
        ++messageRuns;
        if (onMessages)
            onMessages();
    }
    void SetFinishPage(const std::string& text, const std::string& subtitle) override
    {
        pages.emplace_back(text, subtitle);
    }
    void ShowProgress(int max) override
    {
        progressMax = max;
        // Showing the progress starts again at position 0 and counts each show, so a test can tell
        // how many progress phases a task ran.
        progressPosition = 0;
        progressVisible = true;
        ++progressShown;
    }
    void StepProgress() override { ++progressPosition; }
    void SetProgress(int position) override
    {
        progressPosition = position;
        // Jumps to a position are counted apart from single steps, so a test can tell the two
        // kinds of progress apart.
        ++progressSet;
    }
    void HideProgress() override { progressVisible = false; }
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    void ClearFolderField() override { folderFieldCleared = true; }
    void RequestClose() override { closeRequested = true; }

    int messageRuns = 0;
    std::function<void()> onMessages;
    // -1 means the progress was never shown.
    int progressMax = -1;
    int progressPosition = -1;
    bool progressVisible = false;
    int progressShown = 0;
    int progressSet = 0;
    std::vector<std::pair<std::string, std::string>> pages;  // text, subtitle
    std::vector<std::string> messages;
    bool folderFieldCleared = false;
    bool closeRequested = false;
};

// Every read returns the caller's default and every write is dropped, so no stored setting can
// change a test's outcome.
class NoSettings : public ostrel::ISettingsValues {
public:
    std::string ReadValue(const std::string&, const std::string& defaultValue) override
    {
        return defaultValue;
    }
    void WriteValue(const std::string&, const std::string&) override {}
};

// A task context over its own values, host and cancel flag.
struct TaskFixture {
    ostrel::WizardValues values;
    std::atomic<bool> cancel{false};
    RecordingHost host;
    ostrel::outlook::RdoSession session;
    NoSettings settings;
    // The context holds the members above, and members are built in declaration order, so context
    // must stay last; moving it up would hand it members that are not yet constructed.
    ostrel::TaskContext context{values, cancel, host, session, settings, ""};
};

// ---- The model -------------------------------------------------------------------------------

// Lines of UTF-8 text: a line ends at CR LF, a lone CR or LF.
inline std::vector<std::string> ModelLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string current;
    // pending is true while the current line has characters since the last break. Only then is a
    // last line without an end kept, so "a\n" gives {"a"}, "\n\n" gives {"", ""} and "" gives
    // nothing.
    bool pending = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(current);
            current.clear();
            pending = false;
            // CR LF is one break; CR CR LF is two. For "a\r\r\nb", the first CR ends "a" and the
            // second CR swallows the LF and ends "". The result is {"a", "", "b"}.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            current += c;
            pending = true;
        }
    }
    if (pending)
        lines.push_back(current);
    return lines;
}

inline std::string ModelUpper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return s;
}

inline bool ModelIs(const std::string& line, const std::string& word, const std::string& block)
{
    const std::string u = ModelUpper(line);
    // The match is on the whole line, with at most one space after the colon. "begin:  vevent"
    // becomes "BEGIN:  VEVENT", which matches neither form.
    return u == word + ":" + block || u == word + ": " + block;
}

struct ModelPiece {
    // Counted from 1 in file order by ModelSplit.
    std::int64_t number;
    std::string text;
};

// Folded lines joined to the line before them.
inline std::vector<std::string> ModelUnfold(const std::vector<std::string>& lines)
{
    std::vector<std::string> logical;
    for (const auto& line : lines) {
        // A leading space or tab is one fold character and is dropped. A folded line with nothing
        // before it stays a line of its own, and a fold after an empty line is joined to that
        // empty line.
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !logical.empty())
            logical.back() += line.substr(1);
        else
            logical.push_back(line);
    }
    return logical;
}

// Splits at `sep` outside double quotes.
inline std::vector<std::string> ModelSplitUnquoted(const std::string& text, char sep)
{
    // The result starts with one part, so empty text gives {""} and n separators give n + 1 parts.
    std::vector<std::string> parts(1);
    bool quoted = false;
    for (char c : text) {
        // Quote characters stay in the parts and are toggled before the separator test. For
        // example, `a;"b;c";d` split at ';' gives {"a", "\"b;c\"", "d"}.
        if (c == '"')
            quoted = !quoted;
        if (c == sep && !quoted)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

// The head (name and parameters) and the value of a content line; no value when there is no
// colon outside quotes.
inline std::pair<std::string, std::optional<std::string>> ModelHeadAndValue(const std::string& line)
{
    auto parts = ModelSplitUnquoted(line, ':');
    if (parts.size() == 1)
        return {parts[0], std::nullopt};
    // parts[0] is a prefix of the line, so the value is everything after the first unquoted colon,
    // later colons included. `DTSTART;TZID="A:B":2026` gives head `DTSTART;TZID="A:B"` and value
    // "2026". "X:" gives an empty value, not no value.
    std::string value = line.substr(parts[0].size() + 1);
    return {parts[0], value};
}

// The TZID parameter values of a block's lines.
inline std::vector<std::string> ModelTzidReferences(const std::vector<std::string>& lines)
{
    std::vector<std::string> tzids;
    // Lines are unfolded first, so a parameter split across a fold, such as "DTSTART;TZID=Europe/"
    // followed by " Paris:2026", is read as Europe/Paris.
    for (const auto& line : ModelUnfold(lines)) {
        const auto [head, value] = ModelHeadAndValue(line);
        if (!value)
            continue;
        auto params = ModelSplitUnquoted(head, ';');
        // Index 0 is the property name. The parameter name is compared case-insensitively, and
        // each comma-separated value counts. For example,
        // "EXDATE;TZID=Europe/Paris,Europe/Berlin:2026" yields both, and duplicates are kept.
        for (std::size_t i = 1; i < params.size(); ++i) {
            const auto eq = params[i].find('=');
            if (eq == std::string::npos || ModelUpper(params[i].substr(0, eq)) != "TZID")
                continue;
            for (auto v : ModelSplitUnquoted(params[i].substr(eq + 1), ',')) {
                // Only a pair of outer quotes is removed; "A, B" in quotes yields A, B.
                if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
                    v = v.substr(1, v.size() - 2);
                tzids.push_back(v);
            }
        }
    }
    return tzids;
}

// The TZID of a time-zone block's lines, escapes undone; empty when it has none.
inline std::string ModelZoneTzid(const std::vector<std::string>& lines)
{
    for (const auto& line : ModelUnfold(lines)) {
        const auto [head, value] = ModelHeadAndValue(line);
        const std::string name = head.substr(0, head.find(';'));
        // The first logical line named TZID decides. If it has no colon the result is empty, and
        // later TZID lines are never looked at.
        if (ModelUpper(name) != "TZID")
            continue;
        if (!value)
            return "";
        std::string out;
        for (std::size_t i = 0; i < value->size(); ++i) {
            const char c = (*value)[i];
            if (c == '\\' && i + 1 < value->size()) {
                const char n = (*value)[i + 1];
                // Only \\, \, \; \n and \N are undone; any other backslash is kept as written. The
                // value `A\, B` becomes "A, B".
                if (n == '\\' || n == ',' || n == ';' || n == 'n' || n == 'N') {
                    out += (n == 'n' || n == 'N') ? '\n' : n;
                    ++i;
                    continue;
                }
            }
            out += c;
        }
        return out;
    }
    return "";
}

inline std::string ModelJoin(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& l : lines)
        text += l + "\r\n";
    return text;
}

// "BEGIN:NAME" / "BEGIN: NAME" (or END): the upper-case name, else empty.
inline std::string ModelComponent(const std::string& line, const std::string& word)
{
    const std::string u = ModelUpper(line);
    // rfind from position 0 is a prefix test. "BEGIN:" alone yields empty, like a line with no
    // marker.
    if (u.rfind(word + ":", 0) != 0 || u.size() == word.size() + 1)
        return "";
    std::string name = u.substr(word.size() + 1);
    // Only one leading space is removed, and only when more follows. "BEGIN:  X" gives " X", and
    // "BEGIN: " gives " ", a non-empty name.
    if (name.size() > 1 && name[0] == ' ')
        name = name.substr(1);
    return name;
}

// A time-zone block with a TZID as the model meets it.
struct ModelZone {
    std::string tzid;
    // The block's lines joined with CR LF, as they are written into pieces.
    std::string text;
    // The value of calendarNumber in ModelSplit when the block ended.
    int calendar;
    bool aboveFirstEvent;  // among its calendar's lines, before the calendar's first event
};

struct ModelEvent {
    int calendar;
    // True when END:VEVENT was seen. An event cut off by the next BEGIN:VEVENT or by the end of
    // the text is unfinished.
    bool finished;
    std::vector<std::string> block;
    // The calendar's lines at the event's start: a line, or the number of a zone.
    std::vector<std::variant<std::string, std::size_t>> top;
};

// The UID value (folded lines joined) and whether there is a RECURRENCE-ID, of the event itself,
// not of a block inside it.
inline std::pair<std::string, bool> ModelIdentity(const std::vector<std::string>& block)
{
    std::string uid;
    bool hasUid = false, recurrence = false;
    int depth = 0;
    // The first line, the event's own BEGIN, is skipped. Nested BEGIN and END lines of any
    // component change depth, and the event's closing END only clamps it at 0.
    const auto lines = ModelUnfold(std::vector<std::string>(block.begin() + 1, block.end()));
    for (const auto& line : lines) {
        if (!ModelComponent(line, "BEGIN").empty()) {
            ++depth;
            continue;
        }
        if (!ModelComponent(line, "END").empty()) {
            depth = std::max(0, depth - 1);
            continue;
        }
        if (depth != 0)
            continue;
        const auto [head, value] = ModelHeadAndValue(line);
        const std::string name = ModelUpper(head.substr(0, head.find(';')));
        // The name must be followed by ":" or ";".
        if (line.size() == name.size())
            continue;
        // Only the first UID at depth 0 counts, and a UID line with parameters but no colon gives
        // an empty UID. Any RECURRENCE-ID line marks the event, with or without a value.
        if (name == "UID" && !hasUid) {
            hasUid = true;
            uid = value.value_or("");
        } else if (name == "RECURRENCE-ID") {
            recurrence = true;
        }
    }
    return {uid, recurrence};
}

// The split as a whole-file model: events gathered first, then grouped into series (the first
// complete event of a UID in a calendar without RECURRENCE-ID, with the complete events of that
// calendar and UID that have one), then written: calendar lines with the zones the piece refers
// to in their places, the other zones it refers to in file order (its own calendar's definition,
// else the first in the file), its events, "END:VCALENDAR" when its first event ended.
inline std::vector<ModelPiece> ModelSplit(const std::string& utf8)
{
    std::vector<ModelZone> zones;
    std::vector<ModelEvent> events;
    std::vector<std::variant<std::string, std::size_t>> calendar;
    // Lines before the first BEGIN:VCALENDAR belong to calendar 1, so the first real calendar is
    // number 2.
    int calendarNumber = 1;
    bool beforeFirstEvent = true;
    std::string mode = "calendar";  // or "zone", "other", "event"
    std::vector<std::string> block;
    std::string otherName;
    int otherDepth = 0;
    // The snapshot of calendar is the calendar's top. After the first event nothing more is added
    // to it until the next BEGIN:VCALENDAR.
    auto endEvent = [&](bool finished) {
        events.push_back({calendarNumber, finished, block, calendar});
        mode = "calendar";
    };
    for (const std::string& line : ModelLines(utf8)) {
        if (ModelIs(line, "BEGIN", "VEVENT")) {
            // A new BEGIN:VEVENT inside an event closes the earlier event as unfinished.
            if (mode == "event")
                endEvent(false);
            mode = "event";
            beforeFirstEvent = false;
            block = {line};
        } else if (mode == "event") {
            if (ModelIs(line, "END", "VEVENT")) {
                block.push_back(line);
                endEvent(true);
            } else if (!line.empty()) {
                block.push_back(line);
            }
        } else if (line.empty() || ModelIs(line, "END", "VEVENT")) {
        } else if (ModelIs(line, "BEGIN", "VCALENDAR")) {
            ++calendarNumber;
            calendar = {line};
            beforeFirstEvent = true;
            mode = "calendar";
        } else if (mode == "zone") {
            block.push_back(line);
            if (ModelIs(line, "END", "VTIMEZONE")) {
                const std::string tzid = ModelZoneTzid(block);
                // Zones without a TZID are dropped. Only the first zone of a TZID in a calendar,
                // and only if it comes before that calendar's first event, takes a place in the
                // top as an index into zones.
                if (!tzid.empty()) {
                    const bool firstInCalendar = std::none_of(zones.begin(), zones.end(), [&](const ModelZone& z) {
                        return z.calendar == calendarNumber && z.tzid == tzid;
                    });
                    zones.push_back({tzid, ModelJoin(block), calendarNumber, beforeFirstEvent});
                    if (beforeFirstEvent && firstInCalendar)
                        calendar.emplace_back(zones.size() - 1);
                }
                mode = "calendar";
            }
        } else if (mode == "other") {
            // Same-name nesting is counted, and every line inside is ignored, time-zone blocks
            // included, until the matching END brings the depth back to 0.
            if (ModelComponent(line, "END") == otherName) {
                if (--otherDepth == 0)
                    mode = "calendar";
            } else if (ModelComponent(line, "BEGIN") == otherName) {
                ++otherDepth;
            }
        } else if (ModelIs(line, "BEGIN", "VTIMEZONE")) {
            mode = "zone";
            block = {line};
        } else if (!ModelComponent(line, "BEGIN").empty()) {
            mode = "other";
            otherName = ModelComponent(line, "BEGIN");
            otherDepth = 1;
        } else if (ModelComponent(line, "END").empty() && beforeFirstEvent) {
            calendar.emplace_back(line);
        }
    }
    if (mode == "event")
        endEvent(false);

    // Series: the event each event joins (itself when none).
    std::vector<std::size_t> joins(events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        joins[i] = i;
        const auto [uid, recurrence] = ModelIdentity(events[i].block);
        // Only a finished event with a UID and a RECURRENCE-ID looks for a master. That master is
        // the first finished event of the same calendar and UID without one, wherever it is in the
        // file. With A (UID:a), B (UID:a, RECURRENCE-ID) and C (UID:a), joins is {0, 0, 2}, which
        // gives the pieces A+B and C.
        if (!events[i].finished || uid.empty() || !recurrence)
            continue;
        for (std::size_t j = 0; j < events.size(); ++j) {
            const auto [otherUid, otherRecurrence] = ModelIdentity(events[j].block);
            if (events[j].finished && !otherRecurrence && otherUid == uid && events[j].calendar == events[i].calendar) {
                joins[i] = j;
                break;
            }
        }
    }
    std::vector<ModelPiece> pieces;
    std::int64_t number = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (joins[i] != i)
            continue;
        std::vector<std::string> lines = events[i].block;
        // Joined events follow the master's block in file order.
        for (std::size_t j = 0; j < events.size(); ++j)
            if (j != i && joins[j] == i)
                lines.insert(lines.end(), events[j].block.begin(), events[j].block.end());
        const auto used = ModelTzidReferences(lines);
        auto isUsed = [&](const std::string& tzid) { return std::find(used.begin(), used.end(), tzid) != used.end(); };
        std::string text;
        std::vector<std::string> inTop;
        for (const auto& item : events[i].top) {
            if (const auto* line = std::get_if<std::string>(&item)) {
                text += *line + "\r\n";
            } else {
                const ModelZone& zone = zones[std::get<std::size_t>(item)];
                // A top zone is written in its place only when some joined line refers to it. Its
                // TZID keeps that name out of the other-zones list either way.
                inTop.push_back(zone.tzid);
                if (isUsed(zone.tzid))
                    text += zone.text;
            }
        }
        std::vector<std::size_t> elsewhere;
        for (const auto& tzid : used) {
            if (std::find(inTop.begin(), inTop.end(), tzid) != inTop.end())
                continue;
            std::optional<std::size_t> found;
            // For a TZID the top does not hold, the own calendar's zone is preferred, then the
            // first in the file. A TZID with no zone at all is skipped.
            for (std::size_t z = 0; z < zones.size() && !found; ++z)
                if (zones[z].tzid == tzid && zones[z].calendar == events[i].calendar)
                    found = z;
            for (std::size_t z = 0; z < zones.size() && !found; ++z)
                if (zones[z].tzid == tzid)
                    found = z;
            if (found && std::find(elsewhere.begin(), elsewhere.end(), *found) == elsewhere.end())
                elsewhere.push_back(*found);
        }
        // Sorting by index puts these zones in file order, whatever order the references came in.
        std::sort(elsewhere.begin(), elsewhere.end());
        for (std::size_t z : elsewhere)
            text += zones[z].text;
        text += ModelJoin(lines);
        if (events[i].finished)
            text += "END:VCALENDAR\r\n";
        pieces.push_back({++number, text});
    }
    return pieces;
}

// A content line with the TZID parameter values that `renames` maps replaced; nothing when none.
inline std::optional<std::string> ModelRenameTzids(const std::string& line,
                                                   const std::vector<std::pair<std::string, std::string>>& renames)
{
    // Lines without a colon outside quotes are never renamed.
    const auto [head, value] = ModelHeadAndValue(line);
    if (!value)
        return std::nullopt;
    auto params = ModelSplitUnquoted(head, ';');
    bool changed = false;
    for (std::size_t i = 1; i < params.size(); ++i) {
        const auto eq = params[i].find('=');
        if (eq == std::string::npos || ModelUpper(params[i].substr(0, eq)) != "TZID")
            continue;
        auto values = ModelSplitUnquoted(params[i].substr(eq + 1), ',');
        for (auto& v : values) {
            // Values are compared without their outer quotes. A new name with a comma, semicolon
            // or colon is quoted, so "A, B" becomes "\"A, B\"".
            std::string bare = v.size() >= 2 && v.front() == '"' && v.back() == '"' ? v.substr(1, v.size() - 2) : v;
            for (const auto& [from, to] : renames) {
                if (from == bare) {
                    v = to.find_first_of(",;:") != std::string::npos ? "\"" + to + "\"" : to;
                    changed = true;
                }
            }
        }
        std::string joined;
        for (std::size_t k = 0; k < values.size(); ++k)
            joined += (k ? "," : "") + values[k];
        params[i] = params[i].substr(0, eq + 1) + joined;
    }
    // All parameters are rejoined even when unchanged, so the caller gets no value when nothing
    // matched and keeps the line with its original folding. With the rename Europe/Paris to
    // "Europe/Paris (2)", "DTSTART;TZID=Europe/Paris:2026" becomes "DTSTART;TZID=Europe/Paris
    // (2):2026".
    if (!changed)
        return std::nullopt;
    std::string out = params[0];
    for (std::size_t i = 1; i < params.size(); ++i)
        out += ";" + params[i];
    return out + ":" + *value;
}

// The combined file: the first file's time-zone blocks (each TZID once, the first definition
// kept), then file by file: the time-zone blocks of later files (outside their events) that an
// event of the combined file refers to, before the events of the file that makes them needed, a
// TZID already defined otherwise (folding aside) under "<TZID> (2)", "(3)", ... with the file's
// TZID parameters renamed (such lines unfolded); then the file's events. End lines outside events
// are dropped.
inline std::string ModelCombine(const std::vector<std::string>& utf8Sources, int calType,
                                const std::string& productLine)
{
    std::string out = "BEGIN:VCALENDAR\r\n" + productLine + "\r\n";
    // calType 1 gives a version 1.0 header; any other value gives 2.0 with METHOD:PUBLISH.
    out += calType == 1 ? "VERSION:1.0\r\n" : "VERSION:2.0\r\nMETHOD:PUBLISH\r\n";
    // Shared state: in the first pass it means inside a time-zone block. From the look onward it
    // means inside an event, and it carries from the end of one file into the next.
    bool flag = false;
    struct Variant {
        std::string tzid, name, normal, text;
        bool written;
    };
    std::vector<Variant> variants;
    std::vector<std::string> used;
    auto unfold = [](const std::string& block) { return ModelJoin(ModelUnfold(ModelLines(block))); };
    if (!utf8Sources.empty()) {
        std::vector<std::string> zone;
        // This pass takes zones from every line of the first file, inside events too. Empty lines
        // are dropped and other lines outside zones are ignored.
        for (const std::string& line : ModelLines(utf8Sources.front())) {
            if (ModelIs(line, "BEGIN", "VTIMEZONE")) {
                zone.push_back(line);
                flag = true;
            } else if (ModelIs(line, "END", "VTIMEZONE")) {
                zone.push_back(line);
                flag = false;
                const std::string tzid = ModelZoneTzid(zone);
                const bool known = std::any_of(variants.begin(), variants.end(), [&](const Variant& v) { return v.tzid == tzid; });
                // A zone without a TZID is always written. A TZID already seen keeps only its
                // first definition, which is recorded as written under its own name.
                if (tzid.empty() || !known)
                    out += ModelJoin(zone);
                if (!tzid.empty() && !known)
                    variants.push_back({tzid, tzid, unfold(ModelJoin(zone)), "", true});
                zone.clear();
            } else if (flag && !line.empty()) {
                zone.push_back(line);
            }
        }
        // A zone still open when the first file ends is written as it stands.
        out += ModelJoin(zone);
    }
    for (std::size_t i = 0; i < utf8Sources.size(); ++i) {
        const auto lines = ModelLines(utf8Sources[i]);
        // The look: zones outside events, TZIDs of events.
        std::vector<std::vector<std::string>> zones;
        std::vector<std::string> refs;
        {
            // The look collects the zones outside events, and the TZID references of every event,
            // including one still open at the end of the file.
            bool inEvent = flag, inZone = false;
            std::vector<std::string> zone, event;
            for (const std::string& line : lines) {
                if (ModelIs(line, "BEGIN", "VEVENT")) {
                    inEvent = true;
                    inZone = false;
                    event.clear();
                } else if (ModelIs(line, "END", "VEVENT")) {
                    if (inEvent)
                        for (const auto& t : ModelTzidReferences(event))
                            refs.push_back(t);
                    inEvent = false;
                    event.clear();
                } else if (inEvent) {
                    if (!line.empty())
                        event.push_back(line);
                } else if (!line.empty()) {
                    if (ModelIs(line, "BEGIN", "VTIMEZONE") && !inZone) {
                        inZone = true;
                        zone.clear();
                    }
                    if (inZone) {
                        zone.push_back(line);
                        if (ModelIs(line, "END", "VTIMEZONE")) {
                            inZone = false;
                            zones.push_back(zone);
                        }
                    }
                }
            }
            if (inEvent)
                for (const auto& t : ModelTzidReferences(event))
                    refs.push_back(t);
        }
        std::vector<std::pair<std::string, std::string>> renames;
        if (i > 0) {
            std::vector<std::string> placed;
            for (const auto& zone : zones) {
                const std::string tzid = ModelZoneTzid(zone);
                // Only the first definition of each TZID in a later file counts, and the first
                // file's zones are never renamed here.
                if (tzid.empty() || std::find(placed.begin(), placed.end(), tzid) != placed.end())
                    continue;
                placed.push_back(tzid);
                const std::string normal = unfold(ModelJoin(zone));
                std::string name;
                // A definition whose unfolded text equals a known variant of the same TZID reuses
                // that variant's name, which may already be a renamed one.
                for (const auto& v : variants)
                    if (v.tzid == tzid && v.normal == normal && name.empty())
                        name = v.name;
                if (name.empty()) {
                    name = tzid;
                    // A new definition takes the first free name. If the first file defined
                    // Europe/Paris and a later file defines it differently, that becomes
                    // "Europe/Paris (2)", and a third different text becomes "(3)".
                    for (int k = 2; std::any_of(variants.begin(), variants.end(), [&](const Variant& v) { return v.name == name; }); ++k)
                        name = tzid + " (" + std::to_string(k) + ")";
                    std::string text;
                    // Lines other than the TZID keep their folding.
                    if (name == tzid) {
                        text = ModelJoin(zone);
                    } else {
                        text.clear();
                        bool skipping = false, done = false;
                        for (const auto& line : zone) {
                            const bool fold = !line.empty() && (line[0] == ' ' || line[0] == '\t');
                            if (skipping && fold)
                                continue;
                            skipping = false;
                            const auto [head, value] = ModelHeadAndValue(line);
                            // Only the first TZID line is replaced, escaped, and its folded
                            // continuation lines are skipped; every other line keeps its folding.
                            if (!done && !fold && ModelUpper(head.substr(0, head.find(';'))) == "TZID") {
                                std::string escaped;
                                for (char c : name)
                                    escaped += (c == '\\' || c == ',' || c == ';') ? std::string("\\") + c : std::string(1, c);
                                text += "TZID:" + escaped + "\r\n";
                                done = skipping = true;
                            } else {
                                text += line + "\r\n";
                            }
                        }
                    }
                    // New variants are not written yet; they wait until some event refers to them.
                    variants.push_back({tzid, name, normal, text, false});
                }
                if (name != tzid)
                    renames.emplace_back(tzid, name);
            }
        }
        for (const auto& tzid : refs) {
            std::string name = tzid;
            for (const auto& [from, to] : renames)
                if (from == tzid)
                    name = to;
            // used grows across files, under the names after renaming.
            used.push_back(name);
        }
        for (auto& v : variants) {
            // A variant is written at the first file whose events need it, before that file's
            // events, in the order the variants were created.
            if (!v.written && std::find(used.begin(), used.end(), v.name) != used.end()) {
                out += v.text;
                v.written = true;
            }
        }
        // The events.
        std::vector<std::string> logical;  // a content line with parameters and its folded lines
        auto flushLogical = [&] {
            if (logical.empty())
                return;
            // The first character of each folded line is the fold mark and is dropped when
            // joining.
            std::string joined = logical[0];
            for (std::size_t k = 1; k < logical.size(); ++k)
                joined += logical[k].substr(1);
            const auto renamed = renames.empty() ? std::nullopt : ModelRenameTzids(joined, renames);
            // A renamed line is written unfolded; otherwise the held lines go out with their
            // original folding.
            out += renamed ? *renamed + "\r\n" : ModelJoin(logical);
            logical.clear();
        };
        for (const std::string& line : lines) {
            const bool start = ModelIs(line, "BEGIN", "VEVENT"), end = ModelIs(line, "END", "VEVENT");
            // Lines outside events are skipped, stray END:VEVENT lines and empty lines too.
            // Because of that, line[0] below never reads an empty line.
            if (end && !flag)
                continue;
            if (!start && !end && (!flag || line.empty()))
                continue;
            const bool fold = line[0] == ' ' || line[0] == '\t';
            if (!start && !end && fold && !logical.empty()) {
                logical.push_back(line);
            } else {
                flushLogical();
                const auto colon = line.find_first_of(";:");
                // A line whose first ';' comes before any ':' has parameters, so it and its folds
                // are held until complete, in case a TZID in it needs renaming.
                if (!start && !end && colon != std::string::npos && line[colon] == ';')
                    logical.push_back(line);
                else
                    out += line + "\r\n";
            }
            // The state changes only after the BEGIN or END line itself has been written.
            if (start)
                flag = true;
            if (end)
                flag = false;
        }
        flushLogical();
    }
    // Each file's END:VCALENDAR was dropped with the other lines outside events, so the output
    // closes with exactly one.
    return out + "END:VCALENDAR\r\n";
}

// Random calendar-like text: markers in every spelling that matters, empty and blank lines,
// mixed line ends, and a last line with or without its line end.
inline std::string RandomCalendarText(std::mt19937& rng)
{
    // Repeated entries make the common markers and UIDs more likely. The near misses, with extra
    // blanks, a trailing S or odd case, test the exact marker rules, and the split TZID lines test
    // unfolding.
    static const std::vector<std::string> vocabulary = {
        "BEGIN:VCALENDAR", "END:VCALENDAR", "VERSION:2.0", "PRODID:-//x//y//EN",
        "BEGIN:VEVENT", "begin:vevent", "BEGIN: VEVENT", "Begin: vEvent",
        "BEGIN:  VEVENT", " BEGIN:VEVENT", "BEGIN:VEVENT ", "BEGIN:VEVENTS",
        "END:VEVENT", "end:vevent", "END: VEVENT", "END:VEVENT ", " END:VEVENT",
        "BEGIN:VTIMEZONE", "END:VTIMEZONE", "begin: vtimezone", "End: VTimeZone",
        "BEGIN:VALARM", "END:VALARM", "BEGIN:VTODO", "END:VTODO", "begin: vtodo",
        "SUMMARY:Meeting", "DESCRIPTION:a long", " folded continuation", "TZID:Europe/Berlin",
        "TZID:Europe/Paris", "TZID:A\\, B", "DTSTART;TZID=Europe/Berlin:20260101T090000",
        "DTEND;VALUE=DATE-TIME;TZID=\"A, B\":20260101T100000", "DTSTART;TZID=Europe/", " Paris:2026",
        "EXDATE;TZID=Europe/Paris,Europe/Berlin:2026", "TZOFFSETTO:+0100", "TZOFFSETTO:+0200",
        "", "", " ", "\t", "SUMMARY:Caf\xC3\xA9 \xE2\x82\xAC", "X-\xC4\xB0:\xC4\xB1",
        "UID:a", "UID:a", "uid:b", "UID;X=\"p:q\":b", " a", "RECURRENCE-ID:1", "RECURRENCE-ID;TZID=Europe/Paris:2",
        "recurrence-id:3", "UID:", "BEGIN:VEVENT", "END:VEVENT", "BEGIN:VEVENT", "END:VEVENT"};
    static const std::vector<std::string> breaks = {"\r\n", "\n", "\r"};
    std::uniform_int_distribution<int> count(0, 40);
    std::uniform_int_distribution<std::size_t> word(0, vocabulary.size() - 1);
    std::uniform_int_distribution<std::size_t> brk(0, breaks.size() - 1);
    std::string text;
    // Gives between 0 and 40 lines, so an empty text is possible.
    const int n = count(rng);
    for (int i = 0; i < n; ++i) {
        text += vocabulary[word(rng)];
        // Every line but the last gets a random break, and the last gets one half the time, so
        // texts both with and without a final line end occur.
        if (i + 1 < n || rng() % 2)
            text += breaks[brk(rng)];
    }
    return text;
}

} // namespace calfiles_test

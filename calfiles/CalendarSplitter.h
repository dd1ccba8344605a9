#pragma once
// Cutting one calendar file into one file per event, or per recurring series, at the text-line
// level.
//
// A series is the first complete event of a UID in a calendar that has no RECURRENCE-ID, with
// every complete event of the same calendar, the same UID and a RECURRENCE-ID (its changed
// occurrences), wherever they stand in the file. A series is one piece: the series' event
// first, then its changed occurrences in file order. Every other event (one without UID, one
// without end line, a changed occurrence whose series is not in its calendar) is a piece of its
// own. Pieces are numbered 1, 2, ... in the order of their first event (the series' event for a
// series). UID and RECURRENCE-ID count as properties of the event itself, not of a block inside
// it; the UID is compared as written, folded lines joined.
//
// Each piece is one calendar holding what its events need:
//   the current calendar's own lines: from its "BEGIN:VCALENDAR" (met outside an event; it starts
//     a new calendar) up to its first event, other blocks left out, the time-zone blocks among
//     them only when the piece refers to them;
//   the other time-zone blocks the piece refers to (by TZID, see CalendarZones.h), in file order:
//     a TZID is looked up in the piece's own calendar first (the first definition there, above or
//     below the event), and only when that calendar has none, the first definition in the file;
//   the events' non-empty lines from their start lines through their end lines;
//   "END:VCALENDAR".
// Blocks other than events and time zones met outside events (to-dos, journals, free/busy, any
// other) are left out, and so are calendar lines after the calendar's first event, so the output
// stays linear in the input. For the common file (calendar lines and time zones on top, then the
// events) a piece is the top of the file without the zones its events do not use, then its events.
// An event whose end line is missing (before the next start line or the end of the text) is left
// without end line and "END:VCALENDAR". An end line met outside an event is dropped. Markers are
// the whole line "BEGIN:VEVENT" / "BEGIN: VEVENT" and "END:VEVENT" / "END: VEVENT", ASCII letters
// compared without case.
//
// The source is read twice (three times when it holds changed occurrences): first to index its
// series and time zones and to check its bounds, then to write. Memory holds the current
// calendar's lines, one event, the index (the series that have changed occurrences, the time
// zones) and the series whose changed occurrences are still to come; past SplitLimits::pendingBytes
// the latter are written out and their files are completed when their last event comes.
#include "tasks/TaskContext.h"
#include "calfiles/CalendarText.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::calfiles {

struct SplitResult {
    // Event-start lines met, the one that stopped a cancelled run included.
    std::int64_t events = 0;
    // Piece files made (finished or not), numbered 1 to this.
    std::int64_t files = 0;
    // The run stopped at an event-start line because the cancel flag was set.
    bool cancelled = false;
};

// What a split holds in memory at most. A file past the first two bounds is not a calendar the
// program can read: the split raises EUnreadableCalendar naming the file and the line before it
// writes anything.
struct SplitLimits {
    // The current calendar's lines before its first event, its time-zone blocks among them and a
    // time-zone block being read.
    std::size_t calendarBytes = 4 * 1024 * 1024;
    // One event, or one line anywhere.
    std::size_t eventBytes = 64 * 1024 * 1024;
    // Series waiting for changed occurrences further down the file, before they go to disk.
    std::size_t pendingBytes = 16 * 1024 * 1024;
};

// Called with the path of each piece file once it is complete; a series' piece when its last
// event has been read, so not always in the order of the numbers.
using PieceCallback = std::function<void(const std::string& path)>;

// The name of piece file `number`: the target text, the source's file name, ".", the number,
// then the source's extension (from the last "." of its name; none when it has no "."). No
// delimiter is added: the target must end with one.
std::string PieceFileName(const std::string& source, const std::string& target, std::int64_t number);

// Splits the file `source` into files in the folder `target` (which must end with "/"). Reports
// the bytes read as progress (ToolControl::StartProgress with the file's size). Clears
// the cancel flag first; stops at the first event-start line met while it is set. Existing files
// of the same names are replaced. Raises EInOutError naming the path and the system's reason
// when the source cannot be opened or read or an event file cannot be created or written; the
// files already written stay.
SplitResult SplitCalendarFile(const std::string& source, const std::string& target,
                              ToolControl& control, const PieceCallback& onPiece = {},
                              const SplitLimits& limits = {});
// The same over bytes from any source that can go back to its start (it is read more than once);
// `sourceName` (a path or file name) names the piece files and the errors.
SplitResult SplitCalendarSource(ByteSource& source, const std::string& sourceName,
                                const std::string& target, ToolControl& control,
                                const PieceCallback& onPiece = {}, const SplitLimits& limits = {});
// The same, letting the task's window messages run and honouring its cancel flag.
SplitResult SplitCalendarFile(const std::string& source, const std::string& target,
                              TaskContext& context, const PieceCallback& onPiece = {});

// The same rules over bytes in memory: the texts of the piece files, in the order of their
// numbers, as they would be written to disk; EUnreadableCalendar names the file "text".
struct SplitPiece {
    std::int64_t number;
    std::string text;
};
std::vector<SplitPiece> SplitCalendarText(std::string_view bytes, ToolControl& control,
                                          SplitResult* result = nullptr, const SplitLimits& limits = {});

} // namespace ostrel::calfiles

#pragma once
// Cutting one calendar file into one file per event, at the text-line level.
//
// Each event file is one calendar holding what its event needs:
//   the current calendar's own lines: from its "BEGIN:VCALENDAR" (met outside an event; it starts
//     a new calendar) up to its first event, other blocks left out, the time-zone blocks among
//     them only when the event refers to them;
//   the other time-zone blocks the event refers to (by TZID, see CalendarZones.h; a TZID defined
//     twice keeps its first definition), in the order met;
//   the event's non-empty lines from its start line through its end line;
//   "END:VCALENDAR".
// Blocks other than events and time zones met outside events (to-dos, journals, free/busy, any
// other) are left out, and so are calendar lines after the calendar's first event, so the output
// stays linear in the input. For the common file (calendar lines and time zones on top, then the
// events) a piece is the top of the file without the zones its event does not use, then the event.
// An event whose end line is missing (before the next start line or the end of the text) is left
// without end line and "END:VCALENDAR". An end line met outside an event is dropped. Markers are
// the whole line "BEGIN:VEVENT" / "BEGIN: VEVENT" and "END:VEVENT" / "END: VEVENT", ASCII letters
// compared without case. An event is gathered in memory until it ends, so that the zones it
// refers to can stand before it.
#include "tasks/TaskContext.h"
#include "calfiles/CalendarText.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::calfiles {

struct SplitResult {
    // Event-start lines met, the one that stopped a cancelled run included; the files are
    // numbered 1 to this (or to one less after a cancel).
    std::int64_t events = 0;
    // Event files made (finished or not).
    std::int64_t files = 0;
    // The run stopped at an event-start line because the cancel flag was set.
    bool cancelled = false;
};

// Called with the path of each event file once it is closed, in the order of the events.
using PieceCallback = std::function<void(const std::string& path)>;

// The name of event file `number`: the target text, the source's file name, ".", the number,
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
                              ToolControl& control, const PieceCallback& onPiece = {});
// The same over bytes from any source; `sourceName` (a path or file name) names the event files.
SplitResult SplitCalendarSource(ByteSource& source, const std::string& sourceName,
                                const std::string& target, ToolControl& control,
                                const PieceCallback& onPiece = {});
// The same, letting the task's window messages run and honouring its cancel flag.
SplitResult SplitCalendarFile(const std::string& source, const std::string& target,
                              TaskContext& context, const PieceCallback& onPiece = {});

// The same rules over bytes in memory: the texts of the event files, in order, as they would be
// written to disk.
struct SplitPiece {
    std::int64_t number;
    std::string text;
};
std::vector<SplitPiece> SplitCalendarText(std::string_view bytes, ToolControl& control,
                                          SplitResult* result = nullptr);

} // namespace ostrel::calfiles

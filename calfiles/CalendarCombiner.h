#pragma once
// Joining the events of the calendar files of a folder into one calendar file, at the text-line
// level. Layout of a combined file:
//   BEGIN:VCALENDAR
//   PRODID:-//<maker's domain>//Ostrel//EN
//   VERSION:1.0                        (calendar kind 1, vCalendar)
//   VERSION:2.0 and METHOD:PUBLISH     (any other kind)
//   the time-zone blocks of the first source file
//   the event blocks of every source file, file by file, each file in its own order, and before
//     a file's events the time-zone blocks of later files that events of the combined file
//     refer to, once they are known to be needed
//   END:VCALENDAR
// Blocks are copied from their start line through their end line, empty lines left out; an end
// line met outside a block is not written. One in-block flag serves both passes and all files,
// so a file that ends inside a block carries the flag into the next pass or file. Every
// time-zone block goes out once, known by its TZID. The first file's are written as they stand
// (a TZID it defines twice keeps its first definition; the other is noted in the error log). A
// later file's time-zone blocks (looked for only outside its events, in a look at the file before
// its events are copied) are written only when an event of the combined file refers to them, so
// that a broken zone of a file without events does not spoil the combined file. A later file
// that defines a known TZID otherwise (definitions that differ only in their folding or line
// ends are one) has its definition written under "<TZID> (2)" (then "(3)", ...) and the TZID
// parameters of its events renamed to it, such lines unfolded; the error log notes each rename
// as information when the renamed definition is written.
#include "tasks/TaskContext.h"
#include "calfiles/CalendarText.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::calfiles {

// Row of the calendar-kind choice that means vCalendar; every other value means iCalendar.
inline constexpr int kCalTypeVCalendar = 1;

struct CombineResult {
    std::size_t sources = 0;       // files in the source list
    std::size_t filesRead = 0;     // files whose events were copied
    std::int64_t events = 0;       // event-start lines copied
    bool cancelled = false;        // the event pass stopped before a file
};

// The calendar kind a combined file is written as: iCalendar for a name ending in ".ics",
// vCalendar for one ending in ".vcs" (in any letter case), else `calType`, so that the version
// line matches the kind the name promises.
int CalTypeForOutput(const std::string& output, int calType);

// "PRODID:-//<maker's domain>//Ostrel//EN".
std::string ProductLine();

// Combines the calendar files of `sourceFolder` into the file `output`, which is created anew
// (its folder must exist). The folder is listed first: an output that is already one of the
// sources (compared by file identity, links followed) raises EInOutError naming both before
// anything is created or emptied; a new output inside the folder is not a source. Clears the
// cancel flag first; a cancel is honoured before each file of the event pass and still leaves a
// complete calendar. Raises EInOutError naming the path and the system's reason when the folder
// cannot be opened, the output cannot be created or written, or a source cannot be opened or
// read; the output then keeps what was written so far.
// Reports the files read of the event pass as progress (ToolControl::StartProgress with the number
// of sources).
CombineResult CombineCalendarFiles(const std::string& output, const std::string& sourceFolder,
                                   int calType, ToolControl& control);
// The same with the task's calendar kind, window messages and cancel flag.
CombineResult CombineCalendarFiles(const std::string& output, const std::string& sourceFolder,
                                   TaskContext& context);

// The same rules over texts in memory, in list order: the combined file's text.
std::string CombineCalendarTexts(const std::vector<std::string_view>& sources, int calType,
                                 ToolControl& control, CombineResult* result = nullptr);

} // namespace ostrel::calfiles

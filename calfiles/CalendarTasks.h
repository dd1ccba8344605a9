#pragma once
// Tasks 2 and 3 of the wizard: splitting one calendar file and combining a folder of them. The
// routines that do the work, for other tasks to call, are in CalendarSplitter.h and
// CalendarCombiner.h.
#include "tasks/TaskContext.h"

namespace ostrel {

// Both show their progress on the progress bar (bytes of the source read, files read).
//
// Splits the file of the first path field into the folder of the second, which it makes when
// missing (and removes again, where still empty, when the split fails). A file without any
// event raises EInOutError ("No event was found in <file>; nothing was written."), and one past
// the reader's bounds EUnreadableCalendar (CalendarSplitter.h), so that the run is reported as
// failed.
void SplitCalendar(TaskContext& context);
// Combines the folder of the first path field into the file of the second, as iCalendar or
// vCalendar as its extension says (CalTypeForOutput), else as the calendar kind. A folder without
// calendar files still gives an (empty) calendar; the finish text says that the folder held none.
void CombineCalendars(TaskContext& context);

} // namespace ostrel

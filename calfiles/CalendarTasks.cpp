#include "calfiles/CalendarTasks.h"

#include "platform/Exceptions.h"

namespace ostrel {

// Replaced by the splitter and combiner.
void SplitCalendar(TaskContext&) { throw Exception("Splitting is not available in this build"); }
void CombineCalendars(TaskContext&) { throw Exception("Combining is not available in this build"); }

} // namespace ostrel

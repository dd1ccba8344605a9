#include "import/ImportTasks.h"

#include "platform/Exceptions.h"

namespace ostrel {

// The import tasks are not built yet: they say so instead of pretending to succeed.
void ImportCalendars(TaskContext&) { throw Exception("Importing calendar files is not available in this build"); }
void ImportInternetCalendar(TaskContext&) { throw Exception("Importing an internet calendar is not available in this build"); }

} // namespace ostrel

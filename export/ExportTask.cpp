#include "export/ExportTask.h"

#include "platform/Exceptions.h"

namespace ostrel {

// The export task is not built yet: it says so instead of pretending to succeed.
void ExportCalendar(TaskContext&) { throw Exception("Exporting is not available in this build"); }

} // namespace ostrel

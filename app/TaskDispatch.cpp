#include "app/TaskContext.h"

#include "calfiles/CalendarTasks.h"
#include "export/ExportTask.h"
#include "import/ImportTasks.h"

namespace ostrel {

void RunTask(TaskContext& context)
{
    switch (context.values.tasks) {
    case kTaskImportFiles: ImportCalendars(context); break;
    case kTaskExport: ExportCalendar(context); break;
    case kTaskSplit: SplitCalendar(context); break;
    case kTaskCombine: CombineCalendars(context); break;
    case kTaskInternetCalendar: ImportInternetCalendar(context); break;
    default: break;
    }
}

} // namespace ostrel

/*
 * Dispatches the wizard's chosen task and reports its end on the finish page: a stop request wins
 * over both success and failure, and any other error is reported, then rethrown.
 */
#include "app/TaskDispatch.h"

#include "calfiles/CalendarTasks.h"
#include "export/ExportTask.h"
#include "import/ImportTasks.h"
#include "tasks/TaskLog.h"

#include <exception>

namespace ostrel {

void RunTask(TaskContext& context)
{
    // Any other value reaches default and runs nothing.
    switch (context.values.tasks) {
    case kTaskImportFiles: ImportCalendars(context); break;
    case kTaskExport: ExportCalendar(context); break;
    case kTaskSplit: SplitCalendar(context); break;
    case kTaskCombine: CombineCalendars(context); break;
    case kTaskInternetCalendar: ImportInternetCalendar(context); break;
    default: break;
    }
}

namespace {

TaskOutcome ReportCancelled(TaskContext& context)
{
    context.host.HideProgress();
    context.host.SetFinishPage(CancelledText(context.doneSoFar), kCancelledSubtitle);
    LogTaskInformation(CancelledSentence(context.doneSoFar));
    return TaskOutcome::Cancelled;
}

} // namespace

TaskOutcome RunTaskReportingFailure(TaskContext& context, const std::string& logPath,
                                    const std::atomic<bool>& stopRequested)
{
    try {
        RunTask(context);
    } catch (const std::exception& error) {
        // Checked before reporting the failure, so an error raised by the user's stop becomes a
        // cancel and is not rethrown.
        if (stopRequested)
            return ReportCancelled(context);
        context.host.HideProgress();
        context.host.SetFinishPage(FailureText(error.what(), context.doneSoFar, logPath), kFailedSubtitle);
        // The bare throw passes on the original exception with its own type.
        throw;
    }
    if (stopRequested)
        return ReportCancelled(context);
    return TaskOutcome::Ended;
}

} // namespace ostrel

#pragma once
// Task dispatch: the wizard's Tasks row picks the task that runs.
#include "tasks/TaskContext.h"

#include <string>

namespace ostrel {

// Runs the task selected by values.tasks; nothing for an index outside 0 to 4.
void RunTask(TaskContext& context);

enum class TaskOutcome { Ended, Cancelled };

// RunTask for the window and the command line alike: when an error ends the task, the finish
// page says that it failed (FailureText, naming the error log at logPath) before the error goes
// on to the caller, which has already been logged where it was raised. When the user asked the
// task to stop (`stopRequested`, set together with the cancel flag, which tools reset for their
// own runs), the finish page says so and how far the task got (CancelledText), also when the
// stop made it fail; the error log has that as information, and Cancelled is returned.
TaskOutcome RunTaskReportingFailure(TaskContext& context, const std::string& logPath,
                                    const std::atomic<bool>& stopRequested);

} // namespace ostrel

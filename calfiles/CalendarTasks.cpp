#include "calfiles/CalendarTasks.h"

#include "calfiles/CalendarCombiner.h"
#include "calfiles/CalendarSplitter.h"

namespace ostrel {
void SplitCalendar(TaskContext& context)
{
    context.host.SetFinishPage("Splitting calendar...", kRunningSubtitle);
    calfiles::SplitCalendarFile(context.values.edit1, context.values.edit2, context);
    context.host.SetFinishPage(
        FinishText("Separate calendars can be found in <b>" + context.values.edit2), kFinishSubtitle);
}

void CombineCalendars(TaskContext& context)
{
    context.host.SetFinishPage("Combining calendars...", kRunningSubtitle);
    calfiles::CombineCalendarFiles(context.values.edit2, context.values.edit1, context);
    context.host.SetFinishPage(
        FinishText("Combined calendar can be found in <b>" + context.values.edit2), kFinishSubtitle);
}

} // namespace ostrel

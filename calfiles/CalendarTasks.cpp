#include "calfiles/CalendarTasks.h"

#include "calfiles/CalendarCombiner.h"
#include "calfiles/CalendarSplitter.h"
#include "platform/Exceptions.h"

namespace ostrel {
void SplitCalendar(TaskContext& context)
{
    context.host.SetFinishPage("Splitting calendar...", kRunningSubtitle);
    calfiles::ToolControl control = calfiles::TaskToolControl(context, calfiles::TaskProgress::ProgressBar);
    const calfiles::SplitResult result = calfiles::SplitCalendarFile(context.values.edit1, context.values.edit2, control);
    if (result.events == 0)
        throw EInOutError("No event was found in " + context.values.edit1 + "; nothing was written.");
    // The finish text gets the page's whole room, as after the store tasks.
    context.host.HideProgress();
    context.host.SetFinishPage(
        FinishText("Separate calendars can be found in <b>" + context.values.edit2), kFinishSubtitle);
}

void CombineCalendars(TaskContext& context)
{
    context.host.SetFinishPage("Combining calendars...", kRunningSubtitle);
    // The options page is not offered for this task, so the kind chosen for an earlier export
    // yields to what the combined file's name says.
    calfiles::ToolControl control = calfiles::TaskToolControl(context, calfiles::TaskProgress::ProgressBar);
    const calfiles::CombineResult result = calfiles::CombineCalendarFiles(
        context.values.edit2, context.values.edit1,
        calfiles::CalTypeForOutput(context.values.edit2, context.values.calType), control);
    context.host.HideProgress();
    if (result.sources == 0) {
        context.host.SetFinishPage("The folder <b>" + context.values.edit1 +
                                       "</b> held no calendar files (.ics, .vcs).<p>The combined calendar <b>" +
                                       context.values.edit2 + "</b> is empty.<p>" + kClickFinishSentence,
                                   kFinishSubtitle);
        return;
    }
    context.host.SetFinishPage(
        FinishText("Combined calendar can be found in <b>" + context.values.edit2), kFinishSubtitle);
}

} // namespace ostrel

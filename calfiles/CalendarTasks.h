#pragma once
// Tasks 2 and 3 of the wizard: splitting one calendar file and combining a folder of them.
#include "app/TaskContext.h"

namespace ostrel {

void SplitCalendar(TaskContext& context);
void CombineCalendars(TaskContext& context);

} // namespace ostrel

#pragma once
// Tasks 0 and 4: importing calendar files and an internet calendar into a store folder.
#include "tasks/TaskContext.h"

namespace ostrel {

void ImportCalendars(TaskContext& context);
void ImportInternetCalendar(TaskContext& context);

} // namespace ostrel

#pragma once
// Task 1: exporting a store folder to calendar files.
#include "tasks/TaskContext.h"

namespace ostrel {

void ExportCalendar(TaskContext& context);

} // namespace ostrel

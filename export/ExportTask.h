#pragma once
// Task 1: exporting a store folder to calendar files, one per appointment or one for the folder.
#include "tasks/TaskContext.h"

namespace ostrel {

// Exports the task's folder (outlook::OpenTaskFolder) into the folder of the second path field.
// One file per appointment, named after its subject (never replacing a file), or, with the
// one-file box checked, one combined file "<folder name> (<n> items)<ext>" built from per-item
// files in a temporary folder of its own. Items whose message class does not contain
// "IPM.Appointment" are passed over; an error of a single item skips that item silently. An
// error outside the items (temporary folder, collection, a filter the store rejects) leaves the
// task after the combined file has been written, the progress bar hidden and the temporary
// folder removed; the finish text then comes from the caller.
void ExportCalendar(TaskContext& context);

} // namespace ostrel

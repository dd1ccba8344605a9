#pragma once
// The store folder that a store task (import, internet calendar, export) works on.
#include "outlook/RdoOperations.h"
#include "tasks/TaskContext.h"

#include <optional>

namespace ostrel::outlook {

// True when the third command-line argument names the folder by its store path ("\\...").
bool NamesFolderByPath(const std::string& paramStr3);

// Opens the task's folder: by the store path of the third command-line argument when it names
// one (an error there goes on to the caller); else, when the first path field holds a store path
// ("\\..."), by the stored FolderEntryID and FolderStoreID if that folder's path is the field's
// text (the folder picked with Browse), otherwise by the field's path; else by the stored
// identity. When no folder opens (empty keys, a deleted folder, a path no store has, no
// session), the folder field is cleared, "Calendar folder unavailable. Try running the wizard
// again." is shown, the window is asked to close, and nothing is returned.
std::optional<RdoFolder> OpenTaskFolder(TaskContext& context);

} // namespace ostrel::outlook

#include "outlook/TaskFolder.h"

namespace ostrel::outlook {

bool NamesFolderByPath(const std::string& paramStr3)
{
    return paramStr3.rfind("\\\\", 0) == 0;
}

namespace {

std::optional<RdoFolder> OpenStoredFolder(TaskContext& context)
{
    try {
        const std::string entryId = context.settings.ReadValue("FolderEntryID", "");
        const std::string storeId = context.settings.ReadValue("FolderStoreID", "");
        return context.session.GetFolderFromID(entryId, storeId);
    } catch (const std::exception&) {
        // Already in the error log where it was raised; the user is told in plain words.
    }
    return std::nullopt;
}

std::optional<RdoFolder> OpenTypedFolder(TaskContext& context)
{
    const std::string& typed = context.values.edit1;
    if (std::optional<RdoFolder> stored = OpenStoredFolder(context)) {
        try {
            if (stored->FolderPath() == typed)
                return stored;
        } catch (const std::exception&) {
            // Already in the error log; the typed path decides below.
        }
    }
    try {
        return context.session.GetFolderFromPath(typed);
    } catch (const std::exception&) {
        // Already in the error log where it was raised; the user is told in plain words.
    }
    return std::nullopt;
}

} // namespace

std::optional<RdoFolder> OpenTaskFolder(TaskContext& context)
{
    if (NamesFolderByPath(context.paramStr3))
        return context.session.GetFolderFromPath(context.paramStr3);
    // The first field still showing the folder picked with Browse means the stored identity;
    // another store path typed there means that folder.
    std::optional<RdoFolder> folder =
        NamesFolderByPath(context.values.edit1) ? OpenTypedFolder(context) : OpenStoredFolder(context);
    if (folder)
        return folder;
    context.host.ClearFolderField();
    context.host.ShowMessage(kFolderUnavailableMessage);
    context.host.RequestClose();
    return std::nullopt;
}

} // namespace ostrel::outlook

#include "outlook/TaskFolder.h"

namespace ostrel::outlook {

bool NamesFolderByPath(const std::string& paramStr3)
{
    return paramStr3.rfind("\\\\", 0) == 0;
}

std::optional<RdoFolder> OpenTaskFolder(TaskContext& context)
{
    if (NamesFolderByPath(context.paramStr3))
        return context.session.GetFolderFromPath(context.paramStr3);
    try {
        const std::string entryId = context.settings.ReadValue("FolderEntryID", "");
        const std::string storeId = context.settings.ReadValue("FolderStoreID", "");
        return context.session.GetFolderFromID(entryId, storeId);
    } catch (const std::exception&) {
        // Already in the error log where it was raised; the user is told in plain words.
    }
    context.host.ClearFolderField();
    context.host.ShowMessage(kFolderUnavailableMessage);
    context.host.RequestClose();
    return std::nullopt;
}

} // namespace ostrel::outlook

/*
 * Creates a fresh private folder under the user's temporary folder, named by CreateGuid, and
 * deletes it exactly once, through either Remove or the destructor.
 */
#include "diagnostics/TemporaryFolder.h"

#include "diagnostics/VexUtils.h"
#include "platform/Exceptions.h"
#include "platform/Paths.h"
#include "platform/Shell.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace ostrel {

TTemporaryFolder::TTemporaryFolder()
{
    const std::string guid = CreateGuid();
    if (guid.empty())
        throw Exception("No name could be made for a temporary folder: the system's random source failed");
    const std::string parent = platform::TempFolder();
    const std::string path = platform::IncludeTrailingPathDelimiter(parent) + guid;
    // The folder itself must be new and ours alone; only its parents may exist already.
    platform::ForceDirectories(parent);
    // mkdir fails if the name already exists, so an existing folder is never taken over; mode 0700
    // keeps the folder to this user.
    if (::mkdir(path.c_str(), 0700) != 0)
        throw EInOutError("Cannot create the temporary folder " + path + ": " + std::strerror(errno));
    path_ = path + "/";
}

TTemporaryFolder::~TTemporaryFolder()
{
    Remove();
}

void TTemporaryFolder::Remove() noexcept
{
    if (removed_)
        return;
    // The flag is set before deleting, so a second call, such as the destructor after Remove, does
    // nothing.
    removed_ = true;
    platform::DeleteFolderSilently(path_, betweenEntries_);
}

} // namespace ostrel

/*
 * Creates a GUID-named, owner-only folder under the temporary folder and deletes it with its
 * contents once, through Remove or the destructor.
 */
#include "export/TempWorkFolder.h"

#include "diagnostics/VexUtils.h"
#include "platform/Exceptions.h"
#include "platform/Paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace ostrel {

TempWorkFolder::TempWorkFolder()
{
    const std::string guid = CreateGuid();
    if (guid.empty())
        throw Exception("No GUID could be made for a temporary folder");
    const std::string parent = platform::TempFolder();
    platform::ForceDirectories(parent);
    const std::string folder = parent + "/" + guid;
    // mkdir fails on an existing folder instead of adopting it.
    if (mkdir(folder.c_str(), 0700) != 0)
        throw EInOutError("Cannot create the temporary folder \"" + folder + "\": " + std::strerror(errno));
    path_ = folder + "/";
}

TempWorkFolder::~TempWorkFolder()
{
    Remove();
}

void TempWorkFolder::Remove() noexcept
{
    if (removed_)
        return;
    // Set before deleting, so a failed remove_all is not retried by the destructor.
    removed_ = true;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

} // namespace ostrel

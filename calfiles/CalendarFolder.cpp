#include "calfiles/CalendarFolder.h"

#include "platform/Exceptions.h"
#include "platform/Paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::calfiles {
namespace {

[[noreturn]] void RaiseFolderError(const char* verb, const std::string& folder, int error)
{
    throw EInOutError(std::string("Cannot ") + verb + " folder \"" + folder + "\". " +
                      std::system_category().message(error));
}

bool HasCalendarExtension(const char* name) noexcept
{
    const std::size_t length = std::strlen(name);
    if (length < 4)
        return false;
    const char* ext = name + length - 4;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (ext[0] != '.')
        return false;
    const char a = lower(ext[1]), b = lower(ext[2]), c = lower(ext[3]);
    return (a == 'i' && b == 'c' && c == 's') || (a == 'v' && b == 'c' && c == 's');
}

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// What the listing needs to know about an existing output file, which must not be a source.
struct OutputIdentity {
    bool exists = false;
    FileIdentity identity;
    // Every regular file must be compared (the output lies in the listed folder or has other
    // names); otherwise only entries that are links or of unknown type can be the output.
    bool compareAll = false;
};

// The calendar files of an open folder, in listing order. An entry that is the output file
// (links followed) stops the listing with an error that names both.
std::vector<std::string> ListCalendarFiles(DIR* dir, const OutputIdentity& output, const std::string& folder,
                                           const std::string& outputPath)
{
    std::vector<std::string> names;
    const int folderFd = ::dirfd(dir);
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0)
                RaiseFolderError("read", folder, errno);
            break;
        }
        if (!HasCalendarExtension(entry->d_name))
            continue;
        const unsigned char type = entry->d_type;
        if (type != DT_REG && type != DT_LNK && type != DT_UNKNOWN)
            continue;
        if (type != DT_REG || (output.exists && output.compareAll)) {
            struct stat st {};
            if (::fstatat(folderFd, entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode))
                continue;  // a dangling link or one to a folder
            if (output.exists && FileIdentity{st.st_dev, st.st_ino} == output.identity) {
                throw EInOutError("Cannot create file \"" + outputPath + "\". It is the file \"" +
                                  platform::IncludeTrailingPathDelimiter(folder) + entry->d_name +
                                  "\" of the folder to combine.");
            }
        }
        names.emplace_back(entry->d_name);
    }
    return names;
}

OutputIdentity IdentityOf(const std::string& outputPath, DIR* dir)
{
    OutputIdentity output;
    struct stat outputStat {}, folderStat {}, outputFolderStat {};
    if (::stat(outputPath.c_str(), &outputStat) != 0 || !S_ISREG(outputStat.st_mode))
        return output;  // nothing there yet (or nothing a source could be)
    output.exists = true;
    output.identity = {outputStat.st_dev, outputStat.st_ino};
    // The folder the file itself lies in, the output's links followed.
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(outputPath.c_str(), nullptr), &std::free);
    const std::string outputFolder = resolved ? platform::ExtractFilePath(resolved.get()) : std::string();
    const bool known = resolved && ::fstat(::dirfd(dir), &folderStat) == 0 &&
                       ::stat(outputFolder.empty() ? "/" : outputFolder.c_str(), &outputFolderStat) == 0;
    output.compareAll = !known || outputStat.st_nlink != 1 ||
                        (folderStat.st_dev == outputFolderStat.st_dev &&
                         folderStat.st_ino == outputFolderStat.st_ino);
    return output;
}

} // namespace

CalendarFolder::CalendarFolder(const std::string& folder) : folder_(folder), dir_(::opendir(folder.c_str()))
{
    if (!dir_)
        RaiseFolderError("open", folder, errno);
}

std::vector<std::string> CalendarFolder::CalendarFileNames(const std::string& output) const
{
    const OutputIdentity identity = output.empty() ? OutputIdentity{} : IdentityOf(output, dir_.get());
    return ListCalendarFiles(dir_.get(), identity, folder_, output);
}

int CalendarFolder::Handle() const noexcept
{
    return ::dirfd(dir_.get());
}

std::vector<std::string> FindCalendarFiles(const std::string& folder)
{
    const std::string root = platform::IncludeTrailingPathDelimiter(folder);
    std::vector<std::string> paths = CalendarFolder(folder).CalendarFileNames();
    for (auto& name : paths)
        name.insert(0, root);
    return paths;
}

} // namespace ostrel::calfiles

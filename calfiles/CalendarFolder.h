#pragma once
// The calendar files of a folder, as the import and the combine find them.
#include <dirent.h>

#include <memory>
#include <string>
#include <vector>

namespace ostrel::calfiles {

// The full paths of the calendar files lying directly in the folder: regular files (links
// followed) whose names end in ".ics" or ".vcs" in any letter case, in the order the folder
// listing returns them. Raises EInOutError naming the folder when it cannot be opened or read.
std::vector<std::string> FindCalendarFiles(const std::string& folder);

// A folder held open while its calendar files are read, so that the files read are those listed.
class CalendarFolder {
public:
    // Raises EInOutError naming the folder when it cannot be opened.
    explicit CalendarFolder(const std::string& folder);
    // The names (without folder) of its calendar files, as FindCalendarFiles finds them. An entry
    // that is the existing file `output` (compared by file identity, links followed) raises
    // EInOutError naming both; an empty `output` is none.
    std::vector<std::string> CalendarFileNames(const std::string& output = {}) const;
    // The open folder's descriptor, for opening its files by name.
    int Handle() const noexcept;

private:
    struct Closer {
        void operator()(DIR* dir) const noexcept { ::closedir(dir); }
    };
    std::string folder_;
    std::unique_ptr<DIR, Closer> dir_;
};

} // namespace ostrel::calfiles

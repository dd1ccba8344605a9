#pragma once
// A working folder of a task's own: "<temporary folder>/<GUID>/", created on construction and
// removed with everything in it on every way out.
#include <string>

namespace ostrel {

class TempWorkFolder {
public:
    // Creates the folder (and any missing parents of the temporary folder). Raises Exception when
    // no GUID can be made, and EInOutError when the folder cannot be created or already exists:
    // only a folder made here is ever removed.
    TempWorkFolder();
    // Removes the folder and its contents, silently.
    ~TempWorkFolder();
    TempWorkFolder(const TempWorkFolder&) = delete;
    TempWorkFolder& operator=(const TempWorkFolder&) = delete;

    // The folder, ending with "/".
    const std::string& path() const { return path_; }
    // Removes the folder now (the destructor then has nothing left to do). Errors are ignored.
    void Remove() noexcept;

private:
    std::string path_;
    bool removed_ = false;
};

} // namespace ostrel

#pragma once
// A folder of one run's own inside the user's temporary folder, named by a new GUID in its braced
// upper-case form, removed with everything in it on every way out of the scope that made it.
// Used by the tasks that work through a temporary folder (import, internet calendar, export).
#include <functional>
#include <string>

namespace ostrel {

class TTemporaryFolder {
public:
    // Creates the folder (and any missing parents). Raises Exception when no GUID can be made
    // (the user's temporary folder itself is never used in its place) or when the folder cannot
    // be created.
    TTemporaryFolder();
    // Deletes the folder and its contents; failures are ignored.
    ~TTemporaryFolder();
    TTemporaryFolder(const TTemporaryFolder&) = delete;
    TTemporaryFolder& operator=(const TTemporaryFolder&) = delete;

    // The folder's path, ending with "/".
    const std::string& Path() const { return path_; }
    // Deletes the folder now (the destructor then has nothing left to do); failures are ignored.
    void Remove() noexcept;
    // From now on, removal calls `betweenEntries` after each entry removed (the window's
    // messages, so that a folder of many files does not freeze it).
    void RemoveWhileRunning(std::function<void()> betweenEntries) { betweenEntries_ = std::move(betweenEntries); }

private:
    std::string path_;
    std::function<void()> betweenEntries_;
    bool removed_ = false;
};

} // namespace ostrel

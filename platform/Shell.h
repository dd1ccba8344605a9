#pragma once
// Starting other programs and removing folders the way the desktop shell would.
#include <functional>
#include <string>
#include <vector>

namespace ostrel::platform {

// Starts argv[0] (looked up on PATH unless it holds a "/") with the given arguments, detached:
// never through a shell line, never waited for. False when the program could not be started.
bool ShellExecute(const std::vector<std::string>& argv) noexcept;

// Opens a document or web address with the desktop's handler (xdg-open).
bool ShellOpen(const std::string& target) noexcept;

// The full path of a program found on PATH, or empty.
std::string FindOnPath(const std::string& program);

// Deletes the folder and everything in it; errors are ignored.
void DeleteFolderSilently(const std::string& path) noexcept;
// The same, calling `betweenEntries` after each file or folder removed (a large folder takes
// a while, and the window's messages run meanwhile).
void DeleteFolderSilently(const std::string& path, const std::function<void()>& betweenEntries) noexcept;

} // namespace ostrel::platform

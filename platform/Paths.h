#pragma once
// Folders and program paths the desktop platform would give us.
#include <string>

namespace ostrel::platform {

// The user's roaming application-data folder: $XDG_CONFIG_HOME, else ~/.config. No trailing "/".
std::string AppDataFolder();
// The per-user data folder: $XDG_DATA_HOME, else ~/.local/share.
std::string DataHomeFolder();
// The machine-wide common program files folder (the install prefix's library folder).
std::string CommonFilesFolder();
// Tests point the common files folder elsewhere; an empty text restores the built-in one.
void SetCommonFilesFolderOverride(const std::string& folder);
// The user's temporary folder: $TMPDIR, else /tmp. No trailing "/".
std::string TempFolder();
// The user's desktop folder when it exists, else the home folder.
std::string DesktopFolder();
// The user's home folder ($HOME, else the password database).
std::string HomeFolder();

// Full path of the running program file, and its file name part.
std::string ProgramPath();
std::string ProgramFileName();
// Folder of the running program file, without a trailing delimiter.
std::string ProgramFolder();

// Everything up to and including the last "/" (empty when there is none).
std::string ExtractFilePath(const std::string& path);
// Everything after the last "/".
std::string ExtractFileName(const std::string& path);
// The path with a "/" appended unless it already ends with one.
std::string IncludeTrailingPathDelimiter(const std::string& path);

// Creates the folder and every missing parent; reports success instead of raising.
bool ForceDirectories(const std::string& path) noexcept;
bool DirectoryExists(const std::string& path) noexcept;
// True when a regular file (or a link to one) exists at the path.
bool FileExists(const std::string& path) noexcept;

} // namespace ostrel::platform

/*
 * Resolves per-user and machine folders from environment variables with fixed fallbacks, reads the
 * running program's path through /proc/self/exe, and splits paths and checks what exists. Folder
 * results pass through StripTrailingDelimiter. The only mutable state is the common files
 * override, guarded by a mutex.
 */
#include "Paths.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <pwd.h>
#include <unistd.h>

#ifndef OSTREL_COMMON_FILES_DIR
#define OSTREL_COMMON_FILES_DIR "/usr/local/lib"
#endif

namespace ostrel::platform {
namespace {

std::string EnvOr(const char* name, const std::string& fallback)
{
    const char* value = std::getenv(name);
    // An empty variable counts as unset, so the fallback is used.
    return (value && *value) ? std::string(value) : fallback;
}

std::string StripTrailingDelimiter(std::string path)
{
    // Stops at one character so the root stays "/", for example "///" becomes "/".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::mutex overrideMutex;
std::string commonFilesOverride;

} // namespace

std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return StripTrailingDelimiter(home);
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return StripTrailingDelimiter(pw->pw_dir);
    return "/";
}

std::string AppDataFolder()
{
    return StripTrailingDelimiter(EnvOr("XDG_CONFIG_HOME", HomeFolder() + "/.config"));
}

std::string DataHomeFolder()
{
    return StripTrailingDelimiter(EnvOr("XDG_DATA_HOME", HomeFolder() + "/.local/share"));
}

std::string CommonFilesFolder()
{
    std::lock_guard lock(overrideMutex);
    // An empty override means none was set or it was cleared with empty text.
    return commonFilesOverride.empty() ? std::string(OSTREL_COMMON_FILES_DIR) : commonFilesOverride;
}

void SetCommonFilesFolderOverride(const std::string& folder)
{
    std::lock_guard lock(overrideMutex);
    commonFilesOverride = StripTrailingDelimiter(folder);
}

std::string TempFolder()
{
    return StripTrailingDelimiter(EnvOr("TMPDIR", "/tmp"));
}

std::string DesktopFolder()
{
    std::string desktop = EnvOr("XDG_DESKTOP_DIR", HomeFolder() + "/Desktop");
    return DirectoryExists(desktop) ? StripTrailingDelimiter(desktop) : HomeFolder();
}

std::string ProgramPath()
{
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Gives empty text when the link cannot be read, and ProgramFileName and ProgramFolder then
    // give empty text as well.
    return ec ? std::string() : path.string();
}

std::string ProgramFileName()
{
    return ExtractFileName(ProgramPath());
}

std::string ProgramFolder()
{
    std::string folder = ExtractFilePath(ProgramPath());
    // Drops the slash that ExtractFilePath keeps: "/usr/bin/app" gives "/usr/bin/" and then
    // "/usr/bin", while for "/app" the lone "/" is kept.
    if (folder.size() > 1)
        folder.pop_back();
    return folder;
}

std::string ExtractFilePath(const std::string& path)
{
    auto pos = path.rfind('/');
    return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

std::string ExtractFileName(const std::string& path)
{
    auto pos = path.rfind('/');
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string IncludeTrailingPathDelimiter(const std::string& path)
{
    return (!path.empty() && path.back() == '/') ? path : path + '/';
}

bool ForceDirectories(const std::string& path) noexcept
{
    if (path.empty())
        return false;
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    // Creation errors are ignored. Success is judged by whether the folder exists afterwards, so a
    // folder that was already there returns true.
    return DirectoryExists(path);
}

bool DirectoryExists(const std::string& path) noexcept
{
    std::error_code ec;
    // The error_code overloads report failure as false instead of throwing, as noexcept requires.
    return !path.empty() && std::filesystem::is_directory(path, ec);
}

bool FileExists(const std::string& path) noexcept
{
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

} // namespace ostrel::platform

#include "Shell.h"

#include <cstdlib>
#include <filesystem>
#include <vector>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ostrel::platform {

std::string FindOnPath(const std::string& program)
{
    if (program.find('/') != std::string::npos)
        return access(program.c_str(), X_OK) == 0 ? program : std::string();
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = end > start ? dirs.substr(start, end - start) : std::string(1, '.');
        candidate += '/';
        candidate += program;
        if (access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate))
            return candidate;
        start = end + 1;
    }
    return {};
}

bool ShellExecute(const std::vector<std::string>& argv) noexcept
{
    try {
        if (argv.empty())
            return false;
        std::string program = FindOnPath(argv[0]);
        if (program.empty())
            return false;
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);

        // Double fork through posix_spawn is not possible, so spawn directly and reap the child
        // from a short-lived waiter process: the started program must outlive us unawaited
        // without leaving a zombie behind.
        pid_t waiter = fork();
        if (waiter < 0)
            return false;
        if (waiter == 0) {
            setsid();
            pid_t child = 0;
            int rc = posix_spawn(&child, program.c_str(), nullptr, nullptr, args.data(), environ);
            _exit(rc == 0 ? 0 : 127);
        }
        int status = 0;
        while (waitpid(waiter, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    } catch (...) {
        return false;
    }
}

bool ShellOpen(const std::string& target) noexcept
{
    try {
        return ShellExecute({"xdg-open", target});
    } catch (...) {
        return false;
    }
}

void DeleteFolderSilently(const std::string& path) noexcept
{
    if (path.empty())
        return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

void DeleteFolderSilently(const std::string& path, const std::function<void()>& betweenEntries) noexcept
{
    if (path.empty())
        return;
    if (!betweenEntries) {
        DeleteFolderSilently(path);
        return;
    }
    namespace fs = std::filesystem;
    try {
        // Entries go one by one, the deepest first, so that the caller's messages run between
        // them; links are removed, never followed.
        std::vector<fs::path> folders;
        std::error_code ec;
        fs::recursive_directory_iterator it(path, fs::directory_options::none, ec);
        for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) {
                folders.push_back(it->path());
                continue;
            }
            fs::remove(it->path(), ec);
            betweenEntries();
        }
        for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
            fs::remove(*folder, ec);
            betweenEntries();
        }
    } catch (...) {
        // The caller's messages may raise; what is left goes below all the same.
    }
    DeleteFolderSilently(path);
}

} // namespace ostrel::platform

#pragma once
// Small helpers shared by the tests: an owned temporary folder, environment changes that are
// undone, file reading and writing, and running a program with a chosen environment while
// capturing what it prints.
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ostrel::testing {

// A fresh folder under the temporary folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-test-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir()
    {
        // A test may have taken away the folder's own permissions; give them back first.
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // A name inside the folder, as text.
    std::string File(const std::string& name) const { return (path_ / name).string(); }
    std::string operator/(const std::string& name) const { return File(name); }
    // The folder as text with a trailing "/", the way folder names are often handed over.
    std::string Folder() const { return path_.string() + "/"; }

private:
    std::filesystem::path path_;
};

// Sets an environment variable for the lifetime of the object (a null value removes it) and
// puts back what was there before.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
    ~ScopedEnv()
    {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// The whole file; a file that cannot be opened is an error of the test.
inline std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes (or replaces) a file, creating the folders above it.
inline void WriteFile(const std::filesystem::path& path, std::string_view bytes)
{
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

struct ProcessResult {
    int exitStatus = -1;   // the exit code, or 128 + signal
    std::string out;
    std::string err;
};

// A program started and not yet waited for; its output goes to two files in the scratch folder.
struct StartedProcess {
    pid_t pid = -1;  // -1: it could not be started
    std::string outPath, errPath;
};

// Starts a program with the current environment changed by `env` (an empty value removes the
// variable). Its standard input is `inputFd` when one is given (the caller keeps and closes it),
// /dev/null otherwise.
inline StartedProcess StartProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                                   const std::filesystem::path& scratch, int inputFd = -1)
{
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq != std::string::npos)
            merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [k, v] : env) {
        if (v.empty())
            merged.erase(k);
        else
            merged[k] = v;
    }
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : merged)
        envStrings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args)
        argp.push_back(a.data());
    argp.push_back(nullptr);

    StartedProcess started;
    started.outPath = (scratch / ".stdout").string();
    started.errPath = (scratch / ".stderr").string();
    const std::string& outPath = started.outPath;
    const std::string& errPath = started.errPath;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (inputFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, inputFd, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc == 0)
        started.pid = pid;
    return started;
}

// Waits for a started program and collects what it wrote.
inline ProcessResult WaitProcess(const StartedProcess& started)
{
    ProcessResult result;
    if (started.pid < 0)
        return result;
    int status = 0;
    while (waitpid(started.pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = ReadFile(started.outPath);
    result.err = ReadFile(started.errPath);
    std::filesystem::remove(started.outPath);
    std::filesystem::remove(started.errPath);
    return result;
}

// Runs a program as StartProcess does and waits for it.
inline ProcessResult RunProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                                const std::filesystem::path& scratch)
{
    return WaitProcess(StartProcess(argv, env, scratch));
}

// Runs a program as StartProcess does with `input` on its standard input (through a pipe, never
// a file), and waits for it.
inline ProcessResult RunProcessWithInput(const std::vector<std::string>& argv,
                                         const std::map<std::string, std::string>& env, const std::string& input,
                                         const std::filesystem::path& scratch)
{
    // Both ends close on exec: the program gets the reading end only, as its standard input.
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return {};
    const StartedProcess started = StartProcess(argv, env, scratch, pipeFds[0]);
    close(pipeFds[0]);
    if (started.pid >= 0) {
        // A program that ends without reading its input must not end the test with SIGPIPE.
        struct sigaction ignore {}, previous{};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &previous);
        std::size_t done = 0;
        while (done < input.size()) {
            const ssize_t n = write(pipeFds[1], input.data() + done, input.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        sigaction(SIGPIPE, &previous, nullptr);
    }
    close(pipeFds[1]);
    return WaitProcess(started);
}

#ifdef OSTREL_SOURCE_DIR
// The events of calendar files (or folders of .ics files) as an independent reader,
// python3-icalendar through tests/export/ical_events.py, lists them: one line per event, sorted.
// nullopt when that reader is not installed; a failure of the reader throws with its errors.
inline std::optional<std::string> IndependentCalendarReading(const std::vector<std::string>& paths,
                                                             const std::filesystem::path& scratch)
{
    if (!std::filesystem::exists("/usr/bin/python3"))
        return std::nullopt;
    std::vector<std::string> args = {"/usr/bin/python3", std::string(OSTREL_SOURCE_DIR) + "/tests/export/ical_events.py"};
    args.insert(args.end(), paths.begin(), paths.end());
    ProcessResult r = RunProcess(args, {}, scratch);
    if (r.exitStatus == 77)
        return std::nullopt;
    if (r.exitStatus != 0)
        throw std::runtime_error("the independent calendar reader failed: " + r.err);
    return r.out;
}
#endif

// The environment that keeps a program away from the real home and display.
inline std::map<std::string, std::string> IsolatedEnvironment(const TempDir& home)
{
    return {{"HOME", home / "home"},
            {"XDG_CONFIG_HOME", home / "config"},
            {"XDG_DATA_HOME", home / "data"},
            {"XDG_CACHE_HOME", home / "cache"},
            {"TMPDIR", home.Path().string()},
            {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""},
            {"QT_QPA_PLATFORM", ""}};
}

} // namespace ostrel::testing

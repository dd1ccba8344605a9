#pragma once
// A home of its own for the CalDAV tests: a store profile, the store library where the program
// looks for it, radicale on loopback with a calendar "Work", and no Secret Service (the session
// bus named does not exist), so that passwords go to the profile's password file.
#include "tests/support/RadicaleServer.h"
#include "tests/support/TestSupport.h"

#include <poll.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace caldavstoretest {

namespace fs = std::filesystem;
using ostrel::testing::ProcessResult;

// Runs a program with `input` on its standard input (through a pipe, never a file).
inline ProcessResult RunWithInput(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                                  const std::string& input, const fs::path& scratch)
{
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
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

    int pipeFds[2];
    ProcessResult result;
    if (pipe(pipeFds) != 0)
        return result;
    const std::string outPath = (scratch / ".stdout").string();
    const std::string errPath = (scratch / ".stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[0]);
    if (rc == 0) {
        // A program that ends without reading its input must not end the test with SIGPIPE.
        struct sigaction ignore {}, previous{};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &previous);
        std::size_t done = 0;
        while (done < input.size()) {
            const ssize_t n = write(pipeFds[1], input.data() + done, input.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        sigaction(SIGPIPE, &previous, nullptr);
    }
    close(pipeFds[1]);
    if (rc != 0)
        return result;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = ostrel::testing::ReadFile(outPath);
    result.err = ostrel::testing::ReadFile(errPath);
    fs::remove(outPath);
    fs::remove(errPath);
    return result;
}

class CalDavSandbox {
public:
    CalDavSandbox() : server(root.Path() / "radicale")
    {
        fs::create_directories(root.Path() / "config/Vexora");
        fs::create_symlink(VEXRE64_PATH, root.Path() / "config/Vexora/vexre64.so");
        fs::create_directories(TempFolder());
        if (server.Running())
            server.AddCalendar("work", "Work");
    }

    std::string Profile() const { return root / "store/profile.vexstore"; }
    std::string PasswordFile() const { return Profile() + ".passwords"; }
    std::string StoreLog() const { return Profile() + ".log"; }
    std::string TempFolder() const { return root / "tmp"; }
    std::string ErrorLog() const { return root / "config/Vexora/Ostrel/error.log"; }

    std::map<std::string, std::string> Environment() const
    {
        auto env = ostrel::testing::IsolatedEnvironment(root);
        env["TMPDIR"] = TempFolder();
        env["VEXSTORE_PROFILE"] = Profile();
        env["TZ"] = "UTC";
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (root / "no-session-bus");
        env["XDG_RUNTIME_DIR"] = root / "runtime";
        return env;
    }

    ProcessResult VexStore(const std::vector<std::string>& args, const std::string& input = "") const
    {
        std::vector<std::string> argv = {VEXSTORE_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunWithInput(argv, Environment(), input, root.Path());
    }

#ifdef ORVEL_PATH
    ProcessResult Orvel(std::vector<std::string> args) const
    {
        args.insert(args.begin(), ORVEL_PATH);
        return ostrel::testing::RunProcess(args, Environment(), root.Path());
    }
#endif

    // The account "work" on the radicale calendar, with the right password unless told otherwise.
    ProcessResult AddAccount(const std::string& name = "work", const std::string& password = "")
    {
        return VexStore({"account", "add", name, server.Url("/"), server.User()},
                        (password.empty() ? server.Password() : password) + "\n");
    }

    ostrel::testing::TempDir root;
    ostrel::testing::RadicaleServer server;
};

} // namespace caldavstoretest

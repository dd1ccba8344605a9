#pragma once
// A desktop session's Secret Service of the test's own: a private D-Bus session bus (Debian's
// dbus-daemon) with gnome-keyring-daemon on it, whose login keyring is made and unlocked with a
// password fed on its standard input. Everything the two keep lives in the given folder; neither
// sees a display, the user's session bus or the user's keyring. Both are stopped with the object.
//
//     ostrel::testing::SecretServiceSession secrets(temp.Path() / "secrets");
//     if (!secrets.Installed()) GTEST_SKIP() << secrets.Why();
//     ASSERT_TRUE(secrets.Running()) << secrets.Why();
//     env["DBUS_SESSION_BUS_ADDRESS"] = secrets.Address();
//     ... secrets.Lookup({{"account", "work"}}) reads a password back with secret-tool ...
//
// Like RadicaleServer, the daemons are told to end when the thread that started them ends: start
// the object from the thread that uses it.
#include "tests/support/TestSupport.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>
#include <utility>

namespace ostrel::testing {

class SecretServiceSession {
public:
    static constexpr const char* kBusDaemon = "/usr/bin/dbus-daemon";
    static constexpr const char* kBusSend = "/usr/bin/dbus-send";
    static constexpr const char* kKeyring = "/usr/bin/gnome-keyring-daemon";
    static constexpr const char* kSecretTool = "/usr/bin/secret-tool";

    explicit SecretServiceSession(std::filesystem::path folder) : folder_(std::move(folder))
    {
        const std::pair<const char*, const char*> programs[] = {{kBusDaemon, "dbus-daemon"},
                                                                {kBusSend, "dbus-bin"},
                                                                {kKeyring, "gnome-keyring"},
                                                                {kSecretTool, "libsecret-tools"}};
        for (const auto& [program, package] : programs)
            if (!std::filesystem::exists(program)) {
                why_ = std::string(program) + " is missing (Debian package " + package + ")";
                installed_ = false;
                return;
            }
        for (const char* sub : {"home", "config", "data", "cache", "runtime"})
            std::filesystem::create_directories(folder_ / sub);
        std::filesystem::permissions(folder_ / "runtime", std::filesystem::perms::owner_all);
        if (StartBus() && StartKeyring())
            return;
        if (why_.empty())
            why_ = "the private Secret Service did not start";
        Stop();
    }
    ~SecretServiceSession() { Stop(); }
    SecretServiceSession(const SecretServiceSession&) = delete;
    SecretServiceSession& operator=(const SecretServiceSession&) = delete;

    // Whether the programs are there: a session that does not start although they are is a fault.
    bool Installed() const { return installed_; }
    bool Running() const { return why_.empty() && busPid_ > 0 && keyringPid_ > 0; }
    const std::string& Why() const { return why_; }
    // The private bus, for DBUS_SESSION_BUS_ADDRESS.
    const std::string& Address() const { return address_; }
    // What the two daemons said (warnings, errors), for messages of failing tests.
    std::string Log() const
    {
        return std::filesystem::exists(folder_ / "daemons.log") ? ReadFile(folder_ / "daemons.log") : std::string();
    }

    // The environment the daemons and the tools run in: this folder as home, the private bus, no
    // display (so that no prompt can appear anywhere).
    std::map<std::string, std::string> Environment() const
    {
        return {{"HOME", (folder_ / "home").string()},
                {"XDG_CONFIG_HOME", (folder_ / "config").string()},
                {"XDG_DATA_HOME", (folder_ / "data").string()},
                {"XDG_CACHE_HOME", (folder_ / "cache").string()},
                {"XDG_RUNTIME_DIR", (folder_ / "runtime").string()},
                {"DBUS_SESSION_BUS_ADDRESS", address_},
                {"GSETTINGS_BACKEND", "memory"},
                {"DISPLAY", ""},
                {"WAYLAND_DISPLAY", ""},
                {"PATH", "/usr/bin:/bin"},
                {"LANG", "C.UTF-8"}};
    }

    // The secret of the item whose attributes match, read by secret-tool (not by the code under
    // test); nullopt when there is none or it cannot be read.
    std::optional<std::string> Lookup(const std::vector<std::pair<std::string, std::string>>& attributes) const
    {
        std::vector<std::string> args{kSecretTool, "lookup"};
        for (const auto& [name, value] : attributes) {
            args.push_back(name);
            args.push_back(value);
        }
        const ProcessResult r = Tool(args);
        if (r.exitStatus != 0)
            return std::nullopt;
        return r.out;
    }

    // Locks the default keyring, as a desktop does when the screen locks: storing or reading a
    // secret now needs a prompt, and no prompt can be shown.
    bool Lock() const
    {
        const ProcessResult r = Tool({kBusSend, "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                                      "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                                      "array:objpath:" + DefaultCollection()});
        return r.exitStatus == 0;
    }

    // Stops the keyring daemon in its tracks: it keeps its name on the bus and answers nothing.
    void Freeze() const
    {
        if (keyringPid_ > 0)
            kill(keyringPid_, SIGSTOP);
    }
    // Stops the bus itself: a connection to it gets no further than the socket.
    void FreezeBus() const
    {
        if (busPid_ > 0)
            kill(busPid_, SIGSTOP);
    }

    void Stop()
    {
        for (pid_t* pid : {&keyringPid_, &busPid_}) {
            if (*pid <= 0)
                continue;
            kill(*pid, SIGKILL);
            int status = 0;
            while (waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
            }
            *pid = 0;
        }
    }

private:
    ProcessResult Tool(const std::vector<std::string>& args) const
    {
        return RunProcess(args, Environment(), folder_);
    }

    // The object path of the default keyring ("/" when there is none yet).
    std::string DefaultCollection() const
    {
        const ProcessResult r = Tool({kBusSend, "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                                      "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.ReadAlias",
                                      "string:default"});
        const auto start = r.out.find("object path \"");
        if (r.exitStatus != 0 || start == std::string::npos)
            return "/";
        const auto from = start + std::string("object path \"").size();
        return r.out.substr(from, r.out.find('"', from) - from);
    }

    // Starts `args` with the session's environment, standard input from `in` and standard output
    // to `out` (-1: the log), told to end with the thread that started it.
    pid_t Spawn(std::vector<std::string> args, int in, int out)
    {
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envStrings;
        for (const auto& [k, v] : Environment())
            if (!v.empty())
                envStrings.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& e : envStrings)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string logPath = (folder_ / "daemons.log").string();
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid == 0) {
            // Only async-signal-safe calls from here to exec.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(127);
            const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (in < 0)
                in = open("/dev/null", O_RDONLY);
            if (log < 0 || in < 0 || dup2(in, 0) < 0 || dup2(out < 0 ? log : out, 1) < 0 || dup2(log, 2) < 0)
                _exit(127);
            for (int fd = 3; fd < 1024; ++fd)
                close(fd);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        return pid < 0 ? 0 : pid;
    }

    // A session bus that starts no service by itself: with the system's activation files, the
    // first call to org.freedesktop.secrets could start a second keyring daemon (locked, and the
    // winner of the name) before ours has taken it. The bus prints its address once it listens.
    bool StartBus()
    {
        const std::filesystem::path config = folder_ / "bus.conf";
        WriteFile(config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                          " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                          "<busconfig>\n"
                          "  <type>session</type>\n"
                          "  <listen>unix:path=" + (folder_ / "runtime" / "bus").string() + "</listen>\n"
                          "  <auth>EXTERNAL</auth>\n"
                          "  <policy context=\"default\">\n"
                          "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                          "    <allow eavesdrop=\"true\"/>\n"
                          "    <allow own=\"*\"/>\n"
                          "  </policy>\n"
                          "</busconfig>\n");
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        busPid_ = Spawn(
            {kBusDaemon, "--config-file=" + config.string(), "--nofork", "--nopidfile", "--print-address=1"}, -1,
            fds[1]);
        close(fds[1]);
        std::string printed;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (busPid_ > 0 && printed.find('\n') == std::string::npos && std::chrono::steady_clock::now() < giveUp) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char buffer[256];
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            printed.append(buffer, static_cast<std::size_t>(n));
        }
        close(fds[0]);
        if (printed.find('\n') == std::string::npos) {
            why_ = "dbus-daemon did not start: " + Log();
            return false;
        }
        address_ = printed.substr(0, printed.find('\n'));
        return true;
    }

    // The keyring daemon reads the login keyring's password from its standard input; it is ready
    // once its default keyring exists.
    bool StartKeyring()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        keyringPid_ = Spawn({kKeyring, "--foreground", "--unlock", "--components=secrets"}, fds[0], -1);
        close(fds[0]);
        const std::string password = "keyring of the test";
        const bool written = write(fds[1], password.data(), password.size()) == static_cast<ssize_t>(password.size());
        close(fds[1]);
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (written && keyringPid_ > 0 && std::chrono::steady_clock::now() < giveUp) {
            int status = 0;
            if (waitpid(keyringPid_, &status, WNOHANG) == keyringPid_) {
                keyringPid_ = 0;
                break;
            }
            if (DefaultCollection() != "/")
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        why_ = "gnome-keyring-daemon did not offer an unlocked keyring: " + Log();
        return false;
    }

    std::filesystem::path folder_;
    std::string address_;
    pid_t busPid_ = 0;
    pid_t keyringPid_ = 0;
    std::string why_;
    bool installed_ = true;
};

} // namespace ostrel::testing

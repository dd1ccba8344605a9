#pragma once
// Debian's radicale CalDAV server, started for a test on a free loopback port with its storage
// in the test's folder and htpasswd authentication, and stopped with the object (or by Stop(),
// for a server that goes away in the middle of a series).
//
//     ostrel::testing::RadicaleServer server(temp.Path() / "radicale");
//     if (!server.Running()) GTEST_SKIP() << server.Why();
//     server.AddCalendar("work", "Work");
//     ... server.Url("/") with server.User() / server.Password() ...
//
// The server is told to end when the thread that started it ends (so a test that dies leaves no
// server behind): start it from the thread that uses it.
#include "tests/support/TestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

namespace ostrel::testing {

class RadicaleServer {
public:
    static constexpr const char* kProgram = "/usr/bin/radicale";

    // `folder` is made and holds the storage, the password file and the server's log.
    // `logLevel` "info" makes the log name every request and the seconds the server spent on it.
    explicit RadicaleServer(std::filesystem::path folder, std::string user = "alice",
                            std::string password = "correct horse 7", std::string logLevel = "warning")
        : folder_(std::move(folder)), user_(std::move(user)), password_(std::move(password)),
          logLevel_(std::move(logLevel))
    {
        if (!std::filesystem::exists(kProgram)) {
            why_ = std::string(kProgram) + " is missing (Debian package radicale)";
            return;
        }
        std::filesystem::create_directories(folder_ / "storage" / "collection-root" / user_);
        WriteFile(folder_ / "users", user_ + ":" + password_ + "\n");
        // A port that was free a moment ago may be taken by the time the server binds it: then
        // the server ends and another port is tried.
        for (int attempt = 0; attempt < 5 && !Running(); ++attempt) {
            why_.clear();
            Start();
        }
    }
    ~RadicaleServer() { Stop(); }
    RadicaleServer(const RadicaleServer&) = delete;
    RadicaleServer& operator=(const RadicaleServer&) = delete;

    bool Running() const { return why_.empty() && pid_ > 0; }
    const std::string& Why() const { return why_; }
    int Port() const { return port_; }
    const std::string& User() const { return user_; }
    const std::string& Password() const { return password_; }
    // An address on the server: "http://127.0.0.1:<port>" + path.
    std::string Url(const std::string& path = "/") const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // The path of the user's calendar `name` (with its trailing '/').
    std::string CalendarPath(const std::string& name) const { return "/" + user_ + "/" + name + "/"; }
    // What the server logged (warnings and errors), for messages of failing tests.
    std::string Log() const
    {
        return std::filesystem::exists(folder_ / "radicale.log") ? ReadFile(folder_ / "radicale.log") : std::string();
    }

    // A calendar collection of the user, made in the storage directly (no request is needed).
    // `components` is what it holds: "VEVENT", "VTODO", ...
    void AddCalendar(const std::string& name, const std::string& displayName, const std::string& components = "VEVENT")
    {
        WriteFile(folder_ / "storage" / "collection-root" / user_ / name / ".Radicale.props",
                  "{\"tag\": \"VCALENDAR\", \"D:displayname\": \"" + displayName
                      + "\", \"C:supported-calendar-component-set\": \"" + components + "\"}");
    }

    // A calendar object put into the calendar's storage directly, as a PUT to
    // CalendarPath(calendar) + name would store it (`name` is the file's name: one unescaped path
    // segment ending in ".ics"). Filling a calendar this way costs no request; the server reads
    // the object on the next request.
    void AddObject(const std::string& calendar, const std::string& name, const std::string& ics)
    {
        WriteFile(folder_ / "storage" / "collection-root" / user_ / calendar / name, ics);
    }

    // Ends the server (SIGTERM, then waits for it). Requests fail from then on.
    void Stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            pid_ = 0;
        }
    }

private:
    static int FreeLoopbackPort()
    {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0)
            return 0;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        int port = 0;
        if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
            && getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        close(s);
        return port;
    }

    // Whether the process `pid` itself listens on the loopback port (and not some other program
    // that took the port first): its open sockets against the kernel's table of listening ones.
    static bool ListensOn(pid_t pid, int port)
    {
        std::ifstream table("/proc/net/tcp");
        std::string line;
        std::vector<std::string> inodes;
        char wanted[16];
        std::snprintf(wanted, sizeof wanted, ":%04X", port);
        std::getline(table, line);   // the column names
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0)
                inodes.push_back("socket:[" + inode + "]");
        }
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
            std::error_code linkError;
            const std::string target = std::filesystem::read_symlink(entry.path(), linkError).string();
            for (const std::string& inode : inodes)
                if (target == inode)
                    return true;
        }
        return false;
    }

    void Start()
    {
        port_ = FreeLoopbackPort();
        if (port_ == 0) {
            why_ = "no free loopback port";
            return;
        }
        const std::string home = (folder_ / "home").string();
        std::filesystem::create_directories(home);
        std::vector<std::string> args{kProgram,
                                      "--config", "",
                                      "--server-hosts", "127.0.0.1:" + std::to_string(port_),
                                      "--storage-filesystem-folder", (folder_ / "storage").string(),
                                      "--auth-type", "htpasswd",
                                      "--auth-htpasswd-filename", (folder_ / "users").string(),
                                      "--auth-htpasswd-encryption", "plain",
                                      "--auth-delay", "0",
                                      "--logging-level", logLevel_};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envStrings{"HOME=" + home, "XDG_CONFIG_HOME=" + home, "PATH=/usr/bin:/bin",
                                            "LANG=C.UTF-8"};
        std::vector<char*> envp;
        for (auto& e : envStrings)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string logPath = (folder_ / "radicale.log").string();
        // fork and exec rather than posix_spawn: the server is told to end with the process
        // that started it, so a test or benchmark that dies leaves no server behind.
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls from here to exec.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(127);
            const int in = open("/dev/null", O_RDONLY);
            const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (in < 0 || log < 0 || dup2(in, 0) < 0 || dup2(log, 1) < 0 || dup2(log, 2) < 0)
                _exit(127);
            execve(kProgram, argv.data(), envp.data());
            _exit(127);
        }
        if (pid_ < 0) {
            pid_ = 0;
            why_ = "radicale could not be started";
            return;
        }
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < giveUp) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                why_ = "radicale ended at start-up: " + Log();
                return;
            }
            if (ListensOn(pid_, port_))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        why_ = "radicale did not start listening";
        Stop();
    }

    std::filesystem::path folder_;
    std::string user_;
    std::string password_;
    std::string logLevel_;
    pid_t pid_ = 0;
    int port_ = 0;
    std::string why_;
};

} // namespace ostrel::testing

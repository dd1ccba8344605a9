#pragma once
// Debian's radicale CalDAV server, started for a test on a free loopback port with its storage
// in the test's folder and htpasswd authentication, and stopped with the object (or by Stop(),
// for a server that goes away in the middle of a series).
//
//     ostrel::testing::RadicaleServer server(temp.Path() / "radicale");
//     if (!server.Running()) GTEST_SKIP() << server.Why();
//     server.AddCalendar("work", "Work");
//     ... server.Url("/") with server.User() / server.Password() ...
#include "tests/support/TestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

namespace ostrel::testing {

class RadicaleServer {
public:
    static constexpr const char* kProgram = "/usr/bin/radicale";

    // `folder` is made and holds the storage, the password file and the server's log.
    explicit RadicaleServer(std::filesystem::path folder, std::string user = "alice",
                            std::string password = "correct horse 7")
        : folder_(std::move(folder)), user_(std::move(user)), password_(std::move(password))
    {
        if (!std::filesystem::exists(kProgram)) {
            why_ = std::string(kProgram) + " is missing (Debian package radicale)";
            return;
        }
        std::filesystem::create_directories(folder_ / "storage" / "collection-root" / user_);
        WriteFile(folder_ / "users", user_ + ":" + password_ + "\n");
        // A port that was free a moment ago may be taken by the time the server binds it: then
        // the server ends at once and another port is tried.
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

    static bool Accepts(int port)
    {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0)
            return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        const bool ok = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(s);
        return ok;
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
                                      "--logging-level", "warning"};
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
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int rc = posix_spawn(&pid_, kProgram, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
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
            if (Accepts(port_)) {
                // Still ours? A server that lost the port to another program ends soon after.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (waitpid(pid_, &status, WNOHANG) == pid_) {
                    pid_ = 0;
                    why_ = "radicale ended at start-up: " + Log();
                    return;
                }
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        why_ = "radicale did not start listening";
        Stop();
    }

    std::filesystem::path folder_;
    std::string user_;
    std::string password_;
    pid_t pid_ = 0;
    int port_ = 0;
    std::string why_;
};

} // namespace ostrel::testing

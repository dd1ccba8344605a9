#pragma once
// The loopback calendar web server of calendar_server.py, started for a test and stopped with
// it: plain http, https with a certificate of a test authority that only the test trusts, and
// https with a self-signed certificate that nobody trusts.
#include "tests/support/TestSupport.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace importtest {

class CalendarServer {
public:
    // Empty when the server cannot run here; Why() says what is missing.
    explicit CalendarServer(const std::filesystem::path& folder) : folder_(folder)
    {
        if (!std::filesystem::exists("/usr/bin/python3")) {
            why_ = "/usr/bin/python3 is missing";
            return;
        }
        std::filesystem::create_directories(folder);
        if (ostrel::testing::RunProcess({"/bin/sh", "-c", "command -v openssl"}, {}, folder).exitStatus != 0) {
            why_ = "openssl is missing";
            return;
        }
        std::vector<std::string> args{"/usr/bin/python3", OSTREL_SOURCE_DIR "/tests/import/calendar_server.py",
                                      folder.string()};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            pid_ = 0;
            why_ = "the server could not be started";
            return;
        }
        // Making the certificates takes a moment; the server writes its ports when it listens.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!std::filesystem::exists(folder / "ports") && std::chrono::steady_clock::now() < giveUp) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                why_ = "the server ended at start-up";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::ifstream ports(folder / "ports");
        if (!(ports >> http_ >> https_ >> untrusted_))
            why_ = "the server did not start";
    }
    ~CalendarServer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    CalendarServer(const CalendarServer&) = delete;
    CalendarServer& operator=(const CalendarServer&) = delete;

    bool Running() const { return why_.empty(); }
    const std::string& Why() const { return why_; }

    std::string Http(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(http_) + path; }
    std::string Https(const std::string& path, const std::string& scheme = "https") const
    {
        return scheme + "://127.0.0.1:" + std::to_string(https_) + path;
    }
    std::string Untrusted(const std::string& path) const
    {
        return "https://127.0.0.1:" + std::to_string(untrusted_) + path;
    }
    // The file of the test authority, for SSL_CERT_FILE.
    std::string AuthorityFile() const { return (folder_ / "ca.pem").string(); }
    // The request lines the server received, one per request: path, Accept and User-Agent.
    std::string Requests() const
    {
        return std::filesystem::exists(folder_ / "requests.log") ? ostrel::testing::ReadFile(folder_ / "requests.log")
                                                                  : std::string();
    }

private:
    std::filesystem::path folder_;
    pid_t pid_ = 0;
    int http_ = 0, https_ = 0, untrusted_ = 0;
    std::string why_;
};

} // namespace importtest

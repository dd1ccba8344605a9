#pragma once
// A home of its own for the CalDAV tests: a store profile, the store library where the program
// looks for it, radicale on loopback with a calendar "Work", and no Secret Service (the session
// bus named does not exist), so that passwords go to the profile's password file.
#include "tests/support/RadicaleServer.h"
#include "tests/support/TestSupport.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace caldavstoretest {

namespace fs = std::filesystem;
using ostrel::testing::ProcessResult;
using ostrel::testing::RunProcessWithInput;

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
        return RunProcessWithInput(argv, Environment(), input, root.Path());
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

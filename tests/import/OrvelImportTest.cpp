// Tasks 0 and 4 through the real program, unattended, with the real store library in a
// temporary home and profile; the internet calendar from a loopback server the test starts.
#include "tests/import/CalendarServer.h"
#include "tests/import/ImportTestSupport.h"
#include "import/WebDownload.h"

#include <algorithm>
#include <memory>
#include <set>

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using importtest::CalendarServer;
using testing::ProcessResult;

constexpr const char* kCalendarPath = "\\\\Personal Folders\\Calendar";

class OrvelImport : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        serverFolder_ = std::make_unique<testing::TempDir>();
        server_ = std::make_unique<CalendarServer>(serverFolder_->Path() / "server");
    }
    static void TearDownTestSuite()
    {
        server_.reset();
        serverFolder_.reset();
    }

    void SetUp() override
    {
        fs::create_directories(home_.Path() / "config/Vexora");
        fs::copy_file(VEXRE64_PATH, home_.Path() / "config/Vexora/vexre64.so");
        fs::create_directories(Tmp());
    }

    fs::path Tmp() const { return home_.Path() / "tmp"; }
    std::string Profile() const { return home_ / "profile.vexstore"; }

    ProcessResult Run(std::vector<std::string> args)
    {
        args.insert(args.begin(), ORVEL_PATH);
        auto env = testing::IsolatedEnvironment(home_);
        env["TMPDIR"] = Tmp().string();
        env["VEXSTORE_PROFILE"] = Profile();
        if (server_->Running())
            env["SSL_CERT_FILE"] = server_->AuthorityFile();
        return testing::RunProcess(args, env, home_.Path());
    }

    // The subjects in the profile's calendar, sorted.
    std::vector<std::string> Subjects() const
    {
        testing::ScopedEnv profile("VEXSTORE_PROFILE", Profile().c_str());
        com::ComPtr<com::IRDOSession> raw;
        EXPECT_EQ(storetest::StoreLibrary::Shared().CreateSession(raw), com::S_OK);
        outlook::RdoSession session(std::move(raw));
        session.Logon();
        std::vector<std::string> subjects;
        {
            const auto items = session.GetFolderFromPath(kCalendarPath).Items();
            for (std::int32_t i = 1, n = items.Count(); i <= n; ++i)
                subjects.push_back(items.Item(i).Appointment().Subject());
        }
        session.Logoff();
        std::sort(subjects.begin(), subjects.end());
        return subjects;
    }

    static std::unique_ptr<testing::TempDir> serverFolder_;
    static std::unique_ptr<CalendarServer> server_;
    testing::TempDir home_;
};

std::unique_ptr<testing::TempDir> OrvelImport::serverFolder_;
std::unique_ptr<CalendarServer> OrvelImport::server_;

std::size_t Occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST_F(OrvelImport, AFolderNamedByPathImportsTheFilesOfTheFolder)
{
    const fs::path source = home_.Path() / "source";
    testing::WriteFile(source / "a.ics", importtest::ICalendar({{"One"}, {"Two"}, {"Three"}}));
    testing::WriteFile(source / "sub" / "b.ics", importtest::ICalendar({{"Deeper"}}));
    ProcessResult r = Run({"-x", "0", kCalendarPath, "-1", source.string() + "/"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    // Named by the folder's path, number first, as scripts read it.
    EXPECT_EQ(r.out, "Task completed successfully.\n3 appointments imported to " + std::string(kCalendarPath) + ".\n");
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"One", "Three", "Two"}));
    EXPECT_TRUE(fs::is_empty(Tmp()));

    // Mode 2 a second time: every piece exists already, nothing is added.
    r = Run({"-x", "0", kCalendarPath, "-1", source.string() + "/", "2"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "Task completed successfully.\n0 appointments imported to " + std::string(kCalendarPath) + ".\n");
    EXPECT_EQ(Subjects().size(), 3u);
}

TEST_F(OrvelImport, WithoutAStoredFolderTheFolderMessageEndsTheTask)
{
    const fs::path source = home_.Path() / "source";
    testing::WriteFile(source / "a.ics", importtest::ICalendar({{"One"}}));
    std::vector<std::vector<std::string>> runs{{"-x", "0", "-1", "-1", source.string() + "/"}};
    // The internet calendar is fetched first, then its import finds no folder.
    if (server_->Running())
        runs.push_back({"-x", "4", "-1", "-1", server_->Http("/five.ics")});
    for (const auto& args : runs) {
        ProcessResult r = Run(args);
        EXPECT_EQ(r.exitStatus, 1) << args[1];
        EXPECT_EQ(r.err, "Calendar folder unavailable. Try running the wizard again.\n");
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(fs::is_empty(Tmp())) << args[1];
    }
    EXPECT_TRUE(Subjects().empty());
}

TEST_F(OrvelImport, AMissingOrEmptySourceFolderIsAFailureNotAnEmptySuccess)
{
    testing::WriteFile(home_.Path() / "empty" / "notes.txt", "no calendar");
    struct Case {
        const char* name;
        std::string folder;
        std::string says;
    } cases[] = {
        {"missing", home_ / "absent/", home_ / "absent/"},
        {"without calendar files", home_ / "empty/",
         "The folder " + (home_ / "empty/") + " held no calendar files (.ics, .vcs); nothing was imported."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessResult r = Run({"-x", "0", kCalendarPath, "-1", c.folder});
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_NE(r.err.find("The task failed: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // Nothing was under way yet, so no count is claimed.
        EXPECT_EQ(r.err.find("before the error"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("Task completed successfully."), std::string::npos) << r.out;
        EXPECT_TRUE(fs::is_empty(Tmp()));
    }
    EXPECT_FALSE(fs::exists(home_ / "absent"));
}

TEST_F(OrvelImport, EventsTheStoreCannotReadAreCountedAfterTheCountSentence)
{
    const fs::path source = home_.Path() / "source";
    testing::WriteFile(source / "a.ics", importtest::ICalendar({{"One"}, {"Bad", "20250230T090000Z", "20250230T100000Z"},
                                                                {"Two"}, {"Worse", "20250231T090000Z", "20250231T100000Z"}}));
    ProcessResult r = Run({"-x", "0", kCalendarPath, "-1", source.string() + "/"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "Task completed successfully.\n2 appointments imported to " + std::string(kCalendarPath)
                         + ".\n2 events could not be imported; details are in the error log "
                         + (home_ / "config/Vexora/Ostrel/error.log") + ".\n");
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"One", "Two"}));
}

// "user:password@" put in front of the address's host.
std::string WithCredentials(const std::string& address, const std::string& credentials)
{
    const std::size_t host = address.find("://") + 3;
    return address.substr(0, host) + credentials + "@" + address.substr(host);
}

TEST_F(OrvelImport, InternetCalendars)
{
    if (!server_->Running())
        GTEST_SKIP() << "no loopback calendar server: " << server_->Why();
    const std::string port = server_->Http("").substr(std::string("http://127.0.0.1:").size());
    const std::vector<std::string> five = {"Web event 1", "Web event 2", "Web event 3", "Web event 4", "Web event 5"};
    const std::string basic = "Basic dXNlcjpzZWNyZXQ=";   // user:secret
    struct Case {
        const char* name;
        std::string address;
        int status;
        std::vector<std::string> subjects;   // afterwards, sorted
        std::string errorText;                // part of standard error when the task fails
        const char* fetched;                  // the path the server must have been asked for, or null
        std::string authorization = "None";   // the Authorization header the server saw
    } cases[] = {
        {"http", server_->Http("/five.ics"), 0, five, "", "/five.ics"},
        {"https", server_->Https("/five.ics"), 0, five, "", "/five.ics"},
        {"webcal is fetched as https", server_->Https("/five.ics", "webcal"), 0, five, "", "/five.ics"},
        {"a vCalendar body", server_->Https("/vcal", "WEBCALS"), 0, {"Old format"}, "", "/vcal"},
        {"a gzip reply", server_->Http("/gzip.ics"), 0, five, "", "/gzip.ics"},
        {"a calendar without events", server_->Https("/empty.ics"), 0, {}, "", "/empty.ics"},
        {"a login page is not a calendar", server_->Https("/login"), 1, {},
         "The address did not return a calendar (the server sent text/html).", "/login"},
        {"a redirection is not followed", server_->Http("/redirect"), 1, {},
         "The server says the calendar has moved to \"" + server_->Http("/five.ics")
             + "\" (302 Found); use that address.",
         "/redirect"},
        {"not found", server_->Http("/nothing.ics"), 1, {}, "404 Not Found", "/nothing.ics"},
        {"a password in a failing https address", WithCredentials(server_->Https("/nothing.ics"), "user:secret"), 1,
         {}, "The download of \"" + WithCredentials(server_->Https("/nothing.ics"), "user:***") + "\" failed",
         "/nothing.ics", basic},
        // 0.0.0.0 is not a loopback name: the password would cross a network.
        {"a password over http", "http://user:secret@0.0.0.0:" + port + "/five.ics", 1, {},
         "The address holds a password, which would be sent unencrypted over http; use https.", nullptr},
        {"a password over http to a loopback host", WithCredentials(server_->Http("/five.ics"), "user:secret"), 0,
         five, "", "/five.ics", basic},
        {"an untrusted certificate", server_->Untrusted("/five.ics"), 1, {}, "certificate", nullptr},
        {"an empty address", "", 1, {}, "No internet calendar address was given", nullptr},
        {"another scheme", "ftp://127.0.0.1:" + port + "/five.ics", 1, {},
         "only http, https, webcal and webcals addresses", nullptr},
        {"a file address", "file://" + server_->AuthorityFile(), 1, {}, "cannot be fetched", nullptr},
    };
    const fs::path errorLog = home_.Path() / "config/Vexora/Ostrel/error.log";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(Profile());
        const std::string before = server_->Requests();
        ProcessResult r = Run({"-x", "4", kCalendarPath, "-1", c.address});
        const std::string requests = server_->Requests().substr(before.size());
        EXPECT_EQ(r.exitStatus, c.status) << r.err;
        EXPECT_EQ(Subjects(), c.subjects);
        if (c.status == 0) {
            EXPECT_EQ(r.out, "Task completed successfully.\n" + std::to_string(c.subjects.size())
                                 + " appointments imported to " + kCalendarPath + ".\n");
        } else {
            EXPECT_NE(r.err.find("The task failed: "), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(c.errorText), std::string::npos) << r.err;
            EXPECT_EQ(r.out.find("Task completed successfully."), std::string::npos) << r.out;
        }
        // The password is in no text the program wrote; the log holds the failure as shown.
        const std::string log = fs::exists(errorLog) ? testing::ReadFile(errorLog) : std::string();
        if (c.status != 0) {
            EXPECT_NE(log.find(c.errorText), std::string::npos) << log;
        }
        for (const std::string& text : {r.out, r.err, log})
            EXPECT_EQ(text.find("secret"), std::string::npos) << text;
        // One request at most, with the Accept, User-Agent and Accept-Encoding headers; nothing
        // else fetched.
        EXPECT_EQ(Occurrences(requests, "\n"), c.fetched ? 1u : 0u) << requests;
        if (c.fetched) {
            EXPECT_EQ(requests, std::string(c.fetched) + " accept=text/html, */* agent=" + import::kUserAgent
                                    + " encoding=gzip, deflate authorization=" + c.authorization + "\n");
        }
        EXPECT_TRUE(fs::is_empty(Tmp()));
    }
}

// A subscribed calendar fetched again keeps, replaces or doubles what the first run imported, as
// argument 6 says.
TEST_F(OrvelImport, InternetCalendarRunTwiceWithEachDuplicateOption)
{
    if (!server_->Running())
        GTEST_SKIP() << "no loopback calendar server: " << server_->Why();
    struct Case {
        const char* option;
        const char* secondResult;
        std::size_t appointments;   // after the second run
    } cases[] = {
        {"0", "5 appointments imported", 10},
        {"1", "5 appointments imported", 5},
        {"2", "0 appointments imported", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        fs::remove(Profile());
        for (const char* expected : {"5 appointments imported", c.secondResult}) {
            ProcessResult r = Run({"-x", "4", kCalendarPath, "-1", server_->Https("/five.ics"), c.option});
            EXPECT_EQ(r.exitStatus, 0) << r.err;
            EXPECT_EQ(r.out, std::string("Task completed successfully.\n") + expected + " to " + kCalendarPath + ".\n");
        }
        const std::vector<std::string> subjects = Subjects();
        EXPECT_EQ(subjects.size(), c.appointments);
        EXPECT_EQ(std::set<std::string>(subjects.begin(), subjects.end()).size(), 5u);
    }
}

} // namespace
} // namespace ostrel

// The web download on its own: which addresses are fetched, a stalled server, a cancel, what is
// not a calendar, the size bound on the decoded body, passwords in addresses.
#include "import/CalendarReply.h"
#include "import/WebDownload.h"
#include "tests/import/CalendarServer.h"

#include <gtest/gtest.h>

namespace ostrel::import {
namespace {

namespace fs = std::filesystem;

TEST(WebDownload, FetchAddresses)
{
    struct Case {
        const char* address;
        const char* fetched;   // null: refused before any connection
    } cases[] = {
        {"http://example.org/a.ics", "http://example.org/a.ics"},
        {"https://example.org/a.ics", "https://example.org/a.ics"},
        {"HTTPS://example.org/a.ics", "HTTPS://example.org/a.ics"},
        {"webcal://example.org/a.ics", "https://example.org/a.ics"},
        {"webcals://example.org/a.ics", "https://example.org/a.ics"},
        {"WebCal://example.org/a.ics", "https://example.org/a.ics"},
        {"", nullptr},
        {"example.org/a.ics", nullptr},               // no scheme
        {"file:///etc/passwd", nullptr},
        {"ftp://example.org/a.ics", nullptr},
        {"gopher://example.org/", nullptr},
        {"dict://example.org/", nullptr},
        {" http://example.org/", nullptr},            // used as it stands: the blank is part of the scheme
    };
    for (const Case& c : cases) {
        if (c.fetched) {
            EXPECT_EQ(FetchAddress(c.address), c.fetched);
        } else {
            EXPECT_THROW(FetchAddress(c.address), EWebDownloadError) << c.address;
            EXPECT_THROW(DownloadToFile(c.address, "/nonexistent/calendar.ics", {}), EWebDownloadError) << c.address;
        }
    }
}

TEST(WebDownload, WhatCountsAsACalendar)
{
    using namespace std::string_literals;
    struct Case {
        std::string body;
        bool calendar;
    } cases[] = {
        {"BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", true},
        {"begin:vCalendar\n", true},                              // letters in any case
        {"BEGIN: VCALENDAR\r", true},                             // the second spelling, a lone CR
        {"BEGIN:VCALENDAR", true},                                 // the last line, without a line end
        {"<html>\r\n\r\nBEGIN:VCALENDAR\r\n", true},                // not only the first line
        {"\xEF\xBB\xBF" "BEGIN:VCALENDAR\r\n", true},               // UTF-8 mark
        {"\xFF\xFE" "B\0E\0G\0I\0N\0:\0V\0C\0A\0L\0E\0N\0D\0A\0R\0\r\0\n\0"s, true},   // UTF-16 LE
        {"\xFE\xFF" "\0B\0E\0G\0I\0N\0:\0V\0C\0A\0L\0E\0N\0D\0A\0R"s, true},           // UTF-16 BE
        {"", false},
        {"<!DOCTYPE html>\n<p>BEGIN:VCALENDAR</p>\n", false},      // not a line of its own
        {" BEGIN:VCALENDAR\r\n", false},                          // nothing trimmed
        {"BEGIN:VCALENDAR \r\n", false},
        {"BEGIN:VCALENDARS\r\n", false},
        {"BEGIN:VEVENT\r\nEND:VEVENT\r\n", false},
        {"B\0E\0G\0I\0N\0:\0V\0C\0A\0L\0E\0N\0D\0A\0R\0\r\0\n\0"s, false},  // zero bytes without a mark
    };
    for (const Case& c : cases) {
        // Whole, and cut into pieces of every size from one byte on.
        for (std::size_t piece = 0; piece <= c.body.size(); ++piece) {
            CalendarStartFinder finder;
            const std::size_t step = piece == 0 ? std::max<std::size_t>(c.body.size(), 1) : piece;
            for (std::size_t at = 0; at < c.body.size(); at += step)
                finder.Feed(c.body.data() + at, std::min(step, c.body.size() - at));
            EXPECT_EQ(finder.Found(), c.calendar) << ::testing::PrintToString(c.body) << " in pieces of " << step;
        }
    }
}

class WebDownloadServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!server_.Running())
            GTEST_SKIP() << "no loopback calendar server: " << server_.Why();
        setenv("SSL_CERT_FILE", server_.AuthorityFile().c_str(), 1);
    }
    void TearDown() override { unsetenv("SSL_CERT_FILE"); }

    std::string Target() const { return folder_ / "calendar.ics"; }
    // Nothing of a failed download is left in the folder.
    bool NothingLeft() const { return fs::is_empty(folder_.Path()); }

    testing::TempDir serverFolder_;
    testing::TempDir folder_;
    importtest::CalendarServer server_{serverFolder_.Path() / "server"};
};

TEST_F(WebDownloadServer, AStalledServerEndsTheDownload)
{
    DownloadLimits limits;
    limits.stall = std::chrono::seconds(1);
    try {
        DownloadToFile(server_.Http("/stall"), Target(), [] { return true; }, limits);
        ADD_FAILURE() << "the download did not stop";
    } catch (const EWebDownloadError& e) {
        EXPECT_EQ(std::string(e.what()), "The download of \"" + server_.Http("/stall")
                                             + "\" stopped: the server sent less than one byte per second for 1 seconds");
    }
    EXPECT_TRUE(NothingLeft());
}

TEST_F(WebDownloadServer, CancelStopsTheDownload)
{
    int asked = 0;
    try {
        DownloadToFile(server_.Https("/stall"), Target(), [&] { return ++asked < 3; });
        ADD_FAILURE() << "the download did not stop";
    } catch (const EWebDownloadError& e) {
        EXPECT_NE(std::string(e.what()).find("was cancelled"), std::string::npos) << e.what();
    }
    EXPECT_EQ(asked, 3);
    EXPECT_TRUE(NothingLeft());
}

TEST_F(WebDownloadServer, ACompleteReplyReplacesTheTarget)
{
    testing::WriteFile(Target(), "old");
    DownloadToFile(server_.Https("/vcal"), Target(), [] { return true; });
    EXPECT_EQ(testing::ReadFile(Target()).rfind("BEGIN:VCALENDAR\r\nVERSION:1.0\r\n", 0), 0u);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_.Path()), fs::directory_iterator()), 1);

    // A failed reply leaves the old file alone and no partial file beside it.
    EXPECT_THROW(DownloadToFile(server_.Http("/missing"), Target(), [] { return true; }), EWebDownloadError);
    EXPECT_EQ(testing::ReadFile(Target()).rfind("BEGIN:VCALENDAR", 0), 0u);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_.Path()), fs::directory_iterator()), 1);
}

TEST_F(WebDownloadServer, Replies)
{
    using namespace std::string_literals;
    const std::string large = server_.Http("/large.ics");
    const std::string bomb = server_.Http("/bomb.ics");
    struct Case {
        const char* name;
        std::string address;
        std::uint64_t maxBytes;
        std::string error;   // the whole message; empty: the download succeeds
        std::string holds;   // what the stored file holds, when it succeeds
    } cases[] = {
        {"a calendar", server_.Https("/five.ics"), kDownloadLimitBytes, "", "SUMMARY:Web event 5\r\n"},
        {"a calendar without events", server_.Http("/empty.ics"), kDownloadLimitBytes, "", "END:VCALENDAR\r\n"},
        {"a UTF-16 calendar", server_.Http("/utf16.ics"), kDownloadLimitBytes, "", "\xFF\xFE" "B\0E\0G\0I\0N\0"s},
        {"a gzip reply is stored decoded", server_.Http("/gzip.ics"), kDownloadLimitBytes, "",
         "SUMMARY:Web event 5\r\n"},
        {"a deflate reply is stored decoded", server_.Https("/deflate.ics"), kDownloadLimitBytes, "",
         "SUMMARY:Web event 5\r\n"},
        {"a login page", server_.Https("/login"), kDownloadLimitBytes,
         "The address did not return a calendar (the server sent text/html).", ""},
        {"a reply without a content type", server_.Http("/untyped"), kDownloadLimitBytes,
         "The address did not return a calendar.", ""},
        {"a body past the limit", large, 64 * 1024,
         "The download of \"" + large + "\" stopped: the calendar is larger than 64 KiB, the most that is read", ""},
        // 64 MiB once unpacked, a few hundred KiB on the wire.
        {"a gzip bomb is stopped at the decoded limit", bomb, 1024 * 1024,
         "The download of \"" + bomb + "\" stopped: the calendar is larger than 1 MiB, the most that is read", ""},
        {"a redirection names its target", server_.Http("/redirect"), kDownloadLimitBytes,
         "The server says the calendar has moved to \"" + server_.Http("/five.ics") + "\" (302 Found); use that address.",
         ""},
        {"a redirection's password is masked", server_.Http("/moved"), kDownloadLimitBytes,
         "The server says the calendar has moved to \"https://mover:***@127.0.0.1:1/new.ics\" (301 Moved "
         "Permanently); use that address.",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadLimits limits;
        limits.maxBytes = c.maxBytes;
        std::string error;
        try {
            DownloadToFile(c.address, Target(), [] { return true; }, limits);
        } catch (const EWebDownloadError& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
        if (c.error.empty()) {
            ASSERT_TRUE(fs::exists(Target()));
            EXPECT_NE(testing::ReadFile(Target()).find(c.holds), std::string::npos);
            fs::remove(Target());
        }
        EXPECT_TRUE(NothingLeft());
    }
    // Compression was asked for in every request.
    EXPECT_EQ(server_.Requests().find("encoding=None"), std::string::npos) << server_.Requests();
}

TEST_F(WebDownloadServer, TheLimitIsOnTheWholeBody)
{
    // The exact size of the body passes, one byte less does not.
    DownloadToFile(server_.Http("/large.ics"), Target(), [] { return true; });
    const std::uint64_t size = fs::file_size(Target());
    fs::remove(Target());
    for (const std::uint64_t limit : {size, size - 1}) {
        DownloadLimits limits;
        limits.maxBytes = limit;
        if (limit == size) {
            EXPECT_NO_THROW(DownloadToFile(server_.Http("/large.ics"), Target(), [] { return true; }, limits));
            EXPECT_EQ(fs::file_size(Target()), size);
        } else {
            EXPECT_THROW(DownloadToFile(server_.Http("/large.ics"), Target(), [] { return true; }, limits),
                         EWebDownloadError);
        }
    }
}

// "user:password@" put in front of the address's host.
std::string WithCredentials(const std::string& address, const std::string& credentials)
{
    const std::size_t host = address.find("://") + 3;
    return address.substr(0, host) + credentials + "@" + address.substr(host);
}

TEST_F(WebDownloadServer, PasswordsInAddresses)
{
    const std::string port = server_.Http("").substr(std::string("http://127.0.0.1:").size());
    const std::string refused = "The address holds a password, which would be sent unencrypted over http; use https.";
    struct Case {
        const char* name;
        std::string address;
        std::string error;   // the whole message, or a part of it when `whole` is false
        bool whole;
        bool fetched;        // whether the server saw the request
    } cases[] = {
        // 0.0.0.0 reaches this machine, but its name does not say so: refused like any other host.
        {"http to another host", "http://user:secret@0.0.0.0:" + port + "/five.ics", refused, true, false},
        {"webcal is https", WithCredentials(server_.Https("/five.ics", "webcal"), "user:secret"), "", true, true},
        {"http to a loopback address", WithCredentials(server_.Http("/five.ics"), "user:secret"), "", true, true},
        {"http to localhost", "http://user:secret@localhost:" + port + "/five.ics", "", true, true},
        {"a failing https address", WithCredentials(server_.Https("/nothing.ics"), "user:secret"),
         "The download of \"" + WithCredentials(server_.Https("/nothing.ics"), "user:***")
             + "\" failed: the server answered 404 Not Found",
         true, true},
        // Not an address libcurl takes; the message hides the password whole all the same.
        {"an @ inside the password", WithCredentials(server_.Https("/nothing.ics"), "user:se@cret"),
         "The address \"" + WithCredentials(server_.Https("/nothing.ics"), "user:***") + "\" is not a valid web address",
         true, false},
        {"a failing http address on loopback", "http://user:secret@[::1]:1/five.ics",
         "The download of \"http://user:***@[::1]:1/five.ics\" failed: ", false, false},
        {"an unsupported scheme", "ftp://user:secret@127.0.0.1:" + port + "/five.ics",
         "The address \"ftp://user:***@127.0.0.1:" + port + "/five.ics\" cannot be fetched", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = server_.Requests().size();
        std::string error;
        try {
            DownloadToFile(c.address, Target(), [] { return true; });
        } catch (const EWebDownloadError& e) {
            error = e.what();
        }
        if (c.whole)
            EXPECT_EQ(error, c.error);
        else
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(error.find("secret"), std::string::npos) << error;
        EXPECT_EQ(error.find("cret"), std::string::npos) << error;
        EXPECT_EQ(server_.Requests().size() > before, c.fetched) << server_.Requests();
        fs::remove(Target());
        EXPECT_TRUE(NothingLeft());
    }
}

} // namespace
} // namespace ostrel::import

// The web download on its own: which addresses are fetched, a stalled server, a cancel.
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
        EXPECT_NE(std::string(e.what()).find("sent nothing for too long"), std::string::npos) << e.what();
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

} // namespace
} // namespace ostrel::import

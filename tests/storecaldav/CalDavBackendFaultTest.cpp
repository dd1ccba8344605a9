// The CalDAV backend of the store against servers of our own that stall in the middle of a
// listing: a reply that stops past the stall timeout, and a wait the caller abandons. Either way
// the error names the calendar, the account, the server and the reason, and the listing that was
// cut short leaves nothing behind: the next one reads the calendar again.
#include "outlook/ComBase.h"
#include "store/caldav/CalDavBackend.h"
#include "tests/support/FakeDavServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>

namespace {

using caldavtest::FakeDavServer;
using caldavtest::FakeReply;
using caldavtest::FakeRequest;

std::string Event(const std::string& uid, const std::string& summary)
{
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Ostrel tests//EN\r\nBEGIN:VEVENT\r\nUID:" + uid
           + "\r\nDTSTAMP:20240101T000000Z\r\nDTSTART:20240402T090000Z\r\nDTEND:20240402T093000Z\r\nSUMMARY:"
           + summary + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

TEST(CalDavBackendFaults, AListingCutShortKeepsNothingAndTheNextOneReadsTheCalendarAgain)
{
    const std::string listing =
        caldavtest::MultiStatus(caldavtest::ObjectResponse("/home/cal/a.ics", "\"1\"", Event("a", "Alpha"))
                                + caldavtest::ObjectResponse("/home/cal/b.ics", "\"1\"", Event("b", "Beta")));
    const struct {
        const char* name;
        bool callerStops;      // the keep-waiting function says stop once the server has the REPORT
        std::int32_t code;
        const char* reason;
    } cases[] = {
        {"the server stalls past the timeout", false, ostrel::com::VEX_E_STORE, "did not answer in time"},
        {"the caller stops waiting", true, ostrel::com::E_ABORT, "the request was cancelled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> reports{0};
        FakeDavServer server([&](const FakeRequest& request) {
            if (request.method != "REPORT")
                return caldavtest::OneCalendarDiscovery(request);
            // The first listing sends half of its reply and then nothing.
            FakeReply reply = FakeReply::Xml(207, "Multi-Status", listing);
            if (++reports == 1)
                reply.action = FakeReply::Action::Stall;
            return reply;
        });
        ostrel::testing::TempDir temp;
        vexstore::caldav::Options options;
        options.stallTimeout = std::chrono::seconds(c.callerStops ? 600 : 1);
        vexstore::CalDavBackend backend({"slow", server.Url("/"), ""}, temp / "profile.vexstore",
                                        temp / "profile.vexstore.log", options);
        backend.SetKeepWaiting([&] { return !(c.callerStops && reports > 0); });
        std::lock_guard lock(backend.Mutex());
        const std::vector<vexstore::FolderRow> folders = backend.AllFolders();
        ASSERT_EQ(folders.size(), 1u);

        std::vector<std::string> seen;
        const auto list = [&] {
            seen.clear();
            backend.BeginListing(folders[0].id);
            backend.ForEachItemOfFolder(folders[0].id, [&](const vexstore::ItemRow& row) { seen.push_back(row.subject); });
        };
        try {
            list();
            ADD_FAILURE() << "the listing that was cut short succeeded";
        } catch (const vexstore::StoreError& e) {
            EXPECT_EQ(e.code(), c.code) << e.what();
            for (const std::string& part : {std::string("\"Cal\""), std::string("\"slow\""), server.Url(""),
                                            std::string(c.reason)})
                EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << part << " in: " << e.what();
        }
        EXPECT_TRUE(seen.empty());

        backend.SetKeepWaiting({});
        list();
        EXPECT_EQ(seen, (std::vector<std::string>{"Alpha", "Beta"}));
        // The second listing read the whole calendar, rather than asking what changed since a
        // listing that never arrived.
        std::vector<FakeRequest> requests = server.Requests();
        requests.erase(std::remove_if(requests.begin(), requests.end(),
                                      [](const FakeRequest& r) { return r.method != "REPORT"; }),
                       requests.end());
        ASSERT_EQ(requests.size(), 2u);
        for (const FakeRequest& r : requests)
            EXPECT_NE(r.body.find("calendar-query"), std::string::npos) << r.body;
    }
}

} // namespace

// The CalDAV backend of the store library against a calendar server of a few lines that notes
// every request: which requests reading a calendar costs the server. Discovery asks no calendar
// for its sync token, the first listing is the one calendar-query, and later listings fetch only
// what changed (by ETags the first time, by the sync token from then on).
#include "store/caldav/CalDavBackend.h"
#include "tests/support/FakeDavServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

namespace {

using caldavtest::FakeDavServer;
using caldavtest::FakeReply;
using caldavtest::FakeRequest;

// Builds a one-event calendar text with CR LF line ends and fixed times. The UID is the object's
// name, and the summary is what a listing later reports as the item's subject, e.g. Event("a.ics",
// "First a.ics") lists as "First a.ics".
std::string Event(const std::string& uid, const std::string& summary)
{
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Ostrel//Test//EN\r\nBEGIN:VEVENT\r\nUID:" + uid
           + "\r\nDTSTAMP:20240101T000000Z\r\nDTSTART:20240301T090000Z\r\nDTEND:20240301T100000Z\r\nSUMMARY:"
           + summary + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// One calendar at /cal/ that offers sync-collection. Every change raises the calendar's version;
// the sync token "tok-N" stands for version N.
class FakeCalendar {
public:
    // Creates or overwrites /cal/<name> and gives it the next version, which becomes both its ETag
    // and its place in the change order. Clearing gone lets a removed name come back. The three
    // Puts at the start of the test give a, b and c versions 1, 2 and 3.
    void Put(const std::string& name, const std::string& summary)
    {
        std::lock_guard lock(mutex_);
        Object& object = objects_["/cal/" + name];
        object.version = ++version_;
        object.gone = false;
        object.data = Event(name, summary);
    }
    // Keeps the object as a tombstone with a fresh version, so a later sync-collection can report
    // its removal. A name that was never Put makes at() throw std::out_of_range.
    void Remove(const std::string& name)
    {
        std::lock_guard lock(mutex_);
        Object& object = objects_.at("/cal/" + name);
        object.version = ++version_;
        object.gone = true;
    }

    // Runs on the server's thread while the test thread calls Put and Remove, hence the lock. Only
    // /cal/ is served. The kind of request is told from the method and from words in the body, and
    // every PROPFIND or REPORT it understands is answered with a 207 multistatus.
    FakeReply Answer(const FakeRequest& request)
    {
        std::lock_guard lock(mutex_);
        if (request.path != "/cal/")
            return FakeReply::Status(404, "Not Found");
        // Data goes only into replies whose request names calendar-data; a multiget always gets
        // it.
        const bool withData = request.body.find("calendar-data") != std::string::npos;
        std::string responses;
        // The sync token is added only when the PROPFIND asks for it, so the recorded requests
        // show whether discovery asked.
        if (request.method == "PROPFIND") {
            responses = "<d:response><d:href>/cal/</d:href><d:propstat><d:prop><d:resourcetype><d:collection/>"
                        "<c:calendar/></d:resourcetype><d:displayname>Cal</d:displayname>"
                        "<c:supported-calendar-component-set><c:comp name=\"VEVENT\"/>"
                        "</c:supported-calendar-component-set><d:supported-report-set><d:supported-report>"
                        "<d:report><d:sync-collection/></d:report></d:supported-report></d:supported-report-set>"
                        + (request.body.find("sync-token") != std::string::npos ? Token() : std::string())
                        + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
        } else if (request.method == "REPORT" && request.body.find("calendar-query") != std::string::npos) {
            // Lists every object not removed, in href order.
            for (const auto& [href, object] : objects_)
                if (!object.gone)
                    responses += Response(href, object, withData);
        } else if (request.method == "REPORT" && request.body.find("calendar-multiget") != std::string::npos) {
            // Reads each "<D:href>" element of the multiget body up to the next '<' (8 is the
            // length of the opening tag), so hrefs under another prefix are not found. Unknown or
            // removed hrefs are left out of the reply.
            for (std::size_t at = request.body.find("<D:href>"); at != std::string::npos;
                 at = request.body.find("<D:href>", at + 1)) {
                const std::size_t start = at + 8;
                const std::string href = request.body.substr(start, request.body.find('<', start) - start);
                const auto found = objects_.find(href);
                if (found != objects_.end() && !found->second.gone)
                    responses += Response(href, found->second, true);
            }
        } else if (request.method == "REPORT" && request.body.find("sync-collection") != std::string::npos) {
            // A sync-collection without a "tok-" token is answered 403.
            const std::size_t at = request.body.find("tok-");
            if (at == std::string::npos)
                return FakeReply::Status(403, "Forbidden");
            // stoi stops at the first non-digit, so "tok-6</..." gives 6.
            const int since = std::stoi(request.body.substr(at + 4));
            for (const auto& [href, object] : objects_) {
                // Only objects changed after the token are reported: since 6, with a at version 7,
                // only a is reported.
                if (object.version <= since)
                    continue;
                // A removed object is a bare 404 response without a propstat.
                if (object.gone)
                    responses += "<d:response><d:href>" + href + "</d:href><d:status>HTTP/1.1 404 Not Found"
                                 "</d:status></d:response>";
                else
                    responses += Response(href, object, withData);
            }
            // The new token follows the responses, so a sync with nothing changed answers with the
            // token alone.
            responses += Token();
        } else {
            return FakeReply::Status(405, "Method Not Allowed");
        }
        return FakeReply::Xml(207, "Multi-Status",
                              "<d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">" + responses
                                  + "</d:multistatus>");
    }

private:
    // One calendar object: version doubles as ETag and change number, and gone marks a tombstone
    // whose data is kept but never served.
    struct Object {
        int version = 0;
        bool gone = false;
        std::string data;
    };

    // The token for the current version, e.g. "tok-6" after six changes.
    std::string Token() const { return "<d:sync-token>tok-" + std::to_string(version_) + "</d:sync-token>"; }
    static std::string Response(const std::string& href, const Object& object, bool withData)
    {
        // The ETag is the version after a "v", in quotes, so every change gives the object a new
        // ETag.
        return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop><d:getetag>\"v"
               + std::to_string(object.version) + "\"</d:getetag>"
               + (withData ? "<c:calendar-data>" + object.data + "</c:calendar-data>" : std::string())
               + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
    }

    // Guards objects_ and version_, which the test thread and the server thread share.
    std::mutex mutex_;
    std::map<std::string, Object> objects_;
    // One counter for the whole calendar; the first Put gives version 1.
    int version_ = 0;
};

// A request as the test tells them apart: the method, the kind of REPORT, and for a multiget
// the objects it asks for.
std::string Kind(const FakeRequest& request)
{
    // Builds strings such as "REPORT calendar-multiget with data /cal/b.ics /cal/d.ics".
    const std::string& body = request.body;
    std::string kind = request.method;
    for (const char* report : {"calendar-query", "calendar-multiget", "sync-collection"})
        if (body.find(report) != std::string::npos)
            kind += std::string(" ") + report;
    // Only for PROPFIND: a sync-collection body carries a sync-token element too, and its kind
    // should stay "REPORT sync-collection".
    if (body.find("sync-token") != std::string::npos && request.method == "PROPFIND")
        kind += " sync-token";
    if (body.find("calendar-data") != std::string::npos)
        kind += " with data";
    // Appends the multiget's hrefs in request order, read the same way as in FakeCalendar::Answer.
    for (std::size_t at = body.find("<D:href>"); at != std::string::npos; at = body.find("<D:href>", at + 1))
        kind += " " + body.substr(at + 8, body.find('<', at + 8) - at - 8);
    return kind;
}

TEST(CalDavBackend, ACalendarIsReadWholeOnceAndThenOnlyWhatChanged)
{
    // HOME and XDG_CONFIG_HOME point into the temporary directory while these scoped values live.
    ostrel::testing::TempDir temp;
    const ostrel::testing::ScopedEnv home("HOME", temp.Path().string());
    const ostrel::testing::ScopedEnv config("XDG_CONFIG_HOME", temp.File("config"));
    FakeCalendar calendar;
    // These get versions 1 to 3 before the server answers anything.
    for (const char* name : {"a.ics", "b.ics", "c.ics"})
        calendar.Put(name, std::string("First ") + name);
    // Every request is answered by the calendar and recorded by the server.
    FakeDavServer server([&](const FakeRequest& request) { return calendar.Answer(request); });
    vexstore::CalDavBackend backend({"work", server.Url("/cal/"), ""}, temp.File("profile.vexstore"),
                                    temp.File("profile.vexstore.log"));

    // The number of recorded requests that requestsSince has already returned.
    std::size_t seen = 0;
    // Turns only the requests made since the last call into kinds, so each step checks just its
    // own requests.
    auto requestsSince = [&] {
        const std::vector<FakeRequest> all = server.Requests();
        std::vector<std::string> kinds;
        for (std::size_t i = seen; i < all.size(); ++i)
            kinds.push_back(Kind(all[i]));
        seen = all.size();
        return kinds;
    };
    // Lists folder 1 and returns the subjects alone, so neither entry ids nor order matter. An
    // entry id listed twice counts once.
    auto listing = [&] {
        backend.BeginListing(1);
        std::map<std::string, std::string> subjects;   // entry id -> subject
        backend.ForEachItemOfFolder(1, [&](const vexstore::ItemRow& row) { subjects[row.entryId] = row.subject; });
        std::set<std::string> listed;
        for (const auto& [entryId, subject] : subjects)
            listed.insert(subject);
        return listed;
    };

    // Discovery finds the one calendar without asking it for its sync token.
    ASSERT_EQ(backend.AllFolders().size(), 1u);
    for (const std::string& kind : requestsSince())
        EXPECT_EQ(kind.find("sync-token"), std::string::npos) << kind;

    EXPECT_EQ(listing(), (std::set<std::string>{"First a.ics", "First b.ics", "First c.ics"}));
    // The first listing costs one calendar-query with data and nothing else.
    EXPECT_EQ(requestsSince(), std::vector<std::string>{"REPORT calendar-query with data"});

    // Changed behind the store's back: one object changed, one added, one removed. The first
    // look for changes compares ETags and reads the token; only the changed and the new object
    // are fetched whole.
    calendar.Put("b.ics", "Second b");
    calendar.Put("d.ics", "New d");
    calendar.Remove("c.ics");
    EXPECT_EQ(listing(), (std::set<std::string>{"First a.ics", "Second b", "New d"}));
    // In numbers: the query without data gives a "v1", b "v4" and d "v5", against the stored "v1",
    // "v2" and "v3". So a is kept, c is dropped, and only b and d are fetched. The PROPFIND reads
    // "tok-6".
    EXPECT_EQ(requestsSince(), (std::vector<std::string>{"PROPFIND sync-token", "REPORT calendar-query",
                                                         "REPORT calendar-multiget with data /cal/b.ics /cal/d.ics"}));

    // From then on the token: the server names what changed.
    calendar.Put("a.ics", "Second a");
    // a gets version 7, so a sync since 6 names only a.
    EXPECT_EQ(listing(), (std::set<std::string>{"Second a", "Second b", "New d"}));
    // The sync asks for no data, so the changed object is fetched by a multiget.
    EXPECT_EQ(requestsSince(), (std::vector<std::string>{"REPORT sync-collection",
                                                         "REPORT calendar-multiget with data /cal/a.ics"}));

    // Nothing changed: one question, nothing fetched.
    EXPECT_EQ(listing(), (std::set<std::string>{"Second a", "Second b", "New d"}));
    // Nothing is newer than 7, so only the token comes back and no multiget follows.
    EXPECT_EQ(requestsSince(), std::vector<std::string>{"REPORT sync-collection"});
}

} // namespace

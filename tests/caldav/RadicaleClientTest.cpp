// The CalDAV client against Debian's radicale on loopback: discovery, reading a calendar,
// storing, changing and deleting objects with ETags, changes since a sync token, and the refusals
// a real server gives (a changed object, a UID held already, a wrong password, a server gone).
#include "store/caldav/CalDavClient.h"
#include "tests/support/RadicaleServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

using namespace vexstore::caldav;
using ostrel::testing::RadicaleServer;
using ostrel::testing::TempDir;

// Builds a minimal one-event calendar with CR LF line ends and fixed times, so the tests differ
// only in UID and summary. Both are pasted in as they are, without escaping, which is why the odd
// UIDs further down can also serve as their own summaries.
std::string Event(const std::string& uid, const std::string& summary)
{
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Ostrel//Test//EN\r\nBEGIN:VEVENT\r\nUID:" + uid
           + "\r\nDTSTAMP:20240101T000000Z\r\nDTSTART:20240301T090000Z\r\nDTEND:20240301T100000Z\r\nSUMMARY:"
           + summary + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// The calendar text's SUMMARY value, read without the client's help.
std::string SummaryOf(const std::string& ics)
{
    const std::size_t at = ics.find("SUMMARY:");
    if (at == std::string::npos)
        return {};
    // The 8 skips "SUMMARY:" itself, and the length runs to the next CR or LF. For
    // "SUMMARY:First\r\n" found at position p, the end is p + 13 and the length 13 - 8 = 5, giving
    // "First". Only the first SUMMARY is read; with no line end after it, the unsigned length
    // stays huge and substr takes the rest of the text.
    return ics.substr(at + 8, ics.find_first_of("\r\n", at) - at - 8);
}

class RadicaleClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The server keeps its data under the fixture's temporary folder, which is why a restarted
        // server over the same path finds the same objects. temp_ is declared before server_, so
        // the folder exists before the server starts and is removed only after the server is
        // destroyed.
        server_ = std::make_unique<RadicaleServer>(temp_.Path() / "radicale");
        // A server that cannot start skips the test instead of failing it; GTEST_SKIP in SetUp
        // keeps the test body from running.
        if (!server_->Running())
            GTEST_SKIP() << "radicale cannot run here: " << server_->Why();
        server_->AddCalendar("work", "Work");
        // Of the three calendars only "work" and "home" accept events, so every discovery case
        // expects those two and never the task-only "tasks".
        server_->AddCalendar("tasks", "Tasks", "VTODO");
        server_->AddCalendar("home", "Home and garden", "VEVENT,VTODO");
    }

    // The path is where the client starts, so discovery can begin at the root, the principal, a
    // calendar or a path that names nothing. Each call makes a fresh client with the server's own
    // user and password.
    Client MakeClient(const std::string& path = "/", Options options = {})
    {
        return Client(server_->Url(path), {server_->User(), server_->Password()}, std::move(options));
    }
    // Discovers from the root on every call and picks the calendar by display name. If none
    // matches, it records a failure but still returns an empty collection, so the calling test
    // goes on and fails at its next request.
    CalendarCollection Work()
    {
        for (const CalendarCollection& calendar : MakeClient().DiscoverCalendars())
            if (calendar.displayName == "Work")
                return calendar;
        ADD_FAILURE() << "no calendar Work";
        return {};
    }

    TempDir temp_;
    std::unique_ptr<RadicaleServer> server_;
};

TEST_F(RadicaleClientTest, DiscoveryFindsTheEventCalendarsFromAnyStartingAddress)
{
    // The server's root (via /.well-known/caldav), the principal, a calendar itself, and an
    // address that names nothing (then the server's /.well-known/caldav is asked).
    const struct {
        const char* start;
        std::vector<std::string> expected;   // "href=display name", sorted
    } cases[] = {
        {"/", {"/alice/home/=Home and garden", "/alice/work/=Work"}},
        {"/alice/", {"/alice/home/=Home and garden", "/alice/work/=Work"}},
        {"/alice/work/", {"/alice/work/=Work"}},
        {"/alice/missing/", {"/alice/home/=Home and garden", "/alice/work/=Work"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        Client client = MakeClient(c.start);
        std::vector<std::string> found;
        for (const CalendarCollection& calendar : client.DiscoverCalendars()) {
            found.push_back(calendar.href + "=" + calendar.displayName);
            // Each discovered calendar must report sync support; the sync test later overrides
            // this by hand to reach the other path.
            EXPECT_TRUE(calendar.supportsSync);
        }
        // Sorted because the order in which the server lists collections is not relied on; the
        // expected vectors are written already sorted.
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.expected);
    }
}

TEST_F(RadicaleClientTest, AMissingCalendarIsNotFound)
{
    Client client = MakeClient();
    // The collection is built by hand rather than discovered, so every request goes to a path the
    // server never created.
    const CalendarCollection missing{"/alice/missing/", "Missing", true};
    const std::function<void()> calls[] = {
        [&] { client.QueryAll(missing); },
        [&] { client.Sync(missing, "", {}); },
        [&] { client.Create(missing, "u", Event("u", "Nowhere")); },
    };
    for (const auto& call : calls) {
        try {
            call();
            // &call - calls is the index of the lambda that wrongly succeeded, since the range-for
            // binds a reference into the array.
            ADD_FAILURE() << "request " << (&call - calls) << " to a missing calendar succeeded";
        } catch (const CalDavError& error) {
            // Either kind is accepted, but the message must name the missing path in both cases.
            EXPECT_TRUE(error.Kind() == ErrorKind::NotFound || error.Kind() == ErrorKind::Refused) << error.what();
            EXPECT_NE(std::string(error.what()).find("/alice/missing/"), std::string::npos) << error.what();
        }
    }
}

TEST_F(RadicaleClientTest, ObjectsAreStoredChangedAndDeletedOnlyWithTheirCurrentEtag)
{
    Client client = MakeClient();
    const CalendarCollection work = Work();
    const StoredObject first = client.Create(work, "first@test", Event("first@test", "First"));
    const StoredObject second = client.Create(work, "second@test", Event("second@test", "Second"));
    // The object path is the calendar's path plus the UID with '@' percent-encoded and ".ics"
    // added.
    EXPECT_EQ(first.href, "/alice/work/first%40test.ics");
    ASSERT_FALSE(first.etag.empty());

    Listing listing = client.QueryAll(work);
    ASSERT_EQ(listing.objects.size(), 2u);
    // The listing's order is not relied on. Sorted by href, "first%40test.ics" comes before
    // "second%40test.ics", so index 0 is the first object.
    std::sort(listing.objects.begin(), listing.objects.end(),
              [](const CalendarObject& a, const CalendarObject& b) { return a.href < b.href; });
    EXPECT_EQ(listing.objects[0].href, first.href);
    EXPECT_EQ(listing.objects[0].etag, first.etag);
    EXPECT_EQ(SummaryOf(listing.objects[0].calendarData), "First");
    EXPECT_EQ(listing.objects[1].href, second.href);
    EXPECT_EQ(listing.objects[1].etag, second.etag);

    // Update returns the new ETag; since the content changed, the server must hand out a different
    // one.
    const std::string changedEtag = client.Update(first.href, first.etag, Event("first@test", "First moved"));
    EXPECT_NE(changedEtag, first.etag);

    // The old ETag no longer matches: nothing is overwritten or deleted.
    try {
        client.Update(first.href, first.etag, Event("first@test", "Overwritten"));
        ADD_FAILURE() << "an update with a stale ETag succeeded";
    } catch (const CalDavError& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::PreconditionFailed);
        EXPECT_EQ(error.Href(), first.href);
        EXPECT_NE(std::string(error.what()).find(
                      "it changed on the server since it was read, and nothing was overwritten"),
                  std::string::npos)
            << error.what();
    }
    // Removing with the same stale ETag must fail too. The Get that follows shows that the moved
    // summary and the new ETag survived both refused calls.
    EXPECT_THROW(client.Remove(first.href, first.etag), CalDavError);
    const CalendarObject current = client.Get(first.href);
    EXPECT_EQ(SummaryOf(current.calendarData), "First moved");
    EXPECT_EQ(current.etag, changedEtag);

    client.Remove(first.href, changedEtag);
    try {
        client.Get(first.href);
        ADD_FAILURE() << "a deleted object can still be read";
    } catch (const CalDavError& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::NotFound);
    }
    // After the removal only the second object is left.
    ASSERT_EQ(client.QueryAll(work).objects.size(), 1u);
}

TEST_F(RadicaleClientTest, ASecondObjectWithAUidTheCalendarHoldsIsRefusedAndNothingIsOverwritten)
{
    Client client = MakeClient();
    const CalendarCollection work = Work();
    const StoredObject stored = client.Create(work, "same@test", Event("same@test", "Original"));
    try {
        client.Create(work, "same@test", Event("same@test", "Copy"));
        ADD_FAILURE() << "a second object with the same UID was stored";
    } catch (const CalDavError& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::AlreadyExists) << error.what();
    }
    // The listing proves the refused create overwrote nothing: one object, with the original
    // summary and the ETag from the first create.
    const Listing listing = client.QueryAll(work);
    ASSERT_EQ(listing.objects.size(), 1u);
    EXPECT_EQ(SummaryOf(listing.objects[0].calendarData), "Original");
    EXPECT_EQ(listing.objects[0].etag, stored.etag);
}

TEST_F(RadicaleClientTest, UidsThatAreNoSafePathStayOneObjectInTheCalendar)
{
    Client client = MakeClient();
    const CalendarCollection work = Work();
    // The UIDs hold a path climb, slashes, spaces, query and fragment marks, text that is already
    // percent-encoded, and non-ASCII bytes. Pairs that differ only by escaping must still become
    // separate objects, because the comparison at the end needs six distinct hrefs.
    const char* const uids[] = {"../../escape", "a/b c?d#e", "a%2Fb c?d#e", "caf\xc3\xa9@example.org", "%41", "A"};
    std::vector<std::string> hrefs;
    for (const char* uid : uids) {
        SCOPED_TRACE(uid);
        const StoredObject stored = client.Create(work, uid, Event(uid, uid));
        // rfind with position 0 is a starts-with test: each href must begin with the calendar
        // path.
        EXPECT_EQ(stored.href.rfind("/alice/work/", 0), 0u) << stored.href;
        // 12 is the length of "/alice/work/", so no further slash may follow: each object lies
        // directly in the calendar, never in a subfolder or outside it.
        EXPECT_EQ(stored.href.find('/', 12), std::string::npos) << stored.href;
        hrefs.push_back(stored.href);
    }
    // The server lists them under the hrefs the client handed out.
    std::vector<std::string> listed;
    for (const CalendarObject& object : client.QueryAll(work).objects)
        listed.push_back(object.href);
    std::sort(listed.begin(), listed.end());
    std::sort(hrefs.begin(), hrefs.end());
    EXPECT_EQ(listed, hrefs);
}

TEST_F(RadicaleClientTest, SyncReportsWhatAnotherClientChangedByTokenAndByEtags)
{
    // The same scenario runs twice: once through the server's sync-collection report, and once
    // with supportsSync forced off so the client must compare ETags.
    for (const bool bySyncToken : {true, false}) {
        SCOPED_TRACE(bySyncToken ? "sync-collection" : "ETag comparison");
        // Each round gets its own new calendar, so the second round's listing does not see the
        // first round's objects.
        server_->AddCalendar(bySyncToken ? "synced" : "compared", "Changing");
        Client client = MakeClient();
        CalendarCollection calendar;
        for (const CalendarCollection& c : client.DiscoverCalendars())
            if (c.href == std::string("/alice/") + (bySyncToken ? "synced" : "compared") + "/")
                calendar = c;
        ASSERT_FALSE(calendar.href.empty());
        calendar.supportsSync = bySyncToken;

        const StoredObject kept = client.Create(calendar, "kept", Event("kept", "Kept"));
        const StoredObject changed = client.Create(calendar, "changed", Event("changed", "Before"));
        const StoredObject removed = client.Create(calendar, "removed", Event("removed", "Removed"));
        // The listing supplies both the starting sync token and the href-to-ETag map of what this
        // client already knows.
        const Listing listing = client.QueryAll(calendar);
        std::map<std::string, std::string> known;
        for (const CalendarObject& object : listing.objects)
            known[object.href] = object.etag;
        ASSERT_EQ(known.size(), 3u);

        // A second client makes the changes, so the first learns of them only through Sync.
        Client other = MakeClient();
        other.Update(changed.href, changed.etag, Event("changed", "After"));
        other.Remove(removed.href, removed.etag);
        const StoredObject added = other.Create(calendar, "added", Event("added", "Added"));

        // Of the three known objects, "changed" must come back with its new summary, "removed"
        // only as a removed href, and "kept" not at all. "added" is new to the map and must come
        // back in full.
        const Changes changes = client.Sync(calendar, listing.syncToken, known);
        std::map<std::string, std::string> summaries;
        for (const CalendarObject& object : changes.changed) {
            summaries[object.href] = SummaryOf(object.calendarData);
            EXPECT_FALSE(object.etag.empty());
        }
        EXPECT_EQ(summaries, (std::map<std::string, std::string>{{changed.href, "After"}, {added.href, "Added"}}));
        EXPECT_EQ(changes.removedHrefs, std::vector<std::string>{removed.href});

        // Applied, the changes leave nothing more to report.
        for (const CalendarObject& object : changes.changed)
            known[object.href] = object.etag;
        known.erase(removed.href);
        // Starting from the new token, with the map updated as a client would update it, a second
        // Sync must report nothing.
        const Changes none = client.Sync(calendar, changes.newSyncToken, known);
        EXPECT_TRUE(none.changed.empty());
        EXPECT_TRUE(none.removedHrefs.empty());
        EXPECT_EQ(known.count(kept.href), 1u);
    }
}

TEST_F(RadicaleClientTest, ATokenTheServerDoesNotKnowFallsBackToComparingEtags)
{
    Client client = MakeClient();
    const CalendarCollection work = Work();
    const StoredObject stored = client.Create(work, "one", Event("one", "One"));
    const StoredObject other = client.Create(work, "two", Event("two", "Two"));
    const Changes changes =
        client.Sync(work, "http://radicale.org/ns/sync/0000000000000000000000000000000000000000000000000000000000000000",
                    {{stored.href, stored.etag}, {"/alice/work/gone.ics", "\"old\""}});
    // "two" is on the server but not in the known map, so it is the one changed object. "one"
    // matches its ETag and is not reported. gone.ics is known but absent from the server, so it is
    // reported removed. A new token must still be returned for the next Sync.
    ASSERT_EQ(changes.changed.size(), 1u);
    EXPECT_EQ(changes.changed[0].href, other.href);
    EXPECT_EQ(changes.removedHrefs, std::vector<std::string>{"/alice/work/gone.ics"});
    EXPECT_FALSE(changes.newSyncToken.empty());
}

TEST_F(RadicaleClientTest, AWrongPasswordIsRefusedAndNeverShown)
{
    const std::string password = "not the password 9";
    // Built with the server's real user name but a wrong password, and with default options.
    Client client(server_->Url("/"), {server_->User(), password});
    try {
        client.DiscoverCalendars();
        ADD_FAILURE() << "discovery succeeded with a wrong password";
    } catch (const CalDavError& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::Unauthorized);
        EXPECT_EQ(error.Status(), 401);
        const std::string text = error.what();
        EXPECT_NE(text.find("the server refused the user name or password"), std::string::npos) << text;
        // The message names the server's loopback address and port so the user can tell which
        // server refused; the password itself must not appear anywhere in it.
        EXPECT_NE(text.find("127.0.0.1:" + std::to_string(server_->Port())), std::string::npos) << text;
        EXPECT_EQ(text.find(password), std::string::npos);
    }
}

TEST_F(RadicaleClientTest, AServerThatStopsMidSeriesFailsTheNextRequestAndKeepsWhatWasStored)
{
    // Fetched before the client below is made; Work() uses its own client with default options.
    const CalendarCollection work = Work();
    Options options;
    // Bounds how long connecting to the stopped server may take, so the failing request cannot
    // hold the test up for the default time.
    options.connectTimeout = std::chrono::seconds(5);
    Client client = MakeClient("/", options);
    std::vector<std::string> stored;
    for (int i = 0; i < 3; ++i)
        stored.push_back(client.Create(work, "series-" + std::to_string(i), Event("series-" + std::to_string(i), "Stored")).href);
    server_->Stop();
    try {
        client.Create(work, "series-3", Event("series-3", "Lost"));
        ADD_FAILURE() << "a PUT to a stopped server succeeded";
    } catch (const CalDavError& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::Network) << error.what();
        // The error names the href the client would have written, built from the UID as for a
        // stored object, even though nothing was stored.
        EXPECT_EQ(error.Href(), "/alice/work/series-3.ics");
    }
    // What was stored before is still there for the next session.
    RadicaleServer restarted(temp_.Path() / "radicale");
    ASSERT_TRUE(restarted.Running()) << restarted.Why();
    Client again(restarted.Url("/"), {restarted.User(), restarted.Password()});
    std::vector<std::string> listed;
    for (const CalendarObject& object : again.QueryAll(work).objects)
        listed.push_back(object.href);
    std::sort(listed.begin(), listed.end());
    // The stored hrefs were pushed as series-0, series-1, series-2, which is already sorted, so
    // only the listing needs sorting.
    EXPECT_EQ(listed, stored);
}

} // namespace

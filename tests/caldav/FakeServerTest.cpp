// The CalDAV client against servers that misbehave on purpose: replies in other XML prefixes,
// malformed replies, every form of refusal, a connection dropped or never answered, redirections,
// Digest authentication, and the rules about where a password may travel.
#include "store/caldav/CalDavClient.h"
#include "tests/support/FakeDavServer.h"
#include "tests/import/CalendarServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

namespace {

using namespace vexstore::caldav;
using caldavtest::FakeDavServer;
using caldavtest::FakeReply;
using caldavtest::FakeRequest;
using caldavtest::MultiStatus;

// The password is searched for in requests and error texts where it must not appear.
const Credentials kCredentials{"alice", "s3cret-Pa55"};
// The calendar that every query and create in this file targets.
const CalendarCollection kCalendar{"/cal/", "Cal", false};

// Well-formed XML nested `depth` elements deep.
std::string Nested(int depth)
{
    // Nested(200) gives 200 opening and then 200 closing prop elements, to reach the XML reader's
    // depth limit.
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
        open += "<D:prop>";
        close += "</D:prop>";
    }
    return open + close;
}

// What the request raised, or a failure when it raised nothing.
template <typename Call>
CalDavError ErrorOf(Call call)
{
    // Returns the CalDavError by value; exceptions of other types pass through to the test.
    try {
        call();
    } catch (const CalDavError& error) {
        return error;
    }
    // A request that succeeds is recorded as a failure and yields an error of kind Server with the
    // text "none". The caller's own checks still run against it and fail.
    ADD_FAILURE() << "the request succeeded";
    return CalDavError(ErrorKind::Server, "", "", "none");
}

// Three replies carry the same object, each with other prefixes and text forms. Each must list
// exactly the object /cal/a.ics with ETag "1".
TEST(CalDavFakeServer, RepliesAreReadByNamespaceWhateverThePrefixes)
{
    const std::string text = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:1\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    const struct {
        const char* name;
        std::string body;
    } cases[] = {
        {"default namespace, text escaped",
         "<multistatus xmlns=\"DAV:\"><response><href>/cal/a.ics</href><propstat><prop><getetag>\"1\"</getetag>"
         "<calendar-data xmlns=\"urn:ietf:params:xml:ns:caldav\">BEGIN:VCALENDAR&#13;\nBEGIN:VEVENT&#13;\nUID:1&#13;\n"
         "END:VEVENT&#13;\nEND:VCALENDAR&#13;\n</calendar-data></prop><status>HTTP/1.1 200 OK</status></propstat>"
         "</response></multistatus>"},
        {"lower-case prefixes, CDATA, the collection listed too",
         "<d:multistatus xmlns:d=\"DAV:\" xmlns:cal=\"urn:ietf:params:xml:ns:caldav\"><d:response><d:href>/cal/"
         "</d:href><d:propstat><d:prop/><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response><d:response>"
         "<d:href>\n  /cal/a.ics\n</d:href><d:propstat><d:prop><d:getetag>\"1\"</d:getetag><cal:calendar-data>"
         "<![CDATA[" + text + "]]></cal:calendar-data></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
         "</d:response></d:multistatus>"},
        {"prefixes redefined inside, a full address as href, an extra 404 propstat",
         "<ns0:multistatus xmlns:ns0=\"DAV:\"><ns0:response xmlns:ns1=\"urn:ietf:params:xml:ns:caldav\">"
         "<ns0:href>http://127.0.0.1:PORT/cal/a.ics</ns0:href><ns0:propstat><ns0:prop><ns0:getetag>\"1\"</ns0:getetag>"
         "<ns1:calendar-data>" + text + "</ns1:calendar-data></ns0:prop><ns0:status>HTTP/1.1 200 OK</ns0:status>"
         "</ns0:propstat><ns0:propstat><ns0:prop><X:color xmlns:X=\"urn:x\"/></ns0:prop><ns0:status>HTTP/1.1 404 "
         "Not Found</ns0:status></ns0:propstat></ns0:response></ns0:multistatus>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Copied because the third body needs the server's port, which is known only once the
        // server exists. The handler holds body by reference, so it serves the replaced text.
        std::string body = c.body;
        FakeDavServer server([&body](const FakeRequest& request) {
            return request.method == "REPORT" ? FakeReply::Xml(207, "Multi-Status", body)
                                              : FakeReply::Status(405, "Method Not Allowed");
        });
        if (const std::size_t port = body.find("PORT"); port != std::string::npos)
            body.replace(port, 4, server.Url("").substr(std::string("http://127.0.0.1:").size()));
        Client client(server.Url("/"), kCredentials);
        // One REPORT. The collection's own entry in the second case is not counted as an object.
        const Listing listing = client.QueryAll(kCalendar);
        ASSERT_EQ(listing.objects.size(), 1u);
        EXPECT_EQ(listing.objects[0].href, "/cal/a.ics");
        EXPECT_EQ(listing.objects[0].etag, "\"1\"");
        // Line ends are those of the XML reader (CR LF read as LF unless escaped).
        std::string data = listing.objects[0].calendarData;
        data.erase(std::remove(data.begin(), data.end(), '\r'), data.end());
        std::string expected = text;
        expected.erase(std::remove(expected.begin(), expected.end(), '\r'), expected.end());
        EXPECT_EQ(data, expected);
        const std::vector<FakeRequest> requests = server.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].path, "/cal/");
        // Header names are looked up in lower case. A depth of 1 reaches the collection's members.
        EXPECT_EQ(requests[0].headers.at("depth"), "1");
        EXPECT_NE(requests[0].body.find("calendar-query"), std::string::npos);
    }
}

TEST(CalDavFakeServer, MalformedOrUnexpectedRepliesAreClearErrors)
{
    // Each reply must give a Malformed error whose text holds detail and the server's address. The
    // no-namespace case shows that names are matched by namespace, and the last case is a 200
    // whose body is HTML.
    const struct {
        const char* name;
        int status;
        std::string body;
        const char* detail;   // in the error text
    } cases[] = {
        {"cut short", 207, "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/cal/a.ics", "malformed"},
        {"not XML at all", 207, "Internal error, please try later", "malformed"},
        {"another root element", 207, "<D:error xmlns:D=\"DAV:\"/>", "no multistatus"},
        {"an undeclared prefix", 207, "<D:multistatus xmlns:D=\"DAV:\"><X:response/></D:multistatus>", "prefix"},
        {"the right names in no namespace", 207, "<multistatus><response><href>/cal/a.ics</href></response>"
                                                 "</multistatus>", "no multistatus"},
        {"a response without href", 207, MultiStatus("<D:response><D:status>HTTP/1.1 200 OK</D:status>"
                                                     "</D:response>"), "href"},
        {"an object without ETag", 207, MultiStatus("<D:response><D:href>/cal/a.ics</D:href><D:propstat><D:prop>"
                                                    "<C:calendar-data>x</C:calendar-data></D:prop><D:status>"
                                                    "HTTP/1.1 200 OK</D:status></D:propstat></D:response>"),
         "without its ETag"},
        {"a status that is none", 207, MultiStatus("<D:response><D:href>/cal/a.ics</D:href><D:status>fine"
                                                   "</D:status></D:response>"), "fine"},
        {"nested beyond reason", 207, MultiStatus(Nested(200)), "nested too deeply"},
        {"a success that is no multistatus", 200, "<html>Welcome</html>", "does not say"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDavServer server(
            [&c](const FakeRequest&) { return FakeReply::Xml(c.status, c.status == 207 ? "Multi-Status" : "OK", c.body); });
        Client client(server.Url("/"), kCredentials);
        const CalDavError error = ErrorOf([&] { client.QueryAll(kCalendar); });
        EXPECT_EQ(error.Kind(), ErrorKind::Malformed) << error.what();
        EXPECT_NE(std::string(error.what()).find(c.detail), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find(server.Url("")), std::string::npos) << error.what();
    }
}

// Each refused write must raise the case's ErrorKind, carry the object's href and quote it in its
// text.
TEST(CalDavFakeServer, EveryFormOfRefusalIsAnErrorNamingTheObject)
{
    enum class Op { Create, Update, Remove };
    // A DAV precondition body; with a 403 it gives the same QuotaExceeded as a 507.
    const std::string quota = "<D:error xmlns:D=\"DAV:\"><D:quota-not-exceeded/></D:error>";
    // The conflict names the object that already holds the UID, and the error text must repeat
    // that href.
    const std::string uidConflict = "<D:error xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\">"
                                    "<C:no-uid-conflict><D:href>/cal/other.ics</D:href></C:no-uid-conflict></D:error>";
    // An error in default namespaces, to be matched by namespace.
    const std::string badData = "<error xmlns=\"DAV:\"><valid-calendar-data xmlns=\"urn:ietf:params:xml:ns:caldav\"/>"
                                "</error>";
    // A 412 means AlreadyExists for a create, which is sent with If-None-Match: *, but
    // PreconditionFailed for an update or remove, which is sent with If-Match. A 207 is judged by
    // its response statuses and errors. An empty 207 or a 202 is Malformed.
    const struct {
        const char* name;
        Op op;
        int status;
        const char* reason;
        std::string body;
        ErrorKind kind;
        const char* text;
    } cases[] = {
        {"full quota", Op::Create, 507, "Insufficient Storage", "", ErrorKind::QuotaExceeded, "no room"},
        {"quota as a precondition", Op::Create, 403, "Forbidden", quota, ErrorKind::QuotaExceeded, "no room"},
        {"UID held by another object", Op::Create, 403, "Forbidden", uidConflict, ErrorKind::AlreadyExists,
         "/cal/other.ics"},
        {"name taken", Op::Create, 412, "Precondition Failed", "", ErrorKind::AlreadyExists, "already holds"},
        {"calendar text refused", Op::Create, 403, "Forbidden", badData, ErrorKind::Refused, "calendar text"},
        {"multi-status with a failed resource", Op::Create, 207, "Multi-Status",
         MultiStatus("<D:response><D:href>/cal/new.ics</D:href><D:status>HTTP/1.1 403 Forbidden</D:status>"
                     "</D:response>"),
         ErrorKind::Refused, "refused"},
        {"multi-status carrying a UID conflict", Op::Create, 207, "Multi-Status",
         MultiStatus("<D:response><D:href>/cal/new.ics</D:href><D:status>HTTP/1.1 200 OK</D:status><D:error>"
                     "<C:no-uid-conflict/></D:error></D:response>"),
         ErrorKind::AlreadyExists, "already holds"},
        {"multi-status carrying another error", Op::Update, 207, "Multi-Status",
         MultiStatus("<D:response><D:href>/cal/old.ics</D:href><D:propstat><D:prop/><D:status>HTTP/1.1 200 OK"
                     "</D:status></D:propstat><D:error><C:valid-calendar-data/></D:error></D:response>"),
         ErrorKind::Refused, "valid-calendar-data"},
        {"multi-status saying nothing", Op::Create, 207, "Multi-Status", MultiStatus(""), ErrorKind::Malformed,
         "does not say"},
        {"accepted for later", Op::Create, 202, "Accepted", "", ErrorKind::Malformed, "does not say"},
        {"changed behind the client's back", Op::Update, 412, "Precondition Failed", "",
         ErrorKind::PreconditionFailed, "it changed on the server since it was read, and nothing was overwritten"},
        {"conflict", Op::Update, 409, "Conflict", "", ErrorKind::Refused, "409 Conflict"},
        {"moved (not followed)", Op::Update, 301, "Moved Permanently", "", ErrorKind::Server, "points elsewhere"},
        {"server error", Op::Update, 500, "Internal Server Error", "", ErrorKind::Server, "500"},
        {"already gone", Op::Remove, 404, "Not Found", "", ErrorKind::NotFound, "not on the server"},
        {"deleted but changed first", Op::Remove, 412, "Precondition Failed", "", ErrorKind::PreconditionFailed,
         "nothing was overwritten"},
        {"locked inside a multi-status", Op::Remove, 207, "Multi-Status",
         MultiStatus("<D:response><D:href>/cal/old.ics</D:href><D:status>HTTP/1.1 423 Locked</D:status>"
                     "</D:response>"),
         ErrorKind::Refused, "423"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDavServer server([&c](const FakeRequest&) {
            FakeReply reply = FakeReply::Xml(c.status, c.reason, c.body);
            // A redirection with a Location, which the client must not follow for a write.
            if (c.status == 301)
                reply.headers.push_back("Location: /elsewhere/old.ics");
            return reply;
        });
        Client client(server.Url("/"), kCredentials);
        const std::string ics = "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n";
        // Set inside the call, before the request, to the href the error must name. A create of
        // "new" in /cal/ goes to /cal/new.ics.
        std::string href;
        const CalDavError error = ErrorOf([&] {
            switch (c.op) {
            case Op::Create: href = "/cal/new.ics"; client.Create(kCalendar, "new", ics); break;
            case Op::Update: href = "/cal/old.ics"; client.Update(href, "\"7\"", ics); break;
            case Op::Remove: href = "/cal/old.ics"; client.Remove(href, "\"7\""); break;
            }
        });
        EXPECT_EQ(error.Kind(), c.kind) << error.what();
        EXPECT_EQ(error.Href(), href);
        EXPECT_NE(std::string(error.what()).find(c.text), std::string::npos) << error.what();
        // The href appears in quotes in the error text.
        EXPECT_NE(std::string(error.what()).find("\"" + href + "\""), std::string::npos) << error.what();
        // One request, with the condition that keeps it from overwriting anything.
        const std::vector<FakeRequest> requests = server.Requests();
        // Exactly one request: no retry, and no redirection followed.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].path, href);
        if (c.op == Op::Create) {
            EXPECT_EQ(requests[0].method, "PUT");
            // A create may only make a new object, and an update or remove only touches the
            // version with ETag "7".
            EXPECT_EQ(requests[0].headers.at("if-none-match"), "*");
            EXPECT_EQ(requests[0].body, ics);
        } else {
            EXPECT_EQ(requests[0].method, c.op == Op::Update ? "PUT" : "DELETE");
            EXPECT_EQ(requests[0].headers.at("if-match"), "\"7\"");
        }
    }
}

TEST(CalDavFakeServer, TheReplyMustSayTheObjectWasStored)
{
    // A success with an ETag, one without (the caller reads it then), and a weak one, which could
    // never match an If-Match.
    const struct {
        int status;
        const char* etagHeader;
        const char* expectedEtag;
    } cases[] = {
        {201, "ETag: \"abc\"", "\"abc\""},
        {204, nullptr, ""},
        {201, "ETag: W/\"weak\"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        FakeDavServer server([&c](const FakeRequest&) {
            // The reason phrase is arbitrary; only the status and the ETag header count.
            FakeReply reply = FakeReply::Status(c.status, "Fine");
            if (c.etagHeader)
                reply.headers.push_back(c.etagHeader);
            return reply;
        });
        Client client(server.Url("/"), kCredentials);
        const StoredObject stored = client.Create(kCalendar, "u", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
        // The href is the calendar's href plus the name and ".ics".
        EXPECT_EQ(stored.href, "/cal/u.ics");
        // A missing or weak ETag is left empty.
        EXPECT_EQ(stored.etag, c.expectedEtag);
    }
}

// Each case must end a QueryAll with the case's ErrorKind and name the calendar's href.
TEST(CalDavFakeServer, AConnectionDroppedOrNeverAnsweredEndsTheRequest)
{
    // Set on the server's thread and read on the client's, hence atomic. It is reset for each
    // case.
    std::atomic<bool> arrived{false};
    const struct {
        const char* name;
        FakeReply::Action action;
        bool cancel;
        ErrorKind kind;
    } cases[] = {
        {"dropped without a reply", FakeReply::Action::Close, false, ErrorKind::Network},
        {"no answer: the stall timeout", FakeReply::Action::Hang, false, ErrorKind::Timeout},
        {"no answer: cancelled", FakeReply::Action::Hang, true, ErrorKind::Cancelled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        arrived = false;
        // Close drops the connection without a reply; Hang never answers.
        FakeDavServer server([&](const FakeRequest&) {
            arrived = true;
            FakeReply reply;
            reply.action = c.action;
            return reply;
        });
        Options options;
        // One second lets the stall timeout end the Hang case. When cancelling, 600 seconds leaves
        // keepGoing as the only thing that ends it within the test.
        options.stallTimeout = std::chrono::seconds(c.cancel ? 600 : 1);
        if (c.cancel)
            options.keepGoing = [&arrived] { return !arrived.load(); };
        Client client(server.Url("/"), kCredentials, options);
        const CalDavError error = ErrorOf([&] { client.QueryAll(kCalendar); });
        EXPECT_EQ(error.Kind(), c.kind) << error.what();
        EXPECT_EQ(error.Href(), "/cal/");
    }
}

TEST(CalDavFakeServer, AReplyLargerThanTheLimitIsNotRead)
{
    // A body over the caller's limit, and headers beyond any reason (a megabyte).
    for (const bool inHeaders : {false, true}) {
        SCOPED_TRACE(inHeaders ? "headers" : "body");
        FakeDavServer server([inHeaders](const FakeRequest&) {
            // The body case sends 64 KiB of spaces against a 16 KiB limit. The headers case sends
            // an almost empty body and 1100 header lines of about a kilobyte each, about 1.1 MB in
            // all.
            FakeReply reply = FakeReply::Xml(207, "Multi-Status", MultiStatus(inHeaders ? "" : std::string(64 * 1024, ' ')));
            if (inHeaders)
                for (int i = 0; i < 1100; ++i)
                    reply.headers.push_back("X-Padding-" + std::to_string(i) + ": " + std::string(1000, 'p'));
            return reply;
        });
        Options options;
        // The headers case still fails with this limit even though its body is below it, so the
        // size of the headers is bounded too.
        options.maxReplyBytes = 16 * 1024;
        Client client(server.Url("/"), kCredentials, options);
        const CalDavError error = ErrorOf([&] { client.QueryAll(kCalendar); });
        EXPECT_EQ(error.Kind(), ErrorKind::TooLarge) << error.what();
    }
}

// A server that answers only some discovery steps, each in its own prefixes.
FakeReply DiscoveryStep(const FakeRequest& request)
{
    // Only PROPFIND is answered. The well-known address is not found, so discovery must go on from
    // the root. The root names the principal, and the principal's reply names the calendar home.
    if (request.method != "PROPFIND")
        return FakeReply::Status(405, "Method Not Allowed");
    if (request.path == "/.well-known/caldav")
        return FakeReply::Status(404, "Not Found");
    if (request.path == "/")
        return FakeReply::Xml(207, "Multi-Status",
                              "<x:multistatus xmlns:x=\"DAV:\"><x:response><x:href>/</x:href><x:propstat><x:prop>"
                              "<x:current-user-principal><x:href>/principals/alice/</x:href>"
                              "</x:current-user-principal></x:prop><x:status>HTTP/1.1 200 OK</x:status></x:propstat>"
                              "</x:response></x:multistatus>");
    if (request.path == "/principals/alice/")
        return FakeReply::Xml(207, "Multi-Status",
                              "<multistatus xmlns=\"DAV:\" xmlns:cal=\"urn:ietf:params:xml:ns:caldav\"><response>"
                              "<href>/principals/alice/</href><propstat><prop><cal:calendar-home-set>"
                              "<href>/calendars/alice/</href></cal:calendar-home-set></prop><status>HTTP/1.1 200 OK"
                              "</status></propstat></response></multistatus>");
    // The home is answered only at depth 1. It lists itself and four collections, and only two of
    // those are calendars to keep.
    if (request.path == "/calendars/alice/" && request.headers.count("depth") && request.headers.at("depth") == "1")
        return FakeReply::Xml(
            207, "Multi-Status",
            "<d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:response><d:href>"
            "/calendars/alice/</d:href><d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype></d:prop>"
            "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
            // events, named
            "<d:response><d:href>/calendars/alice/personal</d:href><d:propstat><d:prop><d:resourcetype>"
            "<d:collection/><c:calendar/></d:resourcetype><d:displayname>Personal &amp; family</d:displayname>"
            "<c:supported-calendar-component-set><c:comp name=\"VEVENT\"/><c:comp name=\"VTODO\"/>"
            "</c:supported-calendar-component-set><d:supported-report-set><d:supported-report><d:report>"
            "<d:sync-collection/></d:report></d:supported-report></d:supported-report-set><d:sync-token>tok-1"
            "</d:sync-token></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
            // tasks only
            "<d:response><d:href>/calendars/alice/todo/</d:href><d:propstat><d:prop><d:resourcetype><d:collection/>"
            "<c:calendar/></d:resourcetype><c:supported-calendar-component-set><c:comp name=\"VTODO\"/>"
            "</c:supported-calendar-component-set></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
            "</d:response>"
            // no component set (takes everything), no display name, no sync
            "<d:response><d:href>/calendars/alice/Caf%C3%A9/</d:href><d:propstat><d:prop><d:resourcetype>"
            "<d:collection/><c:calendar/></d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK</d:status>"
            "</d:propstat><d:propstat><d:prop><d:displayname/></d:prop><d:status>HTTP/1.1 404 Not Found</d:status>"
            "</d:propstat></d:response>"
            // an address book
            "<d:response><d:href>/calendars/alice/contacts/</d:href><d:propstat><d:prop><d:resourcetype>"
            "<d:collection/></d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
            "</d:response></d:multistatus>");
    // Every other path is not found.
    return FakeReply::Status(404, "Not Found");
}

TEST(CalDavFakeServer, DiscoveryWalksWhateverStepsTheServerAnswers)
{
    FakeDavServer server(DiscoveryStep);
    Client client(server.Url("/"), kCredentials);
    const std::vector<CalendarCollection> calendars = client.DiscoverCalendars();
    // The tasks-only calendar and the collection that is no calendar are left out. The calendar
    // without a component set is kept.
    ASSERT_EQ(calendars.size(), 2u);
    // The href that was sent without a trailing slash gains one.
    EXPECT_EQ(calendars[0].href, "/calendars/alice/personal/");
    // The &amp; entity is decoded.
    EXPECT_EQ(calendars[0].displayName, "Personal & family");
    EXPECT_TRUE(calendars[0].supportsSync);
    EXPECT_EQ(calendars[1].href, "/calendars/alice/Caf%C3%A9/");
    // Without a display name, the decoded last segment of the href is used.
    EXPECT_EQ(calendars[1].displayName, "Caf\xc3\xa9");
    // A calendar supports sync only when sync-collection is among its supported reports.
    EXPECT_FALSE(calendars[1].supportsSync);
    // No calendar's sync token is asked for: a server may go through every object of every
    // calendar to say it, and only a calendar that is read needs it.
    const std::vector<FakeRequest> requests = server.Requests();
    // The home listing asks for display names.
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const FakeRequest& request) {
        return request.path == "/calendars/alice/" && request.body.find("displayname") != std::string::npos;
    }));
    for (const FakeRequest& request : requests)
        EXPECT_EQ(request.body.find("sync-token"), std::string::npos) << request.path << ": " << request.body;
}

TEST(CalDavFakeServer, ACalendarHomeThatIsGoneIsNotFound)
{
    // The root names its calendar home directly. Everything else, the well-known address and the
    // home included, is not found.
    FakeDavServer server([](const FakeRequest& request) {
        if (request.path == "/")
            return FakeReply::Xml(207, "Multi-Status",
                                  MultiStatus("<D:response><D:href>/</D:href><D:propstat><D:prop><C:calendar-home-set>"
                                              "<D:href>/gone/</D:href></C:calendar-home-set></D:prop><D:status>"
                                              "HTTP/1.1 200 OK</D:status></D:propstat></D:response>"));
        return FakeReply::Status(404, "Not Found");
    });
    Client client(server.Url("/"), kCredentials);
    const CalDavError error = ErrorOf([&] { client.DiscoverCalendars(); });
    EXPECT_EQ(error.Kind(), ErrorKind::NotFound) << error.what();
    // The error names the missing home, not the address first asked.
    EXPECT_EQ(error.Href(), "/gone/");
}

TEST(CalDavFakeServer, DiscoveryFollowsAtMostFiveRedirections)
{
    for (const int hops : {5, 6}) {
        SCOPED_TRACE(hops);
        // The well-known address redirects to /hop/1, and /hop/N redirects to /hop/N+1 while N is
        // below hops. The last hop answers as the root.
        FakeDavServer server([hops](const FakeRequest& request) {
            const std::string prefix = "/hop/";
            if (request.path == "/.well-known/caldav" || request.path.rfind(prefix, 0) == 0) {
                // 0 for the well-known address; otherwise the number after "/hop/".
                const int hop = request.path.rfind(prefix, 0) == 0 ? std::stoi(request.path.substr(prefix.size())) : 0;
                if (hop < hops) {
                    FakeReply reply = FakeReply::Status(301, "Moved Permanently");
                    reply.headers.push_back("Location: " + prefix + std::to_string(hop + 1));
                    return reply;
                }
                // Answered as if sent to "/", so DiscoveryStep returns the principal.
                FakeRequest principal = request;
                principal.path = "/";
                return DiscoveryStep(principal);
            }
            return DiscoveryStep(request);
        });
        Client client(server.Url("/"), kCredentials);
        // With 5 hops, the well-known address and /hop/1 to /hop/4 redirect five times and /hop/5
        // answers. With 6 hops, /hop/5 asks for a sixth redirection, which is refused.
        if (hops <= 5) {
            EXPECT_EQ(client.DiscoverCalendars().size(), 2u);
        } else {
            const CalDavError error = ErrorOf([&] { client.DiscoverCalendars(); });
            EXPECT_NE(std::string(error.what()).find("redirected more than 5 times"), std::string::npos)
                << error.what();
            // Six requests: the well-known address and /hop/1 to /hop/5, with no further request
            // after the refusal.
            EXPECT_EQ(server.Requests().size(), 6u);
        }
    }
}

TEST(CalDavFakeServer, DigestAuthenticationNeverSendsThePassword)
{
    // Every request without a Digest authorization gets a 401 with an MD5 Digest challenge.
    // Authorized requests go to DiscoveryStep.
    FakeDavServer server([](const FakeRequest& request) {
        const auto authorization = request.headers.find("authorization");
        if (authorization == request.headers.end() || authorization->second.rfind("Digest ", 0) != 0) {
            FakeReply reply = FakeReply::Status(401, "Unauthorized");
            reply.headers.push_back("WWW-Authenticate: Digest realm=\"cal\", nonce=\"n0nce\", qop=\"auth\", "
                                    "algorithm=MD5");
            return reply;
        }
        return DiscoveryStep(request);
    });
    Client client(server.Url("/"), kCredentials);
    EXPECT_EQ(client.DiscoverCalendars().size(), 2u);
    bool digested = false;
    for (const FakeRequest& request : server.Requests()) {
        for (const auto& [name, value] : request.headers) {
            // Neither the password nor Basic authentication may appear in any header value of any
            // request.
            EXPECT_EQ(value.find(kCredentials.password), std::string::npos) << name;
            EXPECT_EQ(value.find("Basic"), std::string::npos) << name;
            if (name == "authorization") {
                digested = true;
                // The Digest authorization names the user.
                EXPECT_NE(value.find("username=\"alice\""), std::string::npos) << value;
            }
        }
        EXPECT_EQ(request.body.find(kCredentials.password), std::string::npos);
    }
    // At least one request carried an authorization header.
    EXPECT_TRUE(digested);
}

TEST(CalDavFakeServer, APasswordNeverTravelsInTheClearExceptToThisMachine)
{
    // Refused before anything is connected (these names are never resolved).
    for (const char* address : {"http://calendar.example.invalid/", "http://192.0.2.1:8080/dav/",
                                "http://[2001:db8::1]/", "HTTP://Calendar.Example.Invalid/"}) {
        SCOPED_TRACE(address);
        Client client(address, kCredentials);
        const CalDavError error = ErrorOf([&] { client.DiscoverCalendars(); });
        EXPECT_EQ(error.Kind(), ErrorKind::Insecure) << error.what();
        EXPECT_EQ(std::string(error.what()).find(kCredentials.password), std::string::npos);
    }
    // To a loopback address plain http is fine.
    FakeDavServer server(DiscoveryStep);
    for (const std::string& address : {server.Url("/"), "http://localhost:" + server.Url("").substr(17)}) {
        SCOPED_TRACE(address);
        Client client(address, kCredentials);
        EXPECT_EQ(client.DiscoverCalendars().size(), 2u);
    }
    // Anything but http and https is no server address.
    for (const char* address : {"ftp://example.org/", "webcal://example.org/cal", "/alice/", "http://user@host/"})
        EXPECT_THROW(Client(address, kCredentials), CalDavError) << address;
}

TEST(CalDavFakeServer, CertificatesAreVerifiedAgainstSslCertFile)
{
    ostrel::testing::TempDir temp;
    // An https test server from the import tests. When it is not running, the test is skipped and
    // reports the server's reason.
    importtest::CalendarServer server(temp.Path() / "server");
    if (!server.Running())
        GTEST_SKIP() << "the https test server cannot run here: " << server.Why();
    // Certificates are checked against the authority file named by SSL_CERT_FILE while this scoped
    // value lives.
    ostrel::testing::ScopedEnv authority("SSL_CERT_FILE", server.AuthorityFile());
    {
        // Through Https the certificate is accepted and /five.ics is read.
        Client client(server.Https("/"), kCredentials);
        const CalendarObject object = client.Get("/five.ics");
        EXPECT_NE(object.calendarData.find("UID:web-5@test"), std::string::npos);
    }
    {
        // Through Untrusted the connection fails as a Network error whose text mentions the secure
        // connection.
        Client client(server.Untrusted("/"), kCredentials);
        const CalDavError error = ErrorOf([&] { client.Get("/five.ics"); });
        EXPECT_EQ(error.Kind(), ErrorKind::Network) << error.what();
        EXPECT_NE(std::string(error.what()).find("secure connection"), std::string::npos) << error.what();
    }
}

} // namespace

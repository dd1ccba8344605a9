// The CalDAV client's pieces that need no server: addresses and the names of new objects.
#include "store/caldav/Address.h"
#include "store/caldav/CalDavClient.h"
#include "store/caldav/DavXml.h"

#include <gtest/gtest.h>

namespace {

using namespace vexstore::caldav;

// A leading slash replaces the path. A relative href joins the base's last directory, and without
// a trailing slash the base's last segment is dropped. The base's query is not kept. An absolute
// or scheme-relative href may name another host, and the scheme-relative one takes the base's
// scheme. An empty href gives the root. "mailto:" is joined as a relative path, while an ftp href
// is refused.
TEST(CalDavAddress, HrefsResolveAgainstTheAddressTheyCameFrom)
{
    const struct {
        const char* base;
        const char* href;
        const char* expected;   // empty: refused
    } cases[] = {
        {"https://dav.example.org/cal/home/", "/other/x.ics", "https://dav.example.org/other/x.ics"},
        {"https://dav.example.org/cal/home/", "x.ics", "https://dav.example.org/cal/home/x.ics"},
        {"https://dav.example.org/cal/home", "x.ics", "https://dav.example.org/cal/x.ics"},
        {"https://dav.example.org:8443/a/?q=1", "b/", "https://dav.example.org:8443/a/b/"},
        {"https://dav.example.org/a/", "https://p07.example.net/cal/", "https://p07.example.net/cal/"},
        {"https://dav.example.org/a/", "//p07.example.net/cal/", "https://p07.example.net/cal/"},
        {"http://[::1]:5232/a/", "/b/", "http://[::1]:5232/b/"},
        {"https://DAV.example.org", "", "https://DAV.example.org/"},
        {"https://dav.example.org/a/", "mailto:alice@example.org", "https://dav.example.org/a/mailto:alice@example.org"},
        {"https://dav.example.org/a/", "ftp://files.example.org/", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.href);
        Address base;
        ASSERT_TRUE(ParseAddress(c.base, base));
        Address resolved;
        const bool ok = ResolveHref(base, c.href, resolved);
        // expected is empty exactly when ResolveHref must refuse.
        EXPECT_EQ(ok, *c.expected != 0);
        if (ok) {
            EXPECT_EQ(resolved.ToString(), c.expected);
        }
    }
}

// Refused in turn: no address, no scheme, another scheme, no host, an empty host with a port, user
// information, a port that is not a number, and an unclosed IPv6 bracket.
TEST(CalDavAddress, OnlyHttpAddressesOfAServerAreTaken)
{
    for (const char* refused : {"", "dav.example.org", "ftp://dav.example.org/", "https://", "https://:80/",
                                "https://user:pw@dav.example.org/", "https://dav.example.org:8x/", "https://[::1/"}) {
        Address address;
        EXPECT_FALSE(ParseAddress(refused, address)) << refused;
    }
}

// localhost in any case, any 127.x.y.z address and ::1 are loopback. Names that only begin like
// them, other addresses, and an IPv4-mapped IPv6 address are not.
TEST(CalDavAddress, LoopbackHosts)
{
    for (const char* host : {"localhost", "LocalHost", "127.0.0.1", "127.1.2.3", "::1"})
        EXPECT_TRUE(IsLoopbackHost(host)) << host;
    for (const char* host : {"localhost.example.org", "128.0.0.1", "10.0.0.1", "::2", "::ffff:8.8.8.8", "example.org",
                             "127.0.0.1.example.org"})
        EXPECT_FALSE(IsLoopbackHost(host)) << host;
}

// Unreserved characters stay as they are. Space, '?', '#', '@' and non-ASCII bytes are
// percent-encoded once in upper-case hex. A slash, a percent sign and a leading dot are encoded
// twice, e.g. "a/b" gives "a%252Fb", so decoding once still leaves no slash or leading dot. Only
// the first dot counts: in "../" the second dot stays.
TEST(CalDavObjectName, UidsBecomeOneSafePathSegment)
{
    const struct {
        const char* uid;
        const char* name;
    } cases[] = {
        {"040000008200E00074C5B7101A82E008", "040000008200E00074C5B7101A82E008.ics"},
        {"abc-123_x.y~z", "abc-123_x.y~z.ics"},
        {"alice@example.org", "alice%40example.org.ics"},
        {"../../etc/passwd", "%252E.%252F..%252Fetc%252Fpasswd.ics"},
        {".hidden.x", "%252Ehidden.x.ics"},
        {"a/b", "a%252Fb.ics"},
        {"a%2Fb", "a%25252Fb.ics"},
        {"a b?c#d%e", "a%20b%3Fc%23d%2525e.ics"},
        {"caf\xc3\xa9", "caf%C3%A9.ics"},
        {"", ".ics"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ObjectNameForUid(c.uid), c.name) << c.uid;
}

// A status is the three digits after an "HTTP/" version, from 100 up. Surrounding white space and
// the reason phrase are optional, and anything else gives 0.
TEST(CalDavXml, StatusLines)
{
    const struct {
        const char* line;
        int status;
    } cases[] = {
        {"HTTP/1.1 200 OK", 200}, {" HTTP/1.1 404 Not Found\n", 404}, {"HTTP/1.0 507", 507}, {"HTTP/2 412 x", 412},
        {"200 OK", 0},           {"HTTP/1.1 20 OK", 0},              {"HTTP/1.1 2000 OK", 0}, {"HTTP/1.1 OK", 0},
        {"HTTP/1.1 099 x", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseStatusLine(c.line), c.status) << c.line;
}

TEST(CalDavXml, MultiStatusResponsesWithTheirStatusesAndErrors)
{
    // The input has one response with two hrefs, its own status and a CalDAV error naming a third
    // href, and one response with a 200 and a 404 propstat. It also has a padded sync token and an
    // element in an unknown namespace, which is skipped.
    const MultiStatus multistatus = ParseMultiStatus(
        "<D:multistatus xmlns:D='DAV:' xmlns:C='urn:ietf:params:xml:ns:caldav'>"
        "<D:response><D:href>/a.ics</D:href><D:href>/b.ics</D:href><D:status>HTTP/1.1 423 Locked</D:status>"
        "<D:error><C:no-uid-conflict><D:href>/c.ics</D:href></C:no-uid-conflict></D:error></D:response>"
        "<D:response><D:href>/d.ics</D:href>"
        "<D:propstat><D:prop><D:getetag>\"1\"</D:getetag></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>"
        "<D:propstat><D:prop><D:displayname/></D:prop><D:status>HTTP/1.1 404 Not Found</D:status></D:propstat>"
        "</D:response><D:sync-token> tok </D:sync-token><X:other xmlns:X='urn:x'/></D:multistatus>");
    ASSERT_EQ(multistatus.responses.size(), 2u);
    EXPECT_EQ(multistatus.responses[0].hrefs, (std::vector<std::string>{"/a.ics", "/b.ics"}));
    EXPECT_EQ(multistatus.responses[0].status, 423);
    ASSERT_EQ(multistatus.responses[0].errors.size(), 1u);
    EXPECT_EQ(multistatus.responses[0].errors[0].name, "no-uid-conflict");
    EXPECT_EQ(multistatus.responses[0].errors[0].ns, kCalDavNs);
    const DavResponse& second = multistatus.responses[1];
    // Prop looks only into propstats with status 200, and it matches by namespace, not by prefix.
    ASSERT_NE(second.Prop(kDavNs, "getetag"), nullptr);
    EXPECT_EQ(second.Prop(kDavNs, "getetag")->text, "\"1\"");
    EXPECT_EQ(second.Prop(kDavNs, "displayname"), nullptr);   // only in the 404 propstat
    EXPECT_EQ(second.Prop(kCalDavNs, "getetag"), nullptr);    // the name in another namespace
    // The white space around the token is trimmed.
    EXPECT_EQ(multistatus.syncToken, "tok");
}

} // namespace

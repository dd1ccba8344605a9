/*
 * Implements the CalDAV client: it finds a user's event calendars with PROPFIND (well-known
 * address, principal, calendar home), lists objects with a calendar-query, follows changes with
 * sync-collection REPORTs or falls back to comparing ETags, and does conditional PUT, DELETE and
 * GET on single objects. Client owns a State that holds the base address, the server's origin, the
 * options and the HTTP connection, and every request goes through State::Send, which checks
 * keepGoing first. Hrefs handed out are canonical paths, or origin plus path for objects on
 * another server, so equal hrefs mean the same resource. A reply that is not a success becomes a
 * CalDavError in State::Fail, which reads DAV:error conditions and multistatus bodies to choose
 * the kind.
 */
#include "store/caldav/CalDavClient.h"

#include "platform/Hex.h"
#include "store/caldav/Address.h"
#include "store/caldav/DavXml.h"
#include "store/caldav/HttpConnection.h"

#include <set>

namespace vexstore::caldav {
namespace {

// Discovery shares one redirect counter across all its PROPFINDs, so this is a limit for the whole
// discovery: the sixth redirect throws a Server error.
constexpr int kMaxRedirects = 5;
// Multiget asks for at most this many hrefs per REPORT: 250 hrefs take three requests, of 100, 100
// and 50.
constexpr std::size_t kMultigetBatch = 100;
// A sync-collection reply may be cut short by the server (and then continued from its token);
// this many rounds are plenty for any calendar.
constexpr int kMaxSyncRounds = 1000;

constexpr const char* kChangedReason = "it changed on the server since it was read, and nothing was overwritten";
constexpr const char* kUnauthorizedReason = "the server refused the user name or password";

std::string ErrorText(const std::string& server, const std::string& href, const std::string& reason)
{
    if (href.empty())
        return "The CalDAV server " + server + ": " + reason;
    return "The calendar object \"" + href + "\" on the CalDAV server " + server + ": " + reason;
}

// The unreserved set of URI syntax: ASCII letters, digits and "-_.~". Bytes outside it are written
// escaped by the encoders below.
bool IsUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
           || c == '.' || c == '~';
}

// Writes the byte as '%' and two upper-case hex digits: '/' (0x2F) becomes "%2F" and a space
// becomes "%20".
void AppendPercentEscaped(std::string& out, unsigned char c)
{
    static const char digits[] = "0123456789ABCDEF";
    out += '%';
    out += digits[c >> 4];
    out += digits[c & 15];
}

// Escapes every byte that is not unreserved, '/' included, so the result can serve as one path
// segment but never as several.
std::string PercentEncode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (IsUnreserved(c))
            out += static_cast<char>(c);
        else
            AppendPercentEscaped(out, c);
    }
    return out;
}

// Undoes each "%XY" whose two characters are hex digits. A '%' without two hex digits after it
// inside the text is copied as it is: "%41b" gives "Ab", and "a%2" stays "a%2".
std::string PercentDecode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = ostrel::platform::HexDigitValue(text[i + 1]);
            const int low = ostrel::platform::HexDigitValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// One spelling per resource, whichever escapes the server chose: hrefs the client hands out
// compare equal exactly when they name the same object. An escaped '/' stays escaped (it is part
// of a name, not a separator); every other escape of an unreserved byte is undone, and every
// byte that is neither unreserved nor '/' is escaped, in upper-case hex.
std::string CanonicalPath(const std::string& path)
{
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        // A query part, if there is one, is copied unchanged; only the path before it is
        // normalised.
        if (path[i] == '?') {
            out += path.substr(i);
            break;
        }
        unsigned char c = static_cast<unsigned char>(path[i]);
        bool escaped = false;
        // A valid escape is decoded first, so the byte it names decides below how it is written
        // out; `escaped` records that the byte arrived escaped.
        if (c == '%' && i + 2 < path.size()) {
            const int high = ostrel::platform::HexDigitValue(path[i + 1]);
            const int low = ostrel::platform::HexDigitValue(path[i + 2]);
            if (high >= 0 && low >= 0) {
                c = static_cast<unsigned char>(high * 16 + low);
                escaped = true;
                i += 2;
            }
        }
        // Example: "/cal%2dx/a%2Fb c" becomes "/cal-x/a%2Fb%20c". Here "%2d" is an unreserved '-'
        // and is decoded, "%2F" stays escaped because it arrived escaped, and the space gets
        // escaped. Lower-case escapes always come out upper-case.
        if (IsUnreserved(c) || (c == '/' && !escaped))
            out += static_cast<char>(c);
        else
            AppendPercentEscaped(out, c);
    }
    return out;
}

// Escapes the characters that would break element text or a quoted attribute; hrefs and sync
// tokens pass through this before they go into request bodies.
std::string XmlEscape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Paths are equal when they are canonically equal after trailing slashes are dropped: "/cal/" and
// "/cal" match. A lone "/" is kept, so the root still compares.
bool SamePath(const std::string& a, const std::string& b)
{
    auto strip = [](std::string path) {
        path = CanonicalPath(path);
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        return path;
    };
    return strip(a) == strip(b);
}

// The decoded last segment with trailing slashes ignored: "/home/Work%20Cal/" gives "Work Cal". If
// the text has no '/', rfind gives npos, npos + 1 wraps to 0, and the whole text is decoded.
std::string LastSegment(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return PercentDecode(path.substr(path.rfind('/') + 1));
}

// Content-Type header line sent with every XML request body in this file.
const char* kXmlContentType = "Content-Type: application/xml; charset=utf-8";

} // namespace

// The readable message is built once from server, href and reason. Those parts are also kept
// separately, together with the error kind and the HTTP status, for callers that need them.
CalDavError::CalDavError(ErrorKind kind, std::string server, std::string href, std::string reason, int status)
    : std::runtime_error(ErrorText(server, href, reason)), kind_(kind), server_(std::move(server)),
      href_(std::move(href)), reason_(std::move(reason)), status_(status)
{
}

// Example: UID ".a/b%c" is first written as "%2Ea%2Fb%25c". PercentEncode then escapes each of
// those '%' signs again, giving "%252Ea%252Fb%2525c.ics". A UID made only of unreserved bytes,
// such as "abc-1", gives just "abc-1.ics".
std::string ObjectNameForUid(const std::string& uid)
{
    // Servers decode an escaped '/' in a path into a separator (or refuse it), and keep names
    // that begin with '.' for themselves: so '/', a leading '.' and, to keep names apart, '%' are
    // escaped once in the name itself before the name is escaped.
    std::string name;
    name.reserve(uid.size());
    for (char c : uid) {
        if (c == '.' && name.empty())
            name += "%2E";
        else if (c == '%')
            name += "%25";
        else if (c == '/')
            name += "%2F";
        else
            name += c;
    }
    return PercentEncode(name) + ".ics";
}

// Everything a request needs. `server` is the base address's origin, and every error this client
// raises names it.
struct Client::State {
    Address base;
    std::string server;
    Options options;
    HttpConnection http;

    // http is built from the `options` member, not from `opts`. This is sound only because options
    // is declared before http and so is initialised first; reordering the members would hand the
    // connection a moved-from value.
    State(Address address, Credentials credentials, Options opts)
        : base(std::move(address)), server(base.Origin()), options(std::move(opts)),
          http(std::move(credentials), options)
    {
    }

    // Resolves `href` against `from`. When it does not resolve to an http or https address, a
    // Malformed error names `itemHref`, which is empty during discovery.
    Address Resolve(const Address& from, const std::string& href, const std::string& itemHref) const
    {
        Address resolved;
        if (!ResolveHref(from, href, resolved))
            throw CalDavError(ErrorKind::Malformed, server, itemHref, "the server named the address \"" + href
                                                                          + "\", which is no http or https address");
        return resolved;
    }

    // The href as the client hands it out: the path when the object is on the account's
    // server, else the whole address.
    std::string HrefFor(const Address& address) const
    {
        const std::string path = CanonicalPath(address.path);
        if (address.Origin() == base.Origin())
            return path;
        return address.Origin() + path;
    }

    void CheckKeepGoing(const std::string& href) const
    {
        // A keepGoing that answers false becomes a Cancelled error before anything is sent; when
        // no keepGoing is set, nothing is checked.
        if (options.keepGoing && !options.keepGoing())
            throw CalDavError(ErrorKind::Cancelled, server, href, "the request was cancelled");
    }

    HttpReply Send(const std::string& method, const Address& address, std::vector<std::string> headers,
                   std::string body, const std::string& href)
    {
        // Every request of the client passes here, so cancellation is checked once before each
        // request.
        CheckKeepGoing(href);
        HttpRequest request{method, address, std::move(headers), std::move(body)};
        return http.Perform(request, server, href);
    }

    // A multistatus reply, or the error its status means.
    MultiStatus ReadMultiStatus(const HttpReply& reply, const std::string& href)
    {
        // Any status other than 207, including 200, is turned into the error Fail derives from it.
        if (reply.status != 207)
            Fail(reply, href);
        return ReadMultiStatusBody(reply, href);
    }

    // The error a reply that is not a success means, as precisely as the server said it.
    [[noreturn]] void Fail(const HttpReply& reply, const std::string& href, bool creating = false)
    {
        const int status = reply.status;
        const std::string said = reply.statusLine.empty() ? std::to_string(status) : reply.statusLine;
        std::string conditionHref;
        std::set<std::string> conditions;   // "ns name" of the DAV:error's children
        // The body is examined only when it is non-empty, under 1 MiB and labelled as XML. Each
        // child of a DAV:error root is kept as "namespace name", and the last child that holds a
        // DAV:href supplies conditionHref.
        if (!reply.body.empty() && reply.body.size() < (std::size_t{1} << 20)
            && reply.Header("content-type").find("xml") != std::string::npos) {
            try {
                const XmlElement root = ParseXml(reply.body);
                if (root.ns == kDavNs && root.name == "error") {
                    for (const XmlElement& condition : root.children) {
                        conditions.insert(condition.ns + " " + condition.name);
                        if (const XmlElement* inner = condition.Child(kDavNs, "href"))
                            conditionHref = TrimmedText(inner->text);
                    }
                }
            } catch (const DavXmlError&) {
                // An error reply whose body cannot be read is judged by its status alone.
            }
        }
        auto has = [&](const char* ns, const char* name) { return conditions.count(std::string(ns) + " " + name) > 0; };
        // A 207 reaching here carries failures per response. The first response with an error
        // element decides: no-uid-conflict gives AlreadyExists and any other condition gives
        // Refused. Otherwise the response status, or its first propstat's status, at 300 or above
        // is judged alone. If no response fails, the multistatus itself is Malformed.
        if (status == 207) {
            MultiStatus multistatus = ReadMultiStatusBody(reply, href);
            for (const DavResponse& response : multistatus.responses) {
                if (!response.errors.empty()) {
                    const XmlElement& condition = response.errors.front();
                    if (condition.ns == kCalDavNs && condition.name == "no-uid-conflict")
                        throw CalDavError(ErrorKind::AlreadyExists, server, href,
                                          "the calendar already holds an object with this UID, and nothing was "
                                          "overwritten",
                                          status);
                    throw CalDavError(ErrorKind::Refused, server, href,
                                      "the server refused it (" + condition.name + ")", status);
                }
                const int inner = response.status != 0 ? response.status
                                  : response.propstats.empty() ? 0 : response.propstats.front().status;
                if (inner >= 300) {
                    // The nested reply has no body, so the recursive call judges it by status
                    // only, and `creating` carries over so a nested 412 on a create still means
                    // AlreadyExists.
                    HttpReply nested;
                    nested.status = inner;
                    nested.statusLine = "HTTP/1.1 " + std::to_string(inner);
                    Fail(nested, href, creating);
                }
            }
            throw CalDavError(ErrorKind::Malformed, server, href,
                              "the server answered with a multi-status that does not say the request was done",
                              status);
        }
        // The order matters. 401 comes first. Then an explicit no-uid-conflict, or a 412 on a
        // create (sent with If-None-Match: *), means the name or UID is taken. Only after that is
        // a 412 read as an ETag that no longer matches.
        if (status == 401)
            throw CalDavError(ErrorKind::Unauthorized, server, href, kUnauthorizedReason, status);
        if (has(kCalDavNs, "no-uid-conflict") || (creating && status == 412))
            throw CalDavError(ErrorKind::AlreadyExists, server, href,
                              "the calendar already holds an object with this UID"
                                  + (conditionHref.empty() ? std::string() : " (\"" + conditionHref + "\")")
                                  + ", and nothing was overwritten",
                              status);
        if (status == 412)
            throw CalDavError(ErrorKind::PreconditionFailed, server, href, kChangedReason, status);
        // Quota is recognised either by 507 or by either condition, whatever the status; this
        // precedes the generic 403/409/413 check so the more precise reason wins.
        if (status == 507 || has(kDavNs, "quota-not-exceeded") || has(kCalDavNs, "max-resource-size"))
            throw CalDavError(ErrorKind::QuotaExceeded, server, href,
                              "the server has no room for it (" + said + "), and nothing was stored", status);
        if (status == 404 || status == 410)
            throw CalDavError(ErrorKind::NotFound, server, href, "it is not on the server (" + said + ")", status);
        // Conditions about the calendar text are checked before the generic refusals, so a 403
        // that names valid-calendar-data reports the text as not accepted.
        if (has(kCalDavNs, "valid-calendar-data") || has(kCalDavNs, "supported-calendar-data")
            || has(kCalDavNs, "valid-calendar-object-resource") || has(kCalDavNs, "supported-calendar-component"))
            throw CalDavError(ErrorKind::Refused, server, href,
                              "the server did not accept the calendar text (" + said + ")", status);
        if (status == 403 || status == 409 || status == 413 || status == 415 || status == 423)
            throw CalDavError(ErrorKind::Refused, server, href, "the server refused it (" + said + ")", status);
        // A redirect that reaches here is reported as a Server error, with its target when the
        // reply named one.
        if (status >= 300 && status < 400)
            throw CalDavError(ErrorKind::Server, server, href,
                              "the server points elsewhere (" + said + ")"
                                  + (reply.redirectTo.empty() ? std::string() : ": " + reply.redirectTo),
                              status);
        // A success status the caller did not accept, such as 202 for a PUT, is reported as
        // Malformed.
        if (status >= 200 && status < 300)
            throw CalDavError(ErrorKind::Malformed, server, href,
                              "the server answered " + said + ", which does not say the request was done", status);
        throw CalDavError(ErrorKind::Server, server, href, "the server answered " + said, status);
    }

    MultiStatus ReadMultiStatusBody(const HttpReply& reply, const std::string& href)
    {
        try {
            // A body that cannot be parsed becomes Malformed, carrying the reply's status.
            return ParseMultiStatus(reply.body);
        } catch (const DavXmlError& error) {
            throw CalDavError(ErrorKind::Malformed, server, href,
                              std::string("the server's reply could not be read: ") + error.what(), reply.status);
        }
    }

    // PROPFIND during discovery: redirections followed (counted in `redirects`), never from
    // https to http; `address` becomes where the answer came from.
    MultiStatus Propfind(Address& address, int depth, const std::string& props, int& redirects, int& status)
    {
        // `props` is inserted as raw XML, so callers pass elements with the D:, C: and CS:
        // prefixes declared here.
        const std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                 "<D:propfind xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\" "
                                 "xmlns:CS=\"http://calendarserver.org/ns/\"><D:prop>"
                                 + props + "</D:prop></D:propfind>";
        for (;;) {
            HttpReply reply = Send("PROPFIND", address, {kXmlContentType, "Depth: " + std::to_string(depth)}, body, {});
            status = reply.status;
            // Only a 3xx other than 304 that names a target is followed; a 3xx without a target
            // drops to the final return and yields an empty multistatus.
            if (status >= 300 && status < 400 && status != 304 && !reply.redirectTo.empty()) {
                if (++redirects > kMaxRedirects)
                    throw CalDavError(ErrorKind::Server, server, {},
                                      "the server redirected more than " + std::to_string(kMaxRedirects) + " times");
                Address next = Resolve(address, reply.redirectTo, {});
                // A relative target resolves against the current address. `address` is replaced in
                // place so the caller learns where the answer came from.
                if (address.scheme == "https" && next.scheme != "https")
                    throw CalDavError(ErrorKind::Insecure, server, {},
                                      "the server redirected from https to the unencrypted address " + next.Origin());
                address = next;
                continue;
            }
            // 207 is parsed and 401 is raised. Any other status returns an empty multistatus with
            // `status` set, which lets the caller try its next start address or report the status.
            if (status == 207)
                return ReadMultiStatusBody(reply, {});
            if (status == 401)
                Fail(reply, {});
            return {};
        }
    }

    CalendarCollection CollectionFrom(const Address& at, const DavResponse& response) const
    {
        CalendarCollection collection;
        Address address = Resolve(at, response.hrefs.front(), {});
        // The collection href always ends in '/', so hrefs of the same calendar agree whether or
        // not the server wrote the slash.
        if (address.path.empty() || address.path.back() != '/')
            address.path += '/';
        collection.href = HrefFor(address);
        if (const XmlElement* name = response.Prop(kDavNs, "displayname"))
            collection.displayName = TrimmedText(name->text);
        if (collection.displayName.empty())
            collection.displayName = LastSegment(address.path);
        // supportsSync is assigned only when the server returned supported-report-set; it is true
        // when sync-collection appears anywhere inside that set.
        if (const XmlElement* reports = response.Prop(kDavNs, "supported-report-set"))
            collection.supportsSync = reports->Find(kDavNs, "sync-collection") != nullptr;
        return collection;
    }


    // A collection qualifies when its resourcetype has a CalDAV calendar element and its component
    // set, if one is given, lists VEVENT. A calendar that lists only VTODO is left out.
    static bool IsEventCalendar(const DavResponse& response)
    {
        const XmlElement* type = response.Prop(kDavNs, "resourcetype");
        if (!type || !type->Child(kCalDavNs, "calendar"))
            return false;
        const XmlElement* components = response.Prop(kCalDavNs, "supported-calendar-component-set");
        if (!components)
            return true;   // no set given: the calendar takes every component
        for (const XmlElement& comp : components->children)
            if (comp.ns == kCalDavNs && comp.name == "comp" && comp.Attribute("name") == "VEVENT")
                return true;
        return false;
    }

    Address CollectionAddress(const CalendarCollection& calendar) const
    {
        // Calendar hrefs are resolved against the base address, and resolution errors name the
        // calendar's href.
        return Resolve(base, calendar.href, calendar.href);
    }

    // The error a single response of a multistatus carries, naming its href.
    [[noreturn]] void FailResponse(int status, const std::string& href)
    {
        // Reuses Fail with a bodyless reply, so a 404 on one object becomes NotFound naming that
        // object's href.
        HttpReply nested;
        nested.status = status;
        nested.statusLine = "HTTP/1.1 " + std::to_string(status);
        Fail(nested, href);
    }

    // The objects of a calendar-query or calendar-multiget reply. Hrefs with a 404 go to
    // `missing` when it is given.
    std::vector<CalendarObject> ObjectsFrom(const Address& at, const MultiStatus& multistatus, bool withData,
                                            std::vector<std::string>* missing)
    {
        std::vector<CalendarObject> objects;
        objects.reserve(multistatus.responses.size());
        for (const DavResponse& response : multistatus.responses) {
            // Each href is resolved against the collection address. The collection's own entry is
            // recognised by canonical path, ignoring trailing slashes, and skipped.
            const Address object = Resolve(at, response.hrefs.front(), {});
            const std::string href = HrefFor(object);
            if (SamePath(object.path, at.path))
                continue;   // the collection itself
            // Objects gone from the server are reported in `missing` when it is given, and dropped
            // silently otherwise.
            if (response.status == 404 || response.status == 410) {
                if (missing)
                    missing->push_back(href);
                continue;
            }
            if (response.status >= 300)
                FailResponse(response.status, href);
            const XmlElement* etag = response.Prop(kDavNs, "getetag");
            const XmlElement* data = response.Prop(kCalDavNs, "calendar-data");
            // A response without an ETag, or without data when data was asked for, is judged by
            // its propstats, where the last failing status counts. A 404 there marks the object
            // missing when `missing` is given; anything else is Malformed.
            if (!etag || TrimmedText(etag->text).empty() || (withData && !data)) {
                int refused = 0;
                for (const PropStat& propstat : response.propstats)
                    if (propstat.status >= 300)
                        refused = propstat.status;
                if (refused == 404 && missing) {
                    missing->push_back(href);
                    continue;
                }
                throw CalDavError(ErrorKind::Malformed, server, href,
                                  withData ? "the server sent the object without its ETag or calendar text"
                                           : "the server sent the object without its ETag");
            }
            // The ETag is trimmed, while the calendar text is kept exactly as the server sent it.
            objects.push_back({href, TrimmedText(etag->text), withData ? data->text : std::string()});
        }
        return objects;
    }

    MultiStatus Report(const Address& at, const std::string& depth, const std::string& body, const std::string& href)
    {
        // Depth is sent only when given. Any reply status other than 207 raises through
        // ReadMultiStatus.
        std::vector<std::string> headers{kXmlContentType};
        if (!depth.empty())
            headers.push_back("Depth: " + depth);
        const HttpReply reply = Send("REPORT", at, std::move(headers), body, href);
        return ReadMultiStatus(reply, href);
    }

    std::vector<CalendarObject> Multiget(const Address& at, const std::vector<std::string>& hrefs,
                                         std::vector<std::string>& missing)
    {
        std::vector<CalendarObject> objects;
        // An empty `hrefs` sends no request at all. Each href is resolved against base and sent as
        // its path only. `missing` collects the 404 and 410 objects across all batches.
        for (std::size_t start = 0; start < hrefs.size(); start += kMultigetBatch) {
            std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                               "<C:calendar-multiget xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\">"
                               "<D:prop><D:getetag/><C:calendar-data/></D:prop>";
            for (std::size_t i = start; i < hrefs.size() && i < start + kMultigetBatch; ++i)
                body += "<D:href>" + XmlEscape(Resolve(base, hrefs[i], hrefs[i]).path) + "</D:href>";
            body += "</C:calendar-multiget>";
            const MultiStatus multistatus = Report(at, "1", body, HrefFor(at));
            std::vector<CalendarObject> batch = ObjectsFrom(at, multistatus, true, &missing);
            for (CalendarObject& object : batch)
                objects.push_back(std::move(object));
        }
        return objects;
    }

    // The calendar's current sync token, or empty.
    std::string CurrentSyncToken(const Address& at)
    {
        // A Depth 0 PROPFIND on the collection. The first response carrying a sync-token decides;
        // when there is none the result is empty.
        const HttpReply reply = Send("PROPFIND", at, {kXmlContentType, "Depth: 0"},
                                     "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:propfind xmlns:D=\"DAV:\">"
                                     "<D:prop><D:sync-token/></D:prop></D:propfind>",
                                     HrefFor(at));
        const MultiStatus multistatus = ReadMultiStatus(reply, HrefFor(at));
        for (const DavResponse& response : multistatus.responses)
            if (const XmlElement* token = response.Prop(kDavNs, "sync-token"))
                return TrimmedText(token->text);
        return {};
    }

    // Every object's href and ETag (and text when `withData`), in one calendar-query.
    std::vector<CalendarObject> Query(const Address& at, bool withData)
    {
        // The filter keeps only VCALENDAR objects that contain a VEVENT, matching the event
        // calendars discovery accepts.
        const std::string body = std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                             "<C:calendar-query xmlns:D=\"DAV:\" "
                                             "xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><D:prop><D:getetag/>")
                                 + (withData ? "<C:calendar-data/>" : "")
                                 + "</D:prop><C:filter><C:comp-filter name=\"VCALENDAR\">"
                                   "<C:comp-filter name=\"VEVENT\"/></C:comp-filter></C:filter></C:calendar-query>";
        const MultiStatus multistatus = Report(at, "1", body, HrefFor(at));
        return ObjectsFrom(at, multistatus, withData, nullptr);
    }

    Changes SyncByEtags(const Address& at, const std::string& newToken,
                        const std::map<std::string, std::string>& known)
    {
        Changes changes;
        changes.newSyncToken = newToken;
        // Example: known {a: 1, b: 2}, and the server lists a: 1 and c: 3. Then c is fetched and b
        // is reported removed. If c returns 404 during the multiget, it is dropped, because it was
        // never known.
        const std::vector<CalendarObject> current = Query(at, false);
        std::set<std::string> present;
        std::vector<std::string> fetch;
        for (const CalendarObject& object : current) {
            present.insert(object.href);
            const auto it = known.find(object.href);
            if (it == known.end() || it->second != object.etag)
                fetch.push_back(object.href);
        }
        for (const auto& [href, etag] : known)
            if (!present.count(href))
                changes.removedHrefs.push_back(href);
        std::vector<std::string> missing;
        changes.changed = Multiget(at, fetch, missing);
        // An object listed by the query but gone before the multiget counts as removed only if the
        // caller knew it.
        for (std::string& href : missing)
            if (known.count(href))
                changes.removedHrefs.push_back(std::move(href));
        return changes;
    }
};

Client::Client(std::string baseUrl, Credentials credentials, Options options)
{
    Address address;
    // Only the URL is parsed here; no request is made. An unparsable URL is reported with the URL
    // itself standing as the server name.
    if (!ParseAddress(baseUrl, address))
        throw CalDavError(ErrorKind::Malformed, baseUrl, {},
                          "the address is no http:// or https:// address of a server");
    state_ = std::make_unique<State>(std::move(address), std::move(credentials), std::move(options));
}

Client::~Client() = default;

const std::string& Client::ServerName() const noexcept
{
    return state_->server;
}

std::vector<CalendarCollection> Client::DiscoverCalendars()
{
    State& s = *state_;
    const std::string startProps = "<D:current-user-principal/><D:resourcetype/><C:calendar-home-set/>";
    const std::string collectionProps = "<D:resourcetype/><D:displayname/><C:supported-calendar-component-set/>"
                                        "<D:supported-report-set/>";
    // All discovery PROPFINDs share these, so the redirect limit applies to the whole discovery,
    // and `status` holds the most recent answer.
    int redirects = 0;
    int status = 0;

    // Where to begin: the well-known address when the user gave only the server, else the
    // address itself; the other one when the first does not answer.
    std::vector<Address> starts;
    Address wellKnown = s.base;
    wellKnown.path = "/.well-known/caldav";
    if (s.base.path == "/")
        starts = {wellKnown, s.base};
    else
        starts = {s.base, wellKnown};

    Address at;
    MultiStatus first;
    // `at` ends up where the answering start replied from, after redirects; the loop stops at the
    // first start that returned any response.
    for (const Address& start : starts) {
        at = start;
        first = s.Propfind(at, 0, startProps, redirects, status);
        if (!first.responses.empty())
            break;
    }
    // Neither start answered with a multistatus: the last status seen decides between NotFound
    // (404) and Server.
    if (first.responses.empty())
        throw CalDavError(status == 404 ? ErrorKind::NotFound : ErrorKind::Server, s.server, {},
                          "no CalDAV service answers at " + s.base.ToString()
                              + (status ? " (the server answered " + std::to_string(status) + ")" : std::string()),
                          status);

    auto calendarsOf = [&](Address home) {
        const MultiStatus listing = s.Propfind(home, 1, collectionProps, redirects, status);
        // Any listing status other than 207 is an error naming the home; 404 and 410 give
        // NotFound.
        if (status != 207)
            throw CalDavError(status == 404 || status == 410 ? ErrorKind::NotFound : ErrorKind::Server, s.server,
                              s.HrefFor(home),
                              "the calendars there could not be listed (the server answered " + std::to_string(status)
                                  + ")",
                              status);
        std::vector<CalendarCollection> calendars;
        for (const DavResponse& response : listing.responses)
            if (State::IsEventCalendar(response))
                calendars.push_back(s.CollectionFrom(home, response));
        return calendars;
    };

    const DavResponse& startResponse = first.responses.front();
    // The start address is itself a calendar. Its Depth 1 listing returns it as one of the
    // responses, and IsEventCalendar accepts that entry.
    if (const XmlElement* type = startResponse.Prop(kDavNs, "resourcetype"); type && type->Child(kCalDavNs, "calendar"))
        return calendarsOf(at);   // the address is a calendar: its Depth 1 listing holds it

    Address principal = at;
    const XmlElement* homeSet = startResponse.Prop(kCalDavNs, "calendar-home-set");
    if (const XmlElement* current = startResponse.Prop(kDavNs, "current-user-principal")) {
        if (const XmlElement* href = current->Child(kDavNs, "href"); href && !TrimmedText(href->text).empty()) {
            principal = s.Resolve(at, TrimmedText(href->text), {});
            // A principal elsewhere is asked for its own home set, and any home set from the first
            // answer is discarded. If the principal answers nothing, homeSet stays null.
            if (!SamePath(principal.path, at.path) || principal.Origin() != at.Origin()) {
                const MultiStatus principalProps = s.Propfind(principal, 0, startProps, redirects, status);
                homeSet = nullptr;
                first = principalProps;
                if (!first.responses.empty())
                    homeSet = first.responses.front().Prop(kCalDavNs, "calendar-home-set");
            }
        }
    }
    // Without a usable home set, the principal itself is listed for calendars.
    Address home = principal;
    if (homeSet) {
        if (const XmlElement* href = homeSet->Child(kDavNs, "href"); href && !TrimmedText(href->text).empty())
            home = s.Resolve(principal, TrimmedText(href->text), {});
    }
    return calendarsOf(home);
}

Listing Client::QueryAll(const CalendarCollection& calendar)
{
    State& s = *state_;
    const Address at = s.CollectionAddress(calendar);
    Listing listing;
    // The token is read before the query runs, so a change made between the two is reported again
    // by the next Sync rather than missed. A calendar without sync support gets no token.
    if (calendar.supportsSync)
        listing.syncToken = s.CurrentSyncToken(at);
    listing.objects = s.Query(at, true);
    return listing;
}

Changes Client::Sync(const CalendarCollection& calendar, const std::string& token,
                     const std::map<std::string, std::string>& known)
{
    State& s = *state_;
    const Address at = s.CollectionAddress(calendar);
    const std::string collectionHref = s.HrefFor(at);
    // Without sync support or without a token, ETags are compared. When sync is supported a fresh
    // token is fetched too, so the next call can use sync-collection.
    if (!calendar.supportsSync || token.empty())
        return s.SyncByEtags(at, calendar.supportsSync ? s.CurrentSyncToken(at) : std::string(), known);

    Changes changes;
    std::string current = token;
    std::vector<std::string> fetch;
    std::set<std::string> removed;
    // Each round sends the latest token. A 507 on the collection's own entry means the server cut
    // the reply short, so another round continues from the new token.
    for (int round = 0;; ++round) {
        if (round == kMaxSyncRounds)
            throw CalDavError(ErrorKind::Malformed, s.server, collectionHref,
                              "the server's list of changes does not end");
        const std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                 "<D:sync-collection xmlns:D=\"DAV:\"><D:sync-token>"
                                 + XmlEscape(current)
                                 + "</D:sync-token><D:sync-level>1</D:sync-level>"
                                   "<D:prop><D:getetag/></D:prop></D:sync-collection>";
        const HttpReply reply = s.Send("REPORT", at, {kXmlContentType, "Depth: 0"}, body, collectionHref);
        // 403 and 409 always, and 400 only when its body mentions valid-sync-token, mean the token
        // is no longer usable. Any other 400 reaches ReadMultiStatus and is raised by Fail.
        if (reply.status == 403 || reply.status == 409 || reply.status == 400) {
            // The server no longer knows the token (or will not say): compare ETags instead.
            if (reply.status != 400 || reply.body.find("valid-sync-token") != std::string::npos)
                return s.SyncByEtags(at, s.CurrentSyncToken(at), known);
        }
        const MultiStatus multistatus = s.ReadMultiStatus(reply, collectionHref);
        bool truncated = false;
        for (const DavResponse& response : multistatus.responses) {
            const Address object = s.Resolve(at, response.hrefs.front(), collectionHref);
            const std::string href = s.HrefFor(object);
            if (SamePath(object.path, at.path)) {
                truncated = response.status == 507;
                continue;
            }
            if (response.status == 404 || response.status == 410) {
                removed.insert(href);
                continue;
            }
            if (response.status >= 300)
                s.FailResponse(response.status, href);
            const XmlElement* etag = response.Prop(kDavNs, "getetag");
            const auto it = known.find(href);
            // A known href whose ETag has not changed is neither fetched nor erased from
            // `removed`.
            if (etag && it != known.end() && it->second == TrimmedText(etag->text))
                continue;   // the change is already known (made by this client, say)
            // An object removed in one round and changed in a later round is fetched, not reported
            // removed.
            removed.erase(href);
            fetch.push_back(href);
        }
        if (multistatus.syncToken.empty())
            throw CalDavError(ErrorKind::Malformed, s.server, collectionHref,
                              "the server's list of changes carries no new sync token");
        current = multistatus.syncToken;
        if (!truncated)
            break;
    }
    changes.newSyncToken = current;
    std::vector<std::string> missing;
    changes.changed = s.Multiget(at, fetch, missing);
    // Objects that vanished before the multiget join `removed`, and only hrefs the caller knew are
    // reported.
    for (std::string& href : missing)
        removed.insert(std::move(href));
    for (const std::string& href : removed)
        if (known.count(href))
            changes.removedHrefs.push_back(href);
    return changes;
}

namespace {

// A strong ETag, or empty: a weak one can never match an If-Match.
std::string StrongEtag(const std::string& etag)
{
    // Example: "W/\"x\"" gives an empty result, while "\"x\"" is kept as it is. An empty result
    // leaves the caller without a tag for a later If-Match.
    const std::string tag = TrimmedText(etag);
    return tag.rfind("W/", 0) == 0 ? std::string() : tag;
}

} // namespace

StoredObject Client::Create(const CalendarCollection& calendar, const std::string& uid, const std::string& ics)
{
    State& s = *state_;
    // The object name is derived from the UID inside the collection. If-None-Match: * means an
    // existing object there is never replaced, and Fail is told this is a create, so a 412 becomes
    // AlreadyExists.
    Address at = s.CollectionAddress(calendar);
    if (at.path.empty() || at.path.back() != '/')
        at.path += '/';
    at.path += ObjectNameForUid(uid);
    const std::string href = s.HrefFor(at);
    const HttpReply reply = s.Send("PUT", at, {"Content-Type: text/calendar; charset=utf-8", "If-None-Match: *"},
                                   ics, href);
    if (reply.status != 201 && reply.status != 204 && reply.status != 200)
        s.Fail(reply, href, true);
    // The returned ETag is empty when the server sent none or sent only a weak one.
    return {href, StrongEtag(reply.Header("etag"))};
}

std::string Client::Update(const std::string& href, const std::string& etag, const std::string& ics)
{
    State& s = *state_;
    // The PUT carries If-Match with the ETag exactly as given, so a 412 becomes
    // PreconditionFailed. The result is the new strong ETag, or empty.
    const Address at = s.Resolve(s.base, href, href);
    const HttpReply reply = s.Send("PUT", at, {"Content-Type: text/calendar; charset=utf-8", "If-Match: " + etag},
                                   ics, href);
    if (reply.status != 200 && reply.status != 204 && reply.status != 201)
        s.Fail(reply, href);
    return StrongEtag(reply.Header("etag"));
}

void Client::Remove(const std::string& href, const std::string& etag)
{
    State& s = *state_;
    // The DELETE carries the same If-Match rule; only 200 or 204 counts as success, and a 404 is
    // reported as NotFound.
    const Address at = s.Resolve(s.base, href, href);
    const HttpReply reply = s.Send("DELETE", at, {"If-Match: " + etag}, {}, href);
    if (reply.status != 200 && reply.status != 204)
        s.Fail(reply, href);
}

CalendarObject Client::Get(const std::string& href)
{
    State& s = *state_;
    // Only a 200 is accepted. The body is returned unparsed, with the reply's strong ETag or an
    // empty one.
    const Address at = s.Resolve(s.base, href, href);
    const HttpReply reply = s.Send("GET", at, {"Accept: text/calendar"}, {}, href);
    if (reply.status != 200)
        s.Fail(reply, href);
    return {href, StrongEtag(reply.Header("etag")), reply.body};
}

} // namespace vexstore::caldav

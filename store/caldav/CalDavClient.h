#pragma once
// A CalDAV client for one account: discovery of the account's calendars, reading every object of
// a calendar, asking for what changed since, and storing and deleting single objects with ETags.
//
// One Client keeps one connection alive for all of its requests; it is not shared between
// threads. Every method either returns what the server said it did, or raises CalDavError: a reply
// counts as a success only when it says the resource was stored (or read, or deleted).
//
// Hrefs are kept as the server wrote them (usually an absolute path such as
// "/user/calendar/event.ics"); the client resolves them against the account's address.
//
// Transport rules, whatever the caller asks:
//   - certificates are always verified; SSL_CERT_FILE, when set, names the file of trusted
//     certificate authorities instead of the system's store (as the web download does);
//   - Basic and Digest authentication; the password is never sent over plain http except to a
//     loopback host (such a request fails with ErrorKind::Insecure before anything is sent), and
//     it never appears in an error text;
//   - redirections are followed only by DiscoverCalendars, at most 5, never from https to http;
//   - a reply larger than Options::maxReplyBytes ends the request (ErrorKind::TooLarge);
//   - no proxy: the connection goes directly to the server.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vexstore::caldav {

struct Credentials {
    std::string user;
    std::string password;   // never logged, never part of an error text
};

struct Options {
    std::chrono::seconds connectTimeout{30};
    // A request ends when no byte travels for this long.
    std::chrono::seconds stallTimeout{60};
    // Called before every request and about every 50 ms while one runs; returning false ends the
    // request with ErrorKind::Cancelled (its connection is closed). May be empty.
    std::function<bool()> keepGoing;
    std::size_t maxReplyBytes = std::size_t{512} << 20;
};

struct CalendarCollection {
    std::string href;          // the collection, ending in '/'
    std::string displayName;   // the server's display name, else the last segment of href
    bool supportsSync = false; // the server answers sync-collection REPORTs here
};

struct CalendarObject {
    std::string href;
    std::string etag;          // as the server sent it, quotes included
    std::string calendarData;  // the iCalendar text
};

// Every object of a calendar, and the sync token that was current before they were read.
struct Listing {
    std::vector<CalendarObject> objects;
    std::string syncToken;
};

struct Changes {
    std::vector<CalendarObject> changed;    // new or changed since the token, with their text
    std::vector<std::string> removedHrefs;
    std::string newSyncToken;               // pass this to the next Sync
};

// Where a new or changed object was stored. The etag is empty when the server did not say
// (Get() reads it then).
struct StoredObject {
    std::string href;
    std::string etag;
};

enum class ErrorKind {
    Unauthorized,        // 401: "the server refused the user name or password"
    NotFound,            // 404, 410
    PreconditionFailed,  // 412 on Update/Remove: changed on the server since it was read
    AlreadyExists,       // Create: an object of that name or UID is in the calendar already
    Refused,             // 403, 409 and other refusals of a request the server understood
    QuotaExceeded,       // 507 or a quota precondition
    Insecure,            // the password would travel in the clear, or https led to http
    Network,             // no connection, TLS failure, connection lost in the middle
    Timeout,             // connect or stall timeout
    Cancelled,           // Options::keepGoing said stop
    TooLarge,            // the reply exceeded Options::maxReplyBytes
    Malformed,           // a reply that is not the XML or the status it should be
    Server,              // any other status
};

// What went wrong, which object (href, empty when the request was about no single object), and
// the server's address. what() is the full sentence; Reason() the part after the item, such as
// "it changed on the server since it was read, and nothing was overwritten".
class CalDavError : public std::runtime_error {
public:
    CalDavError(ErrorKind kind, std::string server, std::string href, std::string reason, int status = 0);
    ErrorKind Kind() const noexcept { return kind_; }
    const std::string& Server() const noexcept { return server_; }
    const std::string& Href() const noexcept { return href_; }
    const std::string& Reason() const noexcept { return reason_; }
    int Status() const noexcept { return status_; }   // the HTTP status, 0 when there was none

private:
    ErrorKind kind_;
    std::string server_;
    std::string href_;
    std::string reason_;
    int status_;
};

class HttpConnection;

class Client {
public:
    // `baseUrl` is the address the user gave: the server, a principal, a calendar home or a
    // calendar (http:// or https://). Nothing is connected yet.
    Client(std::string baseUrl, Credentials credentials, Options options = {});
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // The collections that hold events: /.well-known/caldav, then the current user principal,
    // its calendar home and the home's collections; a step the server does not answer is skipped
    // (the address itself is then tried as principal, home or calendar). No sync token is asked
    // for: a server may have to go through every object of every calendar to answer it, and only
    // a calendar that is read needs its token (QueryAll, Sync).
    std::vector<CalendarCollection> DiscoverCalendars();

    // Every object of the calendar with its ETag and text: one calendar-query REPORT; with a
    // server that offers sync-collection (supportsSync), a PROPFIND for the token before it.
    Listing QueryAll(const CalendarCollection& calendar);

    // What changed since `token` (from QueryAll or a previous Sync). With a server that offers
    // sync-collection, that REPORT; otherwise, when the token is empty, or when the server no
    // longer accepts it, a comparison of the ETags against `known` (href -> etag of what the
    // caller holds), which also reads the current token where the server offers one. Either way
    // only new and changed objects are fetched whole.
    Changes Sync(const CalendarCollection& calendar, const std::string& token,
                 const std::map<std::string, std::string>& known);

    // PUT <calendar>/<uid made safe for a path>.ics with If-None-Match: *.
    StoredObject Create(const CalendarCollection& calendar, const std::string& uid, const std::string& ics);
    // PUT with If-Match: etag. Returns the new etag (empty when the server did not say).
    std::string Update(const std::string& href, const std::string& etag, const std::string& ics);
    // DELETE with If-Match: etag.
    void Remove(const std::string& href, const std::string& etag);
    // GET of one object.
    CalendarObject Get(const std::string& href);

    // The server as error texts name it: scheme, host and port of the address.
    const std::string& ServerName() const noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The object's name in its calendar, as it goes into an href: the UID with every byte outside
// A-Z a-z 0-9 - _ . ~ percent-encoded, and ".ics". A '/', a '%' and a leading '.' of the UID are
// escaped twice ("%252F", "%2525", "%252E"): servers turn an escaped '/' into a separator and keep
// names beginning with '.' for themselves. The name stays one path segment, different for
// different UIDs.
std::string ObjectNameForUid(const std::string& uid);

} // namespace vexstore::caldav

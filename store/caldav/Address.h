#pragma once
// Web addresses as the CalDAV client needs them: split into their parts, hrefs resolved against
// the address they came from, and the question whether a host is this machine.
#include <string>

namespace vexstore::caldav {

struct Address {
    std::string scheme;   // lower case: "http" or "https"
    std::string host;     // as written, without the brackets of an IPv6 literal
    std::string port;     // empty when the address names none
    std::string path;     // from the first '/' on (query included), "/" when there is none

    // scheme://host[:port], as error texts name a server.
    std::string Origin() const;
    std::string ToString() const { return Origin() + path; }
};

// Splits an http:// or https:// address; false for anything else (another scheme, user
// information in the address, an empty host).
bool ParseAddress(const std::string& text, Address& address);

// `href` as found in a reply to a request for `base`: a full address, an absolute path on the
// same server, or a path relative to base's folder. False when it names another scheme.
bool ResolveHref(const Address& base, const std::string& href, Address& resolved);

// localhost, 127.0.0.0/8 and ::1: where a password may travel over plain http.
bool IsLoopbackHost(const std::string& host);

} // namespace vexstore::caldav

/*
 * Parses http and https addresses into scheme, host, port and path with plain string searches,
 * resolves the hrefs of a server reply against the address they came from, and tells whether a
 * host is this machine. ParseAddress fills a local Address and writes the caller's only on
 * success, so a false return leaves it as it was. ResolveHref hands full and scheme-relative hrefs
 * back to ParseAddress.
 */
#include "store/caldav/Address.h"

#include <arpa/inet.h>

namespace vexstore::caldav {
namespace {

// ASCII-only lowering that ignores the locale; every other byte passes unchanged.
std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace

std::string Address::Origin() const
{
    const bool literal6 = host.find(':') != std::string::npos;
    return scheme + "://" + (literal6 ? "[" + host + "]" : host) + (port.empty() ? std::string() : ":" + port);
}

bool ParseAddress(const std::string& text, Address& address)
{
    const std::size_t schemeEnd = text.find("://");
    if (schemeEnd == std::string::npos)
        return false;
    Address parsed;
    parsed.scheme = Lower(text.substr(0, schemeEnd));
    if (parsed.scheme != "http" && parsed.scheme != "https")
        return false;
    const std::size_t authorityStart = schemeEnd + 3;
    std::size_t authorityEnd = text.find_first_of("/?#", authorityStart);
    if (authorityEnd == std::string::npos)
        authorityEnd = text.size();
    const std::string authority = text.substr(authorityStart, authorityEnd - authorityStart);
    if (authority.find('@') != std::string::npos)
        return false;
    std::string hostPort = authority;
    if (!hostPort.empty() && hostPort.front() == '[') {
        const std::size_t close = hostPort.find(']');
        if (close == std::string::npos)
            return false;
        parsed.host = hostPort.substr(1, close - 1);
        const std::string rest = hostPort.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return false;
            parsed.port = rest.substr(1);
        }
    } else {
        // Without brackets the last colon splits off the port: "cal.test:8080" gives host
        // "cal.test" and port "8080"; with no colon, substr(0, npos) keeps the whole authority as
        // host.
        const std::size_t colon = hostPort.rfind(':');
        parsed.host = hostPort.substr(0, colon);
        if (colon != std::string::npos)
            parsed.port = hostPort.substr(colon + 1);
    }
    if (parsed.host.empty())
        return false;
    // An empty port passes this check, so "host:" parses with no port.
    for (char c : parsed.port)
        if (c < '0' || c > '9')
            return false;
    std::string path = text.substr(authorityEnd);
    if (const std::size_t hash = path.find('#'); hash != std::string::npos)
        path.erase(hash);
    if (path.empty() || path.front() != '/')
        path.insert(0, "/");
    parsed.path = path;
    address = std::move(parsed);
    return true;
}

bool ResolveHref(const Address& base, const std::string& href, Address& resolved)
{
    if (href.find("://") != std::string::npos && href.find("://") < href.find('/'))
        return ParseAddress(href, resolved);
    resolved = base;
    if (href.empty())
        return true;
    if (href.rfind("//", 0) == 0)
        return ParseAddress(base.scheme + ":" + href, resolved);
    if (href.front() == '/') {
        resolved.path = href;
        return true;
    }
    std::string folder = base.path;
    if (const std::size_t query = folder.find('?'); query != std::string::npos)
        folder.erase(query);
    // ParseAddress gives every path a leading '/', so this keeps the folder with its trailing
    // slash: base path "/cal/home/x.ics?y" and href "z.ics" give "/cal/home/z.ics".
    folder.erase(folder.rfind('/') + 1);
    resolved.path = folder + href;
    return true;
}

bool IsLoopbackHost(const std::string& host)
{
    const std::string name = Lower(host);
    if (name == "localhost" || name == "localhost.")
        return true;
    in_addr v4{};
    if (inet_pton(AF_INET, name.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, name.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

} // namespace vexstore::caldav

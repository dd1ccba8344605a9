#pragma once
// The XML of WebDAV replies read with namespaces: elements are known by namespace and local
// name, whatever prefixes a server chose. A multistatus reply is read into its responses.
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexstore::caldav {

inline constexpr const char* kDavNs = "DAV:";
inline constexpr const char* kCalDavNs = "urn:ietf:params:xml:ns:caldav";

// A reply that is not well-formed XML, or not the XML it should be.
class DavXmlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct XmlElement {
    std::string ns;
    std::string name;
    std::string text;   // the element's own text (character data and CDATA), not its children's
    std::vector<XmlElement> children;
    std::vector<std::pair<std::string, std::string>> attributes;   // as written, xmlns ones left out

    // The value of the attribute of that (unprefixed) name, or empty.
    std::string Attribute(std::string_view name) const;
    const XmlElement* Child(std::string_view ns, std::string_view name) const;
    // The first element of that name at any depth below this one.
    const XmlElement* Find(std::string_view ns, std::string_view name) const;
};

// Raises DavXmlError for malformed XML, an undeclared prefix and nesting deeper than 64.
XmlElement ParseXml(std::string_view bytes);

// An element's text without the white space around it (hrefs, ETags and tokens are often
// written on lines of their own).
std::string TrimmedText(std::string_view text);

// 200 for "HTTP/1.1 200 OK"; 0 when the text is no status line.
int ParseStatusLine(std::string_view line);

struct PropStat {
    int status = 0;
    XmlElement prop;   // the <prop> element
};

struct DavResponse {
    std::vector<std::string> hrefs;   // one, or several when the response carries a status for them
    int status = 0;                   // the response's own status, 0 when it has propstats instead
    std::vector<PropStat> propstats;
    std::vector<XmlElement> errors;   // the children of its <error>, if any

    // A property from a propstat with a 2xx status, or null.
    const XmlElement* Prop(std::string_view ns, std::string_view name) const;
};

struct MultiStatus {
    std::vector<DavResponse> responses;
    std::string syncToken;   // the multistatus's own <sync-token>, if any
};

// Raises DavXmlError when the body is no DAV:multistatus, or a response has no href.
MultiStatus ParseMultiStatus(std::string_view bytes);

} // namespace vexstore::caldav

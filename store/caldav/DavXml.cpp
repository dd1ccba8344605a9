/*
 * Turns reply bytes into an XmlElement tree in which every element carries its namespace URI and
 * local name instead of the prefix it was written with, and reads a DAV:multistatus from that
 * tree. ParseXml lets pugixml parse, then Convert walks the nodes depth-first while keeping a
 * stack of the xmlns declarations in force. ParseMultiStatus builds on ParseXml, TrimmedText and
 * ParseStatusLine to collect each response's hrefs, status, propstats and error conditions, and
 * raises DavXmlError where a reply breaks that shape.
 */
#include "store/caldav/DavXml.h"

#include <pugixml.hpp>

#include <utility>

namespace vexstore::caldav {
namespace {

// The root counts as depth 1, so 64 nested levels are accepted and a 65th raises; this also bounds
// Convert's recursion.
constexpr int kMaxDepth = 64;

struct Scope {
    std::vector<std::pair<std::string, std::string>> bindings;   // prefix -> namespace, innermost last

    // Searches from the innermost binding outward, so a prefix declared again on a child shadows
    // the outer declaration; the empty prefix stands for the default namespace.
    const std::string* Lookup(const std::string& prefix) const
    {
        for (auto it = bindings.rbegin(); it != bindings.rend(); ++it)
            if (it->first == prefix)
                return &it->second;
        return nullptr;
    }
};

// Example: <d:href xmlns:d="DAV:"> gives prefix "d", name "href" and ns "DAV:". An unprefixed
// element with no default namespace in force keeps an empty ns instead of raising.
XmlElement Convert(const pugi::xml_node& node, Scope& scope, int depth)
{
    if (depth > kMaxDepth)
        throw DavXmlError("the XML is nested too deeply");
    // Bindings above this mark belong to this element and are dropped after its children, so its
    // siblings never see them.
    const std::size_t mark = scope.bindings.size();
    // Declarations are collected before the name is resolved because an element may declare the
    // very prefix it uses.
    for (const pugi::xml_attribute& attribute : node.attributes()) {
        const std::string_view name = attribute.name();
        if (name == "xmlns")
            scope.bindings.emplace_back("", attribute.value());
        else if (name.substr(0, 6) == "xmlns:")
            scope.bindings.emplace_back(std::string(name.substr(6)), attribute.value());
    }
    XmlElement element;
    for (const pugi::xml_attribute& attribute : node.attributes()) {
        const std::string_view name = attribute.name();
        // Other attributes keep their names as written, prefix included; they are not resolved to
        // namespaces.
        if (name != "xmlns" && name.substr(0, 6) != "xmlns:")
            element.attributes.emplace_back(std::string(name), attribute.value());
    }
    const std::string_view qualified = node.name();
    const std::size_t colon = qualified.find(':');
    const std::string prefix = colon == std::string_view::npos ? std::string() : std::string(qualified.substr(0, colon));
    element.name = std::string(colon == std::string_view::npos ? qualified : qualified.substr(colon + 1));
    if (const std::string* ns = scope.Lookup(prefix))
        element.ns = *ns;
    else if (!prefix.empty())
        throw DavXmlError("the XML uses the undeclared prefix \"" + prefix + "\"");
    for (const pugi::xml_node& child : node.children()) {
        switch (child.type()) {
        case pugi::node_element:
            element.children.push_back(Convert(child, scope, depth + 1));
            break;
        case pugi::node_pcdata:
        case pugi::node_cdata:
            // Text split around child elements is joined into one string; comments and processing
            // instructions are skipped.
            element.text += child.value();
            break;
        default:
            break;
        }
    }
    scope.bindings.resize(mark);
    return element;
}

} // namespace

std::string TrimmedText(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    // Example: "  abc\n" gives first 2 and last 4, so three bytes are kept: "abc".
    return std::string(text.substr(first, last - first + 1));
}

std::string XmlElement::Attribute(std::string_view wanted) const
{
    // The first attribute whose written name matches wins; a prefixed attribute is only found with
    // its prefix.
    for (const auto& [attributeName, value] : attributes)
        if (attributeName == wanted)
            return value;
    return {};
}

const XmlElement* XmlElement::Child(std::string_view wantedNs, std::string_view wantedName) const
{
    for (const XmlElement& child : children)
        if (child.ns == wantedNs && child.name == wantedName)
            return &child;
    return nullptr;
}

// Pre-order, depth-first: a child is checked before its descendants, and a whole earlier subtree
// before a later sibling; the element itself is never matched.
const XmlElement* XmlElement::Find(std::string_view wantedNs, std::string_view wantedName) const
{
    for (const XmlElement& child : children) {
        if (child.ns == wantedNs && child.name == wantedName)
            return &child;
        if (const XmlElement* below = child.Find(wantedNs, wantedName))
            return below;
    }
    return nullptr;
}

XmlElement ParseXml(std::string_view bytes)
{
    pugi::xml_document document;
    const pugi::xml_parse_result result =
        document.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_auto);
    if (!result)
        throw DavXmlError(std::string("the XML is malformed (") + result.description() + " at byte "
                          + std::to_string(result.offset) + ")");
    const pugi::xml_node root = document.document_element();
    if (!root)
        throw DavXmlError("the XML holds no element");
    Scope scope;
    // The "xml" prefix is bound from the start because XML reserves it without any declaration.
    scope.bindings.emplace_back("xml", "http://www.w3.org/XML/1998/namespace");
    return Convert(root, scope, 1);
}

int ParseStatusLine(std::string_view line)
{
    const std::string text = TrimmedText(line);
    if (text.rfind("HTTP/", 0) != 0)
        return 0;
    const std::size_t space = text.find(' ');
    // Three status digits must follow the first space.
    if (space == std::string::npos || text.size() < space + 4)
        return 0;
    int status = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return 0;
        status = status * 10 + (text[i] - '0');
    }
    // A fourth digit right after the three, as in "HTTP/1.1 2000", makes the line invalid;
    // "HTTP/1.1 200" with no reason text is accepted.
    if (text.size() > space + 4 && text[space + 4] != ' ')
        return 0;
    // Example: "HTTP/1.1 200 OK" has its space at 8 and digits 9 to 11, giving 200; "HTTP/1.1 099"
    // gives 99 and so 0.
    return status >= 100 ? status : 0;
}

const XmlElement* DavResponse::Prop(std::string_view ns, std::string_view name) const
{
    // A property listed under a non-2xx propstat, such as 404, counts as absent; the first 2xx
    // propstat holding it wins.
    for (const PropStat& propstat : propstats)
        if (propstat.status >= 200 && propstat.status < 300)
            if (const XmlElement* found = propstat.prop.Child(ns, name))
                return found;
    return nullptr;
}

MultiStatus ParseMultiStatus(std::string_view bytes)
{
    XmlElement root = ParseXml(bytes);
    if (root.ns != kDavNs || root.name != "multistatus")
        throw DavXmlError("the reply is no multistatus but <" + root.name + ">");
    MultiStatus multistatus;
    for (XmlElement& child : root.children) {
        // Children of other namespaces are skipped, whatever their name.
        if (child.ns != kDavNs)
            continue;
        if (child.name == "sync-token") {
            // With several sync-token elements, the last one read is kept.
            multistatus.syncToken = TrimmedText(child.text);
            continue;
        }
        if (child.name != "response")
            continue;
        DavResponse response;
        for (XmlElement& part : child.children) {
            if (part.ns != kDavNs)
                continue;
            if (part.name == "href") {
                response.hrefs.push_back(TrimmedText(part.text));
            } else if (part.name == "status") {
                // A status that cannot be read raises instead of leaving 0, because 0 means the
                // response has propstats instead.
                response.status = ParseStatusLine(part.text);
                if (response.status == 0)
                    throw DavXmlError("a response carries the status \"" + TrimmedText(part.text) + "\"");
            } else if (part.name == "error") {
                for (XmlElement& condition : part.children)
                    response.errors.push_back(std::move(condition));
            } else if (part.name == "propstat") {
                PropStat propstat;
                const XmlElement* status = part.Child(kDavNs, "status");
                propstat.status = status ? ParseStatusLine(status->text) : 0;
                if (propstat.status == 0)
                    throw DavXmlError("a propstat carries no status");
                for (XmlElement& inner : part.children)
                    if (inner.ns == kDavNs && inner.name == "prop")
                        propstat.prop = std::move(inner);
                response.propstats.push_back(std::move(propstat));
            }
        }
        // A response with neither status nor propstats is still accepted; only a missing or blank
        // first href raises.
        if (response.hrefs.empty() || response.hrefs.front().empty())
            throw DavXmlError("a response names no href");
        multistatus.responses.push_back(std::move(response));
    }
    return multistatus;
}

} // namespace vexstore::caldav

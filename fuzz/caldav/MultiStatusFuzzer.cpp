// The multistatus reader of the CalDAV client on hostile replies: it either reads the responses
// or raises DavXmlError, and what it read can be walked whole.
#include "store/caldav/DavXml.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vexstore::caldav;
    try {
        const MultiStatus multistatus = ParseMultiStatus(std::string_view(reinterpret_cast<const char*>(data), size));
        std::size_t seen = multistatus.syncToken.size();
        for (const DavResponse& response : multistatus.responses) {
            seen += response.hrefs.front().size() + static_cast<std::size_t>(response.status);
            if (const XmlElement* etag = response.Prop(kDavNs, "getetag"))
                seen += etag->text.size();
            if (const XmlElement* calendarData = response.Prop(kCalDavNs, "calendar-data"))
                seen += calendarData->text.size();
            if (const XmlElement* components = response.Prop(kCalDavNs, "supported-calendar-component-set"))
                if (const XmlElement* comp = components->Find(kCalDavNs, "comp"))
                    seen += comp->Attribute("name").size();
            for (const XmlElement& error : response.errors)
                seen += error.name.size();
        }
        (void)seen;
    } catch (const DavXmlError&) {
    }
    return 0;
}

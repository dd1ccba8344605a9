#include "platform/WebAddress.h"

#include <algorithm>

namespace ostrel::platform {

std::string MaskAddressPassword(std::string_view address)
{
    const std::size_t schemeEnd = address.find("://");
    const std::size_t hostStart = schemeEnd == std::string_view::npos ? 0 : schemeEnd + 3;
    const std::size_t hostEnd = std::min(address.find_first_of("/?#", hostStart), address.size());
    const std::string_view host = address.substr(hostStart, hostEnd - hostStart);
    const std::size_t at = host.rfind('@');
    if (at == std::string_view::npos)
        return std::string(address);
    const std::size_t colon = host.substr(0, at).find(':');
    if (colon == std::string_view::npos)
        return std::string(address);
    std::string masked(address.substr(0, hostStart + colon + 1));
    masked += "***";
    masked += address.substr(hostStart + at);
    return masked;
}

} // namespace ostrel::platform

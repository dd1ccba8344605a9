/*
 * Builds the settings folder path, returns the version numbers compiled in through the
 * OSTREL_VERSION_* macros, and makes random GUID text.
 */
#include "VexUtils.h"

#include "platform/Paths.h"

#include <cstdio>
#include <cstdint>
#include <sys/random.h>

#ifndef OSTREL_VERSION_MAJOR
#error "the build defines the version numbers"
#endif

namespace ostrel {

std::string SettingsFolderPath(const std::string& appName)
{
    return platform::AppDataFolder() + "/Vexora/" + appName;
}

std::array<int, 4> AppVersionNumbers()
{
    return {OSTREL_VERSION_MAJOR, OSTREL_VERSION_MINOR, OSTREL_VERSION_PATCH, OSTREL_VERSION_TWEAK};
}

std::string CreateGuid()
{
    std::uint8_t b[16];
    std::size_t got = 0;
    // getrandom may fill fewer bytes than asked, so the loop continues until all 16 are set; a
    // failure or zero return gives an empty string rather than a partly random GUID.
    while (got < sizeof b) {
        ssize_t n = getrandom(b + got, sizeof b - got, 0);
        if (n <= 0)
            return {};
        got += static_cast<std::size_t>(n);
    }
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40); // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    // 32 hex digits, 4 hyphens, 2 braces and the terminating NUL make 39.
    char text[39];
    std::snprintf(text, sizeof text,
        "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
        b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

} // namespace ostrel

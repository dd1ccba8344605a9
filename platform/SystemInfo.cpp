/*
 * Reads the PRETTY_NAME value from an os-release style file, taking the first line that starts
 * with the key, or empty text when the file or the key is missing.
 */
#include "SystemInfo.h"

#include <fstream>

namespace ostrel::platform {

std::string WindowsProductName(const std::string& osReleasePath)
{
    std::ifstream in(osReleasePath);
    std::string line;
    const std::string key = "PRETTY_NAME=";
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) != 0)
            continue;
        std::string value = line.substr(key.size());
        // Removes one pair of matching single or double quotes around the value, so "My OS" in
        // quotes becomes My OS.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

} // namespace ostrel::platform

#pragma once
// Where a secret ended up on disk: every file of a folder whose bytes hold it, as it is or in
// hexadecimal digits of either case.
#include "tests/support/TestSupport.h"

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

namespace caldavstoretest {

inline std::string Hex(const std::string& text)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// Every file below `folder` that holds `secret`, except those under `except`.
inline std::vector<std::string> FilesHolding(const std::filesystem::path& folder, const std::string& secret,
                                             const std::filesystem::path& except)
{
    std::string upper = Hex(secret);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file() || entry.path().string().rfind(except.string(), 0) == 0)
            continue;
        const std::string bytes = ostrel::testing::ReadFile(entry.path());
        if (bytes.find(secret) != std::string::npos || bytes.find(Hex(secret)) != std::string::npos
            || bytes.find(upper) != std::string::npos)
            found.push_back(entry.path().string());
    }
    return found;
}

} // namespace caldavstoretest

#include "export/ExportFileNames.h"

#include <sys/stat.h>

#include <array>

namespace ostrel {
namespace {

constexpr std::array<char, 10> kInvalidChars = {':', '/', '*', '\\', '?', '>', '<', '|', '&', '"'};

bool IsControl(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// Any directory entry counts, also a dangling link: writing through it would replace a file.
bool NameTaken(const std::string& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

struct SplitName {
    std::string folder;   // up to and including the last "/"
    std::string stem;     // the file name without its extension
    std::string ext;      // from the last "." of the file name on
};

SplitName Split(const std::string& fullName)
{
    SplitName parts;
    const std::size_t slash = fullName.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    parts.folder = fullName.substr(0, nameStart);
    const std::string name = fullName.substr(nameStart);
    const std::size_t dot = name.rfind('.');
    parts.stem = dot == std::string::npos ? name : name.substr(0, dot);
    parts.ext = dot == std::string::npos ? std::string() : name.substr(dot);
    return parts;
}

// Candidate `counter` of the series (1 is the name without a counter), fitted to the limit.
std::string Candidate(const SplitName& parts, long long counter)
{
    const std::string suffix = counter <= 1 ? std::string() : " (" + std::to_string(counter) + ")";
    const std::size_t fixed = suffix.size() + parts.ext.size();
    std::string stem = parts.stem;
    if (stem.size() + fixed > kMaxFileNameBytes)
        stem = TruncateUtf8(stem, fixed < kMaxFileNameBytes ? kMaxFileNameBytes - fixed : 0);
    return parts.folder + stem + suffix + parts.ext;
}

// The first free candidate from `counter` on; `counter` is left at the one returned.
std::string FirstFree(const SplitName& parts, long long& counter)
{
    for (;; ++counter) {
        std::string candidate = Candidate(parts, counter);
        if (!NameTaken(candidate))
            return candidate;
    }
}

} // namespace

std::string ReplaceInvalidFileNameChars(std::string_view text, std::string_view replacement)
{
    // One replacement after the other, as chained replacements would do: a replacement text that
    // holds a later character of the list has that character replaced in turn.
    std::string result(text);
    auto replaceAll = [&replacement](const std::string& in, auto matches) {
        std::string out;
        out.reserve(in.size());
        for (char c : in) {
            if (matches(c))
                out += replacement;
            else
                out += c;
        }
        return out;
    };
    for (char invalid : kInvalidChars) {
        if (result.find(invalid) != std::string::npos)
            result = replaceAll(result, [invalid](char c) { return c == invalid; });
    }
    bool hasControl = false;
    for (char c : result)
        hasControl = hasControl || IsControl(c);
    if (hasControl)
        result = replaceAll(result, IsControl);
    return result;
}

std::string TruncateUtf8(std::string_view text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return std::string(text);
    std::size_t end = maxBytes;
    // Step back over continuation bytes to the start of the sequence that would be cut.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return std::string(text.substr(0, end));
}

std::string GetUniqueFileName(const std::string& fullName)
{
    long long counter = 1;
    return FirstFree(Split(fullName), counter);
}

std::string UniqueFileNamer::Next(const std::string& fullName)
{
    // Every name below the remembered counter was taken when it was checked; the remembered one
    // itself may still be free (its save may have failed), so the walk starts there. A name is
    // remembered only once it has needed a counter: most subjects are distinct, and they then
    // cost no memory, so that an export of any size holds the same.
    const auto known = lastCounter_.find(fullName);
    long long counter = known == lastCounter_.end() ? 1 : known->second;
    std::string name = FirstFree(Split(fullName), counter);
    if (known != lastCounter_.end())
        known->second = counter;
    else if (counter > 1)
        lastCounter_.emplace(fullName, counter);
    return name;
}

} // namespace ostrel

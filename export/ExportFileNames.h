#pragma once
// File names of the per-appointment export: the subject made safe for a file name, and the
// first name of the "Name (2).ics", "Name (3).ics", ... series that no file has taken yet.
#include <string>
#include <string_view>
#include <unordered_map>

namespace ostrel {

// The longest file name (one path component) the file systems we write to accept, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// Replaces, in this order, every ":", "/", "*", "\", "?", ">", "<", "|", "&" and double quote of
// `text` by `replacement`, and then every control character (U+0000 to U+001F and U+007F),
// which no file name should carry either. Nothing else is touched; the result may be empty.
std::string ReplaceInvalidFileNameChars(std::string_view text, std::string_view replacement);

// `text` cut to at most `maxBytes` bytes without splitting a UTF-8 sequence.
std::string TruncateUtf8(std::string_view text, std::size_t maxBytes);

// A name that does not exist at the moment of the check: `fullName` itself when nothing exists
// under it, else the first free one of "<name without extension> (2)<extension>", " (3)", ...
// The extension is the text from the last "." of the file name on (empty when there is none).
// A file name part longer than kMaxFileNameBytes has its part before the extension shortened
// (at a character boundary) so that the whole name, counter included, fits.
std::string GetUniqueFileName(const std::string& fullName);

// GetUniqueFileName for many names in one run. It remembers, per name that needed a counter, the
// last counter it handed out, so that thousands of equal subjects cost one existence check each
// instead of a walk over the whole series every time. Every candidate is still checked on the
// disk, so a file that appears meanwhile is skipped; a file removed meanwhile below the
// remembered counter is not reused.
class UniqueFileNamer {
public:
    std::string Next(const std::string& fullName);

private:
    std::unordered_map<std::string, long long> lastCounter_;
};

} // namespace ostrel

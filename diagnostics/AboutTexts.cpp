/*
 * Builds the About box's texts as plain strings, with no widgets involved. The version text keeps
 * the first three of the program's version numbers. The two captions are written in a small
 * link-label markup that LinkMarkupToRichText turns into Qt rich text. The open-source notice
 * lines come from the product's component table. A readme file, when one exists, is read whole,
 * decoded with platform::DecodeText and cut into lines by SplitTextLines.
 */
#include "diagnostics/AboutTexts.h"

#include "diagnostics/ProductInfo.h"
#include "diagnostics/VexUtils.h"
#include "platform/Exceptions.h"
#include "platform/Paths.h"
#include "platform/TextCodec.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace ostrel {

std::string VersionText(const std::optional<std::array<int, 4>>& numbers)
{
    if (!numbers)
        return {};
    const auto& n = *numbers;
    return std::to_string(n[0]) + "." + std::to_string(n[1]) + "." + std::to_string(n[2]);
}

std::string ReadAppVersion()
{
    return VersionText(AppVersionNumbers());
}

std::string AboutCaption(const std::string& appName, const std::string& versionText)
{
    return "<b>" + appName + "</b> version " + versionText + "<p>" + product::kCopyright;
}

std::string WebPageLinkCaption(const std::string& appName)
{
    // The "<link>" has no closing tag, so the link runs to the end of the caption, and the product
    // page address becomes the clickable text.
    return appName + " web page:<br><link>" + product::kProductPage;
}

std::vector<std::string> OpenSourceNoticeLines()
{
    std::vector<std::string> lines;
    lines.emplace_back("This program contains and links the following open-source components. "
                       "Each is used under the licence named, and its source code can be "
                       "obtained from the address given:");
    for (const auto& c : product::kOpenSourceComponents)
        lines.push_back(std::string(c.name) + " - " + c.licence + " - " + c.sourceAddress);
    lines.emplace_back("The libraries are linked dynamically and may be replaced by modified "
                       "versions. The copies on this computer come from the operating system's "
                       "packages, which also provide their licence texts and sources.");
    return lines;
}

std::string ReadmePath()
{
    return platform::IncludeTrailingPathDelimiter(platform::ProgramFolder()) + "readme_orvel.txt";
}

std::vector<std::string> SplitTextLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string current;
    // Records whether any characters follow the last break. For example, "a\r\nb" gives ["a","b"],
    // "a\n" gives ["a"], "a\n\n" gives ["a",""], and empty text gives no lines at all.
    bool pendingLine = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(std::move(current));
            current.clear();
            pendingLine = false;
            // Skipping the LF makes CR LF count as one break, while a lone CR or a lone LF each
            // end a line.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            continue;
        }
        current += c;
        pendingLine = true;
    }
    if (pendingLine)
        lines.push_back(std::move(current));
    return lines;
}

namespace {

// Owns the descriptor and closes it on scope exit, so the throws in ReadNoticeFileLines leave
// nothing open. Copying is deleted so the descriptor is closed only once.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const noexcept { return fd_; }

private:
    int fd_;
};

} // namespace

std::optional<std::vector<std::string>> ReadNoticeFileLines(const std::string& path)
{
    // A missing file yields nothing, and the caller keeps the built-in notice. Only a file that
    // exists but fails to open or read throws.
    if (!platform::FileExists(path))
        return std::nullopt;
    FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.Get() < 0)
        throw EInOutError("Cannot open file \"" + path + "\": " + std::strerror(errno));
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t n = read(file.Get(), buffer, sizeof buffer);
        if (n < 0) {
            // A read interrupted by a signal is retried instead of being treated as an error.
            if (errno == EINTR)
                continue;
            throw EInOutError("Cannot read file \"" + path + "\": " + std::strerror(errno));
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    // All bytes are gathered before decoding, because the byte-order mark at the very start
    // decides how the whole text is decoded.
    return SplitTextLines(platform::DecodeText(bytes));
}

namespace {

void AppendEscaped(char c, std::string& out)
{
    switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    default: out += c; break;
    }
}

// Whether the markup at pos starts with the tag, letters compared without case.
bool TagAt(std::string_view markup, std::size_t pos, std::string_view tag)
{
    // Guards against reading past the end of the markup. Only the markup side is lowered, so the
    // tags must be given in lower case; "<B>" then matches "<b>".
    if (markup.size() - pos < tag.size())
        return false;
    for (std::size_t i = 0; i < tag.size(); ++i) {
        char a = markup[pos + i];
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (a != tag[i])
            return false;
    }
    return true;
}

} // namespace

std::string LinkMarkupToRichText(const std::string& markup)
{
    static constexpr std::string_view kOpenLink = "<a href=\"link\">";
    // The output is always one or more paragraphs, even for empty markup, which gives "<p></p>".
    std::string out = "<p>";
    bool bold = false;
    bool link = false;
    std::string_view m = markup;
    std::size_t i = 0;
    while (i < m.size()) {
        if (m[i] == '<') {
            // For example, "<b>A<p>B" becomes "<p><b>A</b></p><p><b>B</b></p>".
            if (TagAt(m, i, "<p>")) {
                // Rich text does not carry bold or a link across paragraphs: close and reopen.
                out += std::string(link ? "</a>" : "") + (bold ? "</b>" : "") + "</p><p>" +
                       (bold ? "<b>" : "") + (link ? std::string(kOpenLink) : "");
                i += 3;
                continue;
            }
            if (TagAt(m, i, "<br>")) {
                out += "<br>";
                i += 4;
                continue;
            }
            if (TagAt(m, i, "<b>")) {
                // A repeated "<b>" adds no nested tag, and a "</b>" with no open bold writes
                // nothing. This keeps the output's tags balanced.
                if (!bold)
                    out += "<b>";
                bold = true;
                i += 3;
                continue;
            }
            if (TagAt(m, i, "</b>")) {
                if (bold)
                    out += "</b>";
                bold = false;
                i += 4;
                continue;
            }
            if (TagAt(m, i, "<link>")) {
                if (!link)
                    out += kOpenLink;
                link = true;
                i += 6;
                continue;
            }
            if (TagAt(m, i, "</link>")) {
                if (link)
                    out += "</a>";
                link = false;
                i += 7;
                continue;
            }
        }
        // A "<" that starts none of the known tags is escaped. For example, "<i>" shows up as the
        // literal text "<i>".
        AppendEscaped(m[i], out);
        ++i;
    }
    // Tags still open at the end are closed here, as with the link that WebPageLinkCaption leaves
    // open.
    if (link)
        out += "</a>";
    if (bold)
        out += "</b>";
    out += "</p>";
    return out;
}

} // namespace ostrel

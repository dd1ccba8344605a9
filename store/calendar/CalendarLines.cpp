#include "store/calendar/CalendarLines.h"

#include "platform/Hex.h"
#include "platform/TextCodec.h"

#include <cstdint>

namespace vexstore {

// The program's text decoder, so that the store reads a file as the file tools read it.
std::string DecodeCalendarBytes(std::string_view bytes)
{
    const std::string text = ostrel::platform::DecodeText(bytes);
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (c != '\0')
            clean += c;
    return clean;
}

std::string DecodeTextValue(std::string_view bytes)
{
    return ostrel::platform::DecodeWithoutMark(bytes);
}

std::string ToUpperAscii(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

std::string Trim(std::string_view text)
{
    std::size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t' || text[b] == '\r' || text[b] == '\n'))
        ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '\r' || text[e - 1] == '\n'))
        --e;
    return std::string(text.substr(b, e - b));
}

const std::string* ContentLine::Param(std::string_view paramName) const
{
    for (const auto& p : params)
        if (p.first == paramName)
            return &p.second;
    return nullptr;
}

bool ContentLine::HasBareParam(std::string_view word) const
{
    for (const auto& p : params)
        if (p.second.empty() && p.first == word)
            return true;
    return false;
}

bool ContentLine::IsQuotedPrintable() const
{
    const std::string* enc = Param("ENCODING");
    return (enc && EqualsNoCase(*enc, "QUOTED-PRINTABLE")) || HasBareParam("QUOTED-PRINTABLE");
}

bool ParseContentLine(std::string_view s, ContentLine& line)
{
    line.name.clear();
    line.params.clear();
    line.value.clear();
    std::size_t i = 0;
    while (i < s.size() && s[i] != ';' && s[i] != ':')
        ++i;
    if (i == 0 || i >= s.size())
        return false;
    line.name = ToUpperAscii(Trim(s.substr(0, i)));
    if (line.name.empty())
        return false;
    while (i < s.size() && s[i] == ';') {
        ++i;
        std::size_t start = i;
        while (i < s.size() && s[i] != '=' && s[i] != ';' && s[i] != ':')
            ++i;
        std::string pname = ToUpperAscii(Trim(s.substr(start, i - start)));
        std::string pvalue;
        if (i < s.size() && s[i] == '=') {
            ++i;
            // A parameter value may list several values, each optionally quoted.
            while (i < s.size()) {
                if (s[i] == '"') {
                    const std::size_t close = s.find('"', i + 1);
                    if (close == std::string_view::npos)
                        return false;
                    pvalue.append(s.substr(i + 1, close - i - 1));
                    i = close + 1;
                } else {
                    const std::size_t begin = i;
                    while (i < s.size() && s[i] != ';' && s[i] != ':' && s[i] != ',')
                        ++i;
                    pvalue.append(s.substr(begin, i - begin));
                }
                if (i < s.size() && s[i] == ',') {
                    pvalue += ',';
                    ++i;
                    continue;
                }
                break;
            }
        }
        if (!pname.empty())
            line.params.emplace_back(std::move(pname), std::move(pvalue));
    }
    if (i >= s.size() || s[i] != ':')
        return false;
    line.value = std::string(s.substr(i + 1));
    return true;
}

namespace {

// Whether text holds an upper-case ASCII word in any letter case.
bool ContainsNoCase(std::string_view text, std::string_view upperWord)
{
    if (upperWord.empty() || text.size() < upperWord.size())
        return upperWord.empty();
    for (std::size_t at = 0; at + upperWord.size() <= text.size(); ++at) {
        std::size_t i = 0;
        while (i < upperWord.size()) {
            char c = text[at + i];
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
            if (c != upperWord[i])
                break;
            ++i;
        }
        if (i == upperWord.size())
            return true;
    }
    return false;
}

} // namespace

std::vector<ContentLine> ReadContentLines(std::string_view text, bool vcalSoftBreaks)
{
    // Lines end at LF (with or without CR). Only a text without any LF ends its lines at CR
    // alone; elsewhere a stray CR is part of the line.
    const bool crEnds = text.find('\n') == std::string_view::npos;
    std::vector<std::string_view> physical;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || (crEnds && text[i] == '\r')) {
            std::size_t end = i;
            if (text[i] == '\n' && end > start && text[end - 1] == '\r')
                --end;
            physical.push_back(text.substr(start, end - start));
            start = i + 1;
        }
    }
    if (start < text.size())
        physical.push_back(text.substr(start));

    std::vector<ContentLine> lines;
    lines.reserve(physical.size());
    std::string unfolded;
    std::vector<std::string> parts;
    auto flush = [&] {
        if (parts.empty())
            return;
        ContentLine line;
        bool readable = ParseContentLine(unfolded, line);
        if (!readable) {
            // Kept as written when it has a name and a colon, so that nothing readable is lost.
            const std::size_t colon = unfolded.find(':');
            if (colon != std::string::npos && colon > 0) {
                line.name = ToUpperAscii(unfolded.substr(0, std::min(colon, unfolded.find(';'))));
                line.params.clear();
                line.value = unfolded.substr(colon + 1);
                readable = true;
            }
        }
        if (readable) {
            line.physical = std::move(parts);
            lines.push_back(std::move(line));
        }
        parts.clear();
        unfolded.clear();
    };
    bool softBreakPending = false;
    bool quotedPrintable = false;  // of the current logical line, known once its colon is read
    bool headerRead = false;
    std::size_t scanned = 0;  // how much of the current line was searched for its colon
    for (std::string_view p : physical) {
        const bool folded = !parts.empty() && !p.empty() && (p[0] == ' ' || p[0] == '\t');
        if (softBreakPending && !parts.empty()) {
            // Quoted-printable soft line break: the "=" is dropped with the line end.
            unfolded.pop_back();
            unfolded.append(p);
            parts.emplace_back(p);
        } else if (folded) {
            unfolded.append(p.substr(1));
            parts.emplace_back(p);
        } else {
            flush();
            headerRead = false;
            quotedPrintable = false;
            scanned = 0;
            if (p.empty())
                continue;
            unfolded.assign(p);
            parts.emplace_back(p);
        }
        softBreakPending = false;
        if (!vcalSoftBreaks)
            continue;
        if (!headerRead && unfolded.find(':', scanned) != std::string::npos) {
            // A colon has been read: decide once whether the value is encoded. Only a line that
            // names the encoding somewhere can be; the others are spared a second parse.
            ContentLine probe;
            headerRead = true;
            if (ContainsNoCase(unfolded, "QUOTED-PRINTABLE") && ParseContentLine(unfolded, probe))
                quotedPrintable = probe.IsQuotedPrintable();
        }
        scanned = unfolded.size();
        softBreakPending = quotedPrintable && !unfolded.empty() && unfolded.back() == '=';
    }
    flush();
    return lines;
}

std::string DecodeQuotedPrintable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Hex digits of either case; a malformed escape is kept as written.
        if (text[i] == '=' && i + 2 < text.size()) {
            const int hi = ostrel::platform::HexDigitValue(text[i + 1]);
            const int lo = ostrel::platform::HexDigitValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string EncodeQuotedPrintable(std::string_view utf8, std::size_t firstLineUsed)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    std::size_t lineLength = firstLineUsed;
    auto emit = [&](std::string_view piece) {
        // Soft breaks keep physical lines at 76 characters. A line never begins with a blank,
        // which a reader would take for the fold of a line and drop, or keep as a fold.
        if (lineLength + piece.size() > 73) {
            out += "=\r\n";
            lineLength = 0;
            if (piece == " ")
                piece = "=20";
        }
        out.append(piece);
        lineLength += piece.size();
    };
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const bool lastOfValue = i + 1 == utf8.size();
        if (c >= 33 && c <= 126 && c != '=') {
            const char plain[1] = {static_cast<char>(c)};
            emit(std::string_view(plain, 1));
        } else if (c == ' ' && !lastOfValue) {
            emit(" ");
        } else {
            const char enc[3] = {'=', kHex[c >> 4], kHex[c & 15]};
            emit(std::string_view(enc, 3));
        }
    }
    return out;
}

bool DecodeBase64(std::string_view text, std::string& out)
{
    out.clear();
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '=' || c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        else
            return false;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return true;
}

} // namespace vexstore

#pragma once
// Reading calendar text at the level of lines: decoding the bytes of a file to UTF-8, joining
// folded lines, splitting a content line into name, parameters and value, and the small
// encodings of vCalendar 1.0 (quoted-printable, base64, character sets).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexstore {

// A file's bytes as UTF-8, by the program's shared text decoder: UTF-8 and UTF-16 with a
// byte-order mark; without one, valid UTF-8 sequences as they are and any other byte as
// Windows-1252. NUL bytes are dropped.
std::string DecodeCalendarBytes(std::string_view bytes);
// A decoded value's bytes (quoted-printable, base64) as UTF-8, read the same way.
std::string DecodeTextValue(std::string_view bytes);

struct ContentLine {
    std::string name;                                         // upper case
    std::vector<std::pair<std::string, std::string>> params;  // names upper case, values unquoted
    std::string value;                                        // as written (still encoded)
    std::vector<std::string> physical;                        // the physical lines, for rewriting
    const std::string* Param(std::string_view paramName) const;
    bool HasBareParam(std::string_view word) const;           // vCalendar's ";QUOTED-PRINTABLE"
    bool IsQuotedPrintable() const;
};

// Splits text into logical lines. A line that starts with a blank or tab continues the one
// before; with vcalSoftBreaks a quoted-printable value that ends in "=" continues too.
std::vector<ContentLine> ReadContentLines(std::string_view text, bool vcalSoftBreaks);
// Parses one unfolded line; false when it has no name or colon.
bool ParseContentLine(std::string_view unfolded, ContentLine& line);

std::string DecodeQuotedPrintable(std::string_view text);
// With soft breaks that keep physical lines within 76 characters; firstLineUsed counts what
// precedes the value on its first line (name and parameters).
std::string EncodeQuotedPrintable(std::string_view utf8, std::size_t firstLineUsed = 0);
bool DecodeBase64(std::string_view text, std::string& out);

std::string ToUpperAscii(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);
std::string Trim(std::string_view text);

} // namespace vexstore

#pragma once
// What a web server's reply is, told from its body as it streams by.
#include <cstddef>
#include <string>

namespace ostrel::import {

// Watches a body go by, piece by piece, for a line "BEGIN:VCALENDAR" or "BEGIN: VCALENDAR" (ASCII
// letters in any case, nothing trimmed) as the calendar reader finds it: after a UTF-8 or UTF-16
// byte-order mark, lines ending at LF, CR LF or a lone CR. How the body is cut into pieces does
// not matter. Holds no more than the first bytes of one line, whatever the body's size.
class CalendarStartFinder {
public:
    void Feed(const char* data, std::size_t size);
    // Whether the whole body held the line; call once, after the last piece.
    bool Found();

private:
    void Start();
    void Scan(const char* data, std::size_t size);
    void EndLine();

    std::string head_;   // the first bytes, until the byte-order mark is settled
    std::string line_;   // the start of the current line, lower case, one letter past the longest marker
    bool started_ = false;
    bool utf16_ = false;
    bool found_ = false;
};

} // namespace ostrel::import

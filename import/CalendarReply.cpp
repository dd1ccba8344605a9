/*
 * Finds the calendar start line in a body that arrives in pieces. Feed first gathers up to three
 * bytes so that Start can detect a byte-order mark, then passes the rest to Scan, which builds a
 * lower-cased line and has EndLine compare it at each CR or LF. Found closes the last line, which
 * may lack a line end.
 */
#include "import/CalendarReply.h"

#include <algorithm>

namespace ostrel::import {
namespace {

constexpr std::size_t kMarkLength = 3;   // the longest byte-order mark looked for
constexpr std::size_t kLongestMarker = 16;

} // namespace

void CalendarStartFinder::Feed(const char* data, std::size_t size)
{
    if (found_)
        return;
    if (!started_) {
        // A body shorter than three bytes never reaches Start here; Found starts it instead.
        const std::size_t take = std::min(kMarkLength - head_.size(), size);
        head_.append(data, take);
        data += take;
        size -= take;
        if (head_.size() < kMarkLength)
            return;
        Start();
    }
    Scan(data, size);
}

bool CalendarStartFinder::Found()
{
    if (!started_)
        Start();
    EndLine();
    return found_;
}

void CalendarStartFinder::Start()
{
    started_ = true;
    std::size_t mark = 0;
    if (head_.rfind("\xEF\xBB\xBF", 0) == 0) {
        mark = 3;
    } else if (head_.rfind("\xFF\xFE", 0) == 0 || head_.rfind("\xFE\xFF", 0) == 0) {
        mark = 2;
        utf16_ = true;   // the letters of the marker come with a zero byte each
    }
    Scan(head_.data() + mark, head_.size() - mark);
}

void CalendarStartFinder::Scan(const char* data, std::size_t size)
{
    for (std::size_t i = 0; i < size && !found_; ++i) {
        char c = data[i];
        if (c == '\n' || c == '\r') {
            // CR LF ends one line and then an empty one, which matches nothing, so both kinds of
            // line end work.
            EndLine();
        } else if (c == '\0' && utf16_) {
            continue;
        } else if (line_.size() <= kLongestMarker) {
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            line_ += c;
        }
    }
}

void CalendarStartFinder::EndLine()
{
    if (line_ == "begin:vcalendar" || line_ == "begin: vcalendar")
        found_ = true;
    line_.clear();
}

} // namespace ostrel::import

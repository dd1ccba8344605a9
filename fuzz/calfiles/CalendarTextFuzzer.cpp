// Arbitrary bytes through the calendar text reader, the splitter and the combiner, in memory.
// Besides crashes, hangs and leaks, it stops on a broken rule: the reader's lines must be the
// plain line split of the decoded text, and every result must keep its fixed layout.
#include "calfiles/CalendarCombiner.h"
#include "calfiles/CalendarSplitter.h"
#include "platform/TextCodec.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace ostrel::calfiles;

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

std::vector<std::string> PlainLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string current;
    bool pending = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            lines.push_back(current);
            current.clear();
            pending = false;
        } else {
            current += text[i];
            pending = true;
        }
    }
    if (pending)
        lines.push_back(current);
    return lines;
}

bool EndsWith(std::string_view text, std::string_view tail)
{
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses the reader's buffer size and how the rest is cut into sources.
    const unsigned control = data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    {
        MemoryByteSource source(bytes);
        CalendarTextReader reader(source, 4 + (control & 0x3F));
        std::vector<std::string> lines;
        std::string_view line;
        while (reader.ReadLine(line))
            lines.emplace_back(line);
        Check(lines == PlainLines(ostrel::platform::DecodeText(bytes)));
    }

    {
        // With a line limit, a longer line comes cut to more than the limit, never to less.
        const std::size_t limit = 1 + (control & 0x1F);
        MemoryByteSource source(bytes);
        CalendarTextReader reader(source, 4 + (control & 0x3F));
        reader.LimitLineLength(limit);
        const std::vector<std::string> plain = PlainLines(ostrel::platform::DecodeText(bytes));
        std::size_t n = 0;
        std::string_view line;
        while (reader.ReadLine(line)) {
            Check(n < plain.size());
            Check(line == plain[n] || (plain[n].size() > limit && line.size() > limit &&
                                       plain[n].compare(0, line.size(), line) == 0));
            ++n;
        }
        Check(n == plain.size());
    }

    std::atomic<bool> cancel{false};
    ToolControl control1(cancel);
    SplitResult result;
    const auto pieces = SplitCalendarText(bytes, control1, &result);
    Check(result.files == static_cast<std::int64_t>(pieces.size()));
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        Check(pieces[i].number == static_cast<std::int64_t>(i) + 1);
        Check(EndsWith(pieces[i].text, "\r\n"));
    }

    // Small bounds, and series written out early: refused, or the same pieces.
    SplitLimits small;
    small.calendarBytes = 16 + (control & 0x3F) * 4;
    small.eventBytes = 64 + (control & 0x3F) * 8;
    small.pendingBytes = control & 0x0F;
    try {
        const auto bounded = SplitCalendarText(bytes, control1, nullptr, small);
        Check(bounded.size() == pieces.size());
        for (std::size_t i = 0; i < pieces.size(); ++i)
            Check(bounded[i].text == pieces[i].text);
    } catch (const EUnreadableCalendar&) {
    }

    // Cut the rest into up to four sources at the positions of the byte 0xFF.
    std::vector<std::string_view> sources;
    std::string_view rest = bytes;
    const std::size_t parts = 1 + (control >> 6);
    while (sources.size() + 1 < parts) {
        const auto cut = rest.find('\xFF');
        if (cut == std::string_view::npos)
            break;
        sources.push_back(rest.substr(0, cut));
        rest.remove_prefix(cut + 1);
    }
    sources.push_back(rest);
    ToolControl control2(cancel);
    const std::string combined = CombineCalendarTexts(sources, control & 1, control2);
    Check(combined.rfind("BEGIN:VCALENDAR\r\n" + ProductLine() + "\r\n", 0) == 0);
    Check(EndsWith(combined, "\r\nEND:VCALENDAR\r\n"));
    return 0;
}

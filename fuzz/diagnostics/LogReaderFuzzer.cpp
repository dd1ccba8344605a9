// Arbitrary bytes as error.log: reading them back never fails, and every record read, written
// again as a line of the log, reads back as itself. The same bytes as a record's title (made
// ASCII, so that they are valid text) take one line of the log, whatever control characters
// they hold, and read back as the same title.
#include "diagnostics/LogFile.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (ostrel::TLogRecord record : ostrel::ParseLogText(bytes)) {
        // A description that begins with ">" cannot be told from a title ending in ">" once
        // written; the program's own records have none.
        record.description.clear();
        const std::string line = ostrel::LogRecordLine(record);
        if (ostrel::Utf16Length(line) > line.size())
            std::abort();
        const auto again = ostrel::ParseLogText(line);
        if (again.size() != 1 || again[0].time != record.time || again[0].title != record.title
            || again[0].severity != record.severity || !again[0].description.empty())
            std::abort();
    }
    ostrel::TLogRecord own;
    own.time = "t";
    for (char ch : bytes)
        own.title += static_cast<char>(ch & 0x7F);
    const std::string line = ostrel::LogRecordLine(own);
    if (line.find_first_of("\r\n") != line.size() - 2)
        std::abort();
    const auto back = ostrel::ParseLogText(line);
    if (back.size() != 1 || back[0].time != own.time || back[0].title != own.title)
        std::abort();
    return 0;
}

// The checks made on what a web server sends: the calendar line found in a body whatever pieces
// it comes in, and the password of an address masked the same way however often it is masked.
#include "import/CalendarReply.h"
#include "platform/WebAddress.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    ostrel::import::CalendarStartFinder whole;
    whole.Feed(text, size);
    const bool found = whole.Found();
    // The first byte, when there is one, chooses the piece size of the second reading.
    const std::size_t step = size > 0 ? 1 + data[0] % 17 : 1;
    ostrel::import::CalendarStartFinder pieces;
    for (std::size_t at = 0; at < size; at += step)
        pieces.Feed(text + at, step < size - at ? step : size - at);
    if (pieces.Found() != found)
        std::abort();

    const std::string masked = ostrel::platform::MaskAddressPassword(std::string_view(text, size));
    if (ostrel::platform::MaskAddressPassword(masked) != masked)
        std::abort();
    return 0;
}

// Feeds arbitrary bytes to the UID rewriting a CalDAV calendar uses for copies: it must not fail
// or run away, and setting the same UID a second time changes nothing more.
#include "store/calendar/CalendarUid.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string once = vexstore::WithUid(bytes, "fuzz-uid");
    if (vexstore::WithUid(once, "fuzz-uid") != once)
        __builtin_trap();
    return 0;
}

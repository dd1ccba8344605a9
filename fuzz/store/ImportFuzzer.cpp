// Feeds arbitrary bytes to the store's Import reader, then writes what was read (the series with
// its changed occurrences) in both formats and reads those writings again. Built twice: as iCalendar and as vCalendar input.
#include "store/calendar/CalendarEvent.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#ifndef STORE_FUZZ_FORMAT
#error "STORE_FUZZ_FORMAT names the calendar format of the input"
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vexstore;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    ImportedEvent imported;
    try {
        imported = ImportCalendarText(bytes, CalendarFormat::STORE_FUZZ_FORMAT, "fuzz-uid");
    } catch (const CalendarError&) {
        return 0;  // a reasoned refusal is a valid answer to bad input
    }
    EventSeries series{imported.data, {}};
    try {
        series = ReadStoredSeries(imported.calendarText, imported.format);
    } catch (const CalendarError&) {
        // A changed occurrence the store keeps as written may be refused when read on its own.
    }
    // Whatever was read is written in both formats, and the writings hold an event that can be
    // read again (an out-of-range date may be refused, a missing event may not).
    for (const auto& [text, format] : {std::pair{WriteICalendar(series), CalendarFormat::ICalendar},
                                       std::pair{WriteVCalendar(series), CalendarFormat::VCalendar},
                                       std::pair{imported.calendarText, imported.format}}) {
        try {
            ImportCalendarText(text, format);
        } catch (const CalendarError& e) {
            if (e.kind() == CalendarError::Kind::NoEvent)
                __builtin_trap();
        }
    }
    return 0;
}

#pragma once
// The listed fields and the content of an item, read from one event's calendar text: the same
// for an item imported from a file and for an object a CalDAV server holds.
#include "store/calendar/CalendarEvent.h"
#include "store/core/StoreRows.h"

namespace vexstore {

// Sets subject, location, categories, the all-day flag, start and end of the row, and the whole
// content; leaves identifiers, message class and times of creation and change alone.
void FillFromCalendar(const ImportedEvent& imported, ItemRow& row, ItemContent& content);

} // namespace vexstore

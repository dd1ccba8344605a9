/*
 * Copies one imported event into an item's listed row and its whole content, which is rebuilt with
 * the body, UID, calendar text and format.
 */
#include "store/core/ItemFields.h"

namespace vexstore {

namespace {

// Clears both, then sets the UTC value for a UTC time or the local OLE date for any other set
// time; an unset time leaves both empty.
void SetTime(const EventTime& t, std::optional<std::int64_t>& utc, std::optional<double>& local)
{
    utc.reset();
    local.reset();
    if (t.kind == EventTime::Kind::Utc)
        utc = t.utc;
    else if (t.IsSet())
        local = t.LocalOle();
}

} // namespace

void FillFromCalendar(const ImportedEvent& imported, ItemRow& row, ItemContent& content)
{
    const EventData& e = imported.data;
    row.subject = e.summary;
    row.location = e.location;
    row.categories = e.CategoriesText();
    row.allDay = e.allDay;
    SetTime(e.start, row.startUtc, row.startLocal);
    SetTime(e.end, row.endUtc, row.endLocal);
    content = ItemContent{};
    content.body = e.description;
    content.uid = e.uid;
    content.calendarText = imported.calendarText;
    content.calendarFormat = static_cast<int>(imported.format);
}

} // namespace vexstore

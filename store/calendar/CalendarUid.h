#pragma once
// The UID (or another property) of a calendar text's events, changed in place: every UID property of the text (one
// series shares one UID) gets the new value; an event without one gets it after BEGIN:VEVENT.
// The rest of the text stays byte for byte.
#include <string>
#include <string_view>

namespace vexstore {

std::string WithUid(std::string_view calendarText, std::string_view uid);
// The same for any property of the events (`name` in upper case), e.g. LAST-MODIFIED.
std::string WithEventProperty(std::string_view calendarText, std::string_view name, std::string_view value);

} // namespace vexstore

#pragma once
// The UID of a calendar text's events, changed in place: every UID property of the text (one
// series shares one UID) gets the new value; an event without one gets it after BEGIN:VEVENT.
// The rest of the text stays byte for byte.
#include <string>
#include <string_view>

namespace vexstore {

std::string WithUid(std::string_view calendarText, std::string_view uid);

} // namespace vexstore

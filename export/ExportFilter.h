#pragma once
// Which items the export takes: the modification-date range of the options page, or the free
// filter text that replaces it. Both are texts in the store's restriction syntax.
#include "tasks/TaskContext.h"

#include <optional>
#include <string>

namespace ostrel {

// "LastModificationTime >= '<from>' and LastModificationTime <= '<to>'", each date the date part
// of an OLE date written as yyyy-mm-dd (the time of day is ignored).
std::string DateRangeFilterText(double fromDate, double toDate);

// The restriction the export applies: none when the date-range box is off (the free filter has
// no effect then), else the free filter when it is not empty, else the date range.
std::optional<std::string> ExportRestriction(const WizardValues& values);

// The free filter after the filter dialog: the dialog starts from the date range when the filter
// is empty, and a cancelled dialog hands back the text it started from.
std::string FilterDialogStartText(const std::string& sFilter, double fromDate, double toDate);

// Key of the settings store under which every confirmed filter text is written (never read).
inline constexpr const char* kSqlFilterKey = "SQLFilter";

} // namespace ostrel

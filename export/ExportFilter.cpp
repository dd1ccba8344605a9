/*
 * Turns the wizard's date range or free filter into the restriction text the export applies,
 * writing each date from the year, month and day decoded from the OLE date.
 */
#include "export/ExportFilter.h"

#include "platform/OleDate.h"

#include <cstdio>

namespace ostrel {
namespace {

std::string DateText(double oleDate)
{
    const platform::DateParts parts = platform::DecodeOleDate(oleDate);
    char text[32];
    // The zero-padded fields give the fixed yyyy-mm-dd form that the range text quotes.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", parts.year, parts.month, parts.day);
    return text;
}

} // namespace

std::string DateRangeFilterText(double fromDate, double toDate)
{
    return "LastModificationTime >= '" + DateText(fromDate) + "' and LastModificationTime <= '" + DateText(toDate)
           + "'";
}

std::optional<std::string> ExportRestriction(const WizardValues& values)
{
    if (!values.timeLimit)
        return std::nullopt;
    if (!values.sFilter.empty())
        return values.sFilter;
    return DateRangeFilterText(values.fromDate, values.toDate);
}

std::string FilterDialogStartText(const std::string& sFilter, double fromDate, double toDate)
{
    // An empty free filter starts the dialog from the date range, so the dialog never opens blank.
    return sFilter.empty() ? DateRangeFilterText(fromDate, toDate) : sFilter;
}

} // namespace ostrel

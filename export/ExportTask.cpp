#include "export/ExportTask.h"

#include "calfiles/CalendarCombiner.h"
#include "diagnostics/TemporaryFolder.h"
#include "export/ExportFileNames.h"
#include "export/ExportFilter.h"
#include "outlook/TaskFolder.h"
#include "platform/Exceptions.h"
#include "platform/Paths.h"

#include <exception>
#include <optional>

namespace ostrel {
namespace {

constexpr const char* kSortProperty = "LastModificationTime";

struct OutputKind {
    std::int32_t format;
    const char* extension;
};

OutputKind OutputKindFor(int calType)
{
    if (calType == 0)
        return {com::olICal, ".ics"};
    return {com::olVCal, ".vcs"};
}

outlook::RdoItems ChooseItems(const outlook::RdoFolder& folder, const WizardValues& values)
{
    outlook::RdoItems items = folder.Items();
    const std::optional<std::string> restriction = ExportRestriction(values);
    if (!restriction)
        return items;
    items.Sort(kSortProperty, false);
    return items.Restrict(*restriction);
}

// The combined file's name part from the store folder's name: kept as it stands except for the
// characters no file name on this system can hold ("/" and NUL).
std::string CombinedFileNamePart(const std::string& folderName)
{
    std::string name = folderName;
    for (char& c : name) {
        if (c == '/' || c == '\0')
            c = '_';
    }
    return name;
}

std::string ExportedSentence(long long exported)
{
    return std::to_string(exported) + " appointments exported";
}

} // namespace

void ExportCalendar(TaskContext& context)
{
    ITaskHost& host = context.host;
    const WizardValues& values = context.values;
    context.cancel = false;
    context.doneSoFar.clear();

    const std::optional<outlook::RdoFolder> folder = outlook::OpenTaskFolder(context);
    if (!folder)
        return;

    // From here on the closing steps run on every way out; the temporary folder goes with
    // `temp` even when a closing step fails.
    std::optional<TTemporaryFolder> temp;
    std::int32_t position = 0;        // 0 until the loop starts, then one past the last item looked at
    long long exported = 0;           // appointments saved
    std::string extension;            // empty until the output kind is chosen
    std::exception_ptr failure;
    try {
        temp.emplace();
        // The window makes a missing target folder when its page is left; the command line hands
        // the folder over as given, so it is made here too instead of every item failing alone.
        if (!values.edit2.empty() && values.edit2.back() == '/' && !platform::DirectoryExists(values.edit2)
            && !platform::ForceDirectories(values.edit2))
            throw EInOutError("Unable to create directory " + values.edit2);
        const outlook::RdoItems items = ChooseItems(*folder, values);
        host.SetFinishPage("Exporting calendar...", kRunningSubtitle);
        const OutputKind kind = OutputKindFor(values.calType);
        extension = kind.extension;
        const std::int32_t count = items.Count();
        host.ShowProgress(count);
        UniqueFileNamer namer;
        for (position = 1; position <= count; ++position) {
            host.ProcessMessages();
            if (context.cancel)
                break;
            try {
                if (items.Item(position).MessageClass().find(kAppointmentClass) == std::string::npos) {
                    host.StepProgress();
                    continue;
                }
                const outlook::RdoAppointment appointment = items.Item(position).Appointment();
                std::string fileName;
                if (values.oneFile)
                    fileName = temp->Path() + std::to_string(position) + extension;
                else
                    fileName = namer.Next(values.edit2 + ReplaceInvalidFileNameChars(appointment.Subject(), "_")
                                          + extension);
                appointment.SaveAs(fileName, kind.format);
                ++exported;
                context.doneSoFar = ExportedSentence(exported);
                host.StepProgress();
            } catch (const std::exception&) {
                // A single item that cannot be exported is passed over; it is in the error log.
            }
        }
    } catch (const std::exception&) {
        failure = std::current_exception();
    }

    // The closing steps. An error in one of them leaves the task here, with the temporary folder
    // removed all the same.
    // A run that failed before its items were looked at leaves no combined file behind.
    std::string combined;
    if (values.oneFile && temp && !(failure && position == 0)) {
        const std::int32_t lookedAt = position > 0 ? position - 1 : 0;
        combined = values.edit2 + CombinedFileNamePart(folder->Name()) + " (" + std::to_string(lookedAt)
                   + " items)" + extension;
        calfiles::CombineCalendarFiles(combined, temp->Path(), context);
    }
    if (temp) {
        host.SetFinishPage(kRemovingTemporaryFiles, kRunningSubtitle);
        temp->RemoveWhileRunning([&host] { host.ProcessMessages(); });
        temp->Remove();
    }
    if (!failure)
        host.SetFinishPage(FinishText(ExportedSentence(exported) + " to <b>" + (combined.empty() ? values.edit2 : combined)),
                           kFinishSubtitle);
    host.HideProgress();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace ostrel

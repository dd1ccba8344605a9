#include "calfiles/CalendarTasks.h"

#include "calfiles/CalendarCombiner.h"
#include "calfiles/CalendarSplitter.h"
#include "platform/Exceptions.h"
#include "platform/Paths.h"

#include <filesystem>
#include <string>
#include <vector>

namespace ostrel {
namespace {

std::string FilesWritten(std::int64_t files)
{
    return std::to_string(files) + " files written";
}

// The folders of a path that this run makes: made at once when missing, and removed again,
// deepest first and only while still empty, unless the run keeps them.
class FoldersMadeForRun {
public:
    explicit FoldersMadeForRun(const std::string& path)
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        for (fs::path level = fs::path(path).lexically_normal(); !level.empty() && !fs::exists(level, ec);
             level = level.parent_path()) {
            if (level.has_filename())
                made_.push_back(level);
            if (level == level.parent_path())
                break;
        }
        if (!made_.empty())
            platform::ForceDirectories(path);
    }
    ~FoldersMadeForRun()
    {
        std::error_code ec;
        for (const auto& folder : made_) {
            if (!keep_)
                std::filesystem::remove(folder, ec);  // fails, as wanted, on a folder not empty
        }
    }
    FoldersMadeForRun(const FoldersMadeForRun&) = delete;
    FoldersMadeForRun& operator=(const FoldersMadeForRun&) = delete;
    void Keep() { keep_ = true; }

private:
    std::vector<std::filesystem::path> made_;   // deepest first
    bool keep_ = false;
};

} // namespace

void SplitCalendar(TaskContext& context)
{
    context.host.SetFinishPage("Splitting calendar...", kRunningSubtitle);
    // The pieces folder is made here, and goes again when the split writes nothing into it.
    FoldersMadeForRun target(context.values.edit2);
    calfiles::ToolControl control = calfiles::TaskToolControl(context, calfiles::TaskProgress::ProgressBar);
    std::int64_t written = 0;
    context.doneSoFar = FilesWritten(0);
    const calfiles::SplitResult result = calfiles::SplitCalendarFile(
        context.values.edit1, context.values.edit2, control,
        [&](const std::string&) { context.doneSoFar = FilesWritten(++written); });
    if (result.events == 0)
        throw EInOutError("No event was found in " + context.values.edit1 + "; nothing was written.");
    target.Keep();
    // The finish text gets the page's whole room, as after the store tasks.
    context.host.HideProgress();
    context.host.SetFinishPage(
        FinishText("Separate calendars can be found in <b>" + context.values.edit2), kFinishSubtitle);
}

void CombineCalendars(TaskContext& context)
{
    context.host.SetFinishPage("Combining calendars...", kRunningSubtitle);
    // The options page is not offered for this task, so the kind chosen for an earlier export
    // yields to what the combined file's name says.
    calfiles::ToolControl control = calfiles::TaskToolControl(context, calfiles::TaskProgress::ProgressBar);
    const calfiles::CombineResult result = calfiles::CombineCalendarFiles(
        context.values.edit2, context.values.edit1,
        calfiles::CalTypeForOutput(context.values.edit2, context.values.calType), control);
    context.doneSoFar = std::to_string(result.filesRead) + " calendar files combined";
    context.host.HideProgress();
    if (result.sources == 0) {
        context.host.SetFinishPage("The folder <b>" + context.values.edit1 +
                                       "</b> held no calendar files (.ics, .vcs).<p>The combined calendar <b>" +
                                       context.values.edit2 + "</b> is empty.<p>" + kClickFinishSentence,
                                   kFinishSubtitle);
        return;
    }
    context.host.SetFinishPage(
        FinishText("Combined calendar can be found in <b>" + context.values.edit2), kFinishSubtitle);
}

} // namespace ostrel

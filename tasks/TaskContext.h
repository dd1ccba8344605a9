#pragma once
// The seam between the window and the tasks. The wizard (or the command line) fills
// WizardValues from its controls or arguments and implements ITaskHost; a task reads the values
// and reports only through the host, so every task runs and is tested without a window.
#include <atomic>
#include <string>

namespace ostrel {

namespace outlook {
class RdoSession;
}

// Row indexes of the Tasks radio group.
enum TaskKind : int {
    kTaskImportFiles = 0,
    kTaskExport = 1,
    kTaskSplit = 2,
    kTaskCombine = 3,
    kTaskInternetCalendar = 4,
};

// The wizard's values, named after the controls they come from.
struct WizardValues {
    int tasks = 0;                 // Tasks.ItemIndex; -1 selects no row
    std::string edit1;             // first path field
    std::string edit2;             // second path field
    int importOptions = 0;         // ImportOptions.ItemIndex
    bool timeLimit = false;        // TimeLimitCheckBox.Checked
    double fromDate = 0;           // FromDate.Date, OLE date in local time
    double toDate = 0;             // ToDate.Date
    bool oneFile = true;           // OneFileCheckBox.Checked
    int calType = 0;               // CalType.ItemIndex: 0 iCalendar, 1 vCalendar
    std::string sFilter;           // SFilter, the free export filter
};

// What a task may do to the window.
class ITaskHost {
public:
    virtual ~ITaskHost() = default;
    // Lets queued window messages run; cheap enough to call once per line or item.
    virtual void ProcessMessages() = 0;
    // Sets the finish page's text (rich-label markup) and its header subtitle.
    virtual void SetFinishPage(const std::string& text, const std::string& subtitle) = 0;
    // The progress bar: shown at 0 of max, moved one step or to a position (0 to max).
    virtual void ShowProgress(int max) = 0;
    virtual void StepProgress() = 0;
    virtual void SetProgress(int position) = 0;
    virtual void HideProgress() = 0;
    // A plain message box with an OK button (standard error on the command line).
    virtual void ShowMessage(const std::string& text) = 0;
    // Empties the first path field (the store folder's name for the store tasks).
    virtual void ClearFolderField() = 0;
    // Asks the window to close once the task has returned (nothing to close on the command line).
    virtual void RequestClose() = 0;
};

// Single values of the settings store (FolderEntryID, FolderStoreID, SQLFilter).
class ISettingsValues {
public:
    virtual ~ISettingsValues() = default;
    virtual std::string ReadValue(const std::string& key, const std::string& defaultValue) = 0;
    virtual void WriteValue(const std::string& key, const std::string& value) = 0;
};

struct TaskContext {
    WizardValues& values;
    std::atomic<bool>& cancel;            // the user's request to stop
    ITaskHost& host;
    const outlook::RdoSession& session;   // may be empty when the start-up could not make one
    ISettingsValues& settings;
    std::string paramStr3;                // the third command-line argument, as given
    std::string errorLogPath = {};        // where the error log is, for finish texts that point there
    // What the task had done when it stopped, as a sentence ("3 appointments imported"); a task
    // keeps it current so that a failure can say how far it got. Empty: nothing worth saying.
    std::string doneSoFar = {};
};

// The finish page's own subtitle, kept while a task is running.
inline constexpr const char* kRunningSubtitle = "Wizard is now ready to convert your Calendar.";
inline constexpr const char* kFinishSubtitle = "Completing Ostrel Wizard";
inline constexpr const char* kFailedSubtitle = "The task failed";
inline constexpr const char* kCancelledSubtitle = "The task was cancelled";
inline constexpr const char* kRemovingTemporaryFiles = "Removing temporary files...";
inline constexpr const char* kAppointmentClass = "IPM.Appointment";
inline constexpr const char* kFolderUnavailableMessage = "Calendar folder unavailable. Try running the wizard again.";

// The window's last sentence of a finish text; the command line leaves it out.
inline constexpr const char* kClickFinishSentence = "Click Finish to exit the Wizard.";

// "Task completed successfully.<p>" + body + "</b>.<p>Click Finish to exit the Wizard.", with
// `notes` (whole sentences, each ending in "<p>") standing before the last sentence.
inline std::string FinishText(const std::string& body, const std::string& notes = {})
{
    return "Task completed successfully.<p>" + body + "</b>.<p>" + notes + kClickFinishSentence;
}

// What is said after the user stopped a task: how far it got (TaskContext::doneSoFar).
inline std::string CancelledSentence(const std::string& doneSoFar)
{
    if (doneSoFar.empty())
        return "The task was cancelled.";
    return "The task was cancelled: " + doneSoFar + " before.";
}

// The finish page after the user stopped a task.
inline std::string CancelledText(const std::string& doneSoFar)
{
    return CancelledSentence(doneSoFar) + "<p>" + kClickFinishSentence;
}

// The finish page after an error ended a task: the error's own message, how far the task got
// (TaskContext::doneSoFar, when given) and where the error log is.
inline std::string FailureText(const std::string& message, const std::string& doneSoFar,
                               const std::string& logPath)
{
    std::string text = "The task failed: " + message;
    if (!text.empty() && text.back() != '.')
        text += '.';
    text += "<p>";
    if (!doneSoFar.empty())
        text += doneSoFar + " before the error.<p>";
    return text + "Details can be found in the error log <b>" + logPath + "</b>.";
}

} // namespace ostrel

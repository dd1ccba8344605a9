// The folders page's two Browse buttons: what each opens depends on the task.
#include "app/Dialogs.h"
#include "app/MainForm.h"
#include "app/RadioGroup.h"
#include "app/StoreFolderPicker.h"
#include "platform/Paths.h"

#include <QLineEdit>

namespace ostrel {
namespace {

// Entry order sets what FilterExtension reads back: filter index 0 is .ics, 1 is .vcs.
const QString kCalendarFilter = QStringLiteral("iCalendar files (*.ics)|*.ics|vCalendar files (*.vcs)|*.vcs");
// Opening, both kinds are offered together first.
const QString kOpenCalendarFilter =
    QStringLiteral("Calendar files|*.ics;*.vcs|iCalendar files (*.ics)|*.ics|vCalendar files (*.vcs)|*.vcs");
const QString kStoreUnavailable =
    QStringLiteral("The calendar store is not available, so no calendar folder can be chosen. "
                   "Details can be found in the error log.");

// Adds a trailing path delimiter when the folder lacks one, converting through std::string.
QString WithTrailingDelimiter(const QString& folder)
{
    return QString::fromStdString(platform::IncludeTrailingPathDelimiter(folder.toStdString()));
}

} // namespace

// Only the last path segment is checked for a dot: "out.d/cal" with ".ics" gives "out.d/cal.ics",
// while "out/cal.vcs" and "out/.hidden" stay as they are.
QString WithDefaultExtension(const QString& path, const QString& extension)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return path.indexOf(QLatin1Char('.'), slash + 1) < 0 ? path + extension : path;
}

void TMainForm::Browse1Click()
{
    const QString desktop = QString::fromStdString(platform::DesktopFolder());
    switch (Tasks->ItemIndex()) {
    case kTaskImportFiles:
    case kTaskExport:
    case kTaskInternetCalendar: {
        // Without a session no store folder can be picked, so the message is shown instead.
        if (!core_.RSession) {
            dialogs::ShowMessage(this, kStoreUnavailable);
            return;
        }
        TStoreFolderPicker picker(this);
        std::optional<outlook::RdoFolder> folder;
        {
            // The Qt picker is registered with the session only while PickFolder runs, and
            // unregistered before the picker is destroyed.
            const ScopedFolderPicker registered(core_.RSession, picker);
            folder = core_.RSession.PickFolder();
        }
        if (!folder)
            return;
        Edit1->setText(QString::fromStdString(folder->FolderPath()));
        // The same settings keys the command line writes when it is given a store folder.
        core_.aXMLStorage.WriteValue("FolderEntryID", folder->EntryID());
        core_.aXMLStorage.WriteValue("FolderStoreID", folder->StoreID());
        break;
    }
    case kTaskSplit:
        // Split takes one calendar file; the open filter's first entry offers both kinds together.
        if (const auto file = dialogs::OpenFile(this, kOpenCalendarFilter, desktop))
            Edit1->setText(*file);
        break;
    case kTaskCombine:
        if (const auto folder = dialogs::ChooseFolder(this))
            Edit1->setText(WithTrailingDelimiter(*folder));
        break;
    default:
        break;
    }
}

void TMainForm::Browse2Click()
{
    const QString desktop = QString::fromStdString(platform::DesktopFolder());
    switch (Tasks->ItemIndex()) {
    // These tasks all need a folder in the second field, as source or target.
    case kTaskImportFiles:
    case kTaskExport:
    case kTaskSplit:
        if (const auto folder = dialogs::ChooseFolder(this))
            Edit2->setText(WithTrailingDelimiter(*folder));
        break;
    case kTaskCombine:
        // An existing file is replaced only when the user agrees; otherwise the dialog opens again.
        // A name without extension gets the one of the filter chosen.
        while (const auto chosen = dialogs::SaveFile(this, kCalendarFilter, desktop)) {
            QString extension = dialogs::FilterExtension(kCalendarFilter, chosen->filterIndex);
            // An entry without a single extension falls back to .ics.
            if (extension.isEmpty())
                extension = QStringLiteral(".ics");
            const QString file = WithDefaultExtension(chosen->path, extension);
            if (platform::FileExists(file.toStdString())
                && !dialogs::Confirm(this, file + QStringLiteral(" already exists.\nDo you want to replace it?")))
                continue;
            Edit2->setText(file);
            break;
        }
        break;
    default:
        // Task 4: the address is typed into the field; the button is hidden.
        break;
    }
}

} // namespace ostrel

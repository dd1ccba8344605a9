#include "import/ImportTasks.h"

#include "calfiles/CalendarFolder.h"
#include "calfiles/CalendarSplitter.h"
#include "diagnostics/TemporaryFolder.h"
#include "import/AppointmentIndex.h"
#include "import/WebDownload.h"
#include "outlook/TaskFolder.h"
#include "platform/Exceptions.h"
#include "platform/Paths.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ostrel {
namespace {

enum DuplicateMode : int { kAcceptDuplicates = 0, kReplaceExisting = 1, kKeepExisting = 2 };

// The pieces one source file gave: numbered 1 to `count`, named after the source.
struct SourcePieces {
    std::string source;
    std::int64_t count = 0;
};

std::string ImportedSentence(std::int64_t count)
{
    return std::to_string(count) + " appointments imported";
}

// Adds one piece to the folder and applies the duplicate mode. True when the folder keeps the
// imported appointment.
bool ImportPiece(const std::string& piece, const outlook::RdoItems& items, const std::string& storeId, int mode,
                 import::AppointmentIndex& index, const TaskContext& context)
{
    const outlook::RdoAppointment item = items.Add(kAppointmentClass).Appointment();
    // Only ".vcs" exactly selects vCalendar: a piece keeps its source file's extension.
    const std::size_t dot = piece.rfind('.');
    const bool vCalendar = dot != std::string::npos && piece.compare(dot, std::string::npos, ".vcs") == 0;
    item.Import(piece, vCalendar ? com::olVCal : com::olICal);
    item.Save();
    if (mode == kReplaceExisting) {
        const std::string key = import::AppointmentKey(item);
        if (const std::string* entryId = index.Find(key)) {
            context.session.GetMessageFromID(*entryId, storeId).Appointment().Delete(com::dfSoftDelete);
            index.UseFirst(key);
        }
    } else if (mode == kKeepExisting) {
        if (index.Find(import::AppointmentKey(item))) {
            item.Delete(com::dfSoftDelete);
            return false;
        }
    }
    return true;
}

// The folder as the finish text names it: its store path, else the first field's text.
std::string FolderName(const outlook::RdoFolder& folder, const std::string& field)
{
    try {
        return folder.FolderPath();
    } catch (const std::exception&) {
        // Already in the error log; the field's text still says which folder it was.
    }
    return field;
}

} // namespace

void ImportCalendars(TaskContext& context)
{
    context.cancel = false;
    const std::optional<outlook::RdoFolder> folder = outlook::OpenTaskFolder(context);
    if (!folder)
        return;
    const std::string folderName = FolderName(*folder, context.values.edit1);

    std::int64_t imported = 0;
    std::int64_t skipped = 0;
    {
        const int mode = context.values.importOptions;
        const outlook::RdoItems items = folder->Items();
        import::AppointmentIndex index;
        if (mode == kReplaceExisting || mode == kKeepExisting)
            index = import::IndexAppointments(items);
        // The store of the appointments that mode 1 replaces.
        const std::string storeId = mode == kReplaceExisting ? folder->StoreID() : std::string();

        // A missing or unreadable source folder is an error naming it, not an empty import, and
        // so is a folder without calendar files.
        const std::vector<std::string> sources = calfiles::FindCalendarFiles(context.values.edit2);
        if (sources.empty())
            throw EInOutError("The folder " + context.values.edit2
                              + " held no calendar files (.ics, .vcs); nothing was imported.");
        context.doneSoFar = ImportedSentence(0);
        TTemporaryFolder temporary;
        temporary.RemoveWhileRunning([&context] { context.host.ProcessMessages(); });

        std::vector<SourcePieces> made;
        made.reserve(sources.size());
        std::int64_t pieceCount = 0;
        bool cancelled = false;
        for (const std::string& source : sources) {
            SourcePieces& pieces = made.emplace_back(SourcePieces{source, 0});
            try {
                calfiles::SplitCalendarFile(source, temporary.Path(), context,
                                            [&](const std::string&) { ++pieces.count; });
            } catch (const calfiles::EUnreadableCalendar&) {
                // Past what any calendar holds: the task fails rather than import part of it.
                throw;
            } catch (const std::exception&) {
                // Already in the error log where it was raised; the pieces made so far are
                // imported and the next file follows.
            }
            pieceCount += pieces.count;
            if (context.cancel) {
                cancelled = true;
                break;
            }
        }

        if (!cancelled) {
            context.host.SetFinishPage("Importing calendar...", kRunningSubtitle);
            context.host.ShowProgress(static_cast<int>(pieceCount));
            // Pieces are taken in the order they were made: source by source, event by event.
            for (const SourcePieces& pieces : made) {
                for (std::int64_t n = 1; n <= pieces.count && !cancelled; ++n) {
                    context.host.ProcessMessages();
                    if (context.cancel) {
                        cancelled = true;
                        break;
                    }
                    const std::string piece = calfiles::PieceFileName(pieces.source, temporary.Path(), n);
                    try {
                        if (ImportPiece(piece, items, storeId, mode, index, context)) {
                            ++imported;
                            context.doneSoFar = ImportedSentence(imported);
                        }
                        context.host.StepProgress();
                    } catch (const std::exception&) {
                        // Already in the error log where it was raised; this piece is skipped
                        // and counted.
                        ++skipped;
                    }
                    // The temporary folder goes at the end with whatever is left in it; a piece
                    // removed once it is read is freed before the file system writes it out,
                    // which in a large import costs more than making it did.
                    std::error_code ignored;
                    std::filesystem::remove(piece, ignored);
                }
                if (cancelled)
                    break;
            }
        }
        // The index and the temporary folder go here, however the steps above ended; a folder
        // of many pieces takes a while, so the page says what happens.
        context.host.SetFinishPage(kRemovingTemporaryFiles, kRunningSubtitle);
        temporary.Remove();
    }
    const std::string notes = skipped == 0 ? std::string()
                                           : std::to_string(skipped)
                                                 + " events could not be imported; details are in the error log <b>"
                                                 + context.errorLogPath + "</b>.<p>";
    context.host.SetFinishPage(FinishText(ImportedSentence(imported) + " to <b>" + folderName, notes),
                               kFinishSubtitle);
    context.host.HideProgress();
}

void ImportInternetCalendar(TaskContext& context)
{
    const TTemporaryFolder download;
    const std::string address = context.values.edit2;
    import::DownloadToFile(address, download.Path() + "calendar.ics", [&context] {
        context.host.ProcessMessages();
        return !context.cancel;
    });

    // The file import reads its source folder from the second field: the download folder for
    // the time of the import, the address again afterwards, however the import ends.
    struct RestoreAddress {
        std::string& field;
        std::string address;
        ~RestoreAddress() { field = address; }
    } restore{context.values.edit2, address};
    context.values.edit2 = download.Path();
    ImportCalendars(context);
}

} // namespace ostrel

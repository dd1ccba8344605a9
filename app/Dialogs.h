#pragma once
// Every modal dialog of the window goes through here, so that tests can answer them in advance
// and never hang on a message box.
#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <optional>

class QInputDialog;
class QWidget;

namespace ostrel::dialogs {

enum class Answer { Ok, Yes, No, Cancel };

// A plain information box with an OK button.
void ShowMessage(QWidget* parent, const QString& text);
// A confirmation with Yes and No; true on Yes.
bool Confirm(QWidget* parent, const QString& text);
// The one-line input dialog: the confirmed text, or `initial` when the user cancels.
QString InputQuery(QWidget* parent, const QString& caption, const QString& prompt, const QString& initial);
// The dialog InputQuery shows: wide enough for the whole of `initial` (up to most of the screen).
std::unique_ptr<QInputDialog> MakeInputDialog(QWidget* parent, const QString& caption, const QString& prompt,
                                              const QString& initial);

// The open-file dialog: the chosen file's full path, or nothing when the user cancelled.
// `filter` is written "Description|patterns|Description|patterns", patterns separated by ";".
std::optional<QString> OpenFile(QWidget* parent, const QString& filter, const QString& folder);
// The save-file dialog: the name the user chose, as chosen (no extension added, no overwrite
// prompt: the caller does both), with the position of the filter entry chosen, or nothing when
// cancelled.
struct SaveChoice {
    QString path;
    int filterIndex = 0;
};
std::optional<SaveChoice> SaveFile(QWidget* parent, const QString& filter, const QString& folder);
// The extension that entry `index` of a filter stands for (".ics" for "*.ics"), or empty when the
// entry lists more than one pattern or none of the form "*.ext".
QString FilterExtension(const QString& filter, int index);
// The folder browser (it offers making a new folder): the chosen folder, or nothing.
std::optional<QString> ChooseFolder(QWidget* parent);
// The store's folder picker over the store's folder paths: the position of the chosen path, or
// nothing when the user cancelled.
std::optional<int> PickStoreFolder(QWidget* parent, const QStringList& folderPaths);

// A filter "Description|patterns|..." as the file dialogs take it ("Description (patterns);;...").
QString FileDialogFilter(const QString& filter);

// Tests queue the answers of the next dialogs; a queued answer is taken instead of showing one.
// Every dialog asked while answers are queued is recorded for inspection (a message's text; for
// an input dialog its prompt, a line break and the text it started from; for the file, folder and
// picker dialogs "Open file", "Save file", "Choose folder", "Pick store folder").
// An input dialog answered Ok confirms `text`; answered Cancel it keeps its initial text.
void SetNextAnswer(Answer answer, const QString& text = QString());
// Answers the next file, folder or picker dialog with a choice: a path, or for the picker one
// of the folder paths it shows (a path it does not show counts as a cancel). For the save
// dialog, `filterIndex` is the filter entry the user chose.
void SetNextChoice(const QString& choice, int filterIndex = 0);
// The filter (as the file dialogs take it) of the last file dialog answered from the queue.
QString LastFileFilter();
// Texts of the dialogs answered from the queue, oldest first; reading clears them.
std::deque<QString> TakeAskedTexts();
// Drops queued answers and recorded texts.
void ResetAnswers();
// True while answers are queued (a dialog would not be shown).
bool HasQueuedAnswer();

} // namespace ostrel::dialogs

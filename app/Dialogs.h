#pragma once
// Every modal dialog of the window goes through here, so that tests can answer them in advance
// and never hang on a message box.
#include <QString>

#include <deque>
#include <optional>

class QWidget;

namespace ostrel::dialogs {

enum class Answer { Ok, Yes, No, Cancel };

// A plain information box with an OK button.
void ShowMessage(QWidget* parent, const QString& text);
// A confirmation with Yes and No; true on Yes.
bool Confirm(QWidget* parent, const QString& text);
// The one-line input dialog: the confirmed text, or `initial` when the user cancels.
QString InputQuery(QWidget* parent, const QString& caption, const QString& prompt, const QString& initial);

// Tests queue the answers of the next dialogs; a queued answer is taken instead of showing one.
// Every dialog asked while answers are queued is recorded for inspection.
// An input dialog answered Ok confirms `text`; answered Cancel it keeps its initial text.
void SetNextAnswer(Answer answer, const QString& text = QString());
// Texts of the dialogs answered from the queue, oldest first; reading clears them. For an input
// dialog: its prompt, a line break, and the text it started from.
std::deque<QString> TakeAskedTexts();
// Drops queued answers and recorded texts.
void ResetAnswers();
// True while answers are queued (a dialog would not be shown).
bool HasQueuedAnswer();

} // namespace ostrel::dialogs

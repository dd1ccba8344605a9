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

// Tests queue the answers of the next dialogs; a queued answer is taken instead of showing one.
// Every dialog asked while answers are queued is recorded for inspection.
void SetNextAnswer(Answer answer);
// Texts of the dialogs answered from the queue, oldest first; reading clears them.
std::deque<QString> TakeAskedTexts();
// Drops queued answers and recorded texts.
void ResetAnswers();
// True while answers are queued (a dialog would not be shown).
bool HasQueuedAnswer();

} // namespace ostrel::dialogs

/*
 * Routes every modal dialog through one process-wide answer queue. Each entry point first calls
 * TakeQueued: a waiting answer is consumed in order, the dialog's text is recorded, and no window
 * appears. Only with an empty queue is the real Qt dialog shown. File dialogs take the program's
 * "Description|patterns" filters, FileDialogFilter converts them for Qt, and FilterExtension reads
 * one entry's extension back. Tests fill the queue with SetNextAnswer and SetNextChoice and
 * inspect or clear it with TakeAskedTexts, LastFileFilter and ResetAnswers.
 */
#include "app/Dialogs.h"

#include "app/StoreFolderDialog.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>

#include <algorithm>

namespace ostrel::dialogs {
namespace {

// One prepared answer; filterIndex matters only to SaveFile.
struct Queued {
    Answer answer;
    QString text;
    int filterIndex = 0;
};

// Function-local statics, created on first use and shared by every dialog in the process.
QString& LastFilter()
{
    static QString filter;
    return filter;
}

std::deque<Queued>& Queue()
{
    static std::deque<Queued> queue;
    return queue;
}

std::deque<QString>& Asked()
{
    static std::deque<QString> asked;
    return asked;
}

// Answers are taken first in, first out, whatever dialog they were queued for: a Yes meant for a
// confirmation is consumed by a message box asked first.
std::optional<Queued> TakeQueued(const QString& text)
{
    if (Queue().empty())
        return std::nullopt;
    Queued answer = Queue().front();
    Queue().pop_front();
    Asked().push_back(text);
    return answer;
}

// A queued choice for a file or folder dialog: the path on Ok, nothing otherwise.
std::optional<QString> ChoiceOf(const Queued& answer)
{
    // An Ok with an empty path counts as a cancel too.
    if (answer.answer != Answer::Ok || answer.text.isEmpty())
        return std::nullopt;
    return answer.text;
}

std::optional<QString> NonEmpty(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

void ShowMessage(QWidget* parent, const QString& text)
{
    // Any queued answer dismisses the message, whatever its kind.
    if (TakeQueued(text))
        return;
    QMessageBox::information(parent, QString(), text, QMessageBox::Ok);
}

bool Confirm(QWidget* parent, const QString& text)
{
    // Ok, No and Cancel all answer No; only Yes confirms.
    if (auto answer = TakeQueued(text))
        return answer->answer == Answer::Yes;
    // No is the default button, so pressing Enter without choosing declines.
    return QMessageBox::question(parent, QString(), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
           == QMessageBox::Yes;
}

QString InputQuery(QWidget* parent, const QString& caption, const QString& prompt, const QString& initial)
{
    if (auto answer = TakeQueued(prompt + u'\n' + initial))
        return answer->answer == Answer::Ok ? answer->text : initial;
    const std::unique_ptr<QInputDialog> dialog = MakeInputDialog(parent, caption, prompt, initial);
    return dialog->exec() == QDialog::Accepted ? dialog->textValue() : initial;
}

std::unique_ptr<QInputDialog> MakeInputDialog(QWidget* parent, const QString& caption, const QString& prompt,
                                              const QString& initial)
{
    auto dialog = std::make_unique<QInputDialog>(parent);
    dialog->setWindowTitle(caption);
    dialog->setLabelText(prompt);
    dialog->setInputMode(QInputDialog::TextInput);
    dialog->setTextValue(initial);
    dialog->adjustSize();
    // The text and a little room for the field's frame and cursor, beside the dialog's margins.
    const int textWidth = dialog->fontMetrics().horizontalAdvance(initial) + 24;
    // Example: a dialog 300 wide whose field is 260 wide, with text 500 pixels wide, wants 300 -
    // 260 + 524 = 564; on a screen 1920 wide the limit is 1728, so 564 is used. With no line edit
    // found, the current width is wanted.
    int wanted = dialog->width();
    if (const auto* edit = dialog->findChild<QLineEdit*>())
        wanted = dialog->width() - edit->width() + textWidth;
    int limit = wanted;
    if (const QScreen* screen = parent ? parent->screen() : dialog->screen())
        limit = screen->availableGeometry().width() * 9 / 10;
    // The dialog never gets narrower than its adjusted size, even when the limit is smaller.
    dialog->resize(std::max(dialog->width(), std::min(wanted, limit)), dialog->height());
    return dialog;
}

// Parts are read in pairs and an odd last part is ignored. "Calendar files|*.ics;*.vcs" gives
// "Calendar files (*.ics *.vcs)". "iCalendar files (*.ics)|*.ics" keeps its description unchanged,
// because it already ends with the patterns in parentheses.
QString FileDialogFilter(const QString& filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList entries;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts).join(QLatin1Char(' '));
        const QString description = parts[i];
        entries << (description.endsWith(QLatin1Char('(') + patterns + QLatin1Char(')'))
                        ? description
                        : description + QStringLiteral(" (") + patterns + QLatin1Char(')'));
    }
    return entries.join(QStringLiteral(";;"));
}

std::optional<QString> OpenFile(QWidget* parent, const QString& filter, const QString& folder)
{
    if (auto answer = TakeQueued(QStringLiteral("Open file"))) {
        // The filter is recorded even when the queued answer cancels, so a test can check what
        // would have been offered.
        LastFilter() = FileDialogFilter(filter);
        return ChoiceOf(*answer);
    }
    return NonEmpty(QFileDialog::getOpenFileName(parent, QString(), folder, FileDialogFilter(filter)));
}

std::optional<SaveChoice> SaveFile(QWidget* parent, const QString& filter, const QString& folder)
{
    const QString entries = FileDialogFilter(filter);
    if (auto answer = TakeQueued(QStringLiteral("Save file"))) {
        LastFilter() = entries;
        if (const auto path = ChoiceOf(*answer))
            return SaveChoice{*path, answer->filterIndex};
        return std::nullopt;
    }
    QString selected;
    const auto path = NonEmpty(QFileDialog::getSaveFileName(parent, QString(), folder, entries, &selected,
                                                            QFileDialog::DontConfirmOverwrite));
    if (!path)
        return std::nullopt;
    // The chosen entry's position among the converted entries; a name not found (-1) gives 0.
    return SaveChoice{*path, std::max(0, static_cast<int>(entries.split(QStringLiteral(";;")).indexOf(selected)))};
}

QString FilterExtension(const QString& filter, int index)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    // Entry i's patterns are part 2i+1, so index 0 reads part 1: "*.ics" gives ".ics", while
    // "*.ics;*.vcs", "*." and "*.*" give empty.
    const qsizetype position = 2 * static_cast<qsizetype>(index) + 1;
    if (index < 0 || position >= parts.size())
        return QString();
    const QStringList patterns = parts[position].split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (patterns.size() != 1 || !patterns[0].startsWith(QStringLiteral("*.")) || patterns[0].size() < 3
        || patterns[0].indexOf(QLatin1Char('*'), 1) >= 0)
        return QString();
    return patterns[0].mid(1);
}

std::optional<QString> ChooseFolder(QWidget* parent)
{
    if (auto answer = TakeQueued(QStringLiteral("Choose folder")))
        return ChoiceOf(*answer);
    return NonEmpty(QFileDialog::getExistingDirectory(parent, QString(), QString(), QFileDialog::ShowDirsOnly));
}

std::optional<int> PickStoreFolder(QWidget* parent, const QStringList& folderPaths)
{
    if (auto answer = TakeQueued(QStringLiteral("Pick store folder"))) {
        const auto choice = ChoiceOf(*answer);
        // The chosen path must equal one of folderPaths exactly; a Cancel or No answer has no path
        // and gives nothing.
        const qsizetype position = choice ? folderPaths.indexOf(*choice) : -1;
        if (position < 0)
            return std::nullopt;
        return static_cast<int>(position);
    }
    TStoreFolderDialog dialog(folderPaths, parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.ChosenIndex();
}

void SetNextAnswer(Answer answer, const QString& text)
{
    Queue().push_back({answer, text});
}

void SetNextChoice(const QString& choice, int filterIndex)
{
    Queue().push_back({Answer::Ok, choice, filterIndex});
}

QString LastFileFilter()
{
    return LastFilter();
}

std::deque<QString> TakeAskedTexts()
{
    // Hands over the recorded texts and leaves an empty deque behind.
    return std::exchange(Asked(), {});
}

void ResetAnswers()
{
    Queue().clear();
    Asked().clear();
    LastFilter().clear();
}

bool HasQueuedAnswer()
{
    return !Queue().empty();
}

} // namespace ostrel::dialogs

#include "app/Dialogs.h"

#include "app/StoreFolderDialog.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace ostrel::dialogs {
namespace {

struct Queued {
    Answer answer;
    QString text;
};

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
    if (TakeQueued(text))
        return;
    QMessageBox::information(parent, QString(), text, QMessageBox::Ok);
}

bool Confirm(QWidget* parent, const QString& text)
{
    if (auto answer = TakeQueued(text))
        return answer->answer == Answer::Yes;
    return QMessageBox::question(parent, QString(), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
           == QMessageBox::Yes;
}

QString InputQuery(QWidget* parent, const QString& caption, const QString& prompt, const QString& initial)
{
    if (auto answer = TakeQueued(prompt + u'\n' + initial))
        return answer->answer == Answer::Ok ? answer->text : initial;
    bool ok = false;
    const QString text = QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, initial, &ok);
    return ok ? text : initial;
}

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
    if (auto answer = TakeQueued(QStringLiteral("Open file")))
        return ChoiceOf(*answer);
    return NonEmpty(QFileDialog::getOpenFileName(parent, QString(), folder, FileDialogFilter(filter)));
}

std::optional<QString> SaveFile(QWidget* parent, const QString& filter, const QString& folder)
{
    if (auto answer = TakeQueued(QStringLiteral("Save file")))
        return ChoiceOf(*answer);
    return NonEmpty(QFileDialog::getSaveFileName(parent, QString(), folder, FileDialogFilter(filter), nullptr,
                                                 QFileDialog::DontConfirmOverwrite));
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

void SetNextChoice(const QString& choice)
{
    Queue().push_back({Answer::Ok, choice});
}

std::deque<QString> TakeAskedTexts()
{
    return std::exchange(Asked(), {});
}

void ResetAnswers()
{
    Queue().clear();
    Asked().clear();
}

bool HasQueuedAnswer()
{
    return !Queue().empty();
}

} // namespace ostrel::dialogs

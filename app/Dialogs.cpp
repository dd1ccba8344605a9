#include "app/Dialogs.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace ostrel::dialogs {
namespace {

struct QueuedAnswer {
    Answer answer;
    QString text;
};

std::deque<QueuedAnswer>& Queue()
{
    static std::deque<QueuedAnswer> queue;
    return queue;
}

std::deque<QString>& Asked()
{
    static std::deque<QString> asked;
    return asked;
}

std::optional<QueuedAnswer> TakeQueued(const QString& text)
{
    if (Queue().empty())
        return std::nullopt;
    QueuedAnswer answer = Queue().front();
    Queue().pop_front();
    Asked().push_back(text);
    return answer;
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

void SetNextAnswer(Answer answer, const QString& text)
{
    Queue().push_back({answer, text});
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

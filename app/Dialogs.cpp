#include "app/Dialogs.h"

#include <QMessageBox>

namespace ostrel::dialogs {
namespace {

std::deque<Answer>& Queue()
{
    static std::deque<Answer> queue;
    return queue;
}

std::deque<QString>& Asked()
{
    static std::deque<QString> asked;
    return asked;
}

std::optional<Answer> TakeQueued(const QString& text)
{
    if (Queue().empty())
        return std::nullopt;
    Answer answer = Queue().front();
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
        return *answer == Answer::Yes;
    return QMessageBox::question(parent, QString(), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
           == QMessageBox::Yes;
}

void SetNextAnswer(Answer answer)
{
    Queue().push_back(answer);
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

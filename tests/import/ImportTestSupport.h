#pragma once
// What the import tests share: calendar texts, a task host that records what a task shows, the
// settings values in memory, and the store library loaded the way the program loads it.
#include "tasks/TaskContext.h"
#include "tests/store/StoreTestSupport.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace importtest {

struct Event {
    std::string subject;
    std::string start = "20240110T090000Z";
    std::string end = "20240110T100000Z";
};

inline std::string ICalendar(const std::vector<Event>& events)
{
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\n";
    int uid = 0;
    for (const Event& e : events)
        text += "BEGIN:VEVENT\r\nUID:test-" + std::to_string(++uid) + "\r\nDTSTART:" + e.start + "\r\nDTEND:" + e.end
                + "\r\nSUMMARY:" + e.subject + "\r\nEND:VEVENT\r\n";
    return text + "END:VCALENDAR\r\n";
}

class RecordingHost : public ostrel::ITaskHost {
public:
    void ProcessMessages() override
    {
        ++messageRuns;
        if (onProcessMessages)
            onProcessMessages();
    }
    void SetFinishPage(const std::string& text, const std::string& subtitle) override
    {
        finishText = text;
        finishSubtitle = subtitle;
    }
    void ShowProgress(int max) override { progressMax = max; }
    void StepProgress() override { ++progress; }
    void SetProgress(int position) override { progress = position; }
    void HideProgress() override {}
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    void ClearFolderField() override { folderCleared = true; }
    void RequestClose() override { closeRequested = true; }

    std::function<void()> onProcessMessages;
    int messageRuns = 0;
    std::string finishText;
    std::string finishSubtitle;
    int progressMax = -1;
    int progress = 0;
    std::vector<std::string> messages;
    bool folderCleared = false;
    bool closeRequested = false;
};

class MemorySettings : public ostrel::ISettingsValues {
public:
    std::string ReadValue(const std::string& key, const std::string& defaultValue) override
    {
        const auto found = values.find(key);
        return found == values.end() ? defaultValue : found->second;
    }
    void WriteValue(const std::string& key, const std::string& value) override { values[key] = value; }
    std::map<std::string, std::string> values;
};

} // namespace importtest

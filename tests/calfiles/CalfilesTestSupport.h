#pragma once
// Shared pieces of the calendar file tool tests: folder listing, a foreign lock, a recording
// task host, and a plain model of the splitting and combining rules written
// separately from the code under test, to compare with it byte for byte.
#include "outlook/RdoOperations.h"
#include "tasks/TaskContext.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace calfiles_test {

namespace fs = std::filesystem;

using ostrel::testing::ReadFile;
using ostrel::testing::TempDir;
using ostrel::testing::WriteFile;

// Names of the files in a folder, sorted.
inline std::vector<std::string> ListNames(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Holds an exclusive advisory lock on a file, as another program would.
class ForeignLock {
public:
    explicit ForeignLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT, 0644))
    {
        if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0)
            throw std::runtime_error("cannot lock " + path);
    }
    ~ForeignLock() { ::close(fd_); }
    ForeignLock(const ForeignLock&) = delete;
    ForeignLock& operator=(const ForeignLock&) = delete;

private:
    int fd_;
};

class RecordingHost : public ostrel::ITaskHost {
public:
    void ProcessMessages() override
    {
        ++messageRuns;
        if (onMessages)
            onMessages();
    }
    void SetFinishPage(const std::string& text, const std::string& subtitle) override
    {
        pages.emplace_back(text, subtitle);
    }
    void ShowProgress(int) override {}
    void StepProgress() override {}
    void HideProgress() override {}
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    void ClearFolderField() override { folderFieldCleared = true; }
    void RequestClose() override { closeRequested = true; }

    int messageRuns = 0;
    std::function<void()> onMessages;
    std::vector<std::pair<std::string, std::string>> pages;  // text, subtitle
    std::vector<std::string> messages;
    bool folderFieldCleared = false;
    bool closeRequested = false;
};

class NoSettings : public ostrel::ISettingsValues {
public:
    std::string ReadValue(const std::string&, const std::string& defaultValue) override
    {
        return defaultValue;
    }
    void WriteValue(const std::string&, const std::string&) override {}
};

// A task context over its own values, host and cancel flag.
struct TaskFixture {
    ostrel::WizardValues values;
    std::atomic<bool> cancel{false};
    RecordingHost host;
    ostrel::outlook::RdoSession session;
    NoSettings settings;
    ostrel::TaskContext context{values, cancel, host, session, settings, ""};
};

// ---- The model -------------------------------------------------------------------------------

// Lines of UTF-8 text: a line ends at CR LF, a lone CR or LF.
inline std::vector<std::string> ModelLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string current;
    bool pending = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(current);
            current.clear();
            pending = false;
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            current += c;
            pending = true;
        }
    }
    if (pending)
        lines.push_back(current);
    return lines;
}

inline std::string ModelUpper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return s;
}

inline bool ModelIs(const std::string& line, const std::string& word, const std::string& block)
{
    const std::string u = ModelUpper(line);
    return u == word + ":" + block || u == word + ": " + block;
}

struct ModelPiece {
    std::int64_t number;
    std::string text;
};

inline std::vector<ModelPiece> ModelSplit(const std::string& utf8)
{
    std::vector<ModelPiece> pieces;
    std::vector<std::string> header;
    bool open = false;
    std::int64_t counter = 0;
    for (const std::string& line : ModelLines(utf8)) {
        if (ModelIs(line, "BEGIN", "VEVENT")) {
            ++counter;
            std::string text;
            for (const auto& h : header)
                text += h + "\r\n";
            text += line + "\r\n";
            pieces.push_back({counter, text});
            open = true;
        } else if (ModelIs(line, "END", "VEVENT")) {
            if (open) {
                pieces.back().text += line + "\r\nEND:VCALENDAR\r\n";
                open = false;
            }
        } else if (!line.empty()) {
            if (open)
                pieces.back().text += line + "\r\n";
            else
                header.push_back(line);
        }
    }
    return pieces;
}

inline std::string ModelCombine(const std::vector<std::string>& utf8Sources, int calType,
                                const std::string& productLine)
{
    std::string out = "BEGIN:VCALENDAR\r\n" + productLine + "\r\n";
    out += calType == 1 ? "VERSION:1.0\r\n" : "VERSION:2.0\r\nMETHOD:PUBLISH\r\n";
    bool flag = false;
    auto pass = [&](const std::string& text, const std::string& block) {
        for (const std::string& line : ModelLines(text)) {
            if (ModelIs(line, "BEGIN", block)) {
                out += line + "\r\n";
                flag = true;
            } else if (ModelIs(line, "END", block)) {
                out += line + "\r\n";
                flag = false;
            } else if (flag && !line.empty()) {
                out += line + "\r\n";
            }
        }
    };
    if (!utf8Sources.empty())
        pass(utf8Sources.front(), "VTIMEZONE");
    for (const auto& text : utf8Sources)
        pass(text, "VEVENT");
    return out + "END:VCALENDAR\r\n";
}

// Random calendar-like text: markers in every spelling that matters, empty and blank lines,
// mixed line ends, and a last line with or without its line end.
inline std::string RandomCalendarText(std::mt19937& rng)
{
    static const std::vector<std::string> vocabulary = {
        "BEGIN:VCALENDAR", "END:VCALENDAR", "VERSION:2.0", "PRODID:-//x//y//EN",
        "BEGIN:VEVENT", "begin:vevent", "BEGIN: VEVENT", "Begin: vEvent",
        "BEGIN:  VEVENT", " BEGIN:VEVENT", "BEGIN:VEVENT ", "BEGIN:VEVENTS",
        "END:VEVENT", "end:vevent", "END: VEVENT", "END:VEVENT ", " END:VEVENT",
        "BEGIN:VTIMEZONE", "END:VTIMEZONE", "begin: vtimezone", "End: VTimeZone",
        "BEGIN:VALARM", "END:VALARM", "BEGIN:VTODO", "END:VTODO",
        "SUMMARY:Meeting", "DESCRIPTION:a long", " folded continuation", "TZID:Europe/Berlin",
        "", "", " ", "\t", "SUMMARY:Caf\xC3\xA9 \xE2\x82\xAC", "X-\xC4\xB0:\xC4\xB1"};
    static const std::vector<std::string> breaks = {"\r\n", "\n", "\r"};
    std::uniform_int_distribution<int> count(0, 40);
    std::uniform_int_distribution<std::size_t> word(0, vocabulary.size() - 1);
    std::uniform_int_distribution<std::size_t> brk(0, breaks.size() - 1);
    std::string text;
    const int n = count(rng);
    for (int i = 0; i < n; ++i) {
        text += vocabulary[word(rng)];
        if (i + 1 < n || rng() % 2)
            text += breaks[brk(rng)];
    }
    return text;
}

} // namespace calfiles_test

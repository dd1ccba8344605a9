#pragma once
// The task host of the unattended run: no window, messages go to standard error.
#include "tasks/TaskContext.h"

#include <iosfwd>
#include <string>

namespace ostrel {

class HeadlessHost : public ITaskHost {
public:
    explicit HeadlessHost(std::ostream& errors);
    void ProcessMessages() override;
    void SetFinishPage(const std::string& text, const std::string& subtitle) override;
    void ShowProgress(int) override {}
    void StepProgress() override {}
    void SetProgress(int) override {}
    void HideProgress() override {}
    void ShowMessage(const std::string& text) override;
    void ClearFolderField() override {}
    void RequestClose() override { closeRequested_ = true; }

    const std::string& FinishText() const { return finishText_; }
    bool MessageShown() const { return messageShown_; }
    bool CloseRequested() const { return closeRequested_; }

private:
    std::ostream& errors_;
    std::string finishText_;
    bool messageShown_ = false;
    bool closeRequested_ = false;
};

// The finish page's markup as plain text: paragraphs become line breaks, tags are dropped.
std::string MarkupToPlainText(const std::string& markup);

// A finish text as the command line prints it: plain text, without the window's closing
// "Click Finish to exit the Wizard.".
std::string CommandLineFinishText(const std::string& markup);

} // namespace ostrel

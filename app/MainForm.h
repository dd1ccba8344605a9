#pragma once
// The main window: the five-page wizard bound to the main window state and the tasks.
#include "app/MainFormCore.h"
#include "tasks/TaskContext.h"

#include <QMainWindow>

#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace ostrel {

class TFormStorage;
class TRadioGroup;
class TRichLabel;
class TWizard;
class TWizardPage;

class TMainForm : public QMainWindow, private ITaskHost {
    Q_OBJECT
public:
    // Builds the window and runs the creation steps on the given state.
    explicit TMainForm(MainFormCore& core, QWidget* parent = nullptr);
    ~TMainForm() override;

    MainFormCore& Core() { return core_; }
    // The window's values as a task sees them.
    WizardValues CollectValues() const;

    // Hooks for the pieces that live elsewhere (About box, support mail).
    std::function<void()> onAbout;
    std::function<void()> onSendErrorReport;

    // Event handlers, named after their control and event.
    void TasksClick();
    // The Browse buttons of the folders page (FolderSelection.cpp).
    void Browse1Click();
    void Browse2Click();
    void Page2NextButtonClick(bool& stop);
    void Page3NextButtonClick(bool& stop);
    void Page5EnterPage();
    void Page5FinishButtonClick();
    void WizardCancelButtonClick();
    void WizardHelpButtonClick();
    void WebClick();
    void HelpClick();
    void SendErrorReportClick();
    void AboutClick();
    void TimeLimitCheckBoxChange();
    void TimeLimitCheckBoxMouseUp();
    void FromDateChange();
    void EditFilterButtonClick();

    // Controls, named as on the form.
    TWizard* Wizard = nullptr;
    TWizardPage* Page1 = nullptr;
    TWizardPage* Page2 = nullptr;
    TWizardPage* Page3 = nullptr;
    TWizardPage* Page4 = nullptr;
    TWizardPage* Page5 = nullptr;
    TRichLabel* Page1Text = nullptr;
    TRadioGroup* Tasks = nullptr;
    QLabel* CalIcon = nullptr;
    TRichLabel* Page2Text = nullptr;
    QLabel* Edit1Label = nullptr;
    QLineEdit* Edit1 = nullptr;
    QPushButton* Browse1 = nullptr;
    QLabel* Edit2Label = nullptr;
    QLineEdit* Edit2 = nullptr;
    QPushButton* Browse2 = nullptr;
    TRichLabel* FolderSelectReminder = nullptr;
    QStackedWidget* PageControl = nullptr;
    QWidget* TabSheet1 = nullptr;
    QWidget* TabSheet2 = nullptr;
    TRadioGroup* ImportOptions = nullptr;
    QCheckBox* TimeLimitCheckBox = nullptr;
    QDateEdit* FromDate = nullptr;
    QDateEdit* ToDate = nullptr;
    QPushButton* EditFilterButton = nullptr;
    QCheckBox* OneFileCheckBox = nullptr;
    TRadioGroup* CalType = nullptr;
    TRichLabel* Page5Text = nullptr;
    QProgressBar* ProgressBar = nullptr;

    // Fields of the main window beyond the shared state.
    std::string SFilter;
    // The help page that F1 and Help open; empty: the one beside the program.
    std::string HelpPagePath;
    // Keeps the page settings and the window placement in the settings file.
    std::unique_ptr<TFormStorage> aFormStorage;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // The task host over the window's own controls.
    void ProcessMessages() override;
    void SetFinishPage(const std::string& text, const std::string& subtitle) override;
    void ShowProgress(int max) override;
    void StepProgress() override;
    void SetProgress(int position) override;
    void HideProgress() override;
    void ShowMessage(const std::string& text) override;
    void ClearFolderField() override;
    void RequestClose() override;

    void BuildWindow();
    void BuildPages();
    void BuildMenu();
    void FormCreate();
    void FormShow();
    void FormDestroy();

    MainFormCore& core_;
    bool shownOnce_ = false;
};

// The path with the extension added when its file name has none (the save dialog's filter's).
QString WithDefaultExtension(const QString& path, const QString& extension);

// The help page installed beside the program.
std::string HelpPageBesideProgram();

// Runs an event handler the way the application's exception event would: an exception that
// escapes it has already been logged where it was raised, and is dropped here without a word.
void RunGuarded(const std::function<void()>& handler) noexcept;

} // namespace ostrel

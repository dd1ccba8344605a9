// The wizard driven headless: page flow, per-task texts, the folders page checks, Finish and
// Cancel. Dialogs are answered in advance; no window may be left open after a test.
#include "app/Dialogs.h"
#include "app/MainForm.h"
#include "app/RadioGroup.h"
#include "app/RichLabel.h"
#include "app/Wizard.h"
#include "diagnostics/ProductInfo.h"
#include "tests/about/AboutTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

class WizardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dialogs::ResetAnswers();
        core = std::make_unique<MainFormCore>(std::vector<std::string>{"Orvel"});
        form = std::make_unique<TMainForm>(*core);
        form->show();
    }
    void TearDown() override
    {
        form->close();
        form.reset();
        core.reset();
        for (QWidget* w : QApplication::topLevelWidgets())
            EXPECT_FALSE(w->isVisible()) << "window left open: " << w->objectName().toStdString();
        EXPECT_FALSE(dialogs::HasQueuedAnswer()) << "a queued answer was not asked for";
        dialogs::ResetAnswers();
    }

    TWizardPage* Page() const { return form->Wizard->ActivePage(); }
    bool ButtonShown(WizardButton k) const { return form->Wizard->Button(k)->isVisible(); }
    bool ButtonEnabled(WizardButton k) const { return form->Wizard->Button(k)->isEnabled(); }
    void ChooseTask(int task)
    {
        form->Wizard->SetActivePage(form->Page2);
        form->Tasks->SetItemIndex(task);
        form->Wizard->Next();
    }
    void GoToFinish(int task, const std::string& edit1, const std::string& edit2)
    {
        ChooseTask(task);
        form->Edit1->setText(QString::fromStdString(edit1));
        form->Edit2->setText(QString::fromStdString(edit2));
        form->Wizard->Next();
        if (Page() == form->Page4)
            form->Wizard->Next();
        ASSERT_EQ(Page(), form->Page5);
    }

    TempDir temp;
    std::unique_ptr<MainFormCore> core;
    std::unique_ptr<TMainForm> form;
};

TEST_F(WizardTest, OpensOnWelcomeWithDesignedValues)
{
    EXPECT_EQ(form->windowTitle(), "Import, export, split or combine iCal or vCal calendars");
    EXPECT_EQ(form->Wizard->size(), QSize(600, 360));
    EXPECT_EQ(Page(), form->Page1);
    EXPECT_TRUE(ButtonShown(WizardButton::Next));
    EXPECT_FALSE(ButtonShown(WizardButton::Back));
    EXPECT_FALSE(ButtonShown(WizardButton::Start));
    EXPECT_FALSE(ButtonShown(WizardButton::Last));
    EXPECT_EQ(form->Wizard->Button(WizardButton::Help)->text(), "&Get More Add-ins");
    EXPECT_EQ(form->Wizard->Button(WizardButton::Help)->width(), 150);
    EXPECT_EQ(form->Wizard->Button(WizardButton::Next)->width(), 75);
    EXPECT_EQ(form->Tasks->ItemIndex(), 0);
    EXPECT_EQ(form->ImportOptions->ItemIndex(), 0);
    EXPECT_EQ(form->CalType->ItemIndex(), 0);
    EXPECT_TRUE(form->OneFileCheckBox->isChecked());
    EXPECT_FALSE(form->TimeLimitCheckBox->isChecked());
    EXPECT_FALSE(form->FromDate->isEnabled());
    EXPECT_FALSE(form->EditFilterButton->isEnabled());
    EXPECT_FALSE(form->ProgressBar->isVisible());
    EXPECT_EQ(core->AppName, "Ostrel");
    EXPECT_EQ(core->CMD, "");
    EXPECT_FALSE(core->RSession);   // no store library in this home
    EXPECT_EQ(core->OfficeVersion, "");
    // Every control is reachable by its name.
    for (const char* name : {"Wizard", "List", "Page1Text", "Tasks", "CalIcon", "Page2Text", "Edit1", "Edit2",
                             "Browse1", "Browse2", "FolderSelectReminder", "PageControl", "TabSheet1", "TabSheet2",
                             "ImportOptions", "TimeLimitCheckBox", "FromDate", "ToDate", "EditFilterButton",
                             "OneFileCheckBox", "CalType", "Page5Text", "ProgressBar", "bMenu", "HelpMenu"})
        EXPECT_NE(form->findChild<QObject*>(name), nullptr) << name;
}

TEST_F(WizardTest, HelpMenuItemsInOrder)
{
    QStringList names;
    QStringList captions;
    for (QAction* action : form->findChild<QMenu*>("HelpMenu")->actions()) {
        names << action->objectName();
        captions << action->text();
    }
    EXPECT_EQ(names, (QStringList{"Web", "Help", "", "SendErrorReport", "About"}));
    EXPECT_EQ(captions, (QStringList{"Ostrel on the Web", "Help", "", "Send Error Report...", "About..."}));
}

TEST_F(WizardTest, EachTaskPreparesTheFolderAndOptionsPages)
{
    struct Case {
        int task;
        const char* edit1Label;
        const char* edit2Label;
        bool browse2;
        bool reminder;
        bool page4;
        const char* sheet;
    } cases[] = {
        {0, "Import vCal/iCal to Outlook calendar folder: ", "Windows folder with vCal/iCal files for import: ", true,
         true, true, "TabSheet1"},
        {1, "Export Outlook calendar folder: ", "Save vCal/iCal files to Windows folder: ", true, false, true,
         "TabSheet2"},
        {2, "Single vCal/iCal file: ", "Folder to save splitted vCal/iCal files: ", true, false, false, nullptr},
        {3, "Folder with multiple vCal/iCal files: ", "Combined vCal/iCal file: ", true, false, false, nullptr},
        {4, "Import to Outlook calendar folder: ", "Internet calendar web address: ", false, false, true,
         "TabSheet1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.task);
        const QWidget* sheetBefore = form->PageControl->currentWidget();
        ChooseTask(c.task);
        EXPECT_EQ(Page(), form->Page3);
        EXPECT_EQ(form->Edit1Label->text(), c.edit1Label);
        EXPECT_EQ(form->Edit2Label->text(), c.edit2Label);
        EXPECT_EQ(form->Browse2->isVisible(), c.browse2);
        EXPECT_EQ(form->FolderSelectReminder->isVisible(), c.reminder);
        EXPECT_EQ(form->Page4->PageEnabled(), c.page4);
        if (c.sheet)
            EXPECT_EQ(form->PageControl->currentWidget()->objectName(), c.sheet);
        else
            EXPECT_EQ(form->PageControl->currentWidget(), sheetBefore);
        EXPECT_TRUE(form->Page2Text->Caption().contains("<p>Then"));
    }
}

TEST_F(WizardTest, SplitAndCombineSkipTheOptionsPageBothWays)
{
    for (int task : {2, 3}) {
        SCOPED_TRACE(task);
        ChooseTask(task);
        form->Edit1->setText(QString::fromStdString(temp / "a.ics"));
        form->Edit2->setText(QString::fromStdString(temp / "out/x.ics"));
        form->Wizard->Next();
        EXPECT_EQ(Page(), form->Page5);
        form->Wizard->Back();
        EXPECT_EQ(Page(), form->Page3);
    }
    ChooseTask(0);
    form->Edit1->setText("Outlook");
    form->Edit2->setText(QString::fromStdString(temp / "in"));
    form->Wizard->Next();
    EXPECT_EQ(Page(), form->Page4);
}

TEST_F(WizardTest, ChangingTheTaskEmptiesBothFields)
{
    ChooseTask(0);
    form->Edit1->setText("Outlook");
    form->Edit2->setText("/somewhere/");
    form->Wizard->Back();
    form->Tasks->SetItemIndex(1);
    EXPECT_EQ(form->Edit1->text(), "");
    EXPECT_EQ(form->Edit2->text(), "");
}

TEST_F(WizardTest, FoldersPageChecksItsFields)
{
    ChooseTask(1);
    struct Case {
        const char* edit1;
        const char* edit2;
        const char* message;
    } cases[] = {
        {"", "/x/", "Please specify conversion folders."},
        {"Outlook", "", "Please specify conversion folders."},
        {"/same/", "/same/", "Source and target folders the same."},
    };
    for (const auto& c : cases) {
        form->Edit1->setText(c.edit1);
        form->Edit2->setText(c.edit2);
        dialogs::SetNextAnswer(dialogs::Answer::Ok);
        form->Wizard->Next();
        EXPECT_EQ(Page(), form->Page3) << c.message;
        auto asked = dialogs::TakeAskedTexts();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked.front(), c.message);
    }
    // Letter case alone makes the two texts different.
    const std::string target = temp / "Same";
    form->Edit1->setText(QString::fromStdString(temp / "same"));
    form->Edit2->setText(QString::fromStdString(target));
    form->Wizard->Next();
    EXPECT_EQ(Page(), form->Page4);
    EXPECT_EQ(form->Edit2->text().toStdString(), target + "/");
    EXPECT_TRUE(fs::is_directory(target));
}

TEST_F(WizardTest, TargetFolderGainsDelimiterAndIsCreated)
{
    for (int task : {0, 1, 2}) {
        SCOPED_TRACE(task);
        const std::string target = temp / ("t" + std::to_string(task) + "/deep/er");
        ChooseTask(task);
        form->Edit1->setText("source");
        form->Edit2->setText(QString::fromStdString(target));
        form->Wizard->Next();
        EXPECT_EQ(form->Edit2->text().toStdString(), target + "/");
        EXPECT_TRUE(fs::is_directory(target));
        // An existing delimiter is not doubled.
        form->Wizard->SetActivePage(form->Page3);
        form->Wizard->Next();
        EXPECT_EQ(form->Edit2->text().toStdString(), target + "/");
    }

    // Combining: the folder of the combined file is created; the field keeps the file name.
    ChooseTask(3);
    const std::string combined = temp / "c/sub/all.ics";
    form->Edit1->setText(QString::fromStdString(temp / "pieces/"));
    form->Edit2->setText(QString::fromStdString(combined));
    form->Wizard->Next();
    EXPECT_EQ(Page(), form->Page5);
    EXPECT_EQ(form->Edit2->text().toStdString(), combined);
    EXPECT_TRUE(fs::is_directory(temp / "c/sub"));

    // A combined file without any folder part: the error keeps the wizard on the page, silently,
    // and the error log has it with the handler's location.
    form->Wizard->SetActivePage(form->Page3);
    form->Edit2->setText("all.ics");
    form->Wizard->Next();
    EXPECT_EQ(Page(), form->Page3);
    const std::string log = testing::ReadFile(core->aLogFile.FileName());
    EXPECT_NE(log.find("EInOutError"), std::string::npos) << log;
    EXPECT_NE(log.find("Page3NextButtonClick"), std::string::npos) << log;
    EXPECT_NE(log.find("MainForm.cpp"), std::string::npos) << log;

    // The internet calendar's address is left alone.
    ChooseTask(4);
    form->Edit1->setText("Outlook");
    form->Edit2->setText("https://example.org/cal.ics");
    form->Wizard->Next();
    EXPECT_EQ(form->Edit2->text(), "https://example.org/cal.ics");
    EXPECT_EQ(Page(), form->Page4);
}

TEST_F(WizardTest, FinishPageSummarisesTheFields)
{
    const std::string out = temp / "out/";
    GoToFinish(2, "/data/cal.ics", out);
    EXPECT_EQ(form->Page5Text->Caption(),
              QString::fromStdString("Click Finish to continue with conversion, or click Back if you want to review "
                                     "or change any settings.<p>Single vCal/iCal file: <b>/data/cal.ics</b><p>Folder "
                                     "to save splitted vCal/iCal files: <b>" + out + "</b>"));
    EXPECT_TRUE(ButtonShown(WizardButton::Back));
    EXPECT_TRUE(ButtonShown(WizardButton::Finish));
    EXPECT_TRUE(ButtonShown(WizardButton::Cancel));
    EXPECT_FALSE(ButtonShown(WizardButton::Next));
}

TEST_F(WizardTest, FinishRunsTheTaskThenSecondFinishCloses)
{
    // A task that runs to its end leaves only Finish and Help; the second Finish closes.
    fs::path source = temp / "cal.ics";
    testing::WriteFile(source, "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nSUMMARY:One\r\nEND:VEVENT\r\n"
                               "BEGIN:VEVENT\r\nSUMMARY:Two\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    GoToFinish(2, source.string(), temp / "pieces");
    form->Wizard->Finish();
    EXPECT_TRUE(form->Page5Text->Caption().startsWith("Task completed successfully.<p>"))
        << form->Page5Text->Caption().toStdString();
    EXPECT_EQ(form->Page5->Subtitle(), "Completing Ostrel Wizard");
    EXPECT_TRUE(ButtonShown(WizardButton::Finish));
    EXPECT_TRUE(ButtonShown(WizardButton::Help));
    EXPECT_FALSE(ButtonShown(WizardButton::Back));
    EXPECT_FALSE(ButtonShown(WizardButton::Cancel));
    EXPECT_TRUE(form->isVisible());
    form->Wizard->Finish();
    EXPECT_FALSE(form->isVisible());
}

TEST_F(WizardTest, TaskThatFailsSaysSoWithTheErrorAndTheLogAndLeavesOnlyCancelAndHelp)
{
    // A regular file where a folder is needed makes a target that cannot be created, also for
    // a user whom no permission stops.
    const std::string blocker = temp / "blocker";
    testing::WriteFile(blocker, "not a folder");
    const std::string source = temp / "cal.ics";
    testing::WriteFile(source, "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nSUMMARY:One\r\nEND:VEVENT\r\n"
                               "END:VCALENDAR\r\n");
    fs::create_directories(temp / "pieces");
    fs::copy_file(source, temp / "pieces/one.ics");
    struct Case {
        const char* comment;
        int task;
        std::string edit1;
        std::string edit2;
        std::string named;   // the path the error names
    } cases[] = {
        {"split, missing source", 2, temp / "missing.ics", temp / "out/", temp / "missing.ics"},
        {"split, source is a folder", 2, temp / "pieces", temp / "out/", temp / "pieces"},
        {"split, target cannot be created", 2, source, blocker + "/out", blocker + "/out/"},
        {"combine, missing folder", 3, temp / "no-such-folder/", temp / "all.ics", temp / "no-such-folder/"},
        {"combine, target cannot be created", 3, temp / "pieces/", blocker + "/all.ics", blocker + "/all.ics"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comment);
        // Each run on a fresh window, as a user would start the program again.
        form->close();
        form = std::make_unique<TMainForm>(*core);
        form->show();
        GoToFinish(c.task, c.edit1, c.edit2);
        form->Wizard->Finish();
        EXPECT_EQ(Page(), form->Page5);
        const std::string text = form->Page5Text->Caption().toStdString();
        EXPECT_EQ(text.rfind("The task failed: ", 0), 0u) << text;
        EXPECT_NE(text.find(c.named), std::string::npos) << text;
        EXPECT_NE(text.find("error log <b>" + core->aLogFile.FileName() + "</b>"), std::string::npos) << text;
        EXPECT_EQ(form->Page5->Subtitle(), "The task failed");
        // The user leaves through Cancel; Back and Finish stay in sight but cannot be pressed.
        EXPECT_TRUE(ButtonEnabled(WizardButton::Cancel));
        EXPECT_TRUE(ButtonEnabled(WizardButton::Help));
        EXPECT_TRUE(ButtonShown(WizardButton::Finish));
        EXPECT_TRUE(ButtonShown(WizardButton::Back));
        EXPECT_FALSE(ButtonEnabled(WizardButton::Finish));
        EXPECT_FALSE(ButtonEnabled(WizardButton::Back));
        EXPECT_FALSE(form->ProgressBar->isVisible());
        EXPECT_TRUE(form->isVisible());
        // What the user sees is the finish page's own header and text.
        QApplication::processEvents();
        EXPECT_TRUE(form->Page5Text->isVisible());
    }
}

// Every field and choice of the page that the keyboard can reach.
std::vector<QWidget*> FieldsAndChoices(QWidget* page)
{
    std::vector<QWidget*> fields;
    for (QWidget* w : page->findChildren<QWidget*>()) {
        if (!w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus))
            continue;
        const bool field = (qobject_cast<QLineEdit*>(w) && !qobject_cast<QAbstractSpinBox*>(w->parentWidget()))
                        || qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QRadioButton*>(w)
                        || qobject_cast<QCheckBox*>(w);
        if (field)
            fields.push_back(w);
    }
    return fields;
}

TEST_F(WizardTest, EnterPressesNextFromEveryFieldAndChoiceAndFinishOnTheLastPage)
{
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    const std::string source = temp / "cal.ics";
    testing::WriteFile(source, "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nSUMMARY:One\r\nEND:VEVENT\r\n"
                               "END:VCALENDAR\r\n");
    auto press = [](QWidget* w, Qt::Key key) {
        w->setFocus();
        QTest::keyClick(w, key);
    };
    // The welcome page has no field: Enter with the focus nowhere in particular.
    if (QWidget* focused = QApplication::focusWidget())
        focused->clearFocus();
    QTest::keyClick(form.get(), Qt::Key_Return);
    EXPECT_EQ(Page(), form->Page2);

    struct Step {
        int task;
        TWizardPage* page;
        TWizardPage* next;
    } steps[] = {
        {0, form->Page2, form->Page3}, {0, form->Page3, form->Page4}, {0, form->Page4, form->Page5},
        {1, form->Page4, form->Page5}, {2, form->Page3, form->Page5},
    };
    for (const auto& step : steps) {
        ChooseTask(step.task);
        form->TimeLimitCheckBox->setChecked(true); // its dates are fields too
        std::vector<QWidget*> fields;
        form->Wizard->SetActivePage(step.page);
        fields = FieldsAndChoices(step.page);
        ASSERT_FALSE(fields.empty()) << step.page->objectName().toStdString();
        for (QWidget* field : fields) {
            SCOPED_TRACE(field->objectName().toStdString() + " " + field->metaObject()->className() + " on "
                         + step.page->objectName().toStdString() + ", task " + std::to_string(step.task));
            form->Wizard->SetActivePage(step.page);
            form->Edit1->setText(QString::fromStdString(source));
            form->Edit2->setText(QString::fromStdString(temp / "out/"));
            for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
                form->Wizard->SetActivePage(step.page);
                press(field, key);
                EXPECT_EQ(Page(), step.next) << "key " << key;
            }
        }
    }

    // On the last page Enter is Finish: the task runs, and Enter once more closes the window.
    GoToFinish(2, source, temp / "pieces/");
    press(form->Edit1, Qt::Key_Return);  // a field of an earlier page no longer has the focus
    EXPECT_TRUE(form->Page5Text->Caption().startsWith("Task completed successfully.<p>"))
        << form->Page5Text->Caption().toStdString();
    EXPECT_TRUE(fs::exists(temp / "pieces"));
    QTest::keyClick(form.get(), Qt::Key_Return);
    EXPECT_FALSE(form->isVisible());
}

TEST_F(WizardTest, EnterOnAFocusedButtonPressesThatButton)
{
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    ChooseTask(2);
    form->Browse1->setFocus();
    dialogs::SetNextChoice(QStringLiteral("/chosen/cal.ics"));
    QTest::keyClick(form->Browse1, Qt::Key_Return);
    const auto asked = dialogs::TakeAskedTexts();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked.front(), "Open file");
    EXPECT_EQ(form->Edit1->text(), "/chosen/cal.ics");
    EXPECT_EQ(Page(), form->Page3);
}

TEST_F(WizardTest, EscapePressesCancelOnEveryPage)
{
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    ChooseTask(0);
    for (TWizardPage* page : {form->Page1, form->Page2, form->Page3, form->Page4, form->Page5}) {
        SCOPED_TRACE(page->objectName().toStdString());
        form->Wizard->SetActivePage(page);
        QWidget* target = FieldsAndChoices(page).empty() ? static_cast<QWidget*>(form.get()) : FieldsAndChoices(page).front();
        target->setFocus();
        dialogs::SetNextAnswer(dialogs::Answer::No);
        QTest::keyClick(target, Qt::Key_Escape);
        const auto asked = dialogs::TakeAskedTexts();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked.front(), "Do you really want to exit Wizard?");
        EXPECT_EQ(Page(), page);
        EXPECT_TRUE(form->isVisible());
    }
    dialogs::SetNextAnswer(dialogs::Answer::Yes);
    QTest::keyClick(form.get(), Qt::Key_Escape);
    EXPECT_TRUE(core->Cancel);
    EXPECT_FALSE(form->isVisible());
}

TEST_F(WizardTest, HelpMenuHasItsMnemonicAndF1OpensTheHelpPage)
{
    EXPECT_EQ(form->findChild<QMenu*>("HelpMenu")->title(), "&Help");
    testing::WriteStandIn(temp / "bin", "xdg-open", temp / "open.args");
    testing::ScopedEnv path("PATH", temp / "bin" + ":/usr/bin:/bin");
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    ChooseTask(1);
    form->Edit1->setFocus();
    QTest::keyClick(form->Edit1, Qt::Key_F1);
    const auto argv = testing::AwaitRecordedArguments(temp / "open.args");
    ASSERT_TRUE(argv) << "nothing was opened";
    EXPECT_EQ(*argv, (std::vector<std::string>{"xdg-open", product::kHelpPage}));
    EXPECT_EQ(Page(), form->Page3);
}

TEST_F(WizardTest, CancelAsksFirst)
{
    form->Wizard->Next();
    dialogs::SetNextAnswer(dialogs::Answer::No);
    form->Wizard->Button(WizardButton::Cancel)->click();
    EXPECT_EQ(dialogs::TakeAskedTexts().front(), "Do you really want to exit Wizard?");
    EXPECT_FALSE(core->Cancel);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(Page(), form->Page2);

    dialogs::SetNextAnswer(dialogs::Answer::Yes);
    form->Wizard->Button(WizardButton::Cancel)->click();
    EXPECT_TRUE(core->Cancel);
    EXPECT_FALSE(form->isVisible());
}

TEST_F(WizardTest, TimeLimitEnablesItsLinkedControls)
{
    form->TimeLimitCheckBox->setChecked(true);
    EXPECT_TRUE(form->FromDate->isEnabled());
    EXPECT_TRUE(form->ToDate->isEnabled());
    EXPECT_TRUE(form->EditFilterButton->isEnabled());
    form->TimeLimitCheckBox->setChecked(false);
    EXPECT_FALSE(form->FromDate->isEnabled());
    EXPECT_FALSE(form->EditFilterButton->isEnabled());
}

TEST(RichLabel, RendersTheWindowsMarkup)
{
    EXPECT_EQ(MarkupToRichText("a<p>b <b>c</b>"), "<qt>a<p>b <b>c</b></p></qt>");
    EXPECT_EQ(MarkupToRichText("x & y<br>z"), "<qt>x &amp; y<br>z</qt>");
    EXPECT_EQ(MarkupToRichText("page:<br><link>https://a.example/?q=1&r=2"),
              "<qt>page:<br><a href=\"https://a.example/?q=1&amp;r=2\">https://a.example/?q=1&amp;r=2</a></qt>");
    EXPECT_EQ(MarkupToRichText("<link>a</link> b"), "<qt><a href=\"a\">a</a> b</qt>");
    EXPECT_EQ(MarkupToRichText("1 < 2 <i>"), "<qt>1 &lt; 2 &lt;i&gt;</qt>");
}

} // namespace
} // namespace ostrel

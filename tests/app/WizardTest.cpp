// The wizard driven headless: page flow, per-task texts, the folders page checks, Finish and
// Cancel. Dialogs are answered in advance; no window may be left open after a test.
#include "app/Dialogs.h"
#include "app/MainForm.h"
#include "app/RadioGroup.h"
#include "app/RichLabel.h"
#include "app/Wizard.h"
#include "diagnostics/ProductInfo.h"
#include "platform/MessagePump.h"
#include "tests/about/AboutTestSupport.h"
#include "tests/app/SplitToCancel.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QInputDialog>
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
        {0, "Import vCal/iCal to calendar store folder: ", "Folder with vCal/iCal files for import: ", true, true,
         true, "TabSheet1"},
        {1, "Export calendar store folder: ", "Save vCal/iCal files to folder: ", true, false, true, "TabSheet2"},
        {2, "Single vCal/iCal file: ", "Folder to save splitted vCal/iCal files: ", true, false, false, nullptr},
        {3, "Folder with multiple vCal/iCal files: ", "Combined vCal/iCal file: ", true, false, false, nullptr},
        {4, "Import to calendar store folder: ", "Internet calendar web address: ", false, false, true,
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

TEST_F(WizardTest, SecondFolderGainsDelimiterAndOnlyTheExportTargetIsCreated)
{
    // The import's source is not made (its absence is the import's error), and the split makes
    // its pieces folder itself when it runs.
    for (int task : {0, 1, 2}) {
        SCOPED_TRACE(task);
        const std::string target = temp / ("t" + std::to_string(task) + "/deep/er");
        ChooseTask(task);
        form->Edit1->setText("source");
        form->Edit2->setText(QString::fromStdString(target));
        form->Wizard->Next();
        EXPECT_EQ(form->Edit2->text().toStdString(), target + "/");
        EXPECT_EQ(fs::is_directory(target), task == kTaskExport);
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

    // What the fields hold is shown as text, and an address's password not at all.
    GoToFinish(2, "/data/<i>cal & co.ics", out);
    EXPECT_NE(form->Page5Text->Caption().indexOf("<b>/data/&lt;i&gt;cal &amp; co.ics</b>"), -1)
        << form->Page5Text->Caption().toStdString();
    GoToFinish(4, "Outlook", "https://anna:s3cret@example.org/cal.ics");
    EXPECT_EQ(form->Page5Text->Caption().indexOf("s3cret"), -1) << form->Page5Text->Caption().toStdString();
    EXPECT_NE(form->Page5Text->Caption().indexOf("<b>https://anna:***@example.org/cal.ics</b>"), -1)
        << form->Page5Text->Caption().toStdString();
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

TEST_F(WizardTest, TaskThatFailsSaysSoWithTheErrorAndTheLogAndOffersBack)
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
        // The user goes Back to mend the values, or leaves through Cancel; Finish stays in sight
        // but cannot be pressed.
        EXPECT_TRUE(ButtonEnabled(WizardButton::Cancel));
        EXPECT_TRUE(ButtonEnabled(WizardButton::Help));
        EXPECT_TRUE(ButtonShown(WizardButton::Finish));
        EXPECT_TRUE(ButtonShown(WizardButton::Back));
        EXPECT_FALSE(ButtonEnabled(WizardButton::Finish));
        EXPECT_TRUE(ButtonEnabled(WizardButton::Back));
        EXPECT_EQ(form->focusWidget(), form->Wizard->Button(WizardButton::Back));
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
    form->Edit1->setFocus();
    QTest::keyClick(form->Edit1, Qt::Key_Tab);
    ASSERT_TRUE(form->Browse1->hasFocus());
    dialogs::SetNextChoice(QStringLiteral("/chosen/cal.ics"));
    QTest::keyClick(form->Browse1, Qt::Key_Return);
    const auto asked = dialogs::TakeAskedTexts();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked.front(), "Open file");
    EXPECT_EQ(form->Edit1->text(), "/chosen/cal.ics");
    EXPECT_EQ(Page(), form->Page3);
}

TEST_F(WizardTest, EnterPressesTheButtonThatLooksPressedAfterMouseClicksAndDialogs)
{
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    testing::WriteStandIn(temp / "bin", "xdg-open", temp / "open.args");
    testing::ScopedEnv path("PATH", temp / "bin" + ":/usr/bin:/bin");
    const std::string source = temp / "cal.ics";
    testing::WriteFile(source, "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nSUMMARY:One\r\nEND:VEVENT\r\n"
                               "END:VCALENDAR\r\n");
    QPushButton* next = form->Wizard->Button(WizardButton::Next);
    QPushButton* finish = form->Wizard->Button(WizardButton::Finish);

    // Next clicked with the mouse onto the last page: Enter is Finish there, not Cancel.
    ChooseTask(kTaskSplit);
    form->Edit1->setText(QString::fromStdString(source));
    form->Edit2->setText(QString::fromStdString(temp / "pieces/"));
    QTest::mouseClick(next, Qt::LeftButton);
    ASSERT_EQ(Page(), form->Page5);
    EXPECT_TRUE(finish->hasFocus());
    QTest::keyClick(form.get(), Qt::Key_Return);
    EXPECT_TRUE(dialogs::TakeAskedTexts().empty()) << "Enter asked a question";
    EXPECT_TRUE(form->Page5Text->Caption().startsWith("Task completed successfully.<p>"))
        << form->Page5Text->Caption().toStdString();

    // The result page: Enter is its closing Finish, not "Get More Add-ins".
    EXPECT_TRUE(finish->hasFocus());
    EXPECT_TRUE(form->isVisible());
    QTest::keyClick(form.get(), Qt::Key_Return);
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(fs::exists(temp / "open.args")) << "a web page was opened";

    // Edit Filter clicked with the mouse: after the dialog, Enter goes on instead of opening it again.
    form = std::make_unique<TMainForm>(*core);
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    ChooseTask(kTaskExport);
    form->Edit1->setText("Calendar");
    form->Edit2->setText(QString::fromStdString(temp / "out/"));
    QTest::mouseClick(form->Wizard->Button(WizardButton::Next), Qt::LeftButton);
    ASSERT_EQ(Page(), form->Page4);
    form->TimeLimitCheckBox->setChecked(true);
    dialogs::SetNextAnswer(dialogs::Answer::Ok, QStringLiteral("Subject = 'x'"));
    dialogs::SetNextAnswer(dialogs::Answer::Cancel);   // taken only if the dialog opened again
    QTest::mouseClick(form->EditFilterButton, Qt::LeftButton);
    QTest::keyClick(form.get(), Qt::Key_Return);
    EXPECT_EQ(dialogs::TakeAskedTexts().size(), 1u);
    EXPECT_EQ(Page(), form->Page5);
    dialogs::ResetAnswers();
}

TEST_F(WizardTest, EscapeOnTheResultPageClosesTheWindow)
{
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    const std::string source = temp / "cal.ics";
    testing::WriteFile(source, "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nSUMMARY:One\r\nEND:VEVENT\r\n"
                               "END:VCALENDAR\r\n");
    GoToFinish(kTaskSplit, source, temp / "pieces/");
    form->Wizard->Finish();
    ASSERT_FALSE(ButtonShown(WizardButton::Cancel));
    QTest::keyClick(form.get(), Qt::Key_Escape);
    EXPECT_TRUE(dialogs::TakeAskedTexts().empty());
    EXPECT_FALSE(form->isVisible());
}

TEST_F(WizardTest, CancelInTheMiddleOfASplitSaysHowManyFilesWereWritten)
{
    // Messages run before every line the split reads, so the user cancels right after the second
    // piece is written: the split stops at the next event.
    const testing::SplitToCancel split(temp.Path());
    GoToFinish(kTaskSplit, split.Source(), split.Target());
    bool answered = false;
    platform::SetMessagePump(
        [&] {
            QCoreApplication::processEvents();
            if (!answered && fs::exists(split.Piece(2))) {
                dialogs::SetNextAnswer(dialogs::Answer::Yes);
                form->Wizard->Button(WizardButton::Cancel)->click();
                answered = true;
            }
        },
        std::chrono::milliseconds(0));
    form->Wizard->Finish();
    platform::SetMessagePump({});

    EXPECT_EQ(dialogs::TakeAskedTexts(), std::deque<QString>{QStringLiteral("Do you really want to exit Wizard?")});
    EXPECT_EQ(form->Page5Text->Caption().toStdString(),
              "The task was cancelled: 2 files written before.<p>Click Finish to exit the Wizard.");
    EXPECT_EQ(split.PiecesWritten(), "cal.ics.1.ics: E1\ncal.ics.2.ics: E2\n");
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->focusWidget(), form->Wizard->Button(WizardButton::Finish));
    form->Wizard->Finish();
    EXPECT_FALSE(form->isVisible());
}

TEST_F(WizardTest, ASplitThatFailsRemovesThePiecesFolderItMadeAndOnlyThat)
{
    const std::string noEvents = temp / "todo.ics";
    testing::WriteFile(noEvents, "BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nEND:VTODO\r\nEND:VCALENDAR\r\n");
    fs::create_directories(temp / "existing");
    struct Case {
        const char* name;
        std::string source;
        std::string target;
        fs::path gone;        // made by the run and removed again
        fs::path kept;        // there before the run, kept
    } cases[] = {
        {"missing source, new nested folder", temp / "missing.ics", temp / "new/pieces/", temp / "new", temp.Path()},
        {"no event, new folder", noEvents, temp / "pieces2/", temp / "pieces2", temp.Path()},
        {"no event, folder there before", noEvents, temp / "existing/", fs::path(), temp / "existing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form->close();
        form = std::make_unique<TMainForm>(*core);
        form->show();
        GoToFinish(kTaskSplit, c.source, c.target);
        form->Wizard->Finish();
        EXPECT_EQ(form->Page5->Subtitle(), "The task failed");
        if (!c.gone.empty()) {
            EXPECT_FALSE(fs::exists(c.gone));
        }
        EXPECT_TRUE(fs::is_directory(c.kept));
    }
}

TEST_F(WizardTest, TextsNameWhatIsHere)
{
    EXPECT_EQ(form->Page1Text->Caption(),
              "This will import vCal/iCal file(s) to calendar store or export calendar store to vCal/iCal "
              "file(s).<p>It can also split single vCal/iCal file to multiple files or combine multiple vCal/iCal "
              "files to single file without calendar store installed.<p>Click Next to continue step by step "
              "configuration with Wizard, or Cancel to exit Wizard.");
    // No text of any page, for any task, names a product or platform that is not here.
    for (int task = 0; task < 5; ++task) {
        ChooseTask(task);
        QStringList texts;
        for (QLabel* label : form->findChildren<QLabel*>())
            texts << label->text();
        for (QAbstractButton* button : form->findChildren<QAbstractButton*>())
            texts << button->text();
        for (TRichLabel* label : form->findChildren<TRichLabel*>())
            texts << label->Caption();
        for (const QString& text : texts) {
            for (const char* word : {"Outlook", "Windows", "Microsoft"})
                EXPECT_FALSE(text.contains(QLatin1String(word))) << task << ": " << text.toStdString();
        }
    }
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

TEST_F(WizardTest, HelpMenuHasItsMnemonicAndF1OpensTheHelpPageShippedWithTheProgram)
{
    EXPECT_EQ(form->findChild<QMenu*>("HelpMenu")->title(), "&Help");
    form->HelpPagePath = HELP_PAGE_PATH;
    testing::WriteStandIn(temp / "bin", "xdg-open", temp / "open.args");
    testing::ScopedEnv path("PATH", temp / "bin" + ":/usr/bin:/bin");
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    ChooseTask(1);
    form->Edit1->setFocus();
    QTest::keyClick(form->Edit1, Qt::Key_F1);
    const auto argv = testing::AwaitRecordedArguments(temp / "open.args");
    ASSERT_TRUE(argv) << "nothing was opened";
    EXPECT_EQ(*argv, (std::vector<std::string>{"xdg-open", HELP_PAGE_PATH}));
    EXPECT_EQ(Page(), form->Page3);

    // The menu item opens the same page; "on the Web" keeps the web address.
    fs::remove(temp / "open.args");
    form->findChild<QAction*>("Help")->trigger();
    EXPECT_EQ(testing::AwaitRecordedArguments(temp / "open.args"),
              (std::vector<std::string>{"xdg-open", HELP_PAGE_PATH}));
    fs::remove(temp / "open.args");
    form->findChild<QAction*>("Web")->trigger();
    EXPECT_EQ(testing::AwaitRecordedArguments(temp / "open.args"),
              (std::vector<std::string>{"xdg-open", product::kProductPage}));
}

TEST_F(WizardTest, WithoutXdgOpenAMessageSaysWhereTheHelpPageIs)
{
    form->HelpPagePath = HELP_PAGE_PATH;
    testing::ScopedEnv path("PATH", temp / "empty-bin");
    struct Case {
        const char* name;
        std::string page;
        std::string message;
    } cases[] = {
        {"no xdg-open", HELP_PAGE_PATH,
         std::string("The help page could not be opened: xdg-open did not start. Open the file ") + HELP_PAGE_PATH
             + " in a web browser."},
        {"no page", temp / "gone.html", "The help page " + (temp / "gone.html") + " is missing."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form->HelpPagePath = c.page;
        dialogs::SetNextAnswer(dialogs::Answer::Ok);
        form->findChild<QAction*>("Help")->trigger();
        const auto asked = dialogs::TakeAskedTexts();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked.front().toStdString(), c.message);
    }
}

TEST_F(WizardTest, WhenNoProgramTakesTheHelpPageAMessageSaysWhereItIs)
{
    // xdg-open without any web browser to hand the page to ends with exit code 3.
    form->HelpPagePath = HELP_PAGE_PATH;
    testing::WriteStandIn(temp / "bin", "xdg-open", temp / "open.args", 3);
    testing::ScopedEnv path("PATH", temp / "bin" + ":/usr/bin:/bin");
    dialogs::SetNextAnswer(dialogs::Answer::Ok);
    form->findChild<QAction*>("Help")->trigger();
    EXPECT_EQ(testing::AwaitRecordedArguments(temp / "open.args"),
              (std::vector<std::string>{"xdg-open", HELP_PAGE_PATH}));
    std::deque<QString> asked;
    for (int i = 0; i < 500 && asked.empty(); ++i) {
        QTest::qWait(10);
        asked = dialogs::TakeAskedTexts();
    }
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked.front().toStdString(), std::string("No program opened the help page (xdg-open ended with exit code "
                                                       "3). Open the file ") + HELP_PAGE_PATH + " in a web browser.");
}

TEST(HelpPage, CoversTheTasksTheCommandLineTheFilesAndTheErrorLog)
{
    const std::string page = testing::ReadFile(HELP_PAGE_PATH);
    for (const char* part : {"<html", "Import calendar files", "Export the calendar store", "Split one calendar file",
                             "Combine a folder", "Import an internet calendar", "Accept duplicates",
                             "Save all appointments in one file", "Orvel -x", "config.xml", "error.log"})
        EXPECT_NE(page.find(part), std::string::npos) << part;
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

TEST_F(WizardTest, TheEditFilterDialogShowsItsWholeStartingText)
{
    for (const QString& text : {QStringLiteral("LastModificationTime >= '2026-01-01' and LastModificationTime <= "
                                               "'2026-12-31'"),
                                QStringLiteral("x")}) {
        SCOPED_TRACE(text.toStdString());
        const auto dialog = dialogs::MakeInputDialog(form.get(), QStringLiteral("Edit Filter"),
                                                     QStringLiteral("Edit export filter"), text);
        dialog->show();
        QApplication::processEvents();
        const auto* edit = dialog->findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->text(), text);
        EXPECT_GE(edit->contentsRect().width(), edit->fontMetrics().horizontalAdvance(text));
        dialog->hide();
    }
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

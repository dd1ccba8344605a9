// The export filter controls of the options page, driven headless: the linked controls, the note
// on a mouse click, the date handlers and the filter dialog (answered in advance).
#include "app/Dialogs.h"
#include "app/MainForm.h"
#include "app/RadioGroup.h"
#include "app/RichLabel.h"
#include "app/Wizard.h"
#include "export/ExportFilter.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QProgressBar>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>

namespace ostrel {
namespace {

using testing::TempDir;

// The exact text of the dialog that a mouse click which checks the box is expected to raise.
const QString kNote = QStringLiteral("NOTE: Date range specifies appointment last modification date, not start time");

// SetUp clears any queued dialog answers before opening the form. TearDown checks that no window
// is left visible and that every queued answer was used.
class ExportFilterControls : public ::testing::Test {
protected:
    void SetUp() override
    {
        dialogs::ResetAnswers();
        Open();
    }
    void TearDown() override
    {
        Close();
        for (QWidget* w : QApplication::topLevelWidgets())
            EXPECT_FALSE(w->isVisible()) << "window left open: " << w->objectName().toStdString();
        EXPECT_FALSE(dialogs::HasQueuedAnswer()) << "a queued answer was not asked for";
        dialogs::ResetAnswers();
    }
    // A program start on this test's own settings folder.
    void Open()
    {
        core = std::make_unique<MainFormCore>(std::vector<std::string>{"Orvel"});
        form = std::make_unique<TMainForm>(*core);
        form->show();
        form->Wizard->SetActivePage(form->Page4);
    }
    void Close()
    {
        // The form is released before the core it was built on, in reverse order of construction.
        if (form)
            form->close();
        form.reset();
        core.reset();
    }
    std::string ConfigFile() const { return config / "Vexora/Ostrel/config.xml"; }
    std::string StoredFilter() { return core->aXMLStorage.ReadValue(kSqlFilterKey, "<none>"); }
    // Expects the two dates and the filter button to be enabled together, and returns that shared
    // state.
    bool LinkedEnabled() const
    {
        const bool from = form->FromDate->isEnabled();
        EXPECT_EQ(form->ToDate->isEnabled(), from);
        EXPECT_EQ(form->EditFilterButton->isEnabled(), from);
        return from;
    }
    std::string RangeText() const
    {
        WizardValues v = form->CollectValues();
        return DateRangeFilterText(v.fromDate, v.toDate);
    }
    // Clicks the filter button; the dialog is answered and the text it started from returned.
    QString EditFilter(dialogs::Answer answer, const QString& text = QString())
    {
        dialogs::SetNextAnswer(answer, text);
        form->EditFilterButton->click();
        const auto asked = dialogs::TakeAskedTexts();
        EXPECT_EQ(asked.size(), 1u);
        if (asked.empty())
            return {};
        EXPECT_TRUE(asked.front().startsWith(QStringLiteral("Edit export filter\n"))) << asked.front().toStdString();
        return asked.front().mid(QStringLiteral("Edit export filter\n").size());
    }

    // Declared before configHome so that the folder exists before XDG_CONFIG_HOME is pointed at
    // it, and before core and form, which read the settings from it.
    TempDir config;
    testing::ScopedEnv configHome{"XDG_CONFIG_HOME", config.Path().string()};
    std::unique_ptr<MainFormCore> core;
    std::unique_ptr<TMainForm> form;
};

TEST_F(ExportFilterControls, LinkedControlsFollowTheStoredStateFromTheStart)
{
    EXPECT_FALSE(form->TimeLimitCheckBox->isChecked());
    EXPECT_FALSE(LinkedEnabled());
    for (const char* stored : {"TRUE", "yes", "FALSE", "maybe"}) {
        // The form is closed before the settings file is written, and the next Open reads the new
        // value. Only "TRUE" and "yes" are expected to check the box.
        Close();
        testing::WriteFile(ConfigFile(), std::string("<?xml version=\"1.0\"?>\n<Configuration><MainForm>"
                                                     "<TimeLimitCheckBox_Checked>")
                                             + stored + "</TimeLimitCheckBox_Checked></MainForm></Configuration>\n");
        Open();
        const bool checked = std::string(stored) == "TRUE" || std::string(stored) == "yes";
        EXPECT_EQ(form->TimeLimitCheckBox->isChecked(), checked) << stored;
        EXPECT_EQ(LinkedEnabled(), checked) << stored;
    }
    // Every later change, however it comes.
    form->TimeLimitCheckBox->setChecked(true);
    EXPECT_TRUE(LinkedEnabled());
    form->TimeLimitCheckBox->setFocus();
    QTest::keyClick(form->TimeLimitCheckBox, Qt::Key_Space);
    EXPECT_FALSE(form->TimeLimitCheckBox->isChecked());
    EXPECT_FALSE(LinkedEnabled());
}

TEST_F(ExportFilterControls, TheNoteComesWithAMouseClickThatChecksTheBox)
{
    // x = 6 places the click on the check box itself rather than on its label.
    const QPoint onBox(6, form->TimeLimitCheckBox->height() / 2);
    // The note dialog is expected on the first click, so its answer is queued before the click.
    dialogs::SetNextAnswer(dialogs::Answer::Ok);
    QTest::mouseClick(form->TimeLimitCheckBox, Qt::LeftButton, {}, onBox);
    EXPECT_TRUE(form->TimeLimitCheckBox->isChecked());
    EXPECT_EQ(dialogs::TakeAskedTexts(), std::deque<QString>{kNote});

    QTest::mouseClick(form->TimeLimitCheckBox, Qt::LeftButton, {}, onBox);   // unchecks: no note
    EXPECT_FALSE(form->TimeLimitCheckBox->isChecked());
    EXPECT_TRUE(dialogs::TakeAskedTexts().empty());

    form->TimeLimitCheckBox->setFocus();
    QTest::keyClick(form->TimeLimitCheckBox, Qt::Key_Space);                 // keyboard: no note
    EXPECT_TRUE(form->TimeLimitCheckBox->isChecked());
    EXPECT_TRUE(dialogs::TakeAskedTexts().empty());
}

TEST_F(ExportFilterControls, TheDialogStartsFromTheRangeAndEveryConfirmationIsStored)
{
    form->TimeLimitCheckBox->setChecked(true);
    form->FromDate->setDate(QDate(2024, 3, 5));
    form->ToDate->setDate(QDate(2024, 4, 1));
    // The range text is built from both dates, in ISO form, joined with "and".
    const std::string range = "LastModificationTime >= '2024-03-05' and LastModificationTime <= '2024-04-01'";
    ASSERT_EQ(RangeText(), range);

    // Confirmed unchanged: the filter is the range text, and it is what the export restricts by.
    EXPECT_EQ(EditFilter(dialogs::Answer::Ok, QString::fromStdString(range)).toStdString(), range);
    EXPECT_EQ(form->SFilter, range);
    EXPECT_EQ(StoredFilter(), range);
    EXPECT_EQ(ExportRestriction(form->CollectValues()), range);

    // An edit, then a cancelled dialog that keeps it.
    EXPECT_EQ(EditFilter(dialogs::Answer::Ok, QStringLiteral("Subject = 'x'")).toStdString(), range);
    EXPECT_EQ(EditFilter(dialogs::Answer::Cancel).toStdString(), "Subject = 'x'");
    EXPECT_EQ(form->SFilter, "Subject = 'x'");
    EXPECT_EQ(StoredFilter(), "Subject = 'x'");
    EXPECT_EQ(ExportRestriction(form->CollectValues()), "Subject = 'x'");

    // Either date change drops it; the stored key stays.
    form->ToDate->setDate(QDate(2024, 4, 2));
    EXPECT_EQ(form->SFilter, "");
    EXPECT_EQ(StoredFilter(), "Subject = 'x'");
    EXPECT_EQ(EditFilter(dialogs::Answer::Ok, QStringLiteral("Location = 'y'")).toStdString(),
              "LastModificationTime >= '2024-03-05' and LastModificationTime <= '2024-04-02'");
    form->FromDate->setDate(QDate(2024, 3, 1));
    EXPECT_EQ(form->SFilter, "");
    // With the filter empty, the export falls back to the text built from the date range.
    EXPECT_EQ(ExportRestriction(form->CollectValues()), RangeText());

    // Cleared and confirmed: empty, and stored empty.
    EditFilter(dialogs::Answer::Ok, QString());
    EXPECT_EQ(form->SFilter, "");
    EXPECT_EQ(StoredFilter(), "");

    // The box off: the free filter has no effect.
    EditFilter(dialogs::Answer::Ok, QStringLiteral("Subject = 'z'"));
    form->TimeLimitCheckBox->setChecked(false);
    // With the box off, no restriction is applied at all, whatever filter was confirmed.
    EXPECT_EQ(ExportRestriction(form->CollectValues()), std::nullopt);

    // A new start: the key still holds the last confirmed text, the filter starts empty.
    Close();
    // After reopening, the stored text is still there but is not loaded back into the filter.
    Open();
    EXPECT_EQ(StoredFilter(), "Subject = 'z'");
    EXPECT_EQ(form->SFilter, "");
    EXPECT_FALSE(form->TimeLimitCheckBox->isChecked());
}

// The whole export from the window over the real store library, which the window loads as the
// program does (from the settings folder's parent), on a store of this test's own.
class ExportFromTheWizard : public ExportFilterControls {
protected:
    void SetUp() override
    {
        // The library link, the temporary folder and the target are made before the base SetUp
        // opens the window, which loads the library as it opens.
        std::filesystem::create_directories(config.Path() / "Vexora");
        std::filesystem::create_symlink(VEXRE64_PATH, config.Path() / "Vexora/vexre64.so");
        std::filesystem::create_directories(temp.Path() / "tmp");
        std::filesystem::create_directories(Target());
        ExportFilterControls::SetUp();
        ASSERT_TRUE(static_cast<bool>(core->RSession)) << "the window did not load the store library";
        const auto folder = core->RSession.GetFolderFromPath("\\\\Personal Folders\\Calendar");
        // Three items go through the window's own session, each imported from a one-event file.
        for (const char* subject : {"Alpha", "Beta", "Gamma"}) {
            const auto item = folder.Items().Add("IPM.Appointment").Appointment();
            testing::WriteFile(temp / "in.ics",
                               std::string("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:") + subject
                                   + "@ostrel.test\r\nDTSTART:20240301T100000Z\r\nDTEND:20240301T110000Z\r\nSUMMARY:"
                                   + subject + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
            item.Import(temp / "in.ics", com::olICal);
            item.Save();
        }
        // The folder as the folder choice would have stored it.
        core->aXMLStorage.WriteValue("FolderEntryID", folder.EntryID());
        core->aXMLStorage.WriteValue("FolderStoreID", folder.StoreID());
    }
    std::string Target() const { return temp / "out/"; }
    std::set<std::string> TargetFiles() const
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Target()))
            names.insert(entry.path().filename().string());
        return names;
    }
    // Task 1 through the pages, with the options set on the options page, then Finish.
    void RunExport(const std::function<void()>& options)
    {
        // Goes through the wizard pages in order: the task is chosen on page 2, the folder and
        // target on page 3, and the options on page 4. Page 5 then runs the export on Finish. An
        // assertion failure stops the run at the page that did not advance.
        form->Wizard->SetActivePage(form->Page2);
        form->Tasks->SetItemIndex(kTaskExport);
        form->Wizard->Next();
        form->Edit1->setText(QStringLiteral("Calendar"));
        form->Edit2->setText(QString::fromStdString(Target()));
        form->Wizard->Next();
        ASSERT_EQ(form->Wizard->ActivePage(), form->Page4);
        options();
        form->Wizard->Next();
        ASSERT_EQ(form->Wizard->ActivePage(), form->Page5);
        form->Wizard->Finish();
    }

    TempDir temp;
    testing::ScopedEnv profile{"VEXSTORE_PROFILE", temp / "profile.vexstore"};
    testing::ScopedEnv tmp{"TMPDIR", temp / "tmp"};
};

TEST_F(ExportFromTheWizard, PerItemWithTheFreeFilter)
{
    RunExport([this] {
        form->OneFileCheckBox->setChecked(false);
        form->TimeLimitCheckBox->setChecked(true);
        EditFilter(dialogs::Answer::Ok, QStringLiteral("Subject <> 'Beta'"));
    });
    EXPECT_EQ(TargetFiles(), (std::set<std::string>{"Alpha.ics", "Gamma.ics"}));
    EXPECT_EQ(form->Page5Text->Caption().toStdString(),
              "Task completed successfully.<p>2 appointments exported to <b>" + Target()
                  + "</b>.<p>Click Finish to exit the Wizard.");
    EXPECT_EQ(form->Page5->Subtitle(), "Completing Ostrel Wizard");
    EXPECT_FALSE(form->ProgressBar->isVisible());
    // Of the three items, the filter leaves two, and the progress maximum follows that count.
    EXPECT_EQ(form->ProgressBar->maximum(), 2);
    EXPECT_TRUE(std::filesystem::is_empty(temp / "tmp"));
}

TEST_F(ExportFromTheWizard, OneFileAndARejectedFilterSaysTheTaskFailed)
{
    // With no options changed, the export writes one combined file.
    RunExport([] {});
    EXPECT_EQ(TargetFiles(), (std::set<std::string>{"Calendar (3 items).ics"}));
    EXPECT_TRUE(form->Page5Text->Caption().startsWith(QStringLiteral("Task completed successfully.<p>3 appointments")));
    // Reopening starts the second run from a fresh form over the same settings.
    Close();
    Open();
    std::filesystem::remove_all(Target());
    std::filesystem::create_directories(Target());
    RunExport([this] {
        form->OneFileCheckBox->setChecked(false);
        form->TimeLimitCheckBox->setChecked(true);
        EditFilter(dialogs::Answer::Ok, QStringLiteral("Subject = 'unterminated"));
    });
    const std::string text = form->Page5Text->Caption().toStdString();
    EXPECT_EQ(text.rfind("The task failed: ", 0), 0u) << text;
    EXPECT_NE(text.find("Details can be found in the error log"), std::string::npos) << text;
    EXPECT_EQ(text.find("successfully"), std::string::npos) << text;
    EXPECT_TRUE(TargetFiles().empty());
    EXPECT_TRUE(std::filesystem::is_empty(temp / "tmp"));
}

} // namespace
} // namespace ostrel

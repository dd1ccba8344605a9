// The export filter controls of the options page, driven headless: the linked controls, the note
// on a mouse click, the date handlers and the filter dialog (answered in advance).
#include "app/Dialogs.h"
#include "app/MainForm.h"
#include "app/Wizard.h"
#include "export/ExportFilter.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace ostrel {
namespace {

using testing::TempDir;

const QString kNote = QStringLiteral("NOTE: Date range specifies appointment last modification date, not start time");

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
        if (form)
            form->close();
        form.reset();
        core.reset();
    }
    std::string ConfigFile() const { return config / "Vexora/Ostrel/config.xml"; }
    std::string StoredFilter() { return core->aXMLStorage.ReadValue(kSqlFilterKey, "<none>"); }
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
    const QPoint onBox(6, form->TimeLimitCheckBox->height() / 2);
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
    EXPECT_EQ(ExportRestriction(form->CollectValues()), RangeText());

    // Cleared and confirmed: empty, and stored empty.
    EditFilter(dialogs::Answer::Ok, QString());
    EXPECT_EQ(form->SFilter, "");
    EXPECT_EQ(StoredFilter(), "");

    // The box off: the free filter has no effect.
    EditFilter(dialogs::Answer::Ok, QStringLiteral("Subject = 'z'"));
    form->TimeLimitCheckBox->setChecked(false);
    EXPECT_EQ(ExportRestriction(form->CollectValues()), std::nullopt);

    // A new start: the key still holds the last confirmed text, the filter starts empty.
    Close();
    Open();
    EXPECT_EQ(StoredFilter(), "Subject = 'z'");
    EXPECT_EQ(form->SFilter, "");
    EXPECT_FALSE(form->TimeLimitCheckBox->isChecked());
}

} // namespace
} // namespace ostrel

// The folders page's Browse buttons, headless: the store's folder picker through the real store
// library, the file and folder dialogs answered in advance through the dialog wrapper.
#include "app/Dialogs.h"
#include "app/MainForm.h"
#include "app/RadioGroup.h"
#include "app/StoreFolderDialog.h"
#include "tests/store/StoreTestSupport.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

constexpr const char* kCalendarPath = "\\\\Personal Folders\\Calendar";

// Fixture that gives each test a fresh core and form on a session from the shared store library.
// HOME, the XDG folders and the store profile all point into a temporary folder, so the settings
// file each test checks starts out absent.
class FolderSelection : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Starts from an empty answer queue, so a test only meets the answers it queued itself.
        dialogs::ResetAnswers();
        core = std::make_unique<MainFormCore>(std::vector<std::string>{"Orvel"});
        // The form is built on *core, and the session is put into core only afterwards, before
        // Logon.
        form = std::make_unique<TMainForm>(*core);
        com::ComPtr<com::IRDOSession> raw;
        // A fatal failure here ends SetUp, and gtest then skips the test body.
        ASSERT_EQ(storetest::StoreLibrary::Shared().CreateSession(raw), com::S_OK);
        core->RSession = outlook::RdoSession(std::move(raw));
        core->RSession.Logon();
    }
    void TearDown() override
    {
        // The form was built on *core, so it is destroyed first.
        form.reset();
        core.reset();
        // Any dialog still shown means a Browse path opened a window it never closed.
        for (QWidget* w : QApplication::topLevelWidgets())
            EXPECT_FALSE(w->isVisible()) << "window left open: " << w->objectName().toStdString();
        // Catches a test that queued an answer for a dialog that was never opened, which would
        // otherwise pass unnoticed.
        EXPECT_FALSE(dialogs::HasQueuedAnswer()) << "a queued answer was not asked for";
        dialogs::ResetAnswers();
    }

    // The chosen task decides what Browse1 and Browse2 open, as the cases below show.
    void ChooseTask(int task) { form->Tasks->SetItemIndex(task); }
    std::string Config() const
    {
        const fs::path file = temp.Path() / "config/Vexora/Ostrel/config.xml";
        // Gives an empty string when the file was never written, so a missing file fails on the
        // find() checks.
        return fs::exists(file) ? testing::ReadFile(file) : std::string();
    }
    std::string Stored(const std::string& key) const
    {
        return core->aXMLStorage.ReadValue(key, "<none>");
    }

    // Declared before the ScopedEnv members, so it exists when they take its paths, and it
    // outlives them because members are destroyed in reverse order.
    TempDir temp;
    ScopedEnv homeEnv{"HOME", temp / "home"};
    ScopedEnv configEnv{"XDG_CONFIG_HOME", temp / "config"};
    ScopedEnv dataEnv{"XDG_DATA_HOME", temp / "data"};
    ScopedEnv profileEnv{"VEXSTORE_PROFILE", temp / "profile.vexstore"};
    std::unique_ptr<MainFormCore> core;
    std::unique_ptr<TMainForm> form;
};

TEST_F(FolderSelection, ThePickedStoreFolderFillsTheFieldAndIsStoredAtOnce)
{
    // On all three store tasks Browse1 opens the store picker, asked with exactly one text.
    for (int task : {kTaskImportFiles, kTaskExport, kTaskInternetCalendar}) {
        ChooseTask(task);
        dialogs::SetNextChoice(QString::fromUtf8(kCalendarPath));
        form->Browse1->click();
        EXPECT_EQ(dialogs::TakeAskedTexts(), std::deque<QString>{QStringLiteral("Pick store folder")});
        EXPECT_EQ(form->Edit1->text().toStdString(), kCalendarPath);
        // The expected IDs come from the session, so they match whatever the store library assigns
        // to that folder.
        const auto calendar = core->RSession.GetFolderFromPath(kCalendarPath);
        // Written to the settings file before the wizard ends.
        const std::string config = Config();
        EXPECT_NE(config.find("<FolderEntryID>" + calendar.EntryID() + "</FolderEntryID>"), std::string::npos)
            << config;
        EXPECT_NE(config.find("<FolderStoreID>" + calendar.StoreID() + "</FolderStoreID>"), std::string::npos)
            << config;
    }
}

// A picker that answers OK with an empty path, or with a path that does not resolve, counts as a
// cancel. The field keeps the typed text and the stored IDs keep their earlier values.
TEST_F(FolderSelection, CancellingThePickerChangesNothing)
{
    ChooseTask(kTaskImportFiles);
    // Values written before the click, so an overwrite would show in Stored().
    core->aXMLStorage.WriteValue("FolderEntryID", "kept entry");
    core->aXMLStorage.WriteValue("FolderStoreID", "kept store");
    form->Edit1->setText(QStringLiteral("typed"));
    for (const char* choice : {"", "\\\\No Such Store\\Folder"}) {
        dialogs::SetNextChoice(QString::fromUtf8(choice));
        form->Browse1->click();
        EXPECT_EQ(form->Edit1->text(), QStringLiteral("typed"));
        EXPECT_EQ(Stored("FolderEntryID"), "kept entry");
        EXPECT_EQ(Stored("FolderStoreID"), "kept store");
    }
    dialogs::SetNextAnswer(dialogs::Answer::Cancel);
    form->Browse1->click();
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("typed"));
    // No asked texts are taken inside the loop, so all three picker openings are counted here: two
    // choices and one Cancel.
    EXPECT_EQ(dialogs::TakeAskedTexts().size(), 3u);
}

TEST_F(FolderSelection, WithoutASessionTheUserIsToldAndNothingChanges)
{
    // Logoff and Clear together leave the form with no session to list folders from.
    core->RSession.Logoff();
    core->RSession.Clear();
    ChooseTask(kTaskExport);
    form->Edit1->setText(QStringLiteral("typed"));
    // Answers the message box. The picker must not open as well, which the single asked text below
    // checks.
    dialogs::SetNextAnswer(dialogs::Answer::Ok);
    form->Browse1->click();
    const auto asked = dialogs::TakeAskedTexts();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].startsWith(QStringLiteral("The calendar store is not available"))) << asked[0].toStdString();
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("typed"));
    // Nothing was ever stored in this fresh settings file, so the default shows.
    EXPECT_EQ(Stored("FolderEntryID"), "<none>");
}

TEST_F(FolderSelection, FileAndFolderDialogsByTask)
{
    // This file exists, so the replace question is triggered. The last case strips its
    // four-character ".vcs" (…/existing) and picks filter index 1. The dialog adds ".vcs" back, so
    // the name again hits this file, the answer No reopens the save dialog, Cancel follows, and
    // the field keeps "before".
    const std::string existing = temp / "existing.vcs";
    testing::WriteFile(existing, "x");
    struct Step {
        dialogs::Answer answer;
        std::string choice;
        int filterIndex = 0;   // the save dialog's filter entry: 0 iCalendar, 1 vCalendar
    };
    struct Case {
        const char* name;
        int task;
        int button;
        std::vector<Step> answers;
        std::vector<const char*> asked;
        std::string field;   // afterwards; it held "before"
    } cases[] = {
        {"split: the file to split", kTaskSplit, 1, {{dialogs::Answer::Ok, "/cal/team.ics"}}, {"Open file"},
         "/cal/team.ics"},
        {"split: cancelled", kTaskSplit, 1, {{dialogs::Answer::Cancel, ""}}, {"Open file"}, "before"},
        {"combine: the folder gains its delimiter", kTaskCombine, 1, {{dialogs::Answer::Ok, "/cal/in"}},
         {"Choose folder"}, "/cal/in/"},
        {"combine: the root stays single", kTaskCombine, 1, {{dialogs::Answer::Ok, "/"}}, {"Choose folder"}, "/"},
        {"import: the source folder", kTaskImportFiles, 2, {{dialogs::Answer::Ok, "/cal/in/"}}, {"Choose folder"},
         "/cal/in/"},
        {"export: the target folder", kTaskExport, 2, {{dialogs::Answer::Ok, "/cal/out"}}, {"Choose folder"},
         "/cal/out/"},
        {"split: the target folder", kTaskSplit, 2, {{dialogs::Answer::Cancel, ""}}, {"Choose folder"}, "before"},
        {"combine: a name without extension gains the iCalendar filter's .ics", kTaskCombine, 2,
         {{dialogs::Answer::Ok, "/cal/all-combined", 0}}, {"Save file"}, "/cal/all-combined.ics"},
        {"combine: a name without extension gains the vCalendar filter's .vcs", kTaskCombine, 2,
         {{dialogs::Answer::Ok, "/cal/all-combined", 1}}, {"Save file"}, "/cal/all-combined.vcs"},
        {"combine: an extension is kept", kTaskCombine, 2, {{dialogs::Answer::Ok, "/cal.d/all.ics"}}, {"Save file"},
         "/cal.d/all.ics"},
        {"combine: replacing is confirmed", kTaskCombine, 2,
         {{dialogs::Answer::Ok, existing}, {dialogs::Answer::Yes, ""}}, {"Save file", "replace"}, existing},
        {"combine: not replacing asks again", kTaskCombine, 2,
         {{dialogs::Answer::Ok, existing.substr(0, existing.size() - 4), 1}, {dialogs::Answer::No, ""},
          {dialogs::Answer::Cancel, ""}},
         {"Save file", "replace", "Save file"}, "before"},
    };
    // Each case resets its field to "before" and queues its answers in order. Only OK steps carry
    // a path and filter index, and the other steps are plain button answers.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChooseTask(c.task);
        // Button 1 fills Edit1, and button 2 fills Edit2.
        QLineEdit* field = c.button == 1 ? form->Edit1 : form->Edit2;
        field->setText(QStringLiteral("before"));
        for (const Step& step : c.answers) {
            if (step.answer == dialogs::Answer::Ok)
                dialogs::SetNextChoice(QString::fromStdString(step.choice), step.filterIndex);
            else
                dialogs::SetNextAnswer(step.answer);
        }
        (c.button == 1 ? form->Browse1 : form->Browse2)->click();
        const auto asked = dialogs::TakeAskedTexts();
        // A count mismatch returns from the whole test, skipping any later cases.
        ASSERT_EQ(asked.size(), c.asked.size());
        for (std::size_t i = 0; i < asked.size(); ++i) {
            // "replace" stands for the confirmation text, which is built from the temporary path
            // known only at run time.
            if (std::string(c.asked[i]) == "replace")
                EXPECT_EQ(asked[i].toStdString(), existing + " already exists.\nDo you want to replace it?");
            else
                EXPECT_EQ(asked[i].toStdString(), c.asked[i]);
        }
        EXPECT_EQ(field->text().toStdString(), c.field);
    }
}

// Both dialogs are cancelled, and only the filter each one was given is checked. That makes two
// asked texts in all.
TEST_F(FolderSelection, TheOpenDialogOffersBothKindsFirstAndTheSaveDialogEachKind)
{
    ChooseTask(kTaskSplit);
    dialogs::SetNextAnswer(dialogs::Answer::Cancel);
    form->Browse1->click();
    EXPECT_EQ(dialogs::LastFileFilter(),
              QStringLiteral("Calendar files (*.ics *.vcs);;iCalendar files (*.ics);;vCalendar files (*.vcs)"));
    ChooseTask(kTaskCombine);
    dialogs::SetNextAnswer(dialogs::Answer::Cancel);
    form->Browse2->click();
    EXPECT_EQ(dialogs::LastFileFilter(), QStringLiteral("iCalendar files (*.ics);;vCalendar files (*.vcs)"));
    EXPECT_EQ(dialogs::TakeAskedTexts().size(), 2u);
}

// The filter has four description|pattern pairs. Only pair 1, a single plain "*.ics", gives an
// extension. Pair 0 has two patterns, and pairs 2 and 3 use wildcards. Index 4 lies past the end
// and -1 before the start, so both give an empty result.
TEST(FileDialogFilter, ExtensionOfAnEntry)
{
    const QString filter = QStringLiteral("Calendar files|*.ics;*.vcs|iCalendar files (*.ics)|*.ics|Any|*|Odd|*.a*");
    struct Case {
        int index;
        const char* extension;
    } cases[] = {{0, ""}, {1, ".ics"}, {2, ""}, {3, ""}, {4, ""}, {-1, ""}};
    for (const Case& c : cases)
        EXPECT_EQ(dialogs::FilterExtension(filter, c.index), QString::fromUtf8(c.extension)) << c.index;
}

// Paths start with two backslashes, and their first part names a top-level item. "Archive" and
// "Old" are built only as the way to "Calendar", which makes two top-level items.
TEST(StoreFolderDialog, ShowsTheFoldersAsATree)
{
    const QStringList paths{QStringLiteral("\\\\Personal Folders"), QStringLiteral("\\\\Personal Folders\\Calendar"),
                            QStringLiteral("\\\\Personal Folders\\Calendar\\Work"),
                            QStringLiteral("\\\\Archive\\Old\\Calendar")};
    TStoreFolderDialog dialog(paths);
    QTreeWidget* tree = dialog.Tree();
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("Personal Folders"));
    EXPECT_EQ(tree->topLevelItem(0)->child(0)->child(0)->text(0), QStringLiteral("Work"));
    QPushButton* ok = dialog.Buttons()->button(QDialogButtonBox::Ok);
    EXPECT_FALSE(ok->isEnabled()) << "nothing chosen yet";

    EXPECT_TRUE(dialog.Select(QStringLiteral("\\\\Personal Folders\\Calendar\\Work")));
    // ChosenIndex is the position in the list given to the dialog: "Work" is the third path.
    EXPECT_EQ(dialog.ChosenIndex(), 2);
    EXPECT_TRUE(ok->isEnabled());
    // "\\Archive\Old" is only the way to a listed folder: it cannot be chosen itself.
    EXPECT_FALSE(dialog.Select(QStringLiteral("\\\\Archive\\Old")));
    // Moving to the unlisted "Old" item clears the choice and disables OK.
    tree->setCurrentItem(tree->topLevelItem(1)->child(0));
    EXPECT_FALSE(dialog.ChosenIndex().has_value());
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_FALSE(dialog.Select(QStringLiteral("\\\\Elsewhere")));
}

TEST(FileDialogFilter, TakesTheCalendarFilter)
{
    // A pipe-separated filter becomes Qt's ";;" form. A description without patterns gains them in
    // parentheses, with ';' turned into spaces.
    EXPECT_EQ(dialogs::FileDialogFilter(QStringLiteral("iCalendar files (*.ics)|*.ics|vCalendar files (*.vcs)|*.vcs")),
              QStringLiteral("iCalendar files (*.ics);;vCalendar files (*.vcs)"));
    EXPECT_EQ(dialogs::FileDialogFilter(QStringLiteral("Calendars|*.ics;*.vcs")),
              QStringLiteral("Calendars (*.ics *.vcs)"));
}

} // namespace
} // namespace ostrel

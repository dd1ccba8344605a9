// The store tasks run from the real window, headless, on the real store library: which folder a
// run uses, what the finish page says, Back from a failure, Cancel in the middle of an import or
// of a server's listing, and what a failed run leaves behind. Dialogs are answered in advance.
#include "app/Dialogs.h"
#include "app/MainForm.h"
#include "app/RadioGroup.h"
#include "app/RichLabel.h"
#include "app/Wizard.h"
#include "platform/MessagePump.h"
#include "tests/import/ImportTestSupport.h"
#include "tests/support/FakeDavServer.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using importtest::Event;
using importtest::ICalendar;
using testing::ScopedEnv;
using testing::TempDir;

// After the C++ escapes, these are store paths beginning with two backslashes. The last one names
// a folder that no store has.
constexpr const char* kCalendar = "\\\\Personal Folders\\Calendar";
constexpr const char* kJournal = "\\\\Personal Folders\\Journal";
constexpr const char* kMissing = "\\\\Personal Folders\\Nope";

class WizardRun : public ::testing::Test {
protected:
    // Queued dialog answers are cleared first, so nothing carries over between tests. The core
    // exists before the first window is built on it.
    void SetUp() override
    {
        dialogs::ResetAnswers();
        core = std::make_unique<MainFormCore>(std::vector<std::string>{"Orvel"});
        NewWindow();
    }
    void TearDown() override
    {
        // The message pump is cleared before the form goes, so no pump callback reaches a closed
        // window. The form is freed before the core it was built from.
        platform::SetMessagePump({});
        form->close();
        form.reset();
        core.reset();
        // Every top-level window must be hidden by now, and every queued answer must have been
        // used.
        for (QWidget* w : QApplication::topLevelWidgets())
            EXPECT_FALSE(w->isVisible()) << "window left open: " << w->objectName().toStdString();
        EXPECT_FALSE(dialogs::HasQueuedAnswer()) << "a queued answer was not asked for";
        dialogs::ResetAnswers();
    }

    // A fresh window on the same state, as a user would start the program again.
    void NewWindow()
    {
        // The old window is closed before the new one takes its place.
        if (form)
            form->close();
        // The new window is built on the same core, so the store session and the settings carry
        // over as they would for a restarted program.
        form = std::make_unique<TMainForm>(*core);
        form->show();
        // The window's start-up finds no store library in this home; the test's own session
        // on the real library takes its place.
        if (core->RSession) {
            core->RSession.Logoff();
            core->RSession.Clear();
        }
        com::ComPtr<com::IRDOSession> raw;
        ASSERT_EQ(storetest::StoreLibrary::Shared().CreateSession(raw), com::S_OK);
        core->RSession = outlook::RdoSession(std::move(raw));
        core->RSession.Logon();
    }
    TWizardPage* Page() const { return form->Wizard->ActivePage(); }
    bool Enabled(WizardButton k) const { return form->Wizard->Button(k)->isEnabled(); }
    std::string Text() const { return form->Page5Text->Caption().toStdString(); }

    // The task page, then the store folder picked with Browse, then the fields as given.
    void FillFolders(int task, const std::string& edit1, const std::string& edit2)
    {
        // The wizard jumps straight to the task page, whatever page it is on.
        form->Wizard->SetActivePage(form->Page2);
        form->Tasks->SetItemIndex(task);
        form->Wizard->Next();
        ASSERT_EQ(Page(), form->Page3);
        // The answer is queued, so Browse's folder dialog returns Calendar without showing
        // anything. The asked texts are then dropped, so later checks see only what Finish asks.
        dialogs::SetNextChoice(QString::fromUtf8(kCalendar));
        form->Browse1->click();
        dialogs::TakeAskedTexts();
        ASSERT_EQ(form->Edit1->text().toStdString(), kCalendar);
        // The picked path is then overwritten, so a test can type a folder other than the one
        // picked.
        form->Edit1->setText(QString::fromStdString(edit1));
        form->Edit2->setText(QString::fromStdString(edit2));
    }
    void GoToFinish(int task, const std::string& edit1, const std::string& edit2)
    {
        FillFolders(task, edit1, edit2);
        form->Wizard->Next();
        ASSERT_EQ(Page(), form->Page4);
        form->Wizard->Next();
        ASSERT_EQ(Page(), form->Page5);
    }
    void Finish()
    {
        form->Wizard->Finish();
        // Dialog texts asked during the run are discarded. Tests that check them call
        // Wizard->Finish directly instead.
        dialogs::TakeAskedTexts();
    }

    int Count(const char* folderPath) const { return core->RSession.GetFolderFromPath(folderPath).Items().Count(); }
    // Writes cal.ics into temp/<name> and returns that folder with a trailing slash, the form the
    // source field takes.
    std::string Source(const std::string& name, const std::vector<Event>& events) const
    {
        const std::string folder = temp / name;
        testing::WriteFile(fs::path(folder) / "cal.ics", ICalendar(events));
        return folder + "/";
    }
    std::string ErrorLog() const { return testing::ReadFile(core->aLogFile.FileName()); }

    TempDir temp;
    // HOME, the XDG folders and the store profile all point inside the temp folder, so each test
    // starts with its own empty store and settings.
    ScopedEnv homeEnv{"HOME", temp / "home"};
    ScopedEnv configEnv{"XDG_CONFIG_HOME", temp / "config"};
    ScopedEnv dataEnv{"XDG_DATA_HOME", temp / "data"};
    ScopedEnv profileEnv{"VEXSTORE_PROFILE", temp / "profile.vexstore"};
    std::unique_ptr<MainFormCore> core;
    std::unique_ptr<TMainForm> form;
};

TEST_F(WizardRun, TheStoreFolderInTheFirstFieldIsTheOneUsed)
{
    const std::string source = Source("in", {{"Typed"}});
    struct Case {
        const char* name;
        const char* typed;        // the first field when Finish is pressed; Calendar was picked
        const char* used;         // the folder that gets the appointment, or null
    } cases[] = {
        {"picked with Browse", kCalendar, kCalendar},
        {"another existing path typed", kJournal, kJournal},
        {"a path no store has", kMissing, nullptr},
    };
    // Each case gets a new window on the same store, so counts are taken before the run and
    // compared as differences.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewWindow();
        const int calendarBefore = Count(kCalendar);
        const int journalBefore = Count(kJournal);
        GoToFinish(kTaskImportFiles, c.typed, source);
        if (!c.used)
            dialogs::SetNextAnswer(dialogs::Answer::Ok);
        form->Wizard->Finish();
        const auto asked = dialogs::TakeAskedTexts();
        // c.used holds one of the same constant pointers as the table, so comparing pointers picks
        // the right folder.
        EXPECT_EQ(Count(kCalendar), calendarBefore + (c.used == kCalendar ? 1 : 0));
        EXPECT_EQ(Count(kJournal), journalBefore + (c.used == kJournal ? 1 : 0));
        if (c.used) {
            EXPECT_TRUE(asked.empty());
            EXPECT_EQ(Text(), FinishText(std::string("1 appointments imported to <b>") + c.used));
        } else {
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(asked.front(), "Calendar folder unavailable. Try running the wizard again.");
            EXPECT_EQ(form->Edit1->text(), "");
            // The window closes after the message; processEvents lets the close take effect before
            // the check.
            QApplication::processEvents();
            EXPECT_FALSE(form->isVisible());
        }
    }

    // Exporting "from" a typed path exports that folder, into a file named after it.
    NewWindow();
    const std::string out = temp / "out/";
    GoToFinish(kTaskExport, kJournal, out);
    Finish();
    // The file is named after the folder and its item count. Journal holds the 1 appointment the
    // second case imported, because the store survives NewWindow.
    const std::string combined = out + "Journal (1 items).ics";
    EXPECT_TRUE(fs::exists(combined)) << Text();
    EXPECT_EQ(Text(), FinishText("1 appointments exported to <b>" + combined));
}

TEST_F(WizardRun, AMissingOrEmptySourceIsAnErrorNamingIt)
{
    fs::create_directories(temp / "empty");
    testing::WriteFile(temp / "empty/notes.txt", "not a calendar");
    struct Case {
        const char* name;
        std::string folder;
        std::string says;
    } cases[] = {
        {"missing", temp / "missing/", temp / "missing/"},
        {"without calendar files", temp / "empty/",
         "The folder " + (temp / "empty/") + " held no calendar files (.ics, .vcs); nothing was imported."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewWindow();
        GoToFinish(kTaskImportFiles, kCalendar, c.folder);
        Finish();
        // rfind(..., 0) == 0 means the text starts with the prefix.
        EXPECT_EQ(Text().rfind("The task failed: ", 0), 0u) << Text();
        EXPECT_NE(Text().find(c.says), std::string::npos) << Text();
        EXPECT_EQ(form->Page5->Subtitle(), "The task failed");
        // Calendar stays at 0: the store is new for each test, and neither case imports anything.
        EXPECT_EQ(Count(kCalendar), 0);
    }
    // Leaving the folders page made no source folder.
    EXPECT_FALSE(fs::exists(temp / "missing"));
}

TEST_F(WizardRun, EventsTheStoreCannotReadAreCounted)
{
    // 30 February is not a valid date, so the store takes 2 of the 3 events. The finish text
    // counts the one it refused and names the log file.
    const std::string source =
        Source("in", {{"Good one"}, {"Thirtieth of February", "20250230T090000Z", "20250230T100000Z"}, {"Good two"}});
    GoToFinish(kTaskImportFiles, kCalendar, source);
    Finish();
    EXPECT_EQ(Count(kCalendar), 2);
    EXPECT_EQ(Text(), FinishText(std::string("2 appointments imported to <b>") + kCalendar,
                                 "1 events could not be imported; details are in the error log <b>"
                                     + core->aLogFile.FileName() + "</b>.<p>"));
}

TEST_F(WizardRun, BackFromAFailureKeepsTheValuesAndASecondRunSucceeds)
{
    const std::string source = temp / "later/";
    GoToFinish(kTaskImportFiles, kCalendar, source);
    // A non-default option is chosen so the test can see it survive the trip back.
    form->ImportOptions->SetItemIndex(2);
    // The source folder does not exist yet, so this first run fails.
    Finish();
    ASSERT_EQ(Text().rfind("The task failed: ", 0), 0u) << Text();
    EXPECT_TRUE(Enabled(WizardButton::Back));
    EXPECT_TRUE(Enabled(WizardButton::Cancel));
    EXPECT_FALSE(Enabled(WizardButton::Finish));

    form->Wizard->Back();
    EXPECT_EQ(Page(), form->Page4);
    EXPECT_EQ(form->ImportOptions->ItemIndex(), 2);
    form->Wizard->Back();
    EXPECT_EQ(Page(), form->Page3);
    EXPECT_EQ(form->Edit1->text().toStdString(), kCalendar);
    EXPECT_EQ(form->Edit2->text().toStdString(), source);

    // The user mends what was wrong and runs the task again from the same window.
    Source("later", {{"One"}, {"Two"}});
    form->Wizard->Next();
    form->Wizard->Next();
    ASSERT_EQ(Page(), form->Page5);
    EXPECT_EQ(form->Page5->Subtitle(), "Wizard is now ready to convert your Calendar.");
    EXPECT_TRUE(Text().rfind("Click Finish to continue", 0) == 0) << Text();
    EXPECT_TRUE(Enabled(WizardButton::Finish));
    EXPECT_FALSE(form->ProgressBar->isVisible());
    Finish();
    EXPECT_EQ(Text(), FinishText(std::string("2 appointments imported to <b>") + kCalendar));
    EXPECT_EQ(form->Page5->Subtitle(), "Completing Ostrel Wizard");
    EXPECT_EQ(Count(kCalendar), 2);
}

TEST_F(WizardRun, CancelInTheMiddleOfAnImportSaysHowManyWereImported)
{
    std::vector<Event> events;
    for (int i = 0; i < 10; ++i)
        events.push_back({"Event " + std::to_string(i)});
    const std::string source = Source("in", events);
    GoToFinish(kTaskImportFiles, kCalendar, source);

    // The user presses Cancel once three appointments are in, and answers Yes.
    bool pressed = false;
    // The pump runs between steps of the import, with no delay. The `pressed` flag makes it press
    // Cancel only once, when the bar shows 3, with the confirmation answered Yes in advance.
    platform::SetMessagePump(
        [&] {
            QCoreApplication::processEvents();
            if (!pressed && form->ProgressBar->isVisible() && form->ProgressBar->value() == 3) {
                pressed = true;
                dialogs::SetNextAnswer(dialogs::Answer::Yes);
                form->Wizard->Button(WizardButton::Cancel)->click();
            }
        },
        std::chrono::milliseconds(0));
    // Finish returns only when the task has stopped; the pump is cleared straight after.
    form->Wizard->Finish();
    platform::SetMessagePump({});
    ASSERT_TRUE(pressed);
    EXPECT_EQ(dialogs::TakeAskedTexts(), std::deque<QString>{QStringLiteral("Do you really want to exit Wizard?")});

    // The cancel takes effect before a fourth appointment is stored.
    EXPECT_EQ(Count(kCalendar), 3);
    EXPECT_EQ(Text(), "The task was cancelled: 3 appointments imported before.<p>Click Finish to exit the Wizard.");
    EXPECT_EQ(form->Page5->Subtitle(), "The task was cancelled");
    EXPECT_NE(ErrorLog().find("The task was cancelled: 3 appointments imported before."), std::string::npos)
        << ErrorLog();
    QApplication::processEvents();
    EXPECT_TRUE(form->isVisible()) << "the window waits for Finish";
    EXPECT_TRUE(Enabled(WizardButton::Finish));
    // After a cancel, only Finish is left to close the window; the second Finish closes it.
    EXPECT_FALSE(form->Wizard->Button(WizardButton::Cancel)->isVisible());
    form->Wizard->Finish();
    EXPECT_FALSE(form->isVisible());
}

TEST_F(WizardRun, WhileAServerListsACalendarTheWindowAnswersAndCancelStopsTheListing)
{
    // A CalDAV account whose server finds its calendar but never answers the listing.
    caldavtest::FakeDavServer server([](const caldavtest::FakeRequest& request) {
        if (request.method != "REPORT")
            return caldavtest::OneCalendarDiscovery(request);
        caldavtest::FakeReply never;
        never.action = caldavtest::FakeReply::Action::Hang;
        return never;
    });
    // The account is added with the store's command-line tool, run in the temp folder. The window
    // is then made new, so its session sees the account.
    const auto added = testing::RunProcess({VEXSTORE_PATH, "account", "add", "slow", server.Url("/")}, {}, temp.Path());
    ASSERT_EQ(added.exitStatus, 0) << added.err;
    NewWindow();
    const std::string out = temp / "out/";
    fs::create_directories(out);
    GoToFinish(kTaskExport, "\\\\slow\\Cal", out);

    // The window's events run while the listing waits; the user presses Cancel then.
    bool pressed = false;
    // The pump presses Cancel only once the server has received the listing request.
    auto listingAsked = [&] {
        const auto requests = server.Requests();
        return std::any_of(requests.begin(), requests.end(), [](const auto& r) { return r.method == "REPORT"; });
    };
    platform::SetMessagePump(
        [&] {
            QCoreApplication::processEvents();
            if (!pressed && listingAsked()) {
                pressed = true;
                dialogs::SetNextAnswer(dialogs::Answer::Yes);
                form->Wizard->Button(WizardButton::Cancel)->click();
            }
        },
        std::chrono::milliseconds(0));
    form->Wizard->Finish();
    platform::SetMessagePump({});
    ASSERT_TRUE(pressed);
    EXPECT_EQ(dialogs::TakeAskedTexts(), std::deque<QString>{QStringLiteral("Do you really want to exit Wizard?")});
    // No count is given because nothing was exported before the cancel; the output folder stays
    // empty.
    EXPECT_EQ(Text(), "The task was cancelled.<p>Click Finish to exit the Wizard.");
    EXPECT_EQ(form->Page5->Subtitle(), "The task was cancelled");
    EXPECT_TRUE(fs::is_empty(out));
    EXPECT_TRUE(Enabled(WizardButton::Finish));
    form->Wizard->Finish();
}

TEST_F(WizardRun, ARejectedFilterLeavesNoFileBehind)
{
    const std::string out = temp / "out/";
    FillFolders(kTaskExport, kCalendar, out);
    form->Wizard->Next();
    form->TimeLimitCheckBox->setChecked(true);
    form->OneFileCheckBox->setChecked(true);
    // This filter has no value after the operator, and the store rejects it. One-file export and
    // the time limit are switched on alongside it.
    form->SFilter = "Subject = ";
    form->Wizard->Next();
    ASSERT_EQ(Page(), form->Page5);
    Finish();
    EXPECT_EQ(Text().rfind("The task failed: ", 0), 0u) << Text();
    // The output folder exists, but the failed export has written nothing into it.
    ASSERT_TRUE(fs::is_directory(out));
    EXPECT_TRUE(fs::is_empty(out)) << fs::directory_iterator(out)->path();
}

} // namespace
} // namespace ostrel

// CalDAV accounts as message stores of the real store library, loaded by path as the program
// loads it, against radicale on loopback.
#include "outlook/RdoOperations.h"
#include "platform/Exceptions.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/storecaldav/CalDavSandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>

namespace caldavstoretest {
namespace {

namespace com = ostrel::com;
using ostrel::outlook::RdoAppointment;
using ostrel::outlook::RdoFolder;
using ostrel::outlook::RdoItems;
using ostrel::outlook::RdoSession;
using ostrel::testing::ScopedEnv;

// The account "work" that SetUp adds and the calendar whose display name the sandbox sets to
// "Work". In C++ the literal is two backslashes, the account, one backslash, then the calendar
// name.
constexpr const char* kWork = "\\\\work\\Work";

// Turns each byte into two upper-case hex digits, high nibble first. For example, "work" (bytes
// 0x77 0x6F 0x72 0x6B) becomes "776F726B". Store IDs and entry IDs are expected to equal this
// form.
std::string Hex(const std::string& text)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// Builds a one-event calendar text with CRLF line ends. The event starts at hour:00 UTC and ends
// at hour:30 on a fixed day, so the hour orders the events by start.
std::string Event(const std::string& uid, const std::string& summary, int hour = 9)
{
    // Pads the hour to two digits: 9 gives "09" and 11 gives "11". Only hours 0 to 23 make a valid
    // time.
    const std::string h = (hour < 10 ? "0" : "") + std::to_string(hour);
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Ostrel tests//EN\r\nBEGIN:VEVENT\r\nUID:" + uid
           + "\r\nDTSTAMP:20240101T000000Z\r\nDTSTART:20240402T" + h + "0000Z\r\nDTEND:20240402T" + h
           + "3000Z\r\nSUMMARY:" + summary + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// Each test gets a sandbox of its own as a member, so profiles, accounts and radicale data are
// never shared between tests.
class CalDavStore : public ::testing::Test {
protected:
    // The accounts are added through the command-line tool before any session is opened. The three
    // variables are then set in this process too, because the store library runs inside the test
    // and must find the sandbox profile and no session bus.
    void SetUp() override
    {
        if (!sandbox_.server.Running())
            GTEST_SKIP() << sandbox_.server.Why();
        // An empty password makes AddAccount use the server's real one.
        ASSERT_EQ(sandbox_.AddAccount().exitStatus, 0);
        // An account whose server is not there: port 1 on loopback refuses every connection.
        ASSERT_EQ(sandbox_.VexStore({"account", "add", "offline", "http://127.0.0.1:1/", "bob"}, "pw\n").exitStatus, 0);
        // Copies the values that Environment() builds, so the in-process library and the spawned
        // tool see the same profile. env_ holds them for the fixture's lifetime.
        for (const char* name : {"VEXSTORE_PROFILE", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
            env_.emplace_back(std::make_unique<ScopedEnv>(name, sandbox_.Environment().at(name)));
    }

    // Throws std::runtime_error when the shared library will not create a session. Otherwise it
    // returns a session that is already logged on, and each caller logs it off itself.
    static RdoSession Session()
    {
        ostrel::com::ComPtr<com::IRDOSession> raw;
        if (storetest::StoreLibrary::Shared().CreateSession(raw) != com::S_OK)
            throw std::runtime_error("no store session");
        RdoSession session(std::move(raw));
        session.Logon();
        return session;
    }

    // Imports the text into a new item of the folder and saves it.
    RdoAppointment Save(const RdoItems& items, const std::string& text)
    {
        // in.ics is overwritten on every call. The text has to be imported before the next Save
        // reuses the file.
        const std::string file = sandbox_.root / "in.ics";
        ostrel::testing::WriteFile(file, text);
        // Add only creates the item in memory. Import replaces its content with the file's event,
        // and the item reaches the calendar only when Save runs, as the later fresh sessions show.
        const RdoAppointment item = items.Add("IPM.Appointment").Appointment();
        item.Import(file, com::olICal);
        item.Save();
        return item;
    }

    // Exports the item as iCalendar and returns the text. Tests use it to see which UID the item
    // was stored under.
    std::string Saved(const RdoAppointment& item)
    {
        const std::string file = sandbox_.root / "out.ics";
        item.SaveAs(file, com::olICal);
        return ostrel::testing::ReadFile(file);
    }

    // The message of what the call raised; a failure when it raised nothing.
    template <typename Call>
    static std::string ErrorOf(Call call)
    {
        // Only ostrel::Exception is caught. Any other exception leaves the test as an error.
        try {
            call();
        } catch (const ostrel::Exception& e) {
            return e.what();
        }
        // The empty result also makes any later find() return npos, so the caller's EXPECT_NE on
        // the message fails too.
        ADD_FAILURE() << "no error";
        return {};
    }

    CalDavSandbox sandbox_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// Records the paths it is shown and chooses none.
class ListingPicker final : public com::IVexFolderPicker {
public:
    // Answers for IUnknown and IVexFolderPicker only. For any other interface it clears *obj, as
    // COM requires.
    com::HRESULT QueryInterface(const com::IID& iid, void** obj) override
    {
        if (iid == com::IID_IUnknown || iid == com::IID_IVexFolderPicker) {
            *obj = static_cast<com::IVexFolderPicker*>(this);
            return com::S_OK;
        }
        *obj = nullptr;
        return com::E_NOINTERFACE;
    }
    // The picker lives on the test's stack, so the counts are fixed numbers and Release never
    // frees it.
    com::ULONG AddRef() override { return 2; }
    com::ULONG Release() override { return 1; }
    // Keeps a copy of all `count` paths. Setting chosen to -1 picks nothing, which PickFolder
    // reports as an empty optional.
    com::HRESULT ChooseFolder(const char* const* paths, std::int32_t count, std::int32_t* chosen) override
    {
        shown.assign(paths, paths + count);
        *chosen = -1;
        return com::S_OK;
    }
    std::vector<std::string> shown;
};

// Logging on must succeed even though "offline" points at a port that refuses connections.
TEST_F(CalDavStore, AccountsAreMessageStoresWhoseCalendarsAreFoldersAndAnUnreachableOneHarmsNothing)
{
    // Logon contacts nothing: the account whose server is away does not stop it.
    RdoSession session = Session();
    const RdoFolder work = session.GetFolderFromPath(kWork);
    EXPECT_EQ(work.Name(), "Work");
    EXPECT_EQ(work.FolderPath(), kWork);
    // The store ID is the hex of the account name, and the entry ID is the hex of the calendar's
    // path on the server.
    EXPECT_EQ(work.StoreID(), Hex("work"));
    EXPECT_EQ(work.EntryID(), Hex(sandbox_.server.CalendarPath("work")));
    // An ID pair found by path leads back to the same folder.
    EXPECT_EQ(session.GetFolderFromID(work.EntryID(), work.StoreID()).FolderPath(), kWork);
    // Both the account part and the calendar part are matched regardless of case.
    EXPECT_EQ(session.GetFolderFromPath("\\\\WORK\\work").FolderPath(), kWork) << "names compare without case";
    // The embedded store is where it was.
    EXPECT_EQ(session.GetFolderFromPath("\\\\Personal Folders\\Calendar").Name(), "Calendar");

    // The picker lists the embedded folders and the reachable calendars.
    ListingPicker picker;
    // The picker is cleared again right after use, so the session keeps no pointer to the local
    // object.
    session.SetFolderPicker(&picker);
    EXPECT_FALSE(session.PickFolder().has_value());
    session.SetFolderPicker(nullptr);
    EXPECT_NE(std::find(picker.shown.begin(), picker.shown.end(), kWork), picker.shown.end());
    EXPECT_NE(std::find(picker.shown.begin(), picker.shown.end(), "\\\\Personal Folders\\Calendar"), picker.shown.end());
    // rfind(…, 0) tests for a prefix. No listed path may belong to the unreachable account.
    EXPECT_EQ(std::count_if(picker.shown.begin(), picker.shown.end(),
                            [](const std::string& p) { return p.rfind("\\\\offline", 0) == 0; }),
              0);

    // Opening a folder of the unreachable account names the account, the server and the reason.
    const std::string error = ErrorOf([&] { session.GetFolderFromPath("\\\\offline\\Work"); });
    // The account name appears in quotes in the message.
    EXPECT_NE(error.find("\"offline\""), std::string::npos) << error;
    EXPECT_NE(error.find("http://127.0.0.1:1"), std::string::npos) << error;
    EXPECT_NE(error.find("cannot be reached: "), std::string::npos) << error;
    // The account's password "pw" must not leak into the message.
    EXPECT_EQ(error.find("pw"), std::string::npos) << error;
    // An unknown calendar on a reachable account is an error that names the calendar in quotes.
    EXPECT_NE(ErrorOf([&] { session.GetFolderFromPath("\\\\work\\Holidays"); }).find("\"Holidays\""), std::string::npos);
    session.Logoff();
}

TEST_F(CalDavStore, ItemsAreTheCalendarsObjectsFilteredAndSortedInTheLibrary)
{
    {
        // Saved in a session of its own and logged off, so the second session reads the items from
        // the server.
        RdoSession session = Session();
        const RdoItems items = session.GetFolderFromPath(kWork).Items();
        // Start hours 11, 10 and 9 make the start order Gamma, Alpha, Beta. That differs from the
        // subject order, so the Sort is really tested.
        Save(items, Event("b-1@ostrel.test", "Beta", 11));
        Save(items, Event("a-1@ostrel.test", "Alpha", 10));
        Save(items, Event("c-1@ostrel.test", "Gamma", 9));
        session.Logoff();
    }
    RdoSession session = Session();
    const RdoFolder work = session.GetFolderFromPath(kWork);
    RdoItems items = work.Items();
    ASSERT_EQ(items.Count(), 3);
    // Sorting by Start ascending gives Gamma (9), Alpha (10), Beta (11). Item() counts from 1.
    items.Sort("Start");
    EXPECT_EQ(items.Item(1).Appointment().Subject(), "Gamma");
    // Subjects compare as text. Alpha is below 'B' and drops out, and the sorted order Gamma, Beta
    // is kept.
    const RdoItems restricted = items.Restrict("[Subject] >= 'B'");
    ASSERT_EQ(restricted.Count(), 2);
    EXPECT_EQ(restricted.Item(1).Appointment().Subject(), "Gamma");
    EXPECT_EQ(restricted.Item(2).Appointment().Subject(), "Beta");

    // An item is one object: its EntryID is the hex of the object's href, and it is found again.
    const RdoAppointment beta = restricted.Item(2).Appointment();
    // The href is the calendar path plus the UID with '@' percent-encoded as %40, plus ".ics".
    EXPECT_EQ(beta.EntryID(), Hex(sandbox_.server.CalendarPath("work") + "b-1%40ostrel.test.ics"));
    EXPECT_EQ(session.GetMessageFromID(beta.EntryID(), work.StoreID()).Appointment().Subject(), "Beta");
    EXPECT_NE(Saved(beta).find("UID:b-1@ostrel.test"), std::string::npos);

    // A second listing in the session sees what changed on the server meanwhile.
    {
        // The other session adds Delta and deletes the first item of its unsorted listing. The
        // expected subjects below show that item is Beta.
        RdoSession other = Session();
        const RdoItems theirs = other.GetFolderFromPath(kWork).Items();
        Save(theirs, Event("d-1@ostrel.test", "Delta"));
        theirs.Item(1).Appointment().Delete();
        other.Logoff();
    }
    // The listing read earlier is not refreshed. Only a new Items() call goes back to the server.
    EXPECT_EQ(items.Count(), 3) << "a listing already read stays as it was read";
    const RdoItems again = work.Items();
    EXPECT_EQ(again.Count(), 3);
    std::vector<std::string> subjects;
    for (std::int32_t i = 1; i <= again.Count(); ++i)
        subjects.push_back(again.Item(i).Appointment().Subject());
    // The order of the new listing is not fixed, so the subjects are sorted before comparing.
    std::sort(subjects.begin(), subjects.end());
    EXPECT_EQ(subjects, (std::vector<std::string>{"Alpha", "Delta", "Gamma"}));
    session.Logoff();
}

TEST_F(CalDavStore, AnObjectChangedBehindTheProgramsBackIsNeitherOverwrittenNorDeleted)
{
    RdoSession session = Session();
    const RdoItems items = session.GetFolderFromPath(kWork).Items();
    Save(items, Event("x-1@ostrel.test", "Original"));
    // Read before the other session changes the object, so this copy carries the state as it was
    // first read.
    const RdoAppointment mine = items.Item(1).Appointment();

    {
        RdoSession other = Session();
        // A second session changes the same object on the server.
        const RdoAppointment theirs = other.GetFolderFromPath(kWork).Items().Item(1).Appointment();
        const std::string file = sandbox_.root / "theirs.ics";
        ostrel::testing::WriteFile(file, Event("x-1@ostrel.test", "Changed elsewhere"));
        theirs.Import(file, com::olICal);
        theirs.Save();
        other.Logoff();
    }

    const std::string file = sandbox_.root / "mine.ics";
    ostrel::testing::WriteFile(file, Event("x-1@ostrel.test", "Mine"));
    mine.Import(file, com::olICal);
    // The save is refused because the object changed since `mine` was read. The message names the
    // subject as it was read ("Original") and the object's href.
    const std::string saveError = ErrorOf([&] { mine.Save(); });
    EXPECT_NE(saveError.find("\"Original\""), std::string::npos) << saveError;
    EXPECT_NE(saveError.find("x-1%40ostrel.test.ics"), std::string::npos) << saveError;
    EXPECT_NE(saveError.find("changed on the server since it was read"), std::string::npos) << saveError;
    // Deleting the stale copy is refused as well, and names the href.
    const std::string deleteError = ErrorOf([&] { mine.Delete(); });
    EXPECT_NE(deleteError.find("x-1%40ostrel.test.ics"), std::string::npos) << deleteError;
    session.Logoff();

    RdoSession fresh = Session();
    const RdoItems now = fresh.GetFolderFromPath(kWork).Items();
    // A fresh session sees only the other session's change.
    ASSERT_EQ(now.Count(), 1);
    EXPECT_EQ(now.Item(1).Appointment().Subject(), "Changed elsewhere");
    fresh.Logoff();
}

TEST_F(CalDavStore, ACalendarHoldsAUidOnceSoACopyGetsANewOneUntilTheHolderIsDeleted)
{
    {
        RdoSession session = Session();
        const RdoItems items = session.GetFolderFromPath(kWork).Items();
        // All three events share one UID. The calendar keeps the first under it, and each copy is
        // stored under a new UID.
        const RdoAppointment first = Save(items, Event("same@ostrel.test", "First"));
        const RdoAppointment copy = Save(items, Event("same@ostrel.test", "Copy"));
        Save(items, Event("same@ostrel.test", "Second copy"));
        ASSERT_EQ(items.Count(), 3);
        EXPECT_NE(first.EntryID(), copy.EntryID());
        // The copy's exported text no longer carries the shared UID.
        EXPECT_EQ(Saved(copy).find("UID:same@ostrel.test"), std::string::npos) << "stored under a new UID";

        // Replacing (save the new one, delete the old one) gives the UID back to the copy saved first.
        first.Delete();
        session.Logoff();
    }

    // The log names the copy that kept a new UID, once the session and its objects are gone.
    const std::string log = ostrel::testing::ReadFile(sandbox_.StoreLog());
    EXPECT_NE(log.find("the calendar holds the UID \"same@ostrel.test\" already; the copy of \"Second copy\" is stored "
                       "under the UID"),
              std::string::npos)
        << log;
    // "Copy" got the UID back, so no log entry names it.
    EXPECT_EQ(log.find("the copy of \"Copy\""), std::string::npos) << log;

    RdoSession fresh = Session();
    const RdoItems now = fresh.GetFolderFromPath(kWork).Items();
    ASSERT_EQ(now.Count(), 2);
    std::map<std::string, RdoAppointment> bySubject;
    for (std::int32_t i = 1; i <= now.Count(); ++i) {
        const RdoAppointment a = now.Item(i).Appointment();
        bySubject.emplace(a.Subject(), a);
    }
    ASSERT_EQ(bySubject.count("Copy"), 1u);
    ASSERT_EQ(bySubject.count("Second copy"), 1u);
    // The "\r\n" makes this an exact match on the UID line, not a match on a longer UID with the
    // same start.
    EXPECT_NE(Saved(bySubject.at("Copy")).find("UID:same@ostrel.test\r\n"), std::string::npos);
    // Holding the UID again also gives "Copy" the href built from that UID.
    EXPECT_EQ(bySubject.at("Copy").EntryID(), Hex(sandbox_.server.CalendarPath("work") + "same%40ostrel.test.ics"));
    EXPECT_EQ(Saved(bySubject.at("Second copy")).find("UID:same@ostrel.test\r\n"), std::string::npos);
    fresh.Logoff();
}

} // namespace
} // namespace caldavstoretest

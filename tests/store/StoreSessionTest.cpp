// The session end to end through the loaded library: profiles, default folders, folder
// lookups, the folder picker, the bitness of a profile and the class factory's answers.
#include "StoreTestSupport.h"

#include "outlook/uRedemptionLoader.h"

#include <sqlite3.h>

#include <set>
#include <vector>

namespace storetest {
namespace {

using ostrel::outlook::RdoSession;

// The eleven folders a new profile holds under the store root. The first test opens each of them,
// and the picker test expects exactly this many paths to be offered.
const std::vector<std::string> kDefaultFolders = {"Calendar", "Contacts", "Deleted Items", "Drafts",
                                                  "Inbox",    "Journal",  "Junk E-mail",   "Notes",
                                                  "Outbox",   "Sent Items", "Tasks"};

// Accepts only 32 characters drawn from digits and uppercase A to F. "abc" fails on length, and a
// lowercased identifier of 32 characters fails on the character set.
bool IsHexId(const std::string& id)
{
    return id.size() == 32 && id.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// INSERT OR REPLACE overwrites any earlier value for the same key, so tests can flip "bitness"
// back and forth. An ASSERT failure here returns only from this helper, and the calling test
// carries on.
void SetProfileSetting(const fs::path& profile, const char* key, const char* value)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(profile.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO settings(key, value) VALUES(?1, ?2)", -1, &stmt, nullptr),
              SQLITE_OK);
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's strings need not outlive the
    // statement.
    sqlite3_bind_text(stmt, 1, key, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, value, -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

using SessionTest = StoreFixture;

// Opens each default folder by path and checks its identifiers. All folders must share one store
// identifier, their entry identifiers must all differ, and each pair must reopen the same folder.
TEST_F(SessionTest, NewProfileHoldsTheDefaultFoldersOfAMessageStore)
{
    EXPECT_TRUE(fs::exists(profile_));
    std::set<std::string> entryIds;
    std::string storeId;
    for (const std::string& name : kDefaultFolders) {
        SCOPED_TRACE(name);
        const std::string path = "\\\\Personal Folders\\" + name;
        const auto folder = session_.GetFolderFromPath(path);
        EXPECT_EQ(folder.Name(), name);
        EXPECT_EQ(folder.FolderPath(), path);
        EXPECT_TRUE(IsHexId(folder.EntryID())) << folder.EntryID();
        EXPECT_TRUE(IsHexId(folder.StoreID())) << folder.StoreID();
        // The first folder's store identifier becomes the reference that every later folder is
        // compared with.
        if (storeId.empty())
            storeId = folder.StoreID();
        EXPECT_EQ(folder.StoreID(), storeId);
        entryIds.insert(folder.EntryID());
        // The pair of identifiers opens the same folder again, in either letter case.
        std::string lower = folder.EntryID();
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(session_.GetFolderFromID(folder.EntryID(), storeId).Name(), name);
        // A lowercased entry identifier with an empty store identifier still finds the folder. The
        // lookup needs neither the store part nor uppercase.
        EXPECT_EQ(session_.GetFolderFromID(lower, "").FolderPath(), path);
    }
    // Eleven distinct entries in the set prove that no two folders share an entry identifier.
    EXPECT_EQ(entryIds.size(), kDefaultFolders.size());
    EXPECT_EQ(entryIds.count(storeId), 0u) << "the store has an identifier of its own";
}

TEST_F(SessionTest, FolderPathsAreReadWithoutRegardToCaseAndFailForAnyMissingPart)
{
    EXPECT_EQ(session_.GetFolderFromPath("\\\\personal folders\\CALENDAR").Name(), "Calendar");
    // A trailing backslash after the folder name is accepted.
    EXPECT_EQ(session_.GetFolderFromPath("\\\\Personal Folders\\Sent Items\\").Name(), "Sent Items");
    // Each of these must fail with MAPI_E_NOT_FOUND and a non-empty message. The last one shows
    // that quotes are matched as part of a folder name.
    const char* missing[] = {
        "",                                          // nothing
        "Calendar",                                  // no store part
        "\\Personal Folders\\Calendar",              // one backslash
        "\\\\Personal Folders",                      // the store alone names no folder
        "\\\\Other Store\\Calendar",                 // unknown store
        "\\\\Personal Folders\\Kalender",            // unknown folder
        "\\\\Personal Folders\\Calendar\\Holidays",  // unknown subfolder
        "\\\\Personal Folders\\Calendar' OR '1'='1", // a name, not a query
    };
    for (const char* path : missing) {
        SCOPED_TRACE(path);
        std::string message;
        // CodeOf returns S_OK when no EOleSysError is raised. A path that resolves by mistake
        // therefore shows up as S_OK instead of the expected code.
        EXPECT_EQ(CodeOf([&] { session_.GetFolderFromPath(path); }, &message), com::MAPI_E_NOT_FOUND);
        EXPECT_FALSE(message.empty());
    }
}

// Entry identifiers that are empty or not hexadecimal fail as invalid. A well-formed unknown
// identifier, or a valid folder with a wrong store identifier, fails as not found. A malformed
// store identifier also gives not found, not invalid.
TEST_F(SessionTest, FolderIdentifiersThatAreEmptyMalformedOrStaleFail)
{
    const auto calendar = Calendar();
    const std::string storeId = calendar.StoreID();
    struct Case {
        const char* what;
        std::string entryId, storeId;
        com::HRESULT code;
    } cases[] = {
        {"empty", "", storeId, com::MAPI_E_INVALID_ENTRYID},
        {"not hexadecimal", "XYZ", storeId, com::MAPI_E_INVALID_ENTRYID},
        {"quote", "00'--", storeId, com::MAPI_E_INVALID_ENTRYID},
        {"unknown", std::string(32, 'A'), storeId, com::MAPI_E_NOT_FOUND},
        {"another store", calendar.EntryID(), std::string(32, 'B'), com::MAPI_E_NOT_FOUND},
        {"malformed store", calendar.EntryID(), "no store", com::MAPI_E_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CodeOf([&] { session_.GetFolderFromID(c.entryId, c.storeId); }), c.code);
    }
}

TEST_F(SessionTest, StoredItemsOutliveTheSessionAndFolderIdentitiesStay)
{
    const auto item = ImportSaved("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:p1\r\n"
                                  "DTSTART:20240101T100000Z\r\nSUMMARY:Kept\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    const std::string entryId = item.EntryID();
    const std::string folderId = Calendar().EntryID();
    const std::string storeId = Calendar().StoreID();
    // Logoff and then Clear drop the only session object. The lookups below therefore go through a
    // brand-new session on the same profile file.
    session_.Logoff();
    session_.Clear();

    ComPtr<com::IRDOSession> raw;
    ASSERT_EQ(StoreLibrary::Shared().CreateSession(raw), com::S_OK);
    RdoSession again(std::move(raw));
    again.Logon();
    EXPECT_EQ(again.GetFolderFromID(folderId, storeId).Name(), "Calendar");
    EXPECT_EQ(again.GetMessageFromID(entryId, storeId).Appointment().Subject(), "Kept");
    // A count of one shows the saved appointment is the folder's only item, stored once.
    EXPECT_EQ(again.GetFolderFromID(folderId, storeId).Items().Count(), 1);
    again.Logoff();
}

TEST_F(SessionTest, LogonWithoutAProfileVariableUsesTheDataHome)
{
    session_.Logoff();
    // Without the profile variable, Logon must pick a default file under the data home and create
    // it there.
    unsetenv("VEXSTORE_PROFILE");
    struct Case {
        const char* what;
        bool xdg;
        fs::path expected;
    } cases[] = {
        {"XDG_DATA_HOME", true, temp_ / "home" / "data" / "Vexora" / "Store" / "default.vexstore"},
        {"HOME", false, temp_ / "home" / ".local" / "share" / "Vexora" / "Store" / "default.vexstore"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The second case also removes XDG_DATA_HOME, so the path falls back to HOME/.local/share.
        // The cases must run in this order because the first needs the variable the fixture set.
        if (!c.xdg)
            unsetenv("XDG_DATA_HOME");
        ComPtr<com::IRDOSession> raw;
        ASSERT_EQ(StoreLibrary::Shared().CreateSession(raw), com::S_OK);
        RdoSession session(std::move(raw));
        session.Logon();
        // The file exists only because this Logon created it, since the fixture's profile lives
        // elsewhere.
        EXPECT_TRUE(fs::exists(c.expected));
        EXPECT_EQ(session.GetFolderFromPath("\\\\Personal Folders\\Inbox").Name(), "Inbox");
        session.Logoff();
    }
}

TEST_F(SessionTest, VersionTextNamesTheStoreAndCallsBeforeLogonFail)
{
    EXPECT_NE(session_.Version().find("Vexora Store"), std::string::npos);
    ComPtr<com::IRDOSession> raw;
    ASSERT_EQ(StoreLibrary::Shared().CreateSession(raw), com::S_OK);
    // This session is never logged on, so every folder or message lookup must fail with
    // VEX_E_NOT_LOGGED_ON.
    RdoSession fresh(std::move(raw));
    std::string message;
    EXPECT_EQ(CodeOf([&] { fresh.GetFolderFromPath("\\\\Personal Folders\\Calendar"); }, &message),
              com::VEX_E_NOT_LOGGED_ON);
    EXPECT_NE(message.find("not logged on"), std::string::npos);
    EXPECT_EQ(CodeOf([&] { fresh.GetMessageFromID(std::string(32, 'A'), ""); }), com::VEX_E_NOT_LOGGED_ON);
    // Logoff on a session that never logged on, and then again, must not raise.
    fresh.Logoff();  // logging off twice is harmless
    fresh.Logoff();
}

TEST_F(SessionTest, AProfileThatIsNotAStoreFailsWithAMessage)
{
    session_.Logoff();
    // This file is not a store. Logon must fail with VEX_E_STORE, name the file in its message and
    // leave every byte as it was.
    const fs::path junk = Write("junk.vexstore", std::string(4096, '\x5A'));
    setenv("VEXSTORE_PROFILE", junk.c_str(), 1);
    ComPtr<com::IRDOSession> raw;
    ASSERT_EQ(StoreLibrary::Shared().CreateSession(raw), com::S_OK);
    RdoSession session(std::move(raw));
    std::string message;
    EXPECT_EQ(CodeOf([&] { session.Logon(); }, &message), com::VEX_E_STORE);
    EXPECT_NE(message.find("junk.vexstore"), std::string::npos) << message;
    EXPECT_EQ(Read(junk), std::string(4096, '\x5A'));  // left as it was
}

// A host picker that answers with a fixed choice and remembers what it was shown.
class ScriptedPicker final : public com::IVexFolderPicker {
public:
    explicit ScriptedPicker(std::string answer) : answer_(std::move(answer)) {}
    com::HRESULT QueryInterface(const com::IID& iid, void** obj) override
    {
        if (iid == com::IID_IUnknown || iid == com::IID_IVexFolderPicker) {
            *obj = static_cast<com::IVexFolderPicker*>(this);
            AddRef();
            return com::S_OK;
        }
        *obj = nullptr;
        return com::E_NOINTERFACE;
    }
    com::ULONG AddRef() override { return ++refs_; }
    // Release never deletes, because the object lives on the test's stack. Starting refs_ at 1
    // lets the test check that the session gave back every reference it took.
    com::ULONG Release() override { return --refs_; }  // lives on the test's stack
    // Records the offered paths and answers -1, meaning cancel, unless one path equals the
    // scripted answer. The answer "out of range" yields count, one past the last index; with
    // eleven paths that is 11.
    com::HRESULT ChooseFolder(const char* const* paths, std::int32_t count, std::int32_t* chosen) override
    {
        shown_.assign(paths, paths + count);
        *chosen = -1;
        if (answer_ == "out of range")
            *chosen = count;
        for (std::int32_t i = 0; i < count; ++i)
            if (shown_[static_cast<std::size_t>(i)] == answer_)
                *chosen = i;
        return com::S_OK;
    }
    const std::vector<std::string>& Shown() const { return shown_; }
    com::ULONG refs_ = 1;

private:
    std::string answer_;
    std::vector<std::string> shown_;
};

TEST_F(SessionTest, FolderPickerAsksTheRegisteredHostAndReturnsNothingOnCancel)
{
    // With no picker registered, PickFolder returns an empty optional instead of raising.
    EXPECT_FALSE(session_.PickFolder().has_value()) << "no picker registered";

    ScriptedPicker chooseTasks("\\\\Personal Folders\\Tasks");
    session_.SetFolderPicker(&chooseTasks);
    const auto picked = session_.PickFolder();
    ASSERT_TRUE(picked.has_value());
    EXPECT_EQ(picked->Name(), "Tasks");
    // The picker is offered one path per default folder of the new profile.
    EXPECT_EQ(chooseTasks.Shown().size(), kDefaultFolders.size());

    ScriptedPicker cancel("");
    session_.SetFolderPicker(&cancel);
    EXPECT_FALSE(session_.PickFolder().has_value());
    // The replaced picker is back at its starting count of 1, so SetFolderPicker released the
    // reference it had taken.
    EXPECT_EQ(chooseTasks.refs_, 1u) << "the replaced picker is released";

    ScriptedPicker broken("out of range");
    session_.SetFolderPicker(&broken);
    // An index equal to the count is refused with E_INVALIDARG.
    EXPECT_EQ(CodeOf([&] { session_.PickFolder(); }), com::E_INVALIDARG);

    // Passing null unregisters the current picker, which must be released as well. PickFolder then
    // behaves as if none was registered.
    session_.SetFolderPicker(nullptr);
    EXPECT_FALSE(session_.PickFolder().has_value());
    EXPECT_EQ(broken.refs_, 1u);
}

TEST_F(SessionTest, AProfileOfTheOtherBitnessIsRefusedByTheClassFactory)
{
    session_.Logoff();
    // On a 64-bit build pointers are 8 bytes, so "other" is "32" and "same" is "64"; a 32-bit
    // build swaps them.
    const char* other = sizeof(void*) == 8 ? "32" : "64";
    const char* same = sizeof(void*) == 8 ? "64" : "32";
    SetProfileSetting(profile_, "bitness", other);
    ComPtr<com::IRDOSession> refused;
    // The factory refuses to create a session for a profile marked with the other bitness and
    // leaves the out pointer empty.
    EXPECT_EQ(StoreLibrary::Shared().CreateSession(refused), com::CO_E_WRONGOSFORAPP);
    EXPECT_FALSE(refused);

    // A session made before the profile changed refuses to log on to it as well.
    SetProfileSetting(profile_, "bitness", same);
    ComPtr<com::IRDOSession> raw;
    ASSERT_EQ(StoreLibrary::Shared().CreateSession(raw), com::S_OK);
    RdoSession session(std::move(raw));
    // The session already exists when the setting changes. The refusal below shows that Logon
    // reads the setting again.
    SetProfileSetting(profile_, "bitness", other);
    EXPECT_EQ(CodeOf([&] { session.Logon(); }), com::CO_E_WRONGOSFORAPP);

    SetProfileSetting(profile_, "bitness", same);
    // With the matching bitness restored, the same session object logs on normally.
    session.Logon();
    EXPECT_EQ(session.GetFolderFromPath("\\\\Personal Folders\\Calendar").Name(), "Calendar");
    session.Logoff();
}

TEST(StoreClassFactory, AnswersOnlyItsClassAndRefusesAggregation)
{
    const auto getClassObject = StoreLibrary::Shared().GetClassObject();
    const com::CLSID unknownClass{0x741BEEFD, 0xAEC0, 0x4AFF, {0x84, 0xAF, 0x4F, 0x61, 0xD1, 0x5F, 0x55, 0x26}};
    // A non-null dummy value, so the check below proves that the failing call resets the out
    // pointer.
    void* obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(getClassObject(unknownClass, com::IID_IClassFactory, &obj), com::CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(obj, nullptr);
    // A null out pointer fails with E_POINTER before any interface is considered.
    EXPECT_EQ(getClassObject(com::CLSID_RDOSession, com::IID_IClassFactory, nullptr), com::E_POINTER);
    // The class object answers only for the factory interface, not for a session interface
    // directly.
    EXPECT_EQ(getClassObject(com::CLSID_RDOSession, com::IID_IRDOSession, &obj), com::E_NOINTERFACE);

    ComPtr<com::IClassFactory> factory;
    ASSERT_EQ(getClassObject(com::CLSID_RDOSession, com::IID_IClassFactory, factory.PutVoid()), com::S_OK);
    ComPtr<com::IUnknown> outer;
    // Any IUnknown can serve as the outer object; the factory's own is used.
    ASSERT_EQ(factory->QueryInterface(com::IID_IUnknown, outer.PutVoid()), com::S_OK);
    ComPtr<com::IUnknown> aggregated;
    // A non-null outer object makes CreateInstance refuse with CLASS_E_NOAGGREGATION and leave the
    // result empty.
    EXPECT_EQ(factory->CreateInstance(outer.Get(), com::IID_IUnknown, aggregated.PutVoid()), com::CLASS_E_NOAGGREGATION);
    EXPECT_FALSE(aggregated);
    // The session answers its picker registry as well.
    ComPtr<com::IRDOSession> session;
    ASSERT_EQ(factory->CreateInstance(nullptr, com::IID_IRDOSession, session.PutVoid()), com::S_OK);
    ComPtr<com::IVexPickerRegistry> registry;
    // The same session object answers the picker registry interface but not a folder interface.
    EXPECT_EQ(session.As(com::IID_IVexPickerRegistry, registry), com::S_OK);
    ComPtr<com::IRDOFolder> notAFolder;
    EXPECT_EQ(session.As(com::IID_IRDOFolder, notAFolder), com::E_NOINTERFACE);
}

TEST(StoreExports, OnlyTheTwoEntriesAreExported)
{
    auto& library = StoreLibrary::Shared();
    // The two entry points through which a host loads the library and asks whether it may be
    // unloaded.
    EXPECT_NE(library.Symbol("DllGetClassObject"), nullptr);
    EXPECT_NE(library.Symbol("DllCanUnloadNow"), nullptr);
    // Internal functions stay hidden (mangled names of two of them).
    EXPECT_EQ(library.Symbol("_ZN8vexstore22NewSessionClassFactoryEv"), nullptr);
    EXPECT_EQ(library.Symbol("_ZN8vexstore10NewEntryIdB5cxx11Ev"), nullptr);
}

TEST_F(SessionTest, TheLibraryMayBeUnloadedOnlyWhenNoObjectIsLeft)
{
    const auto canUnloadNow = reinterpret_cast<com::DllCanUnloadNowFn>(StoreLibrary::Shared().Symbol("DllCanUnloadNow"));
    ASSERT_NE(canUnloadNow, nullptr);
    {
        // The Items collection outlives the session's Clear inside this scope. While it lives,
        // DllCanUnloadNow says S_FALSE; once the scope closes, no object remains and it says S_OK.
        const auto items = Calendar().Items();
        session_.Logoff();
        session_.Clear();
        EXPECT_EQ(canUnloadNow(), com::S_FALSE) << "a collection is still held";
    }
    EXPECT_EQ(canUnloadNow(), com::S_OK);
}

// The program's own loader, pointed at the library: the session it makes works, and a profile
// of the other bitness gives the error the start-up answers with the companion program.
TEST_F(SessionTest, TheProgramsLoaderCreatesSessionsAndReportsTheOtherBitness)
{
    StoreLibrary::Shared();  // keeps the library mapped when the loader lets it go
    session_.Logoff();
    {
        ostrel::TRedemptionLoader loader;
        // The loader gets the same library path that StoreLibrary opened.
        loader.SetDllLocation64Bit(VEXRE64_PATH);
        RdoSession session(loader.new_RDOSession());
        session.Logon();
        EXPECT_EQ(session.GetFolderFromPath("\\\\Personal Folders\\Calendar").Name(), "Calendar");
        session.Logoff();
    }
    // The profile now claims the other bitness, so the loader's session creation must fail.
    SetProfileSetting(profile_, "bitness", sizeof(void*) == 8 ? "32" : "64");
    ostrel::TRedemptionLoader loader;
    loader.SetDllLocation64Bit(VEXRE64_PATH);
    try {
        // Creating the session must throw; reaching the next line means it did not.
        loader.new_RDOSession();
        ADD_FAILURE() << "the session was created";
    } catch (const ostrel::EOleSysError& e) {
        EXPECT_EQ(e.ErrorCode(), com::CO_E_WRONGOSFORAPP);
        // The exception must report its class name as "EOleSysError", not only its error code.
        EXPECT_STREQ(e.ClassName(), "EOleSysError");
    }
}

} // namespace
} // namespace storetest

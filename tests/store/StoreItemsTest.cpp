// Items of a folder end to end: Add, Import, Save and entry identifiers, lookup by identifier,
// Delete and stale identifiers, positions, Sort and Restrict.
#include "StoreTestSupport.h"

#include <sqlite3.h>

#include <vector>

namespace storetest {
namespace {

using ostrel::outlook::RdoAppointment;
using ostrel::outlook::RdoItems;

// Joins the lines with CRLF and uses the subject as both the SUMMARY and the UID prefix, so two
// events with the same subject share a UID. Any extra lines are inserted verbatim before
// END:VEVENT and must carry their own CRLF.
std::string Event(const std::string& subject, const std::string& start, const std::string& extra = "")
{
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\nBEGIN:VEVENT\r\nUID:" + subject + "@test\r\n"
           "DTSTART:" + start + "\r\nSUMMARY:" + subject + "\r\n" + extra + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// Items are numbered from 1, so the loop runs from 1 up to and including Count(). Index 0 is
// rejected, as the numbering test below shows.
std::vector<std::string> Subjects(const RdoItems& items)
{
    std::vector<std::string> subjects;
    for (std::int32_t i = 1; i <= items.Count(); ++i)
        subjects.push_back(items.Item(i).Appointment().Subject());
    return subjects;
}

using ItemsTest = StoreFixture;

// An appointment has an empty identifier and is not counted in the folder until its first Save
// gives it a 32-character identifier. Saving again keeps that identifier and does not add a copy.
TEST_F(ItemsTest, SavingANewAppointmentAssignsAnEntryIdentifierThatFindsItAgain)
{
    const auto items = Calendar().Items();
    EXPECT_EQ(items.Count(), 0);
    const auto added = items.Add("IPM.Appointment");
    EXPECT_EQ(added.MessageClass(), "IPM.Appointment");
    const auto appointment = added.Appointment();
    EXPECT_EQ(appointment.EntryID(), "") << "no identifier before the first save";
    appointment.Import(Write("a.ics", Event("Dentist", "20240305T083000Z")).string(), com::olICal);
    EXPECT_EQ(items.Count(), 0) << "an unsaved item is not in the folder";
    appointment.Save();
    const std::string id = appointment.EntryID();
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(items.Count(), 1) << "the collection follows the folder";

    // The lookup needs the folder's store identifier as well as the entry identifier. The start
    // read back must equal the OLE date built from DTSTART's fields, 5 March 2024 at 08:30.
    const auto found = session_.GetMessageFromID(id, Calendar().StoreID());
    EXPECT_EQ(found.MessageClass(), "IPM.Appointment");
    EXPECT_EQ(found.Appointment().Subject(), "Dentist");
    EXPECT_EQ(found.Appointment().EntryID(), id);
    EXPECT_DOUBLE_EQ(found.Appointment().Start(), Ole(2024, 3, 5, 8, 30));

    // Saving again keeps the identifier and the single copy.
    appointment.Save();
    EXPECT_EQ(appointment.EntryID(), id);
    EXPECT_EQ(items.Count(), 1);
    // A well-formed store identifier of 32 'C' characters fails with MAPI_E_NOT_FOUND, so the
    // entry identifier alone does not find the item.
    EXPECT_EQ(CodeOf([&] { session_.GetMessageFromID(id, std::string(32, 'C')); }), com::MAPI_E_NOT_FOUND);
}

TEST_F(ItemsTest, OnlyAppointmentsHaveTheAppointmentView)
{
    const auto items = Calendar().Items();
    // The matches are case-insensitive and accept a dot-separated suffix. "IPM.AppointmentX" is
    // rejected, so the prefix must end at a dot. MessageClass returns the class exactly as it was
    // given, case included.
    struct Case {
        const char* messageClass;
        bool appointment;
    } cases[] = {
        {"IPM.Appointment", true},
        {"ipm.appointment", true},
        {"IPM.Appointment.Custom", true},
        {"IPM.AppointmentX", false},
        {"IPM.Note", false},
        {"IPM.Task", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.messageClass);
        const auto item = items.Add(c.messageClass);
        EXPECT_EQ(item.MessageClass(), c.messageClass);
        if (c.appointment)
            EXPECT_NO_THROW(item.Appointment());
        else
            EXPECT_THROW(item.Appointment(), ostrel::EIntfCastError);
    }
}

TEST_F(ItemsTest, ItemsAreNumberedFromOneInTheOrderTheyWereSaved)
{
    for (const char* s : {"first", "second", "third"})
        ImportSaved(Event(s, "20240101T000000Z"));
    const auto items = Calendar().Items();
    EXPECT_EQ(Subjects(items), (std::vector<std::string>{"first", "second", "third"}));
    // 0, -1 and Count()+1 (here 4) all fail with E_INVALIDARG and a message containing "out of
    // range".
    for (std::int32_t bad : {0, -1, 4}) {
        std::string message;
        EXPECT_EQ(CodeOf([&] { items.Item(bad); }, &message), com::E_INVALIDARG) << bad;
        EXPECT_NE(message.find("out of range"), std::string::npos);
    }
    // Items saved through Calendar() stay in that folder, so another folder of the same store
    // stays empty.
    EXPECT_EQ(session_.GetFolderFromPath("\\\\Personal Folders\\Inbox").Items().Count(), 0);
}

TEST_F(ItemsTest, DeleteRemovesTheItemAndItsIdentifierGoesStale)
{
    const auto keep = ImportSaved(Event("keep", "20240101T000000Z"));
    const auto gone = ImportSaved(Event("gone", "20240102T000000Z"));
    const std::string goneId = gone.EntryID();
    const std::string storeId = Calendar().StoreID();
    // otherView is a second object for the same item, taken before the delete. It checks that
    // staleness is found through the store and not only by the object that did the delete.
    const auto otherView = session_.GetMessageFromID(goneId, storeId).Appointment();
    const auto items = Calendar().Items();
    EXPECT_EQ(items.Count(), 2);

    // The collection obtained earlier drops to one item at once, without being fetched again.
    gone.Delete(com::dfSoftDelete);
    EXPECT_EQ(items.Count(), 1);
    EXPECT_EQ(items.Item(1).Appointment().Subject(), "keep");
    EXPECT_EQ(CodeOf([&] { session_.GetMessageFromID(goneId, storeId); }), com::MAPI_E_NOT_FOUND);
    // The deleted object refuses further work; another object for it finds it gone.
    EXPECT_EQ(CodeOf([&] { gone.Subject(); }), com::MAPI_E_NOT_FOUND);
    EXPECT_EQ(CodeOf([&] { gone.Save(); }), com::MAPI_E_NOT_FOUND);
    EXPECT_EQ(CodeOf([&] { otherView.Save(); }), com::MAPI_E_NOT_FOUND);
    EXPECT_EQ(CodeOf([&] { otherView.Delete(); }), com::MAPI_E_NOT_FOUND);
    EXPECT_EQ(items.Count(), 1) << "a stale save does not bring the item back";
    EXPECT_EQ(keep.Subject(), "keep");

    // An item that was never saved can be dropped.
    const auto unsaved = items.Add("IPM.Appointment").Appointment();
    unsaved.Delete();
    EXPECT_EQ(CodeOf([&] { unsaved.Save(); }), com::MAPI_E_NOT_FOUND);
    EXPECT_EQ(items.Count(), 1);
}

TEST_F(ItemsTest, SortIsStableInBothDirectionsAndRejectsUnknownProperties)
{
    // Subjects say the start day and the order of saving.
    ImportSaved(Event("d2-a", "20240102T090000Z", "DESCRIPTION:beta\r\n"));
    ImportSaved(Event("d1-a", "20240101T090000Z", "DESCRIPTION:Alpha\r\n"));
    ImportSaved(Event("d2-b", "20240102T090000Z", "DESCRIPTION:gamma\r\n"));
    ImportSaved(Event("d1-b", "20240101T090000Z", "DESCRIPTION:alpha\r\n"));
    ImportSaved(Event("d3-a", "20240103T090000Z"));
    // Ties keep save order in both directions: ascending by Start gives d1-a before d1-b, and
    // descending still gives d2-a before d2-b instead of a reversed list. Bracketed and lower-case
    // names are accepted. All items share one MessageClass, so that case yields plain save order.
    // In the Body case, d3-a has no description and comes first.
    struct Case {
        const char* property;
        bool descending;
        std::vector<std::string> expected;
    } cases[] = {
        {"Start", false, {"d1-a", "d1-b", "d2-a", "d2-b", "d3-a"}},
        {"[Start]", true, {"d3-a", "d2-a", "d2-b", "d1-a", "d1-b"}},
        {"start", false, {"d1-a", "d1-b", "d2-a", "d2-b", "d3-a"}},
        {"Subject", true, {"d3-a", "d2-b", "d2-a", "d1-b", "d1-a"}},
        {"MessageClass", false, {"d2-a", "d1-a", "d2-b", "d1-b", "d3-a"}},
        {"Body", false, {"d3-a", "d1-a", "d1-b", "d2-a", "d2-b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.property);
        const auto items = Calendar().Items();
        items.Sort(c.property, c.descending);
        EXPECT_EQ(Subjects(items), c.expected);
    }
    // The body, which the listing does not hold, is read for a filter too.
    EXPECT_EQ(Subjects(Calendar().Items().Restrict("Body = 'ALPHA'")), (std::vector<std::string>{"d1-a", "d1-b"}));
    const auto items = Calendar().Items();
    // An empty name, an unclosed bracket and a name followed by a semicolon and more text are all
    // rejected as unknown properties, with VEX_E_UNKNOWN_PROP.
    for (const char* unknown : {"Nonsense", "", "[Start", "Start; DROP TABLE items"}) {
        std::string message;
        EXPECT_EQ(CodeOf([&] { items.Sort(unknown); }, &message), com::VEX_E_UNKNOWN_PROP) << unknown;
        EXPECT_NE(message.find("Unknown property"), std::string::npos);
    }
    // A sorted collection stays sorted when items are added.
    items.Sort("Start");
    ImportSaved(Event("d0-a", "20231231T090000Z"));
    EXPECT_EQ(Subjects(items).front(), "d0-a");
}

TEST_F(ItemsTest, RestrictKeepsTheOrderAndReadsTheExportsDateRange)
{
    ImportSaved(Event("march-late", "20240320T100000Z", "LOCATION:Room 1\r\n"));
    ImportSaved(Event("february", "20240210T100000Z"));
    ImportSaved(Event("march-early", "20240301T000000Z", "LOCATION:room 1\r\n"));
    ImportSaved(Event("april", "20240401T000000Z"));
    const auto items = Calendar().Items();
    // Restricting a sorted collection yields start order. march-early was saved after march-late
    // but comes before it.
    items.Sort("Start");
    // Dates are accepted as ISO text and as month/day/year with a 12-hour time. 'ROOM 1' matches
    // both "Room 1" and "room 1". Lower-case not, or and and are accepted. A doubled single quote
    // is a quote inside one string value, which no subject equals. Double-quoted strings and the
    // bare word False are accepted.
    struct Case {
        const char* filter;
        std::vector<std::string> expected;
    } cases[] = {
        {"[Start] >= '2024-03-01' AND [Start] < '2024-04-01'", {"march-early", "march-late"}},
        {"Start >= '3/1/2024' and Start <= '3/31/2024 11:59 PM'", {"march-early", "march-late"}},
        {"Location = 'ROOM 1'", {"march-early", "march-late"}},
        {"not (Location = 'room 1') or Subject = 'april'", {"february", "april"}},
        {"Subject = 'x''; DROP TABLE items; --'", {}},
        {"MessageClass = \"IPM.Appointment\" AND AllDayEvent = False",
         {"february", "march-early", "march-late", "april"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        EXPECT_EQ(Subjects(items.Restrict(c.filter)), c.expected);
    }
    // The export's range over the modification time: today is in, last year is out.
    EXPECT_EQ(items.Restrict("LastModificationTime >= '2000-01-01' and LastModificationTime <= '2999-12-31'").Count(), 4);
    EXPECT_EQ(items.Restrict("LastModificationTime >= '2000-01-01' and LastModificationTime <= '2001-12-31'").Count(), 0);
    // The hostile texts changed nothing in the store.
    EXPECT_EQ(Calendar().Items().Count(), 4);
}

TEST_F(ItemsTest, AMalformedFilterFailsWithItsPosition)
{
    ImportSaved(Event("one", "20240101T000000Z"));
    const auto items = Calendar().Items();
    // The filters cover a missing operand, an invalid date (month 13, day 45), an unclosed quote,
    // an unknown name, an unbalanced parenthesis and a trailing AND. Unlike Sort, Restrict reports
    // the unknown name as VEX_E_PARSE.
    for (const char* filter : {"Start >=", "[Start] >= '2024-13-45'", "Subject = 'open", "Nonsense = 1",
                               "((Subject = 'a')", "Subject = 'a' AND"}) {
        SCOPED_TRACE(filter);
        std::string message;
        EXPECT_EQ(CodeOf([&] { items.Restrict(filter); }, &message), com::VEX_E_PARSE);
        EXPECT_NE(message.find("position"), std::string::npos) << message;
    }
}

TEST_F(ItemsTest, FilterTextNeverReachesTheDatabase)
{
    ImportSaved(Event("one", "20240101T000000Z"));
    const auto items = Calendar().Items();
    const char* hostile[] = {
        "Subject = '' OR 1=1 --'",
        "Subject = 'one'); DELETE FROM items; --",
        "Subject = \"one\" UNION SELECT * FROM settings",
    };
    // Each filter must either parse into a condition matching at most the one item, or fail with
    // VEX_E_PARSE. Any other exception fails the test.
    for (const char* filter : hostile) {
        SCOPED_TRACE(filter);
        try {
            EXPECT_LE(items.Restrict(filter).Count(), 1);
        } catch (const ostrel::EOleSysError& e) {
            EXPECT_EQ(e.ErrorCode(), com::VEX_E_PARSE);
        }
    }
    session_.Logoff();
    // The file holds exactly the item and no table or row was added.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(profile_.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    // Exactly one item row and four tables must remain. A DELETE or a new table reaching the file
    // would change these counts.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT (SELECT COUNT(*) FROM items), (SELECT COUNT(*) FROM sqlite_master "
                                     "WHERE type='table')", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(stmt, 0), 1);
    EXPECT_EQ(sqlite3_column_int(stmt, 1), 4);  // settings, stores, folders, items
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

} // namespace
} // namespace storetest

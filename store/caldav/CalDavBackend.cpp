/*
 * Presents one CalDAV account as a message store with a single store row, one top-level folder per
 * discovered calendar and one appointment item per calendar object. Connected makes the client on
 * first use and Calendars makes the calendar list. Loaded fills each calendar's objects, with a
 * full query the first time and then, whenever BeginListing has marked the calendar stale, a sync
 * that sends the token and the cached ETags. Cached objects are kept per calendar by href, each
 * with a session item id that itemIndex_ maps back to its calendar and href, and entry ids are the
 * hex of hrefs. Writes go to the server first, and the cache changes only after they succeed; each
 * change bumps changes_, which Generation reports. A UID the calendar already holds is stored as a
 * copy under a new UID, the copy gets the UID back when the original is deleted, and it is logged
 * at the end if it still stands.
 */
#include "store/caldav/CalDavBackend.h"

#include "outlook/ComBase.h"
#include "store/caldav/AccountPasswords.h"
#include "store/caldav/CalDavClient.h"
#include "store/calendar/CalendarEvent.h"
#include "store/calendar/CalendarUid.h"
#include "store/calendar/StoreLog.h"
#include "store/calendar/StoreTime.h"
#include "store/core/ItemFields.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <unordered_map>

namespace vexstore {

using ostrel::com::E_ABORT;
using ostrel::com::E_INVALIDARG;
using ostrel::com::MAPI_E_NOT_FOUND;
using ostrel::com::VEX_E_STORE;

namespace {

// This is the only store row the backend offers; every folder names it as its store and has parent
// 0.
constexpr std::int64_t kStoreRowId = 1;

// Entry ids are the upper-case hex of the account name (for the store) or of an href (for a folder
// or item): "ab" gives "6162". BytesOfHex reads back only upper-case digits.
std::string HexOf(std::string_view bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

std::optional<std::string> BytesOfHex(std::string_view hex)
{
    // An odd length, a lower-case digit or any other character gives nullopt, so an entry id of
    // another shape finds nothing.
    if (hex.size() % 2)
        return std::nullopt;
    auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : (c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1); };
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

bool SameNoCase(std::string_view a, std::string_view b)
{
    // ASCII-only case folding, used to match a folder name against a calendar's display name.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
               return up(x) == up(y);
           });
}

// A UID of our own: a version-4 GUID's layout in lower case.
std::string NewUid()
{
    // Takes the first 32 characters, drops those at index 12 and 16 in favour of the version digit
    // 4 and the variant digit a, and groups the rest 8-4-4-4-12.
    std::string hex = NewEntryId();
    for (char& c : hex)
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-4" + hex.substr(13, 3) + "-a" + hex.substr(17, 3) + "-"
           + hex.substr(20, 12);
}

// The text as the store keeps it: revised now, as LAST-MODIFIED says (the modification filter of
// the export reads it back).
std::string Revised(const std::string& ics, double unixSeconds)
{
    // Fractions of a second are dropped, and the stamp is written in UTC with a trailing Z, the
    // iCalendar UTC date-time form.
    const WallClock t = UtcWallClockFromUnix(static_cast<std::int64_t>(unixSeconds));
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02dT%02d%02d%02dZ", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return WithEventProperty(ics, "LAST-MODIFIED", stamp);
}

std::int32_t CodeOf(const caldav::CalDavError& e)
{
    // Only NotFound and Cancelled keep codes of their own; every other kind of CalDAV failure
    // becomes VEX_E_STORE.
    switch (e.Kind()) {
    case caldav::ErrorKind::NotFound: return MAPI_E_NOT_FOUND;
    case caldav::ErrorKind::Cancelled: return E_ABORT;
    default: return VEX_E_STORE;
    }
}

} // namespace

// A calendar object as cached: id is the session item id, href its key in the calendar, and etag
// the server's version that goes with later Update and Remove calls.
struct CalDavBackend::Object {
    std::int64_t id = 0;
    std::string href, etag;
    ItemRow row;
    ItemContent content;  // iCalendar text
};

struct CalDavBackend::Calendar {
    std::int64_t id = 0;
    caldav::CalendarCollection collection;
    bool loaded = false;
    bool stale = false;  // a new listing began: ask for changes before the next one
    std::string syncToken;
    std::map<std::string, Object> objects;  // by href
    // Copies stored under a new UID in this session: href of the copy -> the UID it stands in for.
    struct Renamed {
        std::string standsFor, uid, subject;
    };
    std::map<std::string, Renamed> renamed;

    std::unordered_map<std::string, int> uids;  // how many objects hold each UID

    bool HoldsUid(const std::string& uid) const
    {
        const auto found = uids.find(uid);
        return found != uids.end() && found->second > 0;
    }
    // Put keeps uids in step with objects by first erasing any object already at the href, so
    // replacing an object never counts its UID twice.
    Object& Put(const std::string& href, Object object)
    {
        Erase(href);
        ++uids[object.content.uid];
        return objects[href] = std::move(object);
    }
    void Erase(const std::string& href)
    {
        const auto found = objects.find(href);
        if (found == objects.end())
            return;
        // A count that reaches zero drops its key, so uids holds only UIDs still in use.
        if (--uids[found->second.content.uid] <= 0)
            uids.erase(found->second.content.uid);
        objects.erase(found);
    }
};

// Nothing is contacted here; the client and the calendar list are made on first need.
CalDavBackend::CalDavBackend(AccountRow account, std::string profilePath, std::string logPath, caldav::Options options)
    : account_(std::move(account)), profilePath_(std::move(profilePath)), logPath_(std::move(logPath)),
      options_(std::move(options))
{
}

CalDavBackend::~CalDavBackend()
{
    // Nothing is reported when the calendars were never discovered. Otherwise each copy still
    // standing under a new UID is logged; DeleteItem removes the entries whose copy got its UID
    // back.
    if (!calendars_)
        return;
    try {
        for (const auto& calendar : *calendars_)
            for (const auto& [href, copy] : calendar->renamed)
                AppendStoreLog(logPath_, "Save into \"\\\\" + account_.name + "\\" + calendar->collection.displayName
                                         + "\": the calendar holds the UID \"" + copy.standsFor
                                         + "\" already; the copy of \"" + copy.subject + "\" is stored under the UID \""
                                             + copy.uid + "\"");
    } catch (...) {
        // A log that cannot be written stays unwritten.
    }
}

std::string CalDavBackend::StoreEntryId() const
{
    // The store's entry id depends only on the account name, so it stays the same from one session
    // to the next.
    return HexOf(account_.name);
}

// Always throws a StoreError: a CalDAV error's kind is mapped through CodeOf, a StoreError keeps
// its code, and anything else becomes VEX_E_STORE. The message is prefixed with what failed.
void CalDavBackend::Fail(const std::exception& e, const std::string& what) const
{
    if (const auto* dav = dynamic_cast<const caldav::CalDavError*>(&e))
        throw StoreError(CodeOf(*dav), what + ": " + dav->what());
    if (const auto* store = dynamic_cast<const StoreError*>(&e))
        throw StoreError(store->code(), what + ": " + store->what());
    throw StoreError(VEX_E_STORE, what + ": " + e.what());
}

caldav::Client& CalDavBackend::Connected()
{
    // The client is made once and kept, and the password is looked up only then, and only when the
    // account names a user.
    if (!client_) {
        caldav::Credentials credentials;
        credentials.user = account_.user;
        if (!account_.user.empty()) {
            AccountPasswords passwords(profilePath_);
            std::optional<std::string> password = passwords.Find(account_.name);
            // A keyring that is locked or does not answer is not a wrong password: say which it is.
            if (!password && !passwords.ServiceProblem().empty())
                throw StoreError(VEX_E_STORE, "the password of \"" + account_.name
                                                  + "\" cannot be read: " + passwords.ServiceProblem());
            // A missing password with no service problem is sent as empty, which leaves the server
            // to refuse it.
            credentials.password = std::move(password).value_or(std::string());
        }
        caldav::Options options = options_;
        // Work goes on only while both the caller's own keepGoing and keepWaiting_ allow it; an
        // absent check counts as yes.
        options.keepGoing = [this, callerSays = std::move(options.keepGoing)] {
            return (!callerSays || callerSays()) && (!keepWaiting_ || keepWaiting_());
        };
        client_ = std::make_unique<caldav::Client>(account_.url, std::move(credentials), std::move(options));
    }
    return *client_;
}

std::vector<std::unique_ptr<CalDavBackend::Calendar>>& CalDavBackend::Calendars()
{
    if (!calendars_) {
        std::vector<caldav::CalendarCollection> found;
        try {
            found = Connected().DiscoverCalendars();
        } catch (const std::exception& e) {
            // A failed discovery throws through Fail, so calendars_ stays null and the next call
            // tries again.
            Fail(e, "The calendar store \"" + account_.name + "\" cannot be reached");
        }
        auto calendars = std::make_unique<std::vector<std::unique_ptr<Calendar>>>();
        for (caldav::CalendarCollection& c : found) {
            auto calendar = std::make_unique<Calendar>();
            // Folder ids are 1-based positions in the discovery order; CalendarOf and FolderById
            // index with id - 1.
            calendar->id = static_cast<std::int64_t>(calendars->size()) + 1;
            calendar->collection = std::move(c);
            calendars->push_back(std::move(calendar));
        }
        calendars_ = std::move(calendars);
    }
    return *calendars_;
}

CalDavBackend::Calendar& CalDavBackend::CalendarOf(std::int64_t folderId)
{
    auto& calendars = Calendars();
    // Folder ids run from 1 to the number of calendars; any other id is MAPI_E_NOT_FOUND.
    if (folderId < 1 || static_cast<std::size_t>(folderId) > calendars.size())
        throw StoreError(MAPI_E_NOT_FOUND, "The calendar store \"" + account_.name + "\" has no such folder");
    return *calendars[static_cast<std::size_t>(folderId) - 1];
}

void CalDavBackend::Keep(Calendar& calendar, const std::string& href, const std::string& etag, const std::string& data)
{
    ImportedEvent imported;
    try {
        const StoreNoticeScope quiet;  // what a reading decides is logged when it is saved or converted
        imported = ImportCalendarText(data, CalendarFormat::ICalendar);
    } catch (const CalendarError& e) {
        // An object that cannot be read is logged and dropped from both the cache and the item
        // index, so a listing no longer shows any older version of it.
        AppendStoreLog(logPath_, "The calendar object \"" + href + "\" of \"" + account_.name
                                     + "\" is left out: " + e.what());
        if (const auto known = calendar.objects.find(href); known != calendar.objects.end())
            itemIndex_.erase(known->second.id);
        calendar.Erase(href);
        return;
    }
    Object object;
    // An href seen before keeps its item id, so an object changed on the server during a sync is
    // still found by the id handed out earlier.
    if (const auto known = calendar.objects.find(href); known != calendar.objects.end())
        object.id = known->second.id;
    if (object.id == 0) {
        object.id = nextItemId_++;
        // A new object takes the next item id and an index entry; an existing object already has
        // both.
        itemIndex_[object.id] = {calendar.id, href};
    }
    object.href = href;
    object.etag = etag;
    object.row.id = object.id;
    // The item's entry id is the hex of its href, which ItemByEntryId decodes to find it again.
    object.row.entryId = HexOf(href);
    object.row.folderId = calendar.id;
    object.row.messageClass = "IPM.Appointment";
    FillFromCalendar(imported, object.row, object.content);
    const EventData& e = imported.data;
    // A missing CREATED gives 0; LAST-MODIFIED falls back to CREATED and then to 0.
    object.row.creationTime = static_cast<double>(e.created.value_or(0));
    object.row.lastModificationTime = static_cast<double>(e.lastModified.value_or(e.created.value_or(0)));
    calendar.Put(href, std::move(object));
    // Every change to the cache bumps changes_, the counter that Generation reports.
    ++changes_;
}

CalDavBackend::Calendar& CalDavBackend::Loaded(std::int64_t folderId)
{
    Calendar& calendar = CalendarOf(folderId);
    try {
        if (!calendar.loaded) {
            // The calendar-query alone: a sync token would cost the server a pass over every
            // object of the calendar, and an export lists a calendar once. A later listing
            // compares ETags (and reads the token then), and uses the token from there on.
            caldav::CalendarCollection withoutToken = calendar.collection;
            withoutToken.supportsSync = false;
            const caldav::Listing listing = Connected().QueryAll(withoutToken);
            // A full load drops every cached object and its item id first, so the ids of this
            // calendar start afresh.
            for (const auto& [href, object] : calendar.objects)
                itemIndex_.erase(object.id);
            calendar.objects.clear();
            calendar.uids.clear();
            for (const caldav::CalendarObject& o : listing.objects)
                Keep(calendar, o.href, o.etag, o.calendarData);
            calendar.syncToken.clear();
            calendar.loaded = true;
            calendar.stale = false;
            ++changes_;
        } else if (calendar.stale) {
            // Sync is given the cached ETags by href together with the token, and the token is
            // empty on the first sync after the full load.
            std::map<std::string, std::string> known;
            for (const auto& [href, object] : calendar.objects)
                known[href] = object.etag;
            caldav::Changes changes = Connected().Sync(calendar.collection, calendar.syncToken, known);
            for (const std::string& href : changes.removedHrefs) {
                if (auto found = calendar.objects.find(href); found != calendar.objects.end()) {
                    itemIndex_.erase(found->second.id);
                    calendar.Erase(href);
                    ++changes_;
                }
            }
            for (const caldav::CalendarObject& o : changes.changed)
                Keep(calendar, o.href, o.etag, o.calendarData);
            // The token from this sync is the one that the next stale listing sends.
            calendar.syncToken = changes.newSyncToken;
            calendar.stale = false;
        }
    } catch (const StoreError&) {
        throw;
    } catch (const std::exception& e) {
        Fail(e, "The calendar \"" + calendar.collection.displayName + "\" of \"" + account_.name + "\" cannot be read");
    }
    return calendar;
}

CalDavBackend::Object* CalDavBackend::Find(std::int64_t itemId)
{
    const auto entry = itemIndex_.find(itemId);
    // Find never starts discovery: while calendars_ is unset it returns null before CalendarOf
    // could trigger it.
    if (entry == itemIndex_.end() || !calendars_)
        return nullptr;
    Calendar& calendar = CalendarOf(entry->second.first);
    const auto object = calendar.objects.find(entry->second.second);
    // An index entry whose href is gone from the calendar yields null rather than an error.
    return object == calendar.objects.end() ? nullptr : &object->second;
}

std::vector<MessageStoreRow> CalDavBackend::Stores()
{
    return {MessageStoreRow{kStoreRowId, StoreEntryId(), account_.name}};
}

std::optional<MessageStoreRow> CalDavBackend::StoreById(std::int64_t id)
{
    if (id != kStoreRowId)
        return std::nullopt;
    return Stores().front();
}

std::optional<FolderRow> CalDavBackend::FolderById(std::int64_t id)
{
    auto& calendars = Calendars();
    if (id < 1 || static_cast<std::size_t>(id) > calendars.size())
        return std::nullopt;
    const Calendar& c = *calendars[static_cast<std::size_t>(id) - 1];
    // Every calendar is a top-level folder (parent 0) of the single store, and its entry id is the
    // hex of the collection href.
    return FolderRow{c.id, HexOf(c.collection.href), kStoreRowId, 0, c.collection.displayName};
}

std::optional<FolderRow> CalDavBackend::FolderByEntryId(const std::string& entryId)
{
    for (const auto& c : Calendars())
        if (HexOf(c->collection.href) == entryId)
            return FolderById(c->id);
    return std::nullopt;
}

std::optional<FolderRow> CalDavBackend::ChildFolder(std::int64_t storeId, std::int64_t parentId, std::string_view name)
{
    // Only top-level lookups in this store find anything, because the calendars have no subfolders
    // here.
    if (storeId != kStoreRowId || parentId != 0)
        return std::nullopt;
    for (const auto& c : Calendars())
        if (SameNoCase(c->collection.displayName, name))
            return FolderById(c->id);
    return std::nullopt;
}

std::vector<FolderRow> CalDavBackend::AllFolders()
{
    std::vector<FolderRow> folders;
    for (const auto& c : Calendars())
        folders.push_back(*FolderById(c->id));
    return folders;
}

std::string CalDavBackend::FolderPath(const FolderRow& folder)
{
    return "\\\\" + account_.name + "\\" + folder.name;
}

void CalDavBackend::BeginListing(std::int64_t folderId)
{
    // This only marks a calendar that is already loaded. It neither discovers calendars nor
    // contacts the server, and an unknown folder id is ignored.
    if (!calendars_ || folderId < 1 || static_cast<std::size_t>(folderId) > calendars_->size())
        return;
    Calendar& calendar = *(*calendars_)[static_cast<std::size_t>(folderId) - 1];
    if (calendar.loaded)
        calendar.stale = true;
}

void CalDavBackend::ForEachItemOfFolder(std::int64_t folderId, const std::function<void(const ItemRow&)>& visit)
{
    const Calendar& calendar = Loaded(folderId);
    std::vector<const ItemRow*> rows;
    rows.reserve(calendar.objects.size());
    for (const auto& [href, object] : calendar.objects)
        rows.push_back(&object.row);
    // In the order they were first seen, as the embedded store lists in the order of saving.
    std::sort(rows.begin(), rows.end(), [](const ItemRow* a, const ItemRow* b) { return a->id < b->id; });
    for (const ItemRow* row : rows)
        visit(*row);
}

std::optional<ItemRow> CalDavBackend::ItemById(std::int64_t id)
{
    const Object* object = Find(id);
    if (!object)
        return std::nullopt;
    return object->row;
}

std::optional<ItemRow> CalDavBackend::ItemByEntryId(const std::string& entryId)
{
    const auto href = BytesOfHex(entryId);
    if (!href)
        return std::nullopt;
    // Only calendars whose collection href is a prefix of the decoded href are searched.
    for (const auto& c : Calendars()) {
        if (href->rfind(c->collection.href, 0) != 0)
            continue;
        // A calendar already loaded is searched as cached, without the sync that Loaded would run
        // when it is stale.
        const Calendar& calendar = c->loaded ? *c : Loaded(c->id);
        if (const auto found = calendar.objects.find(*href); found != calendar.objects.end())
            return found->second.row;
    }
    return std::nullopt;
}

ItemContent CalDavBackend::Content(std::int64_t itemId)
{
    const Object* object = Find(itemId);
    if (!object)
        throw StoreError(MAPI_E_NOT_FOUND, "The item no longer exists in the store");
    // The content is returned as a copy, so the caller may change it without touching the cache.
    return object->content;
}

std::string CalDavBackend::Body(std::int64_t itemId)
{
    const Object* object = Find(itemId);
    // A missing item gives an empty body rather than an error, unlike Content.
    return object ? object->content.body : std::string();
}

namespace {

// The iCalendar text a calendar object resource holds for the content.
std::string ICalendarTextOf(const ItemContent& content, const std::string& logPath, const std::string& what)
{
    if (content.calendarText.empty())
        throw StoreError(E_INVALIDARG, what + ": the appointment holds no calendar text");
    // iCalendar text passes as it is. Anything else is taken to be vCalendar, read as a stored
    // series and written out as iCalendar, and each notice from that conversion is logged under
    // what.
    if (content.calendarFormat == static_cast<int>(CalendarFormat::ICalendar))
        return content.calendarText;
    const StoreNoticeScope notices;
    std::string text = WriteICalendar(ReadStoredSeries(content.calendarText, CalendarFormat::VCalendar));
    for (const std::string& notice : notices.Notices())
        AppendStoreLog(logPath, what + ": " + notice);
    return text;
}

} // namespace

void CalDavBackend::InsertItem(ItemRow& row, ItemContent& content)
{
    Calendar& calendar = Loaded(row.folderId);
    const std::string path = "\\\\" + account_.name + "\\" + calendar.collection.displayName;
    const std::string what = "The appointment \"" + row.subject + "\" could not be stored in \"" + path + "\"";
    // An appointment with no UID gets a fresh one, which is written into the text below.
    std::string uid = content.uid.empty() ? NewUid() : content.uid;
    std::string ics = ICalendarTextOf(content, logPath_, "Save into \"" + path + "\"");
    if (uid != content.uid)
        ics = WithUid(ics, uid);
    // A positive modification time is stamped as LAST-MODIFIED; zero or less leaves the text's own
    // value.
    if (row.lastModificationTime > 0)
        ics = Revised(ics, row.lastModificationTime);
    std::string standsFor;
    // Relabels the object under a fresh UID and remembers the UID it stands in for. It runs at
    // most once, because the retry below is skipped once standsFor is set.
    auto storeAsCopy = [&] {
        standsFor = uid;
        uid = NewUid();
        ics = WithUid(ics, uid);
    };
    // A UID already held in the cached calendar goes straight to a copy; the server's
    // AlreadyExists catches a clash that the cache did not know about.
    if (calendar.HoldsUid(uid))
        storeAsCopy();
    caldav::StoredObject stored;
    try {
        try {
            stored = Connected().Create(calendar.collection, uid, ics);
        } catch (const caldav::CalDavError& e) {
            // Only a first AlreadyExists is retried as a copy; any other error, or a clash of the
            // copy itself, goes on to the handler below.
            if (e.Kind() != caldav::ErrorKind::AlreadyExists || !standsFor.empty())
                throw;
            storeAsCopy();
            stored = Connected().Create(calendar.collection, uid, ics);
        }
        // When the server sends no ETag on creation, the object is fetched, so the cached entry
        // has one for later Update and Remove calls.
        if (stored.etag.empty())
            stored.etag = Connected().Get(stored.href).etag;
    } catch (const caldav::CalDavError& e) {
        const bool serverGone = e.Kind() == caldav::ErrorKind::Network || e.Kind() == caldav::ErrorKind::Timeout;
        if (serverGone || e.Kind() == caldav::ErrorKind::QuotaExceeded) {
            // The server went away or is full in the middle of a series: say what it holds of it.
            constexpr std::size_t kNamed = 100;
            std::string named;
            // With 102 earlier subjects, for example, the note names the first 100 and adds " and
            // 2 more".
            for (std::size_t i = 0; i < storedSubjects_.size() && i < kNamed; ++i)
                named += (named.empty() ? "\"" : ", \"") + storedSubjects_[i] + "\"";
            if (storedSubjects_.size() > kNamed)
                named += " and " + std::to_string(storedSubjects_.size() - kNamed) + " more";
            const std::string note = "Save into \"" + path + "\": the server "
                                     + (serverGone ? "stopped answering" : "has no room left")
                                     + "; the appointments stored before it: "
                                     + (named.empty() ? std::string("none") : named);
            AppendStoreLog(logPath_, note);
            // Fail throws, so the plain message on the next line is reached only for other kinds
            // of error.
            Fail(e, what + " (" + note + ")");
        }
        Fail(e, what);
    } catch (const std::exception& e) {
        Fail(e, what);
    }
    // storedSubjects_ collects the subject of every appointment stored in this session, for the
    // note above on a later failure.
    storedSubjects_.push_back(row.subject);
    // Said in the log when the session ends, if the copy still stands then: an import that
    // replaces or keeps appointments deletes one of the two, and the UID stays as it was.
    if (!standsFor.empty())
        calendar.renamed[stored.href] = {standsFor, uid, row.subject};
    // The caller's content takes the UID that was actually stored, so the caller, the cache and
    // the server agree.
    if (uid != content.uid) {
        content.calendarText = WithUid(content.calendarText, uid);
        content.uid = uid;
    }
    Object object;
    object.id = nextItemId_++;
    itemIndex_[object.id] = {calendar.id, stored.href};
    object.href = stored.href;
    object.etag = stored.etag;
    row.id = object.id;
    row.entryId = HexOf(stored.href);
    object.row = row;
    object.content = content;
    // The cache keeps the text as sent, revised and in iCalendar form, even when the caller's text
    // was vCalendar.
    object.content.calendarText = ics;
    object.content.calendarFormat = static_cast<int>(CalendarFormat::ICalendar);
    calendar.Put(stored.href, std::move(object));
    ++changes_;
}

bool CalDavBackend::UpdateItem(const ItemRow& row, const ItemContent* content)
{
    Object* object = Find(row.id);
    if (!object)
        return false;
    Calendar& calendar = CalendarOf(row.folderId);
    const std::string what = "The appointment \"" + object->row.subject + "\" (" + object->href
                             + ") could not be changed";
    // Without new content the cached text is sent again, revised only when the row carries a
    // modification time.
    std::string ics = content ? ICalendarTextOf(*content, logPath_, what) : object->content.calendarText;
    if (row.lastModificationTime > 0)
        ics = Revised(ics, row.lastModificationTime);
    std::string etag;
    try {
        etag = Connected().Update(object->href, object->etag, ics);
        if (etag.empty())
            etag = Connected().Get(object->href).etag;
    } catch (const caldav::CalDavError& e) {
        // An object that is gone from the server is dropped from the cache and reported as not
        // updated rather than as an error.
        if (e.Kind() == caldav::ErrorKind::NotFound) {
            itemIndex_.erase(object->id);
            calendar.Erase(object->href);
            ++changes_;
            return false;
        }
        Fail(e, what);
    } catch (const std::exception& e) {
        Fail(e, what);
    }
    // The object is copied before Put, because Put erases the old entry that object points into.
    Object changed = *object;
    changed.etag = etag;
    changed.row = row;
    if (content)
        changed.content = *content;
    changed.content.calendarText = ics;
    changed.content.calendarFormat = static_cast<int>(CalendarFormat::ICalendar);
    // href is copied first because Put's by-value parameter is move-constructed from changed
    // before the body runs, and that would empty changed.href under a reference to it.
    const std::string href = changed.href;
    calendar.Put(href, std::move(changed));
    ++changes_;
    return true;
}

bool CalDavBackend::DeleteItem(std::int64_t itemId)
{
    Object* object = Find(itemId);
    if (!object)
        return false;
    Calendar& calendar = CalendarOf(object->row.folderId);
    // uid and href are copied because Erase below destroys the object they come from.
    const std::string uid = object->content.uid;
    const std::string href = object->href;
    try {
        Connected().Remove(href, object->etag);
    } catch (const caldav::CalDavError& e) {
        // An object already gone from the server counts as deleted.
        if (e.Kind() != caldav::ErrorKind::NotFound)
            Fail(e, "The appointment \"" + object->row.subject + "\" (" + href + ") could not be deleted");
    } catch (const std::exception& e) {
        Fail(e, "The appointment \"" + object->row.subject + "\" (" + href + ") could not be deleted");
    }
    itemIndex_.erase(itemId);
    calendar.Erase(href);
    // The deleted item may itself have been a copy, and its record goes with it.
    calendar.renamed.erase(href);
    ++changes_;

    // The copy stored first under a new UID because of this item takes the UID back.
    auto copy = calendar.renamed.end();
    // Among the cached copies that stand in for the deleted UID, the one stored first (the lowest
    // item id) is chosen.
    for (auto c = calendar.renamed.begin(); c != calendar.renamed.end(); ++c) {
        const auto held = calendar.objects.find(c->first);
        if (c->second.standsFor != uid || held == calendar.objects.end())
            continue;
        if (copy == calendar.renamed.end() || held->second.id < calendar.objects.at(copy->first).id)
            copy = c;
    }
    // The UID is handed back only when no cached object holds it any more.
    if (copy != calendar.renamed.end() && !calendar.HoldsUid(uid)) {
        const auto found = calendar.objects.find(copy->first);
        Object moved = found->second;
        const std::string ics = WithUid(moved.content.calendarText, uid);
        try {
            // The copy is first created under the old UID and only then removed, so the calendar
            // never lacks the appointment; if the removal fails, the new object is removed again
            // and the error goes on.
            caldav::StoredObject stored = Connected().Create(calendar.collection, uid, ics);
            if (stored.etag.empty())
                stored.etag = Connected().Get(stored.href).etag;
            try {
                Connected().Remove(moved.href, moved.etag);
            } catch (...) {
                // The copy stays as it was: the object just stored under the UID goes again.
                try {
                    Connected().Remove(stored.href, stored.etag);
                } catch (...) {
                }
                throw;
            }
            // The cache changes only after both server calls have succeeded: the copy's old entry
            // goes, and the moved object keeps its item id under the new href.
            calendar.Erase(copy->first);
            moved.href = stored.href;
            moved.etag = stored.etag;
            moved.row.entryId = HexOf(stored.href);
            moved.content.uid = uid;
            moved.content.calendarText = ics;
            itemIndex_[moved.id] = {calendar.id, stored.href};
            calendar.Put(stored.href, std::move(moved));
            calendar.renamed.erase(copy);
            ++changes_;
        } catch (const std::exception& e) {
            // A failed hand-back is logged, not thrown, because the delete itself succeeded; the
            // copy stays recorded in renamed for the destructor's log.
            AppendStoreLog(logPath_, "The copy \"" + copy->first + "\" keeps its new UID: " + e.what());
        }
    }
    return true;
}

std::pair<std::uint64_t, std::int64_t> CalDavBackend::Generation()
{
    // The first half is always 0 and only changes_ moves, so a value that differs from the last
    // one seen means the cache has changed.
    return {0, changes_};
}

} // namespace vexstore

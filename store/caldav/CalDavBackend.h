#pragma once
// A CalDAV account behind the backend interface: one message store named after the account,
// whose folders are the account's calendars ("\\<account>\<calendar's display name>").
//
// Nothing is contacted when the backend is made: the server is reached the first time a folder
// is looked up or listed, and a failure then names the account, the server and the reason.
// Entry identifiers are the hex of hrefs (folders: the calendar's, items: the object's); the
// store's is the hex of the account's name.
//
// Items are read with one calendar-query per folder and kept with their ETags; a later listing
// (BeginListing) asks the server only what changed. Save of a new item is a PUT that must not
// replace anything, of a changed item a PUT on the ETag it was read with, and Delete a DELETE on
// that ETag: an object changed on the server in between is an error naming it, and nothing is
// overwritten. A calendar holds a UID once: a new item whose UID the calendar holds already is
// stored under a new UID (the store's log says so), and it gets its UID back when the item that
// held it is deleted in the same session, as an import that replaces existing appointments does.
//
// While a request waits on the server, the keep-waiting function the session gave is asked about
// every 50 ms; when it says stop, the request is abandoned and the call fails with E_ABORT. A
// listing abandoned so leaves the calendar as it was: the next listing reads it again.
#include "store/caldav/CalDavClient.h"
#include "store/core/StoreBackend.h"
#include "store/local/ProfileAccounts.h"

#include <map>
#include <memory>

namespace vexstore {

class CalDavBackend final : public StoreBackend {
public:
    // `options` are the connection's (timeouts, limits); the keep-waiting function is added to
    // its keepGoing.
    CalDavBackend(AccountRow account, std::string profilePath, std::string logPath, caldav::Options options = {});
    ~CalDavBackend() override;

    std::vector<MessageStoreRow> Stores() override;
    std::optional<MessageStoreRow> StoreById(std::int64_t id) override;
    std::optional<FolderRow> FolderById(std::int64_t id) override;
    std::optional<FolderRow> FolderByEntryId(const std::string& entryId) override;
    std::optional<FolderRow> ChildFolder(std::int64_t storeId, std::int64_t parentId, std::string_view name) override;
    std::vector<FolderRow> AllFolders() override;
    std::string FolderPath(const FolderRow& folder) override;
    void BeginListing(std::int64_t folderId) override;
    void ForEachItemOfFolder(std::int64_t folderId, const std::function<void(const ItemRow&)>& visit) override;
    std::optional<ItemRow> ItemById(std::int64_t id) override;
    std::optional<ItemRow> ItemByEntryId(const std::string& entryId) override;
    ItemContent Content(std::int64_t itemId) override;
    std::string Body(std::int64_t itemId) override;
    void InsertItem(ItemRow& row, ItemContent& content) override;
    bool UpdateItem(const ItemRow& row, const ItemContent* content) override;
    bool DeleteItem(std::int64_t itemId) override;
    std::pair<std::uint64_t, std::int64_t> Generation() override;
    void SetKeepWaiting(std::function<bool()> keepWaiting) override { keepWaiting_ = std::move(keepWaiting); }
    const std::string& LogPath() const override { return logPath_; }

private:
    struct Calendar;
    struct Object;

    caldav::Client& Connected();
    std::vector<std::unique_ptr<Calendar>>& Calendars();
    Calendar& CalendarOf(std::int64_t folderId);
    Calendar& Loaded(std::int64_t folderId);
    Object* Find(std::int64_t itemId);
    void Keep(Calendar& calendar, const std::string& href, const std::string& etag, const std::string& data);
    [[noreturn]] void Fail(const std::exception& e, const std::string& what) const;
    std::string StoreEntryId() const;

    AccountRow account_;
    std::string profilePath_;
    std::string logPath_;
    caldav::Options options_;
    std::function<bool()> keepWaiting_;
    std::unique_ptr<caldav::Client> client_;
    std::unique_ptr<std::vector<std::unique_ptr<Calendar>>> calendars_;  // discovered once
    std::map<std::int64_t, std::pair<std::int64_t, std::string>> itemIndex_;  // item id -> folder, href
    std::vector<std::string> storedSubjects_;  // appointments stored in this session, in order
    std::int64_t nextItemId_ = 1;
    std::int64_t changes_ = 0;
};

} // namespace vexstore

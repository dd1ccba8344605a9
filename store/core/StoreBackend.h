#pragma once
// The one interface between the store objects (session, folders, items, filters) and what answers
// them: the embedded SQLite profile, or a CalDAV account. The objects never ask which one it is.
//
// Row identifiers (MessageStoreRow::id, FolderRow::id, ItemRow::id) belong to the backend that
// handed them out; entry identifiers are hexadecimal texts, unique within the backend. A backend
// is used under its own mutex (Mutex()), one call at a time.
#include "store/core/StoreRows.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexstore {

class StoreBackend {
public:
    virtual ~StoreBackend() = default;

    std::mutex& Mutex() { return mutex_; }

    // The message stores it answers for. Contacts nothing.
    virtual std::vector<MessageStoreRow> Stores() = 0;
    virtual std::optional<MessageStoreRow> StoreById(std::int64_t id) = 0;

    // Folders. A remote backend may reach its server here, and raises a StoreError that names
    // the store, the server and the reason when it cannot.
    virtual std::optional<FolderRow> FolderById(std::int64_t id) = 0;
    virtual std::optional<FolderRow> FolderByEntryId(const std::string& entryId) = 0;
    virtual std::optional<FolderRow> ChildFolder(std::int64_t storeId, std::int64_t parentId, std::string_view name) = 0;
    virtual std::vector<FolderRow> AllFolders() = 0;
    virtual std::string FolderPath(const FolderRow& folder) = 0;

    // A new listing of the folder's items begins (a folder's Items was asked for): a backend
    // that keeps items from earlier listings may look for changes before the next
    // ForEachItemOfFolder.
    virtual void BeginListing(std::int64_t folderId) { static_cast<void>(folderId); }
    // The folder's items in the order they were saved (or first seen), one at a time, so that a
    // collection keeps only what it needs of each. The visitor must not read the folder again.
    virtual void ForEachItemOfFolder(std::int64_t folderId, const std::function<void(const ItemRow&)>& visit) = 0;
    virtual std::optional<ItemRow> ItemById(std::int64_t id) = 0;
    virtual std::optional<ItemRow> ItemByEntryId(const std::string& entryId) = 0;
    virtual ItemContent Content(std::int64_t itemId) = 0;
    virtual std::string Body(std::int64_t itemId) = 0;

    // Sets the row's id and entryId. The backend may change the content it was given (a remote
    // calendar that holds the UID already stores the copy under a new UID).
    virtual void InsertItem(ItemRow& row, ItemContent& content) = 0;
    // False when the item no longer exists. Without content only the listed fields change.
    virtual bool UpdateItem(const ItemRow& row, const ItemContent* content) = 0;
    virtual bool DeleteItem(std::int64_t itemId) = 0;

    // Item writes made while a batch is held may be kept back and committed together: at the
    // latest when the last holder lets go (ReleaseBatch gives the reason when that fails, the
    // writes kept back being lost) or at CommitPending (throws when it cannot). A backend whose
    // every write is final when it returns keeps these as they are.
    virtual void HoldBatch() {}
    virtual std::string ReleaseBatch() noexcept { return {}; }
    virtual void CommitPending() {}

    // What a backend that waits on a server asks while it waits (about every 50 ms): false
    // abandons the request, and the call that made it fails with a StoreError of code E_ABORT,
    // keeping nothing of what it was reading. Given by the session at Logon; may be empty.
    virtual void SetKeepWaiting(std::function<bool()> keepWaiting) { static_cast<void>(keepWaiting); }

    // Changes whenever the backend's items may have changed.
    virtual std::pair<std::uint64_t, std::int64_t> Generation() = 0;

    // The file where the store notes what it decided on its own.
    virtual const std::string& LogPath() const = 0;

private:
    std::mutex mutex_;
};

} // namespace vexstore

/*
 * Puts the profile's SQLite file behind the StoreBackend interface. Every store, folder, item and
 * batch call passes unchanged to one Database member that owns the connection. The backend adds
 * only a log path, computed once when it is built. So the rules of a call (batching, savepoints,
 * lookup results) are the Database's, and the backend keeps no state of its own besides that path.
 */
#pragma once
// The embedded store behind the backend interface: the profile's SQLite file.
#include "store/core/StoreBackend.h"
#include "store/local/StoreDatabase.h"

#include <string>

namespace vexstore {

class LocalBackend final : public StoreBackend {
public:
    // Opens (and if needed creates) the profile's database; a store that cannot be opened throws
    // from here, so no backend exists without a working connection.
    explicit LocalBackend(const std::string& profilePath);

    std::vector<MessageStoreRow> Stores() override { return db_.Stores(); }
    std::optional<MessageStoreRow> StoreById(std::int64_t id) override { return db_.StoreById(id); }
    std::optional<FolderRow> FolderById(std::int64_t id) override { return db_.FolderById(id); }
    std::optional<FolderRow> FolderByEntryId(const std::string& entryId) override { return db_.FolderByEntryId(entryId); }
    std::optional<FolderRow> ChildFolder(std::int64_t storeId, std::int64_t parentId, std::string_view name) override
    {
        return db_.ChildFolder(storeId, parentId, name);
    }
    std::vector<FolderRow> AllFolders() override { return db_.AllFolders(); }
    std::string FolderPath(const FolderRow& folder) override { return db_.FolderPath(folder); }
    void ForEachItemOfFolder(std::int64_t folderId, const std::function<void(const ItemRow&)>& visit) override
    {
        db_.ForEachItemOfFolder(folderId, visit);
    }
    std::optional<ItemRow> ItemById(std::int64_t id) override { return db_.ItemById(id); }
    std::optional<ItemRow> ItemByEntryId(const std::string& entryId) override { return db_.ItemByEntryId(entryId); }
    ItemContent Content(std::int64_t itemId) override { return db_.Content(itemId); }
    std::string Body(std::int64_t itemId) override { return db_.Body(itemId); }
    void InsertItem(ItemRow& row, ItemContent& content) override { db_.InsertItem(row, content); }
    bool UpdateItem(const ItemRow& row, const ItemContent* content) override { return db_.UpdateItem(row, content); }
    bool DeleteItem(std::int64_t itemId) override { return db_.DeleteItem(itemId); }
    // Batch calls are counted holds: writes made while any hold is open share one transaction, and
    // the last ReleaseBatch commits it and returns any failure as text instead of throwing.
    void HoldBatch() override { db_.HoldBatch(); }
    std::string ReleaseBatch() noexcept override { return db_.ReleaseBatch(); }
    void CommitPending() override { db_.CommitPending(); }
    // The pair changes when this connection writes or when another connection commits to the same
    // file.
    std::pair<std::uint64_t, std::int64_t> Generation() override { return db_.Generation(); }
    const std::string& LogPath() const override { return logPath_; }

private:
    // Declared before logPath_ and so constructed first, which the constructor's initializer order
    // matches.
    Database db_;
    std::string logPath_;
};

} // namespace vexstore

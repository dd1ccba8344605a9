#pragma once
// The profile database: one SQLite file holding the message stores, their folders and their
// items. Every statement is prepared once with bound values; no text from outside ever becomes
// part of an SQL statement.
//
// Layout of a profile file:
//   settings(key, value)    "schema" = "1"; "bitness" = "32" or "64" when the profile belongs
//                           to a program of that bitness (see VexStore.h)
//   stores(id, entry_id, name)
//   folders(id, entry_id, store_id, parent_id, name, container_class)
//   items(id, entry_id, folder_id, message_class, subject, location, categories, body,
//         all_day, start_utc, start_local, end_utc, end_local, creation_time,
//         last_modification_time, uid, calendar_format, calendar_text)
// Instants are Unix seconds (UTC); start_local/end_local hold wall-clock OLE dates for
// floating times and all-day events, whose instant depends on the reader's time zone.
#include "store/core/StoreRows.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vexstore {

class Statement {
public:
    Statement(sqlite3* db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Reset();
    Statement& Bind(int index, std::int64_t value);
    Statement& Bind(int index, double value);
    Statement& Bind(int index, std::string_view value);
    Statement& BindNull(int index);
    template <typename T>
    Statement& Bind(int index, const std::optional<T>& value)
    {
        return value ? Bind(index, *value) : BindNull(index);
    }
    bool Step();  // true while a row is available
    void Run();   // steps to the end
    std::int64_t Int(int column) const;
    double Real(int column) const;
    std::string Text(int column) const;
    bool IsNull(int column) const;

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

class Database {
public:
    // Opens the profile file, creating it (and its folder) with a message store and the default
    // folders of a new profile when it does not exist yet.
    explicit Database(const std::string& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // The bitness a profile file declares, without creating or changing anything; nullopt when
    // the file does not exist or declares none.
    static std::optional<int> DeclaredBitness(const std::string& path);

    static constexpr const char* kDefaultStoreName = "Personal Folders";

    std::vector<MessageStoreRow> Stores();
    std::optional<MessageStoreRow> StoreById(std::int64_t id);
    std::optional<FolderRow> FolderById(std::int64_t id);
    std::optional<FolderRow> FolderByEntryId(const std::string& entryId);
    std::optional<FolderRow> ChildFolder(std::int64_t storeId, std::int64_t parentId, std::string_view name);
    std::vector<FolderRow> AllFolders();
    std::string FolderPath(const FolderRow& folder);

    // The folder's items in the order they were saved, one at a time: a folder of any size is
    // read without holding its rows. The visitor must not read the folder's items again.
    void ForEachItemOfFolder(std::int64_t folderId, const std::function<void(const ItemRow&)>& visit);
    std::optional<ItemRow> ItemById(std::int64_t id);
    std::optional<ItemRow> ItemByEntryId(const std::string& entryId);
    ItemContent Content(std::int64_t itemId);
    std::string Body(std::int64_t itemId);

    void InsertItem(ItemRow& row, const ItemContent& content);  // sets id and entryId
    // False when the item no longer exists. Without content only the listed fields change.
    bool UpdateItem(const ItemRow& row, const ItemContent* content);
    bool DeleteItem(std::int64_t itemId);

    // Item writes made while a batch is held go into one transaction, committed after
    // kBatchWrites writes or kBatchSeconds, whichever comes first (at the write that reaches
    // it), when the last holder lets go and when the session logs off. A process killed at any
    // moment so leaves the writes of the committed batches, in order: a prefix of what it
    // wrote, each item whole. Without a holder every write is committed on its own. Release
    // commits; on failure it gives the reason (the uncommitted writes are lost), else nothing.
    void HoldBatch();
    std::string ReleaseBatch() noexcept;
    // Commits the open batch now (the session logs off); throws when it cannot.
    void CommitPending();
    static constexpr int kBatchWrites = 512;
    static constexpr double kBatchSeconds = 0.25;

    // Changes whenever this or another connection has written to the file.
    std::pair<std::uint64_t, std::int64_t> Generation();

private:
    void Close() noexcept;
    void Execute(const char* sql);
    void BeforeItemWrite();
    void AfterItemWrite();
    void CommitBatch();
    [[noreturn]] void FailWrite(const StoreError& error);
    void CreateSchema();
    std::int64_t AddFolder(std::int64_t storeId, std::int64_t parentId, const char* name, const char* containerClass);
    static ItemRow ReadItem(const Statement& s);

    sqlite3* db_ = nullptr;
    std::uint64_t writes_ = 0;
    int batchHolders_ = 0;
    bool inBatch_ = false;     // a transaction of batched writes is open
    int batchWrites_ = 0;
    double batchStarted_ = 0;  // monotonic seconds
    std::unique_ptr<Statement> itemsOfFolder_, itemByEntryId_, content_, body_, insert_, update_,
        updateContent_, delete_, dataVersion_, folderById_, storeById_, itemById_, stores_;
};

} // namespace vexstore

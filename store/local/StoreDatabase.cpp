/*
 * Keeps a profile's stores, folders and items in one SQLite file. Statement wraps one prepared
 * statement, turning step failures into StoreError, or into DatabaseBusy for a busy or locked
 * database. Opening sets the connection up, creates the schema and default folders once (retrying
 * while another process sets up the same new file), and prepares the statements used most. Reads
 * reset a cached statement before and after use. Every item write passes BeforeItemWrite and
 * AfterItemWrite: while a batch is held, writes share one transaction, which is committed after
 * enough writes or time, on release, or on close.
 */
#include "store/local/StoreDatabase.h"

#include "outlook/ComBase.h"
#include "store/calendar/StoreTime.h"

#include <sqlite3.h>

#include <ctime>
#include <filesystem>
#include <system_error>

namespace vexstore {

using ostrel::com::MAPI_E_NOT_FOUND;
using ostrel::com::VEX_E_STORE;

namespace {

// IFNULL turns a top-level folder's NULL parent into 0, the value FolderPath, ChildFolder and
// AddFolder all take as "no parent".
constexpr const char* kFolderColumns = "SELECT id, entry_id, store_id, IFNULL(parent_id, 0), name FROM folders";

// ReadItem reads these columns by position, so the order here and its indices must change
// together.
constexpr const char* kItemColumns =
    "id, entry_id, folder_id, message_class, subject, location, categories, all_day, start_utc, "
    "start_local, end_utc, end_local, creation_time, last_modification_time";

// A monotonic clock, so the open timeout and batch ages do not jump when the wall clock is set.
double MonotonicSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The database is locked by another connection in a way the busy timeout does not wait for:
// SQLite gives up at once when two processes set up one new file together (one switches it to
// write-ahead logging while the other reads its schema). Opening tries again until it can.
class DatabaseBusy : public StoreError {
public:
    using StoreError::StoreError;
};

// `code`: SQLite's result code of the failure.
[[noreturn]] void Throw(int code, const std::string& message)
{
    // Masking to the low byte maps extended codes onto their primary code, e.g.
    // SQLITE_BUSY_RECOVERY (261) & 0xff is SQLITE_BUSY (5), so those are retried as well.
    if ((code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED)
        throw DatabaseBusy(VEX_E_STORE, message);
    throw StoreError(VEX_E_STORE, message);
}

[[noreturn]] void Fail(sqlite3* db, const std::string& what)
{
    // A null handle means SQLite could not allocate one, so there is no connection to ask for a
    // message.
    Throw(db ? sqlite3_extended_errcode(db) : SQLITE_NOMEM, what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

// Serves both as the busy timeout (5000 ms) and as the limit of the open retry loop.
constexpr double kOpenTimeoutSeconds = 5.0;

struct DefaultFolder {
    const char* name;
    const char* containerClass;
};
// Created as top-level folders of the default store, only when the file gets its schema row for
// the first time.
constexpr DefaultFolder kDefaultFolders[] = {
    {"Calendar", "IPF.Appointment"}, {"Contacts", "IPF.Contact"}, {"Deleted Items", "IPF.Note"},
    {"Drafts", "IPF.Note"},          {"Inbox", "IPF.Note"},       {"Journal", "IPF.Journal"},
    {"Junk E-mail", "IPF.Note"},     {"Notes", "IPF.StickyNote"}, {"Outbox", "IPF.Note"},
    {"Sent Items", "IPF.Note"},      {"Tasks", "IPF.Task"},
};

} // namespace

// --- statements -------------------------------------------------------------------------------

Statement::Statement(sqlite3* db, const char* sql) : db_(db)
{
    // A failed prepare can itself be a busy schema read; Fail then throws DatabaseBusy, which the
    // open loop retries.
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK)
        Fail(db, "Cannot prepare a store statement");
}

Statement::~Statement()
{
    sqlite3_finalize(stmt_);
}

Statement& Statement::Reset()
{
    // Clearing the bindings as well makes a parameter that a call does not bind NULL, not the
    // previous call's value.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    return *this;
}

Statement& Statement::Bind(int index, std::int64_t value)
{
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
}

Statement& Statement::Bind(int index, double value)
{
    sqlite3_bind_double(stmt_, index, value);
    return *this;
}

Statement& Statement::Bind(int index, std::string_view value)
{
    // SQLITE_TRANSIENT makes SQLite copy the text, so the view's buffer may go away right after
    // Bind.
    sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    return *this;
}

Statement& Statement::BindNull(int index)
{
    sqlite3_bind_null(stmt_, index);
    return *this;
}

bool Statement::Step()
{
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Message and code are taken before the reset, which would replace them. The reset leaves the
    // cached statement reusable after the throw.
    const std::string message = "Store database error: " + std::string(sqlite3_errmsg(db_));
    const int code = sqlite3_extended_errcode(db_);
    sqlite3_reset(stmt_);
    Throw(code, message);
}

// Steps until done, discarding any rows; meant for statements that return none.
void Statement::Run()
{
    while (Step()) {
    }
}

std::int64_t Statement::Int(int column) const
{
    return sqlite3_column_int64(stmt_, column);
}

double Statement::Real(int column) const
{
    return sqlite3_column_double(stmt_, column);
}

std::string Statement::Text(int column) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    // A NULL column reads as an empty string. The length comes from sqlite3_column_bytes, so text
    // with embedded zero bytes is kept whole.
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
}

bool Statement::IsNull(int column) const
{
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

// --- database ---------------------------------------------------------------------------------

Database::Database(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::path file(path);
    // A directory that cannot be created is not reported here: the open that follows fails and
    // reports it.
    if (file.has_parent_path())
        std::filesystem::create_directories(file.parent_path(), ec);
    const int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        // SQLite may hand back a handle even when opening fails; it is closed here because the
        // destructor does not run for a throwing constructor.
        sqlite3_close(db_);
        db_ = nullptr;
        throw StoreError(VEX_E_STORE, "Cannot open the store \"" + path + "\": " + message);
    }
    try {
        sqlite3_busy_timeout(db_, static_cast<int>(kOpenTimeoutSeconds * 1000));
        sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
        // In write-ahead-log mode NORMAL skips the sync on each commit and syncs at checkpoints.
        Execute("PRAGMA synchronous=NORMAL");
        // Pages go back from the write-ahead log into the file every 64 MiB of log rather than
        // every 4 MiB: an import writes batch after batch, and each checkpoint costs a sync of
        // the file and the log. Fewer of them write each page once where an import (a replacing
        // one most of all) changes it again and again.
        Execute("PRAGMA wal_autocheckpoint=16384");
        // Foreign keys are off by default and must be switched on for each connection.
        Execute("PRAGMA foreign_keys=ON");
        // Retries every 10 ms until 5 s have passed; only DatabaseBusy is retried, and any other
        // error ends the open at once.
        for (const double giveUp = MonotonicSeconds() + kOpenTimeoutSeconds;;) {
            try {
                Execute("PRAGMA journal_mode=WAL");
                CreateSchema();
                break;
            } catch (const DatabaseBusy&) {
                if (MonotonicSeconds() > giveUp)
                    throw;
                const timespec pause{0, 10'000'000};
                nanosleep(&pause, nullptr);
            }
        }
        // Prepared only after the schema exists, since preparing against a missing table fails.
        itemsOfFolder_ = std::make_unique<Statement>(
            db_, (std::string("SELECT ") + kItemColumns + " FROM items WHERE folder_id=?1 ORDER BY id").c_str());
        itemByEntryId_ = std::make_unique<Statement>(
            db_, (std::string("SELECT ") + kItemColumns + " FROM items WHERE entry_id=?1").c_str());
        itemById_ = std::make_unique<Statement>(
            db_, (std::string("SELECT ") + kItemColumns + " FROM items WHERE id=?1").c_str());
        content_ = std::make_unique<Statement>(
            db_, "SELECT body, uid, calendar_format, calendar_text FROM items WHERE id=?1");
        body_ = std::make_unique<Statement>(db_, "SELECT body FROM items WHERE id=?1");
        insert_ = std::make_unique<Statement>(
            db_, "INSERT INTO items(entry_id, folder_id, message_class, subject, location, categories, all_day, "
                 "start_utc, start_local, end_utc, end_local, creation_time, last_modification_time, body, uid, "
                 "calendar_format, calendar_text) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17)");
        update_ = std::make_unique<Statement>(
            db_, "UPDATE items SET message_class=?2, subject=?3, location=?4, categories=?5, all_day=?6, "
                 "start_utc=?7, start_local=?8, end_utc=?9, end_local=?10, last_modification_time=?11 WHERE id=?1");
        updateContent_ = std::make_unique<Statement>(
            db_, "UPDATE items SET body=?2, uid=?3, calendar_format=?4, calendar_text=?5 WHERE id=?1");
        delete_ = std::make_unique<Statement>(db_, "DELETE FROM items WHERE id=?1");
        dataVersion_ = std::make_unique<Statement>(db_, "PRAGMA data_version");
        // Every item opened by its identifier looks up its folder and store.
        folderById_ = std::make_unique<Statement>(db_, (std::string(kFolderColumns) + " WHERE id=?1").c_str());
        storeById_ = std::make_unique<Statement>(db_, "SELECT id, entry_id, name FROM stores WHERE id=?1");
        // ... and the list of stores, to tell whether a store identifier is this profile's.
        stores_ = std::make_unique<Statement>(db_, "SELECT id, entry_id, name FROM stores ORDER BY id");
    } catch (const StoreError& e) {
        Close();
        throw StoreError(e.code(), "Cannot open the store \"" + path + "\": " + e.what());
    } catch (...) {
        Close();
        throw;
    }
}

// Statements are finalized before sqlite3_close, which leaves the connection open while any
// remain. A handle that is already null closes as a no-op.
void Database::Close() noexcept
{
    {
        if (inBatch_) {
            // Closing with the transaction open would roll it back.
            try {
                CommitBatch();
            } catch (const std::exception&) {
                // Nobody is left to tell: the writes of the open batch are lost, the earlier
                // ones are on disk.
            }
        }
        itemsOfFolder_.reset();
        itemByEntryId_.reset();
        content_.reset();
        body_.reset();
        insert_.reset();
        update_.reset();
        updateContent_.reset();
        delete_.reset();
        dataVersion_.reset();
        folderById_.reset();
        storeById_.reset();
        stores_.reset();
        itemById_.reset();
        sqlite3_close(db_);
        db_ = nullptr;
    }
}

Database::~Database()
{
    Close();
}

void Database::Execute(const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        // sqlite3_exec's own message is preferred. It must be freed with sqlite3_free.
        const std::string message = error ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        Throw(sqlite3_extended_errcode(db_), "Store database error: " + message);
    }
}

void Database::CreateSchema()
{
    // A store already set up is only read: a session that opens while another process imports
    // into the store must not wait for the write lock, which an import holds batch after batch.
    {
        // Five names are expected: the four tables and the items_by_folder index.
        Statement objects(db_, "SELECT count(*) FROM sqlite_master WHERE name IN "
                               "('settings', 'stores', 'folders', 'items', 'items_by_folder')");
        if (objects.Step() && objects.Int(0) == 5) {
            Statement schema(db_, "SELECT value FROM settings WHERE key='schema'");
            if (schema.Step() && schema.Text(0) == "1")
                return;
        }
    }
    // IMMEDIATE takes the write lock at once, so of two processes creating one file, the second
    // waits or retries and then finds the schema row already there.
    Execute("BEGIN IMMEDIATE");
    try {
        Execute("CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value TEXT)");
        Execute("CREATE TABLE IF NOT EXISTS stores(id INTEGER PRIMARY KEY, entry_id TEXT NOT NULL UNIQUE, "
                "name TEXT NOT NULL)");
        Execute("CREATE TABLE IF NOT EXISTS folders(id INTEGER PRIMARY KEY, entry_id TEXT NOT NULL UNIQUE, "
                "store_id INTEGER NOT NULL REFERENCES stores(id), parent_id INTEGER REFERENCES folders(id), "
                "name TEXT NOT NULL, container_class TEXT)");
        Execute("CREATE TABLE IF NOT EXISTS items(id INTEGER PRIMARY KEY, entry_id TEXT NOT NULL UNIQUE, "
                "folder_id INTEGER NOT NULL REFERENCES folders(id), message_class TEXT NOT NULL, "
                "subject TEXT, location TEXT, categories TEXT, all_day INTEGER NOT NULL DEFAULT 0, "
                "start_utc INTEGER, start_local REAL, end_utc INTEGER, end_local REAL, "
                "creation_time REAL, last_modification_time REAL, body TEXT, uid TEXT, "
                "calendar_format INTEGER NOT NULL DEFAULT 0, calendar_text TEXT)");
        Execute("CREATE INDEX IF NOT EXISTS items_by_folder ON items(folder_id, id)");
        Statement schema(db_, "SELECT value FROM settings WHERE key='schema'");
        // No schema row means a new file: it gets the version row, one default store and its
        // default folders, all in this transaction.
        if (!schema.Step()) {
            Statement(db_, "INSERT INTO settings(key, value) VALUES('schema', '1')").Run();
            Statement addStore(db_, "INSERT INTO stores(entry_id, name) VALUES(?1, ?2)");
            addStore.Bind(1, NewEntryId()).Bind(2, std::string_view(kDefaultStoreName)).Run();
            const std::int64_t storeId = sqlite3_last_insert_rowid(db_);
            for (const DefaultFolder& f : kDefaultFolders)
                AddFolder(storeId, 0, f.name, f.containerClass);
        } else if (schema.Text(0) != "1") {
            throw StoreError(VEX_E_STORE, "The store file was written by a newer version (schema " + schema.Text(0) + ")");
        }
        Execute("COMMIT");
    } catch (...) {
        // ROLLBACK's own result is ignored so the original error is the one that propagates.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

std::int64_t Database::AddFolder(std::int64_t storeId, std::int64_t parentId, const char* name, const char* containerClass)
{
    Statement s(db_, "INSERT INTO folders(entry_id, store_id, parent_id, name, container_class) VALUES(?1,?2,?3,?4,?5)");
    s.Bind(1, NewEntryId()).Bind(2, storeId);
    // Parent 0 leaves ?3 unbound, so the folder is stored with a NULL parent, i.e. at the top
    // level.
    if (parentId)
        s.Bind(3, parentId);
    s.Bind(4, std::string_view(name)).Bind(5, std::string_view(containerClass)).Run();
    return sqlite3_last_insert_rowid(db_);
}

// Opens its own short read-only connection, so it neither creates the file nor changes it. A
// missing file, a missing settings table or any value other than "32" or "64" gives nullopt.
std::optional<int> Database::DeclaredBitness(const std::string& path)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return std::nullopt;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return std::nullopt;
    }
    std::optional<int> bitness;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT value FROM settings WHERE key='bitness'", -1, &stmt, nullptr) == SQLITE_OK
        && sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        const std::string value = text ? text : "";
        if (value == "32")
            bitness = 32;
        else if (value == "64")
            bitness = 64;
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return bitness;
}

std::vector<MessageStoreRow> Database::Stores()
{
    Statement& s = stores_->Reset();
    std::vector<MessageStoreRow> rows;
    while (s.Step())
        rows.push_back({s.Int(0), s.Text(1), s.Text(2)});
    // Resetting after reading releases the statement, so the cached statement does not keep its
    // read open between calls.
    s.Reset();
    return rows;
}

std::optional<MessageStoreRow> Database::StoreById(std::int64_t id)
{
    Statement& s = storeById_->Reset().Bind(1, id);
    std::optional<MessageStoreRow> row;
    if (s.Step())
        row = MessageStoreRow{s.Int(0), s.Text(1), s.Text(2)};
    s.Reset();
    return row;
}

namespace {
FolderRow ReadFolder(const Statement& s)
{
    return FolderRow{s.Int(0), s.Text(1), s.Int(2), s.Int(3), s.Text(4)};
}
} // namespace

std::optional<FolderRow> Database::FolderById(std::int64_t id)
{
    Statement& s = folderById_->Reset().Bind(1, id);
    std::optional<FolderRow> row;
    if (s.Step())
        row = ReadFolder(s);
    s.Reset();
    return row;
}

std::optional<FolderRow> Database::FolderByEntryId(const std::string& entryId)
{
    // Prepared anew on each call rather than cached like FolderById.
    Statement s(db_, (std::string(kFolderColumns) + " WHERE entry_id=?1").c_str());
    s.Bind(1, entryId);
    if (!s.Step())
        return std::nullopt;
    return ReadFolder(s);
}

std::optional<FolderRow> Database::ChildFolder(std::int64_t storeId, std::int64_t parentId, std::string_view name)
{
    // Folder names compare without regard to ASCII letter case.
    Statement s(db_, (std::string(kFolderColumns)
                      + " WHERE store_id=?1 AND IFNULL(parent_id, 0)=?2 AND name=?3 COLLATE NOCASE ORDER BY id")
                         .c_str());
    s.Bind(1, storeId).Bind(2, parentId).Bind(3, name);
    if (!s.Step())
        return std::nullopt;
    return ReadFolder(s);
}

std::vector<FolderRow> Database::AllFolders()
{
    Statement s(db_, (std::string(kFolderColumns) + " ORDER BY store_id, id").c_str());
    std::vector<FolderRow> rows;
    while (s.Step())
        rows.push_back(ReadFolder(s));
    return rows;
}

// Walks up the parents at most 1000 steps and stops at a missing one. A folder "Work" under
// "Calendar" in store "S" gives \\S\Calendar\Work; an unknown store leaves its name empty.
std::string Database::FolderPath(const FolderRow& folder)
{
    std::string path = folder.name;
    std::int64_t parent = folder.parentId;
    for (int guard = 0; parent != 0 && guard < 1000; ++guard) {
        const auto p = FolderById(parent);
        if (!p)
            break;
        path = p->name + "\\" + path;
        parent = p->parentId;
    }
    const auto store = StoreById(folder.storeId);
    return "\\\\" + (store ? store->name : std::string()) + "\\" + path;
}

ItemRow Database::ReadItem(const Statement& s)
{
    ItemRow r;
    r.id = s.Int(0);
    r.entryId = s.Text(1);
    r.folderId = s.Int(2);
    r.messageClass = s.Text(3);
    r.subject = s.Text(4);
    r.location = s.Text(5);
    r.categories = s.Text(6);
    r.allDay = s.Int(7) != 0;
    // A NULL start or end leaves the field as ItemRow initializes it. A NULL creation or
    // modification time reads as 0.
    if (!s.IsNull(8))
        r.startUtc = s.Int(8);
    if (!s.IsNull(9))
        r.startLocal = s.Real(9);
    if (!s.IsNull(10))
        r.endUtc = s.Int(10);
    if (!s.IsNull(11))
        r.endLocal = s.Real(11);
    r.creationTime = s.Real(12);
    r.lastModificationTime = s.Real(13);
    return r;
}

// The visitor runs while the cached statement is mid-step, so it must not call ForEachItemOfFolder
// again, which would reset that same statement.
void Database::ForEachItemOfFolder(std::int64_t folderId, const std::function<void(const ItemRow&)>& visit)
{
    Statement& s = itemsOfFolder_->Reset().Bind(1, folderId);
    try {
        while (s.Step())
            visit(ReadItem(s));
    } catch (...) {
        // Reset on any exception, the visitor's included, so the cached statement is usable for
        // the next call.
        s.Reset();
        throw;
    }
    s.Reset();
}

std::optional<ItemRow> Database::ItemById(std::int64_t id)
{
    Statement& s = itemById_->Reset().Bind(1, id);
    std::optional<ItemRow> row;
    if (s.Step())
        row = ReadItem(s);
    s.Reset();
    return row;
}

std::optional<ItemRow> Database::ItemByEntryId(const std::string& entryId)
{
    Statement& s = itemByEntryId_->Reset().Bind(1, entryId);
    std::optional<ItemRow> row;
    if (s.Step())
        row = ReadItem(s);
    s.Reset();
    return row;
}

ItemContent Database::Content(std::int64_t itemId)
{
    Statement& s = content_->Reset().Bind(1, itemId);
    // A missing item throws NOT_FOUND here, whereas Body returns an empty text.
    if (!s.Step())
        throw StoreError(MAPI_E_NOT_FOUND, "The item no longer exists in the store");
    // The columns are not read in their select order: text (3) comes before format (2) to match
    // ItemContent.
    ItemContent c{s.Text(0), s.Text(1), s.Text(3), static_cast<int>(s.Int(2))};
    s.Reset();
    return c;
}

std::string Database::Body(std::int64_t itemId)
{
    Statement& s = body_->Reset().Bind(1, itemId);
    std::string body = s.Step() ? s.Text(0) : std::string();
    s.Reset();
    return body;
}

void Database::InsertItem(ItemRow& row, const ItemContent& c)
{
    // The new entry identifier is made before any write. row gets its id and entry identifier only
    // when the insert succeeded, since FailWrite always throws.
    const std::string entryId = NewEntryId();
    BeforeItemWrite();
    try {
        Statement& s = insert_->Reset();
        s.Bind(1, entryId).Bind(2, row.folderId).Bind(3, row.messageClass).Bind(4, row.subject).Bind(5, row.location);
        s.Bind(6, row.categories).Bind(7, std::int64_t{row.allDay ? 1 : 0}).Bind(8, row.startUtc).Bind(9, row.startLocal);
        s.Bind(10, row.endUtc).Bind(11, row.endLocal).Bind(12, row.creationTime).Bind(13, row.lastModificationTime);
        s.Bind(14, c.body).Bind(15, c.uid).Bind(16, std::int64_t{c.calendarFormat}).Bind(17, c.calendarText);
        s.Run();
        s.Reset();
    } catch (const StoreError& e) {
        FailWrite(e);
    }
    row.id = sqlite3_last_insert_rowid(db_);
    row.entryId = entryId;
    AfterItemWrite();
}

bool Database::UpdateItem(const ItemRow& row, const ItemContent* c)
{
    BeforeItemWrite();
    // Inside a batch the two statements are one savepoint of its transaction.
    const bool own = !inBatch_;
    Execute(own ? "BEGIN IMMEDIATE" : "SAVEPOINT item_update");
    bool found = false;
    try {
        Statement& s = update_->Reset();
        s.Bind(1, row.id).Bind(2, row.messageClass).Bind(3, row.subject).Bind(4, row.location).Bind(5, row.categories);
        s.Bind(6, std::int64_t{row.allDay ? 1 : 0}).Bind(7, row.startUtc).Bind(8, row.startLocal).Bind(9, row.endUtc);
        s.Bind(10, row.endLocal).Bind(11, row.lastModificationTime);
        s.Run();
        s.Reset();
        // Read right after the first UPDATE: a row id that does not exist returns false and skips
        // the content update.
        found = sqlite3_changes(db_) > 0;
        if (found && c) {
            Statement& u = updateContent_->Reset();
            u.Bind(1, row.id).Bind(2, c->body).Bind(3, c->uid).Bind(4, std::int64_t{c->calendarFormat});
            u.Bind(5, c->calendarText).Run();
            u.Reset();
        }
        Execute(own ? "COMMIT" : "RELEASE item_update");
    } catch (const StoreError& e) {
        // A failure inside a batch undoes only this item's savepoint. FailWrite then reports if
        // the failure ended the whole batch transaction.
        if (own) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
        sqlite3_exec(db_, "ROLLBACK TO item_update", nullptr, nullptr, nullptr);
        sqlite3_exec(db_, "RELEASE item_update", nullptr, nullptr, nullptr);
        FailWrite(e);
    }
    AfterItemWrite();
    return found;
}

bool Database::DeleteItem(std::int64_t itemId)
{
    BeforeItemWrite();
    try {
        Statement& s = delete_->Reset().Bind(1, itemId);
        s.Run();
        s.Reset();
    } catch (const StoreError& e) {
        FailWrite(e);
    }
    // Zero changes means no item had that id: false, not an error.
    const bool found = sqlite3_changes(db_) > 0;
    AfterItemWrite();
    return found;
}

void Database::HoldBatch()
{
    // A hold only counts; the transaction begins at the first write made while one is held.
    ++batchHolders_;
}

std::string Database::ReleaseBatch() noexcept
{
    // An extra release at zero is tolerated. Only the release that brings the count to zero with a
    // batch open commits, and a commit failure is returned as its message instead of thrown.
    if (batchHolders_ > 0)
        --batchHolders_;
    if (batchHolders_ > 0 || !inBatch_)
        return {};
    try {
        CommitBatch();
        return {};
    } catch (const std::exception& e) {
        return e.what();
    }
}

void Database::CommitPending()
{
    // Commits the open batch without ending the holds; the next write while held begins a new
    // batch.
    if (inBatch_)
        CommitBatch();
}

void Database::BeforeItemWrite()
{
    if (batchHolders_ == 0 || inBatch_)
        return;
    Execute("BEGIN IMMEDIATE");
    inBatch_ = true;
    batchWrites_ = 0;
    batchStarted_ = MonotonicSeconds();
}

void Database::AfterItemWrite()
{
    // writes_ counts every item write, batched or not, for Generation.
    ++writes_;
    // The batch is committed once it reaches kBatchWrites writes or has been open kBatchSeconds,
    // so an import holding a batch still saves in steps.
    if (inBatch_ && (++batchWrites_ >= kBatchWrites || MonotonicSeconds() - batchStarted_ >= kBatchSeconds))
        CommitBatch();
}

void Database::CommitBatch()
{
    const int writes = batchWrites_;
    // The batch state is cleared before COMMIT, so even a failed commit leaves no batch marked
    // open.
    inBatch_ = false;
    batchWrites_ = 0;
    char* error = nullptr;
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, &error) == SQLITE_OK)
        return;
    const std::string message = error ? error : sqlite3_errmsg(db_);
    sqlite3_free(error);
    // If COMMIT failed but the transaction is still open, it is rolled back so the next write
    // starts clean; the message gives how many writes were lost.
    if (!sqlite3_get_autocommit(db_))
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw StoreError(VEX_E_STORE, "The store could not keep its last " + std::to_string(writes)
                                      + " changes: " + message);
}

void Database::FailWrite(const StoreError& error)
{
    // Most failures undo the one statement; some (a full disk, an I/O error) end the whole
    // transaction, and with it the batch's earlier writes, which must not pass unsaid.
    if (inBatch_ && sqlite3_get_autocommit(db_)) {
        const int lost = batchWrites_;
        inBatch_ = false;
        batchWrites_ = 0;
        throw StoreError(error.code(), std::string(error.what()) + "; the store could not keep its last "
                                           + std::to_string(lost) + " changes either");
    }
    throw error;
}

std::pair<std::uint64_t, std::int64_t> Database::Generation()
{
    // data_version changes when another connection commits to the file; with writes_ the pair
    // changes on any write, this connection's or another's.
    Statement& s = dataVersion_->Reset();
    const std::int64_t version = s.Step() ? s.Int(0) : 0;
    s.Reset();
    return {writes_, version};
}

} // namespace vexstore

/*
 * Keeps a profile's CalDAV accounts in an accounts table of the profile's SQLite file.
 * ReadAccounts only reads: it returns nothing for a missing file or a profile without the table,
 * and creates neither. ProfileAccounts first opens the profile through Database, which creates the
 * file and the store schema. It then opens a second, plain read-write connection for the account
 * statements and creates the table if needed. Add and Remove report through sqlite3_changes
 * whether their single statement changed a row.
 */
#include "store/local/ProfileAccounts.h"

#include "outlook/ComBase.h"
#include "store/local/StoreDatabase.h"

#include <sqlite3.h>

#include <filesystem>
#include <memory>

namespace vexstore {

using ostrel::com::VEX_E_STORE;

namespace {

// COLLATE NOCASE on the key makes names unique without ASCII case, so adding "Work" beside "work"
// is ignored, and the WHERE name=?1 lookups match either spelling.
constexpr const char* kCreateAccounts =
    "CREATE TABLE IF NOT EXISTS accounts(name TEXT PRIMARY KEY COLLATE NOCASE, url TEXT NOT NULL, "
    "user TEXT NOT NULL DEFAULT '')";

struct SqliteClose {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using SqlitePtr = std::unique_ptr<sqlite3, SqliteClose>;

// NOMUTEX: the connection is used from one thread at a time. A wait of up to 5000 ms lets
// statements ride out another connection's brief lock.
SqlitePtr Open(const std::string& path, int flags)
{
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    SqlitePtr db(raw);
    // raw is null only when SQLite could not allocate a handle; otherwise the handle still holds
    // the error text and is closed by the SqlitePtr.
    if (rc != SQLITE_OK)
        throw StoreError(VEX_E_STORE, "Cannot open the store \"" + path + "\": "
                                          + (raw ? sqlite3_errmsg(raw) : "out of memory"));
    sqlite3_busy_timeout(db.get(), 5000);
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    return db;
}

std::vector<AccountRow> ListOf(sqlite3* db)
{
    std::vector<AccountRow> accounts;
    Statement s(db, "SELECT name, url, user FROM accounts ORDER BY name COLLATE NOCASE");
    while (s.Step())
        accounts.push_back({s.Text(0), s.Text(1), s.Text(2)});
    return accounts;
}

bool HasAccountsTable(sqlite3* db)
{
    Statement s(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='accounts'");
    return s.Step();
}

} // namespace

std::vector<AccountRow> ReadAccounts(const std::string& profilePath)
{
    std::error_code ec;
    // Checked first because opening a missing file read-only would fail and throw; a profile that
    // does not exist simply has no accounts.
    if (!std::filesystem::exists(profilePath, ec))
        return {};
    const SqlitePtr db = Open(profilePath, SQLITE_OPEN_READONLY);
    // A profile created before accounts existed has no table; reading it would fail, so it counts
    // as having none.
    if (!HasAccountsTable(db.get()))
        return {};
    return ListOf(db.get());
}

struct ProfileAccounts::Connection {
    Database store;  // creates the profile as the library would
    SqlitePtr db;
    // Members are built in declaration order, so Database has created the file before the second
    // open, which lacks SQLITE_OPEN_CREATE and would fail on a missing file.
    explicit Connection(const std::string& path) : store(path), db(Open(path, SQLITE_OPEN_READWRITE)) {}
};

ProfileAccounts::ProfileAccounts(const std::string& profilePath)
    : connection_(std::make_unique<Connection>(profilePath))
{
    Statement(connection_->db.get(), kCreateAccounts).Run();
}

ProfileAccounts::~ProfileAccounts() = default;

std::vector<AccountRow> ProfileAccounts::List()
{
    return ListOf(connection_->db.get());
}

std::optional<AccountRow> ProfileAccounts::Find(const std::string& name)
{
    Statement s(connection_->db.get(), "SELECT name, url, user FROM accounts WHERE name=?1");
    s.Bind(1, std::string_view(name));
    if (!s.Step())
        return std::nullopt;
    return AccountRow{s.Text(0), s.Text(1), s.Text(2)};
}

bool ProfileAccounts::Add(const AccountRow& account)
{
    // OR IGNORE turns a duplicate name into a no-op instead of an error, so the change count below
    // is what tells a new account from an existing one.
    Statement s(connection_->db.get(), "INSERT OR IGNORE INTO accounts(name, url, user) VALUES(?1, ?2, ?3)");
    s.Bind(1, std::string_view(account.name)).Bind(2, std::string_view(account.url)).Bind(3, std::string_view(account.user));
    s.Run();
    // sqlite3_changes counts the rows of the last INSERT, UPDATE or DELETE on this connection: 1
    // after a new account, 0 after an ignored duplicate.
    return sqlite3_changes(connection_->db.get()) > 0;
}

bool ProfileAccounts::Remove(const std::string& name)
{
    Statement s(connection_->db.get(), "DELETE FROM accounts WHERE name=?1");
    s.Bind(1, std::string_view(name));
    s.Run();
    return sqlite3_changes(connection_->db.get()) > 0;
}

} // namespace vexstore

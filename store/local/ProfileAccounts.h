#pragma once
// The CalDAV accounts of a profile: name, address and user, kept in the profile's SQLite file
// (table accounts). Never a password: that lives in the password store (AccountPasswords.h).
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vexstore {

struct AccountRow {
    std::string name;  // unique in the profile, compared without ASCII case
    std::string url;
    std::string user;
};

// Reads the accounts of an existing profile; a profile that never had one has none.
std::vector<AccountRow> ReadAccounts(const std::string& profilePath);

// Opens (and creates, as the store does) the profile and changes its accounts.
class ProfileAccounts {
public:
    explicit ProfileAccounts(const std::string& profilePath);
    ~ProfileAccounts();
    ProfileAccounts(const ProfileAccounts&) = delete;
    ProfileAccounts& operator=(const ProfileAccounts&) = delete;

    std::vector<AccountRow> List();
    std::optional<AccountRow> Find(const std::string& name);
    // False when an account of that name exists already.
    bool Add(const AccountRow& account);
    // False when there was no such account.
    bool Remove(const std::string& name);

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

} // namespace vexstore

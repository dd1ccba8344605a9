#pragma once
// Where the passwords of a profile's CalDAV accounts are kept: the desktop's Secret Service
// (libsecret, loaded only when a password is stored or looked up) when one answers, else a file
// of mode 0600 beside the profile ("<profile file>.passwords"). Nowhere else: not in the profile
// database, not in a log, not in an error text.
#include <optional>
#include <string>

namespace vexstore {

enum class PasswordPlace { SecretService, File };

class AccountPasswords {
public:
    explicit AccountPasswords(std::string profilePath);

    // The file used when no Secret Service answers.
    std::string FilePath() const;

    // Keeps the account's password (replacing one kept before) and says where it went.
    PasswordPlace Store(const std::string& account, const std::string& password);
    // The password kept for the account, wherever it is.
    std::optional<std::string> Find(const std::string& account);
    // Forgets the account's password in both places.
    void Forget(const std::string& account);

    // What went wrong at the Secret Service in the last call, when one was there and failed it:
    // "no Secret Service answered within 5 s", "the Secret Service refused (<its reason>)", or
    // after a Find that found nothing or a Forget, "the Secret Service keeps it locked" (or "still
    // keeps it").
    // Empty when the service did its part, and when there is no service at all.
    const std::string& ServiceProblem() const { return serviceProblem_; }

private:
    std::string profilePath_;
    std::string serviceKey_;
    std::string serviceProblem_;
};

} // namespace vexstore

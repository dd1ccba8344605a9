// vexstore: the store's own command, for the CalDAV accounts of the profile the store library
// opens (VEXSTORE_PROFILE, else the default profile).
//
//     vexstore account add NAME URL [USER]   the password is read from the terminal without echo,
//                                            or from standard input when that is not a terminal
//     vexstore account list
//     vexstore account test NAME             logs on and lists the calendars
//     vexstore account remove NAME
//
// Exit status: 0 done, 1 failed, 2 wrong arguments.
#include "store/caldav/AccountPasswords.h"
#include "store/caldav/CalDavClient.h"
#include "store/core/StoreObjects.h"
#include "store/local/ProfileAccounts.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace vexstore;

// Printed to standard error whenever main finds no matching subcommand or a wrong number of
// operands; the exit status is then 2.
constexpr const char* kUsage =
    "Usage: vexstore account add NAME URL [USER]\n"
    "       vexstore account list\n"
    "       vexstore account test NAME\n"
    "       vexstore account remove NAME\n"
    "The accounts belong to the store profile named by VEXSTORE_PROFILE, else the default profile.\n";

// An empty VEXSTORE_PROFILE counts as unset and falls back to DefaultProfilePath; main treats an
// empty result from either as having no profile and exits with 1.
std::string ProfilePath()
{
    const char* profile = std::getenv("VEXSTORE_PROFILE");
    if (profile && *profile)
        return profile;
    return DefaultProfilePath();
}

// One line from standard input; from a terminal with its echo turned off meanwhile.
std::string ReadPassword(const std::string& account)
{
    // The prompt goes to standard error, so standard output carries only results. Echo is turned
    // off only when the terminal's settings could be read, and TCSAFLUSH also drops any input
    // typed before the prompt appeared.
    const bool terminal = isatty(STDIN_FILENO) != 0;
    termios saved{};
    if (terminal) {
        std::cerr << "Password for " << account << ": " << std::flush;
        if (tcgetattr(STDIN_FILENO, &saved) == 0) {
            termios quiet = saved;
            quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
    }
    std::string password;
    std::getline(std::cin, password);
    // The newline is written because the Enter key's own newline was not echoed.
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::cerr << "\n";
    }
    // Strips the carriage return that a CR LF line, such as input piped from a file with DOS line
    // endings, leaves before the newline; at the end of input the password stays empty.
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    return password;
}

bool ValidAddress(const std::string& url)
{
    return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

// A name must be 1 to 200 bytes, free of control characters (below 0x20 and DEL) and of
// backslashes, and unequal to the text of Database::kDefaultStoreName. Bytes from 0x80 up pass, so
// UTF-8 names are accepted. Test prints each calendar as \\NAME\calendar, with the backslash as
// the separator.
bool ValidName(const std::string& name)
{
    if (name.empty() || name.size() > 200)
        return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f || c == '\\')
            return false;
    // The comparison is exact, so a different case such as "personal folders" is accepted.
    return name != "Personal Folders";
}

// main passes two or three operands: NAME, URL and an optional USER. A wrong name or address
// returns 2 before the profile is opened, and an existing name returns 1 before any password is
// asked for. The password is read and stored only when a user is given, and the account row is
// added after it.
int Add(const std::string& profile, const std::vector<std::string>& args)
{
    const std::string& name = args[0];
    const std::string& url = args[1];
    const std::string user = args.size() > 2 ? args[2] : std::string();
    if (!ValidName(name)) {
        std::cerr << "vexstore: \"" << name
                  << "\" cannot name an account (no backslash, no control character, not \"Personal Folders\")\n";
        return 2;
    }
    if (!ValidAddress(url)) {
        std::cerr << "vexstore: the address must begin with http:// or https://\n";
        return 2;
    }
    ProfileAccounts accounts(profile);
    if (accounts.Find(name)) {
        std::cerr << "vexstore: the account \"" << name << "\" exists already\n";
        return 1;
    }
    if (!user.empty()) {
        const std::string password = ReadPassword(name);
        AccountPasswords passwords(profile);
        // Store reports where the password ended up; PasswordPlace::File means the Secret Service
        // was not used, so the user is told the file's path.
        if (passwords.Store(name, password) == PasswordPlace::File) {
            const std::string why =
                passwords.ServiceProblem().empty() ? "no Secret Service answered" : passwords.ServiceProblem();
            std::cerr << "vexstore: warning: " << why << "; the password is kept in the file \""
                      << passwords.FilePath() << "\", readable only by you\n";
        }
    }
    accounts.Add({name, url, user});
    std::cout << "Account \"" << name << "\" added.\n";
    return 0;
}

// One tab-separated line per account (name, URL, user, the last empty for accounts without one);
// with no accounts nothing is printed and the status is still 0.
int List(const std::string& profile)
{
    for (const AccountRow& a : ProfileAccounts(profile).List())
        std::cout << a.name << "\t" << a.url << "\t" << a.user << "\n";
    return 0;
}

// A missing password only warns: the logon is still tried with an empty password, so the server's
// answer shows what is wrong. Any exception from the client is reported with the account name and
// gives exit status 1.
int Test(const std::string& profile, const std::string& name)
{
    const auto account = ProfileAccounts(profile).Find(name);
    if (!account) {
        std::cerr << "vexstore: no account \"" << name << "\"\n";
        return 1;
    }
    caldav::Credentials credentials{account->user, std::string()};
    if (!account->user.empty()) {
        AccountPasswords passwords(profile);
        const auto password = passwords.Find(account->name);
        if (password)
            credentials.password = *password;
        else
            std::cerr << "vexstore: warning: no password could be found for the account \"" << account->name << "\""
                      << (passwords.ServiceProblem().empty() ? "" : " (" + passwords.ServiceProblem() + ")") << "\n";
    }
    try {
        caldav::Client client(account->url, std::move(credentials));
        const auto calendars = client.DiscoverCalendars();
        // Only a count of exactly 1 takes the singular, so 0 prints "0 calendars".
        std::cout << "Account \"" << account->name << "\": " << calendars.size() << " calendar"
                  << (calendars.size() == 1 ? "" : "s") << "\n";
        for (const auto& c : calendars)
            std::cout << "\\\\" << account->name << "\\" << c.displayName << "\t" << c.href << "\n";
    } catch (const std::exception& e) {
        std::cerr << "vexstore: the account \"" << account->name << "\": " << e.what() << "\n";
        return 1;
    }
    return 0;
}

// The password is forgotten before the account row is removed. A Secret Service problem does not
// stop the removal; it is reported as a warning only afterwards, and the status stays 0.
int Remove(const std::string& profile, const std::string& name)
{
    ProfileAccounts accounts(profile);
    const auto account = accounts.Find(name);
    if (!account) {
        std::cerr << "vexstore: no account \"" << name << "\"\n";
        return 1;
    }
    AccountPasswords passwords(profile);
    passwords.Forget(account->name);
    accounts.Remove(account->name);
    std::cout << "Account \"" << account->name << "\" removed.\n";
    if (!passwords.ServiceProblem().empty())
        std::cerr << "vexstore: warning: the password of \"" << account->name
                  << "\" may still be in the Secret Service (" << passwords.ServiceProblem() << ")\n";
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // argv[0], the program's own path, is left out.
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 2 || args[0] != "account") {
        std::cerr << kUsage;
        return 2;
    }
    const std::string command = args[1];
    // From here on, args holds only the subcommand's own operands.
    args.erase(args.begin(), args.begin() + 2);
    // The profile is resolved before the subcommand is checked, so without one even a misspelt
    // subcommand exits with 1 rather than 2.
    const std::string profile = ProfilePath();
    if (profile.empty()) {
        std::cerr << "vexstore: no profile: neither VEXSTORE_PROFILE nor a home folder is set\n";
        return 1;
    }
    try {
        // Each branch requires its exact operand count; an unknown subcommand or a wrong count
        // falls through to the usage text.
        if (command == "add" && (args.size() == 2 || args.size() == 3))
            return Add(profile, args);
        if (command == "list" && args.empty())
            return List(profile);
        if (command == "test" && args.size() == 1)
            return Test(profile, args[0]);
        if (command == "remove" && args.size() == 1)
            return Remove(profile, args[0]);
    } catch (const std::exception& e) {
        std::cerr << "vexstore: " << e.what() << "\n";
        return 1;
    }
    std::cerr << kUsage;
    return 2;
}

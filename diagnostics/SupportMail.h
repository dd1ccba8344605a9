#pragma once
// The support request mail: what goes into it, and handing it to the user's mail program through
// xdg-email (started with an argument vector, never through a shell line).
#include <string>
#include <vector>

namespace ostrel {

// Raised when no mail program can take the mail.
inline constexpr const char* kNoMailClientMessage =
    "No Simple MAPI client installed, cannot send the message";

// What the mail is made of; the file names are full paths.
struct SupportMailFacts {
    std::string appName;
    std::string versionText;
    std::string windowsProductName;
    std::string officeVersion;
    std::string logFileName;       // the error log
    std::string settingsFileName;  // config.xml
};

struct MailRecipient {
    std::string name;     // the support address
    std::string address;  // "SMTP:" and the support address
};

struct MailAttachment {
    std::string path;         // full path
    std::string displayName;  // the file name
};

struct SupportMail {
    MailRecipient recipient;
    std::string subject;
    std::string body;  // always ends with CR LF
    std::vector<MailAttachment> attachments;
};

// Builds the mail: subject "<app> <version> support request", the body with the Windows and
// Office versions, and as attachments the error log and then the settings file, each only when
// it exists at this moment.
SupportMail BuildSupportMail(const SupportMailFacts& facts);

// The argument vector that hands the mail to xdg-email (argv[0] is "xdg-email").
std::vector<std::string> MailClientArguments(const SupportMail& mail);

// Hands the mail to the user's mail program and waits until xdg-email has passed it on.
// Raises ostrel::Exception with kNoMailClientMessage when xdg-email is not on PATH or finds no
// mail program, and ostrel::Exception naming the exit code for any other failure it reports.
void SendSupportMail(const SupportMail& mail);

} // namespace ostrel

/*
 * Builds the support request mail from the given facts and hands it to xdg-email, started as a
 * spawned child with an argument vector. It then waits for the child and turns its exit status
 * into exceptions. MailClientArguments is the only bridge between the SupportMail record and the
 * command line.
 */
#include "diagnostics/SupportMail.h"

#include "diagnostics/ProductInfo.h"
#include "platform/Exceptions.h"
#include "platform/Paths.h"
#include "platform/Shell.h"

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace ostrel {

namespace {

constexpr const char* kSmtpPrefix = "SMTP:";

// Exit status of xdg-email when a tool it needs (a mail program) could not be found.
constexpr int kXdgToolNotFound = 3;

void AttachIfPresent(const std::string& path, std::vector<MailAttachment>& attachments)
{
    // An empty path or a missing file adds nothing, so the attachment list may end up empty.
    if (!path.empty() && platform::FileExists(path))
        attachments.push_back({path, platform::ExtractFileName(path)});
}

} // namespace

SupportMail BuildSupportMail(const SupportMailFacts& facts)
{
    SupportMail mail;
    mail.recipient.name = product::kSupportAddress;
    // The address is stored with its SMTP: prefix; MailClientArguments strips it again for
    // xdg-email.
    mail.recipient.address = std::string(kSmtpPrefix) + product::kSupportAddress;
    mail.subject = facts.appName + " " + facts.versionText + " support request";
    // Plain line feeds: the mail program encodes each line break for the message itself.
    mail.body = "Please describe your problem here.\n\nSystem: " + facts.windowsProductName + "\n" + "Store: "
                + facts.officeVersion + " 64-bit" + "\n";
    AttachIfPresent(facts.logFileName, mail.attachments);
    AttachIfPresent(facts.settingsFileName, mail.attachments);
    return mail;
}

std::vector<std::string> MailClientArguments(const SupportMail& mail)
{
    std::vector<std::string> argv = {"xdg-email", "--subject", mail.subject, "--body", mail.body};
    for (const auto& a : mail.attachments) {
        argv.emplace_back("--attach");
        argv.push_back(a.path);
    }
    std::string address = mail.recipient.address;
    if (address.compare(0, std::strlen(kSmtpPrefix), kSmtpPrefix) == 0)
        address.erase(0, std::strlen(kSmtpPrefix));
    // The recipient goes last, after every option.
    argv.push_back(address);
    return argv;
}

void SendSupportMail(const SupportMail& mail)
{
    std::vector<std::string> argv = MailClientArguments(mail);
    std::string program = platform::FindOnPath(argv[0]);
    // An empty result means xdg-email is not on PATH, and this is reported like a missing mail
    // program.
    if (program.empty())
        throw Exception(kNoMailClientMessage);

    // These pointers point into argv's strings, which must stay alive and unchanged until
    // posix_spawn returns.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);

    pid_t child = 0;
    int rc = posix_spawn(&child, program.c_str(), nullptr, nullptr, args.data(), environ);
    // posix_spawn returns its error number instead of setting errno, hence strerror(rc).
    if (rc != 0)
        throw Exception("Cannot start the mail program " + program + ": " + std::strerror(rc));

    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            throw Exception(std::string("Lost track of the mail program: ") + std::strerror(errno));
    }
    if (WIFEXITED(status)) {
        int code = WEXITSTATUS(status);
        if (code == 0)
            return;
        if (code == kXdgToolNotFound)
            throw Exception(kNoMailClientMessage);
        throw Exception("The mail program could not take the message (xdg-email exit code " +
                        std::to_string(code) + ")");
    }
    // Without options, waitpid reports only exits and terminations, so a child that did not exit
    // here was ended by a signal.
    throw Exception("The mail program ended abnormally (signal " + std::to_string(WTERMSIG(status)) + ")");
}

} // namespace ostrel

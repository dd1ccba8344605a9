/*
 * Downloads an internet calendar over http or https with libcurl and keeps the file only when the
 * reply was a successful body that holds a calendar start line. DownloadToFile checks the address
 * and runs one easy handle inside a multi handle in a polling loop that asks keepGoing between
 * rounds. WriteBody and ReadHeader share a Transfer record with that loop: the body goes to a
 * PartialFile and a CalendarStartFinder while its size is counted, and the last status line and
 * Location are kept for messages. Every failure throws EWebDownloadError.
 */
#include "import/WebDownload.h"

#include "import/CalendarReply.h"
#include "platform/CurlLibrary.h"
#include "platform/WebAddress.h"

#include <arpa/inet.h>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace ostrel::import {
namespace {

struct EasyDeleter {
    const platform::CurlApi* curl;
    void operator()(CURL* easy) const { curl->easy_cleanup(easy); }
};
struct MultiDeleter {
    const platform::CurlApi* curl;
    void operator()(CURLM* multi) const { curl->multi_cleanup(multi); }
};
struct ListDeleter {
    const platform::CurlApi* curl;
    void operator()(curl_slist* list) const { curl->slist_free_all(list); }
};
struct UrlDeleter {
    const platform::CurlApi* curl;
    void operator()(CURLU* url) const { curl->url_cleanup(url); }
};
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The partial file: removed unless it was renamed into place.
class PartialFile {
public:
    // Opens the file for writing at once, replacing any earlier file of that name; failure throws
    // with the system's reason.
    explicit PartialFile(std::string path) : path_(std::move(path))
    {
        file_.reset(std::fopen(path_.c_str(), "wb"));
        if (!file_)
            throw EWebDownloadError("Cannot create file \"" + path_ + "\". " + std::strerror(errno));
    }
    ~PartialFile()
    {
        file_.reset();
        if (!kept_)
            std::remove(path_.c_str());
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    bool Write(const char* data, std::size_t size)
    {
        if (std::fwrite(data, 1, size, file_.get()) == size)
            return true;
        // errno is saved here because WriteBody then returns 0 and libcurl reports only
        // CURLE_WRITE_ERROR; DownloadToFile reads it back to name the real cause.
        writeError_ = errno;
        return false;
    }
    int WriteError() const { return writeError_; }

    void KeepAs(const std::string& target)
    {
        // Flushing before closing catches buffered write failures; errno is read at once, before
        // the close can change it.
        const bool flushed = std::fflush(file_.get()) == 0;
        const int flushError = errno;
        file_.reset();
        if (!flushed)
            throw EWebDownloadError("Cannot write file \"" + path_ + "\". " + std::strerror(flushError));
        // The rename happens only after the whole body was written and flushed, so the target
        // never holds a half-written download.
        if (std::rename(path_.c_str(), target.c_str()) != 0)
            throw EWebDownloadError("Cannot create file \"" + target + "\". " + std::strerror(errno));
        kept_ = true;
    }

private:
    std::string path_;
    std::unique_ptr<std::FILE, FileCloser> file_;
    int writeError_ = 0;
    bool kept_ = false;
};

struct Transfer {
    PartialFile* file = nullptr;
    std::uint64_t maxBytes = 0;
    // Counted after libcurl's decoding, so maxBytes bounds what is written, not what crosses the
    // network.
    std::uint64_t received = 0;   // decoded body bytes
    bool tooLarge = false;
    CalendarStartFinder calendar;
    std::string statusLine;   // the last status line the server sent
    std::string location;     // the Location header of that reply
};

std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    // Written as a subtraction so that received + bytes cannot overflow; received never exceeds
    // maxBytes, so the difference never wraps. E.g. with maxBytes 10 MiB and 9 MiB received, a 2
    // MiB piece is refused and 0 is returned, which stops the transfer.
    if (bytes > transfer->maxBytes - transfer->received) {
        transfer->tooLarge = true;
        return 0;
    }
    transfer->received += bytes;
    transfer->calendar.Feed(data, bytes);
    // Returning fewer bytes than were given ends the transfer with a write error; the cause stays
    // in the PartialFile.
    return transfer->file->Write(data, bytes) ? bytes : 0;
}

// A text the server sent, fit for a message: its visible ASCII characters and blanks, at most
// `longest` of them, without blanks at either end.
std::string Printable(std::string_view text, std::size_t longest)
{
    std::string printable;
    for (const char c : text) {
        if (printable.size() == longest)
            break;
        if (c >= ' ' && c <= '~')
            printable += c;
    }
    const std::size_t first = printable.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    // Trims spaces at both ends, e.g. " 301 Moved " gives "301 Moved"; the CR LF at the end of a
    // header line was already dropped by the filter.
    return printable.substr(first, printable.find_last_not_of(' ') - first + 1);
}

bool StartsWithoutCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

constexpr std::size_t kLongestShownHeader = 2000;

std::size_t ReadHeader(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    // Each reply begins with a status line, so the location is reset there and a Location from an
    // earlier reply is never paired with a later status.
    if (line.rfind("HTTP/", 0) == 0) {
        transfer->statusLine = Printable(line, kLongestShownHeader);
        transfer->location.clear();
    } else if (StartsWithoutCase(line, "location:")) {
        // 9 is the length of "location:"; the blank before the value is trimmed by Printable.
        transfer->location = Printable(line.substr(9), kLongestShownHeader);
    }
    return size * count;
}

const platform::CurlApi& LoadedCurl()
{
    const platform::CurlLoad& load = platform::LoadCurl();
    if (!load.api)
        throw EWebDownloadError(load.error);
    return *load.api;
}

template <typename Value>
void SetOption(const platform::CurlApi& curl, CURL* easy, CURLoption option, Value value)
{
    const CURLcode code = curl.easy_setopt(easy, option, value);
    if (code != CURLE_OK)
        throw EWebDownloadError(std::string("The web download could not be set up: ") + curl.easy_strerror(code));
}

std::string LowerAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// One part of a parsed address; empty when the address has none.
std::string UrlPart(const platform::CurlApi& curl, CURLU* url, CURLUPart part)
{
    char* text = nullptr;
    // A part the address lacks yields an error code and so an empty text; libcurl's copy is freed
    // with its own free.
    if (curl.url_get(url, part, &text, 0) != CURLUE_OK || !text)
        return {};
    std::string value(text);
    curl.free(text);
    return value;
}

// A host that is this machine by its name alone: localhost, 127.0.0.0/8, ::1.
bool IsLoopbackHost(std::string host)
{
    host = LowerAscii(std::move(host));
    if (host == "localhost")
        return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    // An IPv6 host counts only in brackets, as in [::1], and only when it is exactly the loopback
    // address.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        in6_addr v6{};
        const std::string inner = host.substr(1, host.size() - 2);
        return inet_pton(AF_INET6, inner.c_str(), &v6) == 1 && std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
    }
    return false;
}

std::string SizeText(std::uint64_t bytes)
{
    constexpr std::uint64_t kKiB = 1024, kMiB = 1024 * kKiB;
    // The largest exact unit is used: 10485760 gives "10 MiB", 2048 gives "2 KiB", and 1536 gives
    // "1536 bytes".
    if (bytes % kMiB == 0)
        return std::to_string(bytes / kMiB) + " MiB";
    if (bytes % kKiB == 0)
        return std::to_string(bytes / kKiB) + " KiB";
    return std::to_string(bytes) + " bytes";
}

// The media type of a Content-Type value, without its parameters; empty when there is none or
// it is not a plain token.
std::string MediaType(const char* contentType)
{
    if (!contentType)
        return {};
    std::string_view type(contentType);
    type = type.substr(0, type.find(';'));
    const std::string shown = Printable(type, 100);
    // A type with a blank inside it is dropped rather than shown.
    return shown.find(' ') == std::string::npos ? shown : std::string();
}

} // namespace

std::string FetchAddress(const std::string& address)
{
    if (address.empty())
        throw EWebDownloadError("No internet calendar address was given");
    const std::size_t colon = address.find("://");
    const std::string scheme = colon == std::string::npos ? std::string() : LowerAscii(address.substr(0, colon));
    if (scheme == "http" || scheme == "https")
        return address;
    if (scheme == "webcal" || scheme == "webcals")
        return "https" + address.substr(colon);
    throw EWebDownloadError("The address \"" + platform::MaskAddressPassword(address)
                            + "\" cannot be fetched: only http, https, webcal and webcals addresses are supported");
}

void DownloadToFile(const std::string& address, const std::string& target, const std::function<bool()>& keepGoing,
                    const DownloadLimits& limits)
{
    const std::string url = FetchAddress(address);
    const std::string shown = platform::MaskAddressPassword(address);
    const platform::CurlApi& curl = LoadedCurl();

    // The address as libcurl parses it, which is also the parse the transfer uses.
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl.url(), UrlDeleter{&curl});
    if (!parsed)
        throw EWebDownloadError("The web download could not be set up: out of memory");
    if (curl.url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        throw EWebDownloadError("The address \"" + shown + "\" is not a valid web address");
    // A password in a plain-http address is refused unless the host is loopback; the scheme is
    // read back from the parse, so its letter case does not matter.
    if (!UrlPart(curl, parsed.get(), CURLUPART_PASSWORD).empty()
        && LowerAscii(UrlPart(curl, parsed.get(), CURLUPART_SCHEME)) == "http"
        && !IsLoopbackHost(UrlPart(curl, parsed.get(), CURLUPART_HOST)))
        throw EWebDownloadError("The address holds a password, which would be sent unencrypted over http; use https.");

    std::unique_ptr<CURL, EasyDeleter> easy(curl.easy_init(), EasyDeleter{&curl});
    std::unique_ptr<CURLM, MultiDeleter> multi(curl.multi_init(), MultiDeleter{&curl});
    std::unique_ptr<curl_slist, ListDeleter> headers(curl.slist_append(nullptr, kAcceptHeader), ListDeleter{&curl});
    if (!easy || !multi || !headers)
        throw EWebDownloadError("The web download could not be set up: out of memory");

    // Created before any option is set, so a target that cannot be written fails before the
    // network is touched.
    PartialFile partial(target + ".part");
    Transfer transfer;
    transfer.file = &partial;
    transfer.maxBytes = limits.maxBytes;
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* e = easy.get();
    SetOption(curl, e, CURLOPT_CURLU, parsed.get());
    SetOption(curl, e, CURLOPT_PROTOCOLS_STR, "http,https");
    SetOption(curl, e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    SetOption(curl, e, CURLOPT_FOLLOWLOCATION, 0L);
    SetOption(curl, e, CURLOPT_HTTPGET, 1L);
    // A direct connection: an empty proxy also keeps the proxy variables of the environment out.
    SetOption(curl, e, CURLOPT_PROXY, "");
    SetOption(curl, e, CURLOPT_NOPROXY, "*");
    SetOption(curl, e, CURLOPT_SSL_VERIFYPEER, 1L);
    SetOption(curl, e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const char* caFile = std::getenv("SSL_CERT_FILE"); caFile && *caFile)
        SetOption(curl, e, CURLOPT_CAINFO, caFile);
    SetOption(curl, e, CURLOPT_HTTPHEADER, headers.get());
    SetOption(curl, e, CURLOPT_USERAGENT, kUserAgent);
    // libcurl decodes what it asked for; the body handed on is the decoded one.
    SetOption(curl, e, CURLOPT_ACCEPT_ENCODING, kAcceptEncoding);
    SetOption(curl, e, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect.count()));
    // With a limit of 1 byte per second, libcurl times out when less than that arrives for
    // limits.stall.count() seconds.
    SetOption(curl, e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    SetOption(curl, e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall.count()));
    SetOption(curl, e, CURLOPT_WRITEFUNCTION, &WriteBody);
    SetOption(curl, e, CURLOPT_WRITEDATA, &transfer);
    SetOption(curl, e, CURLOPT_HEADERFUNCTION, &ReadHeader);
    SetOption(curl, e, CURLOPT_HEADERDATA, &transfer);
    SetOption(curl, e, CURLOPT_ERRORBUFFER, errorText);
    SetOption(curl, e, CURLOPT_NOSIGNAL, 1L);

    if (curl.multi_add_handle(multi.get(), e) != CURLM_OK)
        throw EWebDownloadError("The web download could not be started");
    // Declared after the handles, so on every exit its destructor detaches the easy handle from
    // the multi handle before either one is cleaned up.
    struct Detach {
        const platform::CurlApi& curl;
        CURLM* multi;
        CURL* easy;
        ~Detach() { curl.multi_remove_handle(multi, easy); }
    } detach{curl, multi.get(), e};

    CURLcode result = CURLE_OK;
    bool done = false;
    while (!done) {
        int running = 0;
        if (curl.multi_perform(multi.get(), &running) != CURLM_OK)
            throw EWebDownloadError("The web download failed inside the download library");
        int queued = 0;
        // Messages are drained fully each round; the single transfer's CURLMSG_DONE carries its
        // result code.
        while (CURLMsg* message = curl.multi_info_read(multi.get(), &queued)) {
            if (message->msg == CURLMSG_DONE) {
                result = message->data.result;
                done = true;
            }
        }
        if (done)
            break;
        // Cancel is checked between rounds; the throw leaves the partial file to its destructor,
        // which removes it.
        if (keepGoing && !keepGoing())
            throw EWebDownloadError("The download of \"" + shown + "\" was cancelled");
        curl.multi_poll(multi.get(), nullptr, 0, 50, nullptr);
    }

    const std::string failed = "The download of \"" + shown + "\" ";
    // The size check comes first because a refused write also ends as CURLE_WRITE_ERROR.
    if (transfer.tooLarge)
        throw EWebDownloadError(failed + "stopped: the calendar is larger than " + SizeText(limits.maxBytes)
                                + ", the most that is read");
    if (result == CURLE_WRITE_ERROR && partial.WriteError() != 0)
        throw EWebDownloadError("Cannot write file \"" + target + ".part\". " + std::strerror(partial.WriteError()));
    if (result == CURLE_OPERATION_TIMEDOUT) {
        // Past the connection (and its TLS handshake) the time-out is the stall bound.
        curl_off_t requestSent = 0;
        curl.easy_getinfo(e, CURLINFO_PRETRANSFER_TIME_T, &requestSent);
        // A pre-transfer time of 0 means the request never went out, so libcurl's own connection
        // message is used below.
        if (requestSent > 0)
            throw EWebDownloadError(failed + "stopped: the server sent less than one byte per second for "
                                    + std::to_string(limits.stall.count()) + " seconds");
    }
    if (result != CURLE_OK)
        throw EWebDownloadError(failed + "failed: " + (errorText[0] ? std::string(errorText) : curl.easy_strerror(result)));
    long status = 0;
    curl.easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    // The reply's reason, as "301 Moved Permanently": the status line without its protocol.
    const std::size_t blank = transfer.statusLine.find(' ');
    // E.g. "HTTP/1.1 404 Not Found" gives "404 Not Found"; without a status line only the number
    // is shown.
    const std::string reason =
        blank == std::string::npos ? std::to_string(status) : transfer.statusLine.substr(blank + 1);
    if (status >= 300 && status <= 399) {
        // Not followed: the user is told where the calendar went, without any password in it.
        char* redirect = nullptr;
        std::string moved;
        // libcurl's resolved redirect target is preferred; the raw Location header serves when
        // libcurl gives none.
        if (curl.easy_getinfo(e, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect)
            moved = Printable(redirect, kLongestShownHeader);
        if (moved.empty())
            moved = transfer.location;
        // A 3xx reply without a target falls through to the status check below and fails with its
        // reason.
        if (!moved.empty())
            throw EWebDownloadError("The server says the calendar has moved to \"" + platform::MaskAddressPassword(moved)
                                    + "\" (" + reason + "); use that address.");
    }
    if (status < 200 || status > 299)
        throw EWebDownloadError(failed + "failed: the server answered " + reason);
    // Called once, after the transfer has finished, as CalendarStartFinder requires; a 2xx body
    // without the start line is refused.
    if (!transfer.calendar.Found()) {
        char* contentType = nullptr;
        curl.easy_getinfo(e, CURLINFO_CONTENT_TYPE, &contentType);
        const std::string type = MediaType(contentType);
        throw EWebDownloadError(type.empty() ? std::string("The address did not return a calendar.")
                                             : "The address did not return a calendar (the server sent " + type + ").");
    }
    // Only here is the file flushed and renamed; every throw above leaves it to PartialFile's
    // destructor, which removes it.
    partial.KeepAs(target);
}

} // namespace ostrel::import

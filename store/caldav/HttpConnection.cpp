/*
 * Sends one HTTP request through libcurl, reached via the platform's CurlLibrary, and collects the
 * reply's status, headers and body into an HttpReply, or raises CalDavError. Perform creates one
 * easy and one multi handle on its first call and reuses them afterwards, setting the options
 * afresh for each request. RunTransfer then drives the multi handle in short polls so
 * Options::keepGoing can stop it. WriteBody and ReadHeader fill the reply through a Transfer that
 * also counts bytes against the body and header limits; when a callback refuses bytes, the flag it
 * leaves decides which error kind Perform raises.
 */
#include "store/caldav/HttpConnection.h"

#include "platform/CurlLibrary.h"

#include <chrono>
#include <cstdlib>
#include <optional>

namespace vexstore::caldav {
namespace {

struct SlistDeleter {
    void operator()(curl_slist* list) const { ostrel::platform::LoadCurl().api->slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// The headers of one reply: far more than any server sends.
constexpr std::size_t kMaxHeaderBytes = std::size_t{256} << 10;

// Shared by both callbacks of one Perform call; it lives on Perform's stack and points at
// Perform's local reply.
struct Transfer {
    HttpReply* reply = nullptr;
    std::size_t limit = 0;
    bool tooLarge = false;
    std::size_t headerBytes = 0;
};

// How long the wait for the server goes on before the caller is asked whether to keep going.
constexpr int kAskEveryMilliseconds = 50;

// Returning fewer bytes than offered makes libcurl fail the transfer; tooLarge then tells Perform
// the reason. The check adds the new chunk first, so a body exactly at the limit is accepted.
std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (transfer->reply->body.size() + bytes > transfer->limit) {
        transfer->tooLarge = true;
        return 0;
    }
    transfer->reply->body.append(data, bytes);
    return bytes;
}

std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string TrimLine(std::string line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    return line;
}

// headerBytes is never reset within one request, so interim replies (100 Continue, an
// authentication round) count toward the 256 KiB as well.
std::size_t ReadHeader(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    transfer->headerBytes += bytes;
    if (transfer->headerBytes > kMaxHeaderBytes) {
        transfer->tooLarge = true;
        return 0;
    }
    // Lines without a colon, such as the blank line ending the headers, are dropped; names are
    // lowercased so HttpReply::Header can compare them exactly.
    std::string line = TrimLine(std::string(data, bytes));
    if (line.rfind("HTTP/", 0) == 0) {
        // A new reply begins (after a 100 Continue or an authentication round): forget the last.
        transfer->reply->statusLine = line;
        transfer->reply->headers.clear();
        transfer->reply->body.clear();
    } else if (const std::size_t colon = line.find(':'); colon != std::string::npos) {
        std::size_t valueStart = colon + 1;
        while (valueStart < line.size() && (line[valueStart] == ' ' || line[valueStart] == '\t'))
            ++valueStart;
        transfer->reply->headers.emplace_back(Lower(line.substr(0, colon)), line.substr(valueStart));
    }
    return bytes;
}

// Only chooses the error text; these failures still raise ErrorKind::Network.
bool IsCertificateError(CURLcode code)
{
    return code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE
           || code == CURLE_SSL_CONNECT_ERROR || code == CURLE_SSL_CERTPROBLEM;
}

} // namespace

// The transfer runs in a multi handle of its own, which keeps the connection between requests
// and lets the wait be interrupted often enough for the caller to stop it.
struct HttpConnection::Handle {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    // The easy handle is detached from the multi handle after every transfer, so the two are
    // cleaned up independently.
    ~Handle()
    {
        const ostrel::platform::CurlApi& curl = *ostrel::platform::LoadCurl().api;
        if (easy)
            curl.easy_cleanup(easy);
        if (multi)
            curl.multi_cleanup(multi);
    }
};

namespace {

// Runs the transfer of `easy` to its end, asking `keepGoing` about every 50 ms while it waits.
// Returns the transfer's result, or nothing when keepGoing said stop (the transfer is abandoned
// and its connection closed).
std::optional<CURLcode> RunTransfer(const ostrel::platform::CurlApi& curl, CURLM* multi, CURL* easy,
                                    const std::function<bool()>& keepGoing)
{
    // A failure to attach or drive the transfer is reported as CURLE_FAILED_INIT and ends up as a
    // Network error.
    if (curl.multi_add_handle(multi, easy) != CURLM_OK)
        return CURLE_FAILED_INIT;
    struct Detach {
        const ostrel::platform::CurlApi& curl;
        CURLM* multi;
        CURL* easy;
        // Detaching on every exit, including cancellation, lets the next Perform attach the same
        // easy handle again.
        ~Detach() { curl.multi_remove_handle(multi, easy); }
    } detach{curl, multi, easy};
    using Clock = std::chrono::steady_clock;
    Clock::time_point asked = Clock::now();
    for (;;) {
        int running = 0;
        if (curl.multi_perform(multi, &running) != CURLM_OK)
            return CURLE_FAILED_INIT;
        int queued = 0;
        while (CURLMsg* message = curl.multi_info_read(multi, &queued))
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                return message->data.result;
        // keepGoing is asked only once 50 ms have passed since the last time, however many polls
        // have run.
        if (keepGoing && Clock::now() - asked >= std::chrono::milliseconds(kAskEveryMilliseconds)) {
            if (!keepGoing())
                return std::nullopt;
            asked = Clock::now();
        }
        // libcurl's own timers (a transfer that has just begun has one of none at all) are
        // shorter than the poll's wait; without them the wait would run its full length.
        long due = -1;
        curl.multi_timeout(multi, &due);
        // A due time of 0 means libcurl wants to act now, so the poll is skipped.
        if (due == 0)
            continue;
        // Example: due 20 waits 20 ms; due -1 (no timer) or 300 waits the full 50 ms.
        const int wait = due > 0 && due < kAskEveryMilliseconds ? static_cast<int>(due) : kAskEveryMilliseconds;
        curl.multi_poll(multi, nullptr, 0, wait, nullptr);
    }
}

} // namespace

std::string HttpReply::Header(const std::string& lowerName) const
{
    for (auto it = headers.rbegin(); it != headers.rend(); ++it)
        if (it->first == lowerName)
            return it->second;
    return {};
}

HttpConnection::HttpConnection(Credentials credentials, const Options& options)
    : credentials_(std::move(credentials)), options_(options)
{
}

HttpConnection::~HttpConnection() = default;

HttpReply HttpConnection::Perform(const HttpRequest& request, const std::string& server, const std::string& href)
{
    const Address& address = request.address;
    // Either field being non-empty counts as sending credentials.
    const bool sendsPassword = !credentials_.user.empty() || !credentials_.password.empty();
    if (sendsPassword && address.scheme != "https" && !IsLoopbackHost(address.host))
        throw CalDavError(ErrorKind::Insecure, server, href,
                          "the password would travel unencrypted over http to " + address.Origin()
                              + "; use an https address");
    const ostrel::platform::CurlLoad& load = ostrel::platform::LoadCurl();
    if (!load.api)
        throw CalDavError(ErrorKind::Network, server, href, load.error);
    const ostrel::platform::CurlApi& curl = *load.api;
    // Created lazily on the first request and kept for the client's lifetime, which is what lets
    // connections be reused.
    if (!handle_) {
        auto handle = std::make_unique<Handle>();
        handle->easy = curl.easy_init();
        handle->multi = curl.multi_init();
        if (!handle->easy || !handle->multi)
            throw CalDavError(ErrorKind::Network, server, href, "the connection could not be set up");
        handle_ = std::move(handle);
    }
    CURL* easy = handle_->easy;

    HttpReply reply;
    Transfer transfer{&reply, options_.maxReplyBytes, false, 0};
    Slist headers;
    for (const std::string& header : request.headers) {
        curl_slist* appended = curl.slist_append(headers.get(), header.c_str());
        if (!appended)
            throw CalDavError(ErrorKind::Network, server, href, "out of memory");
        // slist_append returns the list's head; release before reset keeps the deleter from
        // freeing the list the new head still contains, and a failed append leaves the old list
        // owned and freed.
        headers.release();
        headers.reset(appended);
    }
    // libcurl would otherwise wait for a "100 Continue" that many servers never send.
    for (const char* header : {"Expect:", "Accept-Encoding: identity"}) {
        curl_slist* appended = curl.slist_append(headers.get(), header);
        if (!appended)
            throw CalDavError(ErrorKind::Network, server, href, "out of memory");
        headers.release();
        headers.reset(appended);
    }

    char errorText[CURL_ERROR_SIZE] = {};
    const std::string url = address.ToString();
    bool setUp = true;
    auto set = [&](CURLoption option, auto value) {
        if (setUp && curl.easy_setopt(easy, option, value) != CURLE_OK)
            setUp = false;
    };
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    // Hrefs go to the server as it wrote them ("/./" and "/../" included).
    set(CURLOPT_PATH_AS_IS, 1L);
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_PROXY, "");
    set(CURLOPT_NOPROXY, "*");
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // An unset or empty SSL_CERT_FILE leaves libcurl's default authority store in use.
    if (const char* caFile = std::getenv("SSL_CERT_FILE"); caFile && *caFile)
        set(CURLOPT_CAINFO, caFile);
    set(CURLOPT_CONNECTTIMEOUT, static_cast<long>(options_.connectTimeout.count()));
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.stallTimeout.count()));
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_USERAGENT, "Ostrel");
    if (sendsPassword) {
        set(CURLOPT_USERNAME, credentials_.user.c_str());
        set(CURLOPT_PASSWORD, credentials_.password.c_str());
        set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
    }
    set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // HTTPGET returns the reused handle to a bodyless request after an earlier PUT or REPORT; the
    // custom method is set again right after it.
    if (request.method == "GET" || request.method == "DELETE") {
        set(CURLOPT_HTTPGET, 1L);
        set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else {
        set(CURLOPT_POSTFIELDS, request.body.data());
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    set(CURLOPT_HTTPHEADER, headers.get());
    set(CURLOPT_WRITEFUNCTION, &WriteBody);
    set(CURLOPT_WRITEDATA, &transfer);
    set(CURLOPT_HEADERFUNCTION, &ReadHeader);
    set(CURLOPT_HEADERDATA, &transfer);
    set(CURLOPT_ERRORBUFFER, errorText);
    // One failed setopt stops all later ones from being tried, and the request is refused before
    // anything is sent.
    if (!setUp)
        throw CalDavError(ErrorKind::Network, server, href, "the request could not be set up");

    const std::optional<CURLcode> outcome = RunTransfer(curl, handle_->multi, easy, options_.keepGoing);
    // A cancelled transfer is mapped to a failure code so that it takes the error branch below.
    const CURLcode result = outcome.value_or(CURLE_ABORTED_BY_CALLBACK);
    // The handle keeps its connection for the next request, but nothing that points into this call.
    curl.easy_setopt(easy, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    curl.easy_setopt(easy, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    // request.body belongs to the caller and may not outlive this call.
    curl.easy_setopt(easy, CURLOPT_POSTFIELDS, static_cast<char*>(nullptr));
    if (result != CURLE_OK) {
        const std::string detail = errorText[0] ? std::string(errorText) : curl.easy_strerror(result);
        // Cancellation is checked before the size flags, so a request that was stopped is never
        // reported as too large.
        if (!outcome)
            throw CalDavError(ErrorKind::Cancelled, server, href, "the request was cancelled");
        if (transfer.tooLarge)
            throw CalDavError(ErrorKind::TooLarge, server, href,
                              transfer.headerBytes > kMaxHeaderBytes
                                  ? "the reply's headers are larger than 256 KiB"
                                  : "the reply is larger than " + std::to_string(options_.maxReplyBytes) + " bytes");
        if (result == CURLE_OPERATION_TIMEDOUT)
            throw CalDavError(ErrorKind::Timeout, server, href, "the server did not answer in time (" + detail + ")");
        if (IsCertificateError(result))
            throw CalDavError(ErrorKind::Network, server, href, "the secure connection failed (" + detail + ")");
        throw CalDavError(ErrorKind::Network, server, href, "the connection failed (" + detail + ")");
    }
    long status = 0;
    curl.easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    reply.status = static_cast<int>(status);
    // The Location header as the server wrote it (libcurl's own resolution of it would carry the
    // user name and password).
    if (status >= 300 && status < 400)
        reply.redirectTo = reply.Header("location");
    return reply;
}

} // namespace vexstore::caldav

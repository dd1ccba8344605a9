#include "import/WebDownload.h"

#include "platform/CurlLibrary.h"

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
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The partial file: removed unless it was renamed into place.
class PartialFile {
public:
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
        writeError_ = errno;
        return false;
    }
    int WriteError() const { return writeError_; }

    void KeepAs(const std::string& target)
    {
        const bool flushed = std::fflush(file_.get()) == 0;
        const int flushError = errno;
        file_.reset();
        if (!flushed)
            throw EWebDownloadError("Cannot write file \"" + path_ + "\". " + std::strerror(flushError));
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
    std::string statusLine;   // the last status line the server sent
};

std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    return transfer->file->Write(data, size * count) ? size * count : 0;
}

std::size_t ReadHeader(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    std::string line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        transfer->statusLine = line;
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
    throw EWebDownloadError("The address \"" + address
                            + "\" cannot be fetched: only http, https, webcal and webcals addresses are supported");
}

void DownloadToFile(const std::string& address, const std::string& target, const std::function<bool()>& keepGoing,
                    const DownloadLimits& limits)
{
    const std::string url = FetchAddress(address);
    const platform::CurlApi& curl = LoadedCurl();
    std::unique_ptr<CURL, EasyDeleter> easy(curl.easy_init(), EasyDeleter{&curl});
    std::unique_ptr<CURLM, MultiDeleter> multi(curl.multi_init(), MultiDeleter{&curl});
    std::unique_ptr<curl_slist, ListDeleter> headers(curl.slist_append(nullptr, kAcceptHeader), ListDeleter{&curl});
    if (!easy || !multi || !headers)
        throw EWebDownloadError("The web download could not be set up: out of memory");

    PartialFile partial(target + ".part");
    Transfer transfer{&partial, {}};
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* e = easy.get();
    SetOption(curl, e, CURLOPT_URL, url.c_str());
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
    SetOption(curl, e, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect.count()));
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
        while (CURLMsg* message = curl.multi_info_read(multi.get(), &queued)) {
            if (message->msg == CURLMSG_DONE) {
                result = message->data.result;
                done = true;
            }
        }
        if (done)
            break;
        if (keepGoing && !keepGoing())
            throw EWebDownloadError("The download of \"" + address + "\" was cancelled");
        curl.multi_poll(multi.get(), nullptr, 0, 50, nullptr);
    }

    if (result == CURLE_WRITE_ERROR && partial.WriteError() != 0)
        throw EWebDownloadError("Cannot write file \"" + target + ".part\". " + std::strerror(partial.WriteError()));
    if (result == CURLE_OPERATION_TIMEDOUT)
        throw EWebDownloadError("The download of \"" + address + "\" stopped: the server sent nothing for too long ("
                                + (errorText[0] ? std::string(errorText) : curl.easy_strerror(result)) + ")");
    if (result != CURLE_OK)
        throw EWebDownloadError("The download of \"" + address + "\" failed: "
                                + (errorText[0] ? std::string(errorText) : curl.easy_strerror(result)));
    long status = 0;
    curl.easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        // Redirections are reported like every other reply that is not a success.
        throw EWebDownloadError("The download of \"" + address + "\" failed: the server answered "
                                + (transfer.statusLine.empty() ? std::to_string(status) : transfer.statusLine));
    }
    partial.KeepAs(target);
}

} // namespace ostrel::import

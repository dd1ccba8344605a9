#pragma once
// Fetching one web calendar into a file: one GET, http and https only (webcal:// and webcals://
// are fetched as https), certificates always verified against the system's store, no proxy,
// redirections not followed, compressed replies (gzip, deflate) asked for and decoded. The decoded
// body is streamed to a temporary file beside the target and renamed to the target only when the
// reply was read completely, is a success and holds a calendar.
//
// Every message shows the address with its password masked (platform/WebAddress.h). A password
// is never sent over plain http, except to a loopback host.
//
// Trusted certificates: the system's store. The variable SSL_CERT_FILE, when set, names the file
// of trusted certificate authorities instead (OpenSSL's own convention, which libcurl does not
// apply by itself); there is no way to switch verification off.
#include "platform/Exceptions.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace ostrel::import {

// A download that did not give a complete, successful reply. The message says why: the refused
// address, the network error, or the server's status code and reply text.
class EWebDownloadError : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const noexcept override { return "EWebDownloadError"; }
};

inline constexpr const char* kAcceptHeader = "Accept: text/html, */*";
inline constexpr const char* kUserAgent = "Mozilla/3.0 (compatible; Ostrel; +https://vexora.example.org/)";

inline constexpr const char* kAcceptEncoding = "gzip, deflate";
// The most a calendar body may hold once decoded.
inline constexpr std::uint64_t kDownloadLimitBytes = std::uint64_t{512} * 1024 * 1024;

struct DownloadLimits {
    std::chrono::seconds connect{30};
    // The download ends when less than one byte per second arrives over this long.
    std::chrono::seconds stall{60};
    // The download ends when the decoded body grows past this many bytes.
    std::uint64_t maxBytes = kDownloadLimitBytes;
};

// The address that is fetched: webcal:// and webcals:// become https://, http:// and https://
// stay (the scheme's letter case does not matter). Raises EWebDownloadError for an empty address
// and for any other scheme, before anything is connected.
std::string FetchAddress(const std::string& address);

// Fetches `address` into the file `target`. `keepGoing` runs often while waiting (about every
// 50 ms); returning false stops the download, which then fails as cancelled. A success reply
// that holds no "BEGIN:VCALENDAR" line (a login page, say) fails too, naming the reply's content
// type. Nothing is left at `target` unless the download succeeded; an existing file there is
// replaced on success.
void DownloadToFile(const std::string& address, const std::string& target, const std::function<bool()>& keepGoing,
                    const DownloadLimits& limits = {});

} // namespace ostrel::import

#pragma once
// Fetching one web address into a file: one GET, http and https only (webcal:// and webcals://
// are fetched as https), certificates always verified against the system's store, no proxy,
// redirections not followed. The body is streamed to a temporary file beside the target and
// renamed to the target only when the reply was read completely and is a success.
//
// Trusted certificates: the system's store. The variable SSL_CERT_FILE, when set, names the file
// of trusted certificate authorities instead (OpenSSL's own convention, which libcurl does not
// apply by itself); there is no way to switch verification off.
#include "platform/Exceptions.h"

#include <chrono>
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

struct DownloadLimits {
    std::chrono::seconds connect{30};
    // The download ends when no byte arrives for this long.
    std::chrono::seconds stall{60};
};

// The address that is fetched: webcal:// and webcals:// become https://, http:// and https://
// stay (the scheme's letter case does not matter). Raises EWebDownloadError for an empty address
// and for any other scheme, before anything is connected.
std::string FetchAddress(const std::string& address);

// Fetches `address` into the file `target`. `keepGoing` runs often while waiting (about every
// 50 ms); returning false stops the download, which then fails as cancelled. Nothing is left at
// `target` unless the download succeeded; an existing file there is replaced on success.
void DownloadToFile(const std::string& address, const std::string& target, const std::function<bool()>& keepGoing,
                    const DownloadLimits& limits = {});

} // namespace ostrel::import

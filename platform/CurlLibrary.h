#pragma once
// libcurl, loaded on first use instead of linked: the program pays for the web client (and the
// thirty libraries it pulls in: TLS, Kerberos, LDAP, SSH...) only in a run that fetches something.
// Used by the program's internet import and by the store library alike; it depends on nothing of
// either, only on the C library's loader.
//
// curl's headers give the types and constants. Call libcurl only through the table: the program
// and the store library are not linked against libcurl, so a direct call does not link.
//
//     const platform::CurlLoad& curl = platform::LoadCurl();
//     if (!curl.api) -> fail with curl.error
//     CURL* easy = curl.api->easy_init();
//
// libcurl's global initialisation has been done when LoadCurl() returns a table. The library stays
// loaded for the rest of the process (its TLS libraries are not made to be unloaded).
#include <curl/curl.h>

#include <string>

namespace ostrel::platform {

// The file name the loader looks up (libcurl's stable ABI).
inline constexpr const char* kCurlLibraryName = "libcurl.so.4";

// The libcurl functions we call, by their name without the "curl_" prefix. Add a row here (and in
// CurlLibrary.cpp) for any further function a caller needs.
struct CurlApi {
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL*);
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    CURLcode (*easy_perform)(CURL*);
    const char* (*easy_strerror)(CURLcode);
    CURLM* (*multi_init)();
    CURLMcode (*multi_cleanup)(CURLM*);
    CURLMcode (*multi_add_handle)(CURLM*, CURL*);
    CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
    CURLMcode (*multi_perform)(CURLM*, int*);
    CURLMcode (*multi_poll)(CURLM*, curl_waitfd*, unsigned int, int, int*);
    // How long libcurl may wait before it must be called again (-1: no timer of its own).
    CURLMcode (*multi_timeout)(CURLM*, long*);
    CURLMsg* (*multi_info_read)(CURLM*, int*);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
    // An address parsed as libcurl parses it (the same parse a transfer given CURLOPT_CURLU uses).
    CURLU* (*url)();
    void (*url_cleanup)(CURLU*);
    CURLUcode (*url_get)(CURLU*, CURLUPart, char**, unsigned int);
    CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
    // Frees what libcurl allocated for the caller (the parts url_get gives).
    void (*free)(void*);
};

struct CurlLoad {
    // The functions; null when libcurl could not be loaded or initialised.
    const CurlApi* api = nullptr;
    // Why not, when `api` is null: a whole sentence naming the library and the loader's reason.
    std::string error;
};

// Loads libcurl on the first call, from any thread; later calls return the same result, a failure
// included. Never throws.
const CurlLoad& LoadCurl() noexcept;

} // namespace ostrel::platform

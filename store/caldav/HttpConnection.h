#pragma once
// One kept-alive HTTP connection of the CalDAV client. The only place of the client that talks
// to libcurl, which is loaded when the first request is made (the store library does not link it).
// Applies the transport rules of CalDavClient.h that concern single requests: verified
// certificates, SSL_CERT_FILE, no password in the clear except to loopback, timeouts, cancel,
// bounded replies. Redirections are never followed here; the reply says where it pointed.
#include "store/caldav/Address.h"
#include "store/caldav/CalDavClient.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vexstore::caldav {

struct HttpRequest {
    std::string method;
    Address address;
    std::vector<std::string> headers;   // "Name: value"
    std::string body;
};

struct HttpReply {
    int status = 0;
    std::string statusLine;                                     // "HTTP/1.1 412 Precondition Failed"
    std::vector<std::pair<std::string, std::string>> headers;   // names in lower case
    std::string body;
    std::string redirectTo;   // the Location of a 3xx reply as written (maybe relative), else empty

    // The value of the last header of that (lower-case) name, or empty.
    std::string Header(const std::string& lowerName) const;
};

class HttpConnection {
public:
    HttpConnection(Credentials credentials, const Options& options);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // Raises CalDavError (naming `server` and `href`) for everything but a complete reply;
    // the reply's status is the caller's to judge.
    HttpReply Perform(const HttpRequest& request, const std::string& server, const std::string& href);

private:
    struct Handle;
    Credentials credentials_;
    Options options_;
    std::unique_ptr<Handle> handle_;
};

} // namespace vexstore::caldav

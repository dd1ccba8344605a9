#pragma once
// The floor of storing calendar objects on a CalDAV server: the same PUTs (If-None-Match: *) one
// after the other over the client's one connection, with nothing else around them. Storing
// through the client or the store library is measured against this.
#include "store/caldav/Address.h"
#include "store/caldav/HttpConnection.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::bench {

// PUTs each (name, calendar text) into the collection at `collectionUrl` (ending in '/').
class PutFloor {
public:
    PutFloor(std::string collectionUrl, vexstore::caldav::Credentials credentials)
        : url_(std::move(collectionUrl)), connection_(std::move(credentials), options_)
    {
        if (!vexstore::caldav::ParseAddress(url_, collection_))
            throw std::runtime_error("not an address: " + url_);
    }

    void Put(const std::string& name, const std::string& ics)
    {
        vexstore::caldav::HttpRequest request{"PUT", collection_, {"Content-Type: text/calendar; charset=utf-8",
                                                                   "If-None-Match: *"},
                                              ics};
        request.address.path += name;
        const vexstore::caldav::HttpReply reply = connection_.Perform(request, url_, name);
        if (reply.status != 201 && reply.status != 204)
            throw std::runtime_error("PUT " + name + ": " + reply.statusLine);
    }

private:
    std::string url_;
    vexstore::caldav::Address collection_;
    vexstore::caldav::Options options_;
    vexstore::caldav::HttpConnection connection_;
};

} // namespace ostrel::bench

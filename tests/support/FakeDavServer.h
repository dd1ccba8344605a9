/*
 * Serves connections one after another on the single thread the constructor starts. Serve accepts
 * a connection and ServeConnection parses each request into a FakeRequest, records it under
 * mutex_, asks the handler, and then writes the reply, part of it or nothing. Every wait goes
 * through WaitReadable, which polls in 20 ms slices and checks stop_. The destructor's setting of
 * stop_ therefore ends any wait, even a Hang, before the join. Requests() and Connections() may be
 * read from the test's thread while the server runs.
 */
#pragma once
// A few lines of HTTP server on a loopback port the kernel chose, answering each request with
// what the test's handler returns: a reply, a closed connection, no answer at all or half of one
// until the server is stopped. For the faults a real server seldom shows on demand. Below it, the
// pieces of a CalDAV account's replies that tests of the client and of the store share.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace caldavtest {

struct FakeRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;   // names in lower case
    std::string body;
};

// A reply as the handler describes it; action decides whether the rest is written, and how much.
struct FakeReply {
    // Stall: the status, the headers and the first half of the body, then nothing more.
    enum class Action { Answer, Close, Hang, Stall };
    int status = 200;
    std::string reason = "OK";
    std::vector<std::string> headers;   // "Name: value"
    std::string body;
    // Answer writes the whole reply. Close drops the connection without a byte. Hang writes
    // nothing and holds the connection until the client closes it or the server stops.
    Action action = Action::Answer;

    // A reply with an XML content type, written with the status and reason as given, e.g. 207 and
    // "Multi-Status".
    static FakeReply Xml(int status, std::string reason, std::string body)
    {
        FakeReply reply;
        reply.status = status;
        reply.reason = std::move(reason);
        reply.headers = {"Content-Type: application/xml; charset=utf-8"};
        reply.body = std::move(body);
        return reply;
    }
    // No headers of its own and an empty body, so only "Content-Length: 0" follows the status
    // line.
    static FakeReply Status(int status, std::string reason)
    {
        FakeReply reply;
        reply.status = status;
        reply.reason = std::move(reason);
        return reply;
    }
};

class FakeDavServer {
public:
    using Handler = std::function<FakeReply(const FakeRequest&)>;

    explicit FakeDavServer(Handler handler) : handler_(std::move(handler))
    {
        // sin_port stays zero from the value-initialization, so bind takes a port the kernel picks
        // and getsockname reads it back.
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // Every failure throws before the thread exists, so no thread is left to join.
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || listen(listener_, 8) != 0
            || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("the fake server could not listen");
        port_ = ntohs(address.sin_port);
        // Started last, once handler_ and port_ are set, because Serve uses them at once.
        thread_ = std::thread([this] { Serve(); });
    }
    ~FakeDavServer()
    {
        // Must come before the join: Serve only returns once WaitReadable sees stop_.
        stop_ = true;
        thread_.join();
        // Closed only after the thread that accepts on it has ended.
        close(listener_);
    }
    FakeDavServer(const FakeDavServer&) = delete;
    FakeDavServer& operator=(const FakeDavServer&) = delete;

    std::string Url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // A copy taken under the lock, safe to read while the server thread appends.
    std::vector<FakeRequest> Requests() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    // Counts every accepted connection, including those closed without a reply, so a test can tell
    // whether the client reused one.
    int Connections() const { return connections_; }

private:
    // Waits until `fd` is readable or the server stops; false when it stopped.
    bool WaitReadable(int fd) const
    {
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            const int ready = poll(&p, 1, 20);
            if (ready > 0)
                return true;
            // EINTR and timeouts loop again; any other poll error gives up.
            if (ready < 0 && errno != EINTR)
                return false;
        }
        return false;
    }

    void Serve()
    {
        while (WaitReadable(listener_)) {
            const int connection = accept(listener_, nullptr, nullptr);
            if (connection < 0)
                continue;
            ++connections_;
            // One connection at a time: another client waits in the backlog of 8 until this one
            // ends.
            ServeConnection(connection);
            close(connection);
        }
    }

    // Serves requests on one connection until the client closes it or a reply ends it.
    void ServeConnection(int connection)
    {
        std::string buffer;
        for (;;) {
            std::size_t headerEnd;
            // Reads until the blank line ending the headers; a client that closes first ends the
            // connection.
            while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos)
                if (!ReadMore(connection, buffer))
                    return;
            FakeRequest request;
            std::size_t lineEnd = buffer.find("\r\n");
            const std::string requestLine = buffer.substr(0, lineEnd);
            // For "PROPFIND /home/ HTTP/1.1" the method is the text before the first space and the
            // path lies between the first and last spaces: "/home/".
            const std::size_t space = requestLine.find(' ');
            request.method = requestLine.substr(0, space);
            request.path = requestLine.substr(space + 1, requestLine.rfind(' ') - space - 1);
            std::size_t at = lineEnd + 2;
            while (at < headerEnd) {
                lineEnd = buffer.find("\r\n", at);
                const std::string line = buffer.substr(at, lineEnd - at);
                const std::size_t colon = line.find(':');
                // A line without a colon becomes a name with an empty value. A repeated header
                // keeps its last value, because the map entry is overwritten.
                std::string name = line.substr(0, colon);
                for (char& c : name)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                std::size_t valueStart = colon + 1;
                // Only leading spaces are skipped; trailing ones stay in the value.
                while (valueStart < line.size() && line[valueStart] == ' ')
                    ++valueStart;
                request.headers[name] = colon == std::string::npos ? std::string() : line.substr(valueStart);
                at = lineEnd + 2;
            }
            // Without a content-length header the body is taken as empty.
            const std::size_t length = request.headers.count("content-length")
                                           ? std::stoul(request.headers["content-length"])
                                           : 0;
            // Drops the headers and the four-byte blank line, so the buffer starts at the body.
            buffer.erase(0, headerEnd + 4);
            while (buffer.size() < length)
                if (!ReadMore(connection, buffer))
                    return;
            request.body = buffer.substr(0, length);
            // Bytes past the body stay in the buffer as the start of the next request, so
            // pipelined requests are served in order.
            buffer.erase(0, length);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Recorded before the handler runs, so a request answered by Close or Hang still
                // appears in Requests().
                requests_.push_back(request);
            }
            // The handler runs on the server thread, not the test's.
            const FakeReply reply = handler_(request);
            if (reply.action == FakeReply::Action::Close)
                return;
            if (reply.action != FakeReply::Action::Hang) {
                std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
                for (const std::string& header : reply.headers)
                    text += header + "\r\n";
                // Always the full body size, even for Stall and HEAD. A 100-byte body under Stall
                // announces 100 bytes and sends 50, leaving the client waiting.
                text += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n";
                // HEAD gets the headers only.
                if (request.method != "HEAD")
                    text += reply.action == FakeReply::Action::Stall ? reply.body.substr(0, reply.body.size() / 2)
                                                                       : reply.body;
                if (!SendAll(connection, text))
                    return;
            }
            if (reply.action == FakeReply::Action::Hang || reply.action == FakeReply::Action::Stall) {
                // Keeps the connection open, taking in whatever the client sends without
                // answering, until it closes or the server stops.
                while (WaitReadable(connection) && ReadMore(connection, buffer)) {
                }
                return;
            }
        }
    }

    static bool SendAll(int connection, const std::string& text)
    {
        std::size_t sent = 0;
        while (sent < text.size()) {
            // MSG_NOSIGNAL makes writing to a closed peer return an error instead of raising
            // SIGPIPE in the test process.
            const ssize_t n = send(connection, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    bool ReadMore(int connection, std::string& buffer) const
    {
        if (!WaitReadable(connection))
            return false;
        char chunk[4096];
        const ssize_t n = recv(connection, chunk, sizeof chunk, 0);
        // Zero means the client closed and a negative value is an error; both end the connection.
        if (n <= 0)
            return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    Handler handler_;
    int listener_ = -1;
    int port_ = 0;
    // Atomic because the destructor writes it on the test's thread while the server thread reads
    // it.
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
    // Mutable so that the const Requests() can lock it.
    mutable std::mutex mutex_;
    std::vector<FakeRequest> requests_;
};

// A multistatus reply's body around the responses (prefixes D: for DAV:, C: for CalDAV).
inline std::string MultiStatus(const std::string& responses)
{
    // The responses are inserted as given, between the opening and closing multistatus tags.
    return "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\">"
           + responses + "</D:multistatus>";
}

// What a server with one calendar, "Cal" at /home/cal/, answers to the PROPFINDs of discovery.
inline FakeReply OneCalendarDiscovery(const FakeRequest& request)
{
    // Any method other than PROPFIND gets 405.
    if (request.method != "PROPFIND")
        return FakeReply::Status(405, "Method Not Allowed");
    // The first response echoes the requested path, so one reply answers every discovery step:
    // principal /p/, home /home/, then the calendar itself.
    return FakeReply::Xml(207, "Multi-Status",
                          MultiStatus("<D:response><D:href>" + request.path + "</D:href><D:propstat><D:prop>"
                                      "<D:current-user-principal><D:href>/p/</D:href></D:current-user-principal>"
                                      "<C:calendar-home-set><D:href>/home/</D:href></C:calendar-home-set>"
                                      "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"
                                      "<D:response><D:href>/home/cal/</D:href><D:propstat><D:prop><D:resourcetype>"
                                      "<D:collection/><C:calendar/></D:resourcetype><D:displayname>Cal</D:displayname>"
                                      "<C:supported-calendar-component-set><C:comp name=\"VEVENT\"/>"
                                      "</C:supported-calendar-component-set></D:prop><D:status>HTTP/1.1 200 OK"
                                      "</D:status></D:propstat></D:response>"));
}

// One object of a calendar-query REPORT's reply.
inline std::string ObjectResponse(const std::string& href, const std::string& etag, const std::string& ics)
{
    // The ics goes into a CDATA section and the etag is inserted as given, quotes included if the
    // caller supplies them.
    return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop><D:getetag>" + etag
           + "</D:getetag><C:calendar-data><![CDATA[" + ics + "]]></C:calendar-data></D:prop><D:status>HTTP/1.1 "
             "200 OK</D:status></D:propstat></D:response>";
}

} // namespace caldavtest

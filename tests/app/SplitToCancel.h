#pragma once
// A split to cancel half-way, for the window and the command line alike: a calendar "cal.ics" of
// five events E1 to E5, to be cut into the folder "pieces" beside it, and what the pieces folder
// holds afterwards. The third event is larger than any pipe's buffer, so that a piece file
// replaced by a named pipe holds the split at that piece until the test has read it.
#include "tests/support/TestSupport.h"

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::testing {

class SplitToCancel {
public:
    // More than the buffer of a pipe (a page up to 16 pages of up to 64 KiB).
    static constexpr std::size_t kLargeEventBytes = 2 * 1024 * 1024;

    explicit SplitToCancel(const std::filesystem::path& folder) : folder_(folder)
    {
        std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
        for (int i = 1; i <= 5; ++i) {
            text += "BEGIN:VEVENT\r\nSUMMARY:E" + std::to_string(i) + "\r\n";
            if (i == 3) {
                // Folded lines of one description.
                text += "DESCRIPTION:";
                for (std::size_t size = 0; size < kLargeEventBytes; size += 75)
                    text += std::string(72, 'x') + "\r\n ";
                text += "end\r\n";
            }
            text += "END:VEVENT\r\n";
        }
        text += "END:VCALENDAR\r\n";
        WriteFile(Source(), text);
        std::filesystem::create_directories(Pieces());
    }

    std::string Source() const { return (folder_ / "cal.ics").string(); }
    std::filesystem::path Pieces() const { return folder_ / "pieces"; }
    // The pieces folder as the task takes it.
    std::string Target() const { return Pieces().string() + "/"; }
    std::filesystem::path Piece(int number) const
    {
        return Pieces() / ("cal.ics." + std::to_string(number) + ".ics");
    }

    // The summaries of the events in a calendar text, one "SUMMARY:" line each, joined by " ".
    static std::string Summaries(const std::string& text)
    {
        std::string found;
        for (std::size_t at = text.find("\r\nSUMMARY:"); at != std::string::npos;
             at = text.find("\r\nSUMMARY:", at + 1)) {
            const std::size_t start = at + 10;
            found += (found.empty() ? "" : " ") + text.substr(start, text.find("\r\n", start) - start);
        }
        return found;
    }

    // The folder's entries in name order: "<name>: <summaries>" a line, "<name>: pipe" for a
    // named pipe.
    std::string PiecesWritten() const
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Pieces()))
            names.insert(entry.path().filename().string());
        std::string listing;
        for (const std::string& name : names) {
            const std::filesystem::path path = Pieces() / name;
            listing += name + ": " +
                       (std::filesystem::is_fifo(path) ? std::string("pipe") : Summaries(ReadFile(path))) + "\n";
        }
        return listing;
    }

private:
    std::filesystem::path folder_;
};

// A named pipe in place of a piece file, read without blocking the test: the split that opens it
// to write the piece goes on only as far as the test reads.
class PieceHeldInAPipe {
public:
    explicit PieceHeldInAPipe(const std::filesystem::path& path)
    {
        if (mkfifo(path.c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo failed for " + path.string());
        // Opened before the writer: the writer's open does not wait, and nothing is read before
        // the test asks.
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0)
            throw std::runtime_error("cannot open " + path.string());
    }
    ~PieceHeldInAPipe() { ::close(fd_); }
    PieceHeldInAPipe(const PieceHeldInAPipe&) = delete;
    PieceHeldInAPipe& operator=(const PieceHeldInAPipe&) = delete;

    // Waits until the writer has put the first bytes of the piece in the pipe; `stillWaiting` is
    // asked between waits and ends the wait (false) when the writer can no longer come.
    template <typename StillWaiting>
    bool WaitForWriter(StillWaiting stillWaiting) const
    {
        pollfd p{fd_, POLLIN, 0};
        for (;;) {
            const int n = ::poll(&p, 1, 100);
            if (n > 0 && (p.revents & POLLIN))
                return true;
            if (n < 0 && errno != EINTR)
                return false;
            if (!stillWaiting())
                return false;
        }
    }

    // The most the pipe holds unread: a piece larger than this cannot be written whole before
    // the test reads it.
    std::size_t Capacity() const { return static_cast<std::size_t>(::fcntl(fd_, F_GETPIPE_SZ)); }

    // Reads the piece to its end (the writer closing the file); `stillWaiting` as above.
    template <typename StillWaiting>
    std::string ReadToEnd(StillWaiting stillWaiting) const
    {
        std::string text;
        char buffer[65536];
        pollfd p{fd_, POLLIN, 0};
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n > 0) {
                text.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0)
                return text;
            if (errno != EAGAIN && errno != EINTR)
                return text;
            if (::poll(&p, 1, 100) == 0 && !stillWaiting())
                return text;
        }
    }

private:
    int fd_ = -1;
};

} // namespace ostrel::testing

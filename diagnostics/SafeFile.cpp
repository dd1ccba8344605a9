/*
 * Reads whole files, replaces them atomically, and tells file versions apart by device, inode,
 * size and modification time. ReplaceFileContent writes into a mkstemp file beside the target,
 * optionally syncs it, takes its identity with fstat, closes it and renames it over the target.
 * The TTempFile object closes and deletes the temporary file on every failure path before the
 * rename. RemoveStaleTemporaryFiles clears leftovers named "<name>." plus six mkstemp characters.
 */
#include "diagnostics/SafeFile.h"

#include "platform/Exceptions.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {
namespace {

TFileIdentity IdentityOf(const struct stat& st)
{
    TFileIdentity id;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    id.size = static_cast<std::int64_t>(st.st_size);
    // Seconds and nanoseconds fold into one count: tv_sec 2 with tv_nsec 500 gives 2000000500.
    id.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return id;
}

[[noreturn]] void RaiseIoError(const char* what, const std::string& path, int error)
{
    throw EInOutError(std::string(what) + " \"" + path + "\": " + std::strerror(error));
}

// Closes the descriptor and removes the temporary file unless the rename has taken it over.
class TTempFile {
public:
    explicit TTempFile(const std::string& target) : path_(target + ".XXXXXX")
    {
        // mkstemp rewrites the six X in path_ in place, so path_ then names the file actually
        // created. That file sits in the target's own folder, so the later rename stays on one
        // file system.
        fd_ = mkstemp(path_.data());
        if (fd_ < 0)
            RaiseIoError("Cannot create a temporary file for", target, errno);
    }
    ~TTempFile()
    {
        if (fd_ >= 0)
            close(fd_);
        // After a successful rename the temporary name no longer belongs to this object, so it is
        // left alone.
        if (!renamed_)
            unlink(path_.c_str());
    }
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;

    int Fd() const { return fd_; }
    const std::string& Path() const { return path_; }
    int Close()
    {
        int rc = close(fd_);
        fd_ = -1;
        return rc;
    }
    void MarkRenamed() { renamed_ = true; }

private:
    std::string path_;
    int fd_ = -1;
    bool renamed_ = false;
};

} // namespace

std::optional<TFileIdentity> CurrentFileIdentity(const std::string& path) noexcept
{
    struct stat st {};
    // stat follows symbolic links, and any stat failure, not only a missing file, yields nullopt.
    if (stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return IdentityOf(st);
}

std::string ReadWholeFile(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        RaiseIoError("Cannot open", path, errno);
    std::string content;
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // errno is saved first because close may overwrite it.
            int error = errno;
            close(fd);
            RaiseIoError("Cannot read", path, error);
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return content;
}

TFileIdentity ReplaceFileContent(const std::string& path, std::string_view content, bool durable)
{
    TTempFile temp(path);
    // The temporary file is private to its creator; give it the usual mode of a user file.
    fchmod(temp.Fd(), 0644);
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n = write(temp.Fd(), content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            RaiseIoError("Cannot write", path, errno);
        }
        done += static_cast<std::size_t>(n);
    }
    // fsync runs before the rename, so the path never names data that has not reached the disk
    // yet.
    if (durable && fsync(temp.Fd()) != 0)
        RaiseIoError("Cannot write", path, errno);
    // The identity is taken from the still open temporary file. rename keeps the inode, size and
    // modification time, so this identity matches the file that ends up at path.
    struct stat st {};
    if (fstat(temp.Fd(), &st) != 0)
        RaiseIoError("Cannot write", path, errno);
    if (temp.Close() != 0)
        RaiseIoError("Cannot write", path, errno);
    if (rename(temp.Path().c_str(), path.c_str()) != 0)
        RaiseIoError("Cannot replace", path, errno);
    // Only now is the destructor told not to unlink; every earlier throw leaves it to close and
    // delete the temporary file.
    temp.MarkRenamed();
    return IdentityOf(st);
}

void RemoveStaleTemporaryFiles(const std::string& path, int olderThanSeconds) noexcept
{
    namespace fs = std::filesystem;
    try {
        const fs::path target(path);
        const std::string prefix = target.filename().string() + ".";
        const auto now = fs::file_time_type::clock::now();
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(target.parent_path(), error)) {
            const std::string name = entry.path().filename().string();
            // For config.xml the prefix is "config.xml." and a match is exactly six characters
            // longer, such as config.xml.a1B2c3.
            if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
                continue;
            // mkstemp fills its six places with letters and digits only, so any other character
            // means the file is not one of these leftovers.
            bool fromMkstemp = true;
            for (std::size_t i = prefix.size(); i < name.size(); ++i) {
                const char c = name[i];
                fromMkstemp &= (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            }
            std::error_code ignored;
            if (!fromMkstemp || !entry.is_regular_file(ignored))
                continue;
            const auto written = entry.last_write_time(ignored);
            // If the timestamp cannot be read, the entry is skipped rather than risk removing a
            // live writer's file.
            if (ignored || now - written < std::chrono::seconds(olderThanSeconds))
                continue;
            fs::remove(entry.path(), ignored);
        }
    } catch (...) {
        // Leftovers stay until the next start; nothing depends on their removal.
    }
}

} // namespace ostrel

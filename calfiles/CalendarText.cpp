/*
 * Reads calendar bytes as text lines and writes calendar files, for the splitter and the combiner.
 * A FileByteSource opens its file under an exclusive advisory lock, and Another gives a second
 * reader that shares its handle. CalendarTextReader reads the first buffer, looks for a byte-order
 * mark, otherwise checks the whole source for valid UTF-8, and decodes only when it must; a later
 * reader built from it reuses that choice. Lines end at CR, LF or CR LF and are capped at a length
 * limit. CalendarFileWriter creates or appends under a buffer; Close reports errors, Abandon
 * swallows them. ToolControl spaces progress reports and message pumping by a clock interval.
 */
#include "calfiles/CalendarText.h"

#include "platform/Exceptions.h"
#include "platform/MessagePump.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::calfiles {
namespace {

// Given in place of the system's text when the lock is refused, since the message for EWOULDBLOCK
// would not tell the user that another program holds the file.
constexpr const char* kLockedReason = "The file is in use by another program";

[[noreturn]] void RaiseFileErrorText(const char* verb, const std::string& path,
                                     const std::string& reason)
{
    // For verb "open" and path a.ics the text is: Cannot open file "a.ics". followed by the
    // reason.
    throw EInOutError(std::string("Cannot ") + verb + " file \"" + path + "\". " + reason);
}

// Takes the exclusive advisory lock. Returns 0, or the error when another program holds it.
// File systems that cannot lock a file opened this way (EBADF on NFS for a read-only handle,
// ENOLCK, ENOTSUP) are used unlocked rather than refused.
int LockExclusive(int fd) noexcept
{
    for (;;) {
        // LOCK_NB never waits: a lock held elsewhere fails at once with EWOULDBLOCK instead of
        // blocking the run.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return 0;
        if (errno == EINTR)
            continue;
        // Every other error gives 0, so the caller goes on with the file unlocked.
        return errno == EWOULDBLOCK ? EWOULDBLOCK : 0;
    }
}

char AsciiLower(char c) noexcept
{
    // Only ASCII letters change; bytes of 0x80 and above (UTF-8 text) must match exactly.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

void RaiseFileError(const char* verb, const std::string& path, int error)
{
    RaiseFileErrorText(verb, path, std::system_category().message(error));
}

// ---------------------------------------------------------------------------------------------

std::size_t MemoryByteSource::Read(char* buffer, std::size_t size)
{
    // n is capped at what is left, so a read at the end returns 0, which ReadRaw takes as the end
    // of the source.
    std::size_t n = std::min(size, bytes_.size() - position_);
    std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    return n;
}

FileByteSource::FileByteSource(const std::string& path) : path_(path)
{
    do {
        // Retried when a signal interrupts the call; O_NOCTTY keeps a terminal device from
        // becoming the process's controlling terminal.
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0)
        RaiseFileError("open", path_, errno);
    // A throwing constructor runs no destructor, so Lock closes the handle itself before raising.
    Lock();
}

FileByteSource::FileByteSource(int folderHandle, const char* name, const std::string& displayPath)
    : path_(displayPath)
{
    do {
        // The name is resolved against the open folder handle; displayPath only names the file in
        // errors.
        fd_ = ::openat(folderHandle, name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0)
        RaiseFileError("open", path_, errno);
    Lock();
}

void FileByteSource::Lock()
{
    if (LockExclusive(fd_) != 0) {
        ::close(fd_);
        fd_ = -1;
        RaiseFileErrorText("open", path_, kLockedReason);
    }
}

std::uint64_t FileByteSource::Size() const noexcept
{
    struct stat st {};
    // A pipe, a device or a failed fstat gives 0, and with a total of 0 TaskToolControl's bar is
    // never shown.
    return ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
}

FileByteSource::~FileByteSource()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::size_t FileByteSource::Read(char* buffer, std::size_t size)
{
    for (;;) {
        // 0 means the end of the file; an interrupted read is tried again, and any other error
        // raises a read error naming the path.
        ssize_t n = ::read(fd_, buffer, size);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            RaiseFileError("read", path_, errno);
    }
}

namespace {

// A second reader of an open file, at its own position.
class SharedFileByteSource : public ByteSource {
public:
    // The handle and the path are borrowed from the FileByteSource, so this reader must not
    // outlive it.
    SharedFileByteSource(int fd, const std::string& path) : fd_(fd), path_(path) {}
    std::size_t Read(char* buffer, std::size_t size) override
    {
        for (;;) {
            // pread leaves the handle's own offset alone, so this reader and the FileByteSource
            // reading through read() keep separate positions.
            const ssize_t n = ::pread(fd_, buffer, size, position_);
            if (n >= 0) {
                position_ += n;
                return static_cast<std::size_t>(n);
            }
            if (errno != EINTR)
                RaiseFileError("read", path_, errno);
        }
    }
    void Rewind() override { position_ = 0; }

private:
    int fd_;
    const std::string& path_;
    off_t position_ = 0;
};

} // namespace

std::unique_ptr<ByteSource> FileByteSource::Another() const
{
    return std::make_unique<SharedFileByteSource>(fd_, path_);
}

void FileByteSource::Rewind()
{
    // lseek returns the new offset, so anything but 0 is a failure, reported as a read error.
    if (::lseek(fd_, 0, SEEK_SET) != 0)
        RaiseFileError("read", path_, errno);
}

// ---------------------------------------------------------------------------------------------

CalendarTextReader::CalendarTextReader(ByteSource& source, std::size_t bufferSize)
    : source_(source),
      bufferSize_(std::max<std::size_t>(bufferSize, 4)),
      raw_(std::make_unique_for_overwrite<char[]>(bufferSize_))
{
    // The first buffer is read before anything else: the mark, if any, is at its start.
    std::size_t n = ReadRaw();
    const platform::ByteOrderMark mark = platform::DetectByteOrderMark({raw_.get(), n});
    markLength_ = mark.length;
    if (markLength_ > 0) {
        encoding_ = mark.encoding;
        decode_ = true;  // also for UTF-8, so that malformed bytes become U+FFFD
    } else {
        bool valid;
        // The whole file fit in the first buffer, so it is checked in place.
        if (sourceEnded_) {
            valid = platform::IsValidUtf8({raw_.get(), n});
        } else {
            // The rest is streamed through the validator until its end or the first bad byte, then
            // the source is rewound and its first buffer read again; bytesRead_ is reset so
            // progress counts only the pass that yields text.
            platform::Utf8Validator validator;
            bool goOn = validator.Feed({raw_.get(), n});
            while (goOn && !sourceEnded_) {
                std::size_t more = ReadRaw();
                goOn = validator.Feed({raw_.get(), more});
            }
            valid = goOn && validator.Finish();
            source_.Rewind();
            sourceEnded_ = false;
            bytesRead_ = 0;
            n = ReadRaw();
        }
        // Valid UTF-8 is handed on as raw bytes without copying; anything else is decoded as UTF-8
        // with Windows-1252 for the bytes that do not fit.
        encoding_ = valid ? platform::TextEncoding::Utf8 : platform::TextEncoding::Utf8OrWindows1252;
        decode_ = !valid;
    }
    decoder_ = platform::TextDecoder(encoding_);
    const std::string_view first(raw_.get() + markLength_, n - markLength_);
    if (decode_) {
        decoder_.Decode(first, decoded_);
        // Finish only at the end of the source, so a multi-byte sequence cut at the buffer's edge
        // is completed by the next Decode.
        if (sourceEnded_)
            decoder_.Finish(decoded_);
        SetData(decoded_);
    } else {
        SetData(first);
    }
}

// A later pass over the same source: the encoding, mark length and line limit come from the first
// reader, so the validation scan is not repeated.
CalendarTextReader::CalendarTextReader(ByteSource& source, const CalendarTextReader& earlier)
    : source_(source),
      bufferSize_(earlier.bufferSize_),
      raw_(std::make_unique_for_overwrite<char[]>(bufferSize_)),
      encoding_(earlier.encoding_),
      markLength_(earlier.markLength_),
      decode_(earlier.decode_),
      decoder_(earlier.encoding_),
      lineLimit_(earlier.lineLimit_)
{
    source_.Rewind();
    const std::size_t n = ReadRaw();
    // The mark is skipped only as far as the bytes read now reach.
    const std::size_t mark = std::min(markLength_, n);
    const std::string_view first(raw_.get() + mark, n - mark);
    if (decode_) {
        decoder_.Decode(first, decoded_);
        if (sourceEnded_)
            decoder_.Finish(decoded_);
        SetData(decoded_);
    } else {
        SetData(first);
    }
}

namespace {

// Whether some CR of the text is not followed by LF (a CR at the very end counts as lone). Most
// calendars end every line with CR LF; then a line is found with one search for LF.
bool HasLoneCarriageReturn(std::string_view text) noexcept
{
    // With SSE2, each byte is compared with CR and the byte after it with LF, 16 positions at a
    // time; the second load reads up to p[i + 16], hence i + 17 <= n. For n = 33 the vector loop
    // covers i = 0 and 16 and the scalar loop checks byte 32.
    const char* p = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (; i + 17 <= n; i += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
        // andnot gives the bytes that are CR where the following byte is not LF.
        const __m128i lone = _mm_andnot_si128(_mm_cmpeq_epi8(next, lf), _mm_cmpeq_epi8(here, cr));
        if (_mm_movemask_epi8(lone) != 0)
            return true;
    }
#endif
    for (; i < n; ++i)
        if (p[i] == '\r' && (i + 1 == n || p[i + 1] != '\n'))
            return true;
    return false;
}

} // namespace

void CalendarTextReader::SetData(std::string_view data) noexcept
{
    data_ = data;
    position_ = 0;
    // npos marks the remembered LF and the end of complete lines as not yet found for this chunk.
    lineFeed_ = std::string_view::npos;
    completeEnd_ = std::string_view::npos;
    carriageReturns_ = CarriageReturns::Unknown;
}

void CalendarTextReader::FindLoneCarriageReturns() noexcept
{
    // Only the text not yet read is scanned.
    carriageReturns_ = HasLoneCarriageReturn(data_.substr(position_)) ? CarriageReturns::SomeLone
                                                                       : CarriageReturns::AllInCrLf;
}

// Fills the raw buffer, or as much of it as the source still has.
std::size_t CalendarTextReader::ReadRaw()
{
    std::size_t n = 0;
    // Short reads, as from a pipe, are repeated until the buffer is full; the first read of 0 ends
    // the source.
    while (n < bufferSize_) {
        std::size_t got = source_.Read(raw_.get() + n, bufferSize_ - n);
        if (got == 0) {
            sourceEnded_ = true;
            break;
        }
        n += got;
    }
    bytesRead_ += n;
    return n;
}

bool CalendarTextReader::Refill()
{
    while (!sourceEnded_) {
        const std::size_t n = ReadRaw();
        if (decode_) {
            // The next chunk replaces the last one in decoded_ or raw_, so a line view handed out
            // earlier must be used before the next read; partial lines survive in carry_.
            decoded_.clear();
            decoder_.Decode({raw_.get(), n}, decoded_);
            if (sourceEnded_)
                decoder_.Finish(decoded_);
            SetData(decoded_);
        } else {
            SetData(std::string_view(raw_.get(), n));
        }
        // A chunk that yields no text is followed by another read rather than taken as the end.
        if (!data_.empty())
            return true;
    }
    return false;
}

std::string_view CalendarTextReader::TakeCompleteLines() noexcept
{
    // A pending LF of a CR LF cut at the chunk's edge must be swallowed by ReadLineSlow first;
    // with nothing left the size - 1 below is never reached on an empty chunk.
    if (skipLineFeed_ || position_ >= data_.size())
        return {};
    if (completeEnd_ == std::string_view::npos) {
        // After the last LF, or after the last CR that is followed by something other than LF; a
        // CR as the chunk's last byte may be the first half of a CR LF and is left to ReadLine.
        const std::size_t size = data_.size();
        // For "A\r\nB\rC\r" (7 bytes) the last LF ends at 3 and the last CR before the final byte
        // ends at 5, so "A\r\nB\r" is taken and "C\r" left.
        const void* lf = ::memrchr(data_.data(), '\n', size);
        const void* cr = ::memrchr(data_.data(), '\r', size - 1);
        const auto after = [&](const void* p) {
            return p ? static_cast<std::size_t>(static_cast<const char*>(p) - data_.data()) + 1 : 0;
        };
        completeEnd_ = std::max(after(lf), after(cr));
    }
    if (completeEnd_ <= position_)
        return {};
    // A line assembled in carry_ and returned before is no longer needed once the caller asks for
    // more.
    if (carryReturned_) {
        carry_.clear();
        carryReturned_ = false;
    }
    const char* begin = data_.data() + position_;
    const std::size_t length = completeEnd_ - position_;
    position_ = completeEnd_;
    return std::string_view(begin, length);
}

void CalendarTextReader::AppendToCarry(std::string_view piece)
{
    // Past the limit the line is kept at limit + 1 bytes and the rest of it goes.
    const std::size_t keep = lineLimit_ == static_cast<std::size_t>(-1) ? lineLimit_ : lineLimit_ + 1;
    if (carry_.size() < keep)
        carry_.append(piece.substr(0, keep - carry_.size()));
}

bool CalendarTextReader::ReadLineSlow(std::string_view& line)
{
    if (carryReturned_) {
        carry_.clear();
        carryReturned_ = false;
    }
    for (;;) {
        if (position_ < data_.size()) {
            if (skipLineFeed_) {
                skipLineFeed_ = false;
                if (data_[position_] == '\n') {
                    ++position_;
                    continue;
                }
            }
            // The next LF is remembered, so that text with CR-only line ends is scanned once.
            if (lineFeed_ == std::string_view::npos || lineFeed_ < position_)
                FindLineFeed();
            const char* begin = data_.data() + position_;
            // The CR is searched only before the next LF, so whichever comes first ends the line.
            const void* cr = std::memchr(begin, '\r', lineFeed_ - position_);
            const std::size_t stop =
                cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - data_.data()) : lineFeed_;
            if (stop < data_.size()) {
                const std::string_view piece(begin, stop - position_);
                std::size_t next = stop + 1;
                if (data_[stop] == '\r') {
                    if (next < data_.size()) {
                        if (data_[next] == '\n')
                            ++next;
                    } else {
                        // A CR as the chunk's last byte: an LF opening the next chunk is
                        // swallowed, so the CR LF counts as one line end.
                        skipLineFeed_ = true;
                    }
                }
                position_ = next;
                // The common case returns a view into the chunk; a line begun in an earlier chunk
                // or over the limit is built in carry_.
                if (carry_.empty() && piece.size() <= lineLimit_) {
                    line = piece;
                } else {
                    AppendToCarry(piece);
                    line = carry_;
                    carryReturned_ = true;
                }
                return true;
            }
            // No line end left in this chunk: the partial line is kept and the next chunk read.
            AppendToCarry(std::string_view(begin, data_.size() - position_));
            position_ = data_.size();
        }
        // At the end of the source a last line without a line end is still returned; false only
        // when nothing is left.
        if (!Refill()) {
            if (carry_.empty())
                return false;
            line = carry_;
            carryReturned_ = true;
            return true;
        }
    }
}

// ---------------------------------------------------------------------------------------------

bool SameMarker(std::string_view line, std::string_view marker) noexcept
{
    // Lengths must match, so a marker with trailing spaces is not a marker.
    if (line.size() != marker.size())
        return false;
    if (std::memcmp(line.data(), marker.data(), line.size()) == 0)
        return true;  // the usual spelling
    for (std::size_t i = 0; i < line.size(); ++i)
        if (AsciiLower(line[i]) != AsciiLower(marker[i]))
            return false;
    return true;
}

// The spaced forms accept "BEGIN: NAME" and "END: NAME"; for VEVENT shortest_ is 10 and longest_
// 13 bytes.
BlockMarkers::BlockMarkers(std::string_view name)
    : start_("BEGIN:" + std::string(name)),
      startSpaced_("BEGIN: " + std::string(name)),
      end_("END:" + std::string(name)),
      endSpaced_("END: " + std::string(name)),
      shortest_(end_.size()),
      longest_(startSpaced_.size())
{
}

bool BlockMarkers::IsStart(std::string_view line) const noexcept
{
    return SameMarker(line, start_) || SameMarker(line, startSpaced_);
}

bool BlockMarkers::IsEnd(std::string_view line) const noexcept
{
    return SameMarker(line, end_) || SameMarker(line, endSpaced_);
}

// ---------------------------------------------------------------------------------------------

CalendarFileWriter::CalendarFileWriter(std::size_t bufferSize)
    : capacity_(std::max<std::size_t>(bufferSize, 16)),
      buffer_(std::make_unique_for_overwrite<char[]>(capacity_))
{
}

CalendarFileWriter::~CalendarFileWriter()
{
    // Errors while flushing here are swallowed; a caller that needs to know them calls Close
    // first.
    Abandon();
}

void CalendarFileWriter::Create(const std::string& path, Lock lock)
{
    Abandon();
    path_ = path;
    used_ = 0;
    int fd;
    do {
        // O_EXCL first: a file this call makes is new and needs no lock unless Lock::Always asks
        // for one.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    const bool fresh = fd >= 0;
    if (!fresh) {
        if (errno != EEXIST)
            RaiseFileError("create", path_, errno);
        // Opened without truncating: a file that another program holds locked stays intact.
        do {
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0)
            RaiseFileError("create", path_, errno);
    }
    // The lock is taken before any truncation, so a file that another program holds locked keeps
    // its content.
    if ((!fresh || lock == Lock::Always) && LockExclusive(fd) != 0) {
        ::close(fd);
        RaiseFileErrorText("create", path_, kLockedReason);
    }
    // EINVAL: not a regular file (a device, say), which has nothing to cut.
    if (!fresh && ::ftruncate(fd, 0) != 0 && errno != EINVAL) {
        const int error = errno;
        ::close(fd);
        RaiseFileError("create", path_, error);
    }
    fd_ = fd;
}

void CalendarFileWriter::Append(const std::string& path)
{
    // No O_CREAT: a missing file raises a write error, and no lock is taken.
    Abandon();
    path_ = path;
    used_ = 0;
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        RaiseFileError("write", path_, errno);
    fd_ = fd;
}

void CalendarFileWriter::WriteAll(const char* data, std::size_t size)
{
    // Writing with no open file raises the system's bad-handle text naming the path.
    if (fd_ < 0)
        RaiseFileError("write", path_, EBADF);
    while (size > 0) {
        // A partial write moves on through the rest of the data.
        ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            // The file is released as the error passes; what reached it stays.
            used_ = 0;
            ::close(fd_);
            fd_ = -1;
            RaiseFileError("write", path_, error);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void CalendarFileWriter::Flush()
{
    // used_ is cleared before writing, so a failed write is not written again by Abandon.
    const std::size_t size = used_;
    used_ = 0;
    WriteAll(buffer_.get(), size);
}

void CalendarFileWriter::WriteSlow(std::string_view text, bool lineEnd)
{
    Flush();
    // With a 16-byte buffer, 15 bytes plus CR LF make 17, too many for the buffer, so they go
    // straight to the file in two writes.
    const std::size_t total = text.size() + (lineEnd ? 2 : 0);
    if (total <= capacity_) {
        char* out = std::copy_n(text.data(), text.size(), buffer_.get());
        if (lineEnd)
            std::copy_n("\r\n", 2, out);
        used_ = total;
        return;
    }
    // Longer than the whole buffer: straight to the file.
    WriteAll(text.data(), text.size());
    if (lineEnd)
        WriteAll("\r\n", 2);
}

void CalendarFileWriter::Close()
{
    if (fd_ < 0)
        return;
    Flush();
    const int fd = fd_;
    fd_ = -1;
    // An interrupted close still counts as closed; the handle is not closed again.
    if (::close(fd) != 0 && errno != EINTR)
        RaiseFileError("write", path_, errno);
}

void CalendarFileWriter::Abandon() noexcept
{
    if (fd_ < 0)
        return;
    try {
        // A failing Flush has already closed the handle and set fd_ to -1, hence the check below.
        Flush();
    } catch (...) {
        // The error that is already on its way matters more than this one.
    }
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    used_ = 0;
}

// ---------------------------------------------------------------------------------------------

ToolControl::ToolControl(std::atomic<bool>& cancel, std::function<void()> processMessages,
                         Clock::duration interval, ProgressFunction progress)
    : cancel_(cancel),
      processMessages_(std::move(processMessages)),
      interval_(interval),
      progress_(std::move(progress))
{
}

void ToolControl::StartProgress(std::uint64_t total)
{
    total_ = total;
    done_ = 0;
    progressStarted_ = true;
    if (progress_)
        progress_(0, total_);
}

void ToolControl::FinishProgress()
{
    // The last report always shows the whole total, whatever done_ reached.
    if (progress_ && progressStarted_)
        progress_(total_, total_);
}

void ToolControl::Tick()
{
    // With an interval, the clock is read at most once per this many ticks, through countdown_.
    constexpr unsigned kLinesPerClockCheck = 64;
    if (!processMessages_ && !progress_) {
        // Nothing to run, so countdown_ is set to its largest value.
        countdown_ = ~0u;
        return;
    }
    const auto run = [this] {
        if (progress_ && progressStarted_)
            progress_(std::min(done_, total_), total_);
        if (processMessages_)
            processMessages_();
    };
    // An interval of zero or less runs the pump and the report on every tick.
    if (interval_ <= Clock::duration::zero()) {
        countdown_ = 1;
        run();
        return;
    }
    countdown_ = kLinesPerClockCheck;
    const auto now = Clock::now();
    // The first tick always runs; later ones only once the interval has passed.
    if (!ranOnce_ || now - lastRun_ >= interval_) {
        ranOnce_ = true;
        lastRun_ = now;
        run();
    }
}

ToolControl TaskToolControl(TaskContext& context, TaskProgress progress)
{
    ITaskHost& host = context.host;
    // The host is captured by reference, so the ToolControl must not outlive the task's context.
    auto messages = [&host] { host.ProcessMessages(); };
    // The window's own interval: a pump installed to run on every call (as tests that act from
    // inside a task install it) then runs before every line.
    const ToolControl::Clock::duration interval = platform::MessageInterval();
    if (progress == TaskProgress::None)
        return ToolControl(context.cancel, std::move(messages), interval);
    // The totals (bytes, files) are shifted right until they fit the progress bar's int range.
    auto bar = [&host, shift = 0, shown = false](std::uint64_t done, std::uint64_t total) mutable {
        if (!shown) {
            // With a total of 0 the bar is never shown and no progress is set.
            if (total == 0)
                return;
            shown = true;
            while ((total >> shift) > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
                ++shift;
            host.ShowProgress(static_cast<int>(total >> shift));
        }
        host.SetProgress(static_cast<int>(done >> shift));
    };
    return ToolControl(context.cancel, std::move(messages), interval, std::move(bar));
}

} // namespace ostrel::calfiles

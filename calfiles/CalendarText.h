#pragma once
// A calendar file as the file tools see it: text lines, decoded to UTF-8, and block markers.
// Reading: the file is locked against other programs while it is read; a byte-order mark
// chooses UTF-8, UTF-16 LE or UTF-16 BE (tested in that order); text without one is read per
// sequence (valid UTF-8 as it is, any other byte as Windows-1252); a line ends at LF, CR LF or a lone
// CR. Writing: UTF-8 without a mark, every line followed by CR LF.
#include "platform/Exceptions.h"
#include "platform/TextCodec.h"
#include "tasks/TaskContext.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ostrel::calfiles {

// A file that holds more than any calendar does (a line, an event or the lines of a calendar
// past what the reader keeps in memory); the message names the file and the line.
class EUnreadableCalendar : public EInOutError {
public:
    using EInOutError::EInOutError;
    const char* ClassName() const noexcept override { return "EUnreadableCalendar"; }
};

// Where a reader's bytes come from.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to size bytes into buffer; 0 at the end. Raises EInOutError when reading fails.
    virtual std::size_t Read(char* buffer, std::size_t size) = 0;
    // Back to the first byte. Raises EInOutError when the source cannot go back.
    virtual void Rewind() = 0;
    // A second reader of the same bytes from the first one on, independent of this one (valid
    // while this one lives); nullptr when the source cannot give one.
    virtual std::unique_ptr<ByteSource> Another() const { return nullptr; }
};

class MemoryByteSource : public ByteSource {
public:
    explicit MemoryByteSource(std::string_view bytes) noexcept : bytes_(bytes) {}
    std::size_t Read(char* buffer, std::size_t size) override;
    void Rewind() override { position_ = 0; }
    std::unique_ptr<ByteSource> Another() const override { return std::make_unique<MemoryByteSource>(bytes_); }

private:
    std::string_view bytes_;
    std::size_t position_ = 0;
};

// A file opened for reading and locked (an exclusive advisory lock) until destroyed, so the
// open fails while another program holds the lock. Errors name the path and the system's reason.
class FileByteSource : public ByteSource {
public:
    explicit FileByteSource(const std::string& path);
    // The file `name` of an open folder; errors name displayPath.
    FileByteSource(int folderHandle, const char* name, const std::string& displayPath);
    ~FileByteSource() override;
    FileByteSource(const FileByteSource&) = delete;
    FileByteSource& operator=(const FileByteSource&) = delete;

    std::size_t Read(char* buffer, std::size_t size) override;
    void Rewind() override;
    // Reads the same open file at its own position (the lock is this one's).
    std::unique_ptr<ByteSource> Another() const override;
    // The file's size in bytes (0 for what is not a regular file).
    std::uint64_t Size() const noexcept;

private:
    void Lock();

    int fd_ = -1;
    std::string path_;
};

// Reads decoded lines. The encoding is settled when the reader is made: for text without a
// byte-order mark the whole source is checked first (and read again when it is larger than one
// buffer), so memory stays flat whatever the size.
class CalendarTextReader {
public:
    static constexpr std::size_t kBufferSize = 64 * 1024;

    // bufferSize (at least 4) is the largest piece read from the source at once.
    explicit CalendarTextReader(ByteSource& source, std::size_t bufferSize = kBufferSize);
    // Reads the same bytes again from the first one (the source is rewound) in the encoding that
    // `earlier` settled, without checking the text once more.
    CalendarTextReader(ByteSource& source, const CalendarTextReader& earlier);
    // Reads the text again from its first line. A text that came whole in the first chunk is
    // taken again from memory (BytesRead stays); any other is read again from the source, as by
    // the constructor above.
    void Restart();
    CalendarTextReader(const CalendarTextReader&) = delete;
    CalendarTextReader& operator=(const CalendarTextReader&) = delete;

    // The next line without its line break; false at the end of the text. The view stays valid
    // until the next call.
    bool ReadLine(std::string_view& line)
    {
        // The common case, inline: the line ends at an LF (or CR LF) inside the current chunk.
        if (!carryReturned_ && !skipLineFeed_ && position_ < data_.size()) {
            if (lineFeed_ == std::string_view::npos || lineFeed_ < position_)
                FindLineFeed();
            if (lineFeed_ < data_.size()) {
                const char* begin = data_.data() + position_;
                std::size_t length = lineFeed_ - position_;
                if (length > 0 && begin[length - 1] == '\r')
                    --length;
                if (NoLoneCarriageReturns() || std::memchr(begin, '\r', length) == nullptr) {
                    line = std::string_view(begin, length);
                    position_ = lineFeed_ + 1;
                    return true;
                }
            }
        }
        return ReadLineSlow(line);
    }

    // The complete lines from the reading position to the end of the last one that ends inside
    // the current chunk, as one piece of text, so that a caller can take many lines at once and
    // split them itself at LF, CR LF or a lone CR; the reader goes on after them. The text never
    // ends between a CR and its LF: a CR that ends it is a lone one. Empty when the next line has
    // to come from ReadLine. The view stays valid until the next call of either.
    std::string_view TakeCompleteLines() noexcept;

    // A line longer than `length` bytes is given cut to length + 1 bytes (the rest of it is
    // skipped), so that memory stays bounded whatever the text; the caller tells such a line by
    // its size. No limit at first.
    void LimitLineLength(std::size_t length) noexcept { lineLimit_ = length; }

    // Bytes taken from the source since the text began (after the encoding check), for progress.
    std::uint64_t BytesRead() const noexcept { return bytesRead_; }

    platform::TextEncoding Encoding() const noexcept { return encoding_; }
    bool HasByteOrderMark() const noexcept { return markLength_ > 0; }

private:
    bool ReadLineSlow(std::string_view& line);
    void AppendToCarry(std::string_view piece);
    void FindLineFeed() noexcept
    {
        const void* lf = std::memchr(data_.data() + position_, '\n', data_.size() - position_);
        lineFeed_ = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data_.data()) : data_.size();
    }
    bool NoLoneCarriageReturns() noexcept
    {
        if (carriageReturns_ == CarriageReturns::Unknown)
            FindLoneCarriageReturns();
        return carriageReturns_ == CarriageReturns::AllInCrLf;
    }
    void FindLoneCarriageReturns() noexcept;
    bool Refill();
    std::size_t ReadRaw();
    void ReadAgain();
    void KeepIfWhole() noexcept;
    void SetData(std::string_view data) noexcept;

    ByteSource& source_;
    std::size_t bufferSize_;
    std::unique_ptr<char[]> raw_;
    std::string decoded_;
    platform::TextEncoding encoding_ = platform::TextEncoding::Utf8;
    std::size_t markLength_ = 0;
    bool decode_ = false;  // false: the bytes are valid UTF-8 and are used as they are
    platform::TextDecoder decoder_{platform::TextEncoding::Utf8};
    bool sourceEnded_ = false;
    // The first chunk held the whole text: text_ is all of it (in raw_ or decoded_).
    bool whole_ = false;
    std::string_view text_;
    std::string_view data_;
    std::size_t position_ = 0;
    std::size_t lineFeed_ = std::string_view::npos;  // next LF at or after position_, if known
    // End of the last complete line of the chunk (npos until it is needed), so that a chunk
    // whose lines all end in lone CRs is searched for its last line end once, not once per line.
    std::size_t completeEnd_ = std::string_view::npos;
    std::uint64_t bytesRead_ = 0;
    bool skipLineFeed_ = false;  // the previous chunk ended with CR
    // Whether the rest of the chunk holds a CR that is not part of a CR LF; found out when needed.
    enum class CarriageReturns : unsigned char { Unknown, AllInCrLf, SomeLone };
    CarriageReturns carriageReturns_ = CarriageReturns::Unknown;
    std::string carry_;          // a line that straddles chunks
    bool carryReturned_ = false;
    std::size_t lineLimit_ = static_cast<std::size_t>(-1);
};

// Whole-line marker comparison: ASCII letters compared without case, nothing trimmed.
bool SameMarker(std::string_view line, std::string_view marker) noexcept;

// A block's start and end lines, each in the two spellings "BEGIN:NAME" and "BEGIN: NAME".
class BlockMarkers {
public:
    enum Kind { kNone, kStart, kEnd };

    explicit BlockMarkers(std::string_view name);
    // Most lines are told apart by their length or first letter alone.
    Kind Classify(std::string_view line) const noexcept
    {
        if (line.size() < shortest_ || line.size() > longest_)
            return kNone;
        const char first = static_cast<char>(line[0] | 0x20);
        if (first == 'b')
            return IsStart(line) ? kStart : kNone;
        if (first == 'e')
            return IsEnd(line) ? kEnd : kNone;
        return kNone;
    }
    bool IsStart(std::string_view line) const noexcept;
    bool IsEnd(std::string_view line) const noexcept;

private:
    std::string start_, startSpaced_, end_, endSpaced_;
    std::size_t shortest_, longest_;
};

// A calendar file being written. Lines are gathered in memory and handed to the file in large
// pieces (a whole event file usually in one write); what is on disk once the file is closed is
// the same as line-by-line writing.
// The object can write several files one after the other and keeps its buffer between them.
class CalendarFileWriter {
public:
    explicit CalendarFileWriter(std::size_t bufferSize = 256 * 1024);
    ~CalendarFileWriter();
    CalendarFileWriter(const CalendarFileWriter&) = delete;
    CalendarFileWriter& operator=(const CalendarFileWriter&) = delete;

    enum class Lock {
        Always,        // the file stays locked until closed
        ReplacedOnly,  // only a file that existed is locked; a new one cannot be held by anyone yet
    };
    // Creates the file anew; an existing one is locked (exclusive advisory lock) before it is cut,
    // so that a file another program holds is left untouched. Raises EInOutError naming the path.
    void Create(const std::string& path, Lock lock = Lock::Always);
    // Opens a file this program wrote and closed, to write on at its end. Raises EInOutError
    // naming the path.
    void Append(const std::string& path);
    bool IsOpen() const noexcept { return fd_ >= 0; }
    const std::string& Path() const noexcept { return path_; }
    // The open file's descriptor (-1 when none is open).
    int Handle() const noexcept { return fd_; }

    void WriteLine(std::string_view line)
    {
        const std::size_t size = line.size();
        if (used_ + size + 2 <= capacity_) {
            char* out = std::copy_n(line.data(), size, buffer_.get() + used_);
            out[0] = '\r';
            out[1] = '\n';
            used_ += size + 2;
            return;
        }
        WriteSlow(line, true);
    }
    // Text that already holds its own line ends.
    void WriteText(std::string_view text)
    {
        if (used_ + text.size() <= capacity_) {
            std::copy_n(text.data(), text.size(), buffer_.get() + used_);
            used_ += text.size();
            return;
        }
        WriteSlow(text, false);
    }
    // Writes what is gathered and closes the file; raises on failure (the file is closed anyway).
    void Close();
    // Closes the file as it stands while an error passes: writes what it can, raises nothing.
    void Abandon() noexcept;

private:
    void Flush();
    void WriteSlow(std::string_view text, bool lineEnd);
    void WriteAll(const char* data, std::size_t size);

    int fd_ = -1;
    std::string path_;
    std::size_t capacity_;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
};

// Lets queued window messages run while a tool works, and carries the cancel request. The
// callback runs at most once per interval (by the clock, checked every few lines), so the cost
// per line is a counter; an interval of zero runs it before every line.
class ToolControl {
public:
    using Clock = std::chrono::steady_clock;
    // The window's own message interval: letting messages run more often would not show more.
    static constexpr Clock::duration kDefaultInterval = std::chrono::milliseconds(15);
    // Told how far a tool has got (done out of total, in the tool's own units: bytes read, files
    // read) right before messages run, and once more at the end; never more often than that.
    using ProgressFunction = std::function<void(std::uint64_t done, std::uint64_t total)>;

    explicit ToolControl(std::atomic<bool>& cancel, std::function<void()> processMessages = {},
                         Clock::duration interval = kDefaultInterval, ProgressFunction progress = {});

    void BeforeLine()
    {
        if (--countdown_ == 0)
            Tick();
    }
    bool Cancelled() const noexcept { return cancel_.load(std::memory_order_relaxed); }
    void ResetCancel() noexcept { cancel_.store(false, std::memory_order_relaxed); }

    // Progress: the total once it is known (reported at once as nothing done), then what is done
    // (kept and reported with the next messages), then the end (reported as all done).
    void StartProgress(std::uint64_t total);
    void SetDone(std::uint64_t done) noexcept { done_ = done; }
    void FinishProgress();

private:
    void Tick();

    std::atomic<bool>& cancel_;
    std::function<void()> processMessages_;
    Clock::duration interval_;
    ProgressFunction progress_;
    std::uint64_t done_ = 0;
    std::uint64_t total_ = 0;
    bool progressStarted_ = false;
    Clock::time_point lastRun_{};
    bool ranOnce_ = false;
    unsigned countdown_ = 1;  // the first line always lets messages run
};

// The control of a tool run as (part of) a task: the task's window messages and cancel flag, and,
// when the tool is the whole task, the progress bar, which then shows the tool's progress scaled
// to fit its range (nothing is shown while the total is 0).
enum class TaskProgress { None, ProgressBar };
ToolControl TaskToolControl(TaskContext& context, TaskProgress progress = TaskProgress::None);

// "Cannot <verb> file "<path>". <system reason>" as an EInOutError.
[[noreturn]] void RaiseFileError(const char* verb, const std::string& path, int error);

} // namespace ostrel::calfiles

#pragma once
// The error log: an ordered list of records (oldest first) mirrored into one text file, one line
// per record: "[" time "]" severity ">" title (every ">" doubled) ">" description CR LF, with
// control characters in the texts escaped.
#include "diagnostics/SafeFile.h"
#include "platform/OleDate.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

enum class TLogSeverity { Error, Warning, Information };

struct TLogRecord {
    std::string time;
    std::string title;
    TLogSeverity severity = TLogSeverity::Error;
    std::string description;
};

// The line a record takes in the file, CR LF included. Its time, title and description are
// written with EscapeLogText, so every record stays on one line whatever its text holds.
std::string LogRecordLine(const TLogRecord& record);
// A record's text as it stands in the file: every control character below U+0020 (CR and LF
// among them) becomes "\x" and two upper-case hexadecimal digits ("\x0A" for LF). A run of
// backslashes right before such an escape or before a plain "x" is doubled, so an escape can
// always be told from the same characters in the text; every other backslash stays as it is,
// and text without control characters or "\x" is written unchanged.
std::string EscapeLogText(std::string_view text);
// The reverse, used when the log is read back: an odd run of backslashes before "x" and two
// hexadecimal digits below 20 is the escaped character, an even run before "x" stands for half
// as many backslashes; anything else is taken as it stands.
std::string UnescapeLogText(std::string_view text);
// Length of a UTF-8 text in UTF-16 code units.
std::size_t Utf16Length(std::string_view utf8) noexcept;
// The records of a log file's bytes as the log reads them back at start-up: lines without "["
// or without a later "]" are dropped, the rest are taken apart at the first "]", the first ">"
// and the first single ">", and their parts unescaped (UnescapeLogText). A byte-order mark chooses the encoding; otherwise UTF-8 when the
// bytes are valid UTF-8, else Windows-1252.
std::vector<TLogRecord> ParseLogText(std::string_view bytes);
// A date and time in the locale's short date and long time formats, one blank between them; the
// time is left out at exactly midnight.
std::string DateTimeText(const platform::DateParts& parts);
// The current local date and time, written as DateTimeText writes it.
std::string LocalDateTimeText();

class TLogFile {
public:
    static constexpr std::size_t kDefaultSizeLimit = 1048576;

    TLogFile() = default;
    TLogFile(const TLogFile&) = delete;
    TLogFile& operator=(const TLogFile&) = delete;

    // Names the file. When a file of that name exists, the list is replaced by its records.
    // An empty name switches AutoSave off.
    void SetFileName(const std::string& fileName);
    const std::string& FileName() const { return fileName_; }
    // Takes effect only while a file name is set.
    void SetAutoSave(bool autoSave);
    bool AutoSave() const { return autoSave_; }
    // Characters (UTF-16 code units) of output text that the newest records may fill; 0: no limit.
    void SetSizeLimit(std::size_t limit) { sizeLimit_ = limit; }
    std::size_t SizeLimit() const { return sizeLimit_; }
    // Where record times come from; the local date-time text unless a test says otherwise.
    void SetTimeSource(std::function<std::string()> source) { timeSource_ = std::move(source); }

    // Adds a record (of severity error unless told otherwise), runs the size check and, with
    // AutoSave, writes the file. Never raises for a file that cannot be written (see LastWriteError).
    void Add(const std::string& title, const std::string& description,
             TLogSeverity severity = TLogSeverity::Error);
    // Writes the whole list to the file. Raises EInOutError when it cannot.
    void SaveToFile();
    void Clear();

    // Records added between BeginUpdate and the matching EndUpdate reach the file once, at the end.
    void BeginUpdate() { ++updateDepth_; }
    void EndUpdate();

    std::size_t Count() const { return records_.size(); }
    const TLogRecord& Record(std::size_t index) const { return records_[index].record; }
    // The text of the last failed write, empty when the last write succeeded.
    const std::string& LastWriteError() const { return lastWriteError_; }
    // Bytes handed to the file system since construction (the benchmarks report it).
    std::uint64_t BytesWritten() const { return bytesWritten_; }

private:
    struct TEntry {
        TLogRecord record;
        std::string line;
        std::size_t units = 0;
    };

    void Append(TLogRecord record);
    bool TrimToSizeLimit();
    void AutoSaveNow() noexcept;
    bool TryAppendToFile();
    void ReadFromFile();

    std::string fileName_;
    bool autoSave_ = false;
    std::size_t sizeLimit_ = kDefaultSizeLimit;
    std::function<std::string()> timeSource_;
    std::deque<TEntry> records_;
    std::size_t totalUnits_ = 0;
    int updateDepth_ = 0;
    bool pendingSave_ = false;
    // How many leading records the file holds exactly as written by us, and what the file
    // looked like then; lets an unchanged file take new records by appending.
    std::optional<std::size_t> recordsOnDisk_;
    std::optional<TFileIdentity> diskIdentity_;
    std::string lastWriteError_;
    std::uint64_t bytesWritten_ = 0;
    bool writeFailureReported_ = false;
};

} // namespace ostrel

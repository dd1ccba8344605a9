/*
 * Keeps the error log in memory and in its text file. Add makes title and description valid UTF-8
 * and stamps a time, and Append caches each record's escaped line and UTF-16 length in a TEntry,
 * so trimming and saving never re-encode. TrimToSizeLimit drops the oldest records by those cached
 * lengths. AutoSaveNow either appends only the new lines, when recordsOnDisk_ and diskIdentity_
 * show the file unchanged since our last write, or rewrites it whole through SaveToFile. Reading
 * runs the other way: DecodeLogBytes picks an encoding, ParseLogText splits lines and ParseLogLine
 * with UnescapeLogText rebuilds each record; Clear, trimming and a new file name reset
 * recordsOnDisk_, so the next save rewrites.
 */
#include "diagnostics/LogFile.h"

#include "platform/Exceptions.h"
#include "platform/Utf8.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {
namespace {

// Windows-1252 code points of the bytes 0x80 to 0x9F; the five unassigned ones map to C1 controls.
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

using platform::AppendUtf8Unchecked;

char32_t Cp1252ToCodePoint(unsigned char b)
{
    // Only bytes 0x80 to 0x9F need the table; every other byte has the same value as its code
    // point.
    return b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : static_cast<char32_t>(b);
}

// Length of the valid UTF-8 sequence at position i, 0 when the bytes there are not one.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) noexcept
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80)
        return 1;
    // n is the sequence length, c collects the payload bits and min is the smallest code point
    // that length may carry, so overlong forms are rejected below.
    std::size_t n;
    char32_t c, min;
    if ((b0 & 0xE0) == 0xC0) {
        n = 2, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        // Continuation bytes (10xxxxxx) and bytes from 0xF8 up cannot start a sequence.
        return 0;
    }
    // A sequence cut off by the end of the text is invalid rather than read past the end.
    if (i + n > s.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (b & 0x3F);
    }
    // Example: C0 80 decodes to 0, below min 0x80, so it is an overlong form and returns 0. Leads
    // F5 to F7 pass the mask test but give values above 0x10FFFF, and encoded surrogates are
    // refused too.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return n;
}

bool IsValidUtf8(std::string_view s) noexcept
{
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = Utf8SequenceLength(s, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

// Valid UTF-8 sequences are kept; every other byte is read as Windows-1252, so the log file
// always stays valid UTF-8 and reads back the same.
std::string ToValidUtf8(std::string_view s)
{
    // The common case, already valid text, is copied without the per-sequence loop.
    if (IsValidUtf8(s))
        return std::string(s);
    std::string out;
    // Each replaced byte grows to two or three UTF-8 bytes, so half again the input size is
    // reserved as a guess.
    out.reserve(s.size() + s.size() / 2);
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = Utf8SequenceLength(s, i);
        if (n == 0) {
            // Only one byte is consumed, so resynchronising starts at the very next byte.
            AppendUtf8Unchecked(out, Cp1252ToCodePoint(static_cast<unsigned char>(s[i])));
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string Cp1252ToUtf8(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (char ch : s)
        AppendUtf8Unchecked(out, Cp1252ToCodePoint(static_cast<unsigned char>(ch)));
    return out;
}

std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian)
{
    std::string out;
    out.reserve(bytes.size() / 2);
    auto unit = [&](std::size_t i) -> char16_t {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
    };
    // A trailing odd byte is ignored because it cannot form a whole code unit.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char32_t c = unit(i);
        // Example: D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and i
        // skips the low unit as well.
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size()) {
            char32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD; // a lone surrogate has no UTF-8 form
        AppendUtf8Unchecked(out, c);
    }
    return out;
}

std::string DecodeLogBytes(std::string_view bytes)
{
    // A byte-order mark is checked first and is stripped from the text; after a UTF-8 mark,
    // invalid bytes are still repaired byte by byte as Windows-1252.
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF")
        return ToValidUtf8(bytes.substr(3));
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE")
        return Utf16ToUtf8(bytes.substr(2), false);
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF")
        return Utf16ToUtf8(bytes.substr(2), true);
    // Without a mark the whole text must be valid UTF-8 to be taken as it is; one bad byte makes
    // every high byte be read as Windows-1252.
    if (IsValidUtf8(bytes))
        return std::string(bytes);
    return Cp1252ToUtf8(bytes);
}

const char* SeverityWord(TLogSeverity severity)
{
    switch (severity) {
    case TLogSeverity::Error:
        return "Error";
    case TLogSeverity::Warning:
        return "Warning";
    case TLogSeverity::Information:
        break;
    }
    // Any value outside the switch also ends up as "Information".
    return "Information";
}

std::string UndoubleGreaterThan(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        out += s[i];
        // Each pair ">>" collapses to one ">"; in ">>>" the first two collapse and the third is
        // kept.
        if (s[i] == '>' && i + 1 < s.size() && s[i + 1] == '>')
            ++i;
    }
    return out;
}

bool IsControlCharacter(char ch)
{
    // DEL and bytes from 0x80 up are not counted, so UTF-8 sequences pass through escaping
    // untouched.
    return static_cast<unsigned char>(ch) < 0x20;
}

int HexDigitValue(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    return -1;
}

std::optional<TLogRecord> ParseLogLine(std::string_view line)
{
    // The "[" may stand anywhere in the line, and text before it is ignored.
    std::size_t open = line.find('[');
    if (open == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = line.substr(open + 1);
    std::size_t close = rest.find(']');
    if (close == std::string_view::npos)
        return std::nullopt;
    TLogRecord record;
    record.time = UnescapeLogText(rest.substr(0, close));
    rest = rest.substr(close + 1);

    std::size_t gt = rest.find('>');
    // Without a ">" after the "]", the word is empty, the record is Information and everything
    // after "]" becomes the title.
    std::string_view word = gt == std::string_view::npos ? std::string_view() : rest.substr(0, gt);
    record.severity = word == "Error" ? TLogSeverity::Error
                    : word == "Warning" ? TLogSeverity::Warning
                    : TLogSeverity::Information;
    if (gt != std::string_view::npos)
        rest = rest.substr(gt + 1);

    std::size_t i = 0;
    // Doubled ">" pairs belong to the title, because LogRecordLine doubles them; the first single
    // ">" separates title from description.
    while (i < rest.size()) {
        if (rest[i] == '>') {
            if (i + 1 < rest.size() && rest[i + 1] == '>') {
                i += 2;
                continue;
            }
            break;
        }
        ++i;
    }
    // Undoubling comes before unescaping, the reverse of LogRecordLine's order, because escaping
    // never produces ">".
    record.title = UnescapeLogText(UndoubleGreaterThan(rest.substr(0, i)));
    // Without a separator the description stays empty; with one, every later ">" belongs to the
    // description.
    if (i < rest.size())
        record.description = UnescapeLogText(rest.substr(i + 1));
    return record;
}

} // namespace

std::size_t Utf16Length(std::string_view utf8) noexcept
{
    std::size_t units = 0;
    for (char ch : utf8) {
        const auto b = static_cast<unsigned char>(ch);
        // Counts lead bytes only, so valid UTF-8 is assumed: "é" (two bytes) counts 1, and any
        // four-byte sequence counts 2.
        if ((b & 0xC0) != 0x80)
            units += (b & 0xF8) == 0xF0 ? 2 : 1; // a four-byte sequence is a surrogate pair
    }
    return units;
}

std::string EscapeLogText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t backslashes = 0;
    for (char ch : text) {
        if (ch == '\\') {
            ++backslashes;
            continue;
        }
        // A run of backslashes is doubled only where the reader would otherwise take its last
        // one for the start of an escape.
        const bool beforeEscape = IsControlCharacter(ch) || ch == 'x';
        // Example: a backslash before LF becomes "\\" plus "\x0A", three backslashes in all;
        // UnescapeLogText reads that odd run as one backslash and the LF.
        out.append(beforeEscape ? 2 * backslashes : backslashes, '\\');
        backslashes = 0;
        if (IsControlCharacter(ch)) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            const auto code = static_cast<unsigned char>(ch);
            out += "\\x";
            out += kHex[code >> 4];
            out += kHex[code & 0x0F];
        } else {
            out += ch;
        }
    }
    // Trailing backslashes precede no escape, so they stay single, and the reader copies a run
    // that ends the text as it is.
    out.append(backslashes, '\\');
    return out;
}

std::string UnescapeLogText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '\\') {
            out += text[i++];
            continue;
        }
        std::size_t run = 0;
        while (i + run < text.size() && text[i + run] == '\\')
            ++run;
        i += run;
        // A run before anything other than "x", or at the end, was never doubled and is copied as
        // it is.
        if (i >= text.size() || text[i] != 'x') {
            out.append(run, '\\');
            continue;
        }
        if (run % 2 == 0) {
            out.append(run / 2, '\\');
            continue; // the "x" is plain text
        }
        // Both hexadecimal digits must lie inside the text; either case is accepted, though
        // EscapeLogText writes upper case.
        const int high = i + 2 < text.size() ? HexDigitValue(text[i + 1]) : -1;
        const int low = high >= 0 ? HexDigitValue(text[i + 2]) : -1;
        const int code = high * 16 + low;
        if (high < 0 || low < 0 || code >= 0x20) {
            // Not written by EscapeLogText (an older log): kept as it stands.
            out.append(run, '\\');
            continue;
        }
        // An odd run of 2k+1 holds k doubled backslashes plus the one that starts the escape; i +=
        // 3 then skips "x" and both digits.
        out.append(run / 2, '\\');
        out += static_cast<char>(code);
        i += 3;
    }
    return out;
}

std::string LogRecordLine(const TLogRecord& record)
{
    std::string line;
    // The extra 24 bytes cover the brackets, the severity word, both separators and CR LF.
    line.reserve(record.time.size() + record.title.size() + record.description.size() + 24);
    line += '[';
    line += EscapeLogText(record.time);
    line += ']';
    line += SeverityWord(record.severity);
    line += '>';
    // Only the title doubles ">", since the reader takes everything after the first single ">" as
    // the description.
    for (char ch : EscapeLogText(record.title)) {
        line += ch;
        if (ch == '>')
            line += '>';
    }
    line += '>';
    line += EscapeLogText(record.description);
    line += "\r\n";
    return line;
}

std::vector<TLogRecord> ParseLogText(std::string_view bytes)
{
    const std::string text = DecodeLogBytes(bytes);
    std::vector<TLogRecord> records;
    std::size_t start = 0;
    while (start < text.size()) {
        // A line ends at CR, LF or CR LF; the pair counts as one break, and empty lines drop out
        // in ParseLogLine for lack of "[".
        std::size_t end = text.find_first_of("\r\n", start);
        std::string_view line(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
        if (auto record = ParseLogLine(line))
            records.push_back(std::move(*record));
        // The last line is parsed even without a line break after it.
        if (end == std::string::npos)
            break;
        start = end + 1;
        if (text[end] == '\r' && start < text.size() && text[start] == '\n')
            ++start;
    }
    return records;
}

std::string DateTimeText(const platform::DateParts& parts)
{
    std::tm local {};
    local.tm_year = parts.year - 1900;
    local.tm_mon = parts.month - 1;
    local.tm_mday = parts.day;
    local.tm_hour = parts.hour;
    local.tm_min = parts.minute;
    local.tm_sec = parts.second;
    // The weekday and day of the year, for formats that show them.
    std::tm normalised = local;
    normalised.tm_isdst = -1;
    // timegm reads the fields as UTC, which is enough to derive the weekday and day of the year
    // for the same calendar date.
    const std::time_t t = timegm(&normalised);
    std::tm utc {};
    gmtime_r(&t, &utc);
    local.tm_wday = utc.tm_wday;
    local.tm_yday = utc.tm_yday;
    local.tm_isdst = -1;
    const bool midnight = parts.hour == 0 && parts.minute == 0 && parts.second == 0 && parts.millisecond == 0;
    char buffer[256];
    // At exactly 00:00:00.000 only the date is shown. strftime returns 0 when the text does not
    // fit the buffer, which yields an empty string.
    std::size_t n = std::strftime(buffer, sizeof buffer, midnight ? "%x" : "%x %X", &local);
    return std::string(buffer, n);
}

std::string LocalDateTimeText()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local {};
    localtime_r(&seconds, &local);
    return DateTimeText({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                         local.tm_sec, static_cast<int>(ms)});
}

void TLogFile::SetFileName(const std::string& fileName)
{
    fileName_ = fileName;
    // The new file's contents are unknown, so the next write cannot simply append to it.
    recordsOnDisk_.reset();
    diskIdentity_.reset();
    if (fileName_.empty()) {
        autoSave_ = false;
        return;
    }
    RemoveStaleTemporaryFiles(fileName_, 600);
    if (CurrentFileIdentity(fileName_))
        ReadFromFile();
}

void TLogFile::SetAutoSave(bool autoSave)
{
    autoSave_ = autoSave && !fileName_.empty();
}

void TLogFile::ReadFromFile()
{
    std::string bytes;
    try {
        bytes = ReadWholeFile(fileName_);
    } catch (const Exception& e) {
        // An unreadable log keeps what is in memory; the next write replaces the file.
        lastWriteError_ = e.what();
        return;
    }
    // The list is replaced only after the read succeeds, so a failed read leaves the records as
    // they were.
    records_.clear();
    totalUnits_ = 0;
    for (TLogRecord& record : ParseLogText(bytes))
        Append(std::move(record));
}

void TLogFile::Append(TLogRecord record)
{
    TEntry entry;
    entry.line = LogRecordLine(record);
    entry.units = Utf16Length(entry.line);
    entry.record = std::move(record);
    totalUnits_ += entry.units;
    records_.push_back(std::move(entry));
}

void TLogFile::Add(const std::string& title, const std::string& description, TLogSeverity severity)
{
    TLogRecord record;
    // The time text is used as given and is not passed through ToValidUtf8 like the title and
    // description.
    record.time = timeSource_ ? timeSource_() : LocalDateTimeText();
    record.title = ToValidUtf8(title);
    record.severity = severity;
    record.description = ToValidUtf8(description);
    Append(std::move(record));
    TrimToSizeLimit();
    if (autoSave_)
        AutoSaveNow();
}

bool TLogFile::TrimToSizeLimit()
{
    if (sizeLimit_ == 0)
        return false;
    // The newest records whose lines first reach the limit stay, the record that reaches it
    // included; everything older goes.
    bool trimmed = false;
    // Example with limit 100 and units 40, 50, 30, 30 (total 150): 150 − 40 = 110 ≥ 100 drops the
    // first; 110 − 50 = 60 stops, leaving 110 units. At least one record always stays.
    while (records_.size() > 1 && totalUnits_ - records_.front().units >= sizeLimit_) {
        totalUnits_ -= records_.front().units;
        records_.pop_front();
        trimmed = true;
    }
    if (trimmed)
        recordsOnDisk_.reset();
    return trimmed;
}

void TLogFile::Clear()
{
    records_.clear();
    totalUnits_ = 0;
    recordsOnDisk_.reset();
}

void TLogFile::EndUpdate()
{
    // An EndUpdate without a matching BeginUpdate does nothing; if AutoSave was switched off
    // during the update, the pending save is dropped.
    if (updateDepth_ > 0 && --updateDepth_ == 0 && pendingSave_) {
        pendingSave_ = false;
        if (autoSave_)
            AutoSaveNow();
    }
}

void TLogFile::AutoSaveNow() noexcept
{
    // Inside an update the write is only noted, so a batch of Adds causes a single write at
    // EndUpdate.
    if (updateDepth_ > 0) {
        pendingSave_ = true;
        return;
    }
    try {
        // Appending is tried first; any false return falls back to rewriting the whole file.
        if (TryAppendToFile())
            return;
        SaveToFile();
    } catch (const std::exception& e) {
        // A log that cannot be written must not disturb the program or hide the exception
        // being logged; the failure is said once on standard error and kept for the curious.
        lastWriteError_ = e.what();
        if (!writeFailureReported_) {
            writeFailureReported_ = true;
            std::fprintf(stderr, "Ostrel: cannot write the error log: %s\n", e.what());
        }
    } catch (...) {
        lastWriteError_ = "unknown failure";
    }
}

bool TLogFile::TryAppendToFile()
{
    // A greater count than the list holds means the list no longer begins with the file's records.
    if (!recordsOnDisk_ || !diskIdentity_ || *recordsOnDisk_ > records_.size())
        return false;
    // Any other writer that changed the file's device, inode, size or modification time makes
    // appending unsafe, and the whole file is written instead.
    if (CurrentFileIdentity(fileName_) != diskIdentity_)
        return false;
    std::string text;
    for (std::size_t i = *recordsOnDisk_; i < records_.size(); ++i)
        text += records_[i].line;
    // No new records: the file already matches the list.
    if (text.empty())
        return true;
    // Without O_CREAT, a file removed since the last write makes this fail and leads to a full
    // rewrite.
    int fd = open(fileName_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return false;
    // One write call: the file either takes the whole text or is cut back to what it was.
    ssize_t n = write(fd, text.data(), text.size());
    struct stat st {};
    bool ok = n == static_cast<ssize_t>(text.size()) && fstat(fd, &st) == 0;
    if (!ok) {
        if (ftruncate(fd, static_cast<off_t>(diskIdentity_->size)) != 0) {
            // The full rewrite that follows replaces the file anyway.
        }
        close(fd);
        recordsOnDisk_.reset();
        return false;
    }
    close(fd);
    bytesWritten_ += text.size();
    recordsOnDisk_ = records_.size();
    // The identity is taken from the file after this write, so the next append compares against
    // what we just wrote.
    diskIdentity_ = TFileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                                  static_cast<std::int64_t>(st.st_size),
                                  static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    lastWriteError_.clear();
    return true;
}

void TLogFile::SaveToFile()
{
    if (fileName_.empty())
        return;
    std::string text;
    std::size_t bytes = 0;
    for (const TEntry& entry : records_)
        bytes += entry.line.size();
    text.reserve(bytes);
    for (const TEntry& entry : records_)
        text += entry.line;
    // Reset first, so that if ReplaceFileContent raises, the disk state stays unknown and later
    // saves rewrite rather than append.
    recordsOnDisk_.reset();
    diskIdentity_ = ReplaceFileContent(fileName_, text, false);
    recordsOnDisk_ = records_.size();
    bytesWritten_ += text.size();
    lastWriteError_.clear();
}

} // namespace ostrel

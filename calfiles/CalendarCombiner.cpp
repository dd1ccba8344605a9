#include "calfiles/CalendarCombiner.h"

#include "diagnostics/ProductInfo.h"
#include "platform/Exceptions.h"
#include "platform/Paths.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::calfiles {
namespace {

struct FolderCloser {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using FolderHandle = std::unique_ptr<DIR, FolderCloser>;

[[noreturn]] void RaiseFolderError(const char* verb, const std::string& folder, int error)
{
    throw EInOutError(std::string("Cannot ") + verb + " folder \"" + folder + "\". " +
                      std::system_category().message(error));
}

FolderHandle OpenFolder(const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        RaiseFolderError("open", folder, errno);
    return FolderHandle(dir);
}

bool HasCalendarExtension(const char* name) noexcept
{
    const std::size_t length = std::strlen(name);
    if (length < 4)
        return false;
    const char* ext = name + length - 4;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (ext[0] != '.')
        return false;
    const char a = lower(ext[1]), b = lower(ext[2]), c = lower(ext[3]);
    return (a == 'i' && b == 'c' && c == 's') || (a == 'v' && b == 'c' && c == 's');
}

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// What the listing needs to know about the output so that it is never taken as a source.
struct Exclusion {
    bool active = false;
    FileIdentity identity;
    // Every regular file must be compared (the output lies in the listed folder or has other
    // names); otherwise only entries that are links or of unknown type can be the output.
    bool compareAll = false;
};

// The names of the calendar files of an open folder, in listing order.
std::vector<std::string> ListCalendarFiles(DIR* dir, const Exclusion& exclusion,
                                           const std::string& folder)
{
    std::vector<std::string> names;
    const int folderFd = ::dirfd(dir);
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0)
                RaiseFolderError("read", folder, errno);
            break;
        }
        if (!HasCalendarExtension(entry->d_name))
            continue;
        const unsigned char type = entry->d_type;
        if (type != DT_REG && type != DT_LNK && type != DT_UNKNOWN)
            continue;
        if (type != DT_REG || (exclusion.active && exclusion.compareAll)) {
            struct stat st {};
            if (::fstatat(folderFd, entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode))
                continue;  // a dangling link or one to a folder
            if (exclusion.active && FileIdentity{st.st_dev, st.st_ino} == exclusion.identity)
                continue;
        }
        names.emplace_back(entry->d_name);
    }
    return names;
}

Exclusion ExclusionOf(const CalendarFileWriter& output, DIR* dir)
{
    Exclusion exclusion;
    exclusion.active = true;
    struct stat outputStat {}, folderStat {}, outputFolderStat {};
    if (::fstat(output.Handle(), &outputStat) != 0)
        RaiseFileError("create", output.Path(), errno);
    exclusion.identity = {outputStat.st_dev, outputStat.st_ino};

    const std::string outputFolder = platform::ExtractFilePath(output.Path());
    const bool known = ::fstat(::dirfd(dir), &folderStat) == 0 &&
                       ::stat(outputFolder.empty() ? "." : outputFolder.c_str(), &outputFolderStat) == 0;
    exclusion.compareAll = !known || outputStat.st_nlink != 1 ||
                           (folderStat.st_dev == outputFolderStat.st_dev &&
                            folderStat.st_ino == outputFolderStat.st_ino);
    return exclusion;
}

class FileOutput {
public:
    explicit FileOutput(CalendarFileWriter& writer) : writer_(writer) {}
    void WriteLine(std::string_view line) { writer_.WriteLine(line); }
    void WriteText(std::string_view text) { writer_.WriteText(text); }

private:
    CalendarFileWriter& writer_;
};

class TextOutput {
public:
    explicit TextOutput(std::string& text) : text_(text) {}
    void WriteLine(std::string_view line)
    {
        text_.append(line);
        text_.append("\r\n");
    }
    void WriteText(std::string_view text) { text_.append(text); }

private:
    std::string& text_;
};

template <class Output>
void WriteHeader(Output& out, int calType)
{
    out.WriteLine("BEGIN:VCALENDAR");
    out.WriteLine(ProductLine());
    if (calType == kCalTypeVCalendar) {
        out.WriteLine("VERSION:1.0");
    } else {
        out.WriteLine("VERSION:2.0");
        out.WriteLine("METHOD:PUBLISH");
    }
}

// Calls onLine(begin, lineFeed) for each line of text, which ends with LF, up to the first line
// that holds a lone CR (one not followed by LF); returns that line's start, or nullptr.
template <class OnLine>
const char* ForEachLine(std::string_view text, OnLine&& onLine)
{
    const char* const p = text.data();
    const char* const end = p + text.size();
    const char* begin = p;
    const char* block = p;
#if defined(__SSE2__)
    // The LFs and CRs of 64 bytes at a time as the bits of two numbers.
    const __m128i lineFeed = _mm_set1_epi8('\n');
    const __m128i carriageReturn = _mm_set1_epi8('\r');
    std::uint64_t lastReturn = 0;  // the block before ends with CR
    for (; end - block >= 64; block += 64) {
        std::uint64_t lineFeeds = 0, returns = 0;
        for (int k = 0; k < 4; ++k) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k));
            lineFeeds |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lineFeed)))) << (16 * k);
            returns |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, carriageReturn)))) << (16 * k);
        }
        // Each CR with its place moved one on must meet an LF; the last one of the block is
        // checked with the next block.
        const std::uint64_t lone = ((returns << 1 | lastReturn) & ~lineFeeds);
        lastReturn = returns >> 63;
        const char* loneAt = lone != 0 ? block + std::countr_zero(lone) - 1 : end;
        while (lineFeeds != 0) {
            const char* at = block + std::countr_zero(lineFeeds);
            if (at > loneAt)
                return begin;
            onLine(begin, at);
            begin = at + 1;
            lineFeeds &= lineFeeds - 1;
        }
        if (loneAt != end)
            return begin;
    }
    if (lastReturn != 0 && *block != '\n')
        return begin;
#endif
    while (begin != end) {
        const char* at = static_cast<const char*>(std::memchr(begin, '\n', static_cast<std::size_t>(end - begin)));
        // The line's bytes before the CR LF or LF; the scan above already covered those before
        // `block`.
        const char* from = std::max(begin, block);
        const char* to = at != begin && at[-1] == '\r' ? at - 1 : at;
        if (from < to && std::memchr(from, '\r', static_cast<std::size_t>(to - from)) != nullptr)
            return begin;
        onLine(begin, at);
        begin = at + 1;
    }
    return nullptr;
}

// The same choice as CopyBlocks below for lines that come many at once, up to the first line
// that holds a lone CR, which goes back to the reader. Lines that go out unchanged (those that
// end at CR LF) leave as one piece per run.
template <class Output>
std::int64_t CopyLines(CalendarTextReader& reader, std::string_view text, const BlockMarkers& markers,
                       bool& inBlock, Output& out, ToolControl& control)
{
    std::int64_t starts = 0;
    bool copying = inBlock;  // a local copy, which the writes cannot change
    const char* runBegin = text.data();
    const char* runEnd = runBegin;
    auto endRun = [&] {
        if (runEnd != runBegin)
            out.WriteText(std::string_view(runBegin, static_cast<std::size_t>(runEnd - runBegin)));
    };
    const char* stop = ForEachLine(text, [&](const char* begin, const char* lineFeed) {
        control.BeforeLine();
        const bool crLf = lineFeed != begin && lineFeed[-1] == '\r';
        const std::string_view line(begin, static_cast<std::size_t>(lineFeed - begin) - (crLf ? 1 : 0));
        const BlockMarkers::Kind kind = markers.Classify(line);
        if (kind == BlockMarkers::kStart) {
            copying = true;
            ++starts;
        } else if (kind == BlockMarkers::kEnd) {
            copying = false;
        } else if (!copying || line.empty()) {
            return;
        }
        if (crLf) {
            if (begin != runEnd) {
                endRun();
                runBegin = begin;
            }
            runEnd = lineFeed + 1;
        } else {
            endRun();
            runBegin = runEnd = lineFeed + 1;
            out.WriteLine(line);
        }
    });
    endRun();
    inBlock = copying;
    if (stop)
        reader.GiveBack(stop);
    return starts;
}

// Copies the blocks of one source. Only this block's markers switch the flag.
template <class Output>
std::int64_t CopyBlocks(ByteSource& source, const BlockMarkers& markers, bool& inBlock,
                        Output& out, ToolControl& control)
{
    std::int64_t starts = 0;
    CalendarTextReader reader(source);
    std::string_view line;
    for (;;) {
        if (const std::string_view lines = reader.TakeCompleteLines(); !lines.empty()) {
            starts += CopyLines(reader, lines, markers, inBlock, out, control);
            continue;
        }
        control.BeforeLine();
        if (!reader.ReadLine(line))
            break;
        const BlockMarkers::Kind kind = markers.Classify(line);
        if (kind == BlockMarkers::kStart) {
            out.WriteLine(line);
            inBlock = true;
            ++starts;
        } else if (kind == BlockMarkers::kEnd) {
            out.WriteLine(line);
            inBlock = false;
        } else if (inBlock && !line.empty()) {
            out.WriteLine(line);
        }
    }
    return starts;
}

// Both passes over a list of sources; openSource(i) gives the bytes of source i.
template <class Output, class OpenSource>
CombineResult CombineSources(std::size_t count, OpenSource openSource, int calType, Output& out,
                             ToolControl& control)
{
    CombineResult result;
    result.sources = count;
    bool inBlock = false;
    WriteHeader(out, calType);
    if (count > 0) {
        const BlockMarkers timeZone("VTIMEZONE");
        auto source = openSource(0);
        CopyBlocks(*source, timeZone, inBlock, out, control);
    }
    const BlockMarkers event("VEVENT");
    for (std::size_t i = 0; i < count; ++i) {
        if (control.Cancelled()) {
            result.cancelled = true;
            break;
        }
        auto source = openSource(i);
        result.events += CopyBlocks(*source, event, inBlock, out, control);
        ++result.filesRead;
    }
    out.WriteLine("END:VCALENDAR");
    return result;
}

std::string MakerDomain()
{
    std::string_view page = product::kHomePage;
    if (auto scheme = page.find("://"); scheme != std::string_view::npos)
        page.remove_prefix(scheme + 3);
    return std::string(page.substr(0, page.find('/')));
}

} // namespace

std::string ProductLine()
{
    return "PRODID:-//" + MakerDomain() + "//" + product::kProductName + "//EN";
}

std::vector<std::string> FindCalendarFiles(const std::string& folder)
{
    FolderHandle dir = OpenFolder(folder);
    const std::string root = platform::IncludeTrailingPathDelimiter(folder);
    std::vector<std::string> paths = ListCalendarFiles(dir.get(), Exclusion{}, folder);
    for (auto& name : paths)
        name.insert(0, root);
    return paths;
}

CombineResult CombineCalendarFiles(const std::string& output, const std::string& sourceFolder,
                                   int calType, ToolControl& control)
{
    control.ResetCancel();
    // The folder is opened first so that a missing one is reported before the output is made.
    FolderHandle dir = OpenFolder(sourceFolder);
    CalendarFileWriter writer;
    writer.Create(output);
    const std::vector<std::string> names = ListCalendarFiles(dir.get(), ExclusionOf(writer, dir.get()), sourceFolder);
    const std::string root = platform::IncludeTrailingPathDelimiter(sourceFolder);
    const int folderFd = ::dirfd(dir.get());
    FileOutput out(writer);
    CombineResult result = CombineSources(
        names.size(),
        [&](std::size_t i) {
            return std::make_unique<FileByteSource>(folderFd, names[i].c_str(), root + names[i]);
        },
        calType, out, control);
    writer.Close();
    return result;
}

CombineResult CombineCalendarFiles(const std::string& output, const std::string& sourceFolder,
                                   TaskContext& context)
{
    ToolControl control(context.cancel, [&host = context.host] { host.ProcessMessages(); });
    return CombineCalendarFiles(output, sourceFolder, context.values.calType, control);
}

std::string CombineCalendarTexts(const std::vector<std::string_view>& sources, int calType,
                                 ToolControl& control, CombineResult* result)
{
    control.ResetCancel();
    std::string text;
    TextOutput out(text);
    CombineResult counts = CombineSources(
        sources.size(), [&](std::size_t i) { return std::make_unique<MemoryByteSource>(sources[i]); },
        calType, out, control);
    if (result)
        *result = counts;
    return text;
}

} // namespace ostrel::calfiles

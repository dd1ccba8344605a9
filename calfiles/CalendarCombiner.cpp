#include "calfiles/CalendarCombiner.h"

#include "calfiles/CalendarFolder.h"
#include "calfiles/CalendarZones.h"

#include "diagnostics/ProductInfo.h"
#include "platform/Exceptions.h"
#include "platform/Paths.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif


namespace ostrel::calfiles {
namespace {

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

// Calls onLine(begin, end, next) for each line of text: [begin, end) is the line without its
// line break, which ends at LF, CR LF or a lone CR, and next is where the following line starts.
// The text ends with a line break, and a CR as its last byte is a lone one.
template <class OnLine>
void ForEachLine(std::string_view text, OnLine&& onLine)
{
    const char* const end = text.data() + text.size();
    const char* begin = text.data();
    const char* block = begin;
#if defined(__SSE2__)
    // The LFs and CRs of 64 bytes at a time as the bits of two numbers.
    const __m128i lineFeed = _mm_set1_epi8('\n');
    const __m128i carriageReturn = _mm_set1_epi8('\r');
    for (; end - block >= 64; block += 64) {
        std::uint64_t lineFeeds = 0, returns = 0;
        for (int k = 0; k < 4; ++k) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k));
            lineFeeds |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lineFeed)))) << (16 * k);
            returns |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, carriageReturn)))) << (16 * k);
        }
        // A CR ends a line unless an LF follows it; the last one of the block looks at the next
        // byte.
        const std::uint64_t nextIsLineFeed = block + 64 < end && block[64] == '\n' ? 1 : 0;
        const std::uint64_t lone = returns & ~(lineFeeds >> 1 | nextIsLineFeed << 63);
        for (std::uint64_t ends = lineFeeds | lone; ends != 0; ends &= ends - 1) {
            const char* at = block + std::countr_zero(ends);
            if (*at == '\n') {
                onLine(begin, at != begin && at[-1] == '\r' ? at - 1 : at, at + 1);
            } else {
                onLine(begin, at, at + 1);
            }
            begin = at + 1;
        }
    }
#endif
    for (const char* p = std::max(begin, block); p != end; ++p) {
        if (*p == '\n') {
            onLine(begin, p != begin && p[-1] == '\r' ? p - 1 : p, p + 1);
            begin = p + 1;
        } else if (*p == '\r' && (p + 1 == end || p[1] != '\n')) {
            onLine(begin, p, p + 1);
            begin = p + 1;
        }
    }
}

// The name of source i, for the error log.
using SourceNames = std::function<std::string(std::size_t)>;

enum class Pass {
    Zones,   // the first file's time-zone blocks
    Events,  // the events of a file
};

// Copies the blocks of one source in one pass. Only this pass's block markers switch the flag.
// Lines that go out unchanged (those that end at CR LF in the source) leave as one piece per
// run. The first file's time-zone blocks are gathered until their end line and written when their
// TZID is new (one without TZID too, as it stands); a different definition of a TZID within that
// file is noted in the error log. An end line met outside a block is not written in the event
// pass. With `renames`, the TZID parameters of event lines are renamed (such a line goes out
// unfolded).
template <class Output>
class SourceCopier {
public:
    // `zone` is where a time-zone block is gathered (kept from source to source to spare
    // allocations).
    SourceCopier(Output& out, bool& inBlock, ZoneSet& zones, std::string& zone, std::size_t source,
                 const SourceNames& names, Pass pass, ToolControl& control,
                 const std::unordered_map<std::string, std::string>* renames = nullptr)
        : out_(out),
          inBlock_(inBlock),
          copying_(inBlock),
          zones_(zones),
          zone_(zone),
          source_(source),
          names_(names),
          pass_(pass),
          control_(control),
          markers_(pass == Pass::Zones ? TimeZoneMarkers() : EventMarkers()),
          renames_(renames && !renames->empty() ? renames : nullptr)
    {
    }
    SourceCopier(const SourceCopier&) = delete;
    SourceCopier& operator=(const SourceCopier&) = delete;

    // The first file's zones that went out as new, for the later files to be compared with.
    std::vector<std::pair<std::string, std::string>>& NewZones() noexcept { return newZones_; }

    // One line; `next` is where the next line starts when the line is followed by CR LF in the
    // text that holds it and stays there until Flush, else nullptr.
    void Line(std::string_view line, const char* next)
    {
        control_.BeforeLine();
        const BlockMarkers::Kind kind = markers_.Classify(line);
        if (kind == BlockMarkers::kStart) {
            copying_ = true;
            ++starts_;
            if (pass_ == Pass::Zones) {
                Gather(line);
                return;
            }
        } else if (kind == BlockMarkers::kEnd) {
            if (!copying_ && pass_ == Pass::Events)
                return;  // a stray end line would end the combined calendar's reading early
            copying_ = false;
            if (pass_ == Pass::Zones) {
                Gather(line);
                EndZone();
                return;
            }
        } else if (!copying_ || line.empty()) {
            return;
        } else if (pass_ == Pass::Zones) {
            Gather(line);
            return;
        }
        if (renames_) {
            Rename(line, kind != BlockMarkers::kNone);
            return;
        }
        if (next) {
            if (line.data() != runEnd_) {
                Flush();
                runBegin_ = line.data();
            }
            runEnd_ = next;
        } else {
            Flush();
            out_.WriteLine(line);
        }
    }
    // Writes the pending run; the text it lies in may go after this.
    void Flush()
    {
        if (runEnd_ != runBegin_)
            out_.WriteText(std::string_view(runBegin_, static_cast<std::size_t>(runEnd_ - runBegin_)));
        runBegin_ = runEnd_ = nullptr;
    }
    // The end of the source: the flag goes on to the next pass or file; an unfinished block of
    // the first file's zones goes out as it stands.
    std::int64_t Finish()
    {
        FlushLogical();
        Flush();
        if (pass_ == Pass::Zones && gathering_)
            out_.WriteText(zone_);
        inBlock_ = copying_;
        return starts_;
    }

private:
    static const BlockMarkers& TimeZoneMarkers()
    {
        static const BlockMarkers markers("VTIMEZONE");
        return markers;
    }
    static const BlockMarkers& EventMarkers()
    {
        static const BlockMarkers markers("VEVENT");
        return markers;
    }

    void Gather(std::string_view line)
    {
        if (!gathering_) {
            gathering_ = true;
            zone_.clear();
        }
        zone_.append(line);
        zone_.append("\r\n");
    }
    void EndZone()
    {
        gathering_ = false;
        std::string tzid;
        std::size_t first = source_;
        switch (zones_.Add(zone_, first, &tzid)) {
        case ZoneSet::Added::New:
            newZones_.emplace_back(tzid, zone_);
            [[fallthrough]];
        case ZoneSet::Added::NoTzid:
            out_.WriteText(zone_);
            break;
        case ZoneSet::Added::Different:
            LogZoneConflict(tzid, names_(first), names_(source_));
            break;
        case ZoneSet::Added::Same:
            break;
        }
    }
    // A line of an event whose TZID parameters may be renamed: a content line with parameters is
    // held with its folded lines until the next line starts.
    void Rename(std::string_view line, bool marker)
    {
        if (!marker && (line[0] == ' ' || line[0] == '\t') && holding_) {
            logical_.append(line.substr(1));
            physical_.append(line);
            physical_.append("\r\n");
            return;
        }
        FlushLogical();
        const std::size_t nameEnd = line.find_first_of(";:");
        if (!marker && nameEnd != std::string_view::npos && line[nameEnd] == ';') {
            holding_ = true;
            logical_.assign(line);
            physical_.assign(line);
            physical_.append("\r\n");
            return;
        }
        out_.WriteLine(line);
    }
    void FlushLogical()
    {
        if (!holding_)
            return;
        holding_ = false;
        if (const std::optional<std::string> renamed = RenameTzidParameters(logical_, *renames_))
            out_.WriteLine(*renamed);
        else
            out_.WriteText(physical_);
    }

    Output& out_;
    bool& inBlock_;
    bool copying_;  // the flag while the source is read, handed back at the end
    ZoneSet& zones_;
    std::string& zone_;
    const std::size_t source_;
    const SourceNames& names_;
    const Pass pass_;
    ToolControl& control_;
    const BlockMarkers& markers_;
    const std::unordered_map<std::string, std::string>* renames_;
    std::int64_t starts_ = 0;
    const char* runBegin_ = nullptr;
    const char* runEnd_ = nullptr;
    bool gathering_ = false;
    std::vector<std::pair<std::string, std::string>> newZones_;
    bool holding_ = false;
    std::string logical_, physical_;
};

// Copies the blocks of one source from the reader's position; returns the block-start lines met.
template <class Copier>
std::int64_t CopyBlocks(CalendarTextReader& reader, Copier& copier)
{
    std::string_view line;
    for (;;) {
        if (const std::string_view lines = reader.TakeCompleteLines(); !lines.empty()) {
            ForEachLine(lines, [&](const char* begin, const char* end, const char* next) {
                copier.Line(std::string_view(begin, static_cast<std::size_t>(end - begin)),
                            next - end == 2 ? next : nullptr);
            });
            copier.Flush();
            continue;
        }
        if (!reader.ReadLine(line))
            break;
        copier.Line(line, nullptr);
    }
    return copier.Finish();
}

// What a look at a source before its events are copied finds, reading it as the event pass will
// (the in-block flag included): the time-zone blocks outside its events (a block in which an
// event starts does not count) and the TZIDs its events refer to.
class SourceLook {
public:
    explicit SourceLook(bool inBlock) : copying_(inBlock) {}

    void Line(std::string_view line, const char*)
    {
        const BlockMarkers::Kind kind = events_.Classify(line);
        if (kind == BlockMarkers::kStart) {
            copying_ = true;
            gathering_ = false;
            references_.Clear();
        } else if (kind == BlockMarkers::kEnd) {
            if (copying_)
                Collect();
            copying_ = false;
        } else if (copying_) {
            if (!line.empty())
                references_.Line(line);
        } else if (!line.empty()) {
            const BlockMarkers::Kind zoneKind = zones_.Classify(line);
            if (zoneKind == BlockMarkers::kStart && !gathering_) {
                gathering_ = true;
                zone_.clear();
            }
            if (gathering_) {
                zone_.append(line);
                zone_.append("\r\n");
                if (zoneKind == BlockMarkers::kEnd) {
                    gathering_ = false;
                    blocks_.push_back(std::move(zone_));
                    zone_.clear();
                }
            }
        }
    }
    void Flush() noexcept {}
    std::int64_t Finish()
    {
        if (copying_)
            Collect();
        return 0;
    }
    const std::vector<std::string>& Zones() const noexcept { return blocks_; }
    const std::vector<std::string>& Tzids() const noexcept { return tzids_; }

private:
    void Collect()
    {
        for (const std::string& tzid : references_.Tzids())
            if (std::find(tzids_.begin(), tzids_.end(), tzid) == tzids_.end())
                tzids_.push_back(tzid);
        references_.Clear();
    }

    const BlockMarkers events_{"VEVENT"};
    const BlockMarkers zones_{"VTIMEZONE"};
    bool copying_;
    bool gathering_ = false;
    std::string zone_;
    std::vector<std::string> blocks_;
    TzidReferences references_;
    std::vector<std::string> tzids_;
};

// The time-zone definitions of the combined file by TZID: the first file's as written; a later
// file's only once an event of the combined file refers to them, and under a new name
// ("<TZID> (2)", "(3)", ...) when the TZID is already defined otherwise. Definitions that differ
// only in their folding are one.
class ZoneVariants {
public:
    void AddWritten(const std::string& tzid, std::string_view block, std::size_t source)
    {
        variants_[tzid].push_back({tzid, {}, UnfoldedBlock(block), source, true});
        names_.insert(tzid);
    }
    // A later file's block: the name its events use for `tzid`.
    std::string Place(const std::string& tzid, std::string_view block, std::size_t source, const SourceNames& names)
    {
        std::vector<Variant>& list = variants_[tzid];
        std::string normal = UnfoldedBlock(block);
        for (const Variant& variant : list)
            if (variant.normal == normal)
                return variant.name;
        std::string name = tzid;
        for (int k = 2; names_.count(name) != 0; ++k)
            name = tzid + " (" + std::to_string(k) + ")";
        if (name != tzid)
            renamed_.emplace(name, Renamed{names(list.empty() ? source : list.front().source), names(source)});
        names_.insert(name);
        list.push_back({name, name == tzid ? std::string(block) : RenameZone(block, name), std::move(normal), source,
                        false});
        waiting_.push_back({tzid, list.size() - 1});
        return name;
    }
    // Writes, in the order they were met, the definitions not yet written whose names are used.
    template <class Output>
    void WriteUsed(Output& out, const std::unordered_set<std::string>& used)
    {
        std::erase_if(waiting_, [&](const std::pair<std::string, std::size_t>& entry) {
            Variant& variant = variants_[entry.first][entry.second];
            if (used.count(variant.name) == 0)
                return false;
            // A renamed definition is noted once it is written.
            if (const auto renamed = renamed_.find(variant.name); renamed != renamed_.end()) {
                LogZoneRenamed(entry.first, variant.name, renamed->second.first, renamed->second.later);
                renamed_.erase(renamed);
            }
            out.WriteText(variant.text);
            variant.written = true;
            std::string().swap(variant.text);
            return true;
        });
    }

private:
    struct Variant {
        std::string name;
        std::string text;    // until written
        std::string normal;  // unfolded, to compare
        std::size_t source;
        bool written;
    };
    std::unordered_map<std::string, std::vector<Variant>> variants_;
    std::unordered_set<std::string> names_;
    std::vector<std::pair<std::string, std::size_t>> waiting_;  // TZID and place in its list
    struct Renamed {
        std::string first, later;  // the sources of the first definition and of this one
    };
    std::unordered_map<std::string, Renamed> renamed_;  // by new name, until written
};

// Both passes over a list of sources; openSource(i) gives the bytes of source i, and
// names(i) its name for the error log. Every source is looked at before its events are copied.
template <class Output, class OpenSource>
CombineResult CombineSources(std::size_t count, OpenSource openSource, const SourceNames& names, int calType,
                             Output& out, ToolControl& control)
{
    CombineResult result;
    result.sources = count;
    bool inBlock = false;
    ZoneSet zones;
    ZoneVariants variants;
    std::unordered_set<std::string> used;  // TZIDs (as renamed) that events refer to
    std::unordered_map<std::string, std::string> renames;
    std::string zone;
    WriteHeader(out, calType);
    control.StartProgress(count);
    // Each source is read by one reader from pass to pass: its text is checked once, and a source
    // that fits in one chunk is read from the disk once.
    auto source = count > 0 ? openSource(0) : nullptr;
    std::optional<CalendarTextReader> reader;
    if (source) {
        reader.emplace(*source);
        SourceCopier copier(out, inBlock, zones, zone, 0, names, Pass::Zones, control);
        CopyBlocks(*reader, copier);
        for (const auto& [tzid, block] : copier.NewZones())
            variants.AddWritten(tzid, block, 0);
        reader->Restart();
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (control.Cancelled()) {
            result.cancelled = true;
            break;
        }
        if (i > 0) {
            reader.reset();
            source = openSource(i);
            reader.emplace(*source);
        }
        SourceLook look(inBlock);
        CopyBlocks(*reader, look);
        renames.clear();
        if (i > 0) {
            std::unordered_set<std::string> placed;  // a TZID defined twice in one file: the first counts
            for (const std::string& block : look.Zones()) {
                std::string tzid = ZoneTzid(block);
                if (tzid.empty() || !placed.insert(tzid).second)
                    continue;
                std::string name = variants.Place(tzid, block, i, names);
                if (name != tzid)
                    renames.emplace(std::move(tzid), std::move(name));
            }
        }
        for (const std::string& tzid : look.Tzids()) {
            const auto renamed = renames.find(tzid);
            used.insert(renamed == renames.end() ? tzid : renamed->second);
        }
        variants.WriteUsed(out, used);
        reader->Restart();
        SourceCopier copier(out, inBlock, zones, zone, i, names, Pass::Events, control, &renames);
        result.events += CopyBlocks(*reader, copier);
        ++result.filesRead;
        control.SetDone(result.filesRead);
    }
    out.WriteLine("END:VCALENDAR");
    control.FinishProgress();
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

int CalTypeForOutput(const std::string& output, int calType)
{
    const std::size_t length = output.size();
    if (length >= 4 && output[length - 4] == '.') {
        std::string extension = output.substr(length - 3);
        for (char& c : extension)
            c = static_cast<char>(c | 0x20);
        if (extension == "ics")
            return 0;
        if (extension == "vcs")
            return kCalTypeVCalendar;
    }
    return calType;
}

std::string ProductLine()
{
    return "PRODID:-//" + MakerDomain() + "//" + product::kProductName + "//EN";
}

CombineResult CombineCalendarFiles(const std::string& output, const std::string& sourceFolder,
                                   int calType, ToolControl& control)
{
    control.ResetCancel();
    // The folder is listed before the output is created or emptied, so that a missing folder or
    // an output that is one of the sources stops the run while nothing is written. A new output
    // inside the folder is therefore not listed either.
    const CalendarFolder folder(sourceFolder);
    const std::vector<std::string> names = folder.CalendarFileNames(output);
    CalendarFileWriter writer;
    writer.Create(output);
    const std::string root = platform::IncludeTrailingPathDelimiter(sourceFolder);
    const int folderFd = folder.Handle();
    FileOutput out(writer);
    CombineResult result = CombineSources(
        names.size(),
        [&](std::size_t i) {
            return std::make_unique<FileByteSource>(folderFd, names[i].c_str(), root + names[i]);
        },
        SourceNames([&](std::size_t i) { return root + names[i]; }), calType, out, control);
    writer.Close();
    return result;
}

CombineResult CombineCalendarFiles(const std::string& output, const std::string& sourceFolder,
                                   TaskContext& context)
{
    ToolControl control = TaskToolControl(context);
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
        SourceNames([](std::size_t i) { return "text " + std::to_string(i + 1); }), calType, out, control);
    if (result)
        *result = counts;
    return text;
}

} // namespace ostrel::calfiles

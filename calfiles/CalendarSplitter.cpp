#include "calfiles/CalendarSplitter.h"

#include "calfiles/CalendarZones.h"
#include "platform/Paths.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace ostrel::calfiles {
namespace {

constexpr std::string_view kCalendarEnd = "END:VCALENDAR";

// Piece files on disk. A whole piece usually fits the writer's buffer and so reaches the file
// system in one write when it is closed.
class FilePieces {
public:
    FilePieces(const std::string& source, const std::string& target, const PieceCallback& onPiece)
        : source_(source), target_(target), onPiece_(onPiece), writer_(1024 * 1024)
    {
    }
    // Creating files is what a split spends its time on, and locking each new one would add a
    // tenth to it; the lock still guards a file that is replaced.
    void Open(std::int64_t number)
    {
        writer_.Create(PieceFileName(source_, target_, number), CalendarFileWriter::Lock::ReplacedOnly);
    }
    // A piece this run wrote earlier, to add to its end.
    void Reopen(std::int64_t number) { writer_.Append(PieceFileName(source_, target_, number)); }
    void WriteText(std::string_view text) { writer_.WriteText(text); }
    void WriteLine(std::string_view line) { writer_.WriteLine(line); }
    // complete: the piece has all it will get, for the callback.
    void Close(bool complete)
    {
        writer_.Close();
        if (complete && onPiece_)
            onPiece_(writer_.Path());
    }
    void Abandon() noexcept { writer_.Abandon(); }
    void Finish() {}

private:
    const std::string& source_;
    const std::string& target_;
    const PieceCallback& onPiece_;
    CalendarFileWriter writer_;
};

class MemoryPieces {
public:
    explicit MemoryPieces(std::vector<SplitPiece>& pieces) : pieces_(pieces) {}
    void Open(std::int64_t number)
    {
        index_[number] = pieces_.size();
        pieces_.push_back({number, {}});
        current_ = &pieces_.back().text;
    }
    void Reopen(std::int64_t number) { current_ = &pieces_[index_.at(number)].text; }
    void WriteText(std::string_view text) { current_->append(text); }
    void WriteLine(std::string_view line)
    {
        current_->append(line);
        current_->append("\r\n");
    }
    void Close(bool) { current_ = nullptr; }
    void Abandon() noexcept { current_ = nullptr; }
    // The pieces in the order of their numbers.
    void Finish()
    {
        std::sort(pieces_.begin(), pieces_.end(),
                  [](const SplitPiece& a, const SplitPiece& b) { return a.number < b.number; });
    }

private:
    std::vector<SplitPiece>& pieces_;
    std::unordered_map<std::int64_t, std::size_t> index_;
    std::string* current_ = nullptr;
};

// "BEGIN:NAME" or "BEGIN: NAME" (likewise "END:"): the name, else empty. ASCII letters of the
// word compared without case.
std::string_view ComponentName(std::string_view line, std::string_view word) noexcept
{
    if (line.size() <= word.size() + 1 || line[word.size()] != ':')
        return {};
    for (std::size_t i = 0; i < word.size(); ++i)
        if ((line[i] | 0x20) != (word[i] | 0x20))
            return {};
    std::string_view name = line.substr(word.size() + 1);
    if (name.size() > 1 && name[0] == ' ')
        name.remove_prefix(1);
    return name;
}

// Whether the content line is property `name` (ASCII letters compared without case).
bool IsProperty(std::string_view line, std::string_view name) noexcept
{
    return line.size() > name.size() && (line[name.size()] == ':' || line[name.size()] == ';') &&
           SameMarker(line.substr(0, name.size()), name);
}

// The lines met outside events, sorted: a "BEGIN:VCALENDAR" starts a new calendar, a time-zone
// block is gathered until its end line, other blocks (to-dos, journals, free/busy, anything
// else, nested ones too) are left out, end lines and empty lines are dropped; what is left are
// the calendar's own lines. The target takes NewCalendar(line), AddZone(block) and
// AddCalendarLine(line).
class OutsideEvents {
public:
    // An event starts: a block being read outside events ends unfinished.
    void Reset() noexcept { state_ = State::Calendar; }
    // The size of the time-zone block being gathered.
    std::size_t ZoneBytes() const noexcept { return state_ == State::Zone ? zone_.size() : 0; }

    template <class Target>
    void Line(std::string_view line, Target& target)
    {
        if (line.empty() || event_.Classify(line) == BlockMarkers::kEnd)
            return;
        if (calendar_.Classify(line) == BlockMarkers::kStart) {
            state_ = State::Calendar;
            target.NewCalendar(line);
        } else if (state_ == State::Zone) {
            zone_.append(line);
            zone_.append("\r\n");
            if (timeZone_.Classify(line) == BlockMarkers::kEnd) {
                target.AddZone(zone_);
                state_ = State::Calendar;
            }
        } else if (state_ == State::Other) {
            if (SameMarker(ComponentName(line, "END"), otherName_)) {
                if (--otherDepth_ == 0)
                    state_ = State::Calendar;
            } else if (SameMarker(ComponentName(line, "BEGIN"), otherName_)) {
                ++otherDepth_;
            }
        } else if (timeZone_.Classify(line) == BlockMarkers::kStart) {
            state_ = State::Zone;
            zone_.assign(line);
            zone_.append("\r\n");
        } else if (const std::string_view name = ComponentName(line, "BEGIN"); !name.empty()) {
            state_ = State::Other;
            otherName_.assign(name);
            otherDepth_ = 1;
        } else if (ComponentName(line, "END").empty()) {
            target.AddCalendarLine(line);
        }
    }

private:
    enum class State { Calendar, Zone, Other };
    const BlockMarkers event_{"VEVENT"};
    const BlockMarkers timeZone_{"VTIMEZONE"};
    const BlockMarkers calendar_{"VCALENDAR"};
    State state_ = State::Calendar;
    std::string zone_;
    std::string otherName_;
    int otherDepth_ = 0;
};

// The UID of an event and whether it has a RECURRENCE-ID, fed its lines after the start line.
// Properties of blocks inside the event (an alarm's UID) do not count.
class EventIdentity {
public:
    void Start() noexcept
    {
        depth_ = 0;
        uid_.clear();
        hasUid_ = inUid_ = recurrence_ = false;
    }
    void Line(std::string_view line)
    {
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            if (inUid_)
                uid_.append(line.substr(1));
            return;
        }
        inUid_ = false;
        if (line.empty())
            return;
        switch (line[0] | 0x20) {
        case 'b':
            if (!ComponentName(line, "BEGIN").empty())
                ++depth_;
            break;
        case 'e':
            if (depth_ > 0 && !ComponentName(line, "END").empty())
                --depth_;
            break;
        case 'u':
            if (depth_ == 0 && !hasUid_ && IsProperty(line, "UID")) {
                hasUid_ = inUid_ = true;
                uid_.assign(line);
            }
            break;
        case 'r':
            if (depth_ == 0 && IsProperty(line, "RECURRENCE-ID"))
                recurrence_ = true;
            break;
        default:
            break;
        }
    }
    // The UID's value as written (after the first ":" outside quotes); empty when none.
    std::string_view Uid() const noexcept
    {
        bool quoted = false;
        for (std::size_t i = 0; i < uid_.size(); ++i) {
            if (uid_[i] == '"')
                quoted = !quoted;
            else if (uid_[i] == ':' && !quoted)
                return std::string_view(uid_).substr(i + 1);
        }
        return {};
    }
    bool IsChangedOccurrence() const noexcept { return recurrence_; }

private:
    int depth_ = 0;
    std::string uid_;
    bool hasUid_ = false;
    bool inUid_ = false;
    bool recurrence_ = false;
};

// The key of a UID within calendar `calendar`.
std::string SeriesKey(std::uint64_t calendar, std::string_view uid)
{
    std::string key(reinterpret_cast<const char*>(&calendar), sizeof calendar);
    key.append(uid);
    return key;
}

std::string SizeText(std::size_t bytes)
{
    constexpr std::size_t kMiB = 1024 * 1024;
    if (bytes >= kMiB && bytes % kMiB == 0)
        return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

[[noreturn]] void RaiseUnreadable(const std::string& name, std::int64_t line, const std::string& what)
{
    throw EUnreadableCalendar("The file \"" + name + "\" is not a calendar the program can read: at line " +
                              std::to_string(line) + ", " + what + ".");
}

// Lines of a source with the bounds checked as they come: each pass reads through one.
class BoundedLines {
public:
    BoundedLines(CalendarTextReader& reader, const std::string& name, const SplitLimits& limits)
        : reader_(reader), name_(name), limits_(limits)
    {
        reader_.LimitLineLength(limits.eventBytes);
    }
    bool Read(std::string_view& line)
    {
        if (!reader_.ReadLine(line))
            return false;
        ++number_;
        if (line.size() > limits_.eventBytes)
            RaiseUnreadable(name_, number_, "a line holds more than " + SizeText(limits_.eventBytes));
        return true;
    }
    std::int64_t Number() const noexcept { return number_; }
    void CheckCalendar(std::size_t bytes) const
    {
        if (bytes > limits_.calendarBytes)
            RaiseUnreadable(name_, number_, "the calendar holds more than " + SizeText(limits_.calendarBytes) +
                                                " before its first event");
    }
    void CheckEvent(std::size_t bytes, std::int64_t start) const
    {
        if (bytes > limits_.eventBytes)
            RaiseUnreadable(name_, number_, "the event that starts at line " + std::to_string(start) +
                                                " holds more than " + SizeText(limits_.eventBytes));
    }

private:
    CalendarTextReader& reader_;
    const std::string& name_;
    const SplitLimits& limits_;
    std::int64_t number_ = 0;
};

// What the first pass learns of a source: its series that have changed occurrences, and the
// time-zone blocks that the writing pass does not meet in its calendar's lines.
class SourceIndex {
public:
    struct Series {
        std::int64_t first = 0;          // the series' own event (0 until found)
        std::int64_t last = 0;           // its last event in the file
        std::vector<std::string> tzids;  // referred to by its changed occurrences
    };
    struct Zone {
        std::uint64_t order;  // in file order
        std::string text;
    };

    // The first pass: bounds, changed occurrences, time zones; then, when there are changed
    // occurrences, a second look for their series' events.
    template <class Progress>
    void Read(ByteSource& source, const std::string& name, const SplitLimits& limits, ToolControl& control,
              const Progress& progress, std::optional<CalendarTextReader>& reader)
    {
        reader.emplace(source);
        ReadEvents(*reader, name, limits, control, progress, Pass::Occurrences);
        if (series_.empty())
            return;
        CalendarTextReader again(source, *reader);
        ReadEvents(again, name, limits, control, [](std::uint64_t) {}, Pass::SeriesEvents);
        std::erase_if(series_, [](const auto& entry) { return entry.second.first == 0; });
    }

    bool HasSeries() const noexcept { return !series_.empty(); }
    const Series* FindSeries(const std::string& key) const
    {
        if (!MayHold(key))
            return nullptr;
        const auto it = series_.find(key);
        return it == series_.end() ? nullptr : &it->second;
    }
    // A zone of calendar `calendar` defined after its first event, else the first definition in
    // the file.
    const Zone* FindZone(std::uint64_t calendar, const std::string& tzid) const
    {
        if (const auto it = below_.find(SeriesKey(calendar, tzid)); it != below_.end())
            return &it->second;
        const auto it = first_.find(tzid);
        return it == first_.end() ? nullptr : &it->second;
    }

    // OutsideEvents' target.
    void NewCalendar(std::string_view line)
    {
        ++calendar_;
        takingLines_ = true;
        above_.clear();
        calendarBytes_ = 0;
        AddCalendarLine(line);
    }
    void AddCalendarLine(std::string_view line)
    {
        if (takingLines_)
            calendarBytes_ += line.size() + 2;
    }
    void AddZone(std::string_view block)
    {
        if (pass_ != Pass::Occurrences)
            return;
        std::string tzid = ZoneTzid(block);
        if (tzid.empty())
            return;
        if (takingLines_) {
            calendarBytes_ += block.size();
            above_.insert(tzid);
        } else if (above_.count(tzid) == 0) {
            below_.try_emplace(SeriesKey(calendar_, tzid), Zone{zoneOrder_, std::string(block)});
        }
        first_.try_emplace(std::move(tzid), Zone{zoneOrder_, std::string(block)});
        ++zoneOrder_;
    }

private:
    enum class Pass { Occurrences, SeriesEvents };

    template <class Progress>
    void ReadEvents(CalendarTextReader& reader, const std::string& name, const SplitLimits& limits,
                    ToolControl& control, const Progress& progress, Pass pass)
    {
        pass_ = pass;
        calendar_ = 1;
        takingLines_ = true;
        above_.clear();
        calendarBytes_ = 0;
        const BlockMarkers event("VEVENT");
        OutsideEvents outside;
        BoundedLines lines(reader, name, limits);
        EventIdentity identity;
        TzidReferences references;
        bool inEvent = false;
        std::int64_t ordinal = 0, start = 0;
        std::size_t eventBytes = 0;
        std::string_view line;
        for (;;) {
            control.BeforeLine();
            if (!lines.Read(line))
                break;
            progress(reader.BytesRead());
            const BlockMarkers::Kind kind = event.Classify(line);
            if (kind == BlockMarkers::kStart) {
                ++ordinal;
                inEvent = true;
                takingLines_ = false;
                outside.Reset();
                identity.Start();
                references.Clear();
                start = lines.Number();
                eventBytes = line.size() + 2;
            } else if (inEvent) {
                if (line.empty())
                    continue;
                eventBytes += line.size() + 2;
                lines.CheckEvent(eventBytes, start);
                if (kind == BlockMarkers::kEnd) {
                    inEvent = false;
                    EventEnded(identity, references, ordinal, pass);
                } else {
                    identity.Line(line);
                    if (pass == Pass::Occurrences)
                        references.Line(line);
                }
            } else {
                outside.Line(line, *this);
                lines.CheckCalendar(calendarBytes_ + outside.ZoneBytes());
            }
        }
    }

    void EventEnded(const EventIdentity& identity, const TzidReferences& references, std::int64_t ordinal,
                    Pass pass)
    {
        const std::string_view uid = identity.Uid();
        if (uid.empty())
            return;
        if (pass == Pass::Occurrences) {
            if (!identity.IsChangedOccurrence())
                return;
            std::string key = SeriesKey(calendar_, uid);
            const std::size_t hash = std::hash<std::string>{}(key);
            filter_[(hash / 64) % filter_.size()] |= std::uint64_t{1} << (hash % 64);
            Series& series = series_[std::move(key)];
            series.last = ordinal;
            for (const std::string& tzid : references.Tzids())
                if (std::find(series.tzids.begin(), series.tzids.end(), tzid) == series.tzids.end())
                    series.tzids.push_back(tzid);
        } else if (!identity.IsChangedOccurrence()) {
            const std::string key = SeriesKey(calendar_, uid);
            if (!MayHold(key))
                return;
            const auto it = series_.find(key);
            if (it != series_.end() && it->second.first == 0) {
                it->second.first = ordinal;
                it->second.last = std::max(it->second.last, ordinal);
            }
        }
    }

    // Most events belong to no series with changed occurrences: a bit per hash of the keys met
    // answers most lookups without walking the map.
    bool MayHold(const std::string& key) const noexcept
    {
        const std::size_t hash = std::hash<std::string>{}(key);
        return (filter_[(hash / 64) % filter_.size()] >> (hash % 64)) & 1;
    }

    Pass pass_ = Pass::Occurrences;
    std::vector<std::uint64_t> filter_ = std::vector<std::uint64_t>(1 << 14);
    std::unordered_map<std::string, Series> series_;
    std::unordered_map<std::string, Zone> below_;
    std::unordered_map<std::string, Zone> first_;
    std::uint64_t zoneOrder_ = 0;
    std::uint64_t calendar_ = 1;
    bool takingLines_ = true;
    std::unordered_set<std::string> above_;
    std::size_t calendarBytes_ = 0;
};

// What the pieces of one source are made of: the current calendar's own lines with its time-zone
// blocks among them (first definition of a TZID in the calendar kept), and the event being read.
class PieceParts {
public:
    explicit PieceParts(const SourceIndex& index) : index_(index) {}

    // A "BEGIN:VCALENDAR" outside an event: the calendar lines start again with it.
    void NewCalendar(std::string_view line)
    {
        ++calendar_;
        segments_.clear();
        zones_.clear();
        takingLines_ = true;
        AddCalendarLine(line);
    }
    // A non-empty line of the calendar itself (not of a block). Only lines before the calendar's
    // first event count: later ones would go into every later piece.
    void AddCalendarLine(std::string_view line)
    {
        if (!takingLines_)
            return;
        if (segments_.empty() || segments_.back().zone != kNoZone)
            segments_.push_back({kNoZone, {}});
        segments_.back().text.append(line);
        segments_.back().text.append("\r\n");
    }
    // A complete time-zone block, its lines each followed by CR LF. Those after the calendar's
    // first event are known to the index.
    void AddZone(std::string_view block)
    {
        if (!takingLines_)
            return;
        std::string tzid = ZoneTzid(block);
        if (tzid.empty() || std::any_of(zones_.begin(), zones_.end(), [&](const Zone& z) { return z.tzid == tzid; }))
            return;
        segments_.push_back({zones_.size(), {}});
        zones_.push_back({std::move(tzid), std::string(block), 0});
    }
    std::uint64_t Calendar() const noexcept { return calendar_; }

    void StartEvent(std::string_view line)
    {
        takingLines_ = false;
        event_.assign(line);
        event_.append("\r\n");
        references_.Clear();
        identity_.Start();
    }
    // A non-empty line of the event after its start line.
    void AddEventLine(std::string_view line)
    {
        event_.append(line);
        event_.append("\r\n");
        references_.Line(line);
        identity_.Line(line);
    }
    const std::string& Event() const noexcept { return event_; }
    const EventIdentity& Identity() const noexcept { return identity_; }

    // The top of a piece: calendar lines with the zones its events refer to (the event read so
    // far and `moreTzids`) where they stand, then the zones the index knows, in file order.
    template <class Out>
    void WriteTop(Out& out, const std::vector<std::string>* moreTzids = nullptr)
    {
        ++stamp_;
        elsewhere_.clear();
        Use(references_.Tzids());
        if (moreTzids)
            Use(*moreTzids);
        for (const Segment& segment : segments_) {
            if (segment.zone == kNoZone)
                out.WriteText(segment.text);
            else if (zones_[segment.zone].usedBy == stamp_)
                out.WriteText(zones_[segment.zone].text);
        }
        std::sort(elsewhere_.begin(), elsewhere_.end(),
                  [](const SourceIndex::Zone* a, const SourceIndex::Zone* b) { return a->order < b->order; });
        for (const SourceIndex::Zone* zone : elsewhere_)
            out.WriteText(zone->text);
    }

private:
    static constexpr std::size_t kNoZone = static_cast<std::size_t>(-1);
    struct Segment {
        std::size_t zone;  // kNoZone: calendar lines
        std::string text;
    };
    struct Zone {
        std::string tzid;
        std::string text;
        std::uint64_t usedBy;  // the last piece that refers to it
    };

    void Use(const std::vector<std::string>& tzids)
    {
        for (const std::string& tzid : tzids) {
            const auto own = std::find_if(zones_.begin(), zones_.end(), [&](const Zone& z) { return z.tzid == tzid; });
            if (own != zones_.end()) {
                own->usedBy = stamp_;
            } else if (const SourceIndex::Zone* zone = index_.FindZone(calendar_, tzid);
                       zone && std::find(elsewhere_.begin(), elsewhere_.end(), zone) == elsewhere_.end()) {
                elsewhere_.push_back(zone);
            }
        }
    }

    const SourceIndex& index_;
    std::uint64_t calendar_ = 1;
    bool takingLines_ = true;
    std::vector<Segment> segments_;
    std::vector<Zone> zones_;
    std::vector<const SourceIndex::Zone*> elsewhere_;
    std::uint64_t stamp_ = 0;
    std::string event_;
    TzidReferences references_;
    EventIdentity identity_;
};

// Text gathered in memory with the writer's interface.
struct TextOut {
    std::string& text;
    void WriteText(std::string_view more) { text.append(more); }
};

// The series whose pieces wait for changed occurrences further down the file, and the changed
// occurrences met before their series' event.
template <class Pieces>
class PendingSeries {
public:
    PendingSeries(Pieces& pieces, std::size_t budget) : pieces_(pieces), budget_(budget) {}

    // A changed occurrence before its series' event.
    void AddEarly(const std::string& key, std::string_view event)
    {
        early_[key].append(event);
        held_ += event.size();
    }
    std::string TakeEarly(const std::string& key)
    {
        const auto it = early_.find(key);
        if (it == early_.end())
            return {};
        std::string text = std::move(it->second);
        early_.erase(it);
        held_ -= text.size();
        return text;
    }
    // The series' piece so far; it waits for the rest of its events.
    void Wait(const std::string& key, std::int64_t number, std::string text)
    {
        held_ += text.size();
        waiting_.emplace(key, Waiting{number, std::move(text), false});
        if (held_ > budget_)
            Spill();
    }
    // A later changed occurrence; `last` when its series has no more.
    void Add(const std::string& key, std::string_view event, bool last, SplitResult& result)
    {
        const auto it = waiting_.find(key);
        if (it == waiting_.end())
            return;
        Waiting& waiting = it->second;
        if (waiting.onDisk) {
            pieces_.Reopen(waiting.number);
            pieces_.WriteText(event);
        } else {
            waiting.text.append(event);
            held_ += event.size();
        }
        if (!last) {
            if (waiting.onDisk)
                pieces_.Close(false);
            else if (held_ > budget_)
                Spill();
            return;
        }
        Complete(waiting, result);
        waiting_.erase(it);
    }
    // The end of the run: every waiting piece is completed with what it has.
    void CompleteAll(SplitResult& result)
    {
        for (auto& [key, waiting] : waiting_)
            Complete(waiting, result);
        waiting_.clear();
    }
    // An error passes: the waiting pieces go to disk as they stand.
    void Abandon() noexcept
    {
        for (auto& [key, waiting] : waiting_) {
            if (waiting.onDisk)
                continue;
            try {
                pieces_.Open(waiting.number);
                pieces_.WriteText(waiting.text);
            } catch (...) {
                // The error that is already on its way matters more than this one.
            }
            pieces_.Abandon();
        }
    }

private:
    struct Waiting {
        std::int64_t number;
        std::string text;
        bool onDisk;
    };

    void Complete(Waiting& waiting, SplitResult& result)
    {
        if (waiting.onDisk) {
            pieces_.Reopen(waiting.number);
        } else {
            pieces_.Open(waiting.number);
            ++result.files;
            pieces_.WriteText(waiting.text);
            held_ -= waiting.text.size();
        }
        pieces_.WriteLine(kCalendarEnd);
        pieces_.Close(true);
    }
    // The waiting pieces go to their files, to be completed there.
    void Spill()
    {
        for (auto& [key, waiting] : waiting_) {
            if (waiting.onDisk)
                continue;
            pieces_.Open(waiting.number);
            ++spilled_;
            pieces_.WriteText(waiting.text);
            pieces_.Close(false);
            held_ -= waiting.text.size();
            std::string().swap(waiting.text);
            waiting.onDisk = true;
        }
    }

public:
    // Pieces that went to disk before they were complete (counted as files when they did).
    std::int64_t TakeSpilled() noexcept { return std::exchange(spilled_, 0); }

private:
    Pieces& pieces_;
    std::size_t budget_;
    std::size_t held_ = 0;
    std::int64_t spilled_ = 0;
    std::unordered_map<std::string, std::string> early_;
    std::unordered_map<std::string, Waiting> waiting_;
};

template <class Pieces>
SplitResult SplitLines(ByteSource& source, const std::string& name, Pieces& pieces, ToolControl& control,
                       std::uint64_t size, const SplitLimits& limits)
{
    const BlockMarkers event("VEVENT");
    SplitResult result;
    control.StartProgress(size);
    // The first pass shows as the first half of the progress, the writing pass as the second.
    SourceIndex index;
    std::optional<CalendarTextReader> first;
    index.Read(source, name, limits, control, [&](std::uint64_t done) { control.SetDone(done / 2); }, first);

    PieceParts parts(index);
    PendingSeries<Pieces> pending(pieces, limits.pendingBytes);
    OutsideEvents outside;
    bool inEvent = false;
    std::int64_t number = 0;
    std::int64_t ordinal = 0;  // of the event being read
    std::string piece;
    auto writeAlone = [&](bool finished) {
        pieces.Open(++number);
        ++result.files;
        parts.WriteTop(pieces);
        pieces.WriteText(parts.Event());
        if (finished)
            pieces.WriteLine(kCalendarEnd);
        pieces.Close(true);
    };
    auto eventEnded = [&](bool finished) {
        inEvent = false;
        if (finished && index.HasSeries()) {
            const EventIdentity& identity = parts.Identity();
            if (const std::string_view uid = identity.Uid(); !uid.empty()) {
                const std::string key = SeriesKey(parts.Calendar(), uid);
                if (const SourceIndex::Series* series = index.FindSeries(key)) {
                    if (identity.IsChangedOccurrence()) {
                        if (ordinal < series->first)
                            pending.AddEarly(key, parts.Event());
                        else
                            pending.Add(key, parts.Event(), ordinal == series->last, result);
                        result.files += pending.TakeSpilled();
                        return;
                    }
                    if (ordinal == series->first) {
                        piece.clear();
                        TextOut out{piece};
                        parts.WriteTop(out, &series->tzids);
                        piece.append(parts.Event());
                        piece.append(pending.TakeEarly(key));
                        ++number;
                        if (ordinal == series->last) {
                            pieces.Open(number);
                            ++result.files;
                            pieces.WriteText(piece);
                            pieces.WriteLine(kCalendarEnd);
                            pieces.Close(true);
                        } else {
                            pending.Wait(key, number, std::move(piece));
                            result.files += pending.TakeSpilled();
                        }
                        return;
                    }
                }
            }
        }
        writeAlone(finished);
    };
    try {
        CalendarTextReader reader(source, *first);
        first.reset();
        BoundedLines lines(reader, name, limits);
        std::string_view line;
        for (;;) {
            control.BeforeLine();
            if (!lines.Read(line))
                break;
            control.SetDone(size / 2 + reader.BytesRead() / 2);
            const BlockMarkers::Kind kind = event.Classify(line);
            if (kind == BlockMarkers::kStart) {
                ++result.events;
                if (control.Cancelled()) {
                    result.cancelled = true;
                    break;
                }
                if (inEvent)
                    eventEnded(false);
                outside.Reset();
                ordinal = result.events;
                inEvent = true;
                parts.StartEvent(line);
            } else if (inEvent) {
                if (kind == BlockMarkers::kEnd) {
                    parts.AddEventLine(line);
                    eventEnded(true);
                } else if (!line.empty()) {
                    parts.AddEventLine(line);
                }
            } else {
                outside.Line(line, parts);
            }
        }
        if (inEvent)
            eventEnded(false);
        pending.CompleteAll(result);
    } catch (...) {
        if (inEvent) {
            // The event read so far is written as it stands, as an unfinished piece would be.
            inEvent = false;
            try {
                pieces.Open(++number);
                ++result.files;
                parts.WriteTop(pieces);
                pieces.WriteText(parts.Event());
            } catch (...) {
                // The error that is already on its way matters more than this one.
            }
            pieces.Abandon();
        }
        pending.Abandon();
        throw;
    }
    pieces.Finish();
    control.FinishProgress();
    return result;
}

} // namespace

std::string PieceFileName(const std::string& source, const std::string& target, std::int64_t number)
{
    const std::string name = platform::ExtractFileName(source);
    const auto dot = name.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    return target + name + "." + std::to_string(number) + extension;
}

SplitResult SplitCalendarFile(const std::string& source, const std::string& target,
                              ToolControl& control, const PieceCallback& onPiece, const SplitLimits& limits)
{
    control.ResetCancel();
    FileByteSource file(source);
    FilePieces pieces(source, target, onPiece);
    return SplitLines(file, source, pieces, control, file.Size(), limits);
}

SplitResult SplitCalendarSource(ByteSource& source, const std::string& sourceName,
                                const std::string& target, ToolControl& control,
                                const PieceCallback& onPiece, const SplitLimits& limits)
{
    control.ResetCancel();
    FilePieces pieces(sourceName, target, onPiece);
    return SplitLines(source, sourceName, pieces, control, 0, limits);
}

SplitResult SplitCalendarFile(const std::string& source, const std::string& target,
                              TaskContext& context, const PieceCallback& onPiece)
{
    ToolControl control = TaskToolControl(context);
    return SplitCalendarFile(source, target, control, onPiece);
}

std::vector<SplitPiece> SplitCalendarText(std::string_view bytes, ToolControl& control,
                                          SplitResult* result, const SplitLimits& limits)
{
    control.ResetCancel();
    std::vector<SplitPiece> pieces;
    MemoryByteSource source(bytes);
    MemoryPieces sink(pieces);
    SplitResult counts = SplitLines(source, "text", sink, control, bytes.size(), limits);
    if (result)
        *result = counts;
    return pieces;
}

} // namespace ostrel::calfiles

#include "calfiles/CalendarSplitter.h"

#include "calfiles/CalendarZones.h"
#include "platform/Paths.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>

namespace ostrel::calfiles {
namespace {

constexpr std::string_view kCalendarEnd = "END:VCALENDAR";

// Event files on disk. A whole event file usually fits the writer's buffer and so reaches the
// file system in one write when it is closed.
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
    void WriteText(std::string_view text) { writer_.WriteText(text); }
    void WriteLine(std::string_view line) { writer_.WriteLine(line); }
    void Close()
    {
        writer_.Close();
        if (onPiece_)
            onPiece_(writer_.Path());
    }
    void Abandon() noexcept { writer_.Abandon(); }

private:
    const std::string& source_;
    const std::string& target_;
    const PieceCallback& onPiece_;
    CalendarFileWriter writer_;
};

class MemoryPieces {
public:
    explicit MemoryPieces(std::vector<SplitPiece>& pieces) : pieces_(pieces) {}
    void Open(std::int64_t number) { pieces_.push_back({number, {}}); }
    void WriteText(std::string_view text) { pieces_.back().text.append(text); }
    void WriteLine(std::string_view line)
    {
        pieces_.back().text.append(line);
        pieces_.back().text.append("\r\n");
    }
    void Close() {}
    void Abandon() noexcept {}

private:
    std::vector<SplitPiece>& pieces_;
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

// The lines met outside events, sorted: a "BEGIN:VCALENDAR" starts a new calendar, a time-zone
// block is gathered until its end line, other blocks (to-dos, journals, free/busy, anything
// else, nested ones too) are left out, end lines and empty lines are dropped; what is left are
// the calendar's own lines. The target takes NewCalendar(line), AddZone(block) and
// AddCalendarLine(line).
class OutsideEvents {
public:
    // An event starts: a block being read outside events ends unfinished.
    void Reset() noexcept { state_ = State::Calendar; }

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

// Every time-zone block of a source, read as the splitter reads it, first definition of a TZID
// kept: for the events that refer to a zone defined further down the file.
class LaterZones {
public:
    void NewCalendar(std::string_view) noexcept {}
    void AddCalendarLine(std::string_view) noexcept {}
    void AddZone(std::string_view block)
    {
        std::string tzid = ZoneTzid(block);
        if (!tzid.empty())
            zones_.try_emplace(std::move(tzid), block);
    }
    void Read(ByteSource& source)
    {
        const BlockMarkers event("VEVENT");
        OutsideEvents outside;
        CalendarTextReader reader(source);
        bool inEvent = false;
        std::string_view line;
        while (reader.ReadLine(line)) {
            const BlockMarkers::Kind kind = event.Classify(line);
            if (kind == BlockMarkers::kStart) {
                inEvent = true;
                outside.Reset();
            } else if (inEvent) {
                inEvent = kind != BlockMarkers::kEnd;
            } else {
                outside.Line(line, *this);
            }
        }
    }
    const std::string* Find(const std::string& tzid) const
    {
        const auto it = zones_.find(tzid);
        return it == zones_.end() ? nullptr : &it->second;
    }

private:
    std::unordered_map<std::string, std::string> zones_;
};

// What the pieces of one source are made of: the current calendar's own lines, the time-zone
// blocks met so far (by TZID, first definition kept) and the event being read.
class PieceParts {
public:
    explicit PieceParts(const ByteSource& source) : source_(source) {}

    // A "BEGIN:VCALENDAR" outside an event: the calendar lines start again with it.
    void NewCalendar(std::string_view line)
    {
        ++calendar_;
        segments_.clear();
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
    // A complete time-zone block, its lines each followed by CR LF.
    void AddZone(std::string_view block)
    {
        const std::string tzid = ZoneTzid(block);
        if (tzid.empty() || index_.count(tzid) != 0)
            return;
        const std::size_t number = zones_.size();
        index_.emplace(tzid, number);
        zones_.push_back({std::string(block), takingLines_ ? calendar_ : 0, 0});
        if (takingLines_)
            segments_.push_back({number, {}});
    }
    void StartEvent(std::string_view line)
    {
        takingLines_ = false;
        event_.clear();
        references_.Clear();
        AddEventLine(line);
    }
    void AddEventLine(std::string_view line)
    {
        event_.append(line);
        event_.append("\r\n");
        references_.Line(line);
    }

    // The piece of the event read so far: calendar lines, the zones its event refers to (those of
    // this calendar where they stand among its lines, then any others in the order met, then
    // those defined further down the file), the event.
    template <class Pieces>
    void Write(Pieces& pieces)
    {
        ++stamp_;
        laterUsed_.clear();
        for (const std::string& tzid : references_.Tzids()) {
            if (const auto it = index_.find(tzid); it != index_.end()) {
                zones_[it->second].usedBy = stamp_;
            } else if (const std::string* later = FindLater(tzid);
                       later && std::find(laterUsed_.begin(), laterUsed_.end(), later) == laterUsed_.end()) {
                laterUsed_.push_back(later);
            }
        }
        for (const Segment& segment : segments_) {
            if (segment.zone == kNoZone)
                pieces.WriteText(segment.text);
            else if (zones_[segment.zone].usedBy == stamp_)
                pieces.WriteText(zones_[segment.zone].text);
        }
        for (const Zone& zone : zones_)
            if (zone.usedBy == stamp_ && zone.listedIn != calendar_)
                pieces.WriteText(zone.text);
        for (const std::string* zone : laterUsed_)
            pieces.WriteText(*zone);
        pieces.WriteText(event_);
    }

private:
    static constexpr std::size_t kNoZone = static_cast<std::size_t>(-1);
    struct Segment {
        std::size_t zone;  // kNoZone: calendar lines
        std::string text;
    };
    struct Zone {
        std::string text;
        std::uint64_t listedIn;  // the calendar whose lines it stands among; 0 for none
        std::uint64_t usedBy;    // the last piece that refers to it
    };

    // A zone the event refers to that is not defined above it: the whole source is read once
    // more for its zones, the first time one is missing (most files define them on top).
    const std::string* FindLater(const std::string& tzid)
    {
        if (!laterZones_) {
            laterZones_.emplace();
            if (const std::unique_ptr<ByteSource> again = source_.Another())
                laterZones_->Read(*again);
        }
        return laterZones_->Find(tzid);
    }

    const ByteSource& source_;
    std::optional<LaterZones> laterZones_;
    std::vector<const std::string*> laterUsed_;
    std::uint64_t calendar_ = 1;  // 0 stands for none
    bool takingLines_ = true;
    std::vector<Segment> segments_;
    std::vector<Zone> zones_;
    std::unordered_map<std::string, std::size_t> index_;
    std::uint64_t stamp_ = 0;
    std::string event_;
    TzidReferences references_;
};

template <class Pieces>
SplitResult SplitLines(ByteSource& source, Pieces& pieces, ToolControl& control, std::uint64_t size)
{
    const BlockMarkers event("VEVENT");
    SplitResult result;
    PieceParts parts(source);
    OutsideEvents outside;
    bool inEvent = false;
    std::int64_t number = 0;
    auto writePiece = [&](bool finished) {
        inEvent = false;
        pieces.Open(number);
        ++result.files;
        parts.Write(pieces);
        if (finished)
            pieces.WriteLine(kCalendarEnd);
        pieces.Close();
    };
    control.StartProgress(size);
    try {
        CalendarTextReader reader(source);
        std::string_view line;
        for (;;) {
            control.BeforeLine();
            if (!reader.ReadLine(line))
                break;
            control.SetDone(reader.BytesRead());
            const BlockMarkers::Kind kind = event.Classify(line);
            if (kind == BlockMarkers::kStart) {
                ++result.events;
                if (control.Cancelled()) {
                    result.cancelled = true;
                    break;
                }
                if (inEvent)
                    writePiece(false);
                outside.Reset();
                number = result.events;
                inEvent = true;
                parts.StartEvent(line);
            } else if (inEvent) {
                if (kind == BlockMarkers::kEnd) {
                    parts.AddEventLine(line);
                    writePiece(true);
                } else if (!line.empty()) {
                    parts.AddEventLine(line);
                }
            } else {
                outside.Line(line, parts);
            }
        }
        if (inEvent)
            writePiece(false);
    } catch (...) {
        if (inEvent) {
            // The event read so far is written as it stands, as an unfinished piece would be.
            inEvent = false;
            try {
                pieces.Open(number);
                ++result.files;
                parts.Write(pieces);
            } catch (...) {
                // The error that is already on its way matters more than this one.
            }
            pieces.Abandon();
        }
        throw;
    }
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
                              ToolControl& control, const PieceCallback& onPiece)
{
    control.ResetCancel();
    FileByteSource file(source);
    FilePieces pieces(source, target, onPiece);
    return SplitLines(file, pieces, control, file.Size());
}

SplitResult SplitCalendarSource(ByteSource& source, const std::string& sourceName,
                                const std::string& target, ToolControl& control,
                                const PieceCallback& onPiece)
{
    control.ResetCancel();
    FilePieces pieces(sourceName, target, onPiece);
    return SplitLines(source, pieces, control, 0);
}

SplitResult SplitCalendarFile(const std::string& source, const std::string& target,
                              TaskContext& context, const PieceCallback& onPiece)
{
    ToolControl control = TaskToolControl(context);
    return SplitCalendarFile(source, target, control, onPiece);
}

std::vector<SplitPiece> SplitCalendarText(std::string_view bytes, ToolControl& control,
                                          SplitResult* result)
{
    control.ResetCancel();
    std::vector<SplitPiece> pieces;
    MemoryByteSource source(bytes);
    MemoryPieces sink(pieces);
    SplitResult counts = SplitLines(source, sink, control, bytes.size());
    if (result)
        *result = counts;
    return pieces;
}

} // namespace ostrel::calfiles

#include "calfiles/CalendarSplitter.h"

#include "platform/Paths.h"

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

template <class Pieces>
SplitResult SplitLines(ByteSource& source, Pieces& pieces, ToolControl& control)
{
    const BlockMarkers event("VEVENT");
    SplitResult result;
    std::string header;  // the header list, each line already followed by CR LF
    bool inEvent = false;
    try {
        CalendarTextReader reader(source);
        std::string_view line;
        for (;;) {
            control.BeforeLine();
            if (!reader.ReadLine(line))
                break;
            const BlockMarkers::Kind kind = event.Classify(line);
            if (kind == BlockMarkers::kStart) {
                ++result.events;
                if (control.Cancelled()) {
                    result.cancelled = true;
                    break;
                }
                if (inEvent) {
                    inEvent = false;
                    pieces.Close();
                }
                pieces.Open(result.events);
                ++result.files;
                inEvent = true;
                pieces.WriteText(header);
                pieces.WriteLine(line);
            } else if (kind == BlockMarkers::kEnd) {
                // An end line outside an event has no file to go to.
                if (inEvent) {
                    pieces.WriteLine(line);
                    pieces.WriteLine(kCalendarEnd);
                    inEvent = false;
                    pieces.Close();
                }
            } else if (!line.empty()) {
                if (inEvent) {
                    pieces.WriteLine(line);
                } else {
                    header.append(line);
                    header.append("\r\n");
                }
            }
        }
        if (inEvent) {
            inEvent = false;
            pieces.Close();
        }
    } catch (...) {
        if (inEvent)
            pieces.Abandon();
        throw;
    }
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
    return SplitLines(file, pieces, control);
}

SplitResult SplitCalendarSource(ByteSource& source, const std::string& sourceName,
                                const std::string& target, ToolControl& control,
                                const PieceCallback& onPiece)
{
    control.ResetCancel();
    FilePieces pieces(sourceName, target, onPiece);
    return SplitLines(source, pieces, control);
}

SplitResult SplitCalendarFile(const std::string& source, const std::string& target,
                              TaskContext& context, const PieceCallback& onPiece)
{
    ToolControl control(context.cancel, [&host = context.host] { host.ProcessMessages(); });
    return SplitCalendarFile(source, target, control, onPiece);
}

std::vector<SplitPiece> SplitCalendarText(std::string_view bytes, ToolControl& control,
                                          SplitResult* result)
{
    control.ResetCancel();
    std::vector<SplitPiece> pieces;
    MemoryByteSource source(bytes);
    MemoryPieces sink(pieces);
    SplitResult counts = SplitLines(source, sink, control);
    if (result)
        *result = counts;
    return pieces;
}

} // namespace ostrel::calfiles

// Combining: the rules in memory (a table of cases and random texts against the model), then on
// disk: the source list, the output never read as its own source, cancel, errors, the task entry.
#include "calfiles/CalendarCombiner.h"
#include "calfiles/CalendarFolder.h"
#include "calfiles/CalendarTasks.h"

#include "CalfilesTestSupport.h"
#include "platform/Exceptions.h"
#include "tasks/TaskLog.h"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::calfiles;
using namespace calfiles_test;

namespace {

// Appends CR LF after each line, the line end the combiner writes, so expected outputs can be
// written as line lists; an empty list gives an empty string.
std::string Crlf(std::initializer_list<std::string> lines)
{
    std::string out;
    for (const auto& l : lines)
        out += l + "\r\n";
    return out;
}

// Runs the in-memory combiner with a cancel flag that is never set. The string_views point into
// texts, which outlives the call, and result may be null when the counts are not checked.
std::string Combine(const std::vector<std::string>& texts, int calType, CombineResult* result = nullptr)
{
    std::atomic<bool> cancel{false};
    ToolControl control(cancel);
    std::vector<std::string_view> views(texts.begin(), texts.end());
    return CombineCalendarTexts(views, calType, control, result);
}

// The product line every combined file gets, whatever PRODID its sources carry; it is also passed
// to the model so both write the same header.
const std::string kProduct = "PRODID:-//vexora.example.org//Ostrel//EN";
// iCalendar output carries VERSION 2.0 and METHOD:PUBLISH; the vCalendar header below has VERSION
// 1.0 and no METHOD.
const std::string kICalHeader = Crlf({"BEGIN:VCALENDAR", kProduct, "VERSION:2.0", "METHOD:PUBLISH"});
const std::string kVCalHeader = Crlf({"BEGIN:VCALENDAR", kProduct, "VERSION:1.0"});

// A full source: calendar wrappers, top properties, a zone with an empty line, an event, a to-do,
// and an event holding an alarm. kEventsA and kZoneA below are what the combiner keeps of it: the
// to-do, the top properties and the empty line are dropped, and the alarm stays inside its event.
const std::string kFileA = Crlf({"BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:a", "X-WR-CALNAME:A",
                                 "BEGIN:VTIMEZONE", "TZID:A", "", "END:VTIMEZONE", "BEGIN:VEVENT",
                                 "UID:a1", "END:VEVENT", "BEGIN:VTODO", "UID:t", "END:VTODO",
                                 "BEGIN:VEVENT", "UID:a2", "BEGIN:VALARM", "END:VALARM", "END:VEVENT",
                                 "END:VCALENDAR"});
// Has no VERSION or PRODID, and its zone TZID:B is used by none of its events, so that zone is
// written only when this text is the first source.
const std::string kFileB = Crlf({"BEGIN:VCALENDAR", "BEGIN:VTIMEZONE", "TZID:B", "END:VTIMEZONE",
                                 "BEGIN:VEVENT", "UID:b1", "END:VEVENT", "BEGIN:VEVENT", "UID:b2",
                                 "END:VEVENT", "END:VCALENDAR"});
const std::string kEventsA = Crlf({"BEGIN:VEVENT", "UID:a1", "END:VEVENT", "BEGIN:VEVENT", "UID:a2",
                                   "BEGIN:VALARM", "END:VALARM", "END:VEVENT"});
const std::string kEventsB = Crlf({"BEGIN:VEVENT", "UID:b1", "END:VEVENT", "BEGIN:VEVENT", "UID:b2", "END:VEVENT"});
const std::string kZoneA = Crlf({"BEGIN:VTIMEZONE", "TZID:A", "END:VTIMEZONE"});
const std::string kZoneB = Crlf({"BEGIN:VTIMEZONE", "TZID:B", "END:VTIMEZONE"});

} // namespace

TEST(CombineCalendarTexts, Cases)
{
    // Each case gives its sources, the calendar kind and the full expected output, and the same
    // expectation is held against both the combiner and the model, so a change of rule has to be
    // made in both. In the "two files" case the output is kICalHeader, then A's zone, A's two
    // events, B's two events and the end line; B's zone is not written because no event names
    // TZID:B.
    struct Case {
        const char* why;
        std::vector<std::string> sources;
        int calType;
        std::string expected;
    } cases[] = {
        {"no source: the header and the end", {}, 0, kICalHeader + "END:VCALENDAR\r\n"},
        {"vCalendar header", {}, 1, kVCalHeader + "END:VCALENDAR\r\n"},
        {"any other kind is iCalendar", {}, 7, kICalHeader + "END:VCALENDAR\r\n"},
        {"two files: the first file's zones, its events, the second file's events; a later file's "
         "zone no event uses is left out",
         {kFileA, kFileB}, 0, kICalHeader + kZoneA + kEventsA + kEventsB + "END:VCALENDAR\r\n"},
        {"a zone known by its TZID goes out once; a different later definition nobody uses is left out",
         {kFileA, kFileA, kFileB + kZoneA, Crlf({"BEGIN:VTIMEZONE", "TZID:A", "X:other", "END:VTIMEZONE"})}, 0,
         kICalHeader + kZoneA + kEventsA + kEventsA + kEventsB + "END:VCALENDAR\r\n"},
        {"a later file's zone goes before the first events that use it: its own, or a later file's; an "
         "earlier file's event that uses it has it written before the next file's events",
         {"BEGIN:VEVENT\nDTSTART;TZID=C:1\nEND:VEVENT\n", kFileB + Crlf({"BEGIN:VTIMEZONE", "TZID:C", "END:VTIMEZONE"}),
          Crlf({"BEGIN:VTIMEZONE", "TZID:D", "END:VTIMEZONE"}), "BEGIN:VEVENT\nDTSTART;TZID=D:1\nEND:VEVENT\n"}, 0,
         kICalHeader + Crlf({"BEGIN:VEVENT", "DTSTART;TZID=C:1", "END:VEVENT", "BEGIN:VTIMEZONE", "TZID:C",
                             "END:VTIMEZONE"}) + kEventsB +
             Crlf({"BEGIN:VTIMEZONE", "TZID:D", "END:VTIMEZONE", "BEGIN:VEVENT", "DTSTART;TZID=D:1", "END:VEVENT"}) +
             "END:VCALENDAR\r\n"},
        {"end lines outside events are not written",
         {"END:VEVENT\nBEGIN:VEVENT\nUID:1\nEND:VEVENT\nEND:VEVENT\n", "end: vevent\n"}, 0,
         kICalHeader + Crlf({"BEGIN:VEVENT", "UID:1", "END:VEVENT"}) + "END:VCALENDAR\r\n"},
        {"the first file's zones without TZID stay; a later file's unfinished or TZID-less zones "
         "and zones inside events do not count",
         {"BEGIN:VTIMEZONE\nX:1\nEND:VTIMEZONE\nEND:VTIMEZONE\n",
          "BEGIN:VTIMEZONE\nX:1\nEND:VTIMEZONE\nBEGIN:VTIMEZONE\nTZID:Q\nBEGIN:VEVENT\nBEGIN:VTIMEZONE\n"
          "TZID:R\nEND:VTIMEZONE\nEND:VEVENT\nBEGIN:VTIMEZONE\nTZID:S\n"}, 0,
         kICalHeader + Crlf({"BEGIN:VTIMEZONE", "X:1", "END:VTIMEZONE", "END:VTIMEZONE", "BEGIN:VEVENT",
                             "BEGIN:VTIMEZONE", "TZID:R", "END:VTIMEZONE", "END:VEVENT"}) +
             "END:VCALENDAR\r\n"},
        {"vCalendar kind whatever the sources say", {kFileA}, 1,
         kVCalHeader + kZoneA + kEventsA + "END:VCALENDAR\r\n"},
        {"file ending inside an event carries the flag into the next file",
         {"BEGIN:VEVENT\nUID:1\n", "X-HEAD:1\n\n \nBEGIN:VEVENT\nUID:2\nEND:VEVENT\nX-AFTER:1\n"}, 0,
         kICalHeader + Crlf({"BEGIN:VEVENT", "UID:1", "X-HEAD:1", " ", "BEGIN:VEVENT", "UID:2", "END:VEVENT"}) +
             "END:VCALENDAR\r\n"},
        {"first file ending inside a time zone: the event pass copies its top lines",
         {"TOP:1\nBEGIN:VTIMEZONE\nTZID:Z\n", "BEGIN:VEVENT\nEND:VEVENT\n"}, 0,
         kICalHeader + Crlf({"BEGIN:VTIMEZONE", "TZID:Z", "TOP:1", "BEGIN:VTIMEZONE", "TZID:Z",
                             "BEGIN:VEVENT", "END:VEVENT"}) + "END:VCALENDAR\r\n"},
        {"other block's markers are ordinary lines; markers keep their spelling",
         {"begin: vevent\nBEGIN:VTIMEZONE\nEND:VTIMEZONE\nEnd:VEvent\n"}, 0,
         kICalHeader + Crlf({"BEGIN:VTIMEZONE", "END:VTIMEZONE", "begin: vevent", "BEGIN:VTIMEZONE",
                             "END:VTIMEZONE", "End:VEvent"}) + "END:VCALENDAR\r\n"},
        {"folded lines and blank lines are copied, empty ones dropped",
         {"BEGIN:VEVENT\r\nDESCRIPTION:a\r\n  b\r\n\r\n   \r\nEND:VEVENT\r\n"}, 0,
         kICalHeader + Crlf({"BEGIN:VEVENT", "DESCRIPTION:a", "  b", "   ", "END:VEVENT"}) + "END:VCALENDAR\r\n"},
        {"a time zone outside a block is dropped; a later file's new zone goes before its events",
         {"TZID:loose\nBEGIN:VEVENT\nEND:VEVENT\n", kFileA + "BEGIN:VEVENT\nDTEND;TZID=A:1\nEND:VEVENT\n"}, 0,
         kICalHeader + Crlf({"BEGIN:VEVENT", "END:VEVENT"}) + kZoneA + kEventsA +
             Crlf({"BEGIN:VEVENT", "DTEND;TZID=A:1", "END:VEVENT"}) + "END:VCALENDAR\r\n"},
        {"same event twice gives two copies", {"BEGIN:VEVENT\nUID:1\nEND:VEVENT\n", "BEGIN:VEVENT\nUID:1\nEND:VEVENT\n"}, 0,
         kICalHeader + Crlf({"BEGIN:VEVENT", "UID:1", "END:VEVENT", "BEGIN:VEVENT", "UID:1", "END:VEVENT"}) +
             "END:VCALENDAR\r\n"},
        {"sources in other encodings", {"\xFF\xFE" + std::string("B\0E\0G\0I\0N\0:\0V\0E\0V\0E\0N\0T\0\r\0\xE9\0", 28),
                                        "BEGIN:VEVENT\nX:\xE9\n"}, 0,
         kICalHeader + Crlf({"BEGIN:VEVENT", "\xC3\xA9", "BEGIN:VEVENT", "X:\xC3\xA9"}) + "END:VCALENDAR\r\n"},
    };
    for (const auto& c : cases) {
        CombineResult result;
        // result.sources counts the texts given, including zero for the cases with no source.
        EXPECT_EQ(Combine(c.sources, c.calType, &result), c.expected) << c.why;
        std::vector<std::string> decoded;
        for (const auto& s : c.sources)
            decoded.push_back(platform::DecodeText(s));
        EXPECT_EQ(ModelCombine(decoded, c.calType, kProduct), c.expected) << "model: " << c.why;
        EXPECT_EQ(result.sources, c.sources.size());
    }
}

TEST(CombineCalendarTexts, RandomTextsMatchTheModel)
{
    // A fixed seed makes each failing round reproducible from its round number and the printed
    // texts.
    std::mt19937 rng(7);
    for (int round = 0; round < 1000; ++round) {
        std::vector<std::string> texts(rng() % 5);
        for (auto& t : texts)
            t = RandomCalendarText(rng);
        // rng() % 3 minus 1 gives -1, 0 or 1, so a kind other than the two named ones is covered
        // alongside them.
        const int calType = static_cast<int>(rng() % 3) - 1;
        ASSERT_EQ(Combine(texts, calType), ModelCombine(texts, calType, kProduct))
            << ::testing::PrintToString(texts);
    }
}

TEST(CombineCalendarFiles, SourceListTakesOnlyCalendarFilesOfTheFolder)
{
    TempDir dir;
    // The tree holds a folder with a calendar name, wrong and mixed-case extensions, a hidden
    // file, a link to a .txt file, a dangling link and a link to a folder. The expected list shows
    // which entries count: files, reached through links too, whose extension is .ics or .vcs in
    // any case, hidden ones included.
    const fs::path src = dir.Path() / "src";
    fs::create_directories(src / "sub.ics");            // a folder named like a calendar file
    WriteFile(src / "sub.ics" / "deep.ics", "BEGIN:VEVENT\nUID:deep\nEND:VEVENT\n");
    WriteFile(src / "a.ics", "BEGIN:VEVENT\nUID:a\nEND:VEVENT\n");
    WriteFile(src / "B.ICS", "BEGIN:VEVENT\nUID:B\nEND:VEVENT\n");
    WriteFile(src / "c.Vcs", "BEGIN:VEVENT\nUID:c\nEND:VEVENT\n");
    WriteFile(src / "x.icsx", "BEGIN:VEVENT\nUID:x\nEND:VEVENT\n");
    WriteFile(src / "notes.txt", "BEGIN:VEVENT\nUID:t\nEND:VEVENT\n");
    WriteFile(src / ".hidden.ics", "BEGIN:VEVENT\nUID:h\nEND:VEVENT\n");
    WriteFile(dir.Path() / "elsewhere.txt", "BEGIN:VEVENT\nUID:l\nEND:VEVENT\n");
    fs::create_symlink(dir.Path() / "elsewhere.txt", src / "link.ics");
    fs::create_symlink(dir.Path() / "gone.txt", src / "dangling.ics");
    fs::create_directory_symlink(src / "sub.ics", src / "dirlink.ics");

    std::vector<std::string> found = FindCalendarFiles(src.string());
    std::vector<std::string> names;
    for (const auto& p : found) {
        EXPECT_EQ(p.rfind(src.string() + "/", 0), 0u) << p;  // full paths
        names.push_back(fs::path(p).filename().string());
    }
    // Sorted in byte order, so ".hidden.ics" and the upper-case "B.ICS" come before "a.ics"; the
    // listing's own order is not assumed here.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".hidden.ics", "B.ICS", "a.ics", "c.Vcs", "link.ics"}));

    // The combination follows the listing's own order.
    const std::string output = dir.File("all.ics");
    std::atomic<bool> cancel{false};
    ToolControl control(cancel);
    CombineResult result = CombineCalendarFiles(output, src.string(), 0, control);
    EXPECT_EQ(result.sources, 5u);
    EXPECT_EQ(result.filesRead, 5u);
    // Each of the five sources holds one event, the linked file included.
    EXPECT_EQ(result.events, 5);
    std::vector<std::string> texts;
    for (const auto& p : found)
        texts.push_back(ReadFile(p));
    // The model is fed the texts in the order FindCalendarFiles returned them, so the output must
    // keep that order.
    EXPECT_EQ(ReadFile(output), ModelCombine(texts, 0, kProduct));
}

TEST(CombineCalendarFiles, OutputIsNeverItsOwnSource)
{
    TempDir dir;
    WriteFile(dir.Path() / "a.ics", kFileA);
    WriteFile(dir.Path() / "b.ics", kFileB);
    fs::create_directory(dir.Path() / "out");
    std::atomic<bool> cancel{false};
    ToolControl control(cancel);

    // A new combined file inside the source folder, named through another spelling of the path,
    // is not one of the sources.
    const std::string output = dir.Path().string() + "/./combined.ics";
    // On this first run combined.ics does not exist yet, so only a.ics and b.ics are combined.
    CombineResult first = CombineCalendarFiles(output, dir.Path().string(), 0, control);
    EXPECT_EQ(first.sources, 2u);
    std::vector<std::string> sources;
    // By now the folder lists combined.ics as well, so it is left out to rebuild the two texts the
    // first run combined.
    for (const auto& p : FindCalendarFiles(dir.Path().string()))
        if (fs::path(p).filename() != "combined.ics")
            sources.push_back(ReadFile(p));
    const std::string combined = ReadFile(output);
    EXPECT_EQ(combined, ModelCombine(sources, 0, kProduct));

    // An output that is one of the sources: directly, through a link, as a hard link elsewhere.
    // The run stops naming both paths, and no file is emptied or made.
    fs::create_symlink(dir.Path() / "a.ics", dir.Path() / "out" / "link.ics");
    // The symlink resolves to a.ics and the hard link shares b.ics's file, so neither output path
    // appears in the source listing, yet each is a source; comparing paths as text would not catch
    // them.
    fs::create_hard_link(dir.Path() / "b.ics", dir.Path() / "out" / "hard.ics");
    const struct {
        std::string output;
        std::string source;
    } clashes[] = {
        {dir.File("combined.ics"), dir.File("combined.ics")},
        {dir.Folder() + "out/link.ics", dir.File("a.ics")},
        {dir.Folder() + "out/hard.ics", dir.File("b.ics")},
    };
    // For each clash, the run must throw before writing, and the message names the output as given
    // and the source as listed.
    for (const auto& clash : clashes) {
        SCOPED_TRACE(clash.output);
        try {
            CombineCalendarFiles(clash.output, dir.Folder(), 0, control);
            FAIL() << "no error for an output that is a source";
        } catch (const EInOutError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + clash.output + "\". It is the file \"" +
                                                 clash.source + "\" of the folder to combine.");
        }
        // The first run's combined.ics, a.ics and b.ics must be byte for byte as before, and the
        // final listing shows no new file in the folder.
        EXPECT_EQ(ReadFile(dir.File("combined.ics")), combined);
        EXPECT_EQ(ReadFile(dir.File("a.ics")), kFileA);
        EXPECT_EQ(ReadFile(dir.File("b.ics")), kFileB);
    }
    EXPECT_EQ(ListNames(dir.Path()), (std::vector<std::string>{"a.ics", "b.ics", "combined.ics", "out"}));
}

TEST(CombineCalendarFiles, CancelAfterTheFirstFileGivesACompleteCalendar)
{
    TempDir dir;
    WriteFile(dir.Path() / "a.ics", kFileA);
    WriteFile(dir.Path() / "b.ics", kFileB);
    const std::vector<std::string> order = FindCalendarFiles(dir.Path().string());
    ASSERT_EQ(order.size(), 2u);
    // The first file in listing order decides where cancelling falls; ModelLines gives its line
    // count, which sets the callback's trigger.
    const std::string firstText = ReadFile(order[0]);
    const std::size_t firstLines = ModelLines(firstText).size();

    // The flag is already set when the run starts, yet one file is read, so a flag set before the
    // run does not cancel it.
    std::atomic<bool> cancel{true};  // forgotten at the start
    int runs = 0;
    // Runs come before every line; the one past the time-zone pass and one line into the
    // event pass falls inside the first file's event pass.
    ToolControl control(cancel, [&] {
        // With N lines in the first file, the flag is set on run N + 3.
        if (++runs == static_cast<int>(firstLines) + 3)
            cancel = true;
    }, ToolControl::Clock::duration::zero());
    const std::string output = dir.File("out.txt");
    CombineResult result = CombineCalendarFiles(output, dir.Path().string(), 0, control);
    // The run reports cancelled after one file, and its output is the model's output for that file
    // alone, end line included, so a cancelled combination is still a whole calendar.
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.filesRead, 1u);
    EXPECT_EQ(ReadFile(output), ModelCombine({firstText}, 0, kProduct));
}

TEST(CombineCalendarFiles, ErrorsNameThePath)
{
    TempDir dir;
    std::atomic<bool> cancel{false};
    ToolControl control(cancel);

    // A missing source folder is an error, and no output is made.
    const std::string missing = dir.Folder() + "absent";
    try {
        CombineCalendarFiles(dir.File("out.ics"), missing, 0, control);
        FAIL() << "no error for a missing folder";
    } catch (const EInOutError& e) {
        // The message adds the system's error text to the folder path.
        EXPECT_STREQ(e.what(), ("Cannot open folder \"" + missing + "\". No such file or directory").c_str());
    }
    // The folder is checked before the output is created, so a failure here leaves no file behind.
    EXPECT_FALSE(fs::exists(dir.File("out.ics")));

    // An output that cannot be created.
    fs::create_directory(dir.Path() / "src");
    WriteFile(dir.Path() / "src" / "a.ics", kFileA);
    // The output lies in folders that do not exist under the test folder, so it cannot be created.
    const std::string badOutput = dir.Folder() + "no/such/out.ics";
    try {
        CombineCalendarFiles(badOutput, dir.Folder() + "src", 0, control);
        FAIL() << "no error for an output in a missing folder";
    } catch (const EInOutError& e) {
        EXPECT_STREQ(e.what(), ("Cannot create file \"" + badOutput + "\". No such file or directory").c_str());
    }

    // A source held by another program: the output keeps what was written, without the end.
    WriteFile(dir.Path() / "src" / "b.ics", kFileB);
    const std::vector<std::string> order = FindCalendarFiles(dir.Folder() + "src");
    const std::string output = dir.File("partial.ics");
    {
        // While the lock is held, the second file in listing order cannot be opened; the first has
        // been written to the output by then.
        ForeignLock lock(order[1]);
        try {
            CombineCalendarFiles(output, dir.Folder() + "src", 0, control);
            FAIL() << "no error for a locked source";
        } catch (const EInOutError& e) {
            EXPECT_NE(std::string(e.what()).find("Cannot open file \"" + order[1] + "\""), std::string::npos)
                << e.what();
        }
    }
    const std::string full = ModelCombine({ReadFile(order[0])}, 0, kProduct);
    // The expected output is the first file's full combination without its last 15 characters, the
    // length of "END:VCALENDAR\r\n".
    const std::string withoutEnd = full.substr(0, full.size() - std::string("END:VCALENDAR\r\n").size());
    EXPECT_EQ(ReadFile(output), withoutEnd);

    // An empty folder is no error.
    fs::create_directory(dir.Path() / "empty");
    // A trailing slash on the folder is accepted; with no calendar files and kind 1, the output is
    // just the vCalendar header and the end line.
    CombineCalendarFiles(dir.File("empty.ics"), dir.Folder() + "empty/", 1, control);
    EXPECT_EQ(ReadFile(dir.File("empty.ics")), kVCalHeader + "END:VCALENDAR\r\n");
}

TEST(CombineCalendarsTask, FinishPageAndCalType)
{
    TempDir dir;
    fs::create_directory(dir.Path() / "src");
    WriteFile(dir.Path() / "src" / "a.ics", kFileA);
    TaskFixture task;
    // edit1 is the source folder, edit2 the output file, and calType the kind chosen.
    task.values.edit1 = dir.Folder() + "src/";
    task.values.edit2 = dir.File("combined.vcs");
    task.values.calType = 1;
    // As with the combiner, a cancel flag set before the task starts does not stop it; the output
    // is still complete.
    task.cancel = true;
    CombineCalendars(task.context);
    // The first page shows while combining; the second is the finish page, with its text and
    // title.
    ASSERT_EQ(task.host.pages.size(), 2u);
    EXPECT_EQ(task.host.pages[0].first, "Combining calendars...");
    EXPECT_EQ(task.host.pages[1].first,
              "Task completed successfully.<p>Combined calendar can be found in <b>" + dir.File("combined.vcs") +
                  "</b>.<p>Click Finish to exit the Wizard.");
    EXPECT_EQ(task.host.pages[1].second, "Completing Ostrel Wizard");
    // A .vcs output with kind 1 gives the vCalendar header.
    EXPECT_EQ(ReadFile(dir.File("combined.vcs")), kVCalHeader + kZoneA + kEventsA + "END:VCALENDAR\r\n");
}

TEST(CombineCalendarsTask, ErrorLeavesNoResultText)
{
    TaskFixture task;
    task.values.edit1 = "/nonexistent/ostrel/src/";
    task.values.edit2 = "/nonexistent/ostrel/out.ics";
    // The error is thrown out of the task, and only the progress page was shown: no finish text.
    EXPECT_THROW(CombineCalendars(task.context), EInOutError);
    ASSERT_EQ(task.host.pages.size(), 1u);
}

TEST(CombineCalendarFiles, OutputAndSourcesAreHeldWhileTheyAreUsed)
{
    TempDir dir;
    fs::create_directory(dir.Path() / "src");
    WriteFile(dir.Path() / "src" / "a.ics", kFileA);
    const std::string output = dir.File("out.ics");
    std::atomic<bool> cancel{false};
    bool outputHeld = false, sourceHeld = false;
    // The callback runs during the combination and tries to take each file's lock; ForeignLock
    // throwing runtime_error means the run holds that file at that moment.
    ToolControl control(cancel, [&] {
        auto heldByUs = [](const std::string& path) {
            try {
                ForeignLock other(path);
                return false;
            } catch (const std::runtime_error&) {
                return true;
            }
        };
        outputHeld = heldByUs(output);
        sourceHeld = heldByUs(dir.Folder() + "src/a.ics");
    }, ToolControl::Clock::duration::zero());
    CombineCalendarFiles(output, dir.Folder() + "src", 0, control);
    EXPECT_TRUE(outputHeld);
    EXPECT_TRUE(sourceHeld);
    // Released afterwards.
    EXPECT_NO_THROW(ForeignLock{output});
}

TEST(CombineCalendarFiles, EmptyFolderTextIsAnError)
{
    TempDir dir;
    std::atomic<bool> cancel{false};
    ToolControl control(cancel);
    // An empty folder text is rejected before the output file is made.
    EXPECT_THROW(CombineCalendarFiles(dir.File("out.ics"), "", 0, control), EInOutError);
    EXPECT_FALSE(fs::exists(dir.File("out.ics")));
}

// Texts longer than the reader's buffer: lines across chunk edges, with and without lone CRs
// (after one, the rest of a chunk is read line by line), and a last byte that makes the whole
// text Windows-1252, against the model.
TEST(CombineCalendarTexts, LongTextsMatchTheModel)
{
    std::mt19937 rng(11);
    for (int round = 0; round < 16; ++round) {
        std::vector<std::string> texts(1 + rng() % 3);
        for (auto& t : texts) {
            // Each text is grown past three reader buffers, so lines straddle chunk edges.
            while (t.size() < 3 * CalendarTextReader::kBufferSize)
                t += RandomCalendarText(rng) + "\r\n";
            // Even rounds add a LF after every CR not already followed by one, so no lone CR is
            // left; odd rounds keep them. The loop then passes over the inserted LF, so each CR
            // gets exactly one.
            if (round % 2 == 0) {
                for (std::size_t i = 0; i < t.size(); ++i)
                    if (t[i] == '\r' && (i + 1 == t.size() || t[i + 1] != '\n'))
                        t.insert(i + 1, 1, '\n');
            }
            if (rng() % 3 == 0)
                t += "X:\xE9";
        }
        std::vector<std::string> decoded;
        for (const auto& t : texts)
            decoded.push_back(platform::DecodeText(t));
        CombineResult result;
        ASSERT_EQ(Combine(texts, 0, &result), ModelCombine(decoded, 0, kProduct)) << "round " << round;
        EXPECT_GT(result.events, 0);
    }
}

TEST(CombineCalendarsTask, EmptyFolderSaysSoAndStillWritesACalendar)
{
    TempDir dir;
    fs::create_directory(dir.Path() / "src");
    // notes.txt is not a calendar file, so the folder counts as holding none even though the text
    // in it has an event.
    WriteFile(dir.Path() / "src" / "notes.txt", "BEGIN:VEVENT\nEND:VEVENT\n");
    TaskFixture task;
    task.values.edit1 = dir.Folder() + "src/";
    task.values.edit2 = dir.File("all.ics");
    CombineCalendars(task.context);
    ASSERT_EQ(task.host.pages.size(), 2u);
    EXPECT_EQ(task.host.pages[1].first, "The folder <b>" + dir.Folder() +
                                            "src/</b> held no calendar files (.ics, .vcs).<p>The combined "
                                            "calendar <b>" + dir.File("all.ics") +
                                            "</b> is empty.<p>Click Finish to exit the Wizard.");
    EXPECT_EQ(task.host.pages[1].second, "Completing Ostrel Wizard");
    // With the default kind, the empty folder still gives a full iCalendar header and end line,
    // and the progress bar is never shown.
    EXPECT_EQ(ReadFile(dir.File("all.ics")), kICalHeader + "END:VCALENDAR\r\n");
    EXPECT_EQ(task.host.progressShown, 0);  // nothing to count
}

// The version lines follow the combined file's extension, whatever kind was chosen for an
// earlier export; other names keep the chosen kind.
TEST(CombineCalendarsTask, VersionFollowsTheOutputsExtension)
{
    const struct {
        const char* name;
        int calType;
        // header refers to one of the namespace constants, which outlive the table.
        const std::string& header;
    } cases[] = {
        {"all.ics", 1, kICalHeader},  {"all.ICS", 1, kICalHeader}, {"all.vcs", 0, kVCalHeader},
        {"all.Vcs", 0, kVCalHeader},  {"all.txt", 1, kVCalHeader}, {"all.txt", 0, kICalHeader},
        {"all.icsx", 1, kVCalHeader}, {"ics", 1, kVCalHeader},
    };
    // Only .ics and .vcs, in any case, decide the kind. A name without them, such as "all.txt",
    // "all.icsx" or a bare "ics" with no dot, keeps calType, with 0 giving iCalendar and 1
    // vCalendar.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.calType));
        TempDir dir;
        WriteFile(dir.Path() / "src" / "a.ics", kFileB);
        TaskFixture task;
        task.values.edit1 = dir.Folder() + "src";
        task.values.edit2 = dir.File(c.name);
        task.values.calType = c.calType;
        CombineCalendars(task.context);
        EXPECT_EQ(ReadFile(dir.File(c.name)), c.header + kZoneB + kEventsB + "END:VCALENDAR\r\n");
    }
}

TEST(CombineCalendarsTask, ProgressBarCountsTheFilesRead)
{
    TempDir dir;
    for (const char* name : {"a.ics", "b.ics", "c.vcs"})
        WriteFile(dir.Path() / "src" / name, kFileB);
    TaskFixture task;
    task.values.edit1 = dir.Folder() + "src";
    task.values.edit2 = dir.File("all.ics");
    CombineCalendars(task.context);
    // The bar is shown once; its maximum is the three files found and its last position three, one
    // step per file read. It is hidden again for the finish page.
    EXPECT_EQ(task.host.progressShown, 1);
    EXPECT_FALSE(task.host.progressVisible) << "the finish text gets the whole page";
    EXPECT_EQ(task.host.progressMax, 3);
    EXPECT_EQ(task.host.progressPosition, 3);
}

namespace {

// A global, because RecordNote is handed over as a plain function and carries no state of its own.
std::vector<std::string> g_notes;

void RecordNote(const std::string& text)
{
    g_notes.push_back(text);
}

// Collects the tasks' notes for the error log while it lives.
class NoteRecorder {
public:
    // Installs RecordNote as the task log and keeps the previous function, which the destructor
    // puts back; copying is deleted so the old function is restored exactly once.
    NoteRecorder() : before_(ConnectTaskLog(&RecordNote)) { g_notes.clear(); }
    ~NoteRecorder() { ConnectTaskLog(before_); }
    NoteRecorder(const NoteRecorder&) = delete;
    NoteRecorder& operator=(const NoteRecorder&) = delete;
    // Reads the global directly, so a test that wants only one case's notes clears it first, as
    // the case loop below does.
    const std::vector<std::string>& Notes() const { return g_notes; }

private:
    TaskLogFunction before_;
};

} // namespace

// Two files defining the same TZID differently: the later definition is written under a new
// name, its file's events are renamed to it (a folded line unfolded first), and the information
// record says so with both file names and the TZID (its escapes undone); definitions that differ
// only in folding or line ends are one.
TEST(CombineCalendarFiles, DifferentDefinitionsOfAZoneAreRenamed)
{
    TempDir dir;
    const std::string berlin1 = Crlf({"BEGIN:VTIMEZONE", "TZID:Europe/Berlin", "X-DEF:1", "END:VTIMEZONE"});
    const std::string berlin2 = Crlf({"BEGIN:VTIMEZONE", "TZID:Europe/Berlin", "X-DEF:2", "END:VTIMEZONE"});
    const std::string event = Crlf({"BEGIN:VEVENT", "DTSTART;TZID=Europe/Berlin:20260101T090000", "END:VEVENT"});
    WriteFile(dir.Path() / "src" / "one.ics", "BEGIN:VCALENDAR\r\n" + berlin1 + event + "END:VCALENDAR\r\n");
    WriteFile(dir.Path() / "src" / "two.ics", "BEGIN:VCALENDAR\r\n" + berlin2 + event + "END:VCALENDAR\r\n");
    const std::vector<std::string> order = FindCalendarFiles(dir.Folder() + "src");
    ASSERT_EQ(order.size(), 2u);
    // Which file comes first is read back from the listing instead of assumed, since that order
    // decides which definition keeps the plain name.
    const bool oneFirst = ReadFile(order[0]).find("X-DEF:1") != std::string::npos;
    const std::string& first = oneFirst ? berlin1 : berlin2;
    const std::string& later = oneFirst ? berlin2 : berlin1;
    NoteRecorder notes;
    std::atomic<bool> cancel{false};
    ToolControl control(cancel);
    CombineCalendarFiles(dir.File("all.ics"), dir.Folder() + "src", 0, control);
    std::string renamedZone = later;
    // 18 is the length of "TZID:Europe/Berlin"; the later definition is expected under the same
    // TZID with " (2)" added.
    renamedZone.replace(renamedZone.find("TZID:Europe/Berlin"), 18, "TZID:Europe/Berlin (2)");
    // Expected: the first definition and its event unchanged, then the renamed definition just
    // before the later file's event, whose TZID parameter now names it.
    EXPECT_EQ(ReadFile(dir.File("all.ics")),
              kICalHeader + first + event + renamedZone +
                  Crlf({"BEGIN:VEVENT", "DTSTART;TZID=Europe/Berlin (2):20260101T090000", "END:VEVENT"}) +
                  "END:VCALENDAR\r\n");
    EXPECT_EQ(notes.Notes(), std::vector<std::string>{"Time zone \"Europe/Berlin\" is defined differently in \"" +
                                                       order[1] + "\" than in \"" + order[0] + "\"; the events of \"" +
                                                       order[1] + "\" use it as \"Europe/Berlin (2)\"."});

    // In-memory texts have no file names, so the notes call them "text 1", "text 2" and so on by
    // position. In the first case the second text's folded TZID line unfolds to the first's, so
    // only X:1 makes its definition different and it becomes (2); the third, with X:2, becomes
    // (3). The folded DTSTART is joined into one line with the new name, while the folded SUMMARY
    // stays as it was.
    struct Case {
        const char* why;
        std::vector<std::string> sources;
        std::string expected;
        std::vector<std::string> notes;
    } cases[] = {
        {"escaped and quoted TZIDs; a folded TZID line and a folded parameter line; a third definition",
         {Crlf({"BEGIN:VTIMEZONE", "TZID:A\\, B", "END:VTIMEZONE"}),
          Crlf({"BEGIN:VTIMEZONE", "TZID:A\\", " , B", "X:1", "END:VTIMEZONE", "BEGIN:VEVENT",
                "DTSTART;VALUE=DATE-TIME;TZID=\"A,", "  B\":1", "SUMMARY:kept", " folded", "END:VEVENT"}),
          Crlf({"BEGIN:VTIMEZONE", "TZID:A\\, B", "X:2", "END:VTIMEZONE", "BEGIN:VEVENT", "DTSTART;TZID=\"A, B\":2",
                "END:VEVENT"})},
         kICalHeader + Crlf({"BEGIN:VTIMEZONE", "TZID:A\\, B", "END:VTIMEZONE", "BEGIN:VTIMEZONE",
                             "TZID:A\\, B (2)", "X:1", "END:VTIMEZONE", "BEGIN:VEVENT",
                             "DTSTART;VALUE=DATE-TIME;TZID=\"A, B (2)\":1", "SUMMARY:kept", " folded", "END:VEVENT",
                             "BEGIN:VTIMEZONE", "TZID:A\\, B (3)", "X:2", "END:VTIMEZONE", "BEGIN:VEVENT",
                             "DTSTART;TZID=\"A, B (3)\":2", "END:VEVENT"}) + "END:VCALENDAR\r\n",
         {"Time zone \"A, B\" is defined differently in \"text 2\" than in \"text 1\"; the events of \"text 2\" use "
          "it as \"A, B (2)\".",
          "Time zone \"A, B\" is defined differently in \"text 3\" than in \"text 1\"; the events of \"text 3\" use "
          "it as \"A, B (3)\"."}},
        {"folding and line ends aside the definitions are one: no rename, no note",
         {Crlf({"BEGIN:VTIMEZONE", "TZID:P", "X:long value", "END:VTIMEZONE"}),
          "BEGIN:VTIMEZONE\nTZID:P\nX:long\n  value\nEND:VTIMEZONE\nBEGIN:VEVENT\nDTSTART;TZID=P:1\nEND:VEVENT\n"},
         kICalHeader + Crlf({"BEGIN:VTIMEZONE", "TZID:P", "X:long value", "END:VTIMEZONE", "BEGIN:VEVENT",
                             "DTSTART;TZID=P:1", "END:VEVENT"}) + "END:VCALENDAR\r\n",
         {}},
        {"a different definition nobody uses is neither written nor noted",
         {Crlf({"BEGIN:VTIMEZONE", "TZID:P", "END:VTIMEZONE"}),
          Crlf({"BEGIN:VTIMEZONE", "TZID:P", "X:broken", "END:VTIMEZONE", "BEGIN:VEVENT", "UID:1", "END:VEVENT"})},
         kICalHeader + Crlf({"BEGIN:VTIMEZONE", "TZID:P", "END:VTIMEZONE", "BEGIN:VEVENT", "UID:1", "END:VEVENT"}) +
             "END:VCALENDAR\r\n",
         {}},
    };
    for (const auto& c : cases) {
        // Cleared per case so each case's expected notes stand alone.
        g_notes.clear();
        EXPECT_EQ(Combine(c.sources, 0), c.expected) << c.why;
        EXPECT_EQ(notes.Notes(), c.notes) << c.why;
        // The model is handed the raw texts here, without decoding.
        EXPECT_EQ(ModelCombine(c.sources, 0, kProduct), c.expected) << "model: " << c.why;
    }
}

// The same events with CR LF, LF and lone-CR line ends combine to the same file.
TEST(CombineCalendarTexts, EveryLineEndGivesTheSameFile)
{
    std::mt19937 rng(9);
    for (int round = 0; round < 20; ++round) {
        std::string lf;
        // Each text runs to one and a half reader buffers, so a line end can fall on a chunk edge,
        // a CR at a chunk's end included.
        while (lf.size() < 3 * CalendarTextReader::kBufferSize / 2)
            lf += RandomCalendarText(rng) + "\n";
        std::string crlf, cr;
        // For example, "A\r\nB\n" gives crlf "A\r\n\r\nB\r\n", cr "A\r\rB\r" and lfOnly
        // "A\n\nB\n". Each CR or LF of the source becomes one line end in every variant, so all
        // three hold the same lines.
        for (char c : lf) {
            crlf += (c == '\r' || c == '\n') ? std::string("\r\n") : std::string(1, c);
            cr += (c == '\n') ? '\r' : c;
        }
        std::string lfOnly = cr;
        std::replace(lfOnly.begin(), lfOnly.end(), '\r', '\n');
        // Each variant is combined as two copies, so the line end where one text stops and the
        // next begins is covered too.
        const std::string expected = Combine({crlf, crlf}, 0);
        ASSERT_EQ(Combine({lfOnly, lfOnly}, 0), expected) << "round " << round;
        ASSERT_EQ(Combine({cr, cr}, 0), expected) << "round " << round;
    }
}

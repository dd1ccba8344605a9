// Calendar text through the store: what Import reads, what SaveAs gives back in the same and
// in the other format, start and end across time zones, and hostile files.
#include "StoreTestSupport.h"

#include "platform/TextCodec.h"

#include <algorithm>
#include <map>
#include <vector>

namespace storetest {
namespace {

// --- a small reader of our own for checking output -----------------------------------------

// Unfolded content lines of a text (CRLF or LF; a leading blank or tab continues a line).
std::vector<std::string> Unfold(const std::string& text)
{
    // Scans one physical line per pass. `start` may equal the size once, so text without a final
    // newline still yields its last line, and the step past the end stops the loop.
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        // Removing a trailing CR here lets CRLF and LF input give the same lines.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A continuation drops only its first blank or tab and is glued to the previous line. For
        // example, "...has to" followed by "  be folded" becomes "...has to be folded". Empty
        // lines are dropped. A continuation with nothing before it is kept as a line of its own.
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !lines.empty())
            lines.back() += line.substr(1);
        else if (!line.empty())
            lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Upper-cases byte by byte through unsigned char, so bytes above 0x7F are valid input to toupper.
// Every name comparison in this file goes through it to ignore case.
std::string Upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The lines of the n-th block of a kind (BEGIN to END), inclusive; empty when there is none.
std::vector<std::string> Block(const std::vector<std::string>& lines, const std::string& kind, int n = 0)
{
    std::vector<std::string> block;
    // `depth` counts BEGINs still open inside the chosen block. `seen` counts blocks of the kind
    // met at the top level, so n = 1 skips the first match and takes the second.
    int depth = 0, seen = 0;
    for (const std::string& line : lines) {
        const std::string upper = Upper(line);
        // Only the line is upper-cased, so `kind` must be passed in upper case. A BEGIN counts as
        // a match only outside the chosen block.
        if (depth == 0 && upper == "BEGIN:" + kind) {
            if (seen++ == n)
                depth = 1, block.push_back(line);
            continue;
        }
        // Nested blocks such as VALARM raise the depth, so their END does not close the event. A
        // block that is never closed runs to the last line.
        if (depth > 0) {
            block.push_back(line);
            if (upper.rfind("BEGIN:", 0) == 0)
                ++depth;
            else if (upper.rfind("END:", 0) == 0 && --depth == 0)
                break;
        }
    }
    return block;
}

// Line order is not part of what the tests compare, so both sides are sorted before an equality
// check.
std::vector<std::string> Sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// The value of the first line of a block that starts with the name (and its parameters).
std::string ValueOf(const std::vector<std::string>& lines, const std::string& name)
{
    // `name` must be upper case. Matching "NAME:" or "NAME;" keeps DTSTART from matching a longer
    // property name. The value is everything after the first colon in the line, so parameters
    // never become part of it.
    for (const std::string& line : lines)
        if (Upper(line).rfind(name + ":", 0) == 0 || Upper(line).rfind(name + ";", 0) == 0)
            return line.substr(line.find(':') + 1);
    // A sentinel that calendar text does not hold, so callers can tell an absent property from an
    // empty value.
    return "\x01 missing";
}

// The series' own event: the first one, or, when that changes one occurrence (RECURRENCE-ID),
// the later event of the same UID that has none.
std::vector<std::string> SeriesBlock(const std::vector<std::string>& lines)
{
    // The first event is the answer when it has no RECURRENCE-ID or no UID. Only an override that
    // carries a UID sends the search on to later events.
    const std::vector<std::string> first = Block(lines, "VEVENT");
    if (ValueOf(first, "RECURRENCE-ID") == "\x01 missing" || ValueOf(first, "UID") == "\x01 missing")
        return first;
    // Walks later events until Block gives an empty list. Without a matching master, the first
    // event is returned after all.
    for (int n = 1;; ++n) {
        const std::vector<std::string> block = Block(lines, "VEVENT", n);
        if (block.empty())
            return first;
        if (ValueOf(block, "UID") == ValueOf(first, "UID") && ValueOf(block, "RECURRENCE-ID") == "\x01 missing")
            return block;
    }
}

std::string ParamsOf(const std::vector<std::string>& lines, const std::string& name)
{
    // Returns the parameters with their leading semicolon and without the colon:
    // "DTSTART;VALUE=DATE:20240301" gives ";VALUE=DATE". A line without parameters never matches,
    // and "" comes back.
    for (const std::string& line : lines)
        if (Upper(line).rfind(name + ";", 0) == 0)
            return line.substr(name.size(), line.find(':') - name.size());
    return "";
}

std::string DecodeQP(const std::string& s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Each "=" followed by two more characters is read as a hex byte, and stoi accepts either
        // case of hex digit. An "=" in the last two positions is kept as written.
        if (s[i] == '=' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Decodes a vCalendar value for the checks: joins soft line breaks, undoes quoted-printable.
std::string VcalValue(const std::string& text, const std::string& name)
{
    std::string joined;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Soft line breaks ("=" before CR LF) are removed across the whole text before unfolding,
        // so "Second =\r\nline" becomes "Second line". Breaks with a bare LF are not joined.
        if (text.compare(i, 3, "=\r\n") == 0) {
            i += 2;
            continue;
        }
        joined += text[i];
    }
    const auto lines = Unfold(joined);
    // Decoding happens only when the parameters mention QUOTED-PRINTABLE, which covers both
    // "ENCODING=QUOTED-PRINTABLE" and the bare form. Traced for kVcal's description: "First
    // line=0D=0ASecond =\r\nline" becomes "First line\r\nSecond line".
    const std::string params = ParamsOf(lines, name);
    const std::string value = ValueOf(lines, name);
    return params.find("QUOTED-PRINTABLE") != std::string::npos ? DecodeQP(value) : value;
}

// --- the independent reader --------------------------------------------------------------

constexpr const char* kPython = "/usr/bin/python3";

// scratch: a folder of the test's own, where the check's output is caught.
bool IndependentReaderAvailable(const fs::path& scratch)
{
    // The reader counts as available only when the interpreter exists and importing icalendar
    // exits with status 0.
    if (!fs::exists(kPython))
        return false;
    return ostrel::testing::RunProcess({kPython, "-c", "import icalendar"}, {}, scratch).exitStatus == 0;
}

// Runs the comparison script over a manifest (see the script); one result line per output.
std::vector<std::string> RunIndependentComparison(const std::string& manifest)
{
    // Naming the folder with the process id keeps concurrent test processes apart. The folder is
    // removed before the result is checked, so nothing left in it outlasts the call.
    const fs::path dir = fs::temp_directory_path() / ("ostrel-compare-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path list = dir / "manifest.txt";
    ostrel::testing::WriteFile(list, manifest);
    // The script is taken from the source tree and gets the manifest's path as its only argument.
    const auto result = ostrel::testing::RunProcess(
        {kPython, std::string(OSTREL_SOURCE_DIR) + "/tests/store/compare_text_properties.py", list.string()}, {}, dir);
    fs::remove_all(dir);
    // A nonzero exit fails the test, with the script's error text in the message, but the lines
    // already read are still returned.
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Splits standard output into lines. A final newline yields no empty last line, and output
    // without one still gives its last line.
    while (start < result.out.size()) {
        const std::size_t end = result.out.find('\n', start);
        lines.push_back(result.out.substr(start, end - start));
        start = end == std::string::npos ? result.out.size() : end + 1;
    }
    return lines;
}

// A Python expression over the first event `ev` of an iCalendar file, evaluated by
// python3-icalendar and printed.
std::string PythonReads(const fs::path& ics, const std::string& expression)
{
    // `expression` is pasted into the script as Python code that may use `ev`. Only the first
    // VEVENT is looked at, and `next` raises when there is none, which gives a nonzero exit.
    const std::string script = "import icalendar, sys\n"
                               "cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())\n"
                               "ev = next(iter(cal.walk('VEVENT')))\n"
                               "sys.stdout.write(str(" + expression + "))\n";
    // The file's path is passed as argv[1], and the process runs in the file's own folder.
    const auto result = ostrel::testing::RunProcess({kPython, "-c", script, ics.string()}, {}, ics.parent_path());
    EXPECT_EQ(result.exitStatus, 0) << expression << ": " << result.err;
    return result.out;
}

// Text that the store keeps byte for byte: valid UTF-8 without NUL or stray CR.
bool IsCleanUtf8(const std::string& s)
{
    // `i` always points at the start of a character. Each pass checks one lead byte and the
    // continuation bytes it calls for.
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // NUL fails, and so does a CR not followed by LF, including a CR as the very last byte.
        if (c == 0 || (c == '\r' && (i + 1 == s.size() || s[i + 1] != '\n')))
            return false;
        // `n` is the number of continuation bytes the lead byte calls for. 9 marks a byte that
        // cannot start a character, such as a lone continuation byte.
        const std::size_t n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 9;
        // For n > 0 the check fails when the last continuation byte would lie past the end. The
        // extra 1 for n == 0 makes the check never fire for ASCII.
        if (n == 9 || i + n >= s.size() + (n == 0 ? 1 : 0))
            return false;
        for (std::size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        // Moves past the lead byte and its `n` continuation bytes.
        i += n + 1;
    }
    return true;
}

// --- fixtures written here ------------------------------------------------------------------

const std::string kBerlinZone =
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n"
    "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nTZNAME:CEST\r\n"
    "DTSTART:19700329T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n"
    "BEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nTZNAME:CET\r\n"
    "DTSTART:19701025T030000\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\n"
    "END:VTIMEZONE\r\n";

// No event refers to this zone. It comes before the Berlin zone in kRichCalendar, so Berlin is the
// source's VTIMEZONE at index 1.
const std::string kUnusedZone =
    "BEGIN:VTIMEZONE\r\nTZID:Unused/Zone\r\nBEGIN:STANDARD\r\nTZOFFSETFROM:+0300\r\nTZOFFSETTO:+0300\r\n"
    "DTSTART:19700101T000000\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";

// An event with parameters, folded lines, non-ASCII text, an alarm and properties of its own,
// followed by a second event that must not be taken.
const std::string kRichCalendar =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Ostrel tests//Rich//EN\r\nCALSCALE:GREGORIAN\r\n"
    "X-WR-CALNAME:Team\r\n" + kUnusedZone + kBerlinZone +
    "BEGIN:VEVENT\r\nUID:rich-1@ostrel.test\r\nDTSTAMP:20240301T120000Z\r\n"
    "DTSTART;TZID=Europe/Berlin:20240704T100000\r\nDTEND;TZID=Europe/Berlin:20240704T113000\r\n"
    "SUMMARY;LANGUAGE=de:Besprechung über Größen\\, Maße\r\n"
    "DESCRIPTION:Line one\\nLine two with a long text that goes on and on so that the line has to\r\n"
    "  be folded by whoever wrote it\r\n"
    "LOCATION:Raum 4\\; Haus B\r\n"
    "ORGANIZER;CN=\"Doe, Jane\":mailto:jane@example.org\r\n"
    "ATTENDEE;ROLE=REQ-PARTICIPANT;PARTSTAT=NEEDS-ACTION;RSVP=TRUE;CN=Bob:mailto:bob@example.org\r\n"
    "CATEGORIES:Work,Planning\r\nCLASS:PRIVATE\r\nPRIORITY:5\r\nSEQUENCE:2\r\nTRANSP:OPAQUE\r\n"
    "RRULE:FREQ=WEEKLY;COUNT=4;BYDAY=TH\r\nEXDATE;TZID=Europe/Berlin:20240711T100000\r\n"
    "X-CUSTOM-THING;X-PARAM=yes:kept as it is\r\n"
    "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nDESCRIPTION:Reminder\r\nEND:VALARM\r\n"
    "END:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:second@ostrel.test\r\nDTSTART:20240801T100000Z\r\nSUMMARY:Second\r\nEND:VEVENT\r\n"
    "END:VCALENDAR\r\n";

// vCalendar 1.0 with quoted-printable in lower-case hex and a soft line break.
const std::string kVcal =
    "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nPRODID:-//Ostrel tests//vCal//EN\r\n"
    "BEGIN:VEVENT\r\nUID:vcal-1@ostrel.test\r\n"
    "DTSTART:20240115T140000Z\r\nDTEND:20240115T150000Z\r\n"
    "SUMMARY;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:Caf=c3=a9 meeting\r\n"
    "DESCRIPTION;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:First line=0D=0ASecond =\r\nline\r\n"
    "LOCATION:Lobby\r\nCATEGORIES:Business;Coffee\r\nRRULE:W1 MO #3\r\n"
    "X-OTHER;QUOTED-PRINTABLE:a=3Db\r\n"
    "END:VEVENT\r\nEND:VCALENDAR\r\n";

using CalendarTest = StoreFixture;

TEST_F(CalendarTest, ICalendarComesBackPropertyForPropertyWithTheZonesItUses)
{
    const auto item = ImportSaved(kRichCalendar);
    // The escaped comma "\," must read back as a plain comma.
    EXPECT_EQ(item.Subject(), "Besprechung über Größen, Maße");
    const fs::path out = temp_ / "out.ics";
    // The appointment is fetched again by entry id, so SaveAs works from what the store kept
    // rather than from the object that did the import.
    session_.GetMessageFromID(item.EntryID(), "").Appointment().SaveAs(out.string(), com::olICal);
    const auto lines = Unfold(Read(out));
    const auto source = Unfold(kRichCalendar);

    // Sorted, because property order is not checked. Unfolded, so the output may fold its lines
    // differently from the source.
    EXPECT_EQ(Sorted(Block(lines, "VEVENT")), Sorted(Block(source, "VEVENT", 0)));
    EXPECT_EQ(Block(lines, "VEVENT", 1), std::vector<std::string>{}) << "only the first event";
    // Index 1 is used on the source side because the unused zone comes first there.
    EXPECT_EQ(Block(lines, "VTIMEZONE"), Block(source, "VTIMEZONE", 1)) << "the used zone travels";
    EXPECT_EQ(Block(lines, "VTIMEZONE", 1), std::vector<std::string>{}) << "the unused zone does not";
    for (const char* header : {"VERSION:2.0", "PRODID:-//Ostrel tests//Rich//EN", "CALSCALE:GREGORIAN"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), header), lines.end()) << header;
    // Exported lines keep CR LF ends.
    const std::string raw = Read(out);
    // Every LF in the output is expected to have a CR beside it; the check compares the two
    // totals.
    EXPECT_EQ(std::count(raw.begin(), raw.end(), '\n'), std::count(raw.begin(), raw.end(), '\r'));
}

TEST_F(CalendarTest, ICalendarConvertsToVCalendarWithUtcTimesAndQuotedPrintable)
{
    const auto item = ImportSaved(kRichCalendar);
    const fs::path out = temp_ / "out.vcs";
    // SaveAs is called here on the importing object itself, unlike the first test.
    item.SaveAs(out.string(), com::olVCal);
    const std::string text = Read(out);
    const auto lines = Unfold(text);
    const auto event = Block(lines, "VEVENT");
    ASSERT_FALSE(event.empty()) << text;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "VERSION:1.0"), lines.end());
    // 10:00 in Berlin summer time is 08:00 UTC.
    EXPECT_EQ(ValueOf(event, "DTSTART"), "20240704T080000Z");
    // The 11:30 end moves back by the same two hours.
    EXPECT_EQ(ValueOf(event, "DTEND"), "20240704T093000Z");
    EXPECT_EQ(VcalValue(text, "SUMMARY"), "Besprechung über Größen, Maße");
    EXPECT_NE(ParamsOf(Unfold(text), "SUMMARY").find("CHARSET=UTF-8"), std::string::npos);
    // The iCalendar "\n" escape comes out as CR LF, and the folded line comes back joined.
    EXPECT_EQ(VcalValue(text, "DESCRIPTION"),
              "Line one\r\nLine two with a long text that goes on and on so that the line has to be folded by "
              "whoever wrote it");
    // The "\;" escape is undone, and vCalendar writes the semicolon bare.
    EXPECT_EQ(ValueOf(event, "LOCATION"), "Raum 4; Haus B");
    EXPECT_EQ(ValueOf(event, "UID"), "rich-1@ostrel.test");
    // iCalendar separates categories with commas, vCalendar with semicolons.
    EXPECT_EQ(ValueOf(event, "CATEGORIES"), "Work;Planning");
    // Weekly with interval 1 on Thursdays, four times: FREQ=WEEKLY;COUNT=4;BYDAY=TH.
    EXPECT_EQ(ValueOf(event, "RRULE"), "W1 TH #4");
    // The excluded date converts like the start: 10:00 Berlin summer time is 08:00Z.
    EXPECT_EQ(ValueOf(event, "EXDATE"), "20240711T080000Z");
    // The alarm's TRIGGER of -PT15M before the 08:00Z start gives 07:45Z. Splitting the value on
    // ';' gives the time, two empty fields and the alarm's description.
    EXPECT_EQ(ValueOf(event, "DALARM"), "20240704T074500Z;;;Reminder");
    // An X- property that neither format defines keeps its value.
    EXPECT_EQ(ValueOf(event, "X-CUSTOM-THING"), "kept as it is");
    // Each unfolded line stays within 400 characters.
    for (const std::string& line : Unfold(text))
        EXPECT_LE(line.size(), 400u);
    // Quoted-printable lines stay within 76 characters.
    std::size_t start = 0;
    // Splits the raw text at CR LF, so each folded physical line is measured against the
    // 76-character limit.
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        EXPECT_LE(end - start, 76u) << text.substr(start, end - start);
        start = end + 2;
    }
}

TEST_F(CalendarTest, VCalendarComesBackAsWrittenAndConvertsToICalendar)
{
    // Read as vCalendar, from a file named in.vcs.
    const auto item = ImportSaved(kVcal, com::olVCal, "in.vcs");
    EXPECT_EQ(item.Subject(), "Café meeting");
    EXPECT_DOUBLE_EQ(item.Start(), Ole(2024, 1, 15, 14, 0));

    const fs::path same = temp_ / "same.vcs";
    item.SaveAs(same.string(), com::olVCal);
    // Saved in its own format, every line of the event comes back, the quoted-printable lines and
    // the vCalendar rule included, order aside.
    EXPECT_EQ(Sorted(Block(Unfold(Read(same)), "VEVENT")), Sorted(Block(Unfold(kVcal), "VEVENT")));

    const fs::path converted = temp_ / "converted.ics";
    item.SaveAs(converted.string(), com::olICal);
    const auto lines = Unfold(Read(converted));
    const auto event = Block(lines, "VEVENT");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "VERSION:2.0"), lines.end());
    // A UTC time stays in UTC with its Z suffix.
    EXPECT_EQ(ValueOf(event, "DTSTART"), "20240115T140000Z");
    EXPECT_EQ(ValueOf(event, "DTEND"), "20240115T150000Z");
    EXPECT_EQ(ValueOf(event, "SUMMARY"), "Café meeting");
    // The CR LF written as "=0D=0A" becomes iCalendar's "\n" escape, and the soft break is gone.
    EXPECT_EQ(ValueOf(event, "DESCRIPTION"), "First line\\nSecond line");
    // The category separator turns from semicolon back to comma.
    EXPECT_EQ(ValueOf(event, "CATEGORIES"), "Business,Coffee");
    // "W1 MO #3" is weekly with interval 1 on Mondays, three times.
    EXPECT_EQ(ValueOf(event, "RRULE"), "FREQ=WEEKLY;BYDAY=MO;COUNT=3");
    // The bare QUOTED-PRINTABLE parameter still causes decoding: "a=3Db" becomes "a=b".
    EXPECT_EQ(ValueOf(event, "X-OTHER"), "a=b");
    // The output holds a DTSTAMP although the vCalendar source had none.
    EXPECT_NE(ValueOf(event, "DTSTAMP"), "\x01 missing");
}

TEST_F(CalendarTest, StartAndEndAreRightAcrossZonesAllDayEventsAndFloatingTimes)
{
    // Wraps properties in a minimal iCalendar event that already has UID and SUMMARY. Zone
    // definitions go into the calendar before the event.
    auto ics = [](const std::string& props, const std::string& zones = "") {
        return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\n" + zones + "BEGIN:VEVENT\r\nUID:t\r\n" + props
               + "SUMMARY:t\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    };
    // vCalendar counterpart without a UID. Header lines such as TZ go into the calendar before the
    // event.
    auto vcs = [](const std::string& props, const std::string& header = "") {
        return "BEGIN:VCALENDAR\r\nVERSION:1.0\r\n" + header + "BEGIN:VEVENT\r\n" + props
               + "SUMMARY:t\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    };
    // Each case reads `text` in `format` with the process's zone set to `tz`. Start and end are
    // expected as wall-clock times in that zone. For example, 10:00 Berlin time on 15 March is
    // UTC+1, so 09:00Z, which New York, already on UTC-4, shows as 05:00. "TZ:-05:00" moves a
    // floating 10:00 to 15:00 UTC. An all-day start at 23:00Z on 29 February falls on 1 March in
    // Berlin.
    struct Case {
        const char* what;
        const char* tz;  // the process's zone while reading
        std::string text;
        std::int32_t format;
        double start, end;
    } cases[] = {
        {"UTC shown in Berlin winter time", "Europe/Berlin",
         ics("DTSTART:20240115T100000Z\r\nDTEND:20240115T110000Z\r\n"), com::olICal, Ole(2024, 1, 15, 11), Ole(2024, 1, 15, 12)},
        {"Berlin zone shown in New York", "America/New_York",
         ics("DTSTART;TZID=Europe/Berlin:20240315T100000\r\nDTEND;TZID=Europe/Berlin:20240315T120000\r\n", kBerlinZone),
         com::olICal, Ole(2024, 3, 15, 5), Ole(2024, 3, 15, 7)},
        {"zone name without a definition", "UTC",
         ics("DTSTART;TZID=America/New_York:20240710T090000\r\nDTEND;TZID=America/New_York:20240710T100000\r\n"),
         com::olICal, Ole(2024, 7, 10, 13), Ole(2024, 7, 10, 14)},
        {"floating time stays as written", "Asia/Tokyo",
         ics("DTSTART:20240601T083000\r\nDTEND:20240601T093000\r\n"), com::olICal, Ole(2024, 6, 1, 8, 30), Ole(2024, 6, 1, 9, 30)},
        {"all-day event without an end", "America/Los_Angeles",
         ics("DTSTART;VALUE=DATE:20240315\r\n"), com::olICal, Ole(2024, 3, 15), Ole(2024, 3, 16)},
        {"all-day event over three days", "Europe/Berlin",
         ics("DTSTART;VALUE=DATE:20241230\r\nDTEND;VALUE=DATE:20250102\r\n"), com::olICal, Ole(2024, 12, 30), Ole(2025, 1, 2)},
        {"duration instead of an end", "UTC",
         ics("DTSTART:20240101T230000Z\r\nDURATION:PT2H30M\r\n"), com::olICal, Ole(2024, 1, 1, 23), Ole(2024, 1, 2, 1, 30)},
        {"no end at all", "UTC", ics("DTSTART:20240101T100000Z\r\n"), com::olICal, Ole(2024, 1, 1, 10), Ole(2024, 1, 1, 10)},
        {"vCalendar UTC in Berlin summer time", "Europe/Berlin",
         vcs("DTSTART:20240715T100000Z\r\nDTEND:20240715T110000Z\r\n"), com::olVCal, Ole(2024, 7, 15, 12), Ole(2024, 7, 15, 13)},
        {"vCalendar floating", "Asia/Tokyo",
         vcs("DTSTART:20240715T100000\r\nDTEND:20240715T110000\r\n"), com::olVCal, Ole(2024, 7, 15, 10), Ole(2024, 7, 15, 11)},
        {"vCalendar with a calendar offset", "UTC",
         vcs("DTSTART:20240715T100000\r\nDTEND:20240715T110000\r\n", "TZ:-05:00\r\n"), com::olVCal,
         Ole(2024, 7, 15, 15), Ole(2024, 7, 15, 16)},
        {"vCalendar all-day by date", "America/New_York",
         vcs("DTSTART:20240301\r\nDTEND:20240301\r\n"), com::olVCal, Ole(2024, 3, 1), Ole(2024, 3, 2)},
        {"vCalendar all-day by flag", "Europe/Berlin",
         vcs("DTSTART:20240229T230000Z\r\nDTEND:20240301T230000Z\r\nX-MICROSOFT-CDO-ALLDAYEVENT:TRUE\r\n"),
         com::olVCal, Ole(2024, 3, 1), Ole(2024, 3, 2)},
        {"vCalendar text given as iCalendar", "UTC",
         vcs("DTSTART:20240715T100000Z\r\n"), com::olICal, Ole(2024, 7, 15, 10), Ole(2024, 7, 15, 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The zone is set before the import, since both UTC and zoned times are shown in it.
        SetTimeZone(c.tz);
        const auto item = ImportSaved(c.text, c.format);
        // A tolerance of half a second allows for floating-point rounding yet still catches an
        // error of a whole second.
        EXPECT_NEAR(item.Start(), c.start, kSecond / 2);
        EXPECT_NEAR(item.End(), c.end, kSecond / 2);
        // Read back from the store as well.
        const auto stored = session_.GetMessageFromID(item.EntryID(), "").Appointment();
        EXPECT_NEAR(stored.Start(), c.start, kSecond / 2);
        EXPECT_NEAR(stored.End(), c.end, kSecond / 2);
    }
}

TEST_F(CalendarTest, AllDayEventsConvertToVCalendarAndBack)
{
    // Written out while in Berlin.
    SetTimeZone("Europe/Berlin");
    const auto item = ImportSaved("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\nBEGIN:VEVENT\r\nUID:ad\r\n"
                                  "DTSTART;VALUE=DATE:20240301\r\nDTEND;VALUE=DATE:20240302\r\nSUMMARY:Holiday\r\n"
                                  "END:VEVENT\r\nEND:VCALENDAR\r\n");
    const fs::path vcs = temp_ / "day.vcs";
    item.SaveAs(vcs.string(), com::olVCal);
    const auto event = Block(Unfold(Read(vcs)), "VEVENT");
    // The day's midnight in the reader's own time, so that it stays on its date everywhere.
    EXPECT_EQ(ValueOf(event, "DTSTART"), "20240301T000000");
    // The end is the next midnight, exclusive, as in the source.
    EXPECT_EQ(ValueOf(event, "DTEND"), "20240302T000000");
    // The flag marks the two floating midnights as a whole day.
    EXPECT_EQ(ValueOf(event, "X-MICROSOFT-CDO-ALLDAYEVENT"), "TRUE");

    // Reading back in New York still gives 1 March, since floating times are taken as local.
    SetTimeZone("America/New_York");
    // A new appointment receives the import, so nothing carries over from the first item.
    const auto back = Calendar().Items().Add("IPM.Appointment").Appointment();
    back.Import(vcs.string(), com::olVCal);
    EXPECT_DOUBLE_EQ(back.Start(), Ole(2024, 3, 1));
    EXPECT_DOUBLE_EQ(back.End(), Ole(2024, 3, 2));
    const fs::path ics = temp_ / "day.ics";
    back.SaveAs(ics.string(), com::olICal);
    const auto again = Block(Unfold(Read(ics)), "VEVENT");
    // Back in iCalendar, the day becomes a plain date value again.
    EXPECT_EQ(ValueOf(again, "DTSTART"), "20240301");
    EXPECT_EQ(ParamsOf(again, "DTSTART"), ";VALUE=DATE");
}

TEST_F(CalendarTest, HostileFilesFailWithACodeAndLeaveTheItemAsItWas)
{
    // A good import whose subject must survive every failed import below.
    const auto item = ImportSaved(kVcal, com::olVCal, "good.vcs");
    std::string binary;
    // 20000 bytes from a fixed formula, so the junk is the same on every run.
    for (int i = 0; i < 20000; ++i)
        binary += static_cast<char>((i * 7919) % 256);
    struct Case {
        const char* what;
        std::string content;  // empty name: no file at all
        bool create;
        std::int32_t format;
        com::HRESULT code;
    } cases[] = {
        {"missing file", "", false, com::olICal, com::STG_E_FILENOTFOUND},
        {"empty file", "", true, com::olICal, com::VEX_E_NO_EVENT},
        {"no event", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VTODO\r\nSUMMARY:x\r\nEND:VTODO\r\nEND:VCALENDAR\r\n", true,
         com::olICal, com::VEX_E_NO_EVENT},
        {"binary junk", binary, true, com::olICal, com::VEX_E_NO_EVENT},
        {"binary junk as vCalendar", binary, true, com::olVCal, com::VEX_E_NO_EVENT},
        {"start that is no date", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nDTSTART:soon\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
         true, com::olICal, com::VEX_E_PARSE},
        {"vCalendar start that is no date", "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\nDTSTART:tomorrow\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
         true, com::olVCal, com::VEX_E_PARSE},
        {"impossible date", "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\nDTSTART:20240231T100000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
         true, com::olVCal, com::VEX_E_PARSE},
        {"unknown format number", kVcal, true, 5, com::E_INVALIDARG},
        {"blocks nested a thousand deep", [] {
             // A thousand VALARM blocks opened and never closed must end in VEX_E_PARSE.
             std::string deep = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nDTSTART:20240101T100000Z\r\n";
             for (int i = 0; i < 1000; ++i)
                 deep += "BEGIN:VALARM\r\n";
             return deep;
         }(), true, com::olICal, com::VEX_E_PARSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = temp_ / "hostile.dat";
        // Removed first, so that a file left by an earlier case never stands in for a missing one.
        // When `create` is false, no file exists.
        fs::remove(path);
        if (c.create)
            Write("hostile.dat", c.content);
        std::string message;
        // CodeOf runs the call and returns the code it failed with; the error text lands in
        // `message`, which must not be empty.
        EXPECT_EQ(CodeOf([&] { item.Import(path.string(), c.format); }, &message), c.code);
        EXPECT_FALSE(message.empty());
        // The unchanged subject shows that a failed import leaves the item's fields as they were.
        EXPECT_EQ(item.Subject(), "Café meeting");
    }
    // A folder given as the file reports a missing file.
    EXPECT_EQ(CodeOf([&] { item.Import(temp_.string(), com::olICal); }), com::STG_E_FILENOTFOUND) << "a folder";
    // SaveAs into a folder that does not exist reports a missing path rather than a missing file.
    EXPECT_EQ(CodeOf([&] { item.SaveAs((temp_ / "no" / "such" / "folder.ics").string(), com::olICal); }),
              com::STG_E_PATHNOTFOUND);
}

TEST_F(CalendarTest, OddButReadableFilesImport)
{
    // 3 << 20 is 3145728 bytes of 'x'.
    const std::string hugeSummary(3 << 20, 'x');
    // The mark FF FE, then each ASCII byte followed by a zero byte, gives UTF-16 in little-endian
    // order.
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nDTSTART:20240101T100000Z\r\n"
                              "SUMMARY:wide\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")) {
        utf16 += c;
        utf16 += '\0';
    }
    // Every case must import with its subject and a start of 10:00 on 1 January 2024, whatever its
    // encoding, line ends or missing closing lines. The Windows-1252 bytes are not valid UTF-8 and
    // are read as that code page. In the quoted-printable case, "=3d" gives one equals sign, "=zz"
    // stays as written, and the final "=" joins the empty line after it.
    struct Case {
        const char* what;
        std::string content;
        std::int32_t format;
        std::string subject;
    } cases[] = {
        {"a three-megabyte line", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nDTSTART:20240101T100000Z\r\nSUMMARY:"
                                      + hugeSummary + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
         com::olICal, hugeSummary},
        {"UTF-16 with byte-order mark", utf16, com::olICal, "wide"},
        {"UTF-8 with byte-order mark, LF ends", "\xEF\xBB\xBF" "BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\n"
                                                "DTSTART:20240101T100000Z\nSUMMARY:bom\nEND:VEVENT\nEND:VCALENDAR\n",
         com::olICal, "bom"},
        {"Windows-1252 bytes", "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\nDTSTART:20240101T100000Z\r\n"
                               "SUMMARY:Caf\xE9 \x80\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
         com::olVCal, "Café €"},
        {"lower-case quoted-printable hex", "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\nDTSTART:20240101T100000Z\r\n"
                                            "SUMMARY;QUOTED-PRINTABLE;CHARSET=UTF-8:=e2=82=ac=3d=zz=\r\n\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
         com::olVCal, "€==zz"},
        {"lone CR line ends", "BEGIN:VCALENDAR\rVERSION:2.0\rBEGIN:VEVENT\rDTSTART:20240101T100000Z\rSUMMARY:cr\r"
                              "END:VEVENT\rEND:VCALENDAR\r",
         com::olICal, "cr"},
        {"event never closed", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nDTSTART:20240101T100000Z\r\nSUMMARY:open\r\n",
         com::olICal, "open"},
        {"no calendar around the event", "BEGIN:VEVENT\r\nDTSTART:20240101T100000Z\r\nSUMMARY:bare\r\nEND:VEVENT\r\n",
         com::olICal, "bare"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto item = ImportSaved(c.content, c.format);
        EXPECT_EQ(item.Subject(), c.subject);
        EXPECT_DOUBLE_EQ(item.Start(), Ole(2024, 1, 1, 10));
        // Whatever came in can be written in both formats.
        const fs::path ics = temp_ / "odd.ics", vcs = temp_ / "odd.vcs";
        // Both exports must hold a VEVENT, whatever form the input had.
        item.SaveAs(ics.string(), com::olICal);
        item.SaveAs(vcs.string(), com::olVCal);
        EXPECT_FALSE(Block(Unfold(Read(ics)), "VEVENT").empty());
        EXPECT_FALSE(Block(Unfold(Read(vcs)), "VEVENT").empty());
    }
}

TEST_F(CalendarTest, AnEventWithoutAStartImportsAndKeepsNoTime)
{
    const std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\n"
                             "UID:nostart\r\nDTSTAMP:20240101T000000Z\r\nSUMMARY:Open time\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    const auto item = ImportSaved(text);
    EXPECT_EQ(item.Subject(), "Open time");
    // Without DTSTART the start stays 0.0 rather than taking a filled-in date.
    EXPECT_EQ(item.Start(), 0.0);
    // A restriction on Start finds nothing, so the item sits on no date.
    EXPECT_EQ(Calendar().Items().Restrict("Start > '1900-01-01'").Count(), 0);
    const fs::path ics = temp_ / "nostart.ics", vcs = temp_ / "nostart.vcs";
    item.SaveAs(ics.string(), com::olICal);
    // With no start to rewrite, the iCalendar event comes back line for line and in order.
    EXPECT_EQ(Block(Unfold(Read(ics)), "VEVENT"), Block(Unfold(text), "VEVENT"));
    item.SaveAs(vcs.string(), com::olVCal);
    const auto event = Block(Unfold(Read(vcs)), "VEVENT");
    EXPECT_EQ(ValueOf(event, "SUMMARY"), "Open time");
    // The vCalendar output leaves DTSTART out rather than writing a zero time.
    EXPECT_EQ(ValueOf(event, "DTSTART"), "\x01 missing");
}

TEST_F(CalendarTest, AppointmentsWithoutCalendarTextAreWrittenFromTheirFields)
{
    // Added and saved without any import, so the item holds no calendar text.
    const auto item = Calendar().Items().Add("IPM.Appointment").Appointment();
    item.Save();
    const fs::path out = temp_ / "plain.ics";
    item.SaveAs(out.string(), com::olICal);
    const auto event = Block(Unfold(Read(out)), "VEVENT");
    // The UID is taken from the entry id.
    EXPECT_EQ(ValueOf(event, "UID"), item.EntryID());
    EXPECT_NE(ValueOf(event, "DTSTART"), "\x01 missing");
    // A format number other than the two known ones is refused with E_INVALIDARG.
    EXPECT_EQ(CodeOf([&] { item.SaveAs(out.string(), 9); }), com::E_INVALIDARG);
}

// Real calendars from public corpora: every first event that imports comes back whole.
TEST_F(CalendarTest, CorpusCalendarsComeBackWhole)
{
    const fs::path corpus = fs::path(OSTREL_SHARED_DIR) / "corpus";
    // A missing corpus skips the test instead of failing it.
    if (!fs::exists(corpus))
        GTEST_SKIP() << "the shared calendar corpus is not present";
    int roundTrips = 0, refused = 0;
    for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
        const std::string ext = Upper(entry.path().extension().string());
        // Extensions are compared upper-cased, so .ics and .ICS both count.
        if (!entry.is_regular_file() || (ext != ".ICS" && ext != ".VCS"))
            continue;
        SCOPED_TRACE(entry.path().string());
        const bool vcal = ext == ".VCS";
        const auto item = Calendar().Items().Add("IPM.Appointment").Appointment();
        try {
            item.Import(entry.path().string(), vcal ? com::olVCal : com::olICal);
        } catch (const ostrel::EOleSysError& e) {
            // Refusals are reasoned: no event, or no readable start.
            EXPECT_TRUE(e.ErrorCode() == com::VEX_E_NO_EVENT || e.ErrorCode() == com::VEX_E_PARSE) << e.what();
            // Refused files are counted but do not go round.
            ++refused;
            continue;
        }
        const std::string source = Read(entry.path());
        const auto sourceLines = Unfold(source);
        // The format written back follows the VERSION:1.0 line rather than the extension, so a
        // .ics file holding vCalendar text is written back as vCalendar.
        const bool sourceIsVcal = std::find_if(sourceLines.begin(), sourceLines.end(), [](const std::string& l) {
                                      return Upper(l) == "VERSION:1.0";
                                  }) != sourceLines.end();
        const fs::path same = temp_ / "same.out";
        item.SaveAs(same.string(), sourceIsVcal ? com::olVCal : com::olICal);
        // Every line of the first event comes back, compared unfolded. Re-encoded copies are
        // compared by the cases of their own above.
        const bool reencoded = entry.path().string().find("/derived/") != std::string::npos;
        // Only valid UTF-8 without stray CR is compared line for line. Other files are checked
        // only for a converted event below.
        if (!reencoded && IsCleanUtf8(source)) {
            // A line without a colon is no property and is not expected back.
            std::vector<std::string> expected;
            // The series' own event is the expected one, so a file that starts with an override is
            // compared against its master.
            for (const std::string& line : SeriesBlock(Unfold(source)))
                if (line.find(':') != std::string::npos)
                    expected.push_back(line);
            std::vector<std::string> got = Block(Unfold(Read(same)), "VEVENT");
            // An event without a UID comes back with the one the store gave it.
            if (ValueOf(expected, "UID") == "\x01 missing") {
                const auto given = std::find_if(got.begin(), got.end(), [](const std::string& l) { return l.rfind("UID:", 0) == 0; });
                ASSERT_NE(given, got.end());
                // 4 for "UID:" plus 32 characters of value. The line is then removed, so the
                // comparison sees only source lines.
                EXPECT_EQ(given->size(), 4u + 32u) << *given;
                got.erase(given);
            }
            EXPECT_EQ(Sorted(got), Sorted(expected));
        }
        const fs::path other = temp_ / "other.out";
        item.SaveAs(other.string(), sourceIsVcal ? com::olICal : com::olVCal);
        const auto converted = Block(Unfold(Read(other)), "VEVENT");
        EXPECT_FALSE(converted.empty());
        // A start in the source's first event, taken by Block rather than SeriesBlock, must
        // survive conversion to the other format.
        if (ValueOf(Block(sourceLines, "VEVENT"), "DTSTART") != "\x01 missing") {
            EXPECT_NE(ValueOf(converted, "DTSTART"), "\x01 missing");
        }
        ++roundTrips;
    }
    // Requires more than 50 round trips, so an absent or mostly refused set of files fails.
    EXPECT_GT(roundTrips, 50);
    std::cout << roundTrips << " calendars went round, " << refused << " were refused\n";
}

std::string VCalendarText(const std::string& body)
{
    // Wraps body lines in a vCalendar event with a fixed UID, a one-hour UTC start and end, and a
    // SUMMARY. The body must end in CR LF.
    return "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nPRODID:-//Ostrel tests//EN\r\nBEGIN:VEVENT\r\nUID:v1\r\n"
           "DTSTART:20050521T100000Z\r\nDTEND:20050521T110000Z\r\nSUMMARY:Series\r\n" + body
         + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

std::string ICalendarText(const std::string& body)
{
    // iCalendar counterpart with a DTSTAMP and no SUMMARY, so callers add their own.
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Ostrel tests//EN\r\nBEGIN:VEVENT\r\nUID:i1\r\n"
           "DTSTAMP:20240301T120000Z\r\nDTSTART:20240315T100000Z\r\nDTEND:20240315T110000Z\r\n" + body
         + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// What a conversion cannot carry as it stands is noted in the store's log beside the profile,
// for the operation and file it happened in; an operation with nothing to note writes nothing.
TEST_F(CalendarTest, ConversionNotesGoToTheStoreLog)
{
    // The log is the profile's path with ".log" added.
    const fs::path log = profile_.string() + ".log";
    // A weekly rule with a count has an exact vCalendar form, so this SaveAs must leave no log at
    // all.
    const auto plain = ImportSaved(ICalendarText("SUMMARY:Plain\r\nRRULE:FREQ=WEEKLY;COUNT=3\r\n"), com::olICal, "plain.ics");
    plain.SaveAs((temp_ / "plain.vcs").string(), com::olVCal);
    EXPECT_FALSE(fs::exists(log)) << Read(log);

    // The last weekday of the month needs BYSETPOS, which the vCalendar rule cannot express.
    const auto item = ImportSaved(
        ICalendarText("SUMMARY:Last workday\r\nRRULE:FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1\r\n"), com::olICal,
        "rule.ics");
    const fs::path vcs = temp_ / "rule.vcs";
    item.SaveAs(vcs.string(), com::olVCal);
    const std::string text = Read(log);
    // The note names the operation and the quoted output path.
    EXPECT_NE(text.find("SaveAs of \"" + vcs.string() + "\": The iCalendar rule"), std::string::npos) << text;
    EXPECT_NE(text.find("has no exact vCalendar form"), std::string::npos) << text;
    // A single newline in the whole log shows that exactly one note was written.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

// One small calendar per kind of loss once seen in real files. Each goes through Import and
// SaveAs into the other format and back; the iCalendar side is read by python3-icalendar, the
// vCalendar side by comparing its property lines.
TEST_F(CalendarTest, EachKindOfLossSeenInRealFilesIsGone)
{
    // `temp_` serves as the working folder for the probe.
    if (!IndependentReaderAvailable(temp_))
        GTEST_SKIP() << "/usr/bin/python3 with python3-icalendar is not installed";
    struct Case {
        const char* what;
        bool vcal;                  // the fixture's format
        std::string text;
        std::vector<std::pair<std::string, std::string>> icalChecks;  // expression, printed value
        std::vector<std::string> vcalLines;  // unfolded lines the vCalendar output holds
        std::vector<std::pair<std::string, std::string>> vcalValues = {};  // name, decoded value
    } cases[] = {
        {"a yearly rule by day of the year (KOrganizer)", true, VCalendarText("RRULE:YD1 141 #17\r\n"),
         {{"ev['RRULE'].to_ical().decode()", "FREQ=YEARLY;COUNT=17;BYYEARDAY=141"}},
         {"RRULE:YD1 141 #17"}},
        {"monthly by position, with lists and an end date", true,
         VCalendarText("RRULE:MP2 1+ MO TU 1- FR 20051231T000000Z\r\n"),
         {{"ev['RRULE'].to_ical().decode()", "FREQ=MONTHLY;UNTIL=20051231T000000Z;INTERVAL=2;BYDAY=1MO,1TU,-1FR"}},
         {"RRULE:MP2 1+ MO TU 1- FR 20051231T000000Z"}},
        {"days of the month from the end, for ever", true, VCalendarText("RRULE:MD1 1 LD 2- #0\r\n"),
         {{"ev['RRULE'].to_ical().decode()", "FREQ=MONTHLY;BYMONTHDAY=1,-1,-2"}},
         {"RRULE:MD1 1 LD 2- #0"}},
        {"a rule with $ marks is converted and kept as written", true, VCalendarText("RRULE:W1 MO$ TH #4\r\n"),
         {{"ev['RRULE'].to_ical().decode()", "FREQ=WEEKLY;COUNT=4;BYDAY=MO,TH"},
          {"ev['X-VCAL-RRULE']", "W1 MO$ TH #4"}},
         {"RRULE:W1 MO$ TH #4"}},
        {"two rules in one event, one of them vCalendar only", true,
         VCalendarText("RRULE:YD1 141 #17\r\nRRULE:MD1 1$ #0\r\n"),
         {{"[r.to_ical().decode() for r in ev['RRULE']]",
           "['FREQ=YEARLY;COUNT=17;BYYEARDAY=141', 'FREQ=MONTHLY;BYMONTHDAY=1']"},
          {"ev['X-VCAL-RRULE']", "MD1 1$ #0"}},
         {"RRULE:YD1 141 #17", "RRULE:MD1 1$ #0"}},
        {"an iCalendar rule vCalendar cannot say", false,
         ICalendarText("SUMMARY:Last workday\r\nRRULE:FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1\r\n"),
         {{"ev['RRULE'].to_ical().decode()", "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1"}},
         {"X-ICAL-RRULE:FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1"}},
        {"attendees and the organizer of a phone's vCalendar", true,
         VCalendarText("ATTENDEE;ROLE=ORGANIZER;STATUS=CONFIRMED:boss@example.org\r\n"
                       "ATTENDEE;STATUS=NEEDS ACTION;RSVP=YES;EXPECT=REQUIRE:John Smith <js@example.org>\r\n"
                       "ATTENDEE;ROLE=OWNER:mailto:own@example.org\r\n"
                       "ATTENDEE;CN=Ann Lee;TYPE=INTERNET:ann@example.org\r\n"),
         {{"ev['ORGANIZER']", "mailto:boss@example.org"},
          {"ev['ORGANIZER'].params['X-VCAL-STATUS']", "CONFIRMED"},
          {"[str(a) for a in ev['ATTENDEE']]",
           "['mailto:js@example.org', 'mailto:own@example.org', 'mailto:ann@example.org']"},
          {"sorted(ev['ATTENDEE'][2].params.items())", "[('CN', 'Ann Lee'), ('X-VCAL-TYPE', 'INTERNET')]"},
          {"sorted(ev['ATTENDEE'][0].params.items())",
           "[('CN', 'John Smith'), ('PARTSTAT', 'NEEDS-ACTION'), ('ROLE', 'REQ-PARTICIPANT'), ('RSVP', 'TRUE')]"},
          {"ev['ATTENDEE'][1].params['X-VCAL-ROLE']", "OWNER"}},
         {"ATTENDEE;ROLE=ORGANIZER;STATUS=CONFIRMED:boss@example.org",
          "ATTENDEE;STATUS=NEEDS ACTION;RSVP=YES;EXPECT=REQUIRE:John Smith <js@example.org>",
          "ATTENDEE;ROLE=OWNER:own@example.org", "ATTENDEE;TYPE=INTERNET:Ann Lee <ann@example.org>"}},
        {"iCalendar attendees with parameters vCalendar lacks", false,
         ICalendarText("SUMMARY:Review\r\nORGANIZER;CN=Jane Doe:mailto:jane@example.org\r\n"
                       "ATTENDEE;CUTYPE=ROOM;ROLE=OPT-PARTICIPANT;PARTSTAT=TENTATIVE;CN=Room 4:mailto:r4@example.org\r\n"),
         {{"ev['ORGANIZER'].params['CN']", "Jane Doe"},
          {"sorted(ev['ATTENDEE'].params.items())",
           "[('CN', 'Room 4'), ('CUTYPE', 'ROOM'), ('PARTSTAT', 'TENTATIVE'), ('ROLE', 'OPT-PARTICIPANT')]"}},
         {"ATTENDEE;ROLE=ORGANIZER:Jane Doe <jane@example.org>",
          "ATTENDEE;X-ICAL-CUTYPE=ROOM;EXPECT=REQUEST;STATUS=TENTATIVE:Room 4 <r4@example.org>"}},
        {"text keeps its blanks (iCalendar)", false,
         ICalendarText("SUMMARY: TEST Syd \r\nLOCATION:  \r\nCOMMENT:Seen\\, noted\r\n"),
         {{"repr(str(ev['SUMMARY']))", "' TEST Syd '"}, {"repr(str(ev['LOCATION']))", "'  '"},
          {"str(ev['COMMENT'])", "Seen, noted"}},
         {"SUMMARY;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8: TEST Syd=20",
          "LOCATION;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8: =20", "X-ICAL-COMMENT:Seen, noted"}},
        {"text keeps its blanks (vCalendar)", true,
         "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\nDTSTART:20240315T100000Z\r\n"
         "SUMMARY: TEST Syd\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
         {{"repr(str(ev['SUMMARY']))", "' TEST Syd'"}},
         {"SUMMARY: TEST Syd"}},
        {"UTF-8 with a stray byte stays UTF-8", false,
         ICalendarText("SUMMARY:2005\xE5\xB9\xB4\xE6\x97\xA5\xE6\x9C\xAC \x81\xE4\xBC\x9A\r\n"),
         {{"str(ev['SUMMARY'])", "2005年日本 \xC2\x81会"}},
         {},
         {{"SUMMARY", "2005年日本 \xC2\x81会"}}},
        {"an all-day event stays on its date", false,
         "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\nBEGIN:VEVENT\r\nUID:d1\r\nDTSTAMP:20240301T000000Z\r\n"
         "DTSTART;VALUE=DATE:20240301\r\nDTEND;VALUE=DATE:20240302\r\nSUMMARY:Day\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
         {{"ev['DTSTART'].to_ical().decode()", "20240301"}, {"ev['DTEND'].to_ical().decode()", "20240302"}},
         {"DTSTART:20240301T000000", "DTEND:20240302T000000", "X-MICROSOFT-CDO-ALLDAYEVENT:TRUE"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // In a zone far from UTC, so that a day written as an instant would move.
        SetTimeZone("Pacific/Auckland");
        // The file name given to the import matches the fixture's format.
        const auto item = ImportSaved(c.text, c.vcal ? com::olVCal : com::olICal, c.vcal ? "in.vcs" : "in.ics");
        const fs::path ics = temp_ / "out.ics", vcs = temp_ / "out.vcs";
        // Straight to the other format, then back into the first through a new item.
        if (c.vcal) {
            // For a vCalendar fixture, `ics` is the direct conversion and `vcs` comes from a new
            // item reading that back.
            item.SaveAs(ics.string(), com::olICal);
            // The second import happens in a different zone far from the first, so a time kept as
            // an instant of the first zone would show up shifted.
            SetTimeZone("America/Los_Angeles");
            ImportSaved(Read(ics), com::olICal, "again.ics").SaveAs(vcs.string(), com::olVCal);
        } else {
            // For an iCalendar fixture the roles swap: `vcs` is the direct conversion and `ics` is
            // the round trip.
            item.SaveAs(vcs.string(), com::olVCal);
            SetTimeZone("America/Los_Angeles");
            ImportSaved(Read(vcs), com::olVCal, "again.vcs").SaveAs(ics.string(), com::olICal);
        }
        // Traced for the rule cases: "YD1 141 #17" is yearly with interval 1, on day 141 of the
        // year, 17 times, giving FREQ=YEARLY;COUNT=17;BYYEARDAY=141. "MD1 1 LD 2- #0" is monthly
        // on day 1, the last day and the second-to-last, and "#0" leaves out any COUNT.
        for (const auto& [expression, expected] : c.icalChecks)
            EXPECT_EQ(PythonReads(ics, expression), expected) << expression;
        const auto lines = Block(Unfold(Read(vcs)), "VEVENT");
        // Each expected line must appear exactly; on failure the whole file is printed.
        for (const std::string& line : c.vcalLines)
            EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << Read(vcs);
        // These are compared after soft breaks and quoted-printable are undone.
        for (const auto& [name, value] : c.vcalValues)
            EXPECT_EQ(VcalValue(Read(vcs), name), value) << name;
        // The first item's subject must equal the source's summary, decoded from the vCalendar
        // fixture or read independently from the iCalendar file.
        EXPECT_EQ(item.Subject(), c.vcal ? VcalValue(c.text, "SUMMARY") : PythonReads(ics, "ev['SUMMARY']"));
    }
}

// The text properties of every corpus event that python3-icalendar (or, for vCalendar, the
// script's own small reader) can read come back from SaveAs in the same format, and in the
// other format as far as it has a place for them. Read independently of the store.
TEST_F(CalendarTest, CorpusTextPropertiesComeBackInBothFormats)
{
    const fs::path corpus = fs::path(OSTREL_SHARED_DIR) / "corpus";
    if (!fs::exists(corpus))
        GTEST_SKIP() << "the shared calendar corpus is not present";
    if (!IndependentReaderAvailable(temp_))
        GTEST_SKIP() << "/usr/bin/python3 with python3-icalendar is not installed";
    std::string manifest;
    int n = 0;
    std::vector<fs::path> files;
    // All entries are collected and sorted first, so the numbering of the outputs and the
    // manifest's order are the same on every run.
    for (const auto& entry : fs::recursive_directory_iterator(corpus))
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& path : files) {
        const std::string ext = Upper(path.extension().string());
        // Folders and other extensions are skipped after sorting, so `n` counts only imported
        // files.
        if (!fs::is_regular_file(path) || (ext != ".ICS" && ext != ".VCS"))
            continue;
        const auto item = Calendar().Items().Add("IPM.Appointment").Appointment();
        try {
            item.Import(path.string(), ext == ".VCS" ? com::olVCal : com::olICal);
        } catch (const ostrel::EOleSysError&) {
            continue;  // refusals are checked by the case above
        }
        // The source is decoded with DecodeText before unfolding, so the VERSION:1.0 search runs
        // on the decoded text.
        const auto sourceLines = Unfold(ostrel::platform::DecodeText(Read(path)));
        const bool vcal = std::find_if(sourceLines.begin(), sourceLines.end(), [](const std::string& l) {
                              return Upper(l) == "VERSION:1.0";
                          }) != sourceLines.end();
        const std::string own = vcal ? "vcs" : "ics", other = vcal ? "ics" : "vcs";
        // `n` gives each imported source its own pair of output files.
        const fs::path same = temp_ / (std::to_string(n) + ".same." + own);
        const fs::path converted = temp_ / (std::to_string(n) + ".other." + other);
        ++n;
        item.SaveAs(same.string(), vcal ? com::olVCal : com::olICal);
        item.SaveAs(converted.string(), vcal ? com::olICal : com::olVCal);
        // One tab-separated manifest line per imported file: the source, its format, the
        // same-format output, that format again, the converted output and its format.
        manifest += path.string() + "\t" + own + "\t" + same.string() + "\t" + own + "\t" + converted.string() + "\t"
                  + other + "\n";
    }
    const std::vector<std::string> results = RunIndependentComparison(manifest);
    int whole = 0, skipped = 0;
    std::map<std::string, bool> sourcesWhole;
    for (const std::string& line : results) {
        // SKIP lines are only counted, never checked.
        if (line.rfind("SKIP ", 0) == 0) {
            ++skipped;
            continue;
        }
        const bool ok = line.rfind("OK ", 0) == 0;
        EXPECT_TRUE(ok) << line;
        // The source is the text between the first and second blank: "OK /c/a.ics rest" gives
        // "/c/a.ics".
        const std::string source = line.substr(line.find(' ') + 1, line.find(' ', line.find(' ') + 1) - line.find(' ') - 1);
        // emplace keeps the first entry for a source, and &= makes one failing line mark the whole
        // source as not whole.
        sourcesWhole.emplace(source, true).first->second &= ok;
    }
    for (const auto& [source, ok] : sourcesWhole)
        whole += ok ? 1 : 0;
    // Requires more than 100 distinct sources in the results.
    EXPECT_GT(sourcesWhole.size(), 100u);
    std::cout << whole << " of " << sourcesWhole.size() << " calendars kept every text property in both formats ("
              << skipped << " not readable independently)\n";
}

} // namespace
} // namespace storetest

// What SaveAs writes, read independently of the store: a recurring series with changed occurrences
// is one appointment, written back in both formats, every occurrence compared with an expansion
// of the source (series_occurrences.py: python3-icalendar with dateutil's rrule, and a strict
// vCalendar 1.0 reading); every iCalendar text has a UID, the same on every export; vCalendar
// text reads back as written under vCalendar's own unfolding.
#include "tests/store/SeriesFixtures.h"
#include "tests/store/StoreTestSupport.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <vector>

namespace storetest {
namespace {

using namespace seriestest;

// Fixture for the series tests; both helpers below pass the fixture's own temp_ directory, so a
// test names only the mode, the files and the UID.
class SeriesTest : public StoreFixture {
protected:
    // Hands mode, files and uid unchanged to IndependentSeriesReading together with temp_; an
    // empty uid is passed on as it is.
    std::vector<std::string> Independent(const std::string& mode, const std::vector<fs::path>& files,
                                         const std::string& uid = {})
    {
        return IndependentSeriesReading(mode, files, temp_, uid);
    }

    // The one value of an expression over the first event of an iCalendar file (python3-icalendar).
    std::string PythonReads(const fs::path& ics, const std::string& expression)
    {
        // The script parses the file named by argv[1], takes the first VEVENT that walk yields,
        // and prints str() of the expression with no newline, so the output compares directly with
        // a plain string. The expression is pasted into the Python source, so it must be a valid
        // expression over ev.
        const std::string script = "import icalendar, sys\n"
                                   "cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())\n"
                                   "ev = next(iter(cal.walk('VEVENT')))\n"
                                   "sys.stdout.write(str(" + expression + "))\n";
        // The file path is passed as an argument rather than pasted into the script, so no quoting
        // of the path is needed.
        const auto result = ostrel::testing::RunProcess({kPython, "-c", script, ics.string()}, {}, temp_);
        // EXPECT, not ASSERT, because gtest's ASSERT only works in functions returning void. A
        // failing expression, such as a missing property, is reported with its stderr, and the
        // caller gets whatever was printed.
        EXPECT_EQ(result.exitStatus, 0) << expression << ": " << result.err;
        return result.out;
    }

    bool ReaderAvailable() { return SeriesReaderAvailable(temp_); }
};

// Each case imports one file through the store, expects exactly one new appointment with the
// series' subject, then checks three exports against the independent reading of the source:
// iCalendar, vCalendar, and iCalendar again after reading the vCalendar back.
TEST_F(SeriesTest, ASeriesWithItsChangedOccurrencesTravelsWhole)
{
    if (!ReaderAvailable())
        GTEST_SKIP() << "/usr/bin/python3 with python3-icalendar and python3-dateutil is not installed";
    // Counts of the cases written out here: UNTIL 1 March from Monday 8 January gives 8 Mondays,
    // and the EXDATE of 12 February leaves 7, because changed occurrences replace their own and
    // add none. COUNT=4 less one EXDATE gives 3. A changed occurrence whose series is absent
    // counts as 1.
    struct Case {
        const char* what;
        std::string text;
        std::string uid;       // the series the appointment is
        std::string subject;   // the appointment's subject: the series' own
        int occurrences;       // as the independent reader counts them
    } cases[] = {
        {"a moved occurrence after its series", CalendarText(kBerlin + kWeekly + kMoved), "weekly@ostrel.test", "Weekly", 8},
        {"a moved occurrence before its series", CalendarText(kBerlin + kMoved + kWeekly), "weekly@ostrel.test", "Weekly", 8},
        {"a moved occurrence far from its series",
         CalendarText(kBerlin + kWeekly + Other(1) + Other(2) + Other(3) + Other(4) + kMoved), "weekly@ostrel.test", "Weekly",
         8},
        {"two series interleaved: the first one's own", CalendarText(kBerlin + kWeekly + kDaily + kMoved + kDailyLate),
         "weekly@ostrel.test", "Weekly", 8},
        {"a changed occurrence without its series stands alone", CalendarText(kBerlin + kMoved + Other(1)),
         "weekly@ostrel.test", "Weekly (moved)", 1},
        {"a changed occurrence in another calendar of the file, with that calendar's zone",
         CalendarText(kBerlin + kWeekly) + CalendarText(kOfficeZone + kLateInOffice), "weekly@ostrel.test", "Weekly", 8},
        {"several changed occurrences and a cancelled one",
         CalendarText(kBerlin
                  + Event("UID:weekly@ostrel.test\r\nDTSTART;TZID=Europe/Berlin:20240108T100000\r\n"
                          "DTEND;TZID=Europe/Berlin:20240108T110000\r\nRRULE:FREQ=WEEKLY;UNTIL=20240301T000000Z\r\n"
                          "EXDATE;TZID=Europe/Berlin:20240212T100000\r\nSUMMARY:Weekly\r\n")
                  + kMoved
                  + Event("UID:weekly@ostrel.test\r\nRECURRENCE-ID;TZID=Europe/Berlin:20240108T100000\r\n"
                          "DTSTART;TZID=Europe/Berlin:20240108T080000\r\nDTEND;TZID=Europe/Berlin:20240108T090000\r\n"
                          "SUMMARY:Weekly (early)\r\nLOCATION:Room 2\r\n")
                  + Event("UID:weekly@ostrel.test\r\nRECURRENCE-ID;TZID=Europe/Berlin:20240129T100000\r\n"
                          "DTSTART;TZID=Europe/Berlin:20240129T100000\r\nDTEND;TZID=Europe/Berlin:20240129T120000\r\n"
                          "SUMMARY:Weekly (longer)\r\n")),
         "weekly@ostrel.test", "Weekly", 7},
        {"a cancelled occurrence only",
         CalendarText(kBerlin
                  + Event("UID:weekly@ostrel.test\r\nDTSTART;TZID=Europe/Berlin:20240108T100000\r\n"
                          "DTEND;TZID=Europe/Berlin:20240108T110000\r\nRRULE:FREQ=WEEKLY;COUNT=4\r\n"
                          "EXDATE;TZID=Europe/Berlin:20240115T100000\r\nSUMMARY:Weekly\r\n")),
         "weekly@ostrel.test", "Weekly", 3},
        {"an all-day series with a day moved", CalendarText(kDaysOff + kDayOffMoved), "days@ostrel.test", "Day off", 4},
    };
    // The output paths are the same for every case, so each case overwrites the files of the one
    // before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path source = Write("source.ics", c.text);
        // Filtering by the case's UID drops the Other events in the source, so expected holds only
        // this series' lines.
        const std::vector<std::string> expected = Independent("ics", {source}, c.uid);
        // Checks the reader against the case before the store is tested; an ASSERT failure ends
        // the whole test, skipping the cases after it.
        ASSERT_EQ(expected.size(), static_cast<std::size_t>(c.occurrences)) << c.text;

        // Items imported by earlier cases stay in the calendar, so the count check is made
        // relative to the count before this import.
        const std::size_t before = static_cast<std::size_t>(Calendar().Items().Count());
        const auto item = ImportSaved(c.text);
        // Exactly one item per import, even when the file also holds unrelated events or a second
        // series.
        EXPECT_EQ(static_cast<std::size_t>(Calendar().Items().Count()), before + 1);
        EXPECT_EQ(item.Subject(), c.subject);

        const fs::path ics = temp_ / "out.ics", vcs = temp_ / "out.vcs", again = temp_ / "again.ics";
        item.SaveAs(ics.string(), com::olICal);
        item.SaveAs(vcs.string(), com::olVCal);
        // The export is read without a UID filter against the filtered expectation, so it must
        // hold this series' occurrences and nothing else.
        EXPECT_EQ(Independent("ics", {ics}), expected) << Read(ics);
        // A vCalendar reader: the series with an EXDATE per changed occurrence, and each changed
        // occurrence as an event of its own.
        EXPECT_EQ(Independent("vcs", {vcs}), Independent("vcs-expected", {source}, c.uid)) << Read(vcs);
        // Our own reader reads the vCalendar text as the same series again.
        const auto back = ImportSaved(Read(vcs), com::olVCal, "back.vcs");
        // The subject must survive the vCalendar round trip as the series' own, not a changed
        // occurrence's.
        EXPECT_EQ(back.Subject(), c.subject);
        back.SaveAs(again.string(), com::olICal);
        // Only passes if the store's vCalendar reader joins the series and its separate
        // changed-occurrence events back into one series.
        EXPECT_EQ(Independent("ics", {again}), expected) << Read(again);
    }
}

// An event imported without a UID is given one, once: every export writes the same, in both
// formats. A UID that was written is kept as written.
TEST_F(SeriesTest, EveryICalendarTextHasAUidThatStaysTheSame)
{
    // Only the first export is read with Python; the second and the vCalendar export are compared
    // with the UID found there.
    if (!ReaderAvailable())
        GTEST_SKIP() << "/usr/bin/python3 with python3-icalendar and python3-dateutil is not installed";
    // An empty expected means no UID was given, so the test can only check the length of the one
    // the store made.
    struct Case {
        const char* what;
        bool vcal;
        std::string uidLines;  // as written in the source
        std::string expected;  // the UID every export has; empty: one the store made
    } cases[] = {
        {"missing", false, "", ""},
        {"missing in a vCalendar text", true, "", ""},
        {"empty", false, "UID:\r\n", ""},
        {"only its alarm has one", false,
         "BEGIN:VALARM\r\nUID:alarm-1\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nDESCRIPTION:Call\r\nEND:VALARM\r\n", ""},
        {"present", false, "UID:040000008200E00074C5B7101A82E00800000000@exchange\r\n",
         "040000008200E00074C5B7101A82E00800000000@exchange"},
        {"present and odd: blanks, escaped separators, non-ASCII, folded", false,
         "UID:{6F2B1A}/Room 4+5=ok\\; really\\, it's \xC3\xA9t\xC3\xA9 @example.org and long enough to\r\n"
         "  be folded on writing\r\n",
         "{6F2B1A}/Room 4+5=ok; really, it's \xC3\xA9t\xC3\xA9 @example.org and long enough to be folded on writing"},
        {"present in a vCalendar text", true, "UID:phone-17\r\n", "phone-17"},
    };
    // The cases cover the UID being absent, empty, present only inside a VALARM, or present. In
    // the folded case, the line end and one blank are removed, leaving "to be", and the escaped
    // separators come back as plain ";" and ",".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The UID lines go first in the event, before DTSTART, so an alarm component in uidLines
        // sits inside the VEVENT.
        const std::string text = c.vcal
            ? "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\n" + c.uidLines
                  + "DTSTART:20240301T100000Z\r\nDTEND:20240301T110000Z\r\nSUMMARY:Call\r\nEND:VEVENT\r\n"
                    "END:VCALENDAR\r\n"
            : CalendarText(Event(c.uidLines + "DTSTART:20240301T100000Z\r\nDTEND:20240301T110000Z\r\nSUMMARY:Call\r\n"));
        // The file name's extension matches the format given, one per case.
        const auto item = ImportSaved(text, c.vcal ? com::olVCal : com::olICal, c.vcal ? "in.vcs" : "in.ics");
        const fs::path first = temp_ / "first.ics", second = temp_ / "second.ics", vcs = temp_ / "out.vcs";
        item.SaveAs(first.string(), com::olICal);
        const std::string uid = PythonReads(first, "ev['UID']");
        // A made UID is checked only by length: any 32 characters pass.
        if (c.expected.empty())
            EXPECT_EQ(uid.size(), 32u) << uid;
        else
            EXPECT_EQ(uid, c.expected);
        // recursive=False counts only the event's own properties, so the alarm's UID is not
        // counted and the event must carry exactly one UID.
        EXPECT_EQ(PythonReads(first, "sum(1 for n, v in ev.property_items(recursive=False) if n == 'UID')"), "1");
        // The same UID from the item found again in the store, in both formats.
        const auto found = Calendar().Items().Item(Calendar().Items().Count()).Appointment();
        // Items are numbered from 1, so Item(Count()) is taken to be the latest import; the
        // EntryID check makes sure it is this case's item before its exports are compared.
        ASSERT_EQ(found.EntryID(), item.EntryID());
        found.SaveAs(second.string(), com::olICal);
        // The same UID from a second export shows the made UID is kept with the item rather than
        // made anew on each export.
        EXPECT_EQ(PythonReads(second, "ev['UID']"), uid);
        found.SaveAs(vcs.string(), com::olVCal);
        const std::vector<std::string> vcal = Independent("vcs", {vcs});
        ASSERT_EQ(vcal.size(), 1u);
        // rfind with position 0 is a prefix test: the single vCalendar line must begin with the
        // SERIES tag and this UID.
        EXPECT_EQ(vcal[0].rfind("SERIES|" + uid + "|", 0), 0u) << vcal[0];
    }
}

TEST_F(SeriesTest, TextStoredWithoutAUidIsWrittenWithTheItemsOwn)
{
    // Both items are imported normally, then stripped of their UID in the database to match the
    // older state.
    if (!ReaderAvailable())
        GTEST_SKIP() << "/usr/bin/python3 with python3-icalendar and python3-dateutil is not installed";
    // Items stored before every import was given a UID: their text has none, in either format.
    const std::string body = "DTSTART:20240301T100000Z\r\nDTEND:20240301T110000Z\r\nSUMMARY:Call\r\n";
    const auto ical = ImportSaved(CalendarText(Event(body)), com::olICal, "in.ics");
    const auto vcal = ImportSaved("BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\n" + body
                                      + "END:VEVENT\r\nEND:VCALENDAR\r\n",
                                  com::olVCal, "in.vcs");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(profile_.c_str(), &db), SQLITE_OK);
        // In SQLite every SET expression reads the row's old values, so uid inside replace() is
        // still the stored UID while uid is set to NULL. The UID line is removed whether it ends
        // in CR LF or in LF alone.
        EXPECT_EQ(sqlite3_exec(db,
                               "UPDATE items SET uid=NULL, calendar_text=replace(replace(calendar_text, "
                               "'UID:' || uid || char(13, 10), ''), 'UID:' || uid || char(10), '')",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        // Both imported rows change; the statement has no WHERE, and the count check at 190
        // confirms no other items exist.
        EXPECT_EQ(sqlite3_changes(db), 2);
        // Closed before the store reads the items again.
        sqlite3_close(db);
    }
    const fs::path ics = temp_ / "out.ics", vcs = temp_ / "out.vcs";
    const auto items = Calendar().Items();
    ASSERT_EQ(items.Count(), 2);
    for (int i = 1; i <= 2; ++i) {
        const auto found = items.Item(i).Appointment();
        const std::string entryId = found.EntryID();
        // Items come back in an order not relied on, so each is matched against either import.
        ASSERT_TRUE(entryId == ical.EntryID() || entryId == vcal.EntryID()) << entryId;
        found.SaveAs(ics.string(), com::olICal);
        // With no UID stored, the iCalendar export uses the item's EntryID as the UID.
        EXPECT_EQ(PythonReads(ics, "ev['UID']"), entryId);
        found.SaveAs(vcs.string(), com::olVCal);
        // The vCalendar export is checked in its raw text: a UID line holding the EntryID, ended
        // by CR LF.
        EXPECT_NE(Read(vcs).find("UID:" + entryId + "\r\n"), std::string::npos) << Read(vcs);
    }
}

// The value of a property of a vCalendar text as vCalendar 1.0 reads it: a line end followed by
// white space is removed and the white space kept; a quoted-printable value ending in "=" goes on
// on the next line, and is decoded.
std::string StrictVcalValue(const std::string& text, const std::string& name)
{
    // Physical lines are split on CR LF; a last piece without one runs to the end of the text, and
    // start then passes text.size(), ending the loop.
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        const std::string physical = text.substr(start, end - start);
        start = end + 2;
        // A soft line break only applies after a logical line whose head, the part before its
        // first colon, names QUOTED-PRINTABLE.
        const bool quotedPrintable = !lines.empty()
            && lines.back().substr(0, lines.back().find(':')).find("QUOTED-PRINTABLE") != std::string::npos;
        // The blank test comes first. A line starting with a space or tab is appended whole, blank
        // included. Only otherwise does a quoted-printable line ending in "=" lose that "=" and
        // take the next line.
        if (!lines.empty() && !physical.empty() && (physical[0] == ' ' || physical[0] == '\t'))
            lines.back() += physical;
        else if (quotedPrintable && !lines.back().empty() && lines.back().back() == '=')
            lines.back() = lines.back().substr(0, lines.back().size() - 1) + physical;
        else
            lines.push_back(physical);
    }
    // Returns the first logical line whose name, the head up to its first ";", equals name;
    // parameters do not take part in the match.
    for (const std::string& line : lines) {
        const std::size_t colon = line.find(':');
        const std::string head = line.substr(0, colon);
        if (colon == std::string::npos || head.substr(0, head.find(';')) != name)
            continue;
        std::string value = line.substr(colon + 1), decoded;
        const bool quotedPrintable = head.find("QUOTED-PRINTABLE") != std::string::npos;
        for (std::size_t i = 0; i < value.size(); ++i) {
            // "=" is decoded only when two hex digits follow; any other "=" is kept as written.
            // For example, "=0D=0A" becomes CR LF.
            if (quotedPrintable && value[i] == '=' && i + 2 < value.size() && std::isxdigit(static_cast<unsigned char>(value[i + 1]))
                && std::isxdigit(static_cast<unsigned char>(value[i + 2]))) {
                decoded += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                decoded += value[i];
            }
        }
        // CR LF pairs become LF, so a decoded "=0D=0A" compares equal to a "\n" in the case text;
        // a lone CR is kept.
        std::string lineBreaksAsLf;
        for (std::size_t i = 0; i < decoded.size(); ++i)
            if (!(decoded[i] == '\r' && i + 1 < decoded.size() && decoded[i + 1] == '\n'))
                lineBreaksAsLf += decoded[i];
        return lineBreaksAsLf;
    }
    // Returned when no line has the name: a value none of the cases expects, so a missing property
    // fails the comparison.
    return "\x01 missing";
}

// Escapes text for an iCalendar TEXT value: newline becomes backslash-n, and comma, semicolon and
// backslash get a backslash in front, so "Room 4, 5" becomes "Room 4\, 5".
std::string IcalEscaped(const std::string& value)
{
    std::string out;
    for (char c : value) {
        if (c == '\n')
            out += "\\n";
        else if (c == ',' || c == ';' || c == '\\')
            out += std::string("\\") + c;
        else
            out += c;
    }
    return out;
}

// Folds an iCalendar line at 75 octets, as any iCalendar writer may.
std::string IcalFolded(const std::string& line)
{
    // Cuts by bytes, not characters, so a multibyte character may be split across a fold;
    // unfolding rejoins the bytes.
    std::string out;
    // Pieces of 74 bytes, each continuation led by one space, so no line exceeds 75 octets. For
    // 160 bytes: 74, then 1+74, then 1+12.
    for (std::size_t at = 0; at < line.size(); at += 74)
        out += (at ? " " : "") + line.substr(at, 74) + "\r\n";
    return out;
}

TEST_F(SeriesTest, VCalendarTextReadsBackAsWritten)
{
    // The source is written as folded and escaped iCalendar, so the store's iCalendar reader must
    // unfold and unescape before its vCalendar writer runs.
    if (!ReaderAvailable())
        GTEST_SKIP() << "/usr/bin/python3 with python3-icalendar and python3-dateutil is not installed";
    const std::string words = "The server wrote a message to the error log. Look at theerror log. ";
    struct Case {
        const char* what;
        std::string summary, location, description;
    } cases[] = {
        {"long ASCII text", words + words + words, "Room 4", "Short"},
        {"long non-ASCII text", "Kurz", "Gro\xC3\x9F" "er Saal, \xE4\xBC\x9A\xE8\xAD\xB0\xE5\xAE\xA4 " + words + words,
         "Zw\xC3\xB6lf Boxk\xC3\xA4mpfer jagen Viktor quer \xC3\xBC" "ber den gro\xC3\x9F" "en Sylter Deich. " + words},
        {"lines, and blanks where the lines would break",
         std::string(95, 'a') + "      " + std::string(70, 'b') + "  end", "x",
         "First line\nSecond line " + words + "\n\nAfter an empty line "},
        {"short text stays plain", "Lunch", "Canteen", "With Anna"},
    };
    // The third case places runs of blanks near where a 76-octet line would break, and ends its
    // description with a blank after an empty line, so lost or added whitespace shows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Summary, location and description are each escaped, then folded on their own property
        // line.
        const std::string text = CalendarText(Event(
            "UID:fold@ostrel.test\r\nDTSTART:20240301T100000Z\r\nDTEND:20240301T110000Z\r\n"
            + IcalFolded("SUMMARY:" + IcalEscaped(c.summary)) + IcalFolded("LOCATION:" + IcalEscaped(c.location))
            + IcalFolded("DESCRIPTION:" + IcalEscaped(c.description))));
        const auto item = ImportSaved(text);
        const fs::path vcs = temp_ / "out.vcs", ics = temp_ / "back.ics";
        item.SaveAs(vcs.string(), com::olVCal);
        const std::string written = Read(vcs);
        // Nothing is folded; quoted-printable lines keep within 76 octets.
        for (std::size_t at = 0; at < written.size();) {
            const std::size_t end = written.find("\r\n", at);
            ASSERT_NE(end, std::string::npos);
            const std::string line = written.substr(at, end - at);
            EXPECT_FALSE(!line.empty() && (line[0] == ' ' || line[0] == '\t')) << line;
            EXPECT_LE(line.size(), 76u) << line;
            at = end + 2;
        }
        // Read with vCalendar's own unfolding and quoted-printable decoding, each value must equal
        // the case text exactly, whitespace and line breaks included.
        EXPECT_EQ(StrictVcalValue(written, "SUMMARY"), c.summary) << written;
        EXPECT_EQ(StrictVcalValue(written, "LOCATION"), c.location) << written;
        EXPECT_EQ(StrictVcalValue(written, "DESCRIPTION"), c.description) << written;
        // Short ASCII text must be written as a bare SUMMARY line with no parameters or encoding.
        if (c.summary == "Lunch") {
            EXPECT_NE(written.find("\r\nSUMMARY:Lunch\r\n"), std::string::npos) << written;
        }
        // Our own reader, through a new item.
        const auto back = ImportSaved(written, com::olVCal, "back.vcs");
        // Second check through the store's own vCalendar reader: the subject directly, and
        // location and description as Python reads them from a fresh iCalendar export.
        EXPECT_EQ(back.Subject(), c.summary);
        back.SaveAs(ics.string(), com::olICal);
        EXPECT_EQ(PythonReads(ics, "ev['LOCATION']"), c.location);
        EXPECT_EQ(PythonReads(ics, "ev['DESCRIPTION']"), c.description);
    }
    // Our reader still reads the folds older files hold: a line end and one blank inside a word.
    const auto old = ImportSaved("BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\nDTSTART:20240301T100000Z\r\n"
                                 "SUMMARY:Look at theer\r\n ror log.\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
                                 com::olVCal, "old.vcs");
    // A strict vCalendar reading would keep the blank, giving "theer ror". The store's reader
    // instead drops both the line end and the blank, giving "theerror".
    EXPECT_EQ(old.Subject(), "Look at theerror log.");
}

} // namespace
} // namespace storetest

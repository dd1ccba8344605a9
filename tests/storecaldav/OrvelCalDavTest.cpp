// The import and export tasks through the real program and the real store library against a
// radicale calendar, as a user runs them: "\\work\Work" on the command line. The files written
// are read back with an independent reader (python3-icalendar).
#include "tests/store/SeriesFixtures.h"
#include "tests/storecaldav/CalDavSandbox.h"
#include "tests/support/FakeDavServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

namespace caldavstoretest {
namespace {

// The account "work" and its calendar "Work", written as the program's command line expects.
constexpr const char* kWork = "\\\\work\\Work";

// Builds one calendar with an event per pair. Hours count up from 8, each event lasts 45 minutes,
// and the location is "Room " plus the hour. For example, the first event gets "Room 08", which
// the free filter later matches.
std::string Events(const std::vector<std::pair<std::string, std::string>>& uidsAndSubjects)
{
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Ostrel tests//EN\r\n";
    int hour = 8;
    for (const auto& [uid, subject] : uidsAndSubjects) {
        const std::string h = (hour < 10 ? "0" : "") + std::to_string(hour);
        text += "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20240101T000000Z\r\nDTSTART:20240510T" + h
                + "0000Z\r\nDTEND:20240510T" + h + "4500Z\r\nSUMMARY:" + subject + "\r\nLOCATION:Room " + h
                + "\r\nEND:VEVENT\r\n";
        // Each following event starts one hour later.
        ++hour;
    }
    return text + "END:VCALENDAR\r\n";
}

// The events of the files as the independent reader lists them (one line each: UID, summary,
// start, end, ...), or nothing when the reader is missing.
std::optional<std::vector<std::string>> Reading(const std::vector<std::string>& paths, const fs::path& scratch)
{
    // With no interpreter at this path, the reading is reported as unavailable rather than as a
    // failure.
    if (!fs::exists("/usr/bin/python3"))
        return std::nullopt;
    std::vector<std::string> args = {"/usr/bin/python3", std::string(OSTREL_SOURCE_DIR) + "/tests/export/ical_events.py"};
    args.insert(args.end(), paths.begin(), paths.end());
    const ProcessResult r = ostrel::testing::RunProcess(args, {}, scratch);
    // Exit status 77 is taken as the reader being unavailable, the same as a missing interpreter.
    if (r.exitStatus == 77)
        return std::nullopt;
    // Any other non-zero status fails the test, but the lines read so far are still returned.
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    // One line per event, as the reader prints them.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The text before the first '|'. A line without one is returned whole.
std::string UidOf(const std::string& line)
{
    return line.substr(0, line.find('|'));
}

class OrvelCalDav : public ::testing::Test {
protected:
    // The three meetings written here are what every test imports. original_ is the reference
    // reading that exports are compared with, and it must list exactly three events.
    void SetUp() override
    {
        if (!sandbox_.server.Running())
            GTEST_SKIP() << sandbox_.server.Why();
        ASSERT_EQ(sandbox_.AddAccount().exitStatus, 0);
        ostrel::testing::WriteFile(In() + "meetings.ics",
                                   Events({{"m-1@ostrel.test", "Planning"}, {"m-2@ostrel.test", "Review"},
                                           {"m-3@ostrel.test", "Retro"}}));
        original_ = Reading({In() + "meetings.ics"}, sandbox_.root.Path());
        if (!original_)
            GTEST_SKIP() << "/usr/bin/python3 with the icalendar module is not installed";
        ASSERT_EQ(original_->size(), 3u);
    }

    // Both paths end in '/' and are passed to the program as folders.
    std::string In() const { return sandbox_.root / "in/"; }
    std::string Out() const { return sandbox_.root / "out/"; }

    // An import into the "Work" calendar. The last argument is the duplicate mode (0, 1 or 2, as
    // the first test's cases describe).
    ProcessResult Import(int mode) { return sandbox_.Orvel({"-x", "0", kWork, "-1", In(), std::to_string(mode)}); }

    // Exports the calendar, one file per item, and reads the files back.
    std::vector<std::string> Exported(const std::string& folder = kWork)
    {
        // Emptied first, so that only this export's files are read back.
        fs::remove_all(Out());
        fs::create_directories(Out());
        // One file per item, as the "false" here means in the later tests.
        const ProcessResult r = sandbox_.Orvel({"-x", "1", folder, "-1", Out(), "-1", "false"});
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        // An empty result when the reader is missing. SetUp already skips in that case.
        return Reading({Out()}, sandbox_.root.Path()).value_or(std::vector<std::string>{});
    }

    std::set<std::string> OutFiles() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(Out()))
            names.insert(entry.path().filename().string());
        return names;
    }

    CalDavSandbox sandbox_;
    std::optional<std::vector<std::string>> original_;
};

TEST_F(OrvelCalDav, ImportTwiceInEachDuplicateModeKeepsTheUids)
{
    const struct {
        int mode;
        std::size_t items;      // after the second import
        bool copiesLogged;      // the store's log says copies got new UIDs
    } cases[] = {
        {0, 6, true},   // accept: copies, under new UIDs
        {1, 3, false},  // replace: the new ones, under the old UIDs
        {2, 3, false},  // keep the existing ones
    };
    // Each mode gets its own calendar, so the runs of one mode never see another mode's items.
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        // Each mode on a calendar of its own.
        const std::string name = "Mode " + std::to_string(c.mode);
        sandbox_.server.AddCalendar("mode" + std::to_string(c.mode), name);
        const std::string folder = "\\\\work\\" + name;
        // The log size before this mode. Only the text added after it is checked at the end, and
        // that is 0 when there is no log yet.
        const std::size_t logBefore =
            fs::exists(sandbox_.StoreLog()) ? ostrel::testing::ReadFile(sandbox_.StoreLog()).size() : 0;
        for (int run = 1; run <= 2; ++run) {
            const ProcessResult r = sandbox_.Orvel({"-x", "0", folder, "-1", In(), std::to_string(c.mode)});
            ASSERT_EQ(r.exitStatus, 0) << r.err;
            // In mode 2 the second run finds all three events already there and imports none.
            // Every other run imports three.
            EXPECT_NE(r.out.find(run == 2 && c.mode == 2 ? "0 appointments imported" : "3 appointments imported"),
                      std::string::npos)
                << r.out << r.err;
        }
        const std::vector<std::string> events = Exported(folder);
        ASSERT_EQ(events.size(), c.items);
        std::multiset<std::string> uids;
        for (const std::string& e : events)
            uids.insert(UidOf(e));
        // Every original UID appears exactly once. In mode 0 this holds because the three copies
        // carry new UIDs.
        for (const std::string& line : *original_)
            EXPECT_EQ(uids.count(UidOf(line)), 1u) << UidOf(line);
        // The number of distinct UIDs equals the number of items, so no UID is held twice.
        EXPECT_EQ(std::set<std::string>(uids.begin(), uids.end()).size(), c.items) << "a UID is held once";
        // With three items the calendar must read back exactly as the source, which is what
        // replace and keep both leave.
        if (c.items == 3) {
            EXPECT_EQ(events, *original_);
        }
        const std::string log = ostrel::testing::ReadFile(sandbox_.StoreLog()).substr(logBefore);
        // Only mode 0 makes copies, so only mode 0 logs the new UIDs.
        EXPECT_EQ(log.find("is stored under the UID") != std::string::npos, c.copiesLogged) << log;
    }
}

TEST_F(OrvelCalDav, ExportPerItemOneFileAndBothFiltersReadBackAsTheImportedEvents)
{
    // Mode 0 into an empty calendar stores the three events once.
    ASSERT_EQ(Import(0).exitStatus, 0);
    EXPECT_EQ(Exported(), *original_);
    // Per-item files are named after each item's subject.
    EXPECT_EQ(OutFiles(), (std::set<std::string>{"Planning.ics", "Retro.ics", "Review.ics"}));

    // The options are appended after the output folder. A case with 0 events is not read back, and
    // only the file names are checked.
    const struct {
        const char* what;
        std::vector<std::string> options;  // arguments 6 to 9
        std::set<std::string> files;
        std::size_t events;
    } cases[] = {
        {"one file", {}, {"Work (3 items).ics"}, 3},
        {"changed in the last 7 days, one file", {"7", "true", "0"}, {"Work (3 items).ics"}, 3},
        {"free filter", {"7", "false", "0", "[Subject] = 'Review' OR [Location] = 'Room 08'"}, {"Planning.ics", "Review.ics"}, 2},
        {"vCalendar, per item", {"-1", "false", "1"}, {"Planning.vcs", "Retro.vcs", "Review.vcs"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Out());
        fs::create_directories(Out());
        std::vector<std::string> args = {"-x", "1", kWork, "-1", Out()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProcessResult r = sandbox_.Orvel(args);
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(OutFiles(), c.files);
        if (c.events == 0)
            continue;
        const auto events = Reading({Out()}, sandbox_.root.Path());
        ASSERT_TRUE(events);
        EXPECT_EQ(events->size(), c.events);
        for (const std::string& e : *events)
            EXPECT_NE(std::find(original_->begin(), original_->end(), e), original_->end()) << e;
    }
}

TEST_F(OrvelCalDav, AWrongPasswordIsAClearErrorThatShowsNoPassword)
{
    // The account is replaced by one with the same name but a wrong password.
    ASSERT_EQ(sandbox_.VexStore({"account", "remove", "work"}).exitStatus, 0);
    ASSERT_EQ(sandbox_.AddAccount("work", "not the password").exitStatus, 0);
    const ProcessResult r = Import(0);
    EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
    const std::string errorLog = ostrel::testing::ReadFile(sandbox_.ErrorLog());
    EXPECT_NE(errorLog.find("the server refused the user name or password"), std::string::npos) << errorLog;
    EXPECT_NE(errorLog.find("\"work\""), std::string::npos) << errorLog;
    // The wrong password must appear neither in the output nor in the error log.
    for (const std::string& shown : {r.out, r.err, errorLog})
        EXPECT_EQ(shown.find("not the password"), std::string::npos);
}

TEST_F(OrvelCalDav, TasksOnTheEmbeddedStoreNeitherContactAnAccountNorLoadItsLibraries)
{
    // The account's server goes away: any attempt to reach it would fail the runs below.
    sandbox_.server.Stop();
    auto env = sandbox_.Environment();
    // LD_DEBUG=files makes the dynamic loader report each library it loads on stderr.
    env["LD_DEBUG"] = "files";
    const std::string embedded = "\\\\Personal Folders\\Calendar";
    fs::create_directories(Out());
    const std::vector<std::vector<std::string>> runs = {
        {ORVEL_PATH, "-x", "0", embedded, "-1", In(), "1"},
        {ORVEL_PATH, "-x", "1", embedded, "-1", Out(), "-1", "false"},
    };
    for (const auto& args : runs) {
        // args[2] is the task number: "0" for import, "1" for export.
        SCOPED_TRACE(args[2]);
        const ProcessResult r = ostrel::testing::RunProcess(args, env, sandbox_.root.Path());
        EXPECT_EQ(r.exitStatus, 0) << r.out;
        // Checks that the loader's report is present at all. Without it, the absence of libcurl
        // and libsecret below would prove nothing.
        EXPECT_NE(r.err.find("file=libc.so"), std::string::npos) << "the loader's report is there";
        EXPECT_EQ(r.err.find("libcurl"), std::string::npos);
        EXPECT_EQ(r.err.find("libsecret"), std::string::npos);
    }
    // The export wrote the three events from In(), so the import into the embedded store worked.
    EXPECT_EQ(OutFiles(), (std::set<std::string>{"Planning.ics", "Retro.ics", "Review.ics"}));
}

TEST_F(OrvelCalDav, ASeriesWithChangedOccurrencesIsOneObjectInEachModeAndExportsEveryOccurrenceOnce)
{
    using namespace seriestest;
    // The series readings need python3 with icalendar and dateutil.
    if (!SeriesReaderAvailable(sandbox_.root.Path()))
        GTEST_SKIP() << "/usr/bin/python3 with python3-icalendar and python3-dateutil is not installed";
    const struct {
        const char* what;
        std::string text;
        std::size_t appointments;  // one per series
    } cases[] = {
        {"changed occurrences after their series",
         CalendarText(kBerlin + kWeekly + kMoved + kDaily + kDailyLate), 2},
        {"changed occurrences before their series, one in a zone of its own",
         CalendarText(kBerlin + kOfficeZone + kLateInOffice + kMoved + kDailyLate + kWeekly + kDaily), 2},
    };
    // Numbers the cases, so each case gets its own source folder and calendar names.
    int run = 0;
    for (const auto& c : cases) {
        ++run;
        // The import takes a folder, so each case's text goes into a folder of its own.
        const fs::path source = sandbox_.root.Path() / ("series" + std::to_string(run)) / "in" / "calendar.ics";
        ostrel::testing::WriteFile(source, c.text);
        // The expected occurrence list for iCalendar and the expected vCalendar reading, both from
        // the independent reader.
        const std::vector<std::string> occurrences = IndependentSeriesReading("ics", {source}, sandbox_.root.Path());
        const std::vector<std::string> vcalendar =
            IndependentSeriesReading("vcs-expected-per-calendar", {source}, sandbox_.root.Path());
        // There are more occurrences than appointments, so the series really expand.
        ASSERT_GT(occurrences.size(), c.appointments);
        ASSERT_FALSE(vcalendar.empty());
        for (int mode : {0, 1, 2}) {
            SCOPED_TRACE(std::string(c.what) + ", mode " + std::to_string(mode));
            const std::string name = "Series " + std::to_string(run) + "-" + std::to_string(mode);
            sandbox_.server.AddCalendar("series" + std::to_string(run) + "-" + std::to_string(mode), name);
            const std::string folder = "\\\\work\\" + name;
            // Modes 1 and 2 find each series again by its own key the second time.
            for (int time = 1; time <= (mode == 0 ? 1 : 2); ++time) {
                const ProcessResult r =
                    sandbox_.Orvel({"-x", "0", folder, "-1", source.parent_path().string() + "/", std::to_string(mode)});
                ASSERT_EQ(r.exitStatus, 0) << r.err;
                const std::size_t counted = mode == 2 && time == 2 ? 0 : c.appointments;
                EXPECT_NE(r.out.find(std::to_string(counted) + " appointments imported"), std::string::npos) << r.out;
            }
            // Three exports: iCalendar one file per item, iCalendar in one file, and vCalendar one
            // file per item.
            for (const auto& [oneFile, kind] : {std::pair{"false", "0"}, std::pair{"true", "0"}, std::pair{"false", "1"}}) {
                SCOPED_TRACE(std::string("one file: ") + oneFile + ", kind " + kind);
                fs::remove_all(Out());
                fs::create_directories(Out());
                const ProcessResult r = sandbox_.Orvel({"-x", "1", folder, "-1", Out(), "-1", oneFile, kind});
                ASSERT_EQ(r.exitStatus, 0) << r.err;
                std::vector<fs::path> files;
                for (const auto& entry : fs::directory_iterator(Out()))
                    files.push_back(entry.path());
                // One file in total, or one per appointment, since a series with its changed
                // occurrences is one item.
                EXPECT_EQ(files.size(), std::string(oneFile) == "true" ? 1u : c.appointments);
                if (std::string(kind) == "0")
                    EXPECT_EQ(IndependentSeriesReading("ics", files, sandbox_.root.Path()), occurrences);
                else
                    EXPECT_EQ(IndependentSeriesReading("vcs", files, sandbox_.root.Path()), vcalendar);
            }
        }
    }
}

// A server of our own with the calendar "Cal": discovery as a server answers it, every other
// request as the test's handler says, given how many requests of that method came before (1 for
// the first).
class FakeAccount {
public:
    using Handler = std::function<caldavtest::FakeReply(const caldavtest::FakeRequest&, int nth)>;
    // The callback first counts the request under its method, so nth includes every earlier
    // request of that method. Discovery PROPFINDs go to the canned answer unless WithDiscovery was
    // called.
    explicit FakeAccount(Handler handler)
        : handler_(std::move(handler)), server_([this](const caldavtest::FakeRequest& request) {
              // One connection at a time, in the server's one thread.
              const int nth = ++counts_[request.method];
              // discoveryToo_ is read here in the server's thread and set from the test's thread,
              // which is why it is atomic.
              if (request.method == "PROPFIND" && !discoveryToo_)
                  return caldavtest::OneCalendarDiscovery(request);
              return handler_(request, nth);
          })
    {
    }
    // The handler answers discovery too.
    FakeAccount& WithDiscovery()
    {
        discoveryToo_ = true;
        return *this;
    }
    std::string Url() const { return server_.Url("/"); }
    std::vector<caldavtest::FakeRequest> Requests() const { return server_.Requests(); }
    // How many requests of that method the server has seen.
    std::size_t Seen(const std::string& method) const
    {
        const auto requests = Requests();
        return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(),
                                                      [&](const auto& r) { return r.method == method; }));
    }

    // A 207 with no responses, which reads as a calendar with no objects.
    static caldavtest::FakeReply EmptyListing()
    {
        return caldavtest::FakeReply::Xml(207, "Multi-Status", caldavtest::MultiStatus(""));
    }
    // A 201 whose ETag is the number given. For example, Created(2) carries the ETag "2".
    static caldavtest::FakeReply Created(int n)
    {
        caldavtest::FakeReply created = caldavtest::FakeReply::Status(201, "Created");
        created.headers = {"ETag: \"" + std::to_string(n) + "\""};
        return created;
    }
    // A reply that carries only an action, such as closing the connection or never answering.
    static caldavtest::FakeReply Reply(caldavtest::FakeReply::Action action)
    {
        caldavtest::FakeReply reply;
        reply.action = action;
        return reply;
    }

private:
    // handler_, discoveryToo_ and counts_ are declared before server_, so they exist before the
    // server's callback can use them and are destroyed after it.
    Handler handler_;
    std::atomic<bool> discoveryToo_{false};
    std::map<std::string, int> counts_;
    caldavtest::FakeDavServer server_;
};

// A server that answers discovery and stores the first `stored` objects, then drops every
// connection: as one stopped in the middle of an import.
class StoppingServer : public FakeAccount {
public:
    // The listing is empty and any method other than REPORT or PUT gets a 405. For example, with
    // stored 2 the first two PUTs get 201 and the third has its connection closed.
    explicit StoppingServer(int stored)
        : FakeAccount([stored](const caldavtest::FakeRequest& request, int nth) {
              if (request.method == "REPORT")
                  return EmptyListing();
              if (request.method != "PUT")
                  return caldavtest::FakeReply::Status(405, "Method Not Allowed");
              return nth <= stored ? Created(nth) : Reply(caldavtest::FakeReply::Action::Close);
          })
    {
    }
};

TEST_F(OrvelCalDav, AServerThatStopsMidImportNamesWhatWasStoredAndNothingElseChanges)
{
    StoppingServer server(2);
    ASSERT_EQ(sandbox_.VexStore({"account", "add", "flaky", server.Url(), "alice"}, "pw\n").exitStatus, 0);
    // Imports with mode 1 into the fake server's calendar "Cal".
    const ProcessResult r = sandbox_.Orvel({"-x", "0", "\\\\flaky\\Cal", "-1", In(), "1"});
    const std::string log = ostrel::testing::ReadFile(sandbox_.StoreLog());
    // Planning and Review are named as stored before the third PUT failed.
    EXPECT_NE(log.find("stored before it: \"Planning\", \"Review\""), std::string::npos) << log << r.out << r.err;
    EXPECT_NE(r.out.find("2 appointments imported"), std::string::npos) << r.out << r.err;
    // Nothing but reading and storing new objects was asked, and only for the three events.
    std::set<std::string> stored;
    for (const auto& request : server.Requests()) {
        EXPECT_TRUE(request.method == "PROPFIND" || request.method == "REPORT" || request.method == "PUT")
            << request.method << " " << request.path;
        if (request.method == "PUT") {
            stored.insert(request.path);
            // Every PUT carries If-None-Match, so it can only create an object and never replace
            // one. Header names are recorded in lower case.
            EXPECT_EQ(request.headers.count("if-none-match"), 1u);
        }
    }
    // All three events were attempted, including the one whose connection was dropped.
    EXPECT_EQ(stored, (std::set<std::string>{"/home/cal/m-1%40ostrel.test.ics", "/home/cal/m-2%40ostrel.test.ics",
                                             "/home/cal/m-3%40ostrel.test.ics"}));
}

} // namespace
} // namespace caldavstoretest

namespace caldavstoretest {
namespace {

// The program against servers of our own that misbehave on purpose (radicale is not needed).
class OrvelFakeCalDav : public ::testing::Test {
protected:
    // Needs no radicale. The account is added per case, against a fake server.
    void SetUp() override
    {
        ostrel::testing::WriteFile(In() + "meetings.ics",
                                   Events({{"m-1@ostrel.test", "Planning"}, {"m-2@ostrel.test", "Review"},
                                           {"m-3@ostrel.test", "Retro"}}));
        fs::create_directories(Out());
    }

    // The account "flaky" on the server, and the arguments of the task on its calendar.
    void AddAccount(const FakeAccount& server)
    {
        // The same account name is used each time, so each case removes it again before the next
        // one adds it.
        ASSERT_EQ(sandbox_.VexStore({"account", "add", "flaky", server.Url(), "alice"}, "pw\n").exitStatus, 0);
    }
    // The import uses mode 0. The export writes one file per item into Out().
    std::vector<std::string> TaskArgs(bool import) const
    {
        if (import)
            return {"-x", "0", "\\\\flaky\\Cal", "-1", In(), "0"};
        return {"-x", "1", "\\\\flaky\\Cal", "-1", Out(), "-1", "false"};
    }
    std::string In() const { return sandbox_.root / "in/"; }
    std::string Out() const { return sandbox_.root / "out/"; }
    bool OutEmpty() const { return fs::is_empty(Out()); }

    CalDavSandbox sandbox_;
};

TEST_F(OrvelFakeCalDav, ServerFaultsAreClearErrorsNamingWhatWasStoredAndNothingIsHalfWritten)
{
    using caldavtest::FakeReply;
    using caldavtest::FakeRequest;
    const std::string notXml = "Internal error, please try later";
    const struct {
        const char* name;
        bool import;
        bool discoveryToo;            // the handler answers discovery as well
        FakeAccount::Handler handler;
        int exitStatus;
        std::vector<std::string> said;   // in the program's output or its error log
        std::string storeLog;            // in the store's log
        std::size_t puts;
    } cases[] = {
        {"a full calendar from the third appointment on", true, false,
         [](const FakeRequest& r, int nth) {
             if (r.method == "REPORT")
                 return FakeAccount::EmptyListing();
             return nth <= 2 ? FakeAccount::Created(nth) : FakeReply::Status(507, "Insufficient Storage");
         },
         0,
         {"2 appointments imported", "\"Retro\" could not be stored in \"\\\\flaky\\Cal\"",
          "has no room for it (HTTP/1.1 507 Insufficient Storage)"},
         "the server has no room left; the appointments stored before it: \"Planning\", \"Review\"",
         3},
        {"malformed discovery", true, true,
         [](const FakeRequest&, int) {
             // A truncated multistatus answer to discovery, so nothing is stored.
             return FakeReply::Xml(207, "Multi-Status", "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/p/");
         },
         1, {"\"flaky\" cannot be reached", "malformed"}, "", 0},
        {"a listing that is no XML", false, false,
         [notXml](const FakeRequest&, int) { return FakeReply::Xml(207, "Multi-Status", notXml); }, 1,
         {"The calendar \"Cal\" of \"flaky\" cannot be read", "malformed"}, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAccount server(c.handler);
        if (c.discoveryToo)
            server.WithDiscovery();
        AddAccount(server);
        const ProcessResult r = sandbox_.Orvel(TaskArgs(c.import));
        EXPECT_EQ(r.exitStatus, c.exitStatus) << r.out << r.err;
        // The expected texts may appear in any of the three places.
        const std::string shown = r.out + r.err + ostrel::testing::ReadFile(sandbox_.ErrorLog());
        for (const std::string& part : c.said)
            EXPECT_NE(shown.find(part), std::string::npos) << part << " in:\n" << shown;
        if (c.exitStatus != 0) {
            // The server's URL without its trailing '/' must be named in each failure.
            EXPECT_NE(shown.find(server.Url().substr(0, server.Url().size() - 1)), std::string::npos)
                << "the server is named in:\n" << shown;
        }
        if (!c.storeLog.empty()) {
            const std::string log = ostrel::testing::ReadFile(sandbox_.StoreLog());
            EXPECT_NE(log.find(c.storeLog), std::string::npos) << log;
        }
        // Nothing but reading and storing new objects was asked; an export wrote nothing.
        for (const auto& request : server.Requests())
            EXPECT_TRUE(request.method == "PROPFIND" || request.method == "REPORT" || request.method == "PUT")
                << request.method << " " << request.path;
        // The number of PUT requests the server saw, including refused ones.
        EXPECT_EQ(server.Seen("PUT"), c.puts);
        // No case writes a file: the import cases never write to Out(), and the failed export
        // writes nothing.
        EXPECT_TRUE(OutEmpty());
        // Frees the name "flaky" for the next case's server and URL.
        ASSERT_EQ(sandbox_.VexStore({"account", "remove", "flaky"}).exitStatus, 0);
    }
}

// Waits for a started program for at most `bound`; nothing when it is still running then (it is
// killed).
std::optional<ProcessResult> WaitAtMost(const ostrel::testing::StartedProcess& started, std::chrono::seconds bound)
{
    // Polls waitpid with WNOHANG every 20 ms until the child ends or the bound passes.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(started.pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // done is 0 when the child is still running at the deadline. Then it is killed and reaped, and
    // nothing is returned.
    if (done != started.pid) {
        kill(started.pid, SIGKILL);
        ostrel::testing::WaitProcess(started);
        return std::nullopt;
    }
    ProcessResult result;
    // A normal exit gives its status. A death by signal gives 128 plus the signal number; for
    // example, SIGINT (2) gives 130.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = ostrel::testing::ReadFile(started.outPath);
    result.err = ostrel::testing::ReadFile(started.errPath);
    return result;
}

TEST_F(OrvelFakeCalDav, CtrlCStopsARequestTheServerNeverAnswers)
{
    using caldavtest::FakeReply;
    using caldavtest::FakeRequest;
    const struct {
        const char* name;
        bool import;
        FakeAccount::Handler handler;
        std::string hangsOn;   // the method of the request that gets no answer
        std::size_t nth;       // and which of them
        std::string said;
    } cases[] = {
        {"an export while the listing gets no answer", false,
         [](const FakeRequest&, int) { return FakeAccount::Reply(FakeReply::Action::Hang); }, "REPORT", 1,
         "The task was cancelled."},
        {"an import while the third appointment gets no answer", true,
         [](const FakeRequest& r, int nth) {
             if (r.method == "REPORT")
                 return FakeAccount::EmptyListing();
             return nth <= 2 ? FakeAccount::Created(nth) : FakeAccount::Reply(FakeReply::Action::Hang);
         },
         "PUT", 3, "The task was cancelled: 2 appointments imported before."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAccount server(c.handler);
        AddAccount(server);
        std::vector<std::string> args = TaskArgs(c.import);
        args.insert(args.begin(), ORVEL_PATH);
        // Started without waiting, so the test can interrupt it.
        const auto started = ostrel::testing::StartProcess(args, sandbox_.Environment(), sandbox_.root.Path());
        ASSERT_GT(started.pid, 0);
        // The stop comes once the server has the request it will never answer.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Waits up to 60 s until the server holds the nth request of the method that never gets an
        // answer.
        while (server.Seen(c.hangsOn) < c.nth && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(server.Seen(c.hangsOn), c.nth);
        // SIGINT is what Ctrl-C sends.
        kill(started.pid, SIGINT);
        // Far below the stall timeout (60 s), after which the request would end anyway.
        const std::optional<ProcessResult> r = WaitAtMost(started, std::chrono::seconds(20));
        ASSERT_TRUE(r) << "the program did not stop";
        // Cancelling is a failure of the task, reported with exit status 1.
        EXPECT_EQ(r->exitStatus, 1) << r->out << r->err;
        EXPECT_NE(r->err.find(c.said), std::string::npos) << r->out << r->err;
        // A cancelled export leaves the output folder empty.
        EXPECT_TRUE(OutEmpty());
        ASSERT_EQ(sandbox_.VexStore({"account", "remove", "flaky"}).exitStatus, 0);
    }
}

} // namespace
} // namespace caldavstoretest

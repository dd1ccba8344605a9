// The export end to end: appointments put into a temporary store through the real store library,
// exported by the real program (Orvel -x 1 ...), the files read back independently. The cancel
// and progress cases run the task in this process over the same library, with a host of our own.
#include "export/ExportTask.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/support/TestSupport.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using storetest::StoreLibrary;
using testing::ProcessResult;
using testing::TempDir;

// The store path of the calendar folder. It is used both as argument 3 of the export and for
// looking the folder up in this process.
constexpr const char* kCalendarPath = "\\\\Personal Folders\\Calendar";

// One item to put into the store. messageClass is the class the item ends up with, and hasSubject
// false leaves the SUMMARY line out entirely, which differs from an empty subject.
struct Appointment {
    std::string subject;
    std::string messageClass = "IPM.Appointment";
    bool hasSubject = true;
};

// Builds a one-event iCalendar text. A newline becomes \n, and a comma, semicolon or backslash
// gets a backslash before it. The UID carries the index so that Fill can find the item again. The
// start hour is 10 + index % 10: index 3 starts at 130000Z and ends at 133000Z, while index 12
// starts at 120000Z.
std::string EventText(const Appointment& a, int index)
{
    std::string summary;
    for (char c : a.subject) {
        if (c == '\n')
            summary += "\\n";
        else if (c == ',' || c == ';' || c == '\\')
            summary += std::string("\\") + c;
        else
            summary += c;
    }
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Ostrel tests//EN\r\nBEGIN:VEVENT\r\nUID:export-"
           + std::to_string(index) + "@ostrel.test\r\nDTSTAMP:20240101T000000Z\r\nDTSTART:20240301T"
           + std::to_string(10 + index % 10) + "0000Z\r\nDTEND:20240301T" + std::to_string(10 + index % 10)
           + "3000Z\r\n" + (a.hasSubject ? "SUMMARY:" + summary + "\r\n" : std::string())
           + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// Opens the store's database file directly and runs one SQL statement on it. The ASSERT_EQ leaves
// only this function on failure, and the error text is printed with a failed result.
void ExecSql(const fs::path& profile, const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(profile.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// A sandboxed home with the store library where the program looks for it and a store of its own.
class ExportSandbox {
public:
    // Links the store library into the sandbox's config folder, where the program looks for it.
    // The temporary and target folders are made before any run, so the later checks always find
    // them.
    ExportSandbox()
    {
        fs::create_directories(root.Path() / "config/Vexora");
        fs::create_symlink(VEXRE64_PATH, root.Path() / "config/Vexora/vexre64.so");
        fs::create_directories(TempFolder());
        fs::create_directories(Target());
    }

    // Target ends in a slash so that file names can be appended to it with +.
    std::string Profile() const { return root / "profile.vexstore"; }
    std::string TempFolder() const { return root / "tmp"; }
    std::string Target() const { return root / "out/"; }

    // Logs on to the sandbox's store in this process.
    outlook::RdoSession Session()
    {
        // Points this process at the sandbox store for as long as the sandbox lives. emplace
        // replaces any setting made by an earlier call.
        profileEnv_.emplace("VEXSTORE_PROFILE", Profile());
        com::ComPtr<com::IRDOSession> raw;
        if (StoreLibrary::Shared().CreateSession(raw) != com::S_OK)
            throw std::runtime_error("no store session");
        outlook::RdoSession session(std::move(raw));
        session.Logon();
        return session;
    }

    // Imports and saves the appointments, in order; a class without the appointment view (a
    // meeting request) is given to the saved item afterwards, as the store would hold it.
    void Fill(const std::vector<Appointment>& appointments)
    {
        outlook::RdoSession session = Session();
        const outlook::RdoItems items = session.GetFolderFromPath(kCalendarPath).Items();
        std::vector<std::pair<int, std::string>> reclassify;
        int index = 0;
        for (const Appointment& a : appointments) {
            ++index;
            // The class is viewable if it starts with IPM.Appointment in all upper or all lower
            // form. So "IPM.Appointment.Custom" and "ipm.appointment" are added as they are, while
            // "IPM.Schedule.Meeting.Request" is added as IPM.Appointment and changed later.
            const bool viewable = a.messageClass.rfind("IPM.Appointment", 0) == 0
                                  || a.messageClass.rfind("ipm.appointment", 0) == 0;
            const auto item = items.Add(viewable ? a.messageClass : "IPM.Appointment").Appointment();
            // The same in.ics file is overwritten for each item before it is imported.
            const fs::path file = root.Path() / "in.ics";
            testing::WriteFile(file, EventText(a, index));
            item.Import(file.string(), com::olICal);
            item.Save();
            if (!viewable)
                reclassify.emplace_back(index, a.messageClass);
        }
        // The session is closed before the SQL edits. Each edit then finds its item by the UID
        // that EventText gave to the item at that position.
        session.Logoff();
        for (const auto& [i, cls] : reclassify)
            ExecSql(Profile(), "UPDATE items SET message_class='" + cls + "' WHERE uid='export-" + std::to_string(i)
                                   + "@ostrel.test'");
    }

    // Runs the real program with an environment isolated to the sandbox: its own temporary folder
    // and store profile, the working directory at the sandbox root, and TZ=UTC so that date
    // handling does not follow the host's zone.
    ProcessResult Orvel(std::vector<std::string> args) const
    {
        args.insert(args.begin(), ORVEL_PATH);
        auto env = testing::IsolatedEnvironment(root);
        env["TMPDIR"] = TempFolder();
        env["VEXSTORE_PROFILE"] = Profile();
        env["TZ"] = "UTC";
        return testing::RunProcess(args, env, root.Path());
    }

    // Orvel -x 1 <store folder> -1 <target> followed by arguments 6 to 9.
    ProcessResult Export(const std::vector<std::string>& options, const std::string& folder = kCalendarPath) const
    {
        // The options are appended after the target, so they take argument positions 6 onwards.
        std::vector<std::string> args = {"-x", "1", folder, "-1", Target()};
        args.insert(args.end(), options.begin(), options.end());
        return Orvel(args);
    }

    // Only file names are collected, into a set, so the order of the directory listing does not
    // matter.
    std::set<std::string> TargetFiles() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(Target()))
            names.insert(entry.path().filename().string());
        return names;
    }
    bool TempFolderEmpty() const { return fs::is_empty(TempFolder()); }

    TempDir root;

private:
    // Empty until Session is first called; once set, the environment setting is kept alive as long
    // as the sandbox.
    std::optional<testing::ScopedEnv> profileEnv_;
};

// Counts the occurrences of BEGIN:VEVENT. Each new search starts one character past the last
// match.
int CountEvents(const std::string& text)
{
    int n = 0;
    for (std::size_t at = text.find("BEGIN:VEVENT"); at != std::string::npos; at = text.find("BEGIN:VEVENT", at + 1))
        ++n;
    return n;
}

// Numbered("Appt ", 3) gives subjects "Appt 1", "Appt 2" and "Appt 3", each with the default class
// and a subject.
std::vector<Appointment> Numbered(const std::string& prefix, int count)
{
    std::vector<Appointment> list;
    for (int i = 1; i <= count; ++i)
        list.push_back({prefix + std::to_string(i)});
    return list;
}

TEST(ExportEndToEnd, EdgeCases)
{
    std::vector<Appointment> twelveAndARequest = Numbered("Appt ", 12);
    // Inserted at position 5, the request becomes the sixth of 13 items, so Fill gives it the UID
    // export-6 and reclassifies it.
    twelveAndARequest.insert(twelveAndARequest.begin() + 5, {"Please come", "IPM.Schedule.Meeting.Request"});
    std::set<std::string> twelveFiles;
    for (int i = 1; i <= 12; ++i)
        twelveFiles.insert("Appt " + std::to_string(i) + ".ics");
    const std::vector<Appointment> alphaBeta = {{"Alpha"}, {"Beta"}};

    // In the table below, two runs of equal subjects give four files, (2) to (4), with the colon
    // turned into an underscore. A subject of 300 characters keeps 251 of them, so the name is 251
    // + 4 = 255 characters. A day count of -1 leaves the date range off, and then the free filter
    // is ignored too.
    struct Case {
        const char* name;
        std::vector<Appointment> appointments;
        std::vector<std::string> options;   // arguments 6 to 9
        int runs;                           // exports into the same folder
        int exitStatus;
        std::set<std::string> files;        // the target folder afterwards
        const char* output;                 // part of what the last run printed
        int eventsInCombined;               // -1: no combined file to look into
    } cases[] = {
        {"empty folder, per item", {}, {"-1", "0"}, 1, 0, {}, "0 appointments exported to ", -1},
        {"empty folder, one file", {}, {}, 1, 0, {"Calendar (0 items).ics"}, "0 appointments exported", 0},
        // The meeting request is passed over and not counted; the combined name counts items looked at.
        {"12 appointments and a meeting request", twelveAndARequest, {"-1", "0"}, 1, 0, twelveFiles,
         "12 appointments exported", -1},
        {"the same into one file", twelveAndARequest, {"-1", "1"}, 1, 0, {"Calendar (13 items).ics"},
         "12 appointments exported", 12},
        {"equal subjects exported twice", {{"Team: Weekly"}, {"Team: Weekly"}}, {"-1", "False"}, 2, 0,
         {"Team_ Weekly.ics", "Team_ Weekly (2).ics", "Team_ Weekly (3).ics", "Team_ Weekly (4).ics"},
         "2 appointments exported", -1},
        {"no subject twice", {{"", "IPM.Appointment", false}, {"", "IPM.Appointment", false}}, {"-1", "0"}, 1, 0,
         {".ics", " (2).ics"}, "2 appointments exported", -1},
        {"derived and lower-case classes", {{"Derived", "IPM.Appointment.Custom"}, {"Lower", "ipm.appointment"}},
         {"-1", "0"}, 1, 0, {"Derived.ics"}, "1 appointments exported", -1},
        {"vCalendar", alphaBeta, {"-1", "0", "1"}, 1, 0, {"Alpha.vcs", "Beta.vcs"}, "2 appointments exported", -1},
        // A negative number of days puts the range's start after its end: nothing matches.
        {"date range", alphaBeta, {"-5", "0"}, 1, 0, {}, "0 appointments exported", -1},
        {"date range of today", alphaBeta, {"1", "0"}, 1, 0, {"Alpha.ics", "Beta.ics"}, "2 appointments exported",
         -1},
        {"free filter replaces the date range", alphaBeta, {"-5", "0", "-1", "Subject = 'Alpha'"}, 1, 0,
         {"Alpha.ics"}, "1 appointments exported", -1},
        {"free filter ignored without the date range", alphaBeta, {"-1", "0", "-1", "Subject = 'Alpha'"}, 1, 0,
         {"Alpha.ics", "Beta.ics"}, "2 appointments exported", -1},
        {"a filter the store rejects, per item", alphaBeta, {"1", "0", "-1", "Subject ~~ 'x"}, 1, 1, {},
         "The task failed: ", -1},
        // The error comes before any item is looked at: no combined file is left behind.
        {"a filter the store rejects, one file", alphaBeta, {"1", "1", "-1", "Subject = "}, 1, 1, {},
         "The task failed: ", -1},
        {"a subject of 300 characters", {{std::string(300, 'L')}}, {"-1", "0"}, 1, 0,
         {std::string(251, 'L') + ".ics"}, "1 appointments exported", -1},
        {"a tab and a line break", {{"Tab\there"}, {"Line\nbreak"}}, {"-1", "0"}, 1, 0,
         {"Tab_here.ics", "Line_break.ics"}, "2 appointments exported", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh sandbox, so no files or items carry over between cases.
        ExportSandbox sandbox;
        sandbox.Fill(c.appointments);
        ProcessResult r;
        // Runs that go into the same folder keep only the last result for the checks below.
        for (int run = 0; run < c.runs; ++run)
            r = sandbox.Export(c.options);
        EXPECT_EQ(r.exitStatus, c.exitStatus) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.output), std::string::npos) << r.out << r.err;
        EXPECT_EQ(sandbox.TargetFiles(), c.files);
        EXPECT_TRUE(sandbox.TempFolderEmpty()) << "temporary folder left behind";
        // A success must begin stdout with the completion text and must not contain the
        // window-only "Click Finish" line. A failure must point to the error log instead.
        if (c.exitStatus == 0) {
            EXPECT_EQ(r.out.find("Task completed successfully."), 0u) << r.out;
            EXPECT_EQ(r.out.find("Click Finish"), std::string::npos) << r.out;
        } else {
            EXPECT_NE(r.err.find("Details can be found in the error log"), std::string::npos) << r.err;
            EXPECT_EQ(r.out.find("Task completed successfully."), std::string::npos) << r.out;
        }
        // The combined-file checks run only when exactly one file is expected and the case gives
        // an event count.
        if (c.eventsInCombined >= 0 && c.files.size() == 1) {
            // The finish text names the file written.
            EXPECT_NE(r.out.find(" exported to " + sandbox.Target() + *c.files.begin() + ".\n"), std::string::npos)
                << r.out;
            const std::string text = testing::ReadFile(sandbox.Target() + *c.files.begin());
            EXPECT_EQ(CountEvents(text), c.eventsInCombined);
            EXPECT_EQ(text.rfind("BEGIN:VCALENDAR\r\n", 0), 0u);
            EXPECT_NE(text.find("END:VCALENDAR\r\n"), std::string::npos);
        }
        for (const auto& name : c.files) {
            // In the per-item cases, each file written holds exactly one event.
            if (c.eventsInCombined < 0) {
                EXPECT_EQ(CountEvents(testing::ReadFile(sandbox.Target() + name)), 1) << name;
            }
        }
    }
}

TEST(ExportEndToEnd, CommandLineArgumentsSixToNine)
{
    // "-1" is read as true for the one-file flag, a format row past the end is clamped to the last
    // row, and text that does not parse ends the program with status 2 and names the bad value.
    struct Case {
        std::vector<std::string> options;   // arguments 6 to 9
        int exitStatus;
        std::set<std::string> files;
        const char* output;
    } cases[] = {
        {{}, 0, {"Calendar (2 items).ics"}, "2 appointments exported"},            // the designed values
        {{"-1", "-1"}, 0, {"Calendar (2 items).ics"}, "2 appointments exported"},  // "-1" is true here
        {{"-1", "false"}, 0, {"Alpha.ics", "Beta.ics"}, "2 appointments exported"},
        {{"-1", "0", "5"}, 0, {"Alpha.vcs", "Beta.vcs"}, "2 appointments exported"},   // clamped to the last row
        {{"7", "TRUE", "0", "-1"}, 0, {"Calendar (2 items).ics"}, "2 appointments exported"},
        {{"7", "0", "-1", "Subject = 'Beta'"}, 0, {"Beta.ics"}, "1 appointments exported"},
        {{"-1", "0", "0", "Subject = 'Beta'"}, 0, {"Alpha.ics", "Beta.ics"}, "2 appointments exported"},
        {{"abc"}, 2, {}, "'abc' is not a valid integer value"},
        {{"-1", "perhaps"}, 2, {}, "'perhaps' is not a valid boolean value"},
        {{"-1", "0", "vcal"}, 2, {}, "'vcal' is not a valid integer value"},
    };
    for (const Case& c : cases) {
        std::string trace;
        // Each option is bracketed in the trace so that empty or spaced values stay visible.
        for (const auto& o : c.options)
            trace += "[" + o + "] ";
        SCOPED_TRACE(trace);
        ExportSandbox sandbox;
        sandbox.Fill({{"Alpha"}, {"Beta"}});
        const ProcessResult r = sandbox.Export(c.options);
        EXPECT_EQ(r.exitStatus, c.exitStatus) << r.err;
        EXPECT_NE((r.out + r.err).find(c.output), std::string::npos) << r.out << r.err;
        EXPECT_EQ(sandbox.TargetFiles(), c.files);
        EXPECT_TRUE(sandbox.TempFolderEmpty());
    }
}

// The command line hands the target folder over as given: a missing one is made, as the window
// does when its folders page is left, and one that cannot be made fails the task.
TEST(ExportEndToEnd, AMissingTargetFolderIsMadeOrTheTaskFails)
{
    ExportSandbox sandbox;
    sandbox.Fill({{"Alpha"}, {"Beta"}});
    // Two levels of this folder do not exist before the run.
    const std::string deeper = sandbox.root / "new/deeper/";
    const ProcessResult made =
        sandbox.Orvel({"-x", "1", kCalendarPath, "-1", deeper, "-1", "false"});
    EXPECT_EQ(made.exitStatus, 0) << made.err;
    EXPECT_TRUE(fs::exists(deeper + "Alpha.ics"));
    EXPECT_TRUE(fs::exists(deeper + "Beta.ics"));

    // A regular file named plain makes plain/sub impossible to create, so the second run must fail
    // with status 1.
    testing::WriteFile(sandbox.root / "plain", "a file where a folder should be");
    const ProcessResult refused =
        sandbox.Orvel({"-x", "1", kCalendarPath, "-1", sandbox.root / "plain/sub/", "-1", "false"});
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_NE(refused.err.find("The task failed: Unable to create directory"), std::string::npos) << refused.err;
    EXPECT_TRUE(sandbox.TempFolderEmpty());
}

TEST(ExportEndToEnd, HostileFiltersFailCleanlyAndLeaveTheStoreAlone)
{
    ExportSandbox sandbox;
    sandbox.Fill({{"Alpha"}, {"Beta"}});
    // The filters include SQL-like statements, unbalanced quotes and parentheses, a very long
    // text, a date that is not a date, and bytes that are not ordinary text.
    const std::string filters[] = {
        "Subject = ''; DROP TABLE items; --'",
        "Subject = 'x' OR 1=1; DELETE FROM items",
        "((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((",
        std::string(100000, 'A'),
        "Subject = '" + std::string(5000, '\'') + "'",
        "Subject = '\xff\xfe\x80'",
        "LastModificationTime >= '9999-99-99'",
        "\x01\x02\x7f",
    };
    for (const std::string& filter : filters) {
        SCOPED_TRACE(filter.substr(0, 60));
        // A day count of 1 turns the date range on, so the filter in argument 9 is the one the
        // store is given.
        const ProcessResult r = sandbox.Export({"1", "0", "-1", filter});
        // The store rejects the text, or it matches nothing: no crash, no file, nothing left over.
        EXPECT_TRUE(r.exitStatus == 0 || r.exitStatus == 1) << r.exitStatus << r.err;
        if (r.exitStatus == 1) {
            EXPECT_NE(r.err.find("The task failed: "), std::string::npos) << r.err;
        }
        EXPECT_TRUE(sandbox.TargetFiles().empty());
        EXPECT_TRUE(sandbox.TempFolderEmpty());
    }
    // After every filter, a plain export still finds both items, which shows the store kept them.
    const ProcessResult all = sandbox.Export({"-1", "0"});
    EXPECT_EQ(all.exitStatus, 0) << all.err;
    EXPECT_EQ(sandbox.TargetFiles(), (std::set<std::string>{"Alpha.ics", "Beta.ics"}));
}

TEST(ExportEndToEnd, TheFolderByItsStoredIdentityAndASlashInItsName)
{
    ExportSandbox sandbox;
    sandbox.Fill({{"One"}});
    // The folder is renamed in the database so that its name holds a slash. The path below then
    // has to reach it by that name.
    ExecSql(sandbox.Profile(), "UPDATE folders SET name='Work/Home' WHERE name='Calendar'");
    std::string entryId, storeId;
    {
        outlook::RdoSession session = sandbox.Session();
        const outlook::RdoFolder folder = session.GetFolderFromPath("\\\\Personal Folders\\Work/Home");
        entryId = folder.EntryID();
        storeId = folder.StoreID();
        session.Logoff();
    }
    // Arguments 3 and 4 store the identity; the task opens the folder by it.
    ProcessResult r = sandbox.Orvel({"-x", "1", entryId, storeId, sandbox.Target()});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(sandbox.TargetFiles(), (std::set<std::string>{"Work_Home (1 items).ics"}));
    EXPECT_TRUE(sandbox.TempFolderEmpty());

    // A stale identity: the folder message, nothing written.
    fs::remove_all(sandbox.Target());
    fs::create_directories(sandbox.Target());
    // 32 'A' characters match no folder in the store, so the run fails with the folder message.
    r = sandbox.Orvel({"-x", "1", std::string(32, 'A'), storeId, sandbox.Target()});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find("Calendar folder unavailable. Try running the wizard again."), std::string::npos) << r.err;
    EXPECT_TRUE(sandbox.TargetFiles().empty());
    EXPECT_TRUE(sandbox.TempFolderEmpty());
}

// The events of files as the independent reader sees them, or nothing when it is missing.
std::optional<std::string> IndependentReading(const std::vector<std::string>& paths, const fs::path& scratch)
{
    // Returns nullopt when the reader is not installed, and the test below then skips.
    return testing::IndependentCalendarReading(paths, scratch);
}

TEST(ExportEndToEnd, ImportedExamplesComeBackAsTheSameEvents)
{
    ExportSandbox sandbox;
    const std::string example = std::string(OSTREL_SOURCE_DIR) + "/examples/team-calendar.ics";
    const std::optional<std::string> original = IndependentReading({example}, sandbox.root.Path());
    if (!original)
        GTEST_SKIP() << "/usr/bin/python3 with the icalendar module is not installed";
    // The reading of the example has four lines, matching the four files the per-item export is
    // expected to write.
    ASSERT_EQ(std::count(original->begin(), original->end(), '\n'), 4) << *original;
    // One event per file (the store imports the first event of a file), split by the program.
    const std::string pieces = sandbox.root / "pieces/";
    fs::create_directories(pieces);
    // Task 2 splits the example into one file per event, since the store imports only the first
    // event of a file.
    ASSERT_EQ(sandbox.Orvel({"-x", "2", example, "-1", pieces}).exitStatus, 0);
    {
        outlook::RdoSession session = sandbox.Session();
        const outlook::RdoItems items = session.GetFolderFromPath(kCalendarPath).Items();
        for (const auto& entry : fs::directory_iterator(pieces)) {
            const auto item = items.Add("IPM.Appointment").Appointment();
            item.Import(entry.path().string(), com::olICal);
            item.Save();
        }
        session.Logoff();
    }
    ProcessResult perItem = sandbox.Export({"-1", "0"});
    ASSERT_EQ(perItem.exitStatus, 0) << perItem.err;
    // The reading of the whole target folder must equal the reading of the example.
    EXPECT_EQ(IndependentReading({sandbox.Target()}, sandbox.root.Path()), original);
    EXPECT_EQ(sandbox.TargetFiles().size(), 4u);

    fs::remove_all(sandbox.Target());
    fs::create_directories(sandbox.Target());
    ProcessResult oneFile = sandbox.Export({});
    ASSERT_EQ(oneFile.exitStatus, 0) << oneFile.err;
    EXPECT_EQ(IndependentReading({sandbox.Target() + "Calendar (4 items).ics"}, sandbox.root.Path()), original);
}

// A host that records what the task reports and cancels when told to.
class RecordingHost : public ITaskHost {
public:
    // The host shares the cancel flag with the TaskContext the task runs on.
    explicit RecordingHost(std::atomic<bool>& cancel) : cancel_(cancel) {}
    void ProcessMessages() override
    {
        // pumps is raised before the comparison, so it is 1 on the first pump and the default
        // cancelAtPump of -1 never matches.
        if (++pumps == cancelAtPump)
            cancel_ = true;
    }
    void SetFinishPage(const std::string& text, const std::string& header) override
    {
        finishText = text;
        subtitle = header;
    }
    void ShowProgress(int max) override
    {
        progressMax = max;
        progressShown = true;
    }
    void StepProgress() override { ++progress; }
    void SetProgress(int position) override { progress = position; }
    void HideProgress() override { progressShown = false; }
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    void ClearFolderField() override {}
    void RequestClose() override {}

    int pumps = 0;
    // The pump count at which to request cancellation; -1 means never.
    int cancelAtPump = -1;
    int progress = 0;
    int progressMax = -1;
    bool progressShown = false;
    std::string finishText, subtitle;
    std::vector<std::string> messages;

private:
    std::atomic<bool>& cancel_;
};

// Every read returns the given default and every write is dropped, so the task sees no stored
// settings.
class NoSettings : public ISettingsValues {
public:
    std::string ReadValue(const std::string&, const std::string& defaultValue) override { return defaultValue; }
    void WriteValue(const std::string&, const std::string&) override {}
};

TEST(ExportInProcess, CancelAfterFiveItemsStillCombinesThoseFive)
{
    ExportSandbox sandbox;
    sandbox.Fill(Numbered("Item ", 9));
    testing::ScopedEnv tmp("TMPDIR", sandbox.TempFolder());
    outlook::RdoSession session = sandbox.Session();
    WizardValues values;
    values.tasks = kTaskExport;
    values.edit2 = sandbox.Target();
    std::atomic<bool> cancel{false};
    RecordingHost host(cancel);
    // With cancellation at the pump before the sixth item, five items are exported. That is why
    // the progress ends at 5 of 9.
    host.cancelAtPump = 6;   // the pump before the sixth item
    NoSettings settings;
    // The same cancel flag goes to the host and the task, so the host's request reaches the
    // running export.
    TaskContext context{values, cancel, host, session, settings, kCalendarPath};
    ExportCalendar(context);
    EXPECT_EQ(sandbox.TargetFiles(), (std::set<std::string>{"Calendar (5 items).ics"}));
    const std::string text = testing::ReadFile(sandbox.Target() + "Calendar (5 items).ics");
    EXPECT_EQ(CountEvents(text), 5);
    for (int i = 1; i <= 5; ++i)
        EXPECT_NE(text.find("SUMMARY:Item " + std::to_string(i) + "\r\n"), std::string::npos) << i;
    EXPECT_EQ(text.find("SUMMARY:Item 6"), std::string::npos);
    EXPECT_EQ(host.progress, 5);
    EXPECT_EQ(host.progressMax, 9);
    EXPECT_FALSE(host.progressShown);
    // The finish text names the file it wrote.
    EXPECT_EQ(host.finishText, FinishText("5 appointments exported to <b>" + sandbox.Target() + "Calendar (5 items).ics"));
    EXPECT_EQ(host.subtitle, kFinishSubtitle);
    EXPECT_FALSE(cancel);   // the combiner clears the request
    EXPECT_TRUE(sandbox.TempFolderEmpty());
    session.Logoff();
}

TEST(ExportInProcess, PassedOverItemsStepTheProgressAndAFailureSaysHowFarItGot)
{
    ExportSandbox sandbox;
    // The IPM.Note item is passed over but still steps the progress, so the progress reaches 3
    // while only two files are written.
    sandbox.Fill({{"A"}, {"B", "IPM.Note"}, {"C"}});
    testing::ScopedEnv tmp("TMPDIR", sandbox.TempFolder());
    outlook::RdoSession session = sandbox.Session();
    WizardValues values;
    values.edit2 = sandbox.Target();
    values.oneFile = false;
    std::atomic<bool> cancel{true};   // an earlier request does not stop a new run
    RecordingHost host(cancel);
    NoSettings settings;
    TaskContext context{values, cancel, host, session, settings, kCalendarPath};
    ExportCalendar(context);
    EXPECT_EQ(host.progress, 3);
    EXPECT_EQ(context.doneSoFar, "2 appointments exported");
    EXPECT_EQ(sandbox.TargetFiles(), (std::set<std::string>{"A.ics", "C.ics"}));

    // A filter the store rejects: the error leaves the task after the closing steps, without the
    // success text.
    values.timeLimit = true;
    values.sFilter = "Subject ~~";
    host.finishText.clear();
    EXPECT_THROW(ExportCalendar(context), EOleSysError);
    EXPECT_EQ(host.finishText.find("Task completed successfully."), std::string::npos) << host.finishText;
    EXPECT_FALSE(host.progressShown);
    EXPECT_TRUE(sandbox.TempFolderEmpty());

    // No temporary folder can be made: nothing is exported, combined or removed.
    const std::string blocker = sandbox.root / "not-a-folder";
    testing::WriteFile(blocker, "x");
    // TMPDIR points at a regular file, so no temporary folder can be made. The earlier files and
    // the blocker file must stay as they were.
    testing::ScopedEnv blocked("TMPDIR", blocker);
    values.timeLimit = false;
    values.oneFile = true;
    EXPECT_THROW(ExportCalendar(context), EInOutError);
    EXPECT_EQ(sandbox.TargetFiles(), (std::set<std::string>{"A.ics", "C.ics"}));
    EXPECT_EQ(testing::ReadFile(blocker), "x");
    session.Logoff();
}

} // namespace
} // namespace ostrel

// The file import as a task, over the real store library with a temporary profile.
#include "import/ImportTasks.h"
#include "tests/import/ImportTestSupport.h"

#include <algorithm>
#include <optional>

namespace ostrel {
namespace {

using importtest::Event;
using importtest::ICalendar;
namespace fs = std::filesystem;

constexpr const char* kCalendarPath = "\\\\Personal Folders\\Calendar";

struct StoredItem {
    std::string subject;
    std::string messageClass;
    bool operator==(const StoredItem&) const = default;
};

class ImportTask : public storetest::StoreFixture {
protected:
    void SetUp() override
    {
        if (const char* tmp = std::getenv("TMPDIR"))
            savedTmp_ = tmp;
        StoreFixture::SetUp();
        source_ = temp_ / "source";
        tmp_ = temp_ / "tmp";
        fs::create_directories(source_);
        fs::create_directories(tmp_);
        setenv("TMPDIR", tmp_.c_str(), 1);
        host_ = {};
        settings_.values.clear();
        values_.edit1 = "Calendar";
        values_.edit2 = source_.string() + "/";
    }

    void TearDown() override
    {
        StoreFixture::TearDown();
        if (savedTmp_)
            setenv("TMPDIR", savedTmp_->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

    // Runs the import on the calendar, named by path as the third command-line argument.
    void Run(int mode, const std::string& paramStr3 = kCalendarPath)
    {
        values_.importOptions = mode;
        TaskContext context{values_, cancel_, host_, session_, settings_, paramStr3};
        ImportCalendars(context);
    }

    // Adds an appointment of any message class to the calendar, as if it had been there.
    void AddExisting(const Event& event, const std::string& messageClass = "IPM.Appointment")
    {
        const auto item = Calendar().Items().Add(messageClass).Appointment();
        item.Import(Write("existing.ics", ICalendar({event})).string(), com::olICal);
        item.Save();
    }

    std::vector<StoredItem> Items() const
    {
        std::vector<StoredItem> items;
        const auto all = Calendar().Items();
        for (std::int32_t i = 1, n = all.Count(); i <= n; ++i) {
            const auto item = all.Item(i);
            items.push_back({item.Appointment().Subject(), item.MessageClass()});
        }
        return items;
    }

    std::vector<std::string> Subjects() const
    {
        std::vector<std::string> subjects;
        for (const auto& item : Items())
            subjects.push_back(item.subject);
        return subjects;
    }

    bool TemporaryFolderEmpty() const { return fs::is_empty(tmp_); }

    std::optional<std::string> savedTmp_;
    fs::path source_;
    fs::path tmp_;
    WizardValues values_;
    std::atomic<bool> cancel_{false};
    importtest::RecordingHost host_;
    importtest::MemorySettings settings_;
};

// The finish text names the folder by its store path, whatever the first field shows.
std::string ResultText(int count)
{
    return FinishText(std::to_string(count) + " appointments imported to <b>" + kCalendarPath);
}

// The duplicate modes, each row over a fresh calendar: what was there, what is imported, what
// is there afterwards (in folder order) and the count the result text gives.
TEST_F(ImportTask, DuplicateModes)
{
    struct Case {
        const char* name;
        std::vector<StoredItem> existing;
        std::vector<std::string> imported;   // subjects, one file, same start and end
        int mode;
        std::vector<std::string> after;
        int count;
    } cases[] = {
        {"accept keeps both copies", {{"Meeting", "IPM.Appointment"}}, {"Meeting"}, 0, {"Meeting", "Meeting"}, 1},
        {"replace deletes the first match only", {{"Meeting", "IPM.Appointment"}, {"MEETING", "IPM.Appointment"}},
         {"meeting"}, 1, {"MEETING", "meeting"}, 1},
        {"a second piece replaces the second match",
         {{"Meeting", "IPM.Appointment"}, {"MEETING", "IPM.Appointment"}}, {"meeting", "mEETING"}, 1,
         {"meeting", "mEETING"}, 2},
        {"keep removes the copy and does not count it", {{"Meeting", "IPM.Appointment"}}, {"MEETING", "Other"}, 2,
         {"Meeting", "Other"}, 1},
        {"keep removes every later copy too", {{"Meeting", "IPM.Appointment"}}, {"Meeting", "Meeting"}, 2,
         {"Meeting"}, 0},
        {"replace never matches another class", {{"Meeting", "IPM.Appointment.Other"}, {"Meeting", "ipm.appointment"}},
         {"Meeting"}, 1, {"Meeting", "Meeting", "Meeting"}, 1},
        {"keep never matches another class", {{"Meeting", "IPM.Appointment.Other"}}, {"Meeting"}, 2,
         {"Meeting", "Meeting"}, 1},
        {"another time is another appointment", {{"Other", "IPM.Appointment"}}, {"Meeting"}, 2, {"Other", "Meeting"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        for (const StoredItem& item : c.existing)
            AddExisting({item.subject}, item.messageClass);
        std::vector<Event> events;
        for (const std::string& subject : c.imported)
            events.push_back({subject});
        testing::WriteFile(source_ / "import.ics", ICalendar(events));
        Run(c.mode);
        EXPECT_EQ(Subjects(), c.after);
        EXPECT_EQ(host_.finishText, ResultText(c.count));
        EXPECT_EQ(host_.finishSubtitle, kFinishSubtitle);
        EXPECT_TRUE(TemporaryFolderEmpty());
    }
}

TEST_F(ImportTask, MidnightAndDateOnlyTimesMatch)
{
    // An all-day appointment: both times at midnight, written as the date alone in the key.
    AddExisting({"Holiday", "20240501T000000Z", "20240502T000000Z"});
    testing::WriteFile(source_ / "h.ics", ICalendar({{"holiday", "20240501T000000Z", "20240502T000000Z"},
                                                     {"holiday", "20240501T000000Z", "20240502T000001Z"}}));
    Run(2);
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"Holiday", "holiday"}));
}

TEST_F(ImportTask, SourcesAreTheCalendarFilesOfTheFolderOnly)
{
    testing::WriteFile(source_ / "a.ics", ICalendar({{"A1"}, {"A2"}, {"A3"}}));
    testing::WriteFile(source_ / "b.ICS", ICalendar({{"B1"}}));
    testing::WriteFile(source_ / "notes.txt", ICalendar({{"Text"}}));
    testing::WriteFile(source_ / "sub" / "c.ics", ICalendar({{"Sub"}}));
    Run(0);
    std::vector<std::string> subjects = Subjects();
    std::sort(subjects.begin(), subjects.end());
    EXPECT_EQ(subjects, (std::vector<std::string>{"A1", "A2", "A3", "B1"}));
    EXPECT_EQ(host_.finishText, ResultText(4));
    EXPECT_EQ(host_.progressMax, 4);
    EXPECT_EQ(host_.progress, 4);
    EXPECT_TRUE(TemporaryFolderEmpty());
}

TEST_F(ImportTask, OnlyALowerCaseVcsExtensionSelectsVCalendar)
{
    // A quoted-printable subject is decoded by the vCalendar reader only; without a VERSION line
    // the store reads the text in the format it is given.
    const std::string vcal = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:20240115T140000Z\r\n"
                             "DTEND:20240115T150000Z\r\nSUMMARY;ENCODING=QUOTED-PRINTABLE:Caf=C3=A9\r\n"
                             "END:VEVENT\r\nEND:VCALENDAR\r\n";
    testing::WriteFile(source_ / "lower.vcs", vcal);
    Run(0);
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"Caf\xC3\xA9"}));

    TearDown();
    SetUp();
    testing::WriteFile(source_ / "upper.VCS", vcal);
    Run(0);
    ASSERT_EQ(Subjects().size(), 1u);
    EXPECT_NE(Subjects()[0], "Caf\xC3\xA9");
}

TEST_F(ImportTask, AFolderWithoutCalendarFilesIsAnErrorSayingSo)
{
    testing::WriteFile(source_ / "readme.txt", "nothing here");
    try {
        Run(0);
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "The folder " + values_.edit2
                                             + " held no calendar files (.ics, .vcs); nothing was imported.");
    }
    EXPECT_EQ(host_.finishText.find("Task completed successfully."), std::string::npos);
    EXPECT_TRUE(Items().empty());
    EXPECT_TRUE(TemporaryFolderEmpty());
}

TEST_F(ImportTask, AMissingSourceFolderIsAnErrorNamingIt)
{
    values_.edit2 = (temp_ / "absent/").string();
    try {
        Run(0);
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find(values_.edit2), std::string::npos) << e.what();
    }
    EXPECT_EQ(host_.finishText.find("Task completed successfully."), std::string::npos);
    EXPECT_TRUE(TemporaryFolderEmpty());
}

// A file past what the split holds in memory (here more than the few MiB of lines a calendar
// may have before its first event) fails the task; nothing of the folder is imported.
TEST_F(ImportTask, AFileBeyondTheReadersBoundsFailsTheTask)
{
    testing::WriteFile(source_ / "a.ics", ICalendar({{"A1"}}));
    std::string junk;
    while (junk.size() <= 4 * 1024 * 1024)
        junk += "X-JUNK:" + std::string(120, 'j') + "\r\n";
    testing::WriteFile(source_ / "b.ics", junk + ICalendar({{"B1"}}));
    try {
        Run(0);
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("is not a calendar the program can read"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find((source_ / "b.ics").string()), std::string::npos) << e.what();
    }
    EXPECT_EQ(host_.finishText.find("Task completed successfully."), std::string::npos);
    EXPECT_TRUE(Items().empty());
    EXPECT_TRUE(TemporaryFolderEmpty());
}

TEST_F(ImportTask, CancelWhileSplittingImportsNothing)
{
    testing::WriteFile(source_ / "a.ics", ICalendar({{"A1"}, {"A2"}}));
    testing::WriteFile(source_ / "b.ics", ICalendar({{"B1"}}));
    host_.onProcessMessages = [this] { cancel_ = true; };
    Run(0);
    EXPECT_TRUE(Items().empty());
    EXPECT_EQ(host_.finishText, ResultText(0));
    EXPECT_TRUE(TemporaryFolderEmpty());
}

TEST_F(ImportTask, CancelWhileImportingKeepsWhatWasImported)
{
    testing::WriteFile(source_ / "a.ics", ICalendar({{"A1"}, {"A2"}, {"A3"}, {"A4"}}));
    int importRuns = 0;
    host_.onProcessMessages = [&] {
        // Once per piece while importing; the third run is before the third piece.
        if (host_.finishText == "Importing calendar..." && ++importRuns == 3)
            cancel_ = true;
    };
    Run(0);
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"A1", "A2"}));
    EXPECT_EQ(host_.finishText, ResultText(2));
    EXPECT_TRUE(TemporaryFolderEmpty());
}

// The store commits an import's appointments in batches; by the time the task tells its count
// every one of them is committed: another connection to the store, opened while this session is
// still logged on, sees them all. Enough events for several batches, in each mode that writes.
TEST_F(ImportTask, WhatTheTaskCountsIsCommittedWhenItTellsTheCount)
{
    constexpr int kEvents = 1100;
    std::vector<Event> events;
    for (int n = 1; n <= kEvents; ++n)
        events.push_back({"Event " + std::to_string(n)});
    testing::WriteFile(source_ / "a.ics", ICalendar(events));
    const auto countedElsewhere = [] {
        com::ComPtr<com::IRDOSession> raw;
        EXPECT_EQ(storetest::StoreLibrary::Shared().CreateSession(raw), com::S_OK);
        outlook::RdoSession other(std::move(raw));
        other.Logon();
        const std::int32_t count = other.GetFolderFromPath(kCalendarPath).Items().Count();
        other.Logoff();
        return count;
    };
    struct Case {
        int mode;
        std::int32_t held;  // in the store afterwards
    };
    // Mode 0 adds every event; mode 1 then replaces each one by its new copy; mode 2 keeps them.
    for (const Case c : {Case{0, kEvents}, Case{1, kEvents}, Case{2, kEvents}}) {
        SCOPED_TRACE(c.mode);
        Run(c.mode);
        EXPECT_EQ(host_.finishText, ResultText(c.mode == 2 ? 0 : kEvents));
        EXPECT_EQ(countedElsewhere(), c.held);
    }
}

TEST_F(ImportTask, TheStoredIdentityOpensTheFolderAndEmptyKeysGiveTheMessage)
{
    testing::WriteFile(source_ / "a.ics", ICalendar({{"A1"}}));
    Run(0, "");
    EXPECT_EQ(host_.messages, (std::vector<std::string>{kFolderUnavailableMessage}));
    EXPECT_TRUE(host_.folderCleared);
    EXPECT_TRUE(host_.closeRequested);
    EXPECT_EQ(host_.finishText, "");
    EXPECT_TRUE(Items().empty());
    EXPECT_TRUE(TemporaryFolderEmpty());

    host_ = {};
    settings_.values["FolderEntryID"] = Calendar().EntryID();
    settings_.values["FolderStoreID"] = Calendar().StoreID();
    Run(0, "-1");
    EXPECT_TRUE(host_.messages.empty());
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"A1"}));
}

} // namespace
} // namespace ostrel

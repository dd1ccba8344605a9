// The XML settings file: element names, values, flushing, batches, reloading what another copy
// wrote, and what happens to a damaged file or a folder that cannot be written.
#include "app/settings/SettingsStore.h"
#include "diagnostics/VexDebug.h"
#include "platform/Exceptions.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <vector>

namespace ostrel {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Letters, digits, "-", "." and ":" stay as they are; every other character becomes "_", as do the
// brackets of "MinMaxPos(1920x1080)", and the last case shows that an empty key still gets a name.
TEST(XmlElementName, ReplacesWhiteSpaceAndInvalidCharactersByUnderscore)
{
    struct Case {
        const char* key;
        const char* name;
    };
    const Case cases[] = {
        {"FolderEntryID", "FolderEntryID"},
        {"Tasks_ItemIndex", "Tasks_ItemIndex"},
        {"a-b.c:d_e", "a-b.c:d_e"},
        {"MinMaxPos(1920x1080)", "MinMaxPos_1920x1080_"},
        {"two words\there", "two_words_here"},
        {"a/b\\c<d>&'\"", "a_b_c_d____"},
        {"caf\xC3\xA9", "caf_"},             // one "_" for a whole non-ASCII character
        {"1st", "_1st"},                     // a name may not start with a digit
        {".hidden", "_.hidden"},
        {"", "_"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(XmlElementName(c.key), c.name) << c.key;
}

// Only the exact words, in any case, are read: one letter such as "y" counts, but "1" and a
// leading space do not.
TEST(ParseBooleanWord, ReadsTheTrueAndFalseWordsIgnoringCase)
{
    struct Case {
        const char* text;
        std::optional<bool> value;
    };
    const Case cases[] = {
        {"TRUE", true}, {"true", true}, {"Yes", true}, {"y", true},
        {"FALSE", false}, {"no", false}, {"N", false},
        {"maybe", std::nullopt}, {"", std::nullopt}, {"1", std::nullopt}, {" TRUE", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseBooleanWord(c.text), c.value) << c.text;
    EXPECT_STREQ(BooleanText(true), "TRUE");
    EXPECT_STREQ(BooleanText(false), "FALSE");
}

TEST(TXMLStorage, FirstWriteCreatesTheFileWithRootAndSection)
{
    TempDir folder;
    const std::string file = folder.File("config.xml");
    TXMLStorage storage;
    storage.SetFileName(file);
    EXPECT_FALSE(std::filesystem::exists(file));
    // Reading before anything was written gives the default and, as checked just above, there is
    // still no file then.
    EXPECT_EQ(storage.ReadValue("FolderEntryID", "none"), "none");
    storage.WriteValue("FolderEntryID", "00AB");
    EXPECT_EQ(ReadFile(file),
              "<?xml version=\"1.0\"?>\n"
              "<Configuration>\n"
              "  <MainForm>\n"
              "    <FolderEntryID>00AB</FolderEntryID>\n"
              "  </MainForm>\n"
              "</Configuration>\n");
}

TEST(TXMLStorage, ValuesSurviveTheFileUnchanged)
{
    // Each value tests one thing the XML could lose: markup characters, quotes, leading and
    // trailing or whitespace-only text, tabs, all three kinds of line end, backslashes, UTF-8, and
    // a CDATA end marker.
    const char* values[] = {
        "",
        "plain",
        "a < b && c > d",
        "\"quoted\" 'single'",
        "  leading and trailing  ",
        "   ",
        "tab\there",
        "two\nlines",
        "windows\r\nline end",
        "lone\rreturn",
        "\\\\Store\\Calendar",
        "caf\xC3\xA9 \xE2\x82\xAC",
        "]]> <![CDATA[",
    };
    TempDir folder;
    const std::string file = folder.File("config.xml");
    {
        TXMLStorage writer;
        writer.SetFileName(file);
        for (std::size_t i = 0; i < std::size(values); ++i)
            writer.WriteValue("Key" + std::to_string(i), values[i]);
    }
    TXMLStorage reader;
    reader.SetFileName(file);
    for (std::size_t i = 0; i < std::size(values); ++i) {
        // The empty value must exist as a key too, not read back as absent.
        EXPECT_TRUE(reader.ValueExists("Key" + std::to_string(i)));
        EXPECT_EQ(reader.ReadValue("Key" + std::to_string(i), "default"), values[i]) << i;
    }
}

TEST(TXMLStorage, KeysWithTheSameElementNameShareOneValue)
{
    TXMLStorage storage;
    // Keys go through XmlElementName, so "a b", "a_b" and "a\tb" name the same element "a_b".
    storage.WriteValue("a b", "1");
    EXPECT_EQ(storage.ReadValue("a_b", ""), "1");
    EXPECT_EQ(storage.ReadValue("a\tb", ""), "1");
}

TEST(TXMLStorage, WritesInsideABatchReachTheFileOnceAtItsEnd)
{
    TempDir folder;
    const std::string file = folder.File("config.xml");
    TXMLStorage storage;
    storage.SetFileName(file);
    storage.WriteValue("Before", "1");
    const std::string before = ReadFile(file);
    // Batches nest by count: the inner EndUpdate writes nothing, only the outer one saves both
    // values.
    storage.BeginUpdate();
    storage.WriteValue("A", "2");
    storage.BeginUpdate();
    storage.WriteValue("B", "3");
    storage.EndUpdate();
    EXPECT_EQ(ReadFile(file), before) << "nested end must not flush";
    EXPECT_EQ(storage.ReadValue("A", ""), "2") << "the batch's own values are visible inside it";
    storage.EndUpdate();
    // A separate store reads only the file, so it shows what the outer EndUpdate really wrote.
    TXMLStorage other;
    other.SetFileName(file);
    EXPECT_EQ(other.ReadValue("A", ""), "2");
    EXPECT_EQ(other.ReadValue("B", ""), "3");
}

// The file's inode and modification time, after the time was set back to a fixed moment of the
// past (so that any write would show, however quickly it came).
struct TFileStamp {
    ino_t inode = 0;
    std::int64_t mtimeNs = 0;
    // Equal only if both the inode and the modification time match, so either a rename or a
    // rewrite breaks it.
    bool operator==(const TFileStamp&) const = default;
};

TFileStamp StampOf(const std::string& file)
{
    struct stat st {};
    EXPECT_EQ(stat(file.c_str(), &st), 0) << file;
    // Seconds and nanoseconds together as one count of nanoseconds, which fits easily in 64 bits.
    return {st.st_ino, std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
}

TFileStamp SetBackInTime(const std::string& file)
{
    const timespec times[2] = {{946684800, 0}, {946684800, 0}}; // 2000-01-01
    EXPECT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
    return StampOf(file);
}

// Each case ends with the same values that are already on disk, so neither the content nor the
// stamp may change.
TEST(TXMLStorage, SaveThatChangesNothingLeavesTheFileUntouched)
{
    struct Case {
        const char* name;
        std::function<void(TXMLStorage& written, const std::string& file)> save;
    };
    const Case cases[] = {
        {"the same value again", [](TXMLStorage& written, const std::string&) { written.WriteValue("FormVersion", "7"); }},
        {"a batch of the same values",
         [](TXMLStorage& written, const std::string&) {
             written.BeginUpdate();
             written.WriteValue("A", "1");
             written.WriteValue("FormVersion", "7");
             written.EndUpdate();
         }},
        {"another copy (a later run) writing the same value",
         [](TXMLStorage&, const std::string& file) {
             TXMLStorage later;
             later.SetFileName(file);
             // A new store that loads the file and writes the value it already holds must see
             // there is nothing to save.
             later.WriteValue("FormVersion", "7");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        const std::string file = folder.File("config.xml");
        TXMLStorage written;
        written.SetFileName(file);
        // The setup writes both values in one batch, so the file is saved once before its stamp is
        // taken.
        written.BeginUpdate();
        written.WriteValue("A", "1");
        written.WriteValue("FormVersion", "7");
        written.EndUpdate();
        const std::string content = ReadFile(file);
        // Setting the time back makes even a write within the same clock tick visible in the
        // stamp.
        const TFileStamp before = SetBackInTime(file);
        c.save(written, file);
        EXPECT_EQ(StampOf(file), before);
        EXPECT_EQ(ReadFile(file), content);
    }
}

TEST(TXMLStorage, ChangedValueReplacesTheFileAtOnce)
{
    TempDir folder;
    const std::string file = folder.File("config.xml");
    TXMLStorage storage;
    storage.SetFileName(file);
    storage.WriteValue("FormVersion", "7");
    const TFileStamp before = SetBackInTime(file);
    storage.WriteValue("FormVersion", "8");
    // A new file renamed over the old one (never the old one rewritten in place), nothing left
    // beside it.
    EXPECT_NE(StampOf(file).inode, before.inode);
    TXMLStorage other;
    other.SetFileName(file);
    EXPECT_EQ(other.ReadValue("FormVersion", ""), "8");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        names.push_back(entry.path().filename().string());
    // Only the settings file is left, so no temporary file stays behind after the rename.
    EXPECT_EQ(names, std::vector<std::string>{"config.xml"});
    // A file that another program replaced by the same text is read again first, and then needs
    // no write either.
    const std::string text = ReadFile(file);
    std::filesystem::remove(file);
    WriteFile(file, text);
    const TFileStamp replaced = SetBackInTime(file);
    // The store's file has been replaced behind it; it must read the new file, find "8" already
    // there, and leave the stamp as it is.
    storage.WriteValue("FormVersion", "8");
    EXPECT_EQ(StampOf(file), replaced);
}

TEST(TXMLStorage, CopiesSharingTheFileSeeEachOthersValues)
{
    TempDir folder;
    const std::string file = folder.File("config.xml");
    TXMLStorage first, second;
    first.SetFileName(file);
    second.SetFileName(file);
    first.WriteValue("FolderEntryID", "one");
    // Reading sees what the other store wrote to the shared file.
    EXPECT_EQ(second.ReadValue("FolderEntryID", ""), "one");
    second.WriteValue("FolderStoreID", "two");
    EXPECT_EQ(first.ReadValue("FolderStoreID", ""), "two");
    // A write reloads first, so it keeps what the other copy wrote.
    second.WriteValue("FolderEntryID", "three");
    // Had this write not reloaded first, it would save its own stale "one" over the "three"
    // written just before.
    first.WriteValue("SQLFilter", "x");
    TXMLStorage third;
    third.SetFileName(file);
    EXPECT_EQ(third.ReadValue("FolderEntryID", ""), "three");
    EXPECT_EQ(third.ReadValue("FolderStoreID", ""), "two");
    EXPECT_EQ(third.ReadValue("SQLFilter", ""), "x");
}

TEST(TXMLStorage, DamagedFileIsMovedAsideLoggedAndTheStoreWorksAgain)
{
    struct Case {
        const char* comment;
        std::string content;
    };
    const Case cases[] = {
        {"truncated", "<?xml version=\"1.0\"?>\n<Configuration>\n  <MainForm>\n    <Fold"},
        {"not XML", "FolderEntryID=00AB\n"},
        {"empty", ""},
        {"binary", std::string("\0\xFF\xFE\x01<", 5)},
        {"another root", "<Settings><MainForm><A>1</A></MainForm></Settings>"},
        {"two roots", "<Configuration/><Configuration/>"},
    };
    for (const Case& c : cases) {
        TempDir folder;
        const std::string file = folder.File("config.xml");
        WriteFile(file, c.content);
        // An older ".bad" file is there already; it must be overwritten by the newly damaged
        // content.
        WriteFile(file + ".bad", "an older damaged file");
        TLogFile log;
        // Registration covers only the SetFileName call and is undone before the log is checked or
        // goes out of scope at the end of the round.
        RegisterLogException(log);
        TXMLStorage storage;
        EXPECT_NO_THROW(storage.SetFileName(file)) << c.comment;
        UnregisterLogException();

        EXPECT_EQ(ReadFile(file + ".bad"), c.content) << c.comment;
        // The damaged file was moved, not copied: nothing is left under its name.
        EXPECT_FALSE(std::filesystem::exists(file)) << c.comment;
        // The test expects exactly four records; the second names the error and the third the
        // source file it came from.
        ASSERT_EQ(log.Count(), 4u) << c.comment;
        EXPECT_EQ(log.Record(1).title.rfind("Exception EConvertError: The settings file", 0), 0u) << log.Record(1).title;
        EXPECT_NE(log.Record(2).title.find("SettingsStore.cpp"), std::string::npos) << log.Record(2).title;

        // After the move the store starts empty, and its first write creates a new, readable file.
        EXPECT_EQ(storage.ReadValue("A", "none"), "none") << c.comment;
        storage.WriteValue("FolderEntryID", "new");
        TXMLStorage reader;
        reader.SetFileName(file);
        EXPECT_EQ(reader.ReadValue("FolderEntryID", ""), "new") << c.comment;
    }
}

TEST(TXMLStorage, FileDamagedWhileRunningIsMovedAsideAtTheNextAccess)
{
    TempDir folder;
    const std::string file = folder.File("config.xml");
    TXMLStorage storage;
    storage.SetFileName(file);
    storage.WriteValue("A", "1");
    WriteFile(file, "<Configuration><MainForm><A>2</A>");
    // The store had "1" for "A" in memory; with the file now broken it returns the default
    // instead, so it read the file again instead of keeping its old value.
    EXPECT_EQ(storage.ReadValue("A", "none"), "none");
    EXPECT_TRUE(std::filesystem::exists(file + ".bad"));
}

TEST(TXMLStorage, WriteIntoAFolderThatCannotBeMadeRaisesAndLeavesTheStoreUsable)
{
    TempDir folder;
    // A plain file named "blocker" makes every folder below that path impossible to create.
    WriteFile(folder.File("blocker"), "a file where the folder should be");
    const std::string settingsFolder = folder.File("blocker/Vexora/Ostrel");
    TLogFile log;
    TXMLStorage storage;
    // Setting up does not fail here; the error only comes with the first write.
    EXPECT_NO_THROW(CreateConfigFiles(settingsFolder, log, storage));
    EXPECT_EQ(storage.FileName(), settingsFolder + "/config.xml");
    try {
        storage.WriteValue("FolderEntryID", "x");
        FAIL() << "no error for a file that cannot be written";
    } catch (const EInOutError& e) {
        EXPECT_NE(std::string(e.what()).find(settingsFolder + "/config.xml"), std::string::npos) << e.what();
    }
    // The value stays in memory even though it could not be saved.
    EXPECT_EQ(storage.ReadValue("FolderEntryID", ""), "x");
    // The log swallows its own write failure.
    EXPECT_NO_THROW(log.Add("still fine", ""));
}

TEST(TXMLStorage, TemporaryFilesLeftByAKilledWriterAreRemovedWhenOld)
{
    TempDir folder;
    const std::string file = folder.File("config.xml");
    struct Case {
        const char* name;
        bool old;
        bool removed;
    };
    // Only a name of the settings file plus a six-character suffix that is old is removed; a
    // recent one, ".bad", a seven-character suffix or another file's name is kept.
    const Case cases[] = {
        {"config.xml.Ab12Cd", true, true},
        {"config.xml.Zz99zz", false, false},  // may be another copy writing right now
        {"config.xml.bad", true, false},
        {"config.xml.Ab12Cd7", true, false},
        {"other.xml.Ab12Cd", true, false},
    };
    for (const Case& c : cases) {
        // An unfinished root tag, such as a writer killed mid-write could leave.
        WriteFile(folder.File(c.name), "<Configuration");
        if (c.old)
            std::filesystem::last_write_time(folder.File(c.name),
                                             std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
    }
    TXMLStorage storage;
    storage.SetFileName(file);
    for (const Case& c : cases)
        EXPECT_EQ(std::filesystem::exists(folder.File(c.name)), !c.removed) << c.name;
}

TEST(CreateConfigFiles, MakesTheFolderPointsBothFilesIntoItAndLoadsTheSettings)
{
    TempDir folder;
    const std::string settingsFolder = folder.File("config/Vexora/Ostrel");
    {
        TLogFile log;
        TXMLStorage storage;
        // The first round creates the folder and points both the log and the store into it.
        CreateConfigFiles(settingsFolder, log, storage);
        EXPECT_TRUE(std::filesystem::is_directory(settingsFolder));
        EXPECT_EQ(log.FileName(), settingsFolder + "/error.log");
        EXPECT_TRUE(log.AutoSave());
        // Creating the folder does not create the settings file; the first write below does.
        EXPECT_FALSE(std::filesystem::exists(settingsFolder + "/config.xml"));
        storage.WriteValue("FolderStoreID", "store");
        log.Add("a record", "");
        EXPECT_TRUE(std::filesystem::exists(settingsFolder + "/error.log"));
    }
    // Fresh objects in a second setup must load what the first round saved to both files.
    TLogFile log;
    TXMLStorage storage;
    CreateConfigFiles(settingsFolder, log, storage);
    EXPECT_EQ(storage.ReadValue("FolderStoreID", ""), "store");
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_EQ(log.Record(0).title, "a record");
}

TEST(TXMLStorage, TextCutByACommentIsOneValueBeforeAndAfterASave)
{
    TXMLStorage storage;
    storage.LoadFromString("<Configuration><MainForm><SQLFilter>a<!-- note -->b<?pi x?><![CDATA[<c>]]></SQLFilter>"
                           "</MainForm></Configuration>");
    // The comment and the processing instruction are dropped, and the CDATA text counts as plain
    // characters, so the three text pieces join into one value.
    EXPECT_EQ(storage.ReadValue("SQLFilter", ""), "ab<c>");
    TXMLStorage again;
    // Saving and loading again must keep the same value.
    again.LoadFromString(storage.SaveToString());
    EXPECT_EQ(again.ReadValue("SQLFilter", ""), "ab<c>");
}

TEST(TXMLStorage, LoadFromStringRejectsWhatIsNotTheStoresXml)
{
    TXMLStorage storage;
    // An unclosed root element throws EConvertError, and the same store still loads valid text
    // afterwards.
    EXPECT_THROW(storage.LoadFromString("<Configuration>"), EConvertError);
    storage.LoadFromString("<Configuration><MainForm><A>1</A></MainForm></Configuration>");
    EXPECT_EQ(storage.ReadValue("A", ""), "1");
}

} // namespace
} // namespace ostrel

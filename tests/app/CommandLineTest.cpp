// The argument table of the unattended run, applied to the wizard's values.
#include "app/CommandLine.h"
#include "app/HeadlessHost.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace ostrel {
namespace {

class RecordingSettings : public ISettingsValues {
public:
    std::string ReadValue(const std::string& key, const std::string& def) override
    {
        auto it = values.find(key);
        return it == values.end() ? def : it->second;
    }
    void WriteValue(const std::string& key, const std::string& value) override
    {
        values[key] = value;
        writes.push_back(key);
    }
    std::map<std::string, std::string> values;
    std::vector<std::string> writes;
};

struct Applied {
    WizardValues values;
    RecordingSettings settings;
    int clockReads = 0;
};

// Applies "Orvel -x <rest>" with a clock that answers 1000.5, then 1000.75.
Applied Apply(std::vector<std::string> rest)
{
    Applied a;
    std::vector<std::string> args{"Orvel", "-x"};
    args.insert(args.end(), rest.begin(), rest.end());
    ApplyCommandLine(args, a.values, a.settings, [&a] { return 1000.5 + 0.25 * a.clockReads++; });
    return a;
}

TEST(CommandLine, TaskIndexIsConvertedAndClamped)
{
    struct Case {
        const char* arg;
        int task;
    } cases[] = {
        {"0", 0}, {"1", 1}, {"3", 3}, {"4", 4},
        {"9", 4},      // above the last row: the last row
        {"-2", -1},    // below -1: no row
        {"-1", 0},     // not given: the designed task 0
        {"", 0},       // empty: not given
        {"02", 2},     // a leading zero still converts
        {" 2", 2},     // leading blanks are skipped
        {"$3", 3},     // hexadecimal as the platform's conversion reads it
    };
    for (const auto& c : cases)
        EXPECT_EQ(Apply({c.arg}).values.tasks, c.task) << "argument 2 = '" << c.arg << "'";
}

TEST(CommandLine, OnlyTheSwitchRunsTaskZeroWithEmptyFields)
{
    Applied a = Apply({});
    EXPECT_EQ(a.values.tasks, 0);
    EXPECT_EQ(a.values.edit1, "");
    EXPECT_EQ(a.values.edit2, "");
    EXPECT_TRUE(a.settings.writes.empty());
}

TEST(CommandLine, UnconvertibleArgumentsRaiseConversionErrors)
{
    struct Case {
        std::vector<std::string> rest;
        const char* message;
    } cases[] = {
        {{"abc"}, "'abc' is not a valid integer value"},
        {{"2 "}, "'2 ' is not a valid integer value"},          // trailing blank
        {{"1.5"}, "'1.5' is not a valid integer value"},
        {{"99999999999"}, "'99999999999' is not a valid integer value"},
        {{"0", "-1", "", "-1", "x"}, "'x' is not a valid integer value"},          // import option
        {{"1", "-1", "", "-1", "week"}, "'week' is not a valid integer value"},    // days
        {{"1", "-1", "", "-1", "-1", "maybe"}, "'maybe' is not a valid boolean value"},
        {{"1", "-1", "", "-1", "-1", "True", "ical"}, "'ical' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        try {
            Apply(c.rest);
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const EConvertError& e) {
            EXPECT_STREQ(e.what(), c.message);
            EXPECT_STREQ(e.ClassName(), "EConvertError");
        }
    }
}

TEST(CommandLine, FolderArgumentIsStoredAndNamesTheFirstField)
{
    Applied a = Apply({"1", "00AB12", "-1", "/tmp/out/"});
    EXPECT_EQ(a.values.edit1, "Outlook");
    EXPECT_EQ(a.values.edit2, "/tmp/out/");
    EXPECT_EQ(a.settings.values["FolderEntryID"], "00AB12");
    // Argument 4 is stored unchanged, even as the not-given marker.
    EXPECT_EQ(a.settings.values["FolderStoreID"], "-1");
    EXPECT_EQ(a.settings.writes, (std::vector<std::string>{"FolderEntryID", "FolderStoreID"}));

    Applied path = Apply({"0", "\\\\Personal Folders\\Calendar"});
    EXPECT_EQ(path.settings.values["FolderEntryID"], "\\\\Personal Folders\\Calendar");
    EXPECT_EQ(path.settings.values["FolderStoreID"], "");
}

TEST(CommandLine, SplitAndCombineTakeTheirSourceFromArgumentThree)
{
    Applied split = Apply({"2", "/data/calendar.ics", "-1", "/data/pieces/"});
    EXPECT_EQ(split.values.edit1, "/data/calendar.ics");
    EXPECT_EQ(split.values.edit2, "/data/pieces/");
    EXPECT_TRUE(split.settings.writes.empty());

    Applied combine = Apply({"3", "/data/pieces/", "-1", "/data/all.ics"});
    EXPECT_EQ(combine.values.edit1, "/data/pieces/");
    EXPECT_TRUE(combine.settings.writes.empty());

    // A store path keeps its meaning as a folder identity.
    Applied storePath = Apply({"3", "\\\\Store\\Calendar", "-1", "/data/all.ics"});
    EXPECT_EQ(storePath.values.edit1, "Outlook");
    EXPECT_EQ(storePath.settings.values["FolderEntryID"], "\\\\Store\\Calendar");

    // Task 3 with argument 3 not given: the first field stays empty.
    Applied noSource = Apply({"3", "-1", "-1", "/data/all.ics"});
    EXPECT_EQ(noSource.values.edit1, "");
}

TEST(CommandLine, ImportOptionOnlyForTheExactTextsZeroAndFour)
{
    // The file import and the internet import read the duplicate handling alike.
    for (const char* task : {"0", "4"}) {
        SCOPED_TRACE(task);
        EXPECT_EQ(Apply({task, "-1", "", "-1", "2"}).values.importOptions, 2);
        EXPECT_EQ(Apply({task, "-1", "", "-1", "1"}).values.importOptions, 1);
        EXPECT_EQ(Apply({task, "-1", "", "-1", "7"}).values.importOptions, 2);   // clamped
        EXPECT_EQ(Apply({task, "-1", "", "-1", "-1"}).values.importOptions, 0);  // not given
        EXPECT_THROW(Apply({task, "-1", "", "-1", "two"}), EConvertError);
    }
    // "00" and "04" select tasks 0 and 4 but are not the texts "0" and "4": no option is applied,
    // nothing converted; nor do the other tasks read it.
    for (const char* task : {"00", "04", "2", "3"}) {
        SCOPED_TRACE(task);
        Applied other = Apply({task, "-1", "", "-1", "2"});
        EXPECT_EQ(other.values.importOptions, 0);
        EXPECT_NO_THROW(Apply({task, "-1", "", "-1", "not a number"}));
    }
    EXPECT_EQ(Apply({"04", "-1", "", "-1", "2"}).values.tasks, 4);
    // "-1" as the task applies no options at all.
    EXPECT_NO_THROW(Apply({"-1", "-1", "", "-1", "not a number", "maybe"}));
}

TEST(CommandLine, ExportArguments)
{
    Applied a = Apply({"1", "-1", "", "/out/", "7", "False", "1", "Subject = 'x'"});
    EXPECT_TRUE(a.values.timeLimit);
    EXPECT_DOUBLE_EQ(a.values.toDate, 1000.5);          // now
    EXPECT_DOUBLE_EQ(a.values.fromDate, 1000.75 - 7);   // now, read again, minus 7 x 24 hours
    EXPECT_FALSE(a.values.oneFile);
    EXPECT_EQ(a.values.calType, 1);
    EXPECT_EQ(a.values.sFilter, "Subject = 'x'");

    Applied defaults = Apply({"1"});
    EXPECT_FALSE(defaults.values.timeLimit);
    EXPECT_TRUE(defaults.values.oneFile);
    EXPECT_EQ(defaults.values.calType, 0);
    EXPECT_EQ(defaults.values.sFilter, "");
    EXPECT_EQ(defaults.clockReads, 0);

    // Argument 7: "-1" is a number here and means true; "0" means false; words in any case.
    struct Case {
        const char* arg;
        bool oneFile;
    } oneFileCases[] = {{"-1", true}, {"0", false}, {"2", true}, {"TRUE", true}, {"false", false},
                        {"0.0", false}, {"", true}};
    for (const auto& c : oneFileCases)
        EXPECT_EQ(Apply({"1", "-1", "", "-1", "-1", c.arg}).values.oneFile, c.oneFile) << c.arg;

    EXPECT_EQ(Apply({"1", "-1", "", "-1", "-1", "-1", "5"}).values.calType, 1);   // clamped
    EXPECT_EQ(Apply({"1", "-1", "", "-1", "-1", "-1", "-5"}).values.calType, -1); // no row
}

TEST(CommandLine, CombineTakesTheCalendarKindOfArgumentEightOnly)
{
    EXPECT_EQ(Apply({"3", "/in/", "", "/out/all.cal", "-1", "-1", "1"}).values.calType, 1);
    EXPECT_EQ(Apply({"3", "/in/", "", "/out/all.cal", "-1", "-1", "-1"}).values.calType, 0);
    EXPECT_THROW(Apply({"3", "/in/", "", "/out/all.cal", "-1", "-1", "kind"}), EConvertError);
    // Arguments 6, 7 and 9 mean nothing to the combine.
    Applied a = Apply({"3", "/in/", "", "/out/all.cal", "7", "maybe", "1", "Subject = 'x'"});
    EXPECT_FALSE(a.values.timeLimit);
    EXPECT_EQ(a.values.sFilter, "");
    EXPECT_EQ(a.clockReads, 0);
}

TEST(CommandLine, UsageListsEveryRowOfTheTable)
{
    const std::string usage = CommandLineUsage("Orvel");
    for (const auto& row : CommandLineArguments())
        EXPECT_NE(usage.find(row.meaning), std::string::npos) << row.position;
}

TEST(HeadlessHost, MessagesGoToStandardErrorAndMarkTheRun)
{
    std::ostringstream errors;
    HeadlessHost host(errors);
    EXPECT_FALSE(host.MessageShown());
    host.ShowMessage("Calendar folder unavailable. Try running the wizard again.");
    EXPECT_TRUE(host.MessageShown());
    EXPECT_EQ(errors.str(), "Calendar folder unavailable. Try running the wizard again.\n");
}

TEST(HeadlessHost, FinishMarkupBecomesPlainText)
{
    EXPECT_EQ(MarkupToPlainText(FinishText("Appointments: <b>12")),
              "Task completed successfully.\nAppointments: 12.\nClick Finish to exit the Wizard.");
    EXPECT_EQ(MarkupToPlainText("a < b<br>c"), "a < b\nc");
    EXPECT_EQ(CommandLineFinishText(FinishText("Appointments: <b>12")), "Task completed successfully.\nAppointments: 12.");
    EXPECT_EQ(CommandLineFinishText(FailureText("Cannot open file \"x.ics\"", "3 appointments imported", "/l/error.log")),
              "The task failed: Cannot open file \"x.ics\".\n3 appointments imported before the error.\n"
              "Details can be found in the error log /l/error.log.");
}

} // namespace
} // namespace ostrel

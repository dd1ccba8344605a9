// A calendar text's UID changed in place, the rest kept byte for byte.
#include "store/calendar/CalendarUid.h"

#include <gtest/gtest.h>

namespace {

// Each case is checked twice: once that the rewrite gives the expected text, and once that
// rewriting the expected text changes nothing.
TEST(CalendarUid, EveryEventOfTheTextGetsTheNewUidAndNothingElseChanges)
{
    // Each case has a label for the trace, an input and the exact expected output.
    const struct {
        const char* what;
        std::string text;
        std::string expected;
    } cases[] = {
        {"one event",
         "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:old\r\nSUMMARY:x\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
         "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:new\r\nSUMMARY:x\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"},
        {"a folded UID with a parameter, lower-case name",
         "BEGIN:VEVENT\r\nuid;X-A=1:very-long\r\n -continued\r\n\tand-more\r\nSUMMARY:x\r\n  folded summary\r\nEND:VEVENT\r\n",
         "BEGIN:VEVENT\r\nUID:new\r\nSUMMARY:x\r\n  folded summary\r\nEND:VEVENT\r\n"},
        {"a series: the master and its override",
         "BEGIN:VEVENT\r\nUID:s\r\nRRULE:FREQ=DAILY\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nUID:s\r\nRECURRENCE-ID:20240101T090000Z\r\n"
         "END:VEVENT\r\n",
         "BEGIN:VEVENT\r\nUID:new\r\nRRULE:FREQ=DAILY\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nUID:new\r\nRECURRENCE-ID:20240101T090000Z\r\n"
         "END:VEVENT\r\n"},
        {"an event without a UID gets one, an alarm keeps its own",
         "BEGIN:VEVENT\r\nSUMMARY:x\r\nBEGIN:VALARM\r\nUID:alarm\r\nEND:VALARM\r\nEND:VEVENT\r\n",
         "BEGIN:VEVENT\r\nUID:new\r\nSUMMARY:x\r\nBEGIN:VALARM\r\nUID:alarm\r\nEND:VALARM\r\nEND:VEVENT\r\n"},
        {"a line folded onto BEGIN:VEVENT stays with it, so a second rewrite keeps it",
         "BEGIN:VEVENT\n \nSUMMARY:x\nEND:VEVENT", "BEGIN:VEVENT\n \nUID:new\nSUMMARY:x\nEND:VEVENT"},
        {"LF line ends, a property that only begins with UID",
         "BEGIN:VEVENT\nUIDX:keep\nUID:old\nEND:VEVENT\n", "BEGIN:VEVENT\nUIDX:keep\nUID:new\nEND:VEVENT\n"},
        {"UID lines outside events stay", "UID:calendar\r\nBEGIN:VTODO\r\nUID:todo\r\nEND:VTODO\r\n",
         "UID:calendar\r\nBEGIN:VTODO\r\nUID:todo\r\nEND:VTODO\r\n"},
    };
    // Case two shows that continuation lines starting with a space or tab go with the old UID,
    // while SUMMARY's fold stays. Case four shows that a missing UID is inserted right after
    // BEGIN:VEVENT and the alarm's own UID is kept.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Line ends follow the input: the LF cases get an LF after the new UID. Text outside
        // VEVENT, including VTODO, is untouched.
        EXPECT_EQ(vexstore::WithUid(c.text, "new"), c.expected);
        EXPECT_EQ(vexstore::WithUid(c.expected, "new"), c.expected);
    }
}

// A property that is present gets only its value replaced. One that is missing is inserted right
// after BEGIN:VEVENT, ahead of the existing lines.
TEST(CalendarUid, AnyPropertyOfTheEventsIsSetTheSameWay)
{
    EXPECT_EQ(vexstore::WithEventProperty("BEGIN:VEVENT\r\nLAST-MODIFIED:20200101T000000Z\r\nUID:u\r\nEND:VEVENT\r\n",
                                          "LAST-MODIFIED", "20240101T120000Z"),
              "BEGIN:VEVENT\r\nLAST-MODIFIED:20240101T120000Z\r\nUID:u\r\nEND:VEVENT\r\n");
    EXPECT_EQ(vexstore::WithEventProperty("BEGIN:VEVENT\r\nUID:u\r\nEND:VEVENT\r\n", "LAST-MODIFIED", "20240101T120000Z"),
              "BEGIN:VEVENT\r\nLAST-MODIFIED:20240101T120000Z\r\nUID:u\r\nEND:VEVENT\r\n");
}

} // namespace

// The filter language of Restrict: which items a text keeps, which texts it refuses and where.
#include "store/filter/RestrictFilter.h"

#include "store/filter/FilterValues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace vexstore::filter;

namespace {

// Builds a Text value holding s; the kind field is what the filter reads to decide whether a
// property's value counts as a text or as missing.
Value Text(std::string s)
{
    Value v;
    v.kind = ValueKind::Text;
    v.text = std::move(s);
    return v;
}

// Builds a Date value as an OLE day number: whole days since 1899-12-30 plus the time as a
// fraction of a day. For example, Date(2024, 3, 31, 10, 0) gives 45382 + 36000 / 86400, about
// 45382.4167.
Value Date(int y, unsigned m, unsigned d, int h = 0, int n = 0, int s = 0)
{
    Value v;
    v.kind = ValueKind::Date;
    // The seconds are summed as an int and then divided by a double, so the fraction lies in [0,
    // 1) for any valid clock time. Before the epoch this gives numbers like -1 + 0.25, which is
    // not how a negative OLE date encodes a morning, so OleDate is used there instead.
    v.number = static_cast<double>(DaysSinceOleEpoch(y, m, d)) + (h * 3600 + n * 60 + s) / 86400.0;
    return v;
}

// Wraps a raw OLE number without any calendar arithmetic, so tests can place values before the
// epoch, where the fraction counts forwards from a negative day (-1.25 is 06:00 and -1.75 is 18:00
// on 1899-12-29).
Value OleDate(double ole)
{
    Value v;
    v.kind = ValueKind::Date;
    v.number = ole;
    return v;
}

// Builds a Boolean value; the filter compares it with True, False, 0, 1 and other numbers.
Value Bool(bool b)
{
    Value v;
    v.kind = ValueKind::Boolean;
    v.boolean = b;
    return v;
}

// An item whose properties are a map; anything not in the map is Null. It remembers which
// names it was asked for, so tests can see what the filter fetches.
class FakeItem : public FieldSource {
public:
    // Has no properties, so every field reads as a missing value.
    FakeItem() = default;
    // The initializer list goes straight into the map; if a name appears twice, std::map keeps the
    // first pair.
    FakeItem(std::initializer_list<std::pair<const std::string, Value>> values) : values_(values) {}

    // Records every name it is asked for, including names it does not hold, before the lookup. A
    // name not in the map yields a default-constructed Value, which the filter treats as missing.
    Value Field(std::string_view canonicalName) const override
    {
        asked.emplace_back(canonicalName);
        // The lookup is by exact name, so a match succeeds only when the filter passes canonical
        // spellings such as LastModificationTime, whatever case the filter text used.
        const auto it = values_.find(std::string(canonicalName));
        return it == values_.end() ? Value{} : it->second;
    }

    // Mutable because Field is const and Matches receives the item by const reference; tests clear
    // it before each call they inspect.
    mutable std::vector<std::string> asked;

private:
    // The map is keyed by canonical property name and compared case-sensitively.
    std::map<std::string, Value> values_;
};

// Four items every table row is tried against.
std::vector<FakeItem> SampleItems()
{
    // The order of the items is fixed: digit i of each expected pattern refers to item i. Item 3
    // has End before Start on purpose, and item 2 lacks Subject, so comparisons with missing
    // values can be seen.
    return {
        // 0: an ordinary meeting, modified a few seconds before the end of March 31
        FakeItem{{"Subject", Text("Team Meeting")},
                 {"Start", Date(2024, 3, 31, 10, 0)},
                 {"End", Date(2024, 3, 31, 11, 0)},
                 {"LastModificationTime", Date(2024, 3, 31, 23, 59, 30)},
                 {"CreationTime", Date(2024, 3, 1)},
                 {"MessageClass", Text("IPM.Appointment")},
                 {"Location", Text("Room 1")},
                 {"AllDayEvent", Bool(false)},
                 {"Categories", Text("Work")},
                 {"Body", Text("Agenda")},
                 {"EntryID", Text("00AB")}},
        // 1: an all-day event on April 1, modified at its very first millisecond
        FakeItem{{"Subject", Text("it's o'clock \"now\"")},
                 {"Start", Date(2024, 4, 1)},
                 {"End", Date(2024, 4, 2)},
                 {"LastModificationTime", Date(2024, 4, 1)},
                 {"CreationTime", Date(2024, 3, 30, 8, 15)},
                 {"MessageClass", Text("IPM.Appointment.Special")},
                 {"AllDayEvent", Bool(true)},
                 {"EntryID", Text("00AC")}},
        // 2: a note with hardly anything set
        FakeItem{{"LastModificationTime", Date(2024, 3, 30, 12, 0)},
                 {"MessageClass", Text("IPM.Note")}},
        // 3: hostile texts, modified exactly at midnight starting March 31
        FakeItem{{"Subject", Text("x' OR 1=1 --")},
                 {"Start", Date(2024, 3, 31, 0, 0)},
                 {"End", Date(2024, 3, 30, 23, 0)},
                 {"LastModificationTime", Date(2024, 3, 31)},
                 {"MessageClass", Text("IPM.Appointment")},
                 {"Location", Text("\xC3\x84rzte-Raum")}, // Ärzte-Raum
                 {"AllDayEvent", Bool(false)}},
    };
}

// Returns one character per item, '1' when the filter keeps it. For example, "1001" means items 0
// and 3 were kept.
std::string MatchPattern(const Filter& filter, const std::vector<FakeItem>& items)
{
    std::string pattern;
    for (const auto& item : items)
        pattern += filter.Matches(item) ? '1' : '0';
    return pattern;
}

TEST(RestrictFilter, AcceptedFiltersKeepTheExpectedItems)
{
    struct Case {
        const char* filter;
        const char* matches; // one digit per sample item
    };
    // Whole-day comparisons give the pattern "1001" for March 31 because item 0 (23:59:30) and
    // item 3 (00:00 exactly) fall inside the day. Item 1 is excluded because it sits at 00:00 on
    // April 1, the first instant after the day's exclusive end.
    const Case cases[] = {
        // the export's date range: both days taken in whole
        {"LastModificationTime >= '2024-03-31' and LastModificationTime <= '2024-03-31'", "1001"},
        {"LastModificationTime >= '2024-03-30' and LastModificationTime <= '2024-03-31'", "1011"},
        {"LastModificationTime >= '2024-03-31' and LastModificationTime <= '2024-04-01'", "1101"},
        {"LastModificationTime >= '2024-04-01' and LastModificationTime <= '2024-04-30'", "0100"},
        {"LastModificationTime >= '2024-04-02' and LastModificationTime <= '2024-03-01'", "0000"},
        // each operator against a whole day
        {"LastModificationTime = '2024-03-31'", "1001"},
        {"LastModificationTime <> '2024-03-31'", "0110"},
        {"LastModificationTime < '2024-03-31'", "0010"},
        {"LastModificationTime > '2024-03-31'", "0100"},
        {"LastModificationTime <= '2024-03-30'", "0010"},
        {"LastModificationTime >= '2024-04-01'", "0100"},
        // a time names its minute or second
        {"LastModificationTime >= '2024-03-31 23:59'", "1100"},
        {"LastModificationTime > '2024-03-31 23:59'", "0100"},
        {"LastModificationTime = '2024-03-31 23:59'", "1000"},
        {"LastModificationTime = '2024-03-31 23:59:30'", "1000"},
        {"LastModificationTime = '2024-03-31 23:59:29'", "0000"},
        {"LastModificationTime < '2024-03-31 00:00:01'", "0011"},
        // the other date forms
        {"Start = '3/31/2024 10:00 AM'", "1000"},
        {"Start = '3/31/2024 10:00 PM'", "0000"},
        {"Start >= '4/1/2024 12:00 AM'", "0100"},
        {"Start = '31.03.2024'", "1001"},
        {"CreationTime < '3/30/2024 8:16 am'", "1100"},
        // a value on the left
        {"'2024-03-31' <= Start", "1101"},
        {"'2024-03-31 10:00' > Start", "0001"},
        // brackets, letter case, blanks
        {"[Subject] = 'team meeting'", "1000"},
        {"[ subject ] = 'TEAM MEETING'", "1000"},
        {"SUBJECT = \"Team Meeting\"", "1000"},
        {"  subject='Team Meeting'  ", "1000"},
        {"\tSubject\r\n=\n'Team Meeting'", "1000"},
        {"Location = '\xC3\xA4RZTE-raum'", "0001"},
        // doubled quotes inside texts
        {"Subject = 'it''s o''clock \"now\"'", "0100"},
        {"Subject = \"it's o'clock \"\"now\"\"\"", "0100"},
        // hostile-looking texts are only texts
        {"Subject = 'x'' OR 1=1 --'", "0001"},
        {"Subject = '; DROP TABLE items; --'", "0000"},
        {"Subject = '%' or Subject = '*'", "0000"},
        // text order ignores case
        {"Subject < 'u'", "1100"},
        {"Subject >= 'TEAM'", "1001"},
        {"MessageClass = 'ipm.appointment'", "1001"},
        {"MessageClass > 'IPM.Appointment'", "0110"},
        {"Subject = ''", "0000"},
        // Booleans
        {"AllDayEvent", "0100"},
        {"Not AllDayEvent", "1011"},
        {"AllDayEvent = True", "0100"},
        {"[allDayEvent] = false", "1001"},
        {"AllDayEvent = 1", "0100"},
        {"AllDayEvent = 0", "1001"},
        {"AllDayEvent <> TRUE", "1011"},
        {"AllDayEvent > 0.5", "0100"},
        {"True = AllDayEvent", "0100"},
        // a missing value satisfies only <>
        {"Location = 'Room 1'", "1000"},
        {"Location <> 'Room 1'", "0111"},
        {"Not (Location = 'Room 1')", "0111"},
        {"Location < 'zzz'", "1000"},          // texts order by letter code: 'ä' comes after 'z'
        {"Location < '\xC3\xA5'", "1001"},      // ...and before 'å'
        {"Start <> '2024-03-31'", "0110"},
        {"Start < '9999-12-31' or Start > '1900-01-01'", "1101"},
        // precedence: Not, then And, then Or
        {"MessageClass = 'IPM.Note' or AllDayEvent and Subject < 'j'", "0110"},
        {"(MessageClass = 'IPM.Note' or AllDayEvent) and Subject < 'j'", "0100"},
        {"not MessageClass = 'IPM.Note' and not AllDayEvent", "1001"},
        {"NOT (MessageClass = 'IPM.Note' AND LastModificationTime < '2024-03-31')", "1101"},
        {"not not AllDayEvent", "0100"},
        {"((((Subject = 'Team Meeting'))))", "1000"},
        {"Subject = 'a' OR Subject = 'Team Meeting' Or Subject = 'b'", "1000"},
        // two properties compared with each other
        {"Start < End", "1100"},
        {"End <= Start", "0001"},
        {"Subject = Subject", "1101"},
        {"Location <> Subject", "1111"},
    };
    // The sample items are built once and shared by every case; Matches does not change them apart
    // from their asked lists.
    const auto items = SampleItems();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        // Catching FilterError turns a refused filter into one recorded failure, so the loop still
        // checks the remaining cases.
        try {
            const Filter filter = Filter::Parse(c.filter);
            // SCOPED_TRACE above makes any mismatch report the filter text it came from.
            EXPECT_EQ(MatchPattern(filter, items), c.matches);
        } catch (const FilterError& e) {
            ADD_FAILURE() << "refused: " << e.what();
        }
    }
}

TEST(RestrictFilter, RefusedFiltersSayWhere)
{
    struct Case {
        std::string filter;
        std::size_t position; // character, 1 for the first
        const char* says;     // part of the message
    };
    // A position one past the last character marks an error at the end of the input. "Subject ="
    // has 9 characters, so a missing value is reported at 10, and "   " reports at 4.
    const Case cases[] = {
        {"", 1, "expected a condition"},
        {"   ", 4, "expected a condition"},
        {"Subject", 8, "expected a comparison operator"},
        {"Subject =", 10, "expected a value after '='"},
        {"LastModificationTime >= ", 25, "expected a value after '>='"},
        {"Subject = 'Team' and Start >=", 30, "expected a value after '>='"},
        {"Subject = 'Team", 11, "no closing '"},
        {"Subject = \"Team", 11, "no closing \""},
        {"[Subject = 'x'", 1, "no closing ']'"},
        {"Colour = 'red'", 1, "unknown property 'Colour'"},
        {"[Last Modification Time] > '2024-01-01'", 1, "unknown property"},
        {"Subject = 'a' and Foo = 1", 19, "unknown property 'Foo'"},
        {"Start >= 'yesterday'", 10, "'yesterday' is not a date"},
        {"Start >= '2024-02-30'", 10, "is not a date"},
        {"'1/2/24' < End", 1, "is not a date"},
        {"Start >= 2024", 10, "is a date"},
        {"Start >= True", 10, "is a date"},
        {"Subject = 12", 11, "is a text"},
        {"Subject = False", 11, "is a text"},
        {"AllDayEvent = 'yes'", 15, "True or False"},
        {"'a' = 'a'", 1, "needs a property"},
        {"1 < 2", 1, "needs a property"},
        {"Subject = Start", 1, "cannot compare"},
        {"Subject == 'x'", 9, "use '='"},
        {"Subject != 'x'", 9, "use '<>'"},
        {"Subject = 'x';", 14, "unexpected character ';'"},
        {"Subject = 'a'; DROP TABLE items", 14, "unexpected character"},
        {"Subject = 'x' Location = 'y'", 15, "expected And, Or or the end"},
        {"Subject = 'x')", 14, "')' has no matching '('"},
        {"(Subject = 'x'", 15, "expected ')' to close the '(' at position 1"},
        {"()", 2, "expected a condition inside the parentheses"},
        {"Subject = 'x' and", 18, "expected a property or a value"},
        {"Subject = 'x' or or Start > '2024-01-01'", 18, "expected a property or a value"},
        {"and Subject = 'x'", 1, "expected a property or a value"},
        {"not", 4, "expected a property or a value"},
        {"Subject = 12abc", 11, "is not a number"},
        {"AllDayEvent = 1.2.3", 15, "is not a number"},
        {"Subject like 'x%'", 9, "expected a comparison operator"},
        {"Subject = 'x' ; --", 15, "unexpected character"},
        {"Subject = @x", 11, "unexpected character '@'"},
        {"Subject = \x01", 11, "'\\x01'"},
        // positions count characters, not bytes
        {"Subject = '\xC3\xA9t\xC3\xA9' and Foo = 1", 21, "unknown property 'Foo'"},
        {"Location = '\xE2\x82\xAC' Colour", 16, "expected And, Or"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        try {
            // The return value is discarded; only whether Parse throws matters here.
            Filter::Parse(c.filter);
            ADD_FAILURE() << "accepted";
        } catch (const FilterError& e) {
            const std::string message = e.what();
            // The position carried by the exception must equal the one written into the message
            // prefix checked next.
            EXPECT_EQ(e.position, c.position) << message;
            // Calling rfind with a start of 0 can match only at index 0, so this checks that the
            // message begins with the exact prefix "Filter error at position N: ".
            EXPECT_EQ(message.rfind("Filter error at position " + std::to_string(c.position) + ": ", 0), 0u) << message;
            EXPECT_NE(message.find(c.says), std::string::npos) << message;
        }
    }
}

TEST(RestrictFilter, MessagesStayShortAndPrintable)
{
    // A 5000-character unknown name forces the message to quote only an excerpt of the offending
    // text.
    const std::string longName(5000, 'Q');
    try {
        Filter::Parse(longName + " = 'x'");
        FAIL() << "accepted";
    } catch (const FilterError& e) {
        const std::string message = e.what();
        EXPECT_LT(message.size(), 200u) << message;
        // The "..." shows that the name was shortened rather than dropped.
        EXPECT_NE(message.find("..."), std::string::npos);
        // The byte is compared as unsigned, so bytes of 0x80 and above pass; only control bytes
        // below 0x20 would fail.
        for (const char c : message)
            EXPECT_GE(static_cast<unsigned char>(c), 0x20u);
    }
}

TEST(RestrictFilter, MissingAndNegatedAgreeForEveryItem)
{
    // "Not (p op v)" must keep exactly the items that "p <> v" keeps when op is '='.
    const char* comparisons[][2] = {
        {"Subject = 'Team Meeting'", "Subject <> 'Team Meeting'"},
        {"Location = 'Room 1'", "Location <> 'Room 1'"},
        {"Start = '2024-03-31'", "Start <> '2024-03-31'"},
        {"AllDayEvent = True", "AllDayEvent <> True"},
        {"Start = End", "Start <> End"},
    };
    const auto items = SampleItems();
    for (const auto& pair : comparisons) {
        SCOPED_TRACE(pair[0]);
        // For each '=' comparison, Not of it must keep the same items as the matching '<>' filter.
        // Both keep items with a missing value: for item 2, Location = 'Room 1' is false, so Not
        // gives true, and <> gives true as well.
        const std::string negated = MatchPattern(Filter::Parse(std::string("Not (") + pair[0] + ")"), items);
        EXPECT_EQ(negated, MatchPattern(Filter::Parse(pair[1]), items));
        const std::string plain = MatchPattern(Filter::Parse(pair[0]), items);
        // Each item must flip between the plain and the negated form, so no item is both kept and
        // dropped, or neither.
        for (std::size_t i = 0; i < plain.size(); ++i)
            EXPECT_NE(plain[i], negated[i]) << "item " << i;
    }
}

TEST(RestrictFilter, ValuesOfAnotherKindCountAsMissing)
{
    Value number;
    number.kind = ValueKind::Number;
    // 45382.5 is noon on 2024-03-31, so the minute-long span of '2024-03-31 12:00' contains it.
    number.number = 45382.5; // a date handed over as a plain number still reads as a date
    // Subject holds a Date and AllDayEvent holds a Text. Each is a kind other than the property's
    // own, so the filter reads it like a missing value.
    const FakeItem odd{{"Subject", OleDate(45382)}, {"Start", number}, {"AllDayEvent", Text("true")}};
    EXPECT_FALSE(Filter::Parse("Subject = 'x'").Matches(odd));
    // A mismatched kind behaves like a missing value: only '<>' keeps the item.
    EXPECT_TRUE(Filter::Parse("Subject <> 'x'").Matches(odd));
    EXPECT_TRUE(Filter::Parse("Start = '2024-03-31 12:00'").Matches(odd));
    // The text "true" is not a Boolean, so a bare AllDayEvent does not keep the item.
    EXPECT_FALSE(Filter::Parse("AllDayEvent").Matches(odd));
    EXPECT_FALSE(Filter::Parse("AllDayEvent = True").Matches(odd));

    // A NaN date has no place on the millisecond line, so neither '<' nor '>=' holds, and only
    // '<>' keeps the item, as with missing values.
    Value nan;
    nan.kind = ValueKind::Date;
    nan.number = std::numeric_limits<double>::quiet_NaN();
    const FakeItem broken{{"Start", nan}};
    EXPECT_FALSE(Filter::Parse("Start < '9999-12-31'").Matches(broken));
    EXPECT_FALSE(Filter::Parse("Start >= '1899-12-30'").Matches(broken));
    EXPECT_TRUE(Filter::Parse("Start <> '2024-01-01'").Matches(broken));
}

TEST(RestrictFilter, DatesBeforeTheOleEpochKeepTheirOrder)
{
    // -1.25 is 1899-12-29 06:00; -1.75 is the same day at 18:00.
    const FakeItem morning{{"Start", OleDate(-1.25)}};
    const FakeItem evening{{"Start", OleDate(-1.75)}};
    // Compared as raw OLE numbers, -1.75 is below -1.25, yet in time the evening comes later. The
    // filter must order by time, so only the morning is before noon.
    const Filter before = Filter::Parse("Start < '1899-12-29 12:00'");
    EXPECT_TRUE(before.Matches(morning));
    EXPECT_FALSE(before.Matches(evening));
    // Both times fall inside the day span of 1899-12-29, so day equality keeps both.
    const Filter day = Filter::Parse("Start = '12/29/1899'");
    EXPECT_TRUE(day.Matches(morning));
    EXPECT_TRUE(day.Matches(evening));
    // The evening is still before midnight starting 1899-12-30, so it does not reach that day.
    EXPECT_FALSE(Filter::Parse("Start >= '1899-12-30'").Matches(evening));
}

TEST(RestrictFilter, FieldsListsCanonicalNamesOnceEach)
{
    // Names written in several spellings must be reported once each, in canonical form and in
    // order of first appearance.
    const Filter filter = Filter::Parse(
        "[lastmodificationtime] >= '2024-01-01' and subject = 'a' or LASTMODIFICATIONTIME < '2023-01-01' "
        "or Start < End or allDayEvent");
    const std::vector<std::string> expected{"LastModificationTime", "Subject", "Start", "End", "AllDayEvent"};
    EXPECT_EQ(filter.Fields(), expected);

    // The item is asked only for those names, and for each at most once per test.
    const auto items = SampleItems();
    for (const auto& item : items) {
        // The list is cleared before each Matches call so that the duplicate check covers a single
        // evaluation.
        item.asked.clear();
        filter.Matches(item);
        std::set<std::string> unique(item.asked.begin(), item.asked.end());
        // The set has the same size as the list only when no name was requested twice in one call.
        EXPECT_EQ(unique.size(), item.asked.size());
        for (const auto& name : item.asked)
            EXPECT_NE(std::find(expected.begin(), expected.end(), name), expected.end()) << name;
    }
    // Or stops at the first kept branch, And at the first failed one.
    const Filter shortCircuit = Filter::Parse("Subject = 'Team Meeting' or Location = 'x'");
    // Clearing works on the const vector's elements because asked is mutable.
    items[0].asked.clear();
    EXPECT_TRUE(shortCircuit.Matches(items[0]));
    // Subject already matches, so Or never evaluates Location and the item is asked for Subject
    // alone.
    EXPECT_EQ(items[0].asked, std::vector<std::string>{"Subject"});
    const Filter andStops = Filter::Parse("Subject = 'x' and Location = 'x'");
    items[0].asked.clear();
    EXPECT_FALSE(andStops.Matches(items[0]));
    // Subject = 'x' fails, so And skips the Location comparison.
    EXPECT_EQ(items[0].asked, std::vector<std::string>{"Subject"});
}

TEST(RestrictFilter, CanonicalPropertyNames)
{
    struct Case {
        const char* name;
        const char* canonical; // nullptr: not a property
    };
    const Case cases[] = {
        {"Subject", "Subject"},
        {"subject", "Subject"},
        {"[SUBJECT]", "Subject"},
        {"[ Start ]", "Start"},
        {"end", "End"},
        {"lastmodificationtime", "LastModificationTime"},
        {"[CreationTime]", "CreationTime"},
        {"messageclass", "MessageClass"},
        {"LOCATION", "Location"},
        {"AllDayEvent", "AllDayEvent"},
        {"body", "Body"},
        {"[categories]", "Categories"},
        {"entryid", "EntryID"},
        {"", nullptr},
        {"[]", nullptr},
        {"[Subject", nullptr},
        {"Subject]", nullptr},
        {"[[Subject]]", nullptr},
        {"Sub ject", nullptr},
        {"Subjects", nullptr},
        {"Colour", nullptr},
    };
    for (const auto& c : cases) {
        // The "unchanged" value detects whether CanonicalPropertyName writes its output argument
        // on failure; the cases expect it to leave the argument alone for unknown names.
        std::string canonical = "unchanged";
        const bool known = CanonicalPropertyName(c.name, canonical);
        EXPECT_EQ(known, c.canonical != nullptr) << c.name;
        EXPECT_EQ(canonical, c.canonical ? c.canonical : "unchanged") << c.name;
    }
    EXPECT_EQ(PropertyTypeOf("Start"), PropertyType::Date);
    EXPECT_EQ(PropertyTypeOf("Location"), PropertyType::Text);
    EXPECT_EQ(PropertyTypeOf("AllDayEvent"), PropertyType::Boolean);
    // PropertyTypeOf is expected to accept only canonical spellings; the lower-case form is not
    // found.
    EXPECT_FALSE(PropertyTypeOf("subject").has_value());
}

TEST(RestrictFilter, NestingIsBoundedWithAnError)
{
    const auto nested = [](int depth) {
        // Builds depth pairs of parentheses around a single condition, all opening ones first.
        return std::string(static_cast<std::size_t>(depth), '(') + "Subject = 'Team Meeting'"
               + std::string(static_cast<std::size_t>(depth), ')');
    };
    const auto items = SampleItems();
    // Nesting of exactly MaxNestingDepth must still parse and evaluate normally.
    EXPECT_EQ(MatchPattern(Filter::Parse(nested(MaxNestingDepth)), items), "1000");
    try {
        Filter::Parse(nested(MaxNestingDepth + 1));
        FAIL() << "accepted";
    } catch (const FilterError& e) {
        // The position is that of the first '(' past the limit: with depth MaxNestingDepth + 1,
        // that is the last opening bracket.
        EXPECT_EQ(e.position, static_cast<std::size_t>(MaxNestingDepth + 1));
        EXPECT_NE(std::string(e.what()).find("nests deeper"), std::string::npos);
    }
    // Far deeper than any stack would take, were it followed.
    EXPECT_THROW(Filter::Parse(nested(2'000'000)), FilterError);
    std::string nots;
    for (int i = 0; i < 1'000'000; ++i)
        nots += "not ";
    // A long chain of Not also counts as nesting and is refused the same way.
    EXPECT_THROW(Filter::Parse(nots + "AllDayEvent"), FilterError);

    std::string evenNots;
    for (int i = 0; i < MaxNestingDepth; ++i)
        evenNots += "Not ";
    // The result equals plain AllDayEvent ("0100"), so the Nots must cancel in pairs; the test
    // also shows that MaxNestingDepth of them are within the limit.
    EXPECT_EQ(MatchPattern(Filter::Parse(evenNots + "AllDayEvent"), items), "0100");
}

TEST(RestrictFilter, LongFiltersAreReadInFull)
{
    // 100,000 alternatives in one Or: flat, so neither parsing nor testing recurses deeply.
    std::string text;
    // Every alternative follows the previous one through Or at the same level, so the chain adds
    // no nesting depth.
    for (int i = 0; i < 100'000; ++i)
        text += "Subject = 'item " + std::to_string(i) + "' or ";
    text += "Subject = 'Team Meeting'";
    const Filter wide = Filter::Parse(text);
    EXPECT_EQ(MatchPattern(wide, SampleItems()), "1000");
    // The copy is evaluated after the original's own run, so both must hold their full tree.
    const Filter copy = wide; // copies stay independent of the original
    EXPECT_EQ(MatchPattern(copy, SampleItems()), "1000");

    // A text of a megabyte, compared whole.
    const std::string big(1 << 20, 'z');
    // Item 0's Body "Agenda" orders before the run of 'z' letters; the other items have no Body
    // and so fail both comparisons.
    const Filter bigText = Filter::Parse("Body = '" + big + "' or Body < '" + big + "'");
    EXPECT_EQ(MatchPattern(bigText, SampleItems()), "1000"); // "Agenda" < "zzz..."
    // One mebibyte of 'Z' equals the filter's 'z' text when case is ignored.
    const FakeItem same{{"Body", Text(std::string(1 << 20, 'Z'))}};
    EXPECT_TRUE(bigText.Matches(same));

    // An error at the very end of a long text is reported at its real position.
    try {
        Filter::Parse(text + " and");
        FAIL() << "accepted";
    } catch (const FilterError& e) {
        // The appended " and" makes the text size() + 4 characters long, and the missing operand
        // is reported one past the end at size() + 5. Positions count characters from 1, and the
        // text is all ASCII.
        EXPECT_EQ(e.position, text.size() + 5);
    }
}

TEST(RestrictFilter, DateRangeHintCoversEveryMatch)
{
    struct Case {
        const char* filter;
        bool hasHint;
        bool hasFrom;
        bool hasTo;
    };
    const Case cases[] = {
        {"LastModificationTime >= '2024-03-31' and LastModificationTime <= '2024-04-01'", true, true, true},
        {"LastModificationTime > '2024-03-31 10:00'", true, true, false},
        {"Start < '3/31/2024'", true, false, true},
        {"Start = '2024-03-31'", true, true, true},
        {"Start >= '1899-12-29'", true, false, false}, // below zero: that side stays open
        {"Start < '1899-12-29'", false, false, false},
        {"Start <> '2024-03-31'", false, false, false},
        {"Start >= '2024-01-01' or Start < '2023-01-01'", false, false, false},
        {"Start >= '2024-01-01' and End < '2025-01-01'", false, false, false},
        {"Start >= '2024-01-01' and AllDayEvent", false, false, false},
        {"Start < End", false, false, false},
        {"Not Start < '2024-01-01'", false, false, false},
        {"Subject = 'a'", false, false, false},
    };
    // Candidate values around every boundary of interest, minute by minute over four days.
    std::vector<double> values;
    // This covers every minute from 45380.0 to 45384.0, two days on either side of 2024-03-31.
    for (int m = -2 * 1440; m <= 2 * 1440; ++m)
        values.push_back(45382.0 + m / 1440.0);
    // This steps through OLE values from 2.0 down to about -1.996, every 7 minutes, crossing the
    // epoch where negative numbers stop ordering like time.
    for (int m = -3 * 1440; m <= 1440; m += 7)
        values.push_back(-1.0 - m / 1440.0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        const Filter filter = Filter::Parse(c.filter);
        // The hint is optional as a whole, and each of its two bounds is optional on its own.
        const auto hint = filter.DateRange();
        ASSERT_EQ(hint.has_value(), c.hasHint);
        if (!hint)
            continue;
        EXPECT_EQ(hint->from.has_value(), c.hasFrom);
        EXPECT_EQ(hint->to.has_value(), c.hasTo);
        int matched = 0;
        for (const double v : values) {
            // Only the hint's field is set, so the filter sees one date and every other property
            // is missing.
            const FakeItem item{{hint->field, OleDate(v)}};
            if (!filter.Matches(item))
                continue;
            ++matched;
            // from is inclusive and to is exclusive: every kept raw OLE value must lie in [from,
            // to), so narrowing a search to the hint loses no match.
            if (hint->from) {
                EXPECT_GE(v, *hint->from) << v;
            }
            if (hint->to) {
                EXPECT_LT(v, *hint->to) << v;
            }
        }
        // Without at least one match, the bound checks above could pass without checking anything.
        EXPECT_GT(matched, 0);
    }
    const auto exportRange =
        Filter::Parse("LastModificationTime >= '2024-03-31' and LastModificationTime <= '2024-04-01'").DateRange();
    ASSERT_TRUE(exportRange);
    EXPECT_EQ(exportRange->field, "LastModificationTime");
    // '2024-03-31' starts at 45382. Because '<=' takes all of April 1, the upper bound is the
    // start of April 2, 45384. The tolerance is two seconds.
    EXPECT_NEAR(*exportRange->from, 45382.0, 2.0 / 86400);
    EXPECT_NEAR(*exportRange->to, 45384.0, 2.0 / 86400);
}

} // namespace

#pragma once
// The filter language of the store's Restrict: a condition over an item's properties,
// parsed once into a tree and evaluated per item with the item's values bound to it.
// No part of a filter text is ever handed to a database as text.
//
// Syntax (keywords and property names in any letter case):
//   condition  := term { Or term }
//   term       := factor { And factor }
//   factor     := Not factor | '(' condition ')' | comparison | BooleanProperty
//   comparison := operand ('=' | '<>' | '<' | '<=' | '>' | '>=') operand
//   operand    := Property | [Property] | 'text' | "text" | number | True | False
// At least one side of a comparison is a property; a literal on the left is allowed
// ("'2024-01-01' <= Start"), and two properties of one type compare ("Start < End").
// Inside quotes a doubled quote stands for one. A value must suit its property: a number
// for Subject or a date outside quotes is refused with an error, not guessed at.
//
// Meaning:
//   - Text properties compare as whole texts, ignoring letter case (ASCII, Latin-1, Latin
//     Extended-A, Greek and Cyrillic letters); < and > order them by character code after
//     that, so 'ä' comes after 'z'. There are no wildcards.
//   - Date properties compare with quoted dates in local time: yyyy-mm-dd, yyyy-mm-dd hh:nn,
//     yyyy-mm-dd hh:nn:ss (a 'T' may stand for the blank), m/d/yyyy with an optional
//     h:nn[:ss] and an optional AM/PM, and d.m.yyyy with an optional hh:nn[:ss].
//     A literal stands for the whole span its precision names: a date without a time is the
//     whole day, "10:30" the whole minute. So "LastModificationTime <= '2024-03-31'" takes in
//     everything modified on March 31, and "= '2024-03-31'" anything on that day.
//   - AllDayEvent compares with True/False or with a number (false is 0, true is 1).
//   - A property whose value is Null (missing) never satisfies =, <, <=, > or >=, and always
//     satisfies <>: a missing value differs from every value. Not is plain negation, so
//     "Not (Subject = 'x')" and "Subject <> 'x'" agree for every item.
//   - A Value whose kind does not suit the property counts as missing, except that a Number
//     is read as an OLE date for a date property and as 0/1 for AllDayEvent.
//   - Not binds tighter than And, And tighter than Or; And and Or stop at the first operand
//     that decides, and each property is asked for at most once per item.
// A parsed Filter is immutable: Matches may run on several threads at once.
// Nesting of parentheses and Not is limited to MaxNestingDepth levels.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vexstore::filter {

enum class ValueKind { Null, Text, Number, Date, Boolean };

struct Value {
    ValueKind kind = ValueKind::Null;
    std::string text;
    double number = 0; // Date: OLE date (days since 1899-12-30), local time
    bool boolean = false;
};

// The item being tested; asked only for canonical names the filter uses (Filter::Fields()).
class FieldSource {
public:
    virtual ~FieldSource() = default;
    virtual Value Field(std::string_view canonicalName) const = 0;
};

// A filter text that cannot be read. position counts characters (UTF-8 code points) from 1
// for the first character; a text that ends too early fails at its length + 1.
// what() is the whole message, e.g. "Filter error at position 17: expected a value after '>='".
struct FilterError : std::runtime_error {
    FilterError(const std::string& message, std::size_t position);
    std::size_t position;
};

inline constexpr int MaxNestingDepth = 100;

// Canonical property names: Subject, Start, End, LastModificationTime, CreationTime,
// MessageClass, Location, AllDayEvent, Body, Categories, EntryID.
// Case-insensitive; surrounding square brackets (and blanks inside them) are stripped.
// Returns false, leaving canonical unchanged, for a name that is not a property.
bool CanonicalPropertyName(std::string_view name, std::string& canonical);

enum class PropertyType { Text, Date, Boolean };
// Type of a canonical property name; nullopt for anything else.
std::optional<PropertyType> PropertyTypeOf(std::string_view canonicalName);

// What a filter says about one date property when it is nothing but a conjunction of
// comparisons of that property with date literals (as in the export's
// "LastModificationTime >= 'a' and LastModificationTime <= 'b'"). A store may use it to
// preselect rows; it is widened by a second on both sides, so every item that matches has a
// value v with from <= v < to (OLE dates), and the caller still calls Matches on each.
struct DateRangeHint {
    std::string field;
    std::optional<double> from;
    std::optional<double> to;
};

class FieldCache;

class Filter {
public:
    static Filter Parse(std::string_view text); // throws FilterError
    bool Matches(const FieldSource& item) const;
    const std::vector<std::string>& Fields() const; // canonical names used, in order of first use
    std::optional<DateRangeHint> DateRange() const;

    // The parsed tree, kept flat so that neither copying nor destroying it recurses.
    enum class NodeKind : std::uint8_t { And, Or, Not, Compare, CompareFields, BooleanField };
    enum class Op : std::uint8_t { Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual };
    struct Node {
        NodeKind kind = NodeKind::And;
        Op op = Op::Equal;
        PropertyType type = PropertyType::Text;
        std::uint8_t field = 0;      // index into Fields()
        std::uint8_t otherField = 0; // CompareFields: the right-hand property
        std::uint32_t first = 0;     // And, Or, Not: children are children_[first, first + count)
        std::uint32_t count = 0;
        std::string text;            // Text literal, case-folded
        std::int64_t spanStart = 0;  // Date literal: [spanStart, spanEnd) in milliseconds
        std::int64_t spanEnd = 0;
        double number = 0;           // Boolean literal: 0 or 1, or the number written
    };

private:
    friend class FilterParser;
    Filter() = default;
    bool Evaluate(std::uint32_t node, const FieldSource& item, FieldCache& cache) const;

    std::vector<Node> nodes_;
    std::vector<std::uint32_t> children_;
    std::vector<std::string> fields_;
    std::uint32_t root_ = 0;
};

} // namespace vexstore::filter

/*
 * Parses a filter text into a flat tree of nodes, then tests items against it and can derive a
 * date window from it. FilterParser keeps one token of lookahead in Advance and builds nodes by
 * recursive descent into the Filter's nodes_, children_ and fields_ vectors, with Or over And over
 * Not, parentheses and comparisons. Each comparison is stored with the property on its left and
 * its value already converted: folded text, a millisecond span, or a number. Matches walks the
 * nodes from root_ with a fresh FieldCache, so each property of an item is fetched at most once.
 * Bad input throws FilterError with a 1-based character position.
 */
#include "store/filter/RestrictFilter.h"

#include "store/filter/FilterValues.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <memory>

namespace vexstore::filter {
namespace {

// One entry of the fixed property table: the spelling reported as canonical and the type that
// decides which values a comparison accepts.
struct PropertyInfo {
    std::string_view name;
    PropertyType type;
};

// The only properties a filter may name. FieldCache sizes its slots to the same count, and
// FieldIndex relies on names coming from here to keep field indices below it.
constexpr std::array<PropertyInfo, 11> Properties{{
    {"Subject", PropertyType::Text},
    {"Start", PropertyType::Date},
    {"End", PropertyType::Date},
    {"LastModificationTime", PropertyType::Date},
    {"CreationTime", PropertyType::Date},
    {"MessageClass", PropertyType::Text},
    {"Location", PropertyType::Text},
    {"AllDayEvent", PropertyType::Boolean},
    {"Body", PropertyType::Text},
    {"Categories", PropertyType::Text},
    {"EntryID", PropertyType::Text},
}};

// Folds only A–Z, so any byte outside ASCII letters must match exactly; for example "subject"
// matches "Subject", but accented letters in other case do not.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

// Returns a pointer into the static table, which stays valid for the whole program, or nullptr
// when no property has that name.
const PropertyInfo* FindProperty(std::string_view name)
{
    // A bracketed name loses its brackets and the blanks and tabs just inside them, so "[ start ]"
    // resolves to Start. An unbracketed name is matched as written.
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
        name = name.substr(1, name.size() - 2);
        while (!name.empty() && (name.front() == ' ' || name.front() == '\t'))
            name.remove_prefix(1);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.remove_suffix(1);
    }
    // A linear scan is enough for eleven entries; the first case-insensitive match wins.
    for (const auto& p : Properties)
        if (EqualsIgnoringAsciiCase(name, p.name))
            return &p;
    return nullptr;
}

// Describes a type for error messages; a value outside the three cases yields an empty word.
const char* TypeWord(PropertyType type)
{
    switch (type) {
    case PropertyType::Text:
        return "a text";
    case PropertyType::Date:
        return "a date";
    case PropertyType::Boolean:
        return "True or False";
    }
    return "";
}

using Op = Filter::Op;
using NodeKind = Filter::NodeKind;

// The operator seen from the other side: a < b is b > a.
Op Mirrored(Op op)
{
    switch (op) {
    case Op::Less:
        return Op::Greater;
    case Op::LessEqual:
        return Op::GreaterEqual;
    case Op::Greater:
        return Op::Less;
    case Op::GreaterEqual:
        return Op::LessEqual;
    default:
        return op;
    }
}

// Turns a three-way order (<0, 0, >0) into the truth of op; for example Less with order -1 is
// true, and GreaterEqual with order 0 is true.
bool OrderSatisfies(Op op, int order)
{
    switch (op) {
    case Op::Equal:
        return order == 0;
    case Op::NotEqual:
        return order != 0;
    case Op::Less:
        return order < 0;
    case Op::LessEqual:
        return order <= 0;
    case Op::Greater:
        return order > 0;
    case Op::GreaterEqual:
        return order >= 0;
    }
    return false;
}

// Builds a three-way order from operator< alone, so T needs nothing more than <.
template <typename T>
int Order(T a, T b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// And, Or, Not, True and False are keywords matched without regard to case; every other word
// becomes a Name.
enum class TokenKind { End, Name, BracketName, Text, Number, LeftParen, RightParen, Operator, And, Or, Not, True, False };

struct Token {
    TokenKind kind = TokenKind::End;
    // Position 1 of the messages is counted from this byte offset in characters, not bytes (see
    // Fail).
    std::size_t offset = 0;  // byte offset of the first character
    // Views the caller's filter text, so it is only valid while that text is alive, which holds
    // during Filter::Parse.
    std::string_view source; // the token as written
    std::string text;        // Text: the value with doubled quotes undone
    // Set only for Number tokens; any sign has already been applied.
    double number = 0;
    // Set only for Operator tokens.
    Op op = Op::Equal;
};

// Names start with an ASCII letter or '_', so a leading digit or sign makes the lexer read a
// number instead.
bool IsNameStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool IsNameChar(char c)
{
    return IsNameStart(c) || (c >= '0' && c <= '9');
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

// pos is the same 1-based character position that Fail writes into the message.
FilterError::FilterError(const std::string& message, std::size_t pos)
    : std::runtime_error(message), position(pos)
{
}

// canonical is written only when the name resolves, so on false it keeps its earlier content.
bool CanonicalPropertyName(std::string_view name, std::string& canonical)
{
    const PropertyInfo* p = FindProperty(name);
    if (!p)
        return false;
    canonical = p->name;
    return true;
}

// Unlike FindProperty, this needs the exact canonical spelling: no brackets, and case must match.
std::optional<PropertyType> PropertyTypeOf(std::string_view canonicalName)
{
    for (const auto& p : Properties)
        if (p.name == canonicalName)
            return p.type;
    return std::nullopt;
}

// A one-shot recursive-descent parser: construct it over a text and an empty Filter, then call Run
// once. pos_ is the next unread byte, token_ the current lookahead, and depth_ counts open Not and
// '(' levels.
class FilterParser {
public:
    FilterParser(std::string_view text, Filter& filter) : text_(text), filter_(filter) {}

    // The whole text must be one Or-expression; after ParseOr returns, only the end of the text
    // may follow.
    void Run()
    {
        // Loads the first token, which every Parse* method expects to find already in token_.
        Advance();
        if (token_.kind == TokenKind::End)
            Fail(token_.offset, "expected a condition");
        filter_.root_ = ParseOr();
        // A stray ')' gets its own message, because ParseOr stops at ')' without complaint and
        // leaves it here.
        if (token_.kind == TokenKind::RightParen)
            Fail(token_.offset, "')' has no matching '('");
        if (token_.kind != TokenKind::End)
            Fail(token_.offset, "expected And, Or or the end of the filter, found " + Describe(token_));
    }

private:
    // One side of a comparison. field and type mean something only when isProperty is set; token
    // keeps the source text for messages and the value for conversion.
    struct Operand {
        bool isProperty = false;
        std::uint8_t field = 0;
        PropertyType type = PropertyType::Text;
        Token token;
    };

    // Turns a byte offset into a 1-based character position by counting every byte that is not a
    // UTF-8 continuation byte (10xxxxxx) before it. For example, in "é=1" the '=' sits at byte
    // offset 2 and is reported at position 2.
    [[noreturn]] void Fail(std::size_t offset, const std::string& reason) const
    {
        std::size_t position = 1;
        for (std::size_t i = 0; i < offset && i < text_.size(); ++i)
            if ((static_cast<unsigned char>(text_[i]) & 0xC0u) != 0x80u)
                ++position;
        throw FilterError("Filter error at position " + std::to_string(position) + ": " + reason, position);
    }

    // A token as the user wrote it, short and printable, for messages.
    static std::string Quoted(std::string_view source)
    {
        return "'" + ExcerptForMessage(source, 40) + "'";
    }

    // The end of input has no source text, so it is named in words.
    static std::string Describe(const Token& t)
    {
        if (t.kind == TokenKind::End)
            return "the end of the filter";
        return Quoted(t.source);
    }

    // Only space, tab, CR and LF separate tokens; any other control byte reaches the
    // unexpected-character branch.
    void SkipBlanks()
    {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\r' || text_[pos_] == '\n'))
            ++pos_;
    }

    // Reads exactly one token starting at pos_ into token_ and moves pos_ past it; malformed input
    // throws here, before the parser sees it.
    void Advance()
    {
        SkipBlanks();
        Token t;
        t.offset = pos_;
        // At the end of input the token has kind End and offset equal to the text size, so later
        // messages point just past the last character.
        if (pos_ >= text_.size()) {
            token_ = std::move(t);
            return;
        }
        const char c = text_[pos_];
        std::size_t end = pos_ + 1;
        if (c == '(') {
            t.kind = TokenKind::LeftParen;
        } else if (c == ')') {
            t.kind = TokenKind::RightParen;
        } else if (c == '=' || c == '<' || c == '>') {
            t.kind = TokenKind::Operator;
            const char next = end < text_.size() ? text_[end] : '\0';
            if (c == '=') {
                t.op = Op::Equal;
                // Rejecting '==' here stops it from being read as '=' followed by a stray '=',
                // which would give a less helpful message.
                if (next == '=')
                    Fail(pos_, "'==' is not an operator; use '='");
            } else if (c == '<' && next == '>') {
                t.op = Op::NotEqual;
                ++end;
            } else if (next == '=') {
                t.op = c == '<' ? Op::LessEqual : Op::GreaterEqual;
                ++end;
            } else {
                t.op = c == '<' ? Op::Less : Op::Greater;
            }
        } else if (c == '!' && end < text_.size() && text_[end] == '=') {
            Fail(pos_, "'!=' is not an operator; use '<>'");
        } else if (c == '\'' || c == '"') {
            t.kind = TokenKind::Text;
            for (;;) {
                if (end >= text_.size())
                    Fail(pos_, "the text that starts here has no closing " + std::string(1, c));
                if (text_[end] == c) {
                    // A doubled closing quote stands for one quote in the value: 'it''s' yields
                    // it's.
                    if (end + 1 < text_.size() && text_[end + 1] == c) {
                        t.text += c;
                        end += 2;
                        continue;
                    }
                    ++end;
                    break;
                }
                t.text += text_[end++];
            }
        } else if (c == '[') {
            t.kind = TokenKind::BracketName;
            // A '[' before the closing ']' stops the scan, so nested brackets fail with the same
            // no-closing message.
            while (end < text_.size() && text_[end] != ']' && text_[end] != '[')
                ++end;
            if (end >= text_.size() || text_[end] != ']')
                Fail(pos_, "the property name that starts here has no closing ']'");
            ++end;
        } else if (IsDigit(c) || ((c == '-' || c == '+' || c == '.') && end < text_.size() && IsDigit(text_[end]))
                   || ((c == '-' || c == '+') && end + 1 < text_.size() && text_[end] == '.' && IsDigit(text_[end + 1]))) {
            // Accepts a digit, or a sign or '.' followed by a digit, or a sign followed by '.' and
            // a digit. Digits and dots are gathered greedily, so "1.2.3" is taken as one token and
            // then fails to convert.
            t.kind = TokenKind::Number;
            while (end < text_.size() && (IsDigit(text_[end]) || text_[end] == '.'))
                ++end;
            // A letter, digit or '_' glued to the digits, as in "12ab", is rejected with the
            // offending character included in the quote ("12a").
            if (end < text_.size() && IsNameChar(text_[end]))
                Fail(pos_, Quoted(text_.substr(pos_, end + 1 - pos_)) + " is not a number");
            std::string_view digits = text_.substr(pos_, end - pos_);
            // The sign is removed because from_chars does not accept a leading '+'; a leading '-'
            // is applied afterwards.
            const bool negative = digits.front() == '-';
            if (digits.front() == '-' || digits.front() == '+')
                digits.remove_prefix(1);
            const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), t.number);
            if (result.ec != std::errc() || result.ptr != digits.data() + digits.size())
                Fail(pos_, Quoted(text_.substr(pos_, end - pos_)) + " is not a number");
            if (negative)
                t.number = -t.number;
        } else if (IsNameStart(c)) {
            while (end < text_.size() && IsNameChar(text_[end]))
                ++end;
            const std::string_view word = text_.substr(pos_, end - pos_);
            // The five keywords are whole words, so "Order" or "android" stay Names.
            if (EqualsIgnoringAsciiCase(word, "and"))
                t.kind = TokenKind::And;
            else if (EqualsIgnoringAsciiCase(word, "or"))
                t.kind = TokenKind::Or;
            else if (EqualsIgnoringAsciiCase(word, "not"))
                t.kind = TokenKind::Not;
            else if (EqualsIgnoringAsciiCase(word, "true"))
                t.kind = TokenKind::True;
            else if (EqualsIgnoringAsciiCase(word, "false"))
                t.kind = TokenKind::False;
            else
                t.kind = TokenKind::Name;
        } else {
            // Extends the quoted excerpt over any UTF-8 continuation bytes, so a multibyte
            // character is shown whole and not cut in half.
            std::size_t charEnd = end;
            while (charEnd < text_.size() && (static_cast<unsigned char>(text_[charEnd]) & 0xC0u) == 0x80u)
                ++charEnd;
            Fail(pos_, "unexpected character " + Quoted(text_.substr(pos_, charEnd - pos_)));
        }
        // Every token except End gets its exact source text, including quotes or brackets, for use
        // in messages.
        t.source = text_.substr(pos_, end - pos_);
        pos_ = end;
        token_ = std::move(t);
    }

    // Guards the recursion in ParseFactor. Each Not or '(' adds a level and the caller removes it
    // once the inner part is parsed; a failure throws, so no unwinding of depth_ is needed.
    void Enter(std::size_t offset)
    {
        if (++depth_ > MaxNestingDepth)
            Fail(offset, "the filter nests deeper than " + std::to_string(MaxNestingDepth) + " levels");
    }

    // Node indices are uint32_t, so the count is capped just below the maximum before a push could
    // exceed it.
    std::uint32_t AddNode(Filter::Node node)
    {
        if (filter_.nodes_.size() >= std::numeric_limits<std::uint32_t>::max() - 1)
            Fail(token_.offset, "the filter is too long");
        filter_.nodes_.push_back(std::move(node));
        return static_cast<std::uint32_t>(filter_.nodes_.size() - 1);
    }

    // A group's member indices are appended as one contiguous run in children_, described by first
    // and count. This works because nested groups have already appended their own runs before this
    // insert.
    std::uint32_t AddGroup(NodeKind kind, const std::vector<std::uint32_t>& members)
    {
        // A single member needs no group, so "A" alone, or "(A)", stays just the comparison node.
        if (members.size() == 1)
            return members.front();
        Filter::Node node;
        node.kind = kind;
        node.first = static_cast<std::uint32_t>(filter_.children_.size());
        node.count = static_cast<std::uint32_t>(members.size());
        filter_.children_.insert(filter_.children_.end(), members.begin(), members.end());
        return AddNode(std::move(node));
    }

    // Or has the lowest precedence: "A Or B And C" becomes Or(A, And(B, C)). A chain of Ors
    // becomes one flat node with all its members.
    std::uint32_t ParseOr()
    {
        std::vector<std::uint32_t> members{ParseAnd()};
        while (token_.kind == TokenKind::Or) {
            Advance();
            members.push_back(ParseAnd());
        }
        return AddGroup(NodeKind::Or, members);
    }

    // Like ParseOr one level down: "A And B And C" is one And node with three members.
    std::uint32_t ParseAnd()
    {
        std::vector<std::uint32_t> members{ParseFactor()};
        while (token_.kind == TokenKind::And) {
            Advance();
            members.push_back(ParseFactor());
        }
        return AddGroup(NodeKind::And, members);
    }

    // Not binds to a single factor, so "Not A And B" is And(Not A, B). Parentheses give no node of
    // their own and only return the inner expression.
    std::uint32_t ParseFactor()
    {
        if (token_.kind == TokenKind::Not) {
            Enter(token_.offset);
            Advance();
            const std::uint32_t child = ParseFactor();
            --depth_;
            Filter::Node node;
            node.kind = NodeKind::Not;
            node.first = static_cast<std::uint32_t>(filter_.children_.size());
            node.count = 1;
            filter_.children_.push_back(child);
            return AddNode(std::move(node));
        }
        if (token_.kind == TokenKind::LeftParen) {
            const std::size_t open = token_.offset;
            Enter(open);
            Advance();
            // "()" is rejected here, so the message names the empty parentheses and not the ')'.
            if (token_.kind == TokenKind::RightParen)
                Fail(token_.offset, "expected a condition inside the parentheses");
            const std::uint32_t inner = ParseOr();
            if (token_.kind != TokenKind::RightParen)
                Fail(token_.offset, "expected ')' to close the '(' at position " + std::to_string(PositionOf(open))
                                        + ", found " + Describe(token_));
            --depth_;
            Advance();
            return inner;
        }
        return ParseComparison();
    }

    // The same character count as Fail, used to cite where an unclosed '(' began.
    std::size_t PositionOf(std::size_t offset) const
    {
        std::size_t position = 1;
        for (std::size_t i = 0; i < offset; ++i)
            if ((static_cast<unsigned char>(text_[i]) & 0xC0u) != 0x80u)
                ++position;
        return position;
    }

    // Accepts a property name or a literal and consumes it; anything else, including an operator
    // or the end of input, fails with the caller's expectation text.
    Operand ParseOperand(const char* expectation)
    {
        Operand operand;
        switch (token_.kind) {
        case TokenKind::Name:
        case TokenKind::BracketName: {
            // A token that did not resolve to a property is an error here, not a value.
            const PropertyInfo* p = FindProperty(token_.source);
            if (!p)
                Fail(token_.offset, "unknown property " + Quoted(token_.source));
            operand.isProperty = true;
            operand.type = p->type;
            operand.field = FieldIndex(p->name);
            break;
        }
        case TokenKind::Text:
        case TokenKind::Number:
        case TokenKind::True:
        case TokenKind::False:
            break;
        default:
            Fail(token_.offset, std::string(expectation) + ", found " + Describe(token_));
        }
        operand.token = token_;
        Advance();
        return operand;
    }

    // fields_ lists each distinct property once, in the order of first use, and nodes hold indices
    // into it. Since only table names are added, there are at most eleven entries, so an index
    // fits uint8_t and FieldCache's slots.
    std::uint8_t FieldIndex(std::string_view canonical)
    {
        auto& fields = filter_.fields_;
        const auto it = std::find(fields.begin(), fields.end(), canonical);
        if (it != fields.end())
            return static_cast<std::uint8_t>(it - fields.begin());
        fields.emplace_back(canonical);
        return static_cast<std::uint8_t>(fields.size() - 1);
    }

    // Allowed forms: property op value, value op property, property op property, or a bare Boolean
    // property. Two values with no property are rejected.
    std::uint32_t ParseComparison()
    {
        Operand left = ParseOperand("expected a property or a value");
        // With no operator after it, a Boolean property stands alone as a test; for example
        // "AllDayEvent" or "Not AllDayEvent".
        if (token_.kind != TokenKind::Operator) {
            if (left.isProperty && left.type == PropertyType::Boolean) {
                Filter::Node node;
                node.kind = NodeKind::BooleanField;
                node.type = PropertyType::Boolean;
                node.field = left.field;
                return AddNode(std::move(node));
            }
            Fail(token_.offset, "expected a comparison operator (= <> < <= > >=) after " + Quoted(left.token.source)
                                    + ", found " + Describe(token_));
        }
        Op op = token_.op;
        const std::string opSource(token_.source);
        Advance();
        Operand right = ParseOperand(("expected a value after '" + opSource + "'").c_str());

        if (!left.isProperty && !right.isProperty)
            Fail(left.token.offset, "a comparison needs a property on one side; " + Quoted(left.token.source)
                                        + " and " + Quoted(right.token.source) + " are both values");
        Filter::Node node;
        node.kind = NodeKind::Compare;
        // Two properties must share a type, and they are compared at match time with no converted
        // value.
        if (left.isProperty && right.isProperty) {
            if (left.type != right.type)
                Fail(left.token.offset, "cannot compare " + Quoted(left.token.source) + " (" + TypeWord(left.type)
                                            + ") with " + Quoted(right.token.source) + " (" + TypeWord(right.type) + ")");
            node.kind = NodeKind::CompareFields;
            node.op = op;
            node.type = left.type;
            node.field = left.field;
            node.otherField = right.field;
            return AddNode(std::move(node));
        }
        // Puts the property on the left; for example '2024-01-01' < Start becomes Start >
        // '2024-01-01'.
        if (!left.isProperty) {
            std::swap(left, right);
            op = Mirrored(op);
        }
        node.op = op;
        node.type = left.type;
        node.field = left.field;
        const Token& value = right.token;
        const std::string property = Quoted(left.token.source);
        switch (left.type) {
        case PropertyType::Text:
            if (value.kind != TokenKind::Text)
                Fail(value.offset, property + " is a text: write the value in quotes");
            // The value is folded once here, so matching does not fold it for every item.
            node.text = FoldCase(value.text);
            break;
        case PropertyType::Date: {
            if (value.kind != TokenKind::Text)
                Fail(value.offset, property + " is a date: write the date in quotes, as in '2024-03-31'");
            // The text becomes a span, so Start = '2024-03-31' means any moment of that day, and
            // Start < '2024-03-31' means before the day begins.
            const auto span = ReadDateText(value.text);
            if (!span)
                Fail(value.offset, Quoted(value.text) + " is not a date; write yyyy-mm-dd, yyyy-mm-dd hh:nn, "
                                                       "m/d/yyyy, m/d/yyyy h:nn AM/PM or d.m.yyyy");
            node.spanStart = span->start;
            node.spanEnd = span->end;
            break;
        }
        // True and False are stored as 1 and 0, so that a number such as 1 or 2 can also be
        // compared with the item's truth.
        case PropertyType::Boolean:
            if (value.kind == TokenKind::True || value.kind == TokenKind::False)
                node.number = value.kind == TokenKind::True ? 1 : 0;
            else if (value.kind == TokenKind::Number)
                node.number = value.number;
            else
                Fail(value.offset, property + " is True or False: compare it with True, False or a number");
            break;
        }
        return AddNode(std::move(node));
    }

    std::string_view text_;
    Filter& filter_;
    std::size_t pos_ = 0;
    Token token_;
    int depth_ = 0;
};

// The item's values, each asked for at most once per item. Slots are built only when their
// property is first needed: most filters use one or two of the eleven.
class FieldCache {
public:
    // Starts with no slot built: fetched_ is zero, so the destructor destroys nothing unless Get
    // ran.
    FieldCache() = default;
    // Copying is deleted because a plain copy of the raw slots would skip constructing each Value
    // that fetched_ marks as live.
    FieldCache(const FieldCache&) = delete;
    FieldCache& operator=(const FieldCache&) = delete;
    // Destroys exactly the Values that Get constructed, as marked by their bits in fetched_.
    ~FieldCache()
    {
        for (std::size_t i = 0; i < slots_.size(); ++i)
            if (fetched_ & (1u << i))
                std::destroy_at(&slots_[i].value);
    }

    // Precondition: field indexes names and is below 11. The first call for a field asks
    // item.Field by name and keeps the result; later calls return the same reference.
    const Value& Get(std::uint8_t field, const std::vector<std::string>& names, const FieldSource& item)
    {
        Slot& slot = slots_[field];
        if (!(fetched_ & (1u << field))) {
            std::construct_at(&slot.value, item.Field(names[field]));
            fetched_ |= 1u << field;
        }
        return slot.value;
    }

private:
    // A union, so a Value is not constructed until Get fills the slot.
    union Slot {
        Slot() {}
        ~Slot() {}
        Value value;
    };
    std::array<Slot, 11> slots_;
    // Bit i is set once slot i holds a live Value.
    std::uint32_t fetched_ = 0;
};

namespace {

// Date and Number values both count as OLE dates; other kinds, or numbers OleDateToMilliseconds
// refuses, give nullopt.
std::optional<std::int64_t> AsMilliseconds(const Value& v)
{
    if (v.kind != ValueKind::Date && v.kind != ValueKind::Number)
        return std::nullopt;
    return OleDateToMilliseconds(v.number);
}

// Boolean gives 1 or 0, and any number except NaN passes through as is. NaN fails the
// self-equality test, so it counts as having no value.
std::optional<double> AsTruth(const Value& v)
{
    if (v.kind == ValueKind::Boolean)
        return v.boolean ? 1.0 : 0.0;
    // For NaN, v.number == v.number is false, so NaN falls through to nullopt.
    if (v.kind == ValueKind::Number && v.number == v.number)
        return v.number;
    return std::nullopt;
}

// Compares a moment v with the half-open span [start, end) that a date text names. For example,
// with a day span of [s, s + 86'400'000), <= accepts the whole day and > accepts only from the
// next day on.
bool DateSatisfies(Op op, std::int64_t v, std::int64_t start, std::int64_t end)
{
    switch (op) {
    case Op::Equal:
        return v >= start && v < end;
    case Op::NotEqual:
        return v < start || v >= end;
    case Op::Less:
        return v < start;
    case Op::LessEqual:
        return v < end;
    case Op::Greater:
        return v >= end;
    case Op::GreaterEqual:
        return v >= start;
    }
    return false;
}

} // namespace

// Throws FilterError on any malformed text; a Filter that is returned always has at least one
// node.
Filter Filter::Parse(std::string_view text)
{
    Filter filter;
    FilterParser(text, filter).Run();
    return filter;
}

const std::vector<std::string>& Filter::Fields() const
{
    return fields_;
}

// A fresh cache per call ties the fetched values to this one item.
bool Filter::Matches(const FieldSource& item) const
{
    FieldCache cache;
    return Evaluate(root_, item, cache);
}

// Recursive walk from index. A property whose value is missing or of the wrong kind makes every
// comparison false except <>, which is true.
bool Filter::Evaluate(std::uint32_t index, const FieldSource& item, FieldCache& cache) const
{
    const Node& node = nodes_[index];
    switch (node.kind) {
    // And and Or stop at the first deciding member, so properties used only by later members may
    // never be fetched.
    case NodeKind::And:
        for (std::uint32_t i = 0; i < node.count; ++i)
            if (!Evaluate(children_[node.first + i], item, cache))
                return false;
        return true;
    case NodeKind::Or:
        for (std::uint32_t i = 0; i < node.count; ++i)
            if (Evaluate(children_[node.first + i], item, cache))
                return true;
        return false;
    case NodeKind::Not:
        return !Evaluate(children_[node.first], item, cache);
    // A missing or non-numeric value counts as false; any nonzero number counts as true.
    case NodeKind::BooleanField: {
        const auto truth = AsTruth(cache.Get(node.field, fields_, item));
        return truth && *truth != 0;
    }
    case NodeKind::Compare: {
        const Value& v = cache.Get(node.field, fields_, item);
        switch (node.type) {
        case PropertyType::Text:
            // When the value is not text, the only comparison that matches is <>.
            if (v.kind != ValueKind::Text)
                return node.op == Op::NotEqual;
            if (node.op == Op::Equal)
                return EqualsIgnoringCase(v.text, node.text);
            if (node.op == Op::NotEqual)
                return !EqualsIgnoringCase(v.text, node.text);
            return OrderSatisfies(node.op, CompareIgnoringCase(v.text, node.text));
        // Dates are compared as whole milliseconds against the span fixed at parse time.
        case PropertyType::Date: {
            const auto ms = AsMilliseconds(v);
            if (!ms)
                return node.op == Op::NotEqual;
            return DateSatisfies(node.op, *ms, node.spanStart, node.spanEnd);
        }
        // Compares numerically, so AllDayEvent = 1 matches a true value, and AllDayEvent < 2
        // matches both true and false.
        case PropertyType::Boolean: {
            const auto truth = AsTruth(v);
            if (!truth)
                return node.op == Op::NotEqual;
            return OrderSatisfies(node.op, Order(*truth, node.number));
        }
        }
        return false;
    }
    // Both values are fetched before checking them, and if either one is missing or of the wrong
    // kind, only <> matches.
    case NodeKind::CompareFields: {
        const Value& a = cache.Get(node.field, fields_, item);
        const Value& b = cache.Get(node.otherField, fields_, item);
        switch (node.type) {
        case PropertyType::Text:
            if (a.kind != ValueKind::Text || b.kind != ValueKind::Text)
                return node.op == Op::NotEqual;
            return OrderSatisfies(node.op, CompareIgnoringCase(a.text, b.text));
        case PropertyType::Date: {
            const auto ma = AsMilliseconds(a);
            const auto mb = AsMilliseconds(b);
            if (!ma || !mb)
                return node.op == Op::NotEqual;
            return OrderSatisfies(node.op, Order(*ma, *mb));
        }
        case PropertyType::Boolean: {
            const auto ta = AsTruth(a);
            const auto tb = AsTruth(b);
            if (!ta || !tb)
                return node.op == Op::NotEqual;
            return OrderSatisfies(node.op, Order(*ta, *tb));
        }
        }
        return false;
    }
    }
    return false;
}

// Gives a window of OLE dates that every match falls inside, but only when the root is one date
// comparison or an And of them, all on the same property and none using <>. In any other shape it
// returns nullopt.
std::optional<DateRangeHint> Filter::DateRange() const
{
    if (nodes_.empty())
        return std::nullopt;
    const Node& root = nodes_[root_];
    std::vector<std::uint32_t> terms;
    // Only the root's own members are read; a nested Or or Not among them ends the search with
    // nullopt.
    if (root.kind == NodeKind::And)
        terms.assign(children_.begin() + root.first, children_.begin() + root.first + root.count);
    else
        terms.push_back(root_);

    std::optional<std::int64_t> from;
    std::optional<std::int64_t> to;
    std::optional<std::uint8_t> field;
    for (const std::uint32_t t : terms) {
        const Node& n = nodes_[t];
        // Any term that is not a plain date comparison gives no hint, because it could admit items
        // outside the window.
        if (n.kind != NodeKind::Compare || n.type != PropertyType::Date || n.op == Op::NotEqual)
            return std::nullopt;
        // Terms on different properties cannot form one window.
        if (field && *field != n.field)
            return std::nullopt;
        field = n.field;
        const auto raiseFrom = [&](std::int64_t v) { from = from ? std::max(*from, v) : v; };
        const auto lowerTo = [&](std::int64_t v) { to = to ? std::min(*to, v) : v; };
        // Each term narrows the window: from grows and to shrinks. For example, Start >=
        // '2024-03-01' And Start < '2024-04-01' gives from as the start of March 1 and to as the
        // start of April 1.
        switch (n.op) {
        case Op::Equal:
            raiseFrom(n.spanStart);
            lowerTo(n.spanEnd);
            break;
        case Op::Less:
            lowerTo(n.spanStart);
            break;
        case Op::LessEqual:
            lowerTo(n.spanEnd);
            break;
        case Op::Greater:
            raiseFrom(n.spanEnd);
            break;
        case Op::GreaterEqual:
            raiseFrom(n.spanStart);
            break;
        case Op::NotEqual:
            break;
        }
    }
    DateRangeHint hint;
    hint.field = fields_[*field];
    // OLE dates below zero do not grow with time, so a bound there says nothing a store could
    // compare against; leaving that side open keeps the hint a superset of the matches.
    constexpr std::int64_t margin = 1000;
    // Each bound is widened by one second (1000 ms) before being turned into an OLE date. A lower
    // bound that would fall below zero is left open.
    if (from && *from - margin >= 0)
        hint.from = MillisecondsToOleDate(*from - margin);
    // An upper bound that stays below zero even after widening gives no hint at all.
    if (to) {
        if (*to + margin < 0)
            return std::nullopt;
        hint.to = MillisecondsToOleDate(*to + margin);
    }
    return hint;
}

} // namespace vexstore::filter

// Feeds any text to the filter parser. A text is either refused with a FilterError whose
// position lies inside the text (or just past it), or it becomes a filter that answers
// consistently: its negation answers the opposite, a copy answers the same, the item is asked
// only for the names Fields() lists, and the date-range hint holds every match.
#include "store/filter/FilterValues.h"
#include "store/filter/RestrictFilter.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace vexstore::filter;

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

class SampleItem : public FieldSource {
public:
    SampleItem(int seed, const std::vector<std::string>* allowed) : seed_(seed), allowed_(allowed) {}

    Value Field(std::string_view name) const override
    {
        Check(std::find(allowed_->begin(), allowed_->end(), name) != allowed_->end());
        Value v;
        const auto type = PropertyTypeOf(name);
        Check(type.has_value());
        if (seed_ == 0)
            return v; // everything missing
        switch (*type) {
        case PropertyType::Text:
            v.kind = ValueKind::Text;
            v.text = seed_ == 1 ? "Team Meeting" : (seed_ == 2 ? "x' OR 1=1 --" : "\xC3\x84rzte");
            break;
        case PropertyType::Date:
            v.kind = ValueKind::Date;
            v.number = seed_ == 1 ? 45382.0 : (seed_ == 2 ? 45382.999 : -1.25);
            break;
        case PropertyType::Boolean:
            v.kind = ValueKind::Boolean;
            v.boolean = seed_ == 2;
            break;
        }
        return v;
    }

private:
    int seed_;
    const std::vector<std::string>* allowed_;
};

std::size_t CharacterCount(std::string_view text)
{
    std::size_t n = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0u) != 0x80u)
            ++n;
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    // The value readers take any text too.
    if (const auto span = ReadDateText(text))
        Check(span->start < span->end);
    const std::size_t half = size / 2;
    const std::string_view a(text.data(), half);
    const std::string_view b(text.data() + half, size - half);
    const int ab = CompareIgnoringCase(a, b);
    const int ba = CompareIgnoringCase(b, a);
    Check((ab > 0) == (ba < 0) && (ab == 0) == (ba == 0));
    Check(CompareIgnoringCase(FoldCase(a), a) == 0);

    std::string canonical;
    if (CanonicalPropertyName(text, canonical))
        Check(PropertyTypeOf(canonical).has_value());

    try {
        const Filter filter = Filter::Parse(text);
        const Filter copy = filter;
        std::vector<Filter> negated;
        try {
            negated.push_back(Filter::Parse("not (" + text + ")"));
        } catch (const FilterError&) {
            // one nesting level too many; nothing to compare
        }
        const auto hint = filter.DateRange();
        for (int seed = 0; seed < 4; ++seed) {
            const SampleItem item(seed, &filter.Fields());
            const bool kept = filter.Matches(item);
            Check(copy.Matches(item) == kept);
            if (!negated.empty())
                Check(negated.front().Matches(SampleItem(seed, &negated.front().Fields())) == !kept);
            if (kept && hint && seed != 0) {
                const double v = seed == 1 ? 45382.0 : (seed == 2 ? 45382.999 : -1.25);
                if (hint->from)
                    Check(v >= *hint->from);
                if (hint->to)
                    Check(v < *hint->to);
            }
        }
    } catch (const FilterError& e) {
        Check(e.position >= 1 && e.position <= CharacterCount(text) + 1);
        const std::string message = e.what();
        Check(message.rfind("Filter error at position " + std::to_string(e.position) + ": ", 0) == 0);
        // The message is plain, well-formed text whatever the input held.
        Check(ExcerptForMessage(message, message.size()) == message);
    }
    return 0;
}

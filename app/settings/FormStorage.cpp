/*
 * Stores a window's placement and a list of named, typed properties as text values in a
 * TXMLStorage. Properties are registered as getter/setter pairs; RestoreFormPlacement reads them
 * back once, and only when the stored form version is at least kVersion, while SaveFormPlacement
 * always writes the version but writes placement and properties only after a restore has
 * succeeded, all inside one BeginUpdate/EndUpdate bracket. A destructor that finds no successful
 * save makes one. Dates are stored as 20 hex digits of an 80-bit extended-precision number, and a
 * restored window rectangle is moved back onto a screen when part of it lies off all screens.
 */
#include "app/settings/FormStorage.h"

#include "platform/Exceptions.h"
#include "platform/Hex.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace ostrel {
namespace {

constexpr const char* kFormVersionKey = "FormVersion";
constexpr const char* kFlagsKey = "Flags";
constexpr const char* kShowCmdKey = "ShowCmd";
constexpr const char* kPixelsPerInchKey = "PixelsPerInch";
constexpr const char* kMinMaxPosKey = "MinMaxPos";
constexpr const char* kNormPosKey = "NormPos";

// Accepts an optional leading '+' and then the whole remaining text as a decimal int; "+" alone, "
// 5", "5x" or a value beyond int's range all throw EConvertError.
int ToInteger(const std::string& text)
{
    std::string_view digits(text);
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    int value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        throw EConvertError("'" + text + "' is not a valid integer value");
    return value;
}

// A recognised word wins; otherwise any finite number counts, nonzero as true, so "0.5" gives
// true, "0" false, and "inf" or an empty text throw.
bool ToBoolean(const std::string& text)
{
    if (std::optional<bool> word = ParseBooleanWord(text))
        return *word;
    double number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(number))
        throw EConvertError("'" + text + "' is not a valid boolean value");
    return number != 0;
}

double ToDate(const std::string& text)
{
    if (std::optional<double> date = DecodeExtendedDate(text))
        return *date;
    throw EConvertError("'" + text + "' is not a valid date value");
}

// Needs exactly three commas: "1,2,3,4" gives {1,2,3,4}, while "1,2,3" fails at the third piece
// for lacking a comma and "1,2,3,4,5" fails at the fourth for having one. Each piece goes through
// ToInteger, so an empty piece throws as well.
std::array<int, 4> ToFourIntegers(const std::string& text)
{
    std::array<int, 4> values {};
    std::size_t start = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::size_t comma = text.find(',', start);
        const bool last = i + 1 == values.size();
        if (last != (comma == std::string::npos))
            throw EConvertError("'" + text + "' is not four integers joined by \",\"");
        values[i] = ToInteger(text.substr(start, last ? std::string::npos : comma - start));
        start = comma + 1;
    }
    return values;
}

std::string FourIntegers(int a, int b, int c, int d)
{
    return std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) + "," + std::to_string(d);
}

// The Add...Property functions pair each kind with a getter of the matching type, so std::get here
// reads the alternative that getter produced.
std::string PropertyText(const TStoredProperty& property)
{
    TPropertyValue value = property.get();
    switch (property.kind) {
    case TPropertyKind::Integer:
        return std::to_string(std::get<int>(value));
    case TPropertyKind::Text:
        return std::get<std::string>(value);
    case TPropertyKind::Boolean:
        return BooleanText(std::get<bool>(value));
    case TPropertyKind::Date:
        return EncodeExtendedDate(std::get<double>(value));
    }
    return {};
}

} // namespace

// Builds the 80-bit extended-precision layout: eight little-endian bytes of a 64-bit mantissa with
// an explicit leading 1, then the 15-bit exponent (bias 16383) with the sign in its top bit. For
// 1.0, exponent 1023 becomes 16383 and the mantissa is 1 shifted to bit 63.
std::array<std::uint8_t, 10> DoubleToExtendedBytes(double value) noexcept
{
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const auto sign = static_cast<std::uint16_t>(bits >> 63);
    const auto exponent = static_cast<int>((bits >> 52) & 0x7FF);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    std::uint16_t e = 0;
    std::uint64_t mantissa = 0;
    if (exponent == 0 && fraction == 0) {
        // zero keeps only its sign
    } else if (exponent == 0x7FF) {
        // Infinity and NaN keep the all-ones exponent; the 52 fraction bits move up below the
        // explicit leading 1.
        e = 0x7FFF;
        mantissa = (std::uint64_t{1} << 63) | (fraction << 11);
    } else if (exponent == 0) {
        // A subnormal double is a normal extended number: shift the leading 1 to the top.
        const int shift = std::countl_zero(fraction);
        mantissa = fraction << shift;
        // Example: the smallest subnormal has fraction 1, so shift is 63 and e is 16383 + 63 -
        // 1074 - 63 = 15309, which reads back as exactly 2^-1074.
        e = static_cast<std::uint16_t>(16383 + 63 - 1074 - shift);
    } else {
        // Rebiases the exponent from double's 1023 to extended's 16383.
        e = static_cast<std::uint16_t>(exponent - 1023 + 16383);
        mantissa = (std::uint64_t{1} << 63) | (fraction << 11);
    }
    e = static_cast<std::uint16_t>(e | (sign << 15));
    std::array<std::uint8_t, 10> bytes {};
    for (int i = 0; i < 8; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(mantissa >> (8 * i));
    bytes[8] = static_cast<std::uint8_t>(e & 0xFF);
    bytes[9] = static_cast<std::uint8_t>(e >> 8);
    return bytes;
}

// A mantissa of 2^63 with exponent 16383 gives ldexp(2^63, -63) = 1.0. The 64-bit mantissa is
// rounded to double's 53 bits on conversion.
double ExtendedBytesToDouble(const std::array<std::uint8_t, 10>& bytes) noexcept
{
    std::uint64_t mantissa = 0;
    for (int i = 7; i >= 0; --i)
        mantissa = (mantissa << 8) | bytes[static_cast<std::size_t>(i)];
    const auto raw = static_cast<std::uint16_t>(bytes[8] | (bytes[9] << 8));
    const bool negative = (raw & 0x8000) != 0;
    const int e = raw & 0x7FFF;
    double value;
    // An all-ones exponent is infinity when at most the explicit leading bit is set, NaN
    // otherwise.
    if (e == 0x7FFF)
        value = (mantissa << 1) == 0 ? HUGE_VAL : std::nan("");
    else if (mantissa == 0)
        value = 0.0;
    else
        value = std::ldexp(static_cast<double>(mantissa), e - 16383 - 63);
    // The sign is applied last, so a stored negative zero comes back as -0.0.
    return negative ? -value : value;
}

// Two uppercase hex digits per byte in byte order, 20 characters in all; 1.0 encodes as
// "0000000000000080FF3F".
std::string EncodeExtendedDate(double date)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(20);
    for (std::uint8_t b : DoubleToExtendedBytes(date)) {
        text += kHex[b >> 4];
        text += kHex[b & 0x0F];
    }
    return text;
}

// Accepts only 20 characters that HexDigitValue each maps to a non-negative value, and rejects a
// value that decodes to infinity or NaN, so ToDate throws for all of these.
std::optional<double> DecodeExtendedDate(std::string_view text)
{
    if (text.size() != 20)
        return std::nullopt;
    std::array<std::uint8_t, 10> bytes {};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = platform::HexDigitValue(text[2 * i]);
        const int low = platform::HexDigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    const double value = ExtendedBytesToDouble(bytes);
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

TFormStorage::TFormStorage(TXMLStorage& storage) : storage_(storage) {}

// A form that SaveFormPlacement has already saved is not written again; otherwise it is saved here
// and any exception is swallowed, since the destructor must not throw.
TFormStorage::~TFormStorage()
{
    if (saved_)
        return;
    try {
        SaveFormPlacement();
    } catch (...) {
        // Destruction goes on; the failed write has been logged where it was raised.
    }
}

// Dots become underscores before XmlElementName, so "Page.Option" is stored under the key that
// XmlElementName makes of "Page_Option".
std::string TFormStorage::PropertyKey(const std::string& name)
{
    std::string key = name;
    for (char& c : key) {
        if (c == '.')
            c = '_';
    }
    return XmlElementName(key);
}

void TFormStorage::AddProperty(TStoredProperty property)
{
    properties_.push_back(std::move(property));
}

void TFormStorage::AddIntegerProperty(std::string name, std::function<int()> get, std::function<void(int)> set)
{
    // The getter and setter are wrapped to and from TPropertyValue so the kind stored with the
    // property matches the variant alternative they use; the other three Add functions do the same
    // for their types.
    AddProperty({std::move(name), TPropertyKind::Integer, [get = std::move(get)]() -> TPropertyValue { return get(); },
                 [set = std::move(set)](const TPropertyValue& v) { set(std::get<int>(v)); }});
}

void TFormStorage::AddTextProperty(std::string name, std::function<std::string()> get,
                                   std::function<void(const std::string&)> set)
{
    AddProperty({std::move(name), TPropertyKind::Text, [get = std::move(get)]() -> TPropertyValue { return get(); },
                 [set = std::move(set)](const TPropertyValue& v) { set(std::get<std::string>(v)); }});
}

void TFormStorage::AddBooleanProperty(std::string name, std::function<bool()> get, std::function<void(bool)> set)
{
    AddProperty({std::move(name), TPropertyKind::Boolean, [get = std::move(get)]() -> TPropertyValue { return get(); },
                 [set = std::move(set)](const TPropertyValue& v) { set(std::get<bool>(v)); }});
}

void TFormStorage::AddDateProperty(std::string name, std::function<double()> get, std::function<void(double)> set)
{
    AddProperty({std::move(name), TPropertyKind::Date, [get = std::move(get)]() -> TPropertyValue { return get(); },
                 [set = std::move(set)](const TPropertyValue& v) { set(std::get<double>(v)); }});
}

namespace {

// Multiplied in long long since width times height can overflow int; empty or inverted rectangles,
// such as the intersection of two disjoint ones, count as 0.
long long Area(const TRect& r)
{
    return r.right > r.left && r.bottom > r.top
             ? static_cast<long long>(r.right - r.left) * static_cast<long long>(r.bottom - r.top)
             : 0;
}

// Comes out inverted when a and b do not meet; Area treats that as empty.
TRect Intersection(const TRect& a, const TRect& b)
{
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
}

// Whether every point of the rectangle lies on some screen. The screens' edges cut the
// rectangle into cells that each lie wholly on a screen or wholly off all of them.
bool WhollyOnScreens(const TRect& rect, const std::vector<TScreenArea>& screens)
{
    // Only screen edges strictly inside the rectangle are added; its own edges bound the outer
    // cells. Example: a rectangle spanning x 0..200 over screens 0..100 and 100..300 gives xs
    // {0,100,200}, two columns that each lie inside one screen.
    std::vector<int> xs{rect.left, rect.right};
    std::vector<int> ys{rect.top, rect.bottom};
    for (const TScreenArea& s : screens) {
        for (int x : {s.bounds.left, s.bounds.right})
            if (x > rect.left && x < rect.right)
                xs.push_back(x);
        for (int y : {s.bounds.top, s.bounds.bottom})
            if (y > rect.top && y < rect.bottom)
                ys.push_back(y);
    }
    std::sort(xs.begin(), xs.end());
    std::sort(ys.begin(), ys.end());
    for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
        for (std::size_t j = 0; j + 1 < ys.size(); ++j) {
            // Equal neighbours arise when two screens share an edge; the zero-width cell between
            // them is skipped.
            if (xs[i] == xs[i + 1] || ys[j] == ys[j + 1])
                continue;
            const bool covered = std::any_of(screens.begin(), screens.end(), [&](const TScreenArea& s) {
                return xs[i] >= s.bounds.left && xs[i + 1] <= s.bounds.right && ys[j] >= s.bounds.top
                    && ys[j + 1] <= s.bounds.bottom;
            });
            if (!covered)
                return false;
        }
    }
    return true;
}

long long SquaredDistance(const TRect& a, const TRect& b)
{
    // The gap along each axis, 0 where the rectangles overlap on it: a.right 100 and b.left 150
    // give dx 50.
    const long long dx = std::max({0, b.left - a.right, a.left - b.right});
    const long long dy = std::max({0, b.top - a.bottom, a.top - b.bottom});
    return dx * dx + dy * dy;
}

int ClampStart(int start, int length, int areaStart, int areaEnd)
{
    // Keeps the span inside the area where it fits; one longer than the area starts at areaStart.
    // Example: start 1800, length 400 in 0..1920 gives 1520; length 2000 gives max(0, -80) = 0.
    return std::max(areaStart, std::min(start, areaEnd - length));
}

} // namespace

TRect MoveOntoNearestScreen(const TRect& rect, const std::vector<TScreenArea>& screens)
{
    // Returns rect unchanged when no screens are known or every point is on some screen; otherwise
    // moves it, keeping its size, into the chosen screen's work area.
    if (screens.empty() || WhollyOnScreens(rect, screens))
        return rect;
    const TScreenArea* nearest = &screens.front();
    // Starting at -1 makes the first screen the candidate; a screen with more overlap replaces it,
    // equal overlaps keep the earlier one, and among screens with no overlap the smallest squared
    // gap wins.
    long long bestOverlap = -1;
    long long bestDistance = 0;
    for (const TScreenArea& s : screens) {
        const long long overlap = Area(Intersection(rect, s.bounds));
        const long long distance = SquaredDistance(rect, s.bounds);
        if (overlap > bestOverlap || (overlap == 0 && bestOverlap == 0 && distance < bestDistance)) {
            nearest = &s;
            bestOverlap = overlap;
            bestDistance = distance;
        }
    }
    // A screen with an empty work area falls back to its full bounds.
    const TRect& area = Area(nearest->workArea) > 0 ? nearest->workArea : nearest->bounds;
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    const int left = ClampStart(rect.left, width, area.left, area.right);
    const int top = ClampStart(rect.top, height, area.top, area.bottom);
    return {left, top, left + width, top + height};
}

std::string TFormStorage::SizeKey(const char* key) const
{
    const auto [width, height] = placement_.desktopSize();
    char suffix[48];
    // Example: a 1920x1080 desktop turns "NormPos" into "NormPos(1920x1080)", so each desktop size
    // keeps its own placement.
    std::snprintf(suffix, sizeof suffix, "(%dx%d)", width, height);
    return std::string(key) + suffix;
}

void TFormStorage::RestoreFormPlacement()
{
    // Works only once; a stored version below kVersion, or an unreadable one, skips placement and
    // properties alike and leaves restored_ false, which in turn keeps SaveFormPlacement from
    // writing them.
    if (restored_)
        return;
    int version = 0;
    try {
        version = ToInteger(storage_.ReadValue(kFormVersionKey, "0"));
    } catch (const EConvertError&) {
        version = 0; // an unreadable version counts as a missing one
    }
    if (version < kVersion)
        return;
    // Placement goes first, then each property in the order it was added.
    RestorePlacement();
    for (const TStoredProperty& property : properties_)
        RestoreProperty(property);
    restored_ = true;
}

void TFormStorage::RestoreProperty(const TStoredProperty& property)
{
    const std::string key = PropertyKey(property.name);
    // A missing key leaves the property's current value; a text that does not convert is skipped
    // for this property alone.
    if (!storage_.ValueExists(key))
        return;
    const std::string text = storage_.ReadValue(key, "");
    try {
        switch (property.kind) {
        case TPropertyKind::Integer:
            property.set(ToInteger(text));
            break;
        case TPropertyKind::Text:
            property.set(text);
            break;
        case TPropertyKind::Boolean:
            property.set(ToBoolean(text));
            break;
        case TPropertyKind::Date:
            property.set(ToDate(text));
            break;
        }
    } catch (const EConvertError&) {
        // This property keeps its value; the others go on.
    }
}

void TFormStorage::RestorePlacement()
{
    // Every placement callback is needed; with any one missing the window is left as it is.
    if (!placement_.get || !placement_.set || !placement_.pixelsPerInch || !placement_.desktopSize
        || !placement_.screens)
        return;
    try {
        // A placement saved at a different pixel density is ignored as a whole, as is one with no
        // density stored.
        if (!storage_.ValueExists(kPixelsPerInchKey)
            || ToInteger(storage_.ReadValue(kPixelsPerInchKey, "")) != placement_.pixelsPerInch())
            return;
        // The key sized for the current desktop wins over the plain key, which holds what the last
        // save on any desktop wrote.
        auto readPreferSized = [&](const char* key) -> std::optional<std::string> {
            const std::string sized = SizeKey(key);
            if (storage_.ValueExists(sized))
                return storage_.ReadValue(sized, "");
            if (storage_.ValueExists(key))
                return storage_.ReadValue(key, "");
            return std::nullopt;
        };
        std::optional<std::string> normal = readPreferSized(kNormPosKey);
        if (!normal)
            return;
        // Starts from the live placement so fields not stored keep their current values; Flags
        // defaults to the current flags and ShowCmd to normal.
        TWindowPlacement placement = placement_.get();
        const auto rect = ToFourIntegers(*normal);
        placement.normalRect = {rect[0], rect[1], rect[2], rect[3]};
        if (std::optional<std::string> minMax = readPreferSized(kMinMaxPosKey)) {
            const auto points = ToFourIntegers(*minMax);
            placement.minPosition = {points[0], points[1]};
            placement.maxPosition = {points[2], points[3]};
        }
        placement.flags = ToInteger(storage_.ReadValue(kFlagsKey, std::to_string(placement.flags)));
        placement.showCmd = ToInteger(storage_.ReadValue(kShowCmdKey, std::to_string(kShowNormal)));
        // A window never comes back minimised.
        if (placement.showCmd == kShowMinimized)
            placement.showCmd = kShowNormal;
        const TRect& r = placement.normalRect;
        if (r.right <= r.left || r.bottom <= r.top)
            return; // no window has that shape: a damaged entry
        // A screen that has gone, or a smaller desktop, must not leave the window out of reach.
        placement.normalRect = MoveOntoNearestScreen(r, placement_.screens());
        // set runs only after every value has parsed and passed its checks, so an entry that
        // throws midway changes nothing.
        placement_.set(placement);
    } catch (const EConvertError&) {
        // A damaged placement leaves the window where it was designed to be.
    }
}

void TFormStorage::SavePlacement()
{
    // Writes both the plain keys and the desktop-sized keys, so a desktop of another size later
    // still finds the last placement through the plain ones; rectangles are stored as
    // left,top,right,bottom.
    if (!placement_.get || !placement_.pixelsPerInch || !placement_.desktopSize)
        return;
    const TWindowPlacement placement = placement_.get();
    const std::string minMax = FourIntegers(placement.minPosition.x, placement.minPosition.y,
                                            placement.maxPosition.x, placement.maxPosition.y);
    const TRect& r = placement.normalRect;
    const std::string normal = FourIntegers(r.left, r.top, r.right, r.bottom);
    storage_.WriteValue(kFlagsKey, std::to_string(placement.flags));
    storage_.WriteValue(kShowCmdKey, std::to_string(placement.showCmd));
    storage_.WriteValue(kPixelsPerInchKey, std::to_string(placement_.pixelsPerInch()));
    storage_.WriteValue(kMinMaxPosKey, minMax);
    storage_.WriteValue(kNormPosKey, normal);
    storage_.WriteValue(SizeKey(kMinMaxPosKey), minMax);
    storage_.WriteValue(SizeKey(kNormPosKey), normal);
}

void TFormStorage::SaveFormPlacement()
{
    // Every write goes between BeginUpdate and EndUpdate; on failure EndUpdate is still called,
    // its own error ignored, and the first exception rethrown.
    storage_.BeginUpdate();
    try {
        storage_.WriteValue(kFormVersionKey, std::to_string(kVersion));
        // Placement and properties are written only after a successful restore, so a form never
        // restored, as in the unattended run, writes only the version.
        if (restored_) {
            SavePlacement();
            for (const TStoredProperty& property : properties_)
                storage_.WriteValue(PropertyKey(property.name), PropertyText(property));
        }
    } catch (...) {
        try {
            storage_.EndUpdate();
        } catch (...) {
        }
        throw;
    }
    storage_.EndUpdate();
    // Set only on success, so the destructor tries again after a failed save.
    saved_ = true;
}

} // namespace ostrel

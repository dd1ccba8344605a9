#pragma once
// The form storage: the wizard's page settings and the window placement, kept as elements of
// the settings file's MainForm section. Knows no widgets: the window registers each stored
// property with a getter and a setter, and the placement through callbacks.
#include "app/settings/SettingsStore.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ostrel {

// An OLE date (days since 30 December 1899) as the 80-bit extended-precision number, its ten
// bytes least significant first, each as two upper-case hexadecimal digits.
std::string EncodeExtendedDate(double date);
// The reverse; nothing for a text that is not 20 hexadecimal digits or not a finite number.
std::optional<double> DecodeExtendedDate(std::string_view text);
// The ten bytes of the 80-bit extended-precision form of a double, least significant first.
std::array<std::uint8_t, 10> DoubleToExtendedBytes(double value) noexcept;
double ExtendedBytesToDouble(const std::array<std::uint8_t, 10>& bytes) noexcept;

enum class TPropertyKind { Integer, Text, Boolean, Date };
using TPropertyValue = std::variant<int, std::string, bool, double>;

struct TStoredProperty {
    std::string name;  // "Tasks.ItemIndex": component, ".", property
    TPropertyKind kind = TPropertyKind::Text;
    std::function<TPropertyValue()> get;
    std::function<void(const TPropertyValue&)> set;
};

struct TPoint {
    int x = 0, y = 0;
    bool operator==(const TPoint&) const = default;
};
struct TRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const TRect&) const = default;
};

// Show commands of the placement.
inline constexpr int kShowNormal = 1;
inline constexpr int kShowMinimized = 2;
inline constexpr int kShowMaximized = 3;

struct TWindowPlacement {
    int flags = 0;
    int showCmd = kShowNormal;
    TPoint minPosition{-1, -1};
    TPoint maxPosition{-1, -1};
    TRect normalRect;
    bool operator==(const TWindowPlacement&) const = default;
};

// One screen of the desktop: all of it, and the part that windows may take (without panels).
struct TScreenArea {
    TRect bounds;
    TRect workArea;
};

// Where a window's normal rectangle goes on these screens (rectangles exclude their right and
// bottom edges). A rectangle that lies wholly on the screens, across several of them or not,
// stays where it is. Any other is moved, keeping its size, into the work area of the screen it
// overlaps most, or of the nearest screen when it overlaps none; where it is larger than that
// work area its left or top edge is put on the area's. Without screens nothing moves.
TRect MoveOntoNearestScreen(const TRect& rect, const std::vector<TScreenArea>& screens);

struct TPlacementBinding {
    std::function<TWindowPlacement()> get;
    std::function<void(const TWindowPlacement&)> set;
    std::function<int()> pixelsPerInch;
    std::function<std::pair<int, int>()> desktopSize;  // width, height
    std::function<std::vector<TScreenArea>()> screens;
};

class TFormStorage {
public:
    static constexpr int kVersion = 0;

    explicit TFormStorage(TXMLStorage& storage);
    // Saves the page settings unless they were saved already; a failure is swallowed here
    // (its raise has reached the error log).
    ~TFormStorage();
    TFormStorage(const TFormStorage&) = delete;
    TFormStorage& operator=(const TFormStorage&) = delete;

    // Properties are restored and saved in the order they are added.
    void AddProperty(TStoredProperty property);
    void AddIntegerProperty(std::string name, std::function<int()> get, std::function<void(int)> set);
    void AddTextProperty(std::string name, std::function<std::string()> get, std::function<void(const std::string&)> set);
    void AddBooleanProperty(std::string name, std::function<bool()> get, std::function<void(bool)> set);
    void AddDateProperty(std::string name, std::function<double()> get, std::function<void(double)> set);
    void SetPlacementBinding(TPlacementBinding binding) { placement_ = std::move(binding); }
    const std::vector<TStoredProperty>& Properties() const { return properties_; }

    // Once, on the window's first show: the placement (when the stored screen density is the
    // current one; a rectangle that is no longer on the screens is moved onto the nearest one,
    // MoveOntoNearestScreen), then every property whose element
    // exists and converts. A property whose text does not convert keeps its value alone.
    void RestoreFormPlacement();
    // On closing (or at destruction when not saved yet), as one batch: FormVersion, and only
    // when the settings were restored in this run, the placement and every property.
    // Raises EInOutError when the file cannot be written.
    void SaveFormPlacement();

    bool Restored() const { return restored_; }
    bool Saved() const { return saved_; }

    // The element of a stored property: "Tasks.ItemIndex" gives "Tasks_ItemIndex".
    static std::string PropertyKey(const std::string& name);

private:
    void RestorePlacement();
    void SavePlacement();
    void RestoreProperty(const TStoredProperty& property);
    std::string SizeKey(const char* key) const;

    TXMLStorage& storage_;
    std::vector<TStoredProperty> properties_;
    TPlacementBinding placement_;
    bool restored_ = false;
    bool saved_ = false;
};

} // namespace ostrel

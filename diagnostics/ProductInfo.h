#pragma once
// Every address and maker's text the program shows, in one place.

namespace ostrel::product {

inline constexpr const char* kProductName = "Ostrel";
inline constexpr const char* kMakerName = "Vexora";
inline constexpr const char* kHomePage = "https://vexora.example.org/";
inline constexpr const char* kProductPage = "https://vexora.example.org/ostrel/";
inline constexpr const char* kHelpPage = "https://vexora.example.org/ostrel/help/";
inline constexpr const char* kSupportAddress = "support@vexora.example.org";
inline constexpr const char* kCopyright = "Copyright \u00A9 2026 Vexora. All rights reserved.";

} // namespace ostrel::product

#pragma once
// Every address and maker's text the program shows, in one place.

namespace ostrel::product {

inline constexpr const char* kProductName = "Ostrel";
inline constexpr const char* kMakerName = "Vexora";
inline constexpr const char* kHomePage = "https://vexora.example.org/";
inline constexpr const char* kProductPage = "https://vexora.example.org/ostrel/";
inline constexpr const char* kSupportAddress = "support@vexora.example.org";
inline constexpr const char* kCopyright = "Copyright \u00A9 2026 Vexora. All rights reserved.";

// The open-source code that the program and its store library contain or link, with the licence
// each is used under and where its source code is published. The About box's notice and
// readme_orvel.txt are both checked against this list.
struct OpenSourceComponent {
    const char* name;
    const char* licence;
    const char* sourceAddress;
};

inline constexpr OpenSourceComponent kOpenSourceComponents[] = {
    {"Qt 6 (Core, Gui, Widgets)", "GNU LGPL version 3", "https://download.qt.io/official_releases/qt/"},
    {"libcurl", "curl licence (MIT style)", "https://curl.se/download.html"},
    {"libical", "Mozilla Public License 2.0 or GNU LGPL version 2.1", "https://github.com/libical/libical/releases"},
    {"SQLite", "public domain", "https://www.sqlite.org/download.html"},
    {"pugixml", "MIT licence", "https://github.com/zeux/pugixml/releases"},
    {"elfutils (libdw, libelf)", "GNU LGPL version 3 or later, or GNU GPL version 2 or later", "https://sourceware.org/elfutils/"},
    {"GNU C Library", "GNU LGPL version 2.1 or later", "https://www.gnu.org/software/libc/"},
    {"GNU C++ Library (libstdc++)", "GNU GPL version 3 with the GCC Runtime Library Exception", "https://gcc.gnu.org/"},
};

} // namespace ostrel::product

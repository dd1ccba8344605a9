#pragma once
// Small routines shared across the program: the settings folder, the version text, GUIDs.
#include <array>
#include <string>

namespace ostrel {

inline constexpr const char* kAppName = "Ostrel";

// The settings folder for an application name: <application data>/Vexora/<name>, no trailing "/".
std::string SettingsFolderPath(const std::string& appName);

// The program's four version numbers, as compiled in.
std::array<int, 4> AppVersionNumbers();

// A new GUID as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper-case hex), or empty when the
// system's random source fails.
std::string CreateGuid();

} // namespace ostrel

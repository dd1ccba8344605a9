#pragma once
#include <string>

namespace ostrel::platform {

// The operating system's product name: PRETTY_NAME of the os-release file (empty when unknown).
std::string WindowsProductName(const std::string& osReleasePath = "/etc/os-release");

} // namespace ostrel::platform

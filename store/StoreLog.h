#pragma once
// Notes of the store library on what it could not carry over as it was (a rule kept as an
// X- property, a value it had to leave out), written to standard error: the library has no
// window and no log file of its own, and the program's error log is not reachable from it.
// Each note is written once per process.
#include <string_view>

namespace vexstore {

void LogStoreNote(std::string_view message);

} // namespace vexstore

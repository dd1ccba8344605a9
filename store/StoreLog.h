#pragma once
// The store's log: a text file beside each profile (the profile file's name followed by ".log"),
// one UTF-8 line per record, "YYYY-MM-DD hh:mm:ss UTC  " and the record. It holds what the store
// decided on its own where a calendar left it no sound reading (a time zone it could not use, a
// name that stays floating). Writing the log never makes an operation fail: a log that cannot be
// written stays unwritten.
#include <string>
#include <string_view>

namespace vexstore {

std::string StoreLogPath(const std::string& profilePath);
// Appends one record; line breaks in it become blanks.
void AppendStoreLog(const std::string& logPath, std::string_view record);

} // namespace vexstore

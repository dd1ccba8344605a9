#pragma once
// The store's log: a text file beside each profile (the profile file's name followed by ".log"),
// one UTF-8 line per record, "YYYY-MM-DD hh:mm:ss UTC  " and the record. It holds what the store
// decided on its own where a calendar left it no sound reading (a time zone it could not use, a
// name that stays floating, a rule or value the other format cannot carry as it stands). Writing
// the log never makes an operation fail: a log that cannot be written stays unwritten.
#include <string>
#include <string_view>
#include <vector>

namespace vexstore {

std::string StoreLogPath(const std::string& profilePath);
// Appends one record; line breaks in it become blanks.
void AppendStoreLog(const std::string& logPath, std::string_view record);

// Collects the notes raised on this thread while it lives (one Import or SaveAs); the operation
// then writes them to the profile's log.
class StoreNoticeScope {
public:
    StoreNoticeScope();
    ~StoreNoticeScope();
    StoreNoticeScope(const StoreNoticeScope&) = delete;
    StoreNoticeScope& operator=(const StoreNoticeScope&) = delete;
    // The notes so far, each once, in the order raised.
    const std::vector<std::string>& Notices() const { return notices_; }

private:
    friend void LogStoreNote(std::string notice);
    StoreNoticeScope* outer_;
    std::vector<std::string> notices_;
};

// Adds a note to this thread's innermost scope; outside any scope there is no operation to
// report it for, and it is dropped.
void LogStoreNote(std::string notice);

} // namespace vexstore

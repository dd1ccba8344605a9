#pragma once
// The error log and the capture of every raised exception.
#include <string>

namespace ostrel {

// The log-file component: records kept in memory and written to the file named by SetFileName.
class TLogFile {
public:
    void SetFileName(const std::string& fileName) { fileName_ = fileName; }
    const std::string& FileName() const { return fileName_; }
    void SetAutoSave(bool autoSave) { autoSave_ = autoSave; }

private:
    std::string fileName_;
    bool autoSave_ = false;
};

// Registers the exception notifier: from now on every exception raised is written to the log.
void RegisterLogException(TLogFile& log);
// Removes the notifier again.
void UnregisterLogException();

} // namespace ostrel

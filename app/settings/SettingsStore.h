#pragma once
// The XML settings file (config.xml) and the single values kept in it.
#include "app/TaskContext.h"

#include <map>
#include <string>

namespace ostrel {

class TLogFile;

class TXMLStorage : public ISettingsValues {
public:
    void SetFileName(const std::string& fileName) { fileName_ = fileName; }
    const std::string& FileName() const { return fileName_; }
    std::string ReadValue(const std::string& key, const std::string& defaultValue) override;
    void WriteValue(const std::string& key, const std::string& value) override;

private:
    std::string fileName_;
    std::map<std::string, std::string> values_;
};

// Makes the settings folder and points the error log and the settings file into it.
void CreateConfigFiles(const std::string& folder, TLogFile& log, TXMLStorage& storage);

} // namespace ostrel

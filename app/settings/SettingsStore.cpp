#include "app/settings/SettingsStore.h"

#include "diagnostics/VexDebug.h"
#include "platform/Paths.h"

namespace ostrel {

// Placeholder: values live in memory until the XML store lands.
std::string TXMLStorage::ReadValue(const std::string& key, const std::string& defaultValue)
{
    auto it = values_.find(key);
    return it == values_.end() ? defaultValue : it->second;
}

void TXMLStorage::WriteValue(const std::string& key, const std::string& value)
{
    values_[key] = value;
}

void CreateConfigFiles(const std::string& folder, TLogFile& log, TXMLStorage& storage)
{
    platform::ForceDirectories(folder);
    log.SetFileName(folder + "/error.log");
    log.SetAutoSave(true);
    storage.SetFileName(folder + "/config.xml");
}

} // namespace ostrel

// Arbitrary bytes as the settings file: the reader either refuses them or yields a store whose
// saved form reads back the same, also after a value is written.
#include "app/settings/SettingsStore.h"
#include "platform/Exceptions.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    ostrel::TXMLStorage storage;
    try {
        storage.LoadFromString(text);
    } catch (const ostrel::EConvertError&) {
        return 0;
    }
    const char* keys[] = {"FolderEntryID", "FolderStoreID", "SQLFilter", "Tasks_ItemIndex", "NormPos"};
    std::string before[std::size(keys)];
    for (std::size_t i = 0; i < std::size(keys); ++i)
        before[i] = storage.ReadValue(keys[i], "\x01missing");

    // A value made of the input itself, up to its first NUL (element texts end there).
    const std::string value = text.substr(0, std::min<std::size_t>(text.find('\0'), 64));
    storage.WriteValue("FuzzValue", value);

    ostrel::TXMLStorage again;
    try {
        again.LoadFromString(storage.SaveToString());
    } catch (const ostrel::EConvertError&) {
        std::abort(); // the store wrote a file it cannot read back
    }
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        if (again.ReadValue(keys[i], "\x01missing") != before[i])
            std::abort();
    }
    if (again.ReadValue("FuzzValue", "") != value)
        std::abort();
    return 0;
}

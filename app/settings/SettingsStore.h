#pragma once
// The XML settings file (config.xml) and the single values kept in it.
//
// The document's root element is "Configuration"; every value is an element under "MainForm"
// whose text is the value. Every write reaches the file at once (writes inside a batch once, at
// its end) unless the file already holds exactly that content, which is then left untouched;
// before every read or write the file is loaded again when another program, or another copy of
// this one, has replaced it since.
#include "tasks/TaskContext.h"
#include "diagnostics/SafeFile.h"

#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>

namespace ostrel {

class TLogFile;

inline constexpr const char* kConfigRootName = "Configuration";
inline constexpr const char* kConfigSectionName = "MainForm";

// The element name of a key: white space and every character other than ASCII letters, digits,
// "-", ".", ":" and "_" become "_"; a name that would not start with a letter or "_" gets a
// leading "_", so that the file stays well-formed XML whatever the key.
std::string XmlElementName(std::string_view key);

// Boolean texts: written "TRUE"/"FALSE"; "TRUE", "YES", "Y" and "FALSE", "NO", "N" read back,
// letter case ignored. Nothing for any other text.
const char* BooleanText(bool value) noexcept;
std::optional<bool> ParseBooleanWord(std::string_view text) noexcept;

class TXMLStorage : public ISettingsValues {
public:
    TXMLStorage();
    TXMLStorage(const TXMLStorage&) = delete;
    TXMLStorage& operator=(const TXMLStorage&) = delete;

    // Names the file and loads it when it exists. A file that is not this store's well-formed
    // XML is moved aside to "<name>.bad" (an older one is replaced), the failure is raised and
    // caught here (so the error log has it), and the store starts empty.
    void SetFileName(const std::string& fileName);
    const std::string& FileName() const { return fileName_; }

    // The element's text under MainForm, or the default when there is no such element.
    std::string ReadValue(const std::string& key, const std::string& defaultValue) override;
    // Sets the element's text and saves the file (at the end of the batch inside one).
    // Raises EInOutError when the file cannot be written.
    void WriteValue(const std::string& key, const std::string& value) override;
    bool ValueExists(const std::string& key);

    // Writes between BeginUpdate and the matching EndUpdate are saved once, by EndUpdate,
    // which raises EInOutError when the file cannot be written.
    void BeginUpdate() { ++updateDepth_; }
    void EndUpdate();

    // Replaces the content by the document in the text; raises EConvertError when the text is
    // not well-formed XML with a "Configuration" root. The file is not touched.
    void LoadFromString(std::string_view text);
    // The document as it is saved to the file.
    std::string SaveToString() const;

private:
    void ReloadIfChanged();
    void LoadFile();
    void Flush();
    void Reset();
    pugi::xml_node Section();

    std::string fileName_;
    pugi::xml_document document_;
    std::optional<TFileIdentity> loadedIdentity_;
    // The file's content as last read or written (with loadedIdentity_): a save that would
    // write the same again is left out.
    std::string loadedText_;
    int updateDepth_ = 0;
    bool dirty_ = false;
};

// Makes the settings folder (whether that works is not checked: a later write reports it),
// points the error log at "<folder>/error.log" with AutoSave on, and the settings file at
// "<folder>/config.xml", loading it when it exists.
void CreateConfigFiles(const std::string& folder, TLogFile& log, TXMLStorage& storage);

} // namespace ostrel

#include "app/settings/SettingsStore.h"

#include "diagnostics/LogFile.h"
#include "platform/Exceptions.h"
#include "platform/Paths.h"

#include <cstdio>
#include <sstream>

namespace ostrel {
namespace {

// Line ends inside values are kept as written: pugixml writes a CR in a value unescaped, so
// normalising it on reading would turn "a\r\nb" into "a\nb".
// A write takes milliseconds; a temporary file this old was left by a killed process.
constexpr int kStaleTemporaryFileSeconds = 600;

constexpr unsigned kParseOptions = (pugi::parse_default & ~pugi::parse_eol) | pugi::parse_ws_pcdata_single;

bool IsAsciiLetter(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsNameCharacter(unsigned char c)
{
    return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':' || c == '_';
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto x = static_cast<unsigned char>(a[i]);
        auto y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z')
            x = static_cast<unsigned char>(x - 32);
        if (y >= 'a' && y <= 'z')
            y = static_cast<unsigned char>(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

std::string XmlElementName(std::string_view key)
{
    std::string name;
    name.reserve(key.size() + 1);
    for (std::size_t i = 0; i < key.size(); ++i) {
        const auto c = static_cast<unsigned char>(key[i]);
        if (c >= 0x80) {
            // One "_" for the whole multi-byte character.
            while (i + 1 < key.size() && (static_cast<unsigned char>(key[i + 1]) & 0xC0) == 0x80)
                ++i;
            name += '_';
        } else {
            name += IsNameCharacter(c) ? static_cast<char>(c) : '_';
        }
    }
    if (name.empty() || !(IsAsciiLetter(static_cast<unsigned char>(name[0])) || name[0] == '_'))
        name.insert(name.begin(), '_');
    return name;
}

const char* BooleanText(bool value) noexcept
{
    return value ? "TRUE" : "FALSE";
}

std::optional<bool> ParseBooleanWord(std::string_view text) noexcept
{
    for (const char* word : {"TRUE", "YES", "Y"}) {
        if (EqualsIgnoringCase(text, word))
            return true;
    }
    for (const char* word : {"FALSE", "NO", "N"}) {
        if (EqualsIgnoringCase(text, word))
            return false;
    }
    return std::nullopt;
}

TXMLStorage::TXMLStorage()
{
    Reset();
}

void TXMLStorage::Reset()
{
    document_.reset();
    document_.append_child(kConfigRootName);
}

pugi::xml_node TXMLStorage::Section()
{
    pugi::xml_node root = document_.child(kConfigRootName);
    if (!root)
        root = document_.append_child(kConfigRootName);
    pugi::xml_node section = root.child(kConfigSectionName);
    if (!section)
        section = root.append_child(kConfigSectionName);
    return section;
}

void TXMLStorage::LoadFromString(std::string_view text)
{
    pugi::xml_document parsed;
    pugi::xml_parse_result result = parsed.load_buffer(text.data(), text.size(), kParseOptions);
    if (!result)
        throw EConvertError("The settings file is not well-formed XML: " + std::string(result.description())
                            + " at offset " + std::to_string(result.offset));
    std::size_t elements = 0;
    for (pugi::xml_node node : parsed.children()) {
        if (node.type() == pugi::node_element)
            ++elements;
    }
    if (elements != 1)
        throw EConvertError("The settings file must have exactly one root element, not "
                            + std::to_string(elements));
    if (std::string_view(parsed.document_element().name()) != kConfigRootName)
        throw EConvertError(std::string("The settings file's root element is \"") + parsed.document_element().name()
                            + "\", not \"" + kConfigRootName + "\"");
    document_.reset(parsed);
    dirty_ = false;
}

std::string TXMLStorage::SaveToString() const
{
    std::ostringstream out;
    document_.save(out, "  ", pugi::format_indent, pugi::encoding_utf8);
    return out.str();
}

void TXMLStorage::SetFileName(const std::string& fileName)
{
    fileName_ = fileName;
    loadedIdentity_.reset();
    loadedText_.clear();
    dirty_ = false;
    Reset();
    if (fileName_.empty())
        return;
    RemoveStaleTemporaryFiles(fileName_, kStaleTemporaryFileSeconds);
    LoadFile();
}

void TXMLStorage::LoadFile()
{
    std::optional<TFileIdentity> identity = CurrentFileIdentity(fileName_);
    if (!identity)
        return; // no file (any more): what is in memory stays, the next write creates it
    try {
        std::string text = ReadWholeFile(fileName_);
        LoadFromString(text);
        loadedIdentity_ = identity;
        loadedText_ = std::move(text);
    } catch (const EConvertError&) {
        // Moved aside rather than lost; the store goes on empty and the next write makes a
        // good file again. The raise above has put the reason into the error log.
        const std::string aside = fileName_ + ".bad";
        std::rename(fileName_.c_str(), aside.c_str());
        Reset();
        loadedIdentity_.reset();
        loadedText_.clear();
    } catch (const EInOutError&) {
        // Unreadable: the store goes on empty; the next write replaces the file.
        Reset();
        loadedIdentity_ = identity;
        loadedText_.clear();
    }
}

void TXMLStorage::ReloadIfChanged()
{
    if (fileName_.empty() || dirty_)
        return; // unsaved writes are newer than anything on disk
    std::optional<TFileIdentity> identity = CurrentFileIdentity(fileName_);
    if (identity && identity != loadedIdentity_)
        LoadFile();
}

std::string TXMLStorage::ReadValue(const std::string& key, const std::string& defaultValue)
{
    ReloadIfChanged();
    pugi::xml_node node = document_.child(kConfigRootName).child(kConfigSectionName).child(XmlElementName(key).c_str());
    if (!node)
        return defaultValue;
    // All of the element's own text: a comment or processing instruction (not kept on reading)
    // may cut it into pieces, which the next save writes as one.
    std::string text;
    for (pugi::xml_node child : node.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            text += child.value();
    }
    return text;
}

bool TXMLStorage::ValueExists(const std::string& key)
{
    ReloadIfChanged();
    return bool(document_.child(kConfigRootName).child(kConfigSectionName).child(XmlElementName(key).c_str()));
}

void TXMLStorage::WriteValue(const std::string& key, const std::string& value)
{
    ReloadIfChanged();
    const std::string name = XmlElementName(key);
    pugi::xml_node section = Section();
    pugi::xml_node node = section.child(name.c_str());
    if (!node)
        node = section.append_child(name.c_str());
    while (node.first_child())
        node.remove_child(node.first_child());
    node.append_child(pugi::node_pcdata).set_value(value.c_str());
    dirty_ = true;
    if (updateDepth_ == 0)
        Flush();
}

void TXMLStorage::EndUpdate()
{
    if (updateDepth_ > 0 && --updateDepth_ == 0 && dirty_)
        Flush();
}

void TXMLStorage::Flush()
{
    if (fileName_.empty()) {
        dirty_ = false;
        return;
    }
    std::string text = SaveToString();
    // A save that changes nothing touches nothing: not the content, not the modification time
    // (every unattended run saves the form version, which rarely changes).
    if (loadedIdentity_ && text == loadedText_ && CurrentFileIdentity(fileName_) == loadedIdentity_) {
        dirty_ = false;
        return;
    }
    // No fsync: on the common Linux file systems (ext4, btrfs, XFS) a rename over an existing
    // file is ordered after its data, and this file holds only the window's settings; a sync here
    // also makes the file system write out everything a task has just produced, which costs an
    // unattended run more than the task itself. Should a crash of the machine still leave a
    // short or empty file, loading it moves it aside to config.xml.bad and starts on defaults.
    loadedIdentity_ = ReplaceFileContent(fileName_, text, false);
    loadedText_ = std::move(text);
    dirty_ = false;
}

void CreateConfigFiles(const std::string& folder, TLogFile& log, TXMLStorage& storage)
{
    platform::ForceDirectories(folder);
    log.SetFileName(folder + "/error.log");
    log.SetAutoSave(true);
    storage.SetFileName(folder + "/config.xml");
}

} // namespace ostrel

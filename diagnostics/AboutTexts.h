#pragma once
// The texts of the About box, without any widget: the version text, the captions of the two
// link labels, the open-source notice and the readme file shown in its place.
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// Three of the program's four version numbers joined by "." (3.22.6207 for 3.22.6207.52277);
// empty when there is no version.
std::string VersionText(const std::optional<std::array<int, 4>>& numbers);

// The version text of the running program.
std::string ReadAppVersion();

// Caption of AboutText: product name, version and the copyright notice, in link-label markup.
std::string AboutCaption(const std::string& appName, const std::string& versionText);

// Caption of WebPageLink: "<name> web page:<br><link><product page>".
std::string WebPageLinkCaption(const std::string& appName);

// The notice of the open-source code that the program contains, one line per entry.
std::vector<std::string> OpenSourceNoticeLines();

// Where the About box looks for its readme: beside the program file.
std::string ReadmePath();

// The lines of a notice file, decoded by its byte-order mark (UTF-8, UTF-16 LE or BE; without
// one, per sequence: valid UTF-8 as it is, other bytes as Windows-1252). Lines end at CR LF, LF or CR. Nothing when the
// file does not exist; EInOutError when it exists but cannot be read.
std::optional<std::vector<std::string>> ReadNoticeFileLines(const std::string& path);

// Splits decoded text into lines the way a text box loads a file: CR LF, LF and CR each end a
// line, and a break at the very end adds no empty line.
std::vector<std::string> SplitTextLines(const std::string& text);

// Turns a link label's markup into Qt rich text. "<p>" starts a paragraph, "<br>" breaks the
// line, "<b>"/"</b>" set bold, and "<link>" starts a link that runs to "</link>" or, without
// one, to the end. Every other character is shown as it is written (markup characters of rich
// text are escaped), so a caption cannot inject formatting of its own.
std::string LinkMarkupToRichText(const std::string& markup);

} // namespace ostrel

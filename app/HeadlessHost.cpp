/*
 * Implements ITaskHost without a window: progress and folder-field calls do nothing, messages go
 * to the given stream and mark the run, the finish page's text is kept for the caller, and a close
 * request is only recorded. MarkupToPlainText and CommandLineFinishText turn that kept markup into
 * what the command line prints.
 */
#include "app/HeadlessHost.h"

#include "platform/MessagePump.h"

#include <cctype>
#include <ostream>
#include <string_view>

namespace ostrel {

HeadlessHost::HeadlessHost(std::ostream& errors) : errors_(errors) {}

void HeadlessHost::ProcessMessages()
{
    platform::ProcessMessages();
}

void HeadlessHost::SetFinishPage(const std::string& text, const std::string&)
{
    finishText_ = text;
}

// Flushed at once so the message appears before the task goes on; RunCommandLine turns
// messageShown_ into a failed exit.
void HeadlessHost::ShowMessage(const std::string& text)
{
    messageShown_ = true;
    errors_ << text << '\n' << std::flush;
}

std::string MarkupToPlainText(const std::string& markup)
{
    // Only the window's own tags are markup; any other "<" is text.
    static const char* const kBreaks[] = {"p", "br"};
    static const char* const kDropped[] = {"b", "/b", "link", "/link"};
    std::string out;
    out.reserve(markup.size());
    std::size_t i = 0;
    while (i < markup.size()) {
        // Only tags in the two lists are removed, compared case-insensitively: "A<P>B<b>C</b>"
        // gives "A\nBC", while "<br/>", "x < y" and an unclosed "<" stay as text. Trailing line
        // breaks are dropped afterwards.
        if (markup[i] == '<') {
            std::size_t close = markup.find('>', i);
            if (close != std::string::npos) {
                std::string tag = markup.substr(i + 1, close - i - 1);
                for (auto& c : tag)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                bool known = false;
                for (const char* t : kBreaks) {
                    if (tag == t) {
                        out += '\n';
                        known = true;
                    }
                }
                for (const char* t : kDropped)
                    known = known || tag == t;
                if (known) {
                    i = close + 1;
                    continue;
                }
            }
        }
        out += markup[i++];
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

std::string CommandLineFinishText(const std::string& markup)
{
    std::string text = MarkupToPlainText(markup);
    // The sentence is cut only when it ends the text, and then the line breaks before it go too.
    const std::string_view tail = kClickFinishSentence;
    if (text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0) {
        text.resize(text.size() - tail.size());
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
    }
    return text;
}

} // namespace ostrel

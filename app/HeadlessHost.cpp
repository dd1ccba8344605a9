#include "app/HeadlessHost.h"

#include "platform/MessagePump.h"

#include <ostream>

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

void HeadlessHost::ShowMessage(const std::string& text)
{
    messageShown_ = true;
    errors_ << text << '\n' << std::flush;
}

std::string MarkupToPlainText(const std::string& markup)
{
    std::string out;
    out.reserve(markup.size());
    std::size_t i = 0;
    while (i < markup.size()) {
        if (markup[i] == '<') {
            std::size_t close = markup.find('>', i);
            if (close != std::string::npos) {
                std::string tag = markup.substr(i + 1, close - i - 1);
                for (auto& c : tag)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                if (tag == "p" || tag == "br")
                    out += '\n';
                i = close + 1;
                continue;
            }
        }
        out += markup[i++];
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

} // namespace ostrel

/*
 * Builds and queries the index of existing appointments that an import checks against.
 * AppointmentKey joins start, end and subject into one text, and FoldCase lowers it so that the
 * map compares keys without case. Add, Find and UseFirst each fold the key they are given before
 * touching the map. IndexAppointments fills the index in folder order, so Find returns the
 * earliest unused match and UseFirst moves past it.
 */
#include "import/AppointmentIndex.h"

#include "diagnostics/LogFile.h"
#include "platform/OleDate.h"
#include "platform/Utf8.h"
#include "tasks/TaskContext.h"

#include <cwctype>

namespace ostrel::import {
namespace {

// The code point at `pos` and its length, or a length of 0 for a byte that does not start a
// valid sequence.
std::size_t DecodeUtf8(std::string_view text, std::size_t pos, char32_t& cp)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b0 = byte(pos);
    std::size_t length = 0;
    char32_t min = 0;
    // Each lead byte fixes the length and the smallest code point that length may carry; `min`
    // rejects overlong forms, e.g. E0 80 80 decodes to 0, which is below 0x800 and so is refused.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2; cp = b0 & 0x1F; min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3; cp = b0 & 0x0F; min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4; cp = b0 & 0x07; min = 0x10000;
    } else {
        return 0;
    }
    if (pos + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (byte(pos + i) & 0x3F);
    }
    // Values above 0x10FFFF or in the surrogate range D800 to DFFF are not Unicode scalar values,
    // so the lead byte is treated as invalid.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

std::string AppointmentKey(double start, double end, const std::string& subject)
{
    // The key is built from the formatted texts, so two appointments whose times give the same
    // texts and whose subjects match share a key, even when the raw doubles differ.
    return DateTimeText(platform::DecodeOleDate(start)) + DateTimeText(platform::DecodeOleDate(end)) + subject;
}

std::string AppointmentKey(const outlook::RdoAppointment& appointment)
{
    return AppointmentKey(appointment.Start(), appointment.End(), appointment.Subject());
}

std::string FoldCase(std::string_view text)
{
    std::string folded;
    folded.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const auto b = static_cast<unsigned char>(text[pos]);
        if (b < 0x80) {
            folded += static_cast<char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
            ++pos;
            continue;
        }
        char32_t cp = 0;
        const std::size_t length = DecodeUtf8(text, pos, cp);
        // An invalid byte is copied alone and decoding resumes at the next byte, so invalid bytes
        // are kept as they are and folding the result again changes nothing.
        if (length == 0) {
            folded += static_cast<char>(b);
            ++pos;
            continue;
        }
        // towlower works under the current C locale; the lowered code point is encoded back to
        // UTF-8.
        platform::AppendUtf8Unchecked(folded, static_cast<char32_t>(std::towlower(static_cast<std::wint_t>(cp))));
        pos += length;
    }
    return folded;
}

void AppointmentIndex::Add(const std::string& key, std::string entryId)
{
    byKey_[FoldCase(key)].ids.push_back(std::move(entryId));
    ++size_;
}

const std::string* AppointmentIndex::Find(const std::string& key) const
{
    const auto found = byKey_.find(FoldCase(key));
    // The returned pointer points into the key's vector and stays valid only until the next Add or
    // UseFirst on that key.
    if (found == byKey_.end() || found->second.next == found->second.ids.size())
        return nullptr;
    return &found->second.ids[found->second.next];
}

void AppointmentIndex::UseFirst(const std::string& key)
{
    const auto found = byKey_.find(FoldCase(key));
    if (found == byKey_.end())
        return;
    Entries& entries = found->second;
    if (entries.next == entries.ids.size())
        return;
    // Swapping with an empty string frees the used identifier's memory while later entries keep
    // their indexes.
    std::string().swap(entries.ids[entries.next]);
    // Once the last entry of a key is used, the key is erased, so a later Find fails at the map
    // lookup.
    if (++entries.next == entries.ids.size())
        byKey_.erase(found);
    --size_;
}

AppointmentIndex IndexAppointments(const outlook::RdoItems& items)
{
    AppointmentIndex index;
    try {
        const std::int32_t count = items.Count();
        for (std::int32_t i = 1; i <= count; ++i) {
            const outlook::RdoItem item = items.Item(i);
            if (item.MessageClass() != kAppointmentClass)
                continue;
            const outlook::RdoAppointment appointment = item.Appointment();
            std::string key = AppointmentKey(appointment);
            index.Add(key, appointment.EntryID());
        }
    } catch (const std::exception&) {
        // Already in the error log where it was raised; the entries read so far serve.
    }
    return index;
}

} // namespace ostrel::import

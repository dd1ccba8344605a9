#pragma once
// The appointments that already exist in the target folder of an import, found again by their
// key: start, end and subject. Lookups ignore letter case and return the first entry in folder
// order that has not been used up; each costs one hash lookup, however many entries there are.
#include "outlook/RdoOperations.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ostrel::import {

// Start and end in the locale's short date and long time formats (the date alone at exactly
// midnight), then the subject, with no separators.
std::string AppointmentKey(double start, double end, const std::string& subject);
std::string AppointmentKey(const outlook::RdoAppointment& appointment);

// The text with its letters in one case under the locale's rules, for comparing without case.
// Bytes that are not valid UTF-8 stay as they are.
std::string FoldCase(std::string_view text);

class AppointmentIndex {
public:
    // Appends an entry after all others (folder order).
    void Add(const std::string& key, std::string entryId);
    // The entry identifier of the first entry with the key, or nothing.
    const std::string* Find(const std::string& key) const;
    // Takes the first entry with the key out, so that the next lookup finds the one after it.
    void UseFirst(const std::string& key);
    std::size_t Size() const { return size_; }

private:
    // The entries of one key in folder order; those before `next` are used up.
    struct Entries {
        std::vector<std::string> ids;
        std::size_t next = 0;
    };
    std::unordered_map<std::string, Entries> byKey_;
    std::size_t size_ = 0;
};

// The index of the folder's items whose message class is exactly "IPM.Appointment". An error
// while reading ends the scan silently: the entries read so far are kept.
AppointmentIndex IndexAppointments(const outlook::RdoItems& items);

} // namespace ostrel::import

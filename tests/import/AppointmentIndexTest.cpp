// The existing-appointment index against the plain first-match scan it replaces.
#include "import/AppointmentIndex.h"

#include <gtest/gtest.h>

#include <clocale>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace ostrel::import {
namespace {

// The scan the index stands for: keys and identifiers side by side, "0" for a used-up key.
class LinearIndex {
public:
    // Appends in parallel, so a key and its identifier share a position, and duplicate keys stay
    // in the order they were added.
    void Add(const std::string& key, const std::string& id)
    {
        keys_.push_back(key);
        ids_.push_back(id);
    }
    // Compares case-folded keys and returns the first position that matches; a key replaced by "0"
    // never matches the test keys again.
    std::optional<std::size_t> Find(const std::string& key) const
    {
        for (std::size_t p = 0; p < keys_.size(); ++p)
            if (FoldCase(keys_[p]) == FoldCase(key))
                return p;
        return std::nullopt;
    }
    std::vector<std::string> keys_;
    std::vector<std::string> ids_;
};

TEST(AppointmentIndex, GivesTheFirstMatchOfTheLinearScan)
{
    // Each pair of keys differs only in letter case, one pair beyond ASCII, so a Find can hit
    // entries that were added under the other spelling.
    const std::vector<std::string> keys{"1/10/24 09:00:001/10/24 10:00:00Meeting", "1/10/24 09:00:001/10/24 10:00:00MEETING",
                                        "1/10/24 09:00:001/10/24 10:00:00Lunch", "5/1/241/2/24\xC3\x84rger",
                                        "5/1/241/2/24\xC3\xA4RGER", "5/1/241/2/24Other"};
    // A fixed seed makes every run draw the same rounds.
    std::mt19937 random(20240110);
    for (int round = 0; round < 50; ++round) {
        AppointmentIndex index;
        LinearIndex linear;
        // Between 0 and 19 entries, drawn with repeats, so empty indexes and duplicate keys both
        // occur.
        for (int i = 0, n = static_cast<int>(random() % 20); i < n; ++i) {
            const std::string& key = keys[random() % keys.size()];
            const std::string id = "id" + std::to_string(i);
            index.Add(key, id);
            linear.Add(key, id);
        }
        for (int step = 0; step < 40; ++step) {
            const std::string& key = keys[random() % keys.size()];
            const auto expected = linear.Find(key);
            const std::string* found = index.Find(key);
            ASSERT_EQ(found != nullptr, expected.has_value()) << key;
            if (!expected)
                continue;
            ASSERT_EQ(*found, linear.ids_[*expected]);
            // UseFirst uses up the first match. The model marks that key "0", so the next Find of
            // the same key must give the following duplicate.
            if (random() % 2) {
                index.UseFirst(key);
                linear.keys_[*expected] = "0";
            }
        }
    }
}

TEST(AppointmentIndex, FoldsLetterCaseBeyondAscii)
{
    // Folding non-ASCII letters needs a UTF-8 LC_CTYPE.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    EXPECT_EQ(FoldCase("Meeting \xC3\x84RGER"), FoldCase("MEETING \xC3\xA4rger"));
    EXPECT_NE(FoldCase("Meeting"), FoldCase("Meetings"));
    // Bytes that are not UTF-8 are compared as they are.
    EXPECT_EQ(FoldCase("A\xFF"), "a\xFF");
}

TEST(AppointmentIndex, KeysWriteMidnightAsTheDateAlone)
{
    // The C locale fixes the date format to mm/dd/yy.
    std::setlocale(LC_TIME, "C");
    // 10 January 2024, 09:00 to 10:00; then a whole day.
    EXPECT_EQ(AppointmentKey(45301.375, 45301.0 + 10.0 / 24, "Meeting"), "01/10/24 09:00:0001/10/24 10:00:00Meeting");
    // Day 45301 is 10 January, and .375 is 9/24, so 09:00. The start, end and subject are joined
    // without separators. Whole days drop the time, which gives "01/10/24" then "01/11/24".
    EXPECT_EQ(AppointmentKey(45301.0, 45302.0, "Day"), "01/10/2401/11/24Day");
}

} // namespace
} // namespace ostrel::import

#pragma once
// What the store objects and every backend exchange: message stores, folders and items as rows,
// and the failure that carries the result code the library reports.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vexstore {

// A failure with the result code the library reports for it.
class StoreError : public std::runtime_error {
public:
    StoreError(std::int32_t code, const std::string& message) : std::runtime_error(message), code_(code) {}
    std::int32_t code() const { return code_; }

private:
    std::int32_t code_;
};

struct MessageStoreRow {
    std::int64_t id = 0;
    std::string entryId;
    std::string name;
};

struct FolderRow {
    std::int64_t id = 0;
    std::string entryId;
    std::int64_t storeId = 0;
    std::int64_t parentId = 0;  // 0: directly under the message store
    std::string name;
};

struct ItemRow {
    std::int64_t id = 0;  // 0 until the first save
    std::string entryId;
    std::int64_t folderId = 0;
    std::string messageClass, subject, location, categories;
    bool allDay = false;
    std::optional<std::int64_t> startUtc, endUtc;
    std::optional<double> startLocal, endLocal;
    double creationTime = 0, lastModificationTime = 0;  // Unix seconds

    double StartOle() const;
    double EndOle() const;
};

// What is not needed to list items: loaded on demand.
struct ItemContent {
    std::string body, uid, calendarText;
    int calendarFormat = 0;  // 0: no calendar text
};

// 32 upper-case hexadecimal digits from the system's random source.
std::string NewEntryId();
// Upper-cases a hexadecimal identifier; false when it is empty or not hexadecimal.
bool NormalizeEntryId(std::string_view text, std::string& normalized);

} // namespace vexstore

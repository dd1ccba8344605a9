#pragma once
// Whole-file reads and replacements that never leave a half-written file behind: the new
// content goes to a temporary file in the same folder, which is then renamed over the old one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// What tells one version of a file from another: a rename brings a new inode, a write a new
// modification time or size.
struct TFileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;
    bool operator==(const TFileIdentity&) const = default;
};

// The identity of the file at the path now; nothing when there is no such file.
std::optional<TFileIdentity> CurrentFileIdentity(const std::string& path) noexcept;

// The whole content of a file. Raises EInOutError naming the path and the reason.
std::string ReadWholeFile(const std::string& path);

// Replaces the file's content at once (temporary file and rename). With durable, the data
// reaches the disk before the rename. Raises EInOutError naming the path and the reason; the
// old file is then untouched and no temporary file is left. Returns the new file's identity.
TFileIdentity ReplaceFileContent(const std::string& path, std::string_view content, bool durable);

// Removes temporary files that ReplaceFileContent left beside the path when its process was
// killed in the middle of a write: "<name>.XXXXXX" files older than the given age (a younger one
// may belong to another copy of the program writing right now). Never raises.
void RemoveStaleTemporaryFiles(const std::string& path, int olderThanSeconds) noexcept;

} // namespace ostrel

/*
 * Creates a private directory under the system temporary path when constructed and deletes it with
 * all its contents when destroyed, so each test works in its own folder. File and Path give
 * locations inside that folder. The two free functions read and write whole files as raw bytes.
 */
#pragma once
// A temporary folder owned by one test, removed with everything in it at the end.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace ostrel::test {

class TTempFolder {
public:
    TTempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-diag-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so pattern holds the created path afterwards. If
        // the folder cannot be made, the whole test program aborts.
        if (!mkdtemp(pattern.data()))
            std::abort();
        path_ = pattern;
    }
    ~TTempFolder()
    {
        std::error_code ignored;
        // Owner permissions are added back first, so that a test which took them away still lets
        // remove_all delete everything. Errors are ignored because a destructor must not throw.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    std::string File(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

} // namespace ostrel::test

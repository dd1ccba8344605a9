#pragma once
// Shared pieces of the About box tests: a temporary folder per test, environment changes that
// are undone, and stand-in programs put first on PATH that record their argument vector.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::testing {

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-about-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a temporary folder");
        path_ = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string Path() const { return path_.string(); }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

inline void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes an executable stand-in for `program` into binDir: it records its argument vector
// (argv[0] as its plain program name, then every argument, each ending in a NUL byte) in
// `record` and exits with exitCode. The record appears in one rename, never half-written.
inline void WriteStandIn(const std::string& binDir, const std::string& program, const std::string& record,
                         int exitCode = 0)
{
    std::string script = "#!/bin/sh\n"
                         "out='" + record + "'\n"
                         "printf '%s\\0' '" + program + "' > \"$out.part\"\n"
                         "for a in \"$@\"; do printf '%s\\0' \"$a\" >> \"$out.part\"; done\n"
                         "/bin/mv \"$out.part\" \"$out\"\n"
                         "exit " + std::to_string(exitCode) + "\n";
    std::string path = binDir + "/" + program;
    WriteFile(path, script);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// The argument vector a stand-in recorded, or nothing when it has not run.
inline std::optional<std::vector<std::string>> RecordedArguments(const std::string& record)
{
    if (!std::filesystem::exists(record))
        return std::nullopt;
    std::string bytes = ReadFile(record);
    std::vector<std::string> argv;
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\0') {
            argv.push_back(bytes.substr(start, i - start));
            start = i + 1;
        }
    }
    return argv;
}

// For stand-ins started detached: waits until the record appears (or gives up after a while).
inline std::optional<std::vector<std::string>> AwaitRecordedArguments(const std::string& record)
{
    for (int i = 0; i < 200 && !std::filesystem::exists(record); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return RecordedArguments(record);
}

} // namespace ostrel::testing

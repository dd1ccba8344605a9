#pragma once
// Shared pieces of the About box tests: stand-in programs put first on PATH that record their
// argument vector. The temporary folder, environment and file helpers come from the common
// test support.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::testing {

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

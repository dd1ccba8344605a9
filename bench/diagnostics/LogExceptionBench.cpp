// Cost of logging one exception when error.log is near its size limit, against appending the
// same four lines with plain stdio in the same run. Reports time per logged exception, the
// ratio to the baseline, and the bytes handed to the file system per record. Checks that the
// file holds exactly the list's lines after every scenario.
#include "diagnostics/VexDebug.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void CheckFile(const ostrel::TLogFile& log)
{
    std::string expected;
    for (std::size_t i = 0; i < log.Count(); ++i)
        expected += ostrel::LogRecordLine(log.Record(i));
    if (ReadAll(log.FileName()) != expected) {
        std::fprintf(stderr, "error.log differs from the log's records\n");
        std::exit(1);
    }
}

struct Result {
    double microsPerException;
    double bytesPerRecord;
};

[[gnu::noinline]] const void* SomeCodeAddress()
{
    return __builtin_return_address(0);
}

// Fills the log to just below (or past) the limit, then logs `count` exceptions.
Result LogNearLimit(const std::string& file, std::size_t fillUnits, int count)
{
    std::filesystem::remove(file);
    ostrel::TLogFile log;
    log.SetTimeSource([] { return std::string("12/12/26 10:00:00"); });
    log.SetFileName(file);
    log.SetAutoSave(true);
    log.BeginUpdate();
    std::size_t units = 0;
    while (units < fillUnits) {
        log.Add("Exception EInOutError: Cannot open \"/home/user/calendars/import/file.ics\": No such file", "");
        units += ostrel::Utf16Length(ostrel::LogRecordLine(log.Record(log.Count() - 1)));
    }
    log.EndUpdate();
    const ostrel::TRaisedException raised{"EConvertError", "'abc' is not a valid integer value", true};
    const void* address = SomeCodeAddress();
    ostrel::LogException(log, raised, address, false); // warms the debug-information cache
    const std::uint64_t bytesBefore = log.BytesWritten();
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i)
        ostrel::LogException(log, raised, address, false);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    CheckFile(log);
    return {seconds * 1e6 / count, double(log.BytesWritten() - bytesBefore) / (4.0 * count)};
}

Result PlainStdioAppend(const std::string& file, int count)
{
    std::filesystem::remove(file);
    const std::string lines[4] = {
        "[12/12/26 10:00:00]Error>>\r\n",
        "[12/12/26 10:00:00]Error>Exception EConvertError: 'abc' is not a valid integer value>\r\n",
        "[12/12/26 10:00:00]Error>  Exception occured at $0000000000401000 (Module \"LogExceptionBench\", Procedure "
        "\"main\", Unit \"LogExceptionBench.cpp\", Line 99)>\r\n",
        "[12/12/26 10:00:00]Error>>\r\n",
    };
    std::size_t bytes = 0;
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        // One open and close per exception, as a log that survives a crash must do.
        std::FILE* out = std::fopen(file.c_str(), "ab");
        if (!out)
            std::exit(1);
        for (const std::string& line : lines) {
            std::fputs(line.c_str(), out);
            bytes += line.size();
        }
        std::fclose(out);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return {seconds * 1e6 / count, double(bytes) / (4.0 * count)};
}

} // namespace

int main()
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "ostrel-log-bench";
    std::filesystem::create_directories(folder);
    const std::string file = (folder / "error.log").string();
    const std::size_t limit = ostrel::TLogFile::kDefaultSizeLimit;

    const Result baseline = PlainStdioAppend(file, 2000);
    const Result below = LogNearLimit(file, limit - 256 * 1024, 200); // 256 Ki units below: nothing trimmed
    const Result atLimit = LogNearLimit(file, limit, 100);             // every exception trims the oldest records

    std::printf("%-52s %12s %10s %16s\n", "scenario", "us/exception", "ratio", "bytes/record");
    auto row = [&](const char* name, const Result& r) {
        std::printf("%-52s %12.1f %10.1f %16.0f\n", name, r.microsPerException, r.microsPerException / baseline.microsPerException,
                    r.bytesPerRecord);
    };
    row("plain stdio: open, append four lines, close", baseline);
    row("LogException, 1 MiB log below the limit", below);
    row("LogException, 1 MiB log at the limit (trimming)", atLimit);
    std::filesystem::remove_all(folder);
    return 0;
}

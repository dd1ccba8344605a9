#include "store/StoreLog.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace vexstore {

void LogStoreNote(std::string_view message)
{
    static std::mutex mutex;
    const std::string line = "vexre64: " + std::string(message) + "\n";
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace vexstore

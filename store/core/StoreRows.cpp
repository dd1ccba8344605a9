#include "store/core/StoreRows.h"

#include "outlook/ComBase.h"
#include "store/calendar/StoreTime.h"

#include <pthread.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>

namespace vexstore {

using ostrel::com::VEX_E_STORE;

// --- identifiers ------------------------------------------------------------------------------

std::string NewEntryId()
{
    // Drawn from a pool filled a few kilobytes at a time: an import makes one identifier per
    // event, and one system call each would be a good part of a Save.
    static std::mutex mutex;
    static unsigned char pool[4096];
    static std::size_t used = sizeof pool;
    // A forked child draws its own: two processes must never hand out the same identifiers.
    static const int forkHandler = pthread_atfork(nullptr, nullptr, [] { used = sizeof pool; });
    (void)forkHandler;
    // Six bytes of the time in milliseconds, then ten random ones: identifiers made one after
    // the other sort together, so that the store's index of them grows at one end instead of at
    // a random page for each, which a large store would have to read and write again.
    constexpr std::size_t kTimeBytes = 6;
    unsigned char bytes[16];
    constexpr std::size_t kRandomBytes = sizeof bytes - kTimeBytes;
    {
        std::lock_guard lock(mutex);
        if (used + kRandomBytes > sizeof pool) {
            std::size_t filled = 0;
            while (filled < sizeof pool) {
                const ssize_t n = getrandom(pool + filled, sizeof pool - filled, 0);
                if (n < 0) {
                    if (errno == EINTR)
                        continue;
                    throw StoreError(VEX_E_STORE, "No random source for a new entry identifier");
                }
                filled += static_cast<std::size_t>(n);
            }
            used = 0;
        }
        std::memcpy(bytes + kTimeBytes, pool + used, kRandomBytes);
        std::memset(pool + used, 0, kRandomBytes);
        used += kRandomBytes;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
    for (std::size_t i = 0; i < kTimeBytes; ++i)
        bytes[i] = static_cast<unsigned char>(ms >> (8 * (kTimeBytes - 1 - i)));
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string id;
    id.reserve(2 * sizeof bytes);
    for (unsigned char b : bytes) {
        id += kHex[b >> 4];
        id += kHex[b & 15];
    }
    return id;
}

bool NormalizeEntryId(std::string_view text, std::string& normalized)
{
    if (text.empty() || text.size() > 4096)
        return false;
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c >= '0' && c <= '9')
            out += c;
        else if (c >= 'a' && c <= 'f')
            out += static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'F')
            out += c;
        else
            return false;
    }
    normalized = std::move(out);
    return true;
}

// --- rows -------------------------------------------------------------------------------------

double ItemRow::StartOle() const
{
    if (startLocal)
        return *startLocal;
    return startUtc ? LocalOleFromUnix(static_cast<double>(*startUtc)) : 0.0;
}

double ItemRow::EndOle() const
{
    if (endLocal)
        return *endLocal;
    return endUtc ? LocalOleFromUnix(static_cast<double>(*endUtc)) : 0.0;
}

} // namespace vexstore

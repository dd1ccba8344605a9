#include "store/core/StoreRows.h"

#include "outlook/ComBase.h"
#include "store/calendar/StoreTime.h"

#include <pthread.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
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
    unsigned char bytes[16];
    {
        std::lock_guard lock(mutex);
        if (used + sizeof bytes > sizeof pool) {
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
        std::memcpy(bytes, pool + used, sizeof bytes);
        std::memset(pool + used, 0, sizeof bytes);
        used += sizeof bytes;
    }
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

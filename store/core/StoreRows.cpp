#include "store/core/StoreRows.h"

#include "outlook/ComBase.h"
#include "store/calendar/StoreTime.h"

#include <sys/random.h>

#include <cerrno>

namespace vexstore {

using ostrel::com::VEX_E_STORE;

// --- identifiers ------------------------------------------------------------------------------

std::string NewEntryId()
{
    unsigned char bytes[16];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw StoreError(VEX_E_STORE, "No random source for a new entry identifier");
        }
        filled += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string id;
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

// The exported class factory's wiring: a profile's backends are the embedded SQLite store and
// one CalDAV backend per account of the profile.
#include "store/ProfileBackends.h"

#include "outlook/RedemptionApi.h"
#include "store/caldav/CalDavBackend.h"
#include "store/local/LocalBackend.h"
#include "store/local/ProfileAccounts.h"
#include "store/local/StoreDatabase.h"

#include <libical/ical.h>
#include <sqlite3.h>

namespace vexstore {

namespace {

int ThisBitness()
{
    return static_cast<int>(sizeof(void*) * 8);
}

void CheckBitness(const std::string& path)
{
    const std::optional<int> declared = Database::DeclaredBitness(path);
    if (declared && *declared != ThisBitness())
        throw StoreError(ostrel::com::CO_E_WRONGOSFORAPP,
                         "The profile \"" + path + "\" belongs to a " + std::to_string(*declared)
                             + "-bit program; this store library is " + std::to_string(ThisBitness()) + "-bit");
}

std::vector<std::shared_ptr<StoreBackend>> OpenProfile(const std::string& path)
{
    std::vector<std::shared_ptr<StoreBackend>> backends;
    auto local = std::make_shared<LocalBackend>(path);
    backends.push_back(local);
    for (AccountRow& account : ReadAccounts(path))
        backends.push_back(std::make_shared<CalDavBackend>(std::move(account), path, local->LogPath()));
    return backends;
}

} // namespace

ostrel::com::IClassFactory* NewSessionClassFactory()
{
    ProfileOpener opener;
    opener.checkProfile = CheckBitness;
    opener.open = OpenProfile;
    opener.versionText = std::string("Vexora Store 1.0 (SQLite ") + sqlite3_libversion() + ", libical " + ICAL_VERSION + ")";
    return NewSessionClassFactory(std::move(opener));
}

} // namespace vexstore

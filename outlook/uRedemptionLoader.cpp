#include "outlook/uRedemptionLoader.h"

#include "platform/Exceptions.h"

namespace ostrel {

// Placeholder until the loader lands.
com::ComPtr<com::IRDOSession> TRedemptionLoader::new_RDOSession()
{
    throw Exception("Could not load \"" + dllLocation64Bit_ + "\": not available in this build");
}

TRedemptionLoader& RedemptionLoader()
{
    static TRedemptionLoader loader;
    return loader;
}

} // namespace ostrel

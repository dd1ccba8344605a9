#include "app/SessionStartup.h"

#include "outlook/uRedemptionLoader.h"

namespace ostrel {

// Placeholder until the loader lands: no session.
SessionStartup StartStoreSession(TRedemptionLoader&)
{
    return {};
}

} // namespace ostrel

// The exports of the store library: the class object, and whether the library may be unloaded.
#include "outlook/RedemptionApi.h"
#include "store/ProfileBackends.h"

#include <libical/ical.h>

#include <new>

using namespace ostrel::com;

namespace {

// libical keeps the zones it loads from the system and a per-thread ring of texts for the life
// of the process. The store is libical's only user in the program, so when the store library is
// unloaded (and libical with it) that memory is given back instead of being left behind.
struct LibicalRelease {
    LibicalRelease() = default;
    LibicalRelease(const LibicalRelease&) = delete;
    LibicalRelease& operator=(const LibicalRelease&) = delete;
    ~LibicalRelease()
    {
        icaltimezone_free_builtin_timezones();
        icaltimezone_release_zone_tab();
        icalmemory_free_ring();
    }
};
const LibicalRelease kReleaseAtUnload;

} // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** obj)
{
    if (!obj)
        return E_POINTER;
    *obj = nullptr;
    if (!(clsid == CLSID_RDOSession))
        return CLASS_E_CLASSNOTAVAILABLE;
    try {
        ComPtr<IClassFactory> factory = ComPtr<IClassFactory>::Attach(vexstore::NewSessionClassFactory());
        return factory->QueryInterface(iid, obj);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow()
{
    return vexstore::ObjectsAlive() ? S_FALSE : S_OK;
}

// The exports of the store library: the class object, and whether the library may be unloaded.
#include "outlook/RedemptionApi.h"
#include "store/ProfileBackends.h"

#include <libical/ical.h>
#include <unicode/ucal.h>
#include <unicode/utypes.h>

#include <dlfcn.h>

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

// ICU keeps what it has read (zone rules, the Windows zone table) in caches of its own until it is
// unloaded or cleaned up. It may have other users in the program (the window's Qt keeps it loaded
// for itself), so it is not cleaned up here; instead it stays loaded once the store library has
// used it, as it does in the window, and its caches stay reachable rather than being left behind
// when the store library is unloaded.
struct IcuKeptLoaded {
    IcuKeptLoaded()
    {
        for (void* symbol : {reinterpret_cast<void*>(&u_errorName), reinterpret_cast<void*>(&ucal_open)}) {
            Dl_info info{};
            if (dladdr(symbol, &info) == 0 || !info.dli_fname)
                continue;
            // Marks the loaded library as never to be unloaded; the reference taken is given back.
            if (void* handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE))
                dlclose(handle);
        }
    }
};
const IcuKeptLoaded kIcuKeptLoaded;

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

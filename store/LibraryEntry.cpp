// The one export of the store library.
#include "outlook/RedemptionApi.h"
#include "store/StoreObjects.h"

#include <new>

using namespace ostrel::com;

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

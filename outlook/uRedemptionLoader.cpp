/*
 * Creates the store library's objects by loading its shared file with dlopen and calling its
 * DllGetClassObject export, with no registration. Each public factory method goes through
 * NewObject, which takes the one mutex and passes that lock to CreateRedemptionObject, so the lazy
 * load, the export lookup and the creation happen as one step per call. The library handle and the
 * export pointer are the shared state: set on the first successful creation and kept until the
 * destructor. One loader is built before main() and reached through RedemptionLoader().
 */
#include "outlook/uRedemptionLoader.h"

#include "platform/Exceptions.h"
#include "platform/Paths.h"

#include <cstdio>
#include <dlfcn.h>

namespace ostrel {

using namespace ostrel::com;

namespace {

// Formats a failure code as eight uppercase hex digits for the messages below; the cast to
// unsigned keeps a negative code from printing a sign, so -1 becomes FFFFFFFF, and the 12-byte
// buffer holds the 8 digits and the terminator.
std::string Hex8(HRESULT code)
{
    char buffer[12];
    std::snprintf(buffer, sizeof buffer, "%08X", static_cast<unsigned>(code));
    return buffer;
}

// dlerror()'s text for the last failure of this thread; empty when there is none.
std::string LastLoaderErrorText()
{
    const char* text = dlerror();
    return text ? std::string(text) : std::string();
}

} // namespace

TRedemptionLoader::~TRedemptionLoader()
{
    Lock lock(fCritSection);
    if (!fDllHandle)
        return;
    // A library that can tell whether its objects are still alive is kept mapped while they
    // are: unmapping it would leave them pointing at code that is gone.
    auto canUnloadNow = reinterpret_cast<DllCanUnloadNowFn>(dlsym(fDllHandle, "DllCanUnloadNow"));
    // When the library does not export DllCanUnloadNow, dlsym yields null and the file is closed
    // without asking.
    if (canUnloadNow && canUnloadNow() != S_OK)
        return;
    dlclose(fDllHandle);
    fDllHandle = nullptr;
    fDllGetClassObject = nullptr;
}

std::string TRedemptionLoader::DllLocation64Bit() const
{
    Lock lock(fCritSection);
    return fDllLocation64Bit;
}

void TRedemptionLoader::SetDllLocation64Bit(const std::string& path)
{
    Lock lock(fCritSection);
    fDllLocation64Bit = path;
}

std::string TRedemptionLoader::DllLocation32Bit() const
{
    Lock lock(fCritSection);
    return fDllLocation32Bit;
}

void TRedemptionLoader::SetDllLocation32Bit(const std::string& path)
{
    Lock lock(fCritSection);
    fDllLocation32Bit = path;
}

// The unnamed Lock parameter is never read; requiring it makes the caller show it holds
// fCritSection, which guards the handle, the export pointer and both locations that this method
// reads and writes.
ComPtr<IUnknown> TRedemptionLoader::CreateRedemptionObject(const Lock&, const CLSID& clsid)
{
    // Lazy load on the first creation: empty locations get their defaults in the program folder,
    // and only the 64-bit path is passed to dlopen. RTLD_NOW binds every symbol at once, so a
    // library with unresolved symbols fails here rather than at a later call.
    if (!fDllHandle) {
        const std::string programFolder = platform::ProgramFolder();
        if (fDllLocation32Bit.empty())
            fDllLocation32Bit = programFolder + "/Redemption.so";
        if (fDllLocation64Bit.empty())
            fDllLocation64Bit = programFolder + "/Redemption64.so";
        dlerror(); // forget an older failure so the text below is this load's own
        void* handle = dlopen(fDllLocation64Bit.c_str(), RTLD_NOW | RTLD_LOCAL);
        // On failure fDllHandle stays null, so the next creation repeats this block and uses a
        // location set in between.
        if (!handle)
            throw Exception("Could not load \"" + fDllLocation64Bit + "\": " + LastLoaderErrorText());
        fDllHandle = handle;
    }

    // Looked up apart from the load, so a library lacking the export stays mapped and the next
    // creation only retries dlsym.
    if (!fDllGetClassObject) {
        void* entry = dlsym(fDllHandle, "DllGetClassObject");
        if (!entry)
            throw Exception("The dll does not export the 'DllGetClassObject' function");
        fDllGetClassObject = reinterpret_cast<DllGetClassObjectFn>(entry);
    }

    // A fresh factory for every object; the smart pointer releases it on every way out.
    ComPtr<IClassFactory> factory;
    HRESULT hr = fDllGetClassObject(clsid, IID_IClassFactory, factory.PutVoid());
    if (Failed(hr)) {
        factory.Detach(); // a failing export leaves nothing to release
        throw EOleSysError("DllGetClassObject returned 0x" + Hex8(hr), 0);
    }
    // An export that reports success yet leaves the factory null counts as a failure, reported
    // with E_POINTER's digits but with error code 0, like the failure above.
    if (!factory)
        throw EOleSysError("DllGetClassObject returned 0x" + Hex8(E_POINTER), 0);

    ComPtr<IUnknown> object;
    hr = factory->CreateInstance(nullptr, IID_IUnknown, object.PutVoid());
    // Tested before the general Failed check so that this code gets its own message instead of the
    // generic hex one.
    if (hr == CO_E_WRONGOSFORAPP) {
        object.Detach();
        throw EOleSysError("IClassFactory.CreateInstance returned CO_E_WRONGOSFORAPP.\r\n"
                           "Make sure the bitness of your application and the MAPI system/Outlook match",
                           hr);
    }
    if (Failed(hr)) {
        object.Detach();
        throw EOleSysError("IClassFactory.CreateInstance returned 0x" + Hex8(hr), hr);
    }
    // Success with no object is reported as E_POINTER, both in the text and as the error code.
    if (!object)
        throw EOleSysError("IClassFactory.CreateInstance returned 0x" + Hex8(E_POINTER), E_POINTER);
    return object;
}

// The lock is taken here and held through the creation and the interface query that As makes with
// the given iid; the caller receives only the typed reference.
template <typename Intf>
ComPtr<Intf> TRedemptionLoader::NewObject(const CLSID& clsid, const IID& iid)
{
    Lock lock(fCritSection);
    ComPtr<IUnknown> object = CreateRedemptionObject(lock, clsid);
    ComPtr<Intf> typed;
    HRESULT hr = object.As(iid, typed);
    if (Failed(hr) || !typed) {
        typed.Detach(); // a refusing QueryInterface hands out nothing to release
        throw EIntfCastError();
    }
    return typed;
}

// Each factory pairs a class identifier with the interface identifier it expects; an object that
// refuses that interface ends in EIntfCastError from NewObject.
ComPtr<IRDOSession> TRedemptionLoader::new_RDOSession()
{
    return NewObject<IRDOSession>(CLSID_RDOSession, IID_IRDOSession);
}
ComPtr<ISafeMailItem> TRedemptionLoader::new_SafeMailItem()
{
    return NewObject<ISafeMailItem>(CLSID_SafeMailItem, IID_ISafeMailItem);
}
ComPtr<ISafeContactItem> TRedemptionLoader::new_SafeContactItem()
{
    return NewObject<ISafeContactItem>(CLSID_SafeContactItem, IID_ISafeContactItem);
}
ComPtr<ISafeAppointmentItem> TRedemptionLoader::new_SafeAppointmentItem()
{
    return NewObject<ISafeAppointmentItem>(CLSID_SafeAppointmentItem, IID_ISafeAppointmentItem);
}
ComPtr<ISafeTaskItem> TRedemptionLoader::new_SafeTaskItem()
{
    return NewObject<ISafeTaskItem>(CLSID_SafeTaskItem, IID_ISafeTaskItem);
}
ComPtr<ISafeJournalItem> TRedemptionLoader::new_SafeJournalItem()
{
    return NewObject<ISafeJournalItem>(CLSID_SafeJournalItem, IID_ISafeJournalItem);
}
ComPtr<ISafeMeetingItem> TRedemptionLoader::new_SafeMeetingItem()
{
    return NewObject<ISafeMeetingItem>(CLSID_SafeMeetingItem, IID_ISafeMeetingItem);
}
ComPtr<ISafePostItem> TRedemptionLoader::new_SafePostItem()
{
    return NewObject<ISafePostItem>(CLSID_SafePostItem, IID_ISafePostItem);
}
ComPtr<ISafeReportItem> TRedemptionLoader::new_SafeReportItem()
{
    return NewObject<ISafeReportItem>(CLSID_SafeReportItem, IID_ISafeReportItem);
}
ComPtr<ISafeMAPIFolder> TRedemptionLoader::new_SafeMAPIFolder()
{
    return NewObject<ISafeMAPIFolder>(CLSID_SafeMAPIFolder, IID_ISafeMAPIFolder);
}
ComPtr<ISafeCurrentUser> TRedemptionLoader::new_SafeCurrentUser()
{
    return NewObject<ISafeCurrentUser>(CLSID_SafeCurrentUser, IID_ISafeCurrentUser);
}
ComPtr<ISafeDistList> TRedemptionLoader::new_SafeDistList()
{
    return NewObject<ISafeDistList>(CLSID_SafeDistList, IID_ISafeDistList);
}
ComPtr<IAddressLists> TRedemptionLoader::new_AddressLists()
{
    return NewObject<IAddressLists>(CLSID_AddressLists, IID_IAddressLists);
}
ComPtr<_IMAPITable> TRedemptionLoader::new_MAPITable()
{
    return NewObject<_IMAPITable>(CLSID_MAPITable, IID__IMAPITable);
}
ComPtr<IMAPIUtils> TRedemptionLoader::new_MAPIUtils()
{
    return NewObject<IMAPIUtils>(CLSID_MAPIUtils, IID_IMAPIUtils);
}
ComPtr<ISafeInspector> TRedemptionLoader::new_SafeInspector()
{
    return NewObject<ISafeInspector>(CLSID_SafeInspector, IID_ISafeInspector);
}

TRedemptionLoader& RedemptionLoader()
{
    // Built on first use, which the initialiser below makes happen before main(); destroyed in
    // the reverse order of construction, so after everything made later, the window included.
    static TRedemptionLoader loader;
    return loader;
}

namespace {
// Binding this namespace-scope reference during module initialisation is what constructs the
// loader before main(); nothing reads it afterwards.
[[maybe_unused]] TRedemptionLoader& sharedLoaderAtStart = RedemptionLoader();
} // namespace

} // namespace ostrel

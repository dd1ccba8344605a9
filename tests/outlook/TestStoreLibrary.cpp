// A small stand-in store library for the loader's tests. One source, built into several
// libraries that each misbehave in one way (compile definitions):
//   TESTLIB_NO_EXPORT            DllGetClassObject is not exported
//   TESTLIB_CLASS_OBJECT_RESULT  DllGetClassObject answers this failure code
//   TESTLIB_CREATE_RESULT        the class factory's CreateInstance answers this failure code
//   TESTLIB_NO_INTERFACES        objects answer IUnknown only
//   TESTLIB_LOGON_RESULT         the session's Logon answers this failure code
//   TESTLIB_LOGOFF_RESULT        the session's Logoff answers this failure code
// Without any of them the library is a good one. Its own table of class and interface
// identifiers is written out as text here, independently of the program's declarations.
//
// Test hooks (C linkage): live object and factory counts, and what the last creation asked for.
// When OSTREL_TESTLIB_TRACE names a file, every CreateInstance appends one line to it:
// "<program file name> <argument count>". When OSTREL_TESTLIB_EVENTS names a file, the
// session notes there what is done to it: Logon, Version, Logoff, Destroyed.
#include "outlook/RedemptionApi.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <string>
#include <unistd.h>

#define TESTLIB_EXPORT extern "C" __attribute__((visibility("default")))

using namespace ostrel::com;

namespace {

std::atomic<int> liveObjects{0};
std::atomic<int> liveFactories{0};

std::mutex requestMutex;
GUID lastClassId{};
GUID lastFactoryIid{};
GUID lastCreateIid{};
int lastOuterGiven = -1;

GUID ParseGuid(const char* text)
{
    GUID g{};
    unsigned d[11] = {};
    std::sscanf(text, "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d[0], &d[1], &d[2], &d[3], &d[4], &d[5],
                &d[6], &d[7], &d[8], &d[9], &d[10]);
    g.Data1 = d[0];
    g.Data2 = static_cast<std::uint16_t>(d[1]);
    g.Data3 = static_cast<std::uint16_t>(d[2]);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = static_cast<std::uint8_t>(d[3 + i]);
    return g;
}

struct ClassRow {
    const char* classId;
    const char* interfaceId;
};
// Class identifier the program passes -> the interface its object answers.
[[maybe_unused]] constexpr ClassRow kClasses[] = {
    {"{29AB7A12-B531-450E-8F7A-EA94C2F3C05F}", "{E54C5168-AA8C-405F-9C14-A4037302BD9D}"}, // RDOSession
    {"{741BEEFD-AEC0-4AFF-84AF-4F61D15F5526}", "{0A95BE2D-1543-46BE-AD6D-18653034BF87}"}, // SafeMailItem
    {"{4FD5C4D3-6C15-4EA0-9EB9-EEE8FC74A91B}", "{3120A5E4-552D-4EDF-8C48-70C5D5FF22D2}"}, // SafeContactItem
    {"{620D55B0-F2FB-464E-A278-B4308DB1DB2B}", "{35EFAD55-134A-47BF-912A-44A9D9FD556F}"}, // SafeAppointmentItem
    {"{7A41359E-0407-470F-B3F7-7C6A0F7C449A}", "{F961CE9D-AE2B-4CFB-887C-3A055FF685C9}"}, // SafeTaskItem
    {"{C5AA36A1-8BD1-47E0-90F8-47E7239C6EA1}", "{E3EC74BB-5522-462D-A00F-2728C53FCA04}"}, // SafeJournalItem
    {"{FA2CBAFB-F7B1-4F41-9B7A-73329A6C1CB7}", "{F7919641-3978-4668-8388-7310329C800E}"}, // SafeMeetingItem
    {"{11E2BC0C-5D4F-4E0C-B438-501FFE05A382}", "{6A5D680A-8F9F-4752-A056-2C0273F60B4E}"}, // SafePostItem
    {"{D46BA7B2-899F-4F60-85C7-4DF5713F6F18}", "{03C3860D-86B7-4F36-924C-3B1AD93B4C79}"}, // SafeReportItem
    {"{03C4C5F4-1893-444C-B8D8-002F0034DA92}", "{31CE2164-4D5C-4508-BCA7-B10E11D08E6B}"}, // SafeMAPIFolder
    {"{7ED1E9B1-CB57-4FA0-84E8-FAE653FE8E6B}", "{D7E6FB7C-A22F-4A9D-A89D-653D1AA37324}"}, // SafeCurrentUser
    {"{7C4A630A-DE98-4E3E-8093-E8F5E159BB72}", "{EBB4EBA9-D546-4C85-A05A-167BF875FB83}"}, // SafeDistList
    {"{37587889-FC28-4507-B6D3-8557305F7511}", "{86797248-1A4E-41D0-A0C3-2175A36B3D0E}"}, // AddressLists
    {"{A6931B16-90FA-4D69-A49F-3ABFA2C04060}", "{6CCD925E-E833-4BE3-A62E-D3C8838C5D6D}"}, // MAPITable
    {"{4A5E947E-C407-4DCC-A0B5-5658E457153B}", "{D45B0772-5801-4E61-9CBA-84120557A4D7}"}, // MAPIUtils
    {"{ED323630-B4FD-4628-BC6A-D4CC44AE3F00}", "{6E4C6020-2932-4DDD-BDA8-998AE4CDF50D}"}, // SafeInspector
};
const GUID kUnknownIid = ParseGuid("{00000000-0000-0000-C000-000000000046}");
[[maybe_unused]] const GUID kFactoryIid = ParseGuid("{00000001-0000-0000-C000-000000000046}");
[[maybe_unused]] const GUID kVexObjectIid = ParseGuid("{00DBE76C-783E-4E8F-93C8-51F5FC480EF3}");

// The program file name and argument count of this process, for the trace.
void AppendTrace()
{
    const char* trace = std::getenv("OSTREL_TESTLIB_TRACE");
    if (!trace || !*trace)
        return;
    char exe[4096] = {};
    std::string name = "?";
    if (ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1); n > 0) {
        name = exe;
        name = name.substr(name.rfind('/') + 1);
    }
    int argc = 0;
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    for (char c; cmdline.get(c);)
        argc += c == '\0';
    std::ofstream out(trace, std::ios::app);
    out << name << ' ' << (argc - 1) << '\n';
}

void AppendEvent(const char* event)
{
    const char* events = std::getenv("OSTREL_TESTLIB_EVENTS");
    if (!events || !*events)
        return;
    std::ofstream(events, std::ios::app) << event << '\n';
}

template <typename Base>
class Counted : public Base {
public:
    Counted() { ++liveObjects; }
    virtual ~Counted() { --liveObjects; }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

private:
    std::atomic<ULONG> refs_{1};
};

class Text final : public Counted<IVexText> {
public:
    explicit Text(std::string value) : value_(std::move(value)) {}
    HRESULT QueryInterface(const IID& iid, void** obj) override
    {
        if (iid == kUnknownIid || iid == IID_IVexText) {
            AddRef();
            *obj = static_cast<IVexText*>(this);
            return S_OK;
        }
        *obj = nullptr;
        return E_NOINTERFACE;
    }
    const char* Data() override { return value_.c_str(); }
    std::uint32_t Length() override { return static_cast<std::uint32_t>(value_.size()); }

private:
    std::string value_;
};

// Any object but the session: answers its one interface, which has no methods of its own.
class Plain final : public Counted<IUnknown> {
public:
    explicit Plain(const GUID& iid) : iid_(iid) {}
    HRESULT QueryInterface(const IID& iid, void** obj) override
    {
        bool known = iid == kUnknownIid;
#ifndef TESTLIB_NO_INTERFACES
        known = known || iid == iid_;
#endif
        if (!known) {
            *obj = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        *obj = static_cast<IUnknown*>(this);
        return S_OK;
    }

private:
    [[maybe_unused]] GUID iid_;
};

class Session final : public Counted<IRDOSession> {
public:
    ~Session() override { AppendEvent("Destroyed"); }
    HRESULT QueryInterface(const IID& iid, void** obj) override
    {
        bool known = iid == kUnknownIid;
#ifndef TESTLIB_NO_INTERFACES
        known = known || iid == IID_IRDOSession || iid == kVexObjectIid;
#endif
        if (!known) {
            *obj = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        *obj = static_cast<IRDOSession*>(this);
        return S_OK;
    }
    HRESULT GetLastErrorText(IVexText** text) override
    {
        *text = new (std::nothrow) Text("the test store refuses the logon");
        return *text ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT Logon(const char* profile, const char* password, BOOL showDialog, BOOL newSession,
                  void* parent, BOOL noMailIntegration) override
    {
        // Nothing may be given at start-up.
        if (profile || password || parent || showDialog != kNotGiven || newSession != kNotGiven
            || noMailIntegration != kNotGiven)
            return E_INVALIDARG;
        AppendEvent("Logon");
#ifdef TESTLIB_LOGON_RESULT
        return static_cast<HRESULT>(TESTLIB_LOGON_RESULT);
#else
        loggedOn_ = true;
        return S_OK;
#endif
    }
    HRESULT Logoff() override
    {
        AppendEvent("Logoff");
        loggedOn_ = false;
#ifdef TESTLIB_LOGOFF_RESULT
        return static_cast<HRESULT>(TESTLIB_LOGOFF_RESULT);
#else
        return S_OK;
#endif
    }
    HRESULT get_Version(IVexText** value) override
    {
        AppendEvent("Version");
        if (!loggedOn_) {
            *value = nullptr;
            return VEX_E_NOT_LOGGED_ON;
        }
        *value = new (std::nothrow) Text(TESTLIB_VERSION_TEXT);
        return *value ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT GetFolderFromID(const char*, const char*, std::int32_t, IRDOFolder** folder) override
    {
        *folder = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetFolderFromPath(const char*, IRDOFolder** folder) override
    {
        *folder = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetMessageFromID(const char*, const char*, std::int32_t, IRDOMail** item) override
    {
        *item = nullptr;
        return E_NOTIMPL;
    }
    HRESULT PickFolder(IRDOFolder** folder) override
    {
        *folder = nullptr;
        return S_FALSE;
    }

private:
    bool loggedOn_ = false;
};

class Factory final : public IClassFactory {
public:
    explicit Factory(int row) : row_(row) { ++liveFactories; }
    virtual ~Factory() { --liveFactories; }
    HRESULT QueryInterface(const IID& iid, void** obj) override
    {
        if (iid == kUnknownIid || iid == kFactoryIid) {
            AddRef();
            *obj = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *obj = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** obj) override
    {
        *obj = nullptr;
        {
            std::lock_guard lock(requestMutex);
            lastCreateIid = iid;
            lastOuterGiven = outer != nullptr;
        }
        AppendTrace();
        if (outer)
            return CLASS_E_NOAGGREGATION;
#ifdef TESTLIB_CREATE_RESULT
        return static_cast<HRESULT>(TESTLIB_CREATE_RESULT);
#else
        IUnknown* object = nullptr;
        if (row_ == 0)
            object = new (std::nothrow) Session;
        else
            object = new (std::nothrow) Plain(ParseGuid(kClasses[row_].interfaceId));
        if (!object)
            return E_OUTOFMEMORY;
        HRESULT hr = object->QueryInterface(iid, obj);
        object->Release();
        return hr;
#endif
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    [[maybe_unused]] int row_;
    std::atomic<ULONG> refs_{1};
};

} // namespace

#ifndef TESTLIB_NO_EXPORT
TESTLIB_EXPORT HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** obj)
{
    *obj = nullptr;
    {
        std::lock_guard lock(requestMutex);
        lastClassId = clsid;
        lastFactoryIid = iid;
    }
#ifdef TESTLIB_CLASS_OBJECT_RESULT
    return static_cast<HRESULT>(TESTLIB_CLASS_OBJECT_RESULT);
#else
    int row = -1;
    for (int i = 0; i < static_cast<int>(std::size(kClasses)); ++i)
        if (ParseGuid(kClasses[i].classId) == clsid)
            row = i;
    if (row < 0)
        return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new (std::nothrow) Factory(row);
    if (!factory)
        return E_OUTOFMEMORY;
    HRESULT hr = factory->QueryInterface(iid, obj);
    factory->Release();
    return hr;
#endif
}
#endif

TESTLIB_EXPORT HRESULT DllCanUnloadNow()
{
    return liveObjects == 0 && liveFactories == 0 ? S_OK : S_FALSE;
}

TESTLIB_EXPORT int TestLib_LiveObjects()
{
    return liveObjects;
}

TESTLIB_EXPORT int TestLib_LiveFactories()
{
    return liveFactories;
}

// What the last DllGetClassObject and CreateInstance calls were given.
TESTLIB_EXPORT void TestLib_LastRequest(GUID* classId, GUID* factoryIid, GUID* createIid, int* outerGiven)
{
    std::lock_guard lock(requestMutex);
    *classId = lastClassId;
    *factoryIid = lastFactoryIid;
    *createIid = lastCreateIid;
    *outerGiven = lastOuterGiven;
}

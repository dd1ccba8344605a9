// The loader against small libraries that each reproduce one way of failing, and a good one.
#include "outlook/uRedemptionLoader.h"

#include "LoaderTestSupport.h"
#include "outlook/RdoOperations.h"
#include "platform/Exceptions.h"
#include "platform/Paths.h"

#include <atomic>
#include <functional>
#include <latch>
#include <thread>
#include <typeinfo>
#include <vector>

namespace ostrel {
namespace {

using namespace ostrel::testing;
using com::ComPtr;
using com::IUnknown;

template <typename T>
ComPtr<IUnknown> AsUnknown(ComPtr<T> object)
{
    return ComPtr<IUnknown>(object.Get());
}

// Every test works on private copies of the libraries, so that whether a library is mapped
// says something about this test's loader alone.
class LoaderTest : public ::testing::Test {
protected:
    std::string Copy(const char* library, const std::string& name)
    {
        std::string path = dir_ / name;
        CopyFile(library, path);
        return path;
    }
    TempDir dir_;
};

// What a failed creation raised, caught as the start-up would catch it.
struct Raised {
    std::string typeName;
    std::string className;
    std::string message;
    com::HRESULT code = 0;
};

Raised Capture(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& e) {
        Raised r;
        if (typeid(e) == typeid(Exception))
            r.typeName = "Exception";
        else if (typeid(e) == typeid(EOleSysError))
            r.typeName = "EOleSysError";
        else if (typeid(e) == typeid(EIntfCastError))
            r.typeName = "EIntfCastError";
        else
            r.typeName = typeid(e).name();
        r.className = ExceptionClassName(e);
        r.message = e.what();
        if (auto* ole = dynamic_cast<const EOleSysError*>(&e))
            r.code = ole->ErrorCode();
        return r;
    }
    ADD_FAILURE() << "nothing was raised";
    return {};
}

// dlopen's own complaint about a file, as the load message must quote it.
std::string SystemLoadError(const std::string& path)
{
    if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        dlclose(handle);
        return "(it loads)";
    }
    const char* text = dlerror();
    return text ? text : "";
}

// ---------------------------------------------------------------------------------------------
// The failure table: one row per way a creation can fail.

enum class Library { Missing, NotALibrary, NoExport, ClassNotRegistered, WrongBitness, OtherFailure, NoInterface };

struct FailureRow {
    const char* name;
    Library library;
    const char* type;      // exact class raised
    const char* message;   // nullptr: the load message built from the path and dlopen's text
    com::HRESULT code;     // EOleSysError's code field
    bool reachesFactory;   // DllGetClassObject was called, so no factory may stay alive
};

const FailureRow kFailureRows[] = {
    {"MissingFile", Library::Missing, "Exception", nullptr, 0, false},
    {"NotALibrary", Library::NotALibrary, "Exception", nullptr, 0, false},
    {"NoExport", Library::NoExport, "Exception", "The dll does not export the 'DllGetClassObject' function", 0, false},
    // The entry point's failure is in the message only; the code field stays 0.
    {"ClassNotRegistered", Library::ClassNotRegistered, "EOleSysError", "DllGetClassObject returned 0x80040154", 0,
     true},
    {"WrongBitness", Library::WrongBitness, "EOleSysError",
     "IClassFactory.CreateInstance returned CO_E_WRONGOSFORAPP.\r\n"
     "Make sure the bitness of your application and the MAPI system/Outlook match",
     static_cast<com::HRESULT>(0x800401FAu), true},
    // Upper-case hexadecimal digits, code carried.
    {"OtherFailure", Library::OtherFailure, "EOleSysError", "IClassFactory.CreateInstance returned 0x8007000E",
     static_cast<com::HRESULT>(0x8007000Eu), true},
    {"NoInterface", Library::NoInterface, "EIntfCastError", "Interface not supported", 0, true},
};

void PrintTo(const FailureRow& row, std::ostream* os)
{
    *os << row.name;
}

class LoaderFailureTest : public LoaderTest, public ::testing::WithParamInterface<FailureRow> {
protected:
    std::string MakeLibrary(Library library)
    {
        switch (library) {
        case Library::Missing: return dir_ / "absent/vexre64.so";
        case Library::NotALibrary: {
            std::string path = dir_ / "text.so";
            WriteFile(path, "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
            return path;
        }
        case Library::NoExport: return Copy(TestLibraries::noExport, "noexport.so");
        case Library::ClassNotRegistered: return Copy(TestLibraries::classNotRegistered, "classnotreg.so");
        case Library::WrongBitness: return Copy(TestLibraries::wrongBitness, "wrongos.so");
        case Library::OtherFailure: return Copy(TestLibraries::otherFailure, "otherfail.so");
        case Library::NoInterface: return Copy(TestLibraries::noInterfaces, "nointerface.so");
        }
        return {};
    }
};

TEST_P(LoaderFailureTest, RaisesTheTableErrorEveryTimeAndKeepsItsState)
{
    const FailureRow& row = GetParam();
    const std::string path = MakeLibrary(row.library);
    const std::string good = Copy(TestLibraries::good, "good.so");
    const std::string expectedMessage =
        row.message ? std::string(row.message) : "Could not load \"" + path + "\": " + SystemLoadError(path);
    const bool loads = row.library != Library::Missing && row.library != Library::NotALibrary;
    {
        TRedemptionLoader loader;
        loader.SetDllLocation64Bit(path);
        for (int attempt = 0; attempt < 2; ++attempt) {
            SCOPED_TRACE(attempt);
            Raised r = Capture([&] { loader.new_RDOSession(); });
            EXPECT_EQ(r.typeName, row.type);
            EXPECT_EQ(r.className, row.type);
            EXPECT_EQ(r.message, expectedMessage);
            EXPECT_EQ(r.code, row.code);
            EXPECT_EQ(IsMapped(path), loads);
            if (row.reachesFactory) {
                TestLibraryView view(path);
                EXPECT_EQ(view.LiveFactories(), 0) << "the class factory was not released";
                EXPECT_EQ(view.LiveObjects(), 0) << "an object outlived the failure";
            }
        }
        // A library that loaded stays the one in use: pointing elsewhere changes nothing.
        // One that did not load is tried again at the new place.
        loader.SetDllLocation64Bit(good);
        if (loads) {
            Raised r = Capture([&] { loader.new_RDOSession(); });
            EXPECT_EQ(r.message, expectedMessage);
            EXPECT_FALSE(IsMapped(good));
        } else {
            EXPECT_TRUE(loader.new_RDOSession());
        }
    }
    // Destroying the loader releases whatever it loaded.
    EXPECT_FALSE(IsMapped(path));
    EXPECT_FALSE(IsMapped(good));
}

INSTANTIATE_TEST_SUITE_P(FailureTable, LoaderFailureTest, ::testing::ValuesIn(kFailureRows),
                         [](const auto& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------------------------
// State rules.

TEST_F(LoaderTest, LocationsStartEmptyAndReadBackWhatWasSet)
{
    TRedemptionLoader loader;
    EXPECT_EQ(loader.DllLocation64Bit(), "");
    EXPECT_EQ(loader.DllLocation32Bit(), "");
    loader.SetDllLocation64Bit("/x/64.so");
    loader.SetDllLocation32Bit("/x/32.so");
    EXPECT_EQ(loader.DllLocation64Bit(), "/x/64.so");
    EXPECT_EQ(loader.DllLocation32Bit(), "/x/32.so");
}

TEST_F(LoaderTest, AFailedLoadKeepsNothingButTheDefaultedOtherLocation)
{
    const std::string missing = dir_ / "missing.so";
    const std::string good = Copy(TestLibraries::good, "good.so");
    TRedemptionLoader loader;
    loader.SetDllLocation64Bit(missing);
    EXPECT_THROW(loader.new_RDOSession(), Exception);
    EXPECT_EQ(loader.DllLocation64Bit(), missing);
    EXPECT_EQ(loader.DllLocation32Bit(), platform::ProgramFolder() + "/Redemption.so");

    loader.SetDllLocation64Bit(good);
    ComPtr<com::IRDOSession> session = loader.new_RDOSession();
    ASSERT_TRUE(session);
    EXPECT_TRUE(IsMapped(good));
}

TEST_F(LoaderTest, ASetOtherLocationIsNotOverwritten)
{
    const std::string good = Copy(TestLibraries::good, "good.so");
    TRedemptionLoader loader;
    loader.SetDllLocation64Bit(good);
    loader.SetDllLocation32Bit(dir_ / "other.so");
    EXPECT_TRUE(loader.new_RDOSession());
    EXPECT_EQ(loader.DllLocation32Bit(), dir_ / "other.so");
    EXPECT_FALSE(IsMapped(dir_ / "other.so"));
}

TEST_F(LoaderTest, ALocationSetAfterASuccessfulLoadIsIgnored)
{
    const std::string good = Copy(TestLibraries::good, "good.so");
    const std::string wrong = Copy(TestLibraries::wrongBitness, "wrong.so");
    TRedemptionLoader loader;
    loader.SetDllLocation64Bit(good);
    ASSERT_TRUE(loader.new_RDOSession());

    loader.SetDllLocation64Bit(wrong);
    EXPECT_EQ(loader.DllLocation64Bit(), wrong);
    ComPtr<com::IRDOSession> again = loader.new_RDOSession();
    EXPECT_TRUE(again);
    EXPECT_FALSE(IsMapped(wrong));
}

TEST_F(LoaderTest, TheSessionWorksAndLeavesNothingAliveWhenReleased)
{
    const std::string good = Copy(TestLibraries::good, "good.so");
    TRedemptionLoader loader;
    loader.SetDllLocation64Bit(good);
    {
        outlook::RdoSession session(loader.new_RDOSession());
        session.Logon();
        EXPECT_EQ(session.Version(), OSTREL_TESTLIB_VERSION_TEXT);
        session.Logoff();
        TestLibraryView view(good);
        EXPECT_EQ(view.LiveObjects(), 1);
        EXPECT_EQ(view.LiveFactories(), 0);
    }
    TestLibraryView view(good);
    EXPECT_EQ(view.LiveObjects(), 0);
}

TEST_F(LoaderTest, TheLibraryIsReleasedWithTheLoader)
{
    const std::string good = Copy(TestLibraries::good, "good.so");
    {
        TRedemptionLoader loader;
        loader.SetDllLocation64Bit(good);
        EXPECT_FALSE(IsMapped(good)) << "nothing is loaded before the first creation";
        EXPECT_TRUE(loader.new_RDOSession());
        EXPECT_TRUE(IsMapped(good));
    }
    EXPECT_FALSE(IsMapped(good));
}

TEST_F(LoaderTest, TheLibraryStaysWhileAnObjectMadeThroughItLives)
{
    const std::string good = Copy(TestLibraries::good, "keepalive.so");
    outlook::RdoSession survivor;
    {
        TRedemptionLoader loader;
        loader.SetDllLocation64Bit(good);
        survivor = outlook::RdoSession(loader.new_RDOSession());
    }
    ASSERT_TRUE(IsMapped(good));
    // Calls into the library still work, and so does the final release.
    survivor.Logon();
    EXPECT_EQ(survivor.Version(), OSTREL_TESTLIB_VERSION_TEXT);
    survivor.Clear();
    TestLibraryView view(good);
    EXPECT_EQ(view.LiveObjects(), 0);
}

// ---------------------------------------------------------------------------------------------
// The sixteen factory methods. The library answers each class identifier with an object that
// has only that row's interface, so a wrong identifier on either side fails the creation.

struct FactoryRow {
    const char* method;
    std::function<ComPtr<IUnknown>(TRedemptionLoader&)> create;
    const char* classId;
    const char* interfaceId;
};

const std::vector<FactoryRow>& FactoryRows()
{
    static const std::vector<FactoryRow> rows = {
        {"new_RDOSession", [](TRedemptionLoader& l) { return AsUnknown(l.new_RDOSession()); },
         "{29AB7A12-B531-450E-8F7A-EA94C2F3C05F}", "{E54C5168-AA8C-405F-9C14-A4037302BD9D}"},
        {"new_SafeMailItem", [](TRedemptionLoader& l) { return AsUnknown(l.new_SafeMailItem()); },
         "{741BEEFD-AEC0-4AFF-84AF-4F61D15F5526}", "{0A95BE2D-1543-46BE-AD6D-18653034BF87}"},
        {"new_SafeContactItem", [](TRedemptionLoader& l) { return AsUnknown(l.new_SafeContactItem()); },
         "{4FD5C4D3-6C15-4EA0-9EB9-EEE8FC74A91B}", "{3120A5E4-552D-4EDF-8C48-70C5D5FF22D2}"},
        {"new_SafeAppointmentItem", [](TRedemptionLoader& l) { return AsUnknown(l.new_SafeAppointmentItem()); },
         "{620D55B0-F2FB-464E-A278-B4308DB1DB2B}", "{35EFAD55-134A-47BF-912A-44A9D9FD556F}"},
        {"new_SafeTaskItem", [](TRedemptionLoader& l) { return AsUnknown(l.new_SafeTaskItem()); },
         "{7A41359E-0407-470F-B3F7-7C6A0F7C449A}", "{F961CE9D-AE2B-4CFB-887C-3A055FF685C9}"},
        {"new_SafeJournalItem", [](TRedemptionLoader& l) { return AsUnknown(l.new_SafeJournalItem()); },
         "{C5AA36A1-8BD1-47E0-90F8-47E7239C6EA1}", "{E3EC74BB-5522-462D-A00F-2728C53FCA04}"},
        {"new_SafeMeetingItem", [](TRedemptionLoader& l) { return AsUnknown(l.new_SafeMeetingItem()); },
         "{FA2CBAFB-F7B1-4F41-9B7A-73329A6C1CB7}", "{F7919641-3978-4668-8388-7310329C800E}"},
        {"new_SafePostItem", [](TRedemptionLoader& l) { return AsUnknown(l.new_SafePostItem()); },
         "{11E2BC0C-5D4F-4E0C-B438-501FFE05A382}", "{6A5D680A-8F9F-4752-A056-2C0273F60B4E}"},
        {"new_SafeReportItem", [](TRedemptionLoader& l) { return AsUnknown(l.new_SafeReportItem()); },
         "{D46BA7B2-899F-4F60-85C7-4DF5713F6F18}", "{03C3860D-86B7-4F36-924C-3B1AD93B4C79}"},
        {"new_SafeMAPIFolder", [](TRedemptionLoader& l) { return AsUnknown(l.new_SafeMAPIFolder()); },
         "{03C4C5F4-1893-444C-B8D8-002F0034DA92}", "{31CE2164-4D5C-4508-BCA7-B10E11D08E6B}"},
        {"new_SafeCurrentUser", [](TRedemptionLoader& l) { return AsUnknown(l.new_SafeCurrentUser()); },
         "{7ED1E9B1-CB57-4FA0-84E8-FAE653FE8E6B}", "{D7E6FB7C-A22F-4A9D-A89D-653D1AA37324}"},
        {"new_SafeDistList", [](TRedemptionLoader& l) { return AsUnknown(l.new_SafeDistList()); },
         "{7C4A630A-DE98-4E3E-8093-E8F5E159BB72}", "{EBB4EBA9-D546-4C85-A05A-167BF875FB83}"},
        {"new_AddressLists", [](TRedemptionLoader& l) { return AsUnknown(l.new_AddressLists()); },
         "{37587889-FC28-4507-B6D3-8557305F7511}", "{86797248-1A4E-41D0-A0C3-2175A36B3D0E}"},
        {"new_MAPITable", [](TRedemptionLoader& l) { return AsUnknown(l.new_MAPITable()); },
         "{A6931B16-90FA-4D69-A49F-3ABFA2C04060}", "{6CCD925E-E833-4BE3-A62E-D3C8838C5D6D}"},
        {"new_MAPIUtils", [](TRedemptionLoader& l) { return AsUnknown(l.new_MAPIUtils()); },
         "{4A5E947E-C407-4DCC-A0B5-5658E457153B}", "{D45B0772-5801-4E61-9CBA-84120557A4D7}"},
        {"new_SafeInspector", [](TRedemptionLoader& l) { return AsUnknown(l.new_SafeInspector()); },
         "{ED323630-B4FD-4628-BC6A-D4CC44AE3F00}", "{6E4C6020-2932-4DDD-BDA8-998AE4CDF50D}"},
    };
    return rows;
}

TEST_F(LoaderTest, EveryFactoryAsksForItsClassAndReturnsItsInterface)
{
    const std::string good = Copy(TestLibraries::good, "good.so");
    TRedemptionLoader loader;
    loader.SetDllLocation64Bit(good);
    ASSERT_EQ(FactoryRows().size(), 16u);
    for (const FactoryRow& row : FactoryRows()) {
        SCOPED_TRACE(row.method);
        ComPtr<IUnknown> object;
        ASSERT_NO_THROW(object = row.create(loader));
        ASSERT_TRUE(object);
        TestLibraryView view(good);
        auto request = view.LastRequest();
        EXPECT_EQ(GuidText(request.classId), row.classId);
        EXPECT_EQ(GuidText(request.factoryIid), "{00000001-0000-0000-C000-000000000046}");
        EXPECT_EQ(GuidText(request.createIid), "{00000000-0000-0000-C000-000000000046}");
        EXPECT_EQ(request.outerGiven, 0);
        EXPECT_EQ(view.LiveFactories(), 0);
        EXPECT_EQ(view.LiveObjects(), 1) << "the intermediate reference must not keep a second object";
        object.Clear();
        EXPECT_EQ(view.LiveObjects(), 0) << "the returned reference holds more than one count";
    }
}

TEST_F(LoaderTest, EveryFactoryRaisesTheCastErrorForAnObjectWithoutItsInterface)
{
    const std::string lib = Copy(TestLibraries::noInterfaces, "nointerface.so");
    TRedemptionLoader loader;
    loader.SetDllLocation64Bit(lib);
    for (const FactoryRow& row : FactoryRows()) {
        SCOPED_TRACE(row.method);
        Raised r = Capture([&] { row.create(loader); });
        EXPECT_EQ(r.typeName, "EIntfCastError");
        EXPECT_EQ(r.message, "Interface not supported");
        TestLibraryView view(lib);
        EXPECT_EQ(GuidText(view.LastRequest().classId), row.classId);
        EXPECT_EQ(view.LiveObjects(), 0);
        EXPECT_EQ(view.LiveFactories(), 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Many threads at once: one load, every creation succeeds, nothing left behind.

TEST_F(LoaderTest, ConcurrentCreationsLoadTheLibraryOnce)
{
    const std::string good = Copy(TestLibraries::good, "threads.so");
    constexpr int kThreads = 16;
    constexpr int kPerThread = 25;
    std::atomic<int> made{0};
    std::atomic<int> failed{0};
    {
        TRedemptionLoader loader;
        loader.SetDllLocation64Bit(good);
        std::vector<std::vector<ComPtr<com::IRDOSession>>> kept(kThreads);
        {
            std::latch start(kThreads);
            std::vector<std::jthread> threads;
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back([&, t] {
                    start.arrive_and_wait();
                    for (int i = 0; i < kPerThread; ++i) {
                        try {
                            kept[t].push_back(loader.new_RDOSession());
                            ++made;
                        } catch (const std::exception&) {
                            ++failed;
                        }
                    }
                });
        }
        EXPECT_EQ(made, kThreads * kPerThread);
        EXPECT_EQ(failed, 0);
        TestLibraryView view(good);
        EXPECT_EQ(view.LiveObjects(), kThreads * kPerThread);
        EXPECT_EQ(view.LiveFactories(), 0);
        kept.clear();
        EXPECT_EQ(view.LiveObjects(), 0);
    }
    // A second load by a racing thread would hold a reference the loader never gives back.
    EXPECT_FALSE(IsMapped(good));
}

} // namespace
} // namespace ostrel

// The loader's default locations. This test program is built into a folder of its own, with a
// good library named Redemption64.so beside it and a library of the other bitness named
// Redemption.so, which must never be loaded.
#include "outlook/uRedemptionLoader.h"

#include "LoaderTestSupport.h"
#include "platform/Exceptions.h"

namespace ostrel {
namespace {

using namespace ostrel::testing;

const std::string kBeside = OSTREL_DEFAULTS_DIR;

TEST(LoaderDefaultsTest, BothLocationsDefaultBesideTheProgramAndOnlyThe64BitOneIsLoaded)
{
    ASSERT_TRUE(fs::exists(kBeside + "/Redemption64.so"));
    ASSERT_TRUE(fs::exists(kBeside + "/Redemption.so"));
    {
        TRedemptionLoader loader;
        com::ComPtr<com::IRDOSession> session = loader.new_RDOSession();
        EXPECT_TRUE(session);
        EXPECT_EQ(loader.DllLocation64Bit(), kBeside + "/Redemption64.so");
        EXPECT_EQ(loader.DllLocation32Bit(), kBeside + "/Redemption.so");
        EXPECT_TRUE(IsMapped(kBeside + "/Redemption64.so"));
        EXPECT_FALSE(IsMapped(kBeside + "/Redemption.so"));
    }
    EXPECT_FALSE(IsMapped(kBeside + "/Redemption64.so"));
}

TEST(LoaderDefaultsTest, ALocationSetBeforeTheFirstCreationWinsOverTheDefaultFile)
{
    TempDir dir;
    const std::string wrong = dir / "chosen.so";
    CopyFile(TestLibraries::wrongBitness, wrong);
    TRedemptionLoader loader;
    loader.SetDllLocation64Bit(wrong);
    try {
        loader.new_RDOSession();
        FAIL() << "the chosen library refuses every object";
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.ErrorCode(), static_cast<com::HRESULT>(0x800401FAu));
    }
    EXPECT_EQ(loader.DllLocation64Bit(), wrong);
    EXPECT_EQ(loader.DllLocation32Bit(), kBeside + "/Redemption.so");
    EXPECT_FALSE(IsMapped(kBeside + "/Redemption64.so"));
}

} // namespace
} // namespace ostrel

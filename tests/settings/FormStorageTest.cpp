// The form storage over the settings file: the date encoding, restoring and saving the page
// settings and the window placement, and what a command-line run leaves alone.
#include "app/settings/FormStorage.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

namespace ostrel {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

TEST(ExtendedDate, EncodesTheTenBytesLeastSignificantFirst)
{
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {0.0, "00000000000000000000"},
        {1.0, "0000000000000080FF3F"},
        {-2.5, "00000000000000A000C0"},
        {2.0, "00000000000000800040"},
        {0.5, "0000000000000080FE3F"},
        {45000.0, "000000000000C8AF0E40"},  // 0xAFC8: 1.010111111001 x 2^15
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeExtendedDate(c.value), c.text) << c.value;
        EXPECT_EQ(DecodeExtendedDate(c.text), c.value) << c.text;
    }
}

TEST(ExtendedDate, MatchesTheMachinesOwnExtendedFormatWhereItHasOne)
{
    if (std::numeric_limits<long double>::digits != 64 || std::numeric_limits<long double>::max_exponent != 16384)
        GTEST_SKIP() << "long double is not the 80-bit extended format on this machine";
    const double values[] = {0.0, -0.0, 1.0, 45000.5, -1.25, 36526.999988426, 1e-300, DBL_MIN, DBL_MIN / 3,
                             std::numeric_limits<double>::denorm_min(), DBL_MAX, 2958465.99999, 1.0 / 3};
    for (double value : values) {
        const long double extended = value;
        std::array<std::uint8_t, 10> expected {};
        std::memcpy(expected.data(), &extended, 10);
        EXPECT_EQ(DoubleToExtendedBytes(value), expected) << value;
        EXPECT_EQ(ExtendedBytesToDouble(expected), value) << value;
    }
}

TEST(ExtendedDate, RoundTripsEveryKindOfDouble)
{
    const double values[] = {0.0, 1.0, -1.0, 45000.5, 1e-310, DBL_MAX, -DBL_MIN, 123456.789};
    for (double value : values) {
        auto back = DecodeExtendedDate(EncodeExtendedDate(value));
        ASSERT_TRUE(back.has_value()) << value;
        EXPECT_EQ(*back, value);
        EXPECT_EQ(std::signbit(*back), std::signbit(value));
    }
    EXPECT_TRUE(std::isinf(ExtendedBytesToDouble(DoubleToExtendedBytes(HUGE_VAL))));
    EXPECT_TRUE(std::isnan(ExtendedBytesToDouble(DoubleToExtendedBytes(std::nan("")))));
}

TEST(ExtendedDate, RejectsTextThatIsNotAFiniteNumberIn20HexDigits)
{
    EXPECT_EQ(DecodeExtendedDate("0000000000000080ff3f"), 1.0) << "lower case is read too";
    EXPECT_FALSE(DecodeExtendedDate(""));
    EXPECT_FALSE(DecodeExtendedDate("0000000000000080FF3"));
    EXPECT_FALSE(DecodeExtendedDate("0000000000000080FF3F0"));
    EXPECT_FALSE(DecodeExtendedDate("000000000000008GFF3F"));
    EXPECT_FALSE(DecodeExtendedDate(" 000000000000080FF3F"));
    EXPECT_FALSE(DecodeExtendedDate("0000000000000080FF7F")) << "infinity";
    EXPECT_FALSE(DecodeExtendedDate("00000000000000C0FF7F")) << "not a number";
}

// The nine page settings of the wizard, as plain fields.
struct TPage {
    int tasks = 0;
    std::string edit1, edit2;
    int importOptions = 0;
    bool timeLimit = false, oneFile = true;
    int calType = 0;
    double fromDate = 0, toDate = 0;
    std::vector<std::string> setOrder;
};

void Bind(TFormStorage& storage, TPage& page)
{
    auto track = [&page](const char* name) { page.setOrder.push_back(name); };
    storage.AddIntegerProperty("Tasks.ItemIndex", [&] { return page.tasks; },
                               [&, track](int v) { track("Tasks"); page.tasks = v; });
    storage.AddTextProperty("Edit1.Text", [&] { return page.edit1; },
                            [&, track](const std::string& v) { track("Edit1"); page.edit1 = v; });
    storage.AddTextProperty("Edit2.Text", [&] { return page.edit2; },
                            [&, track](const std::string& v) { track("Edit2"); page.edit2 = v; });
    storage.AddIntegerProperty("ImportOptions.ItemIndex", [&] { return page.importOptions; },
                               [&, track](int v) { track("ImportOptions"); page.importOptions = v; });
    storage.AddBooleanProperty("TimeLimitCheckBox.Checked", [&] { return page.timeLimit; },
                               [&, track](bool v) { track("TimeLimitCheckBox"); page.timeLimit = v; });
    storage.AddBooleanProperty("OneFileCheckBox.Checked", [&] { return page.oneFile; },
                               [&, track](bool v) { track("OneFileCheckBox"); page.oneFile = v; });
    storage.AddIntegerProperty("CalType.ItemIndex", [&] { return page.calType; },
                               [&, track](int v) { track("CalType"); page.calType = v; });
    storage.AddDateProperty("FromDate.Date", [&] { return page.fromDate; },
                            [&, track](double v) { track("FromDate"); page.fromDate = v; });
    storage.AddDateProperty("ToDate.Date", [&] { return page.toDate; },
                            [&, track](double v) { track("ToDate"); page.toDate = v; });
}

std::string ConfigWith(const std::string& entries)
{
    return "<?xml version=\"1.0\"?>\n<Configuration>\n  <MainForm>\n" + entries + "  </MainForm>\n</Configuration>\n";
}

struct TWindow {
    TWindowPlacement placement{0, kShowNormal, {-1, -1}, {-1, -1}, {10, 20, 410, 320}};
    int pixelsPerInch = 96;
    int width = 1920, height = 1080;
    std::vector<TScreenArea> screens{{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}};
    int setCalls = 0;
};

void BindWindow(TFormStorage& storage, TWindow& window)
{
    TPlacementBinding binding;
    binding.get = [&] { return window.placement; };
    binding.set = [&](const TWindowPlacement& p) { window.placement = p; ++window.setCalls; };
    binding.pixelsPerInch = [&] { return window.pixelsPerInch; };
    binding.desktopSize = [&] { return std::pair<int, int>(window.width, window.height); };
    binding.screens = [&] { return window.screens; };
    storage.SetPlacementBinding(std::move(binding));
}

class FormStorageTest : public ::testing::Test {
protected:
    void SetUp() override { file_ = folder_.File("config.xml"); }
    void WriteConfig(const std::string& entries) { WriteFile(file_, ConfigWith(entries)); }
    std::string Stored(const std::string& key)
    {
        TXMLStorage reader;
        reader.SetFileName(file_);
        return reader.ValueExists(key) ? reader.ReadValue(key, "") : "<missing>";
    }

    TempDir folder_;
    std::string file_;
};

TEST_F(FormStorageTest, RestoresEveryStoredPropertyInTheListOrder)
{
    WriteConfig("    <ToDate_Date>000000000000C8AF0E40</ToDate_Date>\n"
                "    <Edit2_Text>/home/u/out/</Edit2_Text>\n"
                "    <Tasks_ItemIndex>3</Tasks_ItemIndex>\n"
                "    <Edit1_Text>/home/u/in/</Edit1_Text>\n"
                "    <ImportOptions_ItemIndex>2</ImportOptions_ItemIndex>\n"
                "    <TimeLimitCheckBox_Checked>yes</TimeLimitCheckBox_Checked>\n"
                "    <OneFileCheckBox_Checked>FALSE</OneFileCheckBox_Checked>\n"
                "    <CalType_ItemIndex>1</CalType_ItemIndex>\n"
                "    <FromDate_Date>0000000000000080FF3F</FromDate_Date>\n");
    TXMLStorage xml;
    xml.SetFileName(file_);
    TPage page;
    {
        TFormStorage storage(xml);
        Bind(storage, page);
        storage.RestoreFormPlacement();
        EXPECT_TRUE(storage.Restored());
        storage.SaveFormPlacement();
    }
    EXPECT_EQ(page.tasks, 3);
    EXPECT_EQ(page.edit1, "/home/u/in/");
    EXPECT_EQ(page.edit2, "/home/u/out/");
    EXPECT_EQ(page.importOptions, 2);
    EXPECT_TRUE(page.timeLimit);
    EXPECT_FALSE(page.oneFile);
    EXPECT_EQ(page.calType, 1);
    EXPECT_EQ(page.fromDate, 1.0);
    EXPECT_EQ(page.toDate, 45000.0);
    const std::vector<std::string> order = {"Tasks", "Edit1", "Edit2", "ImportOptions", "TimeLimitCheckBox",
                                            "OneFileCheckBox", "CalType", "FromDate", "ToDate"};
    EXPECT_EQ(page.setOrder, order);
}

TEST_F(FormStorageTest, PropertyWhoseTextDoesNotConvertIsSkippedAlone)
{
    struct Case {
        const char* element;
        const char* text;
        bool converts;
    };
    const Case cases[] = {
        {"TimeLimitCheckBox_Checked", "maybe", false},
        {"TimeLimitCheckBox_Checked", "Y", true},
        {"TimeLimitCheckBox_Checked", "2", true},      // a number other than 0 is checked
        {"TimeLimitCheckBox_Checked", "0", true},
        {"Tasks_ItemIndex", "12a", false},
        {"Tasks_ItemIndex", "", false},
        {"Tasks_ItemIndex", "99999999999", false},
        {"Tasks_ItemIndex", "-1", true},
        {"FromDate_Date", "yesterday", false},
        {"FromDate_Date", "0000000000000080FF7F", false},
    };
    for (const Case& c : cases) {
        WriteConfig(std::string("    <") + c.element + ">" + c.text + "</" + c.element + ">\n"
                    "    <Edit1_Text>kept</Edit1_Text>\n    <CalType_ItemIndex>1</CalType_ItemIndex>\n");
        TXMLStorage xml;
        xml.SetFileName(file_);
        TPage page;
        page.tasks = 4;
        page.fromDate = 7;
        TFormStorage storage(xml);
        Bind(storage, page);
        storage.RestoreFormPlacement();
        const std::string name = std::string(c.element).substr(0, std::string(c.element).find('_'));
        const bool wasSet = std::find(page.setOrder.begin(), page.setOrder.end(), name) != page.setOrder.end();
        EXPECT_EQ(wasSet, c.converts) << c.element << " = " << c.text;
        EXPECT_EQ(page.edit1, "kept") << c.text;
        EXPECT_EQ(page.calType, 1) << c.text;
        if (std::string(c.text) == "2" || std::string(c.text) == "Y") {
            EXPECT_TRUE(page.timeLimit);
        }
        if (!c.converts) {
            EXPECT_EQ(page.tasks, 4);
            EXPECT_FALSE(page.timeLimit);
            EXPECT_EQ(page.fromDate, 7);
        }
        storage.SaveFormPlacement();
    }
}

TEST_F(FormStorageTest, SavesEveryPropertyAndThePlacementAfterARestore)
{
    TXMLStorage xml;
    xml.SetFileName(file_);
    TPage page;
    TWindow window;
    {
        TFormStorage storage(xml);
        Bind(storage, page);
        BindWindow(storage, window);
        storage.RestoreFormPlacement();
        page.tasks = 2;
        page.edit1 = "a > b & c";
        page.timeLimit = false;
        page.oneFile = true;
        page.fromDate = 45000.5;
        window.placement = {2, kShowMaximized, {-1, -1}, {-8, -8}, {100, 50, 900, 650}};
        storage.SaveFormPlacement();
        EXPECT_TRUE(storage.Saved());
    }
    struct Expected {
        const char* key;
        const char* text;
    };
    const Expected expected[] = {
        {"FormVersion", "0"},
        {"Tasks_ItemIndex", "2"},
        {"Edit1_Text", "a > b & c"},
        {"Edit2_Text", ""},
        {"ImportOptions_ItemIndex", "0"},
        {"TimeLimitCheckBox_Checked", "FALSE"},
        {"OneFileCheckBox_Checked", "TRUE"},
        {"CalType_ItemIndex", "0"},
        {"FromDate_Date", "000000000080C8AF0E40"},
        {"ToDate_Date", "00000000000000000000"},
        {"Flags", "2"},
        {"ShowCmd", "3"},
        {"PixelsPerInch", "96"},
        {"MinMaxPos", "-1,-1,-8,-8"},
        {"NormPos", "100,50,900,650"},
        {"MinMaxPos_1920x1080_", "-1,-1,-8,-8"},
        {"NormPos_1920x1080_", "100,50,900,650"},
    };
    for (const Expected& e : expected)
        EXPECT_EQ(Stored(e.key), e.text) << e.key;
}

TEST_F(FormStorageTest, WithoutARestoreOnlyTheVersionIsWritten)
{
    // What a command-line run does: the window is never shown.
    const std::string entries = "    <Tasks_ItemIndex>3</Tasks_ItemIndex>\n"
                                "    <NormPos>1,2,3,4</NormPos>\n"
                                "    <FormVersion>0</FormVersion>\n"
                                "    <FolderEntryID>old</FolderEntryID>\n";
    WriteConfig(entries);
    TXMLStorage xml;
    xml.SetFileName(file_);
    TPage page;
    TWindow window;
    {
        TFormStorage storage(xml);
        Bind(storage, page);
        BindWindow(storage, window);
        xml.WriteValue("FolderEntryID", "from argument 3");
        page.tasks = 1;
        // Destroyed without being saved: saves now.
    }
    EXPECT_EQ(Stored("Tasks_ItemIndex"), "3");
    EXPECT_EQ(Stored("NormPos"), "1,2,3,4");
    EXPECT_EQ(Stored("FormVersion"), "0");
    EXPECT_EQ(Stored("FolderEntryID"), "from argument 3");
    EXPECT_EQ(Stored("Edit1_Text"), "<missing>");
    EXPECT_EQ(Stored("ShowCmd"), "<missing>");
}

TEST_F(FormStorageTest, NegativeVersionStopsTheRestore)
{
    WriteConfig("    <FormVersion>-1</FormVersion>\n    <Tasks_ItemIndex>3</Tasks_ItemIndex>\n");
    TXMLStorage xml;
    xml.SetFileName(file_);
    TPage page;
    TFormStorage storage(xml);
    Bind(storage, page);
    storage.RestoreFormPlacement();
    EXPECT_FALSE(storage.Restored());
    EXPECT_EQ(page.tasks, 0);
    storage.SaveFormPlacement();
    EXPECT_EQ(Stored("FormVersion"), "0");
    EXPECT_EQ(Stored("Tasks_ItemIndex"), "3");
}

TEST_F(FormStorageTest, RestoresOnlyOnce)
{
    WriteConfig("    <Tasks_ItemIndex>3</Tasks_ItemIndex>\n");
    TXMLStorage xml;
    xml.SetFileName(file_);
    TPage page;
    TFormStorage storage(xml);
    Bind(storage, page);
    storage.RestoreFormPlacement();
    page.tasks = 1;
    storage.RestoreFormPlacement();
    EXPECT_EQ(page.tasks, 1);
    EXPECT_EQ(page.setOrder.size(), 1u);
}

TEST_F(FormStorageTest, PlacementComesBackForTheSameDensityOntoTheScreens)
{
    struct Case {
        const char* comment;
        std::string entries;
        int pixelsPerInch;
        bool restored;
        TRect rect;
        int showCmd;
    };
    const std::string plain = "    <Flags>0</Flags>\n    <ShowCmd>1</ShowCmd>\n    <PixelsPerInch>96</PixelsPerInch>\n"
                              "    <MinMaxPos>-1,-1,-1,-1</MinMaxPos>\n    <NormPos>30,40,530,440</NormPos>\n";
    const Case cases[] = {
        {"plain entries", plain, 96, true, {30, 40, 530, 440}, kShowNormal},
        {"other density", plain, 120, false, {}, 0},
        {"sized entry preferred", plain + "    <NormPos_1920x1080_>60,70,660,570</NormPos_1920x1080_>\n", 96, true,
         {60, 70, 660, 570}, kShowNormal},
        {"other desktop's entry ignored", plain + "    <NormPos_800x600_>60,70,660,570</NormPos_800x600_>\n", 96, true,
         {30, 40, 530, 440}, kShowNormal},
        {"off every monitor: moved onto the nearest",
         "    <PixelsPerInch>96</PixelsPerInch>\n    <NormPos>3000,40,3500,440</NormPos>\n", 96, true,
         {1420, 40, 1920, 440}, kShowNormal},
        {"empty rectangle", "    <PixelsPerInch>96</PixelsPerInch>\n    <NormPos>5,5,5,9</NormPos>\n", 96, false, {}, 0},
        {"maximised", "    <PixelsPerInch>96</PixelsPerInch>\n    <ShowCmd>3</ShowCmd>\n    <NormPos>1,2,3,4</NormPos>\n",
         96, true, {1, 2, 3, 4}, kShowMaximized},
        {"minimised comes back normal",
         "    <PixelsPerInch>96</PixelsPerInch>\n    <ShowCmd>2</ShowCmd>\n    <NormPos>1,2,3,4</NormPos>\n", 96, true,
         {1, 2, 3, 4}, kShowNormal},
        {"damaged rectangle", "    <PixelsPerInch>96</PixelsPerInch>\n    <NormPos>1,2,3</NormPos>\n", 96, false, {}, 0},
        {"no density stored", "    <NormPos>1,2,3,4</NormPos>\n", 96, false, {}, 0},
    };
    for (const Case& c : cases) {
        WriteConfig(c.entries + "    <Tasks_ItemIndex>2</Tasks_ItemIndex>\n");
        TXMLStorage xml;
        xml.SetFileName(file_);
        TPage page;
        TWindow window;
        window.pixelsPerInch = c.pixelsPerInch;
        TFormStorage storage(xml);
        Bind(storage, page);
        BindWindow(storage, window);
        storage.RestoreFormPlacement();
        EXPECT_EQ(window.setCalls, c.restored ? 1 : 0) << c.comment;
        if (c.restored) {
            EXPECT_EQ(window.placement.normalRect, c.rect) << c.comment;
            EXPECT_EQ(window.placement.showCmd, c.showCmd) << c.comment;
        }
        EXPECT_EQ(page.tasks, 2) << c.comment << ": the properties are restored in any case";
        storage.SaveFormPlacement();
    }
}

TEST(MoveOntoNearestScreen, KeepsWhatIsOnTheScreensAndMovesTheRestIntoTheNearestWorkArea)
{
    // Two screens side by side, the right one lower and smaller, each with a panel at its bottom.
    const std::vector<TScreenArea> two{{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}},
                                       {{1920, 200, 3200, 1000}, {1920, 200, 3200, 960}}};
    struct Case {
        const char* comment;
        TRect stored;
        TRect placed;
    };
    const Case cases[] = {
        {"inside the left screen", {100, 100, 700, 500}, {100, 100, 700, 500}},
        {"over the panel is still on the screen", {100, 800, 700, 1080}, {100, 800, 700, 1080}},
        {"across both screens", {1700, 300, 2300, 700}, {1700, 300, 2300, 700}},
        {"across both, mostly on the right one, its top off it", {1700, 100, 2300, 500}, {1920, 200, 2520, 600}},
        {"across both, mostly on the left one", {1400, 100, 2000, 500}, {1320, 100, 1920, 500}},
        {"beyond the right edge of the desktop", {3000, 300, 3600, 700}, {2600, 300, 3200, 700}},
        {"far left and above: nearest is the left screen", {-5000, -900, -4400, -500}, {0, 0, 600, 400}},
        {"below the right screen", {2500, 1200, 3100, 1600}, {2500, 560, 3100, 960}},
        {"below both, nearer the left", {300, 1500, 900, 1900}, {300, 640, 900, 1040}},
        {"larger than the work area", {-10, -10, 2000, 1200}, {0, 0, 2010, 1210}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MoveOntoNearestScreen(c.stored, two), c.placed) << c.comment;
    EXPECT_EQ(MoveOntoNearestScreen({5000, 5000, 5600, 5400}, {}), (TRect{5000, 5000, 5600, 5400}))
        << "no screens known";
}

TEST(FormStoragePropertyKey, JoinsComponentAndPropertyWithUnderscore)
{
    EXPECT_EQ(TFormStorage::PropertyKey("Tasks.ItemIndex"), "Tasks_ItemIndex");
    EXPECT_EQ(TFormStorage::PropertyKey("FromDate.Date"), "FromDate_Date");
}

} // namespace
} // namespace ostrel

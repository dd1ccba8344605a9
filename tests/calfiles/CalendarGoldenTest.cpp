// Golden files: our own small calendars in data/ with their expected pieces and combined files,
// compared byte for byte; then, when the shared corpus of public calendars is present, every
// corpus file split and every corpus folder combined, compared with the model.
#include "calfiles/CalendarCombiner.h"
#include "calfiles/CalendarFolder.h"
#include "calfiles/CalendarSplitter.h"

#include "CalfilesTestSupport.h"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::calfiles;
using namespace calfiles_test;

namespace {

// Golden cases live in data/split and data/combine below this folder; each case is one subfolder.
const fs::path kData = OSTREL_CALFILES_TEST_DATA;
const fs::path kCorpus = fs::path(OSTREL_SHARED_DIR) / "corpus";

// Returns only the immediate subfolders of root, sorted so that cases run and appear in traces in
// the same order on every run, whatever order directory_iterator yields.
std::vector<fs::path> CaseFolders(const fs::path& root)
{
    std::vector<fs::path> cases;
    for (const auto& entry : fs::directory_iterator(root))
        if (entry.is_directory())
            cases.push_back(entry.path());
    std::sort(cases.begin(), cases.end());
    return cases;
}

} // namespace

TEST(GoldenFiles, Split)
{
    const auto cases = CaseFolders(kData / "split");
    // A minimum case count makes the test fail, not pass silently, if the data folder is missing
    // or was emptied.
    ASSERT_GE(cases.size(), 5u);
    for (const auto& folder : cases) {
        SCOPED_TRACE(folder.filename().string());
        fs::path source;
        // The case's source calendar is its one regular file; the expected subfolder is skipped as
        // a directory, and if several files were present the last one iterated would win.
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.is_regular_file())
                source = entry.path();
        ASSERT_FALSE(source.empty());
        TempDir out;
        std::atomic<bool> cancel{false};
        ToolControl control(cancel);
        SplitCalendarFile(source.string(), out.Folder(), control);

        std::vector<std::string> expected;
        // A .keep file is not an expected piece, so a case whose expected folder holds only .keep
        // expects the split to write nothing.
        for (const auto& name : ListNames(folder / "expected"))
            if (name != ".keep")
                expected.push_back(name);
        // Comparing the name lists first catches extra or missing pieces before any content is
        // read.
        ASSERT_EQ(ListNames(out.Path()), expected);
        for (const auto& name : expected)
            EXPECT_EQ(ReadFile(out.Path() / name), ReadFile(folder / "expected" / name)) << name;
    }
}

TEST(GoldenFiles, Combine)
{
    const auto cases = CaseFolders(kData / "combine");
    ASSERT_GE(cases.size(), 2u);
    for (const auto& folder : cases) {
        SCOPED_TRACE(folder.filename().string());
        // The caltype file holds the calendar type as a decimal number; std::stoi throws if it
        // does not start with one.
        const int calType = std::stoi(ReadFile(folder / "caltype"));
        TempDir out;
        std::atomic<bool> cancel{false};
        ToolControl control(cancel);
        CombineCalendarFiles(out.File("combined.ics"), (folder / "src").string(), calType, control);
        EXPECT_EQ(ReadFile(out.File("combined.ics")), ReadFile(folder / "expected.ics"));
    }
}

TEST(CorpusFiles, EverySplitMatchesTheModel)
{
    if (!fs::is_directory(kCorpus))
        GTEST_SKIP() << "the shared calendar corpus is not present";
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(kCorpus)) {
        if (!entry.is_regular_file())
            continue;
        const std::string ext = entry.path().extension().string();
        // Documentation and licence files in the corpus are not calendars and are left out of the
        // count and the split.
        if (ext == ".md" || ext == ".txt" || entry.path().string().find("/LICENSES/") != std::string::npos)
            continue;
        SCOPED_TRACE(entry.path().string());
        ++files;
        const std::string bytes = ReadFile(entry.path());
        TempDir out;
        std::atomic<bool> cancel{false};
        ToolControl control(cancel);
        SplitResult result = SplitCalendarFile(entry.path().string(), out.Folder(), control);
        // The expected pieces come from an independent model of splitting, run on the same bytes
        // after the same decoding.
        const auto model = ModelSplit(platform::DecodeText(bytes));
        // The reported piece count, the number of files written and each piece's content must all
        // agree with the model.
        ASSERT_EQ(result.files, static_cast<std::int64_t>(model.size()));
        ASSERT_EQ(ListNames(out.Path()).size(), model.size());
        for (const auto& piece : model) {
            const std::string name = PieceFileName(entry.path().string(), out.Folder(), piece.number);
            ASSERT_EQ(ReadFile(name), piece.text) << name;
        }
    }
    // Requiring more than 100 split files guards against a corpus that exists but is nearly empty.
    EXPECT_GT(files, 100);
}

TEST(CorpusFiles, EveryFolderCombinedMatchesTheModel)
{
    if (!fs::is_directory(kCorpus))
        GTEST_SKIP() << "the shared calendar corpus is not present";
    int folders = 0;
    for (const auto& entry : fs::recursive_directory_iterator(kCorpus)) {
        if (!entry.is_directory())
            continue;
        // Only folders that contain calendar files are combined; other folders are skipped and not
        // counted.
        const std::vector<std::string> sources = FindCalendarFiles(entry.path().string());
        if (sources.empty())
            continue;
        SCOPED_TRACE(entry.path().string());
        ++folders;
        std::vector<std::string> texts;
        for (const auto& path : sources)
            texts.push_back(platform::DecodeText(ReadFile(path)));
        // Each folder is combined once with each of the two calendar types, 0 and 1, against the
        // model for that type.
        for (int calType : {0, 1}) {
            TempDir out;
            std::atomic<bool> cancel{false};
            ToolControl control(cancel);
            CombineCalendarFiles(out.File("all.ics"), entry.path().string(), calType, control);
            ASSERT_EQ(ReadFile(out.File("all.ics")), ModelCombine(texts, calType, ProductLine()));
        }
    }
    // Requiring more than five combined folders keeps a sparse corpus from passing unnoticed.
    EXPECT_GT(folders, 5);
}

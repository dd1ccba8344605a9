// The profile database reached directly: processes that open one new profile file together.
#include "store/local/StoreDatabase.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vexstore {
namespace {

namespace fs = std::filesystem;

// Each child waits until the parent closes the pipe, so that all of them set the file up at once.
int OpenTogether(const std::string& path, int processes)
{
    int gate[2];
    if (pipe(gate) != 0)
        return -1;
    for (int i = 0; i < processes; ++i) {
        if (fork() == 0) {
            close(gate[1]);
            char byte;
            (void)!read(gate[0], &byte, 1);
            int status = 0;
            try {
                Database database(path);
                status = database.Stores().size() == 1 ? 0 : 2;
            } catch (const StoreError&) {
                status = 1;
            }
            _exit(status);
        }
    }
    close(gate[0]);
    close(gate[1]);
    int failed = 0;
    int status = 0;
    while (wait(&status) > 0) {
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ++failed;
    }
    return failed;
}

TEST(StoreDatabase, ProcessesOpeningOneNewProfileTogetherAllGetTheSameStore)
{
    const fs::path dir = fs::temp_directory_path() / ("ostrel-db-" + std::to_string(getpid()));
    fs::create_directories(dir);
    for (int round = 0; round < 25; ++round) {
        const std::string path = (dir / ("profile" + std::to_string(round) + ".db")).string();
        ASSERT_EQ(OpenTogether(path, 6), 0) << "round " << round;
        Database database(path);
        ASSERT_EQ(database.Stores().size(), 1u);
        EXPECT_EQ(database.Stores()[0].name, Database::kDefaultStoreName);
    }
    fs::remove_all(dir);
}

} // namespace
} // namespace vexstore

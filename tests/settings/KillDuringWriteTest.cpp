// A program killed in the middle of writing its settings leaves the old or the new file, whole.
#include "app/settings/SettingsStore.h"
#include "platform/Exceptions.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ostrel {
namespace {

using testing::ReadFile;
using testing::TempDir;

// Starts the writer and waits until its first file is complete.
pid_t StartWriter(const std::string& file, int& readFd)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child the pipe's write end becomes standard output and its read end is closed, so
    // what the writer prints is all the parent reads.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::string program = OSTREL_SETTINGS_WRITER;
    std::string argument = file;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent keeps no write end, so a writer that dies before printing makes the read below
    // see end of file instead of blocking forever.
    close(pipeFds[1]);
    readFd = pipeFds[0];
    return pid;
}

TEST(SettingsKilledDuringWrite, FileIsAlwaysWholeAndOneVersion)
{
    TempDir folder;
    const std::string file = folder.File("config.xml");
    // Fixed seed, so every run kills after the same series of pauses, each from 0 to 20000
    // microseconds.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> pause(0, 20000);
    for (int round = 0; round < 25; ++round) {
        int readFd = -1;
        pid_t pid = StartWriter(file, readFd);
        ASSERT_GT(pid, 0);
        char ready[6] = {};
        // Waiting for these five bytes means the writer has finished its first file, so a missing
        // or damaged file after the kill is a real failure.
        ASSERT_EQ(read(readFd, ready, 5), 5) << "the writer did not start";
        close(readFd);
        usleep(static_cast<useconds_t>(pause(random)));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        // A writer that ended on its own, for example on a usage error, would not have been killed
        // mid-write at all.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        TXMLStorage reader;
        ASSERT_NO_THROW(reader.LoadFromString(ReadFile(file))) << "round " << round;
        const std::string first = reader.ReadValue("Value0", "");
        const std::size_t colon = first.find(':');
        ASSERT_NE(colon, std::string::npos) << "round " << round;
        // A whole value is the counter, a colon and 2000 characters: for "17:" plus the padding,
        // colon is 2 and the size is 2003.
        ASSERT_EQ(first.size(), colon + 1 + 2000);
        for (int key = 1; key < 20; ++key)
            ASSERT_EQ(reader.ReadValue("Value" + std::to_string(key), ""), first) << "round " << round << " key " << key;
        EXPECT_GE(std::stol(first.substr(0, colon)), 1) << "round " << round;
    }
}

} // namespace
} // namespace ostrel

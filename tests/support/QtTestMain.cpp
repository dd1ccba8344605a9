// The main of the Qt widget tests: the program reads and writes its settings under the home
// folder, so every folder it may touch is moved into a sandbox that lives as long as the run;
// the windows are drawn off screen.
#include "tests/support/TestSupport.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

int main(int argc, char** argv)
{
    static ostrel::testing::TempDir home;
    setenv("HOME", (home / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("TMPDIR", home.Path().c_str(), 1);
    // Off screen always; a test may give the off-screen platform its own screens.
    if (const char* platform = std::getenv("QT_QPA_PLATFORM"); !platform || std::string_view(platform).rfind("offscreen", 0) != 0)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

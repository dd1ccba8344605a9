// Program entry: the unattended command line runs without any window; otherwise the wizard,
// from the window module that only this path loads.
#include "app/CommandLine.h"
#include "app/MainFormCore.h"
#include "app/WindowModule.h"
#include "app/settings/FormStorage.h"
#include "diagnostics/VexUtils.h"
#include "outlook/uRedemptionLoader.h"

#include <clocale>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace {

bool HasDisplay()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        if (const char* value = std::getenv(name); value && *value)
            return true;
    }
    return false;
}

int RunUnattended(ostrel::MainFormCore& core)
{
    try {
        core.FormCreate();
    } catch (const std::exception& e) {
        // Logged where it was raised; the run cannot go on without its settings.
        std::cerr << e.what() << '\n';
        return ostrel::kExitTaskFailed;
    }
    const int status = ostrel::RunCommandLine(core);
    // The window was never shown: of the page settings only the form version is written.
    try {
        ostrel::TFormStorage formStorage(core.aXMLStorage);
        formStorage.SaveFormPlacement();
    } catch (...) {
        // Logged where it was raised; the task's own result stands.
    }
    return status;
}

struct TLibraryCloser {
    void operator()(void* handle) const noexcept { dlclose(handle); }
};

// Loads the window module from the program's folder and runs the wizard in it. The module stays
// mapped after its handle is closed (Qt's libraries are not made to be unloaded).
int RunWizard(int argc, char** argv, ostrel::MainFormCore& core)
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::string module = (program.parent_path() / ostrel::kWindowModuleName).string();
    std::unique_ptr<void, TLibraryCloser> library(dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE));
    void* entry = library ? dlsym(library.get(), ostrel::kWindowEntryName) : nullptr;
    if (!entry) {
        const char* reason = dlerror();
        std::cerr << "Ostrel: the wizard cannot be loaded from " << module << ": " << (reason ? reason : "no entry")
                  << ". Run a task unattended with -x.\n";
        return 1;
    }
    return reinterpret_cast<ostrel::TRunWindow>(entry)(argc, argv, &core);
}

} // namespace

int main(int argc, char** argv)
{
    // The user's regional formats (the error log's times), also where no window is made.
    std::setlocale(LC_ALL, "");
    std::vector<std::string> args(argv, argv + argc);
    const std::string first = args.size() > 1 ? args[1] : std::string();
    const std::string program = args.empty() ? std::string("Orvel") : args[0];

    if (first == "--help") {
        std::cout << ostrel::CommandLineUsage(program);
        return 0;
    }
    if (first == "--version") {
        std::cout << ostrel::CommandLineVersion() << '\n';
        return 0;
    }

    // The shared loader outlives the main window and with it every store object.
    ostrel::TRedemptionLoader& loader = ostrel::RedemptionLoader();
    (void)loader;
    ostrel::MainFormCore core(args);
    if (first == "-x")
        return RunUnattended(core);

    if (!HasDisplay()) {
        std::cerr << "Ostrel: the wizard needs a display. Run a task unattended with -x (see "
                  << program << " --help).\n";
        return 1;
    }
    return RunWizard(argc, argv, core);
}

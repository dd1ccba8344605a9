// Program entry: the unattended command line runs without any window; otherwise the wizard.
#include "app/CommandLine.h"
#include "app/MainForm.h"
#include "app/MainFormCore.h"
#include "app/OstrelApplication.h"
#include "app/settings/FormStorage.h"
#include "diagnostics/About.h"
#include "diagnostics/VexUtils.h"
#include "outlook/uRedemptionLoader.h"
#include "platform/MessagePump.h"

#include <QAction>

#include <clocale>
#include <cstdlib>
#include <iostream>
#include <string>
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

int RunWizard(int argc, char** argv, ostrel::MainFormCore& core)
{
    ostrel::OstrelApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(ostrel::kAppName));
    QApplication::setApplicationDisplayName(QString::fromUtf8(ostrel::kAppName));
    ostrel::platform::SetMessagePump([] { QCoreApplication::processEvents(); });
    int status = 0;
    {
        ostrel::TMainForm form(core);
        // The About box belongs to the main window and lives as long as it does.
        auto* about = new ostrel::TAboutForm(
            &form, ostrel::AboutFormSources{core.AppName, [&core] { return core.OfficeVersion; },
                                            [&core] { return core.aLogFile.FileName(); },
                                            [&core] { return core.aXMLStorage.FileName(); }, {}, {}});
        form.onAbout = [about] { about->exec(); };
        form.onSendErrorReport = [about, &form] {
            ostrel::RunSendErrorReport(*about, form.findChild<QAction*>(QStringLiteral("SendErrorReport")));
        };
        form.show();
        app.exec();
    }
    ostrel::platform::SetMessagePump({});
    return status;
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

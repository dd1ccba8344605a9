// The window path: the wizard and the About box on a core the program made.
#include "app/WindowModule.h"

#include "app/MainForm.h"
#include "app/MainFormCore.h"
#include "app/OstrelApplication.h"
#include "diagnostics/About.h"
#include "diagnostics/VexUtils.h"
#include "platform/MessagePump.h"

#include <QAction>

extern "C" __attribute__((visibility("default"))) int OstrelRunWindow(int argc, char** argv, ostrel::MainFormCore* core)
{
    ostrel::OstrelApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(ostrel::kAppName));
    QApplication::setApplicationDisplayName(QString::fromUtf8(ostrel::kAppName));
    ostrel::platform::SetMessagePump([] { QCoreApplication::processEvents(); });
    int status = 0;
    {
        ostrel::TMainForm form(*core);
        // The About box belongs to the main window and lives as long as it does.
        auto* about = new ostrel::TAboutForm(
            &form, ostrel::AboutFormSources{core->AppName, [core] { return core->OfficeVersion; },
                                            [core] { return core->aLogFile.FileName(); },
                                            [core] { return core->aXMLStorage.FileName(); }, {}, {}});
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

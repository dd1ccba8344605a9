#include "app/MainFormCore.h"

#include "app/SessionStartup.h"
#include "diagnostics/VexUtils.h"
#include "outlook/uRedemptionLoader.h"

namespace ostrel {

MainFormCore::MainFormCore(std::vector<std::string> args) : args_(std::move(args)) {}

MainFormCore::~MainFormCore()
{
    FormDestroy();
}

void MainFormCore::FormCreate()
{
    AppName = kAppName;
    RegisterLogException(aLogFile);
    created_ = true;

    // Not guarded: an unusable settings folder is the window's own error to handle.
    CreateConfigFiles(SettingsFolderPath(AppName), aLogFile, aXMLStorage);

    SessionStartup startup = StartStoreSession(RedemptionLoader());
    RSession = std::move(startup.session);
    OfficeVersion = std::move(startup.officeVersion);
    QuitRequested = startup.quitRequested;

    CMD = ParamStr(1);
}

void MainFormCore::FormDestroy()
{
    if (destroyed_ || !created_)
        return;
    destroyed_ = true;
    if (RSession) {
        try {
            RSession.Logoff();
        } catch (...) {
            // Errors of the logoff at exit are of no interest to anyone.
        }
    }
    RSession.Clear();
    UnregisterLogException();
}

std::string MainFormCore::ParamStr(std::size_t index) const
{
    return index < args_.size() ? args_[index] : std::string();
}

TaskContext MainFormCore::MakeContext(WizardValues& values, ITaskHost& host)
{
    return TaskContext{values, Cancel, host, RSession, aXMLStorage, ParamStr(3), aLogFile.FileName()};
}

} // namespace ostrel

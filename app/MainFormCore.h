#pragma once
// The main window's state and its creation and destruction steps, without any widget: the
// window (TMainForm) and the unattended command line both run on it.
#include "tasks/TaskContext.h"
#include "app/settings/SettingsStore.h"
#include "diagnostics/VexDebug.h"
#include "outlook/RdoOperations.h"

#include <atomic>
#include <string>
#include <vector>

namespace ostrel {

class MainFormCore {
public:
    explicit MainFormCore(std::vector<std::string> args);
    ~MainFormCore();
    MainFormCore(const MainFormCore&) = delete;
    MainFormCore& operator=(const MainFormCore&) = delete;

    // The creation steps up to setting CMD; the caller acts on CMD afterwards.
    void FormCreate();
    // Logs off and releases the session, then removes the exception notifier. Runs once.
    void FormDestroy();

    // The command-line argument at a position (0 is the program), empty past the end.
    std::string ParamStr(std::size_t index) const;
    std::size_t ParamCount() const { return args_.empty() ? 0 : args_.size() - 1; }
    bool IsCommandLineMode() const { return CMD == "-x"; }

    // The context a task runs in, over the given values and host. The session learns from then on
    // when a task runs and when the user asks it to stop (TaskRunning, StopRequested).
    TaskContext MakeContext(WizardValues& values, ITaskHost& host);

    // Fields shared with the window and the tasks.
    outlook::RdoSession RSession;
    std::atomic<bool> Cancel{false};
    // The user asked the running task to stop (Cancel answered Yes, Ctrl+C); unlike Cancel, no
    // task resets it.
    std::atomic<bool> StopRequested{false};
    // A task runs. While the store waits on a server, the window's queued messages run only then
    // (the buttons that could call the store again are disabled); a stop abandons the wait.
    std::atomic<bool> TaskRunning{false};
    std::string AppName;
    std::string CMD;
    std::string OfficeVersion;
    bool QuitRequested = false;

    TLogFile aLogFile;
    TXMLStorage aXMLStorage;

private:
    class StoreWait;
    com::ComPtr<StoreWait> storeWait_;
    std::vector<std::string> args_;
    bool created_ = false;
    bool destroyed_ = false;
};

} // namespace ostrel

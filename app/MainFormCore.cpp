#include "app/MainFormCore.h"

#include "app/SessionStartup.h"
#include "diagnostics/VexUtils.h"
#include "outlook/uRedemptionLoader.h"
#include "platform/MessagePump.h"

namespace ostrel {

// The store's wait callback. A session may outlive the form (a copy of it held elsewhere), so
// the callback lives as long as anyone holds it and forgets the form when the form goes.
class MainFormCore::StoreWait final : public com::IVexWaitCallback {
public:
    explicit StoreWait(MainFormCore& form) : form_(&form) {}
    void ForgetForm() { form_ = nullptr; }
    com::HRESULT QueryInterface(const com::IID& iid, void** obj) override
    {
        if (!obj)
            return com::E_POINTER;
        if (iid == com::IID_IUnknown || iid == com::IID_IVexWaitCallback) {
            *obj = static_cast<com::IVexWaitCallback*>(this);
            AddRef();
            return com::S_OK;
        }
        *obj = nullptr;
        return com::E_NOINTERFACE;
    }
    com::ULONG AddRef() override { return ++references_; }
    com::ULONG Release() override
    {
        const com::ULONG left = --references_;
        if (left == 0)
            delete this;
        return left;
    }
    com::HRESULT KeepWaiting() override
    {
        const MainFormCore* form = form_;
        if (!form)
            return com::S_OK;
        // Nothing of the C++ library crosses back into the store.
        try {
            if (form->TaskRunning)
                platform::ProcessMessages();
        } catch (...) {
            return com::E_FAIL;
        }
        return form->StopRequested ? com::S_FALSE : com::S_OK;
    }

private:
    ~StoreWait() = default;
    std::atomic<const MainFormCore*> form_;
    std::atomic<com::ULONG> references_{1};
};

MainFormCore::MainFormCore(std::vector<std::string> args) : args_(std::move(args)) {}

MainFormCore::~MainFormCore()
{
    FormDestroy();
    if (storeWait_)
        storeWait_->ForgetForm();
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
            RSession.SetWaitCallback(nullptr);
        } catch (...) {
            // The session goes anyway.
        }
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
    if (RSession) {
        if (!storeWait_)
            storeWait_ = com::ComPtr<StoreWait>::Attach(new StoreWait(*this));
        try {
            RSession.SetWaitCallback(storeWait_.Get());
        } catch (const std::exception&) {
            // Already in the error log; without it a stop waits for the server's answer.
        }
    }
    return TaskContext{values, Cancel, host, RSession, aXMLStorage, ParamStr(3), aLogFile.FileName()};
}

} // namespace ostrel

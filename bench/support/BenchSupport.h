#pragma once
// Pieces the store and task benchmarks share: a logged-on session of the store library loaded by
// path (as the program loads it), and a task host and settings that take no part in a run.
#include "outlook/RdoOperations.h"
#include "tasks/TaskContext.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace ostrel::bench {

// A logged-on session of the library loaded at `library`, on the profile VEXSTORE_PROFILE names.
inline outlook::RdoSession OpenStoreSession(void* library)
{
    auto get = reinterpret_cast<com::DllGetClassObjectFn>(dlsym(library, "DllGetClassObject"));
    if (!get)
        throw std::runtime_error("no DllGetClassObject");
    com::ComPtr<com::IClassFactory> factory;
    if (com::Failed(get(com::CLSID_RDOSession, com::IID_IClassFactory, factory.PutVoid())))
        throw std::runtime_error("no class factory");
    com::ComPtr<com::IUnknown> unknown;
    if (com::Failed(factory->CreateInstance(nullptr, com::IID_IUnknown, unknown.PutVoid())))
        throw std::runtime_error("no session");
    com::ComPtr<com::IRDOSession> session;
    if (com::Failed(unknown.As(com::IID_IRDOSession, session)))
        throw std::runtime_error("not a session");
    outlook::RdoSession s(std::move(session));
    s.Logon();
    return s;
}

// Keeps the finish text; a message would mean the run went wrong, so it ends the benchmark.
class QuietHost : public ITaskHost {
public:
    void ProcessMessages() override {}
    void SetFinishPage(const std::string& text, const std::string&) override { finish = text; }
    void ShowProgress(int) override {}
    void StepProgress() override {}
    void SetProgress(int) override {}
    void HideProgress() override {}
    void ShowMessage(const std::string& text) override { throw std::runtime_error(text); }
    void ClearFolderField() override {}
    void RequestClose() override {}
    std::string finish;
};

class NoSettings : public ISettingsValues {
public:
    std::string ReadValue(const std::string&, const std::string& defaultValue) override { return defaultValue; }
    void WriteValue(const std::string&, const std::string&) override {}
};

} // namespace ostrel::bench

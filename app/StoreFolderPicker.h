#pragma once
// The window's answer to the store library's folder picker callback: it shows the store's
// folders in TStoreFolderDialog (through the dialog wrapper, so tests can answer it).
#include "outlook/RdoOperations.h"

class QWidget;

namespace ostrel {

class TStoreFolderPicker final : public com::IVexFolderPicker {
public:
    explicit TStoreFolderPicker(QWidget* parent) : parent_(parent) {}
    TStoreFolderPicker(const TStoreFolderPicker&) = delete;
    TStoreFolderPicker& operator=(const TStoreFolderPicker&) = delete;

    com::HRESULT QueryInterface(const com::IID& iid, void** obj) override;
    // The picker lives in the scope that registered it (ScopedFolderPicker); the counts only
    // follow the store's references.
    com::ULONG AddRef() override { return ++references_; }
    com::ULONG Release() override { return --references_; }
    com::HRESULT ChooseFolder(const char* const* folderPaths, std::int32_t count, std::int32_t* chosen) override;

private:
    QWidget* parent_;
    com::ULONG references_ = 1;
};

// Registers a picker with the session for the lifetime of the object, and removes it again.
class ScopedFolderPicker {
public:
    ScopedFolderPicker(const outlook::RdoSession& session, TStoreFolderPicker& picker);
    ~ScopedFolderPicker();
    ScopedFolderPicker(const ScopedFolderPicker&) = delete;
    ScopedFolderPicker& operator=(const ScopedFolderPicker&) = delete;

private:
    const outlook::RdoSession& session_;
};

} // namespace ostrel

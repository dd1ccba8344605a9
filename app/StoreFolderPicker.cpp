#include "app/StoreFolderPicker.h"

#include "app/Dialogs.h"

namespace ostrel {

com::HRESULT TStoreFolderPicker::QueryInterface(const com::IID& iid, void** obj)
{
    if (!obj)
        return com::E_POINTER;
    if (iid == com::IID_IUnknown || iid == com::IID_IVexFolderPicker) {
        *obj = static_cast<com::IVexFolderPicker*>(this);
        AddRef();
        return com::S_OK;
    }
    *obj = nullptr;
    return com::E_NOINTERFACE;
}

com::HRESULT TStoreFolderPicker::ChooseFolder(const char* const* folderPaths, std::int32_t count, std::int32_t* chosen)
{
    if (!chosen || (count > 0 && !folderPaths))
        return com::E_POINTER;
    *chosen = -1;
    // Nothing of the C++ library crosses back into the store: every failure becomes a code.
    try {
        QStringList paths;
        for (std::int32_t i = 0; i < count; ++i)
            paths << QString::fromUtf8(folderPaths[i]);
        if (const auto index = dialogs::PickStoreFolder(parent_, paths))
            *chosen = *index;
        return com::S_OK;
    } catch (...) {
        return com::E_FAIL;
    }
}

ScopedFolderPicker::ScopedFolderPicker(const outlook::RdoSession& session, TStoreFolderPicker& picker)
    : session_(session)
{
    session_.SetFolderPicker(&picker);
}

ScopedFolderPicker::~ScopedFolderPicker()
{
    try {
        session_.SetFolderPicker(nullptr);
    } catch (const std::exception&) {
        // Already in the error log where it was raised.
    }
}

} // namespace ostrel

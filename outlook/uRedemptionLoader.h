#pragma once
// Creates the store library's objects straight from its shared library file, without any
// registration: load the file, ask its DllGetClassObject for a class factory, create the object.
#include "outlook/RedemptionApi.h"

#include <string>

namespace ostrel {

class TRedemptionLoader {
public:
    TRedemptionLoader() = default;
    ~TRedemptionLoader() = default;
    TRedemptionLoader(const TRedemptionLoader&) = delete;
    TRedemptionLoader& operator=(const TRedemptionLoader&) = delete;

    std::string DllLocation64Bit() const { return dllLocation64Bit_; }
    void SetDllLocation64Bit(const std::string& path) { dllLocation64Bit_ = path; }

    com::ComPtr<com::IRDOSession> new_RDOSession();

private:
    std::string dllLocation64Bit_;
};

// The shared loader; exists from program start to program end.
TRedemptionLoader& RedemptionLoader();

} // namespace ostrel

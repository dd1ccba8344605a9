#pragma once
// Creates the store library's objects straight from its shared library file, without any
// registration: load the file, ask its DllGetClassObject for a class factory, create the object.
//
// The loader knows nothing of the program that uses it. Every public operation holds the
// loader's own lock for its whole duration, so it may be called from any thread; two threads
// never load the library twice.
//
// Failures (nothing is caught here):
// - the file cannot be loaded: Exception "Could not load \"<path>\": <dlerror text>"; nothing is
//   kept, the next creation tries again (and picks up a changed location);
// - the library lacks the export: Exception "The dll does not export the 'DllGetClassObject'
//   function"; the library stays loaded and the next creation looks the export up again;
// - DllGetClassObject fails: EOleSysError "DllGetClassObject returned 0xXXXXXXXX", code 0;
// - the class factory answers CO_E_WRONGOSFORAPP (the library and the store's bitness differ):
//   EOleSysError with that code and a message naming the bitness;
// - the class factory fails otherwise: EOleSysError "IClassFactory.CreateInstance returned
//   0xXXXXXXXX" with the code;
// - the object lacks the interface a factory method returns: EIntfCastError.
//
// Lifetime of the library: once loaded it stays loaded, whatever the locations say later, until
// the loader is destroyed. Every object made through the loader must be released before that.
// As a safety net the library is left mapped at destruction when it exports DllCanUnloadNow and
// that answers that objects are still alive, so that their late Release never jumps into
// unmapped code.
#include "outlook/RedemptionApi.h"

#include <mutex>
#include <string>

namespace ostrel {

namespace com {

// The store library's further object kinds. The program uses none of their methods, so they are
// declared as opaque interfaces: reference counting and QueryInterface only.
#define OSTREL_OPAQUE_INTERFACE(Name)                                                                    \
    struct Name : IUnknown {                                                                            \
    protected:                                                                                          \
        ~Name() = default;                                                                              \
    }
OSTREL_OPAQUE_INTERFACE(ISafeMailItem);
OSTREL_OPAQUE_INTERFACE(ISafeContactItem);
OSTREL_OPAQUE_INTERFACE(ISafeAppointmentItem);
OSTREL_OPAQUE_INTERFACE(ISafeTaskItem);
OSTREL_OPAQUE_INTERFACE(ISafeJournalItem);
OSTREL_OPAQUE_INTERFACE(ISafeMeetingItem);
OSTREL_OPAQUE_INTERFACE(ISafePostItem);
OSTREL_OPAQUE_INTERFACE(ISafeReportItem);
OSTREL_OPAQUE_INTERFACE(ISafeMAPIFolder);
OSTREL_OPAQUE_INTERFACE(ISafeCurrentUser);
OSTREL_OPAQUE_INTERFACE(ISafeDistList);
OSTREL_OPAQUE_INTERFACE(IAddressLists);
OSTREL_OPAQUE_INTERFACE(_IMAPITable);
OSTREL_OPAQUE_INTERFACE(IMAPIUtils);
OSTREL_OPAQUE_INTERFACE(ISafeInspector);
#undef OSTREL_OPAQUE_INTERFACE

// Class identifiers passed to the library and the interface identifiers asked of the objects.
inline constexpr CLSID CLSID_SafeMailItem{0x741BEEFD, 0xAEC0, 0x4AFF, {0x84, 0xAF, 0x4F, 0x61, 0xD1, 0x5F, 0x55, 0x26}};
inline constexpr IID IID_ISafeMailItem{0x0A95BE2D, 0x1543, 0x46BE, {0xAD, 0x6D, 0x18, 0x65, 0x30, 0x34, 0xBF, 0x87}};
inline constexpr CLSID CLSID_SafeContactItem{0x4FD5C4D3, 0x6C15, 0x4EA0, {0x9E, 0xB9, 0xEE, 0xE8, 0xFC, 0x74, 0xA9, 0x1B}};
inline constexpr IID IID_ISafeContactItem{0x3120A5E4, 0x552D, 0x4EDF, {0x8C, 0x48, 0x70, 0xC5, 0xD5, 0xFF, 0x22, 0xD2}};
inline constexpr CLSID CLSID_SafeAppointmentItem{0x620D55B0, 0xF2FB, 0x464E, {0xA2, 0x78, 0xB4, 0x30, 0x8D, 0xB1, 0xDB, 0x2B}};
inline constexpr IID IID_ISafeAppointmentItem{0x35EFAD55, 0x134A, 0x47BF, {0x91, 0x2A, 0x44, 0xA9, 0xD9, 0xFD, 0x55, 0x6F}};
inline constexpr CLSID CLSID_SafeTaskItem{0x7A41359E, 0x0407, 0x470F, {0xB3, 0xF7, 0x7C, 0x6A, 0x0F, 0x7C, 0x44, 0x9A}};
inline constexpr IID IID_ISafeTaskItem{0xF961CE9D, 0xAE2B, 0x4CFB, {0x88, 0x7C, 0x3A, 0x05, 0x5F, 0xF6, 0x85, 0xC9}};
inline constexpr CLSID CLSID_SafeJournalItem{0xC5AA36A1, 0x8BD1, 0x47E0, {0x90, 0xF8, 0x47, 0xE7, 0x23, 0x9C, 0x6E, 0xA1}};
inline constexpr IID IID_ISafeJournalItem{0xE3EC74BB, 0x5522, 0x462D, {0xA0, 0x0F, 0x27, 0x28, 0xC5, 0x3F, 0xCA, 0x04}};
inline constexpr CLSID CLSID_SafeMeetingItem{0xFA2CBAFB, 0xF7B1, 0x4F41, {0x9B, 0x7A, 0x73, 0x32, 0x9A, 0x6C, 0x1C, 0xB7}};
inline constexpr IID IID_ISafeMeetingItem{0xF7919641, 0x3978, 0x4668, {0x83, 0x88, 0x73, 0x10, 0x32, 0x9C, 0x80, 0x0E}};
inline constexpr CLSID CLSID_SafePostItem{0x11E2BC0C, 0x5D4F, 0x4E0C, {0xB4, 0x38, 0x50, 0x1F, 0xFE, 0x05, 0xA3, 0x82}};
inline constexpr IID IID_ISafePostItem{0x6A5D680A, 0x8F9F, 0x4752, {0xA0, 0x56, 0x2C, 0x02, 0x73, 0xF6, 0x0B, 0x4E}};
inline constexpr CLSID CLSID_SafeReportItem{0xD46BA7B2, 0x899F, 0x4F60, {0x85, 0xC7, 0x4D, 0xF5, 0x71, 0x3F, 0x6F, 0x18}};
inline constexpr IID IID_ISafeReportItem{0x03C3860D, 0x86B7, 0x4F36, {0x92, 0x4C, 0x3B, 0x1A, 0xD9, 0x3B, 0x4C, 0x79}};
inline constexpr CLSID CLSID_SafeMAPIFolder{0x03C4C5F4, 0x1893, 0x444C, {0xB8, 0xD8, 0x00, 0x2F, 0x00, 0x34, 0xDA, 0x92}};
inline constexpr IID IID_ISafeMAPIFolder{0x31CE2164, 0x4D5C, 0x4508, {0xBC, 0xA7, 0xB1, 0x0E, 0x11, 0xD0, 0x8E, 0x6B}};
inline constexpr CLSID CLSID_SafeCurrentUser{0x7ED1E9B1, 0xCB57, 0x4FA0, {0x84, 0xE8, 0xFA, 0xE6, 0x53, 0xFE, 0x8E, 0x6B}};
inline constexpr IID IID_ISafeCurrentUser{0xD7E6FB7C, 0xA22F, 0x4A9D, {0xA8, 0x9D, 0x65, 0x3D, 0x1A, 0xA3, 0x73, 0x24}};
inline constexpr CLSID CLSID_SafeDistList{0x7C4A630A, 0xDE98, 0x4E3E, {0x80, 0x93, 0xE8, 0xF5, 0xE1, 0x59, 0xBB, 0x72}};
inline constexpr IID IID_ISafeDistList{0xEBB4EBA9, 0xD546, 0x4C85, {0xA0, 0x5A, 0x16, 0x7B, 0xF8, 0x75, 0xFB, 0x83}};
inline constexpr CLSID CLSID_AddressLists{0x37587889, 0xFC28, 0x4507, {0xB6, 0xD3, 0x85, 0x57, 0x30, 0x5F, 0x75, 0x11}};
inline constexpr IID IID_IAddressLists{0x86797248, 0x1A4E, 0x41D0, {0xA0, 0xC3, 0x21, 0x75, 0xA3, 0x6B, 0x3D, 0x0E}};
inline constexpr CLSID CLSID_MAPITable{0xA6931B16, 0x90FA, 0x4D69, {0xA4, 0x9F, 0x3A, 0xBF, 0xA2, 0xC0, 0x40, 0x60}};
inline constexpr IID IID__IMAPITable{0x6CCD925E, 0xE833, 0x4BE3, {0xA6, 0x2E, 0xD3, 0xC8, 0x83, 0x8C, 0x5D, 0x6D}};
inline constexpr CLSID CLSID_MAPIUtils{0x4A5E947E, 0xC407, 0x4DCC, {0xA0, 0xB5, 0x56, 0x58, 0xE4, 0x57, 0x15, 0x3B}};
inline constexpr IID IID_IMAPIUtils{0xD45B0772, 0x5801, 0x4E61, {0x9C, 0xBA, 0x84, 0x12, 0x05, 0x57, 0xA4, 0xD7}};
inline constexpr CLSID CLSID_SafeInspector{0xED323630, 0xB4FD, 0x4628, {0xBC, 0x6A, 0xD4, 0xCC, 0x44, 0xAE, 0x3F, 0x00}};
inline constexpr IID IID_ISafeInspector{0x6E4C6020, 0x2932, 0x4DDD, {0xBD, 0xA8, 0x99, 0x8A, 0xE4, 0xCD, 0xF5, 0x0D}};

// The optional export a library answers with S_OK when none of its objects is alive any more.
using DllCanUnloadNowFn = HRESULT (*)();

} // namespace com

class TRedemptionLoader {
public:
    // Nothing loaded, both locations empty.
    TRedemptionLoader() = default;
    // Releases the library if it was loaded (see the lifetime note above).
    virtual ~TRedemptionLoader();
    TRedemptionLoader(const TRedemptionLoader&) = delete;
    TRedemptionLoader& operator=(const TRedemptionLoader&) = delete;

    // Full path of the library file that is loaded. Empty until set, or until the first creation
    // defaults it to "Redemption64.so" beside the program file. Ignored once a library is loaded.
    std::string DllLocation64Bit() const;
    void SetDllLocation64Bit(const std::string& path);
    // The location of the other bitness: defaulted to "Redemption.so" beside the program file
    // like the one above, but never loaded by this build.
    std::string DllLocation32Bit() const;
    void SetDllLocation32Bit(const std::string& path);

    // Each creates a new object of the library class of its name; the caller owns the reference.
    com::ComPtr<com::IRDOSession> new_RDOSession();
    com::ComPtr<com::ISafeMailItem> new_SafeMailItem();
    com::ComPtr<com::ISafeContactItem> new_SafeContactItem();
    com::ComPtr<com::ISafeAppointmentItem> new_SafeAppointmentItem();
    com::ComPtr<com::ISafeTaskItem> new_SafeTaskItem();
    com::ComPtr<com::ISafeJournalItem> new_SafeJournalItem();
    com::ComPtr<com::ISafeMeetingItem> new_SafeMeetingItem();
    com::ComPtr<com::ISafePostItem> new_SafePostItem();
    com::ComPtr<com::ISafeReportItem> new_SafeReportItem();
    com::ComPtr<com::ISafeMAPIFolder> new_SafeMAPIFolder();
    com::ComPtr<com::ISafeCurrentUser> new_SafeCurrentUser();
    com::ComPtr<com::ISafeDistList> new_SafeDistList();
    com::ComPtr<com::IAddressLists> new_AddressLists();
    com::ComPtr<com::_IMAPITable> new_MAPITable();
    com::ComPtr<com::IMAPIUtils> new_MAPIUtils();
    com::ComPtr<com::ISafeInspector> new_SafeInspector();

private:
    using Lock = std::lock_guard<std::mutex>;

    // A new object of the class, as its IUnknown. The caller holds fCritSection.
    com::ComPtr<com::IUnknown> CreateRedemptionObject(const Lock& held, const com::CLSID& clsid);
    template <typename Intf>
    com::ComPtr<Intf> NewObject(const com::CLSID& clsid, const com::IID& iid);

    mutable std::mutex fCritSection;
    std::string fDllLocation64Bit;
    std::string fDllLocation32Bit;
    void* fDllHandle = nullptr;
    com::DllGetClassObjectFn fDllGetClassObject = nullptr;
};

// The shared loader. It is created while the program's modules are initialised, before main()
// and so before the main window, and destroyed after main() has returned, so after the window
// and the session it holds are gone.
TRedemptionLoader& RedemptionLoader();

} // namespace ostrel

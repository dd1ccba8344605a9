#pragma once
// The binary interface between the program and the calendar store library: one interface per
// store object, with exactly the operations the program relies on.
//
// Conventions across the boundary:
// - Every method returns an HRESULT; a failure code leaves every out parameter null or zero.
// - Input texts are NUL-terminated UTF-8, borrowed for the duration of the call.
// - Output texts come as IVexText objects that the caller owns (release them).
// - Dates are OLE dates: days since 30 December 1899 as a double, in local time.
// - An optional argument that is not given is nullptr (texts, windows) or kNotGiven (numbers).
// - After a failure, GetLastErrorText on the object that failed returns a message for it.
#include "outlook/ComBase.h"

namespace ostrel::com {

inline constexpr std::int32_t kNotGiven = -0x7FFFFFFF;

// Format numbers of Import and SaveAs.
inline constexpr std::int32_t olICal = 8;
inline constexpr std::int32_t olVCal = 7;
// Delete flag that removes the item for good.
inline constexpr std::int32_t dfSoftDelete = 1;

// A UTF-8 text owned by whoever holds a reference to it.
struct IVexText : IUnknown {
    virtual const char* Data() = 0;            // NUL-terminated
    virtual std::uint32_t Length() = 0;        // bytes, without the NUL
protected:
    ~IVexText() = default;
};
// {A7A98D1A-3CCA-4636-9B45-E063F0AC3BBF}
inline constexpr IID IID_IVexText{0xA7A98D1A, 0x3CCA, 0x4636, {0x9B, 0x45, 0xE0, 0x63, 0xF0, 0xAC, 0x3B, 0xBF}};

// Every store object can tell why its last call on this thread failed.
struct IVexObject : IUnknown {
    virtual HRESULT GetLastErrorText(IVexText** text) = 0;
protected:
    ~IVexObject() = default;
};
// {00DBE76C-783E-4E8F-93C8-51F5FC480EF3}
inline constexpr IID IID_IVexObject{0x00DBE76C, 0x783E, 0x4E8F, {0x93, 0xC8, 0x51, 0xF5, 0xFC, 0x48, 0x0E, 0xF3}};

struct IRDOItems;

// Any message of the store.
struct IRDOMail : IVexObject {
    virtual HRESULT get_MessageClass(IVexText** value) = 0;
protected:
    ~IRDOMail() = default;
};
// {376C55AD-667A-4B8A-AB08-2F798DF5DB0D}
inline constexpr IID IID_IRDOMail{0x376C55AD, 0x667A, 0x4B8A, {0xAB, 0x08, 0x2F, 0x79, 0x8D, 0xF5, 0xDB, 0x0D}};

// The appointment view of a message; asking a message that is not an appointment for it fails.
struct IRDOAppointmentItem : IRDOMail {
    virtual HRESULT get_Subject(IVexText** value) = 0;
    virtual HRESULT get_EntryID(IVexText** value) = 0;   // empty until the first Save
    virtual HRESULT get_Start(double* value) = 0;
    virtual HRESULT get_End(double* value) = 0;
    // Fills the item from the first event of a calendar file of the given format.
    virtual HRESULT Import(const char* path, std::int32_t format) = 0;
    virtual HRESULT Save() = 0;
    virtual HRESULT Delete(std::int32_t flags) = 0;
    // Writes the item as one calendar file of the given format.
    virtual HRESULT SaveAs(const char* path, std::int32_t format) = 0;
protected:
    ~IRDOAppointmentItem() = default;
};
// {4959BA11-F9D0-4E57-AA7E-125636EEE44A}
inline constexpr IID IID_IRDOAppointmentItem{0x4959BA11, 0xF9D0, 0x4E57, {0xAA, 0x7E, 0x12, 0x56, 0x36, 0xEE, 0xE4, 0x4A}};

struct IRDOItems : IVexObject {
    virtual HRESULT get_Count(std::int32_t* value) = 0;
    virtual HRESULT Item(std::int32_t position, IRDOMail** item) = 0;     // 1-based
    virtual HRESULT Add(const char* messageClass, IRDOMail** item) = 0;   // a new, unsaved item
    virtual HRESULT Sort(const char* property, BOOL descending) = 0;      // stable, in place
    virtual HRESULT Restrict(const char* filter, IRDOItems** matching) = 0; // keeps the order
protected:
    ~IRDOItems() = default;
};
// {C265E86A-FDCB-410A-A79B-AF0891D9E1A5}
inline constexpr IID IID_IRDOItems{0xC265E86A, 0xFDCB, 0x410A, {0xA7, 0x9B, 0xAF, 0x08, 0x91, 0xD9, 0xE1, 0xA5}};

struct IRDOFolder : IVexObject {
    virtual HRESULT get_Items(IRDOItems** items) = 0;
    virtual HRESULT get_Name(IVexText** value) = 0;
    virtual HRESULT get_EntryID(IVexText** value) = 0;   // hex text
    virtual HRESULT get_StoreID(IVexText** value) = 0;   // hex text of the folder's message store
protected:
    ~IRDOFolder() = default;
};
// {2AA0F526-C9DC-4357-B7FE-88E671EB6E1D}
inline constexpr IID IID_IRDOFolder{0x2AA0F526, 0xC9DC, 0x4357, {0xB7, 0xFE, 0x88, 0xE6, 0x71, 0xEB, 0x6E, 0x1D}};

// The folder's path text, "\\Store name\Folder\Sub".
struct IRDOFolder2 : IRDOFolder {
    virtual HRESULT get_FolderPath(IVexText** value) = 0;
protected:
    ~IRDOFolder2() = default;
};
// {4A34CF03-DB62-4D32-829A-B0079E16E28C}
inline constexpr IID IID_IRDOFolder2{0x4A34CF03, 0xDB62, 0x4D32, {0x82, 0x9A, 0xB0, 0x07, 0x9E, 0x16, 0xE2, 0x8C}};

struct IRDOSession : IVexObject {
    virtual HRESULT Logon(const char* profileName, const char* password, BOOL showDialog,
                          BOOL newSession, void* parentWindow, BOOL noMailIntegration) = 0;
    virtual HRESULT Logoff() = 0;
    virtual HRESULT get_Version(IVexText** value) = 0;
    virtual HRESULT GetFolderFromID(const char* entryId, const char* storeId, std::int32_t flags,
                                    IRDOFolder** folder) = 0;
    virtual HRESULT GetFolderFromPath(const char* path, IRDOFolder** folder) = 0;
    virtual HRESULT GetMessageFromID(const char* entryId, const char* storeId, std::int32_t flags,
                                     IRDOMail** item) = 0;
    // Lets the user choose a folder through the registered picker; S_FALSE and a null folder
    // when there is no picker or the user cancelled.
    virtual HRESULT PickFolder(IRDOFolder** folder) = 0;
protected:
    ~IRDOSession() = default;
};
// {E54C5168-AA8C-405F-9C14-A4037302BD9D}
inline constexpr IID IID_IRDOSession{0xE54C5168, 0xAA8C, 0x405F, {0x9C, 0x14, 0xA4, 0x03, 0x73, 0x02, 0xBD, 0x9D}};
// {29AB7A12-B531-450E-8F7A-EA94C2F3C05F}
inline constexpr CLSID CLSID_RDOSession{0x29AB7A12, 0xB531, 0x450E, {0x8F, 0x7A, 0xEA, 0x94, 0xC2, 0xF3, 0xC0, 0x5F}};

// Implemented by the host: shows the folder choice. The paths are borrowed for the call.
struct IVexFolderPicker : IUnknown {
    // *chosen receives the index of the chosen path, or -1 when the user cancelled.
    virtual HRESULT ChooseFolder(const char* const* folderPaths, std::int32_t count, std::int32_t* chosen) = 0;
protected:
    ~IVexFolderPicker() = default;
};
// {DFB50F5E-0E98-4273-8F17-B2A494449798}
inline constexpr IID IID_IVexFolderPicker{0xDFB50F5E, 0x0E98, 0x4273, {0x8F, 0x17, 0xB2, 0xA4, 0x94, 0x44, 0x97, 0x98}};

// Asked of the session: where the host registers its folder picker (null removes it).
struct IVexPickerRegistry : IUnknown {
    virtual HRESULT SetFolderPicker(IVexFolderPicker* picker) = 0;
protected:
    ~IVexPickerRegistry() = default;
};
// {A854F1AD-8156-47CF-81F9-31BF672A4903}
inline constexpr IID IID_IVexPickerRegistry{0xA854F1AD, 0x8156, 0x47CF, {0x81, 0xF9, 0x31, 0xBF, 0x67, 0x2A, 0x49, 0x03}};

// Implemented by the host: asked while the library waits on a server (about every 50 ms, from
// the thread that made the call), so that the host's window stays responsive and a stop the user
// asked for ends the wait. It must not call the store.
struct IVexWaitCallback : IUnknown {
    // S_OK to keep waiting; S_FALSE abandons the request: the store call that made it fails with
    // E_ABORT, and nothing of the abandoned reply is kept.
    virtual HRESULT KeepWaiting() = 0;
protected:
    ~IVexWaitCallback() = default;
};
// {6F3C2B1E-59A4-4D7B-9E0C-2A8B7D41C5E3}
inline constexpr IID IID_IVexWaitCallback{0x6F3C2B1E, 0x59A4, 0x4D7B, {0x9E, 0x0C, 0x2A, 0x8B, 0x7D, 0x41, 0xC5, 0xE3}};

// Asked of the session: where the host registers its wait callback (null removes it).
struct IVexWaitRegistry : IUnknown {
    virtual HRESULT SetWaitCallback(IVexWaitCallback* callback) = 0;
protected:
    ~IVexWaitRegistry() = default;
};
// {B2E7D4A0-1C36-4F85-A9D2-7E5F03B8C614}
inline constexpr IID IID_IVexWaitRegistry{0xB2E7D4A0, 0x1C36, 0x4F85, {0xA9, 0xD2, 0x7E, 0x5F, 0x03, 0xB8, 0xC6, 0x14}};

} // namespace ostrel::com

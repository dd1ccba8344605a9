#pragma once
// Thin value wrappers over the store's interfaces. Every call that reports a failure code
// raises EOleSysError carrying the code and the store's own message.
#include "outlook/RedemptionApi.h"

#include <optional>
#include <string>

namespace ostrel::outlook {

using com::ComPtr;

// Raises EOleSysError for a failure code; the message is the source object's error text, or
// "<operation> failed with 0xXXXXXXXX" when it has none.
void OleCheck(com::HRESULT hr, com::IVexObject* source, const char* operation);
// Takes the text out of a store text object (empty for null).
std::string TakeText(ComPtr<com::IVexText>& text);

class RdoAppointment {
public:
    explicit RdoAppointment(ComPtr<com::IRDOAppointmentItem> item) : item_(std::move(item)) {}
    std::string MessageClass() const;
    std::string Subject() const;
    std::string EntryID() const;
    double Start() const;
    double End() const;
    void Import(const std::string& path, std::int32_t format) const;
    void Save() const;
    void Delete(std::int32_t flags = com::dfSoftDelete) const;
    void SaveAs(const std::string& path, std::int32_t format) const;
    com::IRDOAppointmentItem* Raw() const { return item_.Get(); }

private:
    ComPtr<com::IRDOAppointmentItem> item_;
};

class RdoItem {
public:
    explicit RdoItem(ComPtr<com::IRDOMail> item) : item_(std::move(item)) {}
    std::string MessageClass() const;
    // The appointment view; raises EIntfCastError for an item that is not an appointment.
    RdoAppointment Appointment() const;

private:
    ComPtr<com::IRDOMail> item_;
};

class RdoItems {
public:
    explicit RdoItems(ComPtr<com::IRDOItems> items) : items_(std::move(items)) {}
    std::int32_t Count() const;
    RdoItem Item(std::int32_t position) const;
    RdoItem Add(const std::string& messageClass) const;
    void Sort(const std::string& property, bool descending = false) const;
    RdoItems Restrict(const std::string& filter) const;

private:
    ComPtr<com::IRDOItems> items_;
};

class RdoFolder {
public:
    explicit RdoFolder(ComPtr<com::IRDOFolder> folder) : folder_(std::move(folder)) {}
    RdoItems Items() const;
    std::string Name() const;
    std::string EntryID() const;
    std::string StoreID() const;
    std::string FolderPath() const;

private:
    ComPtr<com::IRDOFolder> folder_;
};

class RdoSession {
public:
    RdoSession() = default;
    explicit RdoSession(ComPtr<com::IRDOSession> session) : session_(std::move(session)) {}
    explicit operator bool() const { return static_cast<bool>(session_); }
    // Releases the session (the reference becomes empty).
    void Clear() { session_.Clear(); }

    void Logon() const;
    void Logoff() const;
    std::string Version() const;
    RdoFolder GetFolderFromID(const std::string& entryId, const std::string& storeId) const;
    RdoFolder GetFolderFromPath(const std::string& path) const;
    RdoItem GetMessageFromID(const std::string& entryId, const std::string& storeId) const;
    // The user's choice, or nothing when cancelled or no picker is registered.
    std::optional<RdoFolder> PickFolder() const;
    // Registers the host's picker with the session (null removes it).
    void SetFolderPicker(com::IVexFolderPicker* picker) const;
    // Registers the host's wait callback with the session (null removes it); false when the
    // library offers none.
    bool SetWaitCallback(com::IVexWaitCallback* callback) const;
    com::IRDOSession* Raw() const { return session_.Get(); }

private:
    com::IRDOSession* Checked() const;
    ComPtr<com::IRDOSession> session_;
};

} // namespace ostrel::outlook

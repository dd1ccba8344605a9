/*
 * Wraps the store's raw interfaces in value classes that turn each failure code into an
 * EOleSysError through OleCheck, and each returned text object into a std::string through
 * TakeText. Each wrapper holds one ComPtr, and a method that returns another store object moves
 * the newly filled ComPtr into a new wrapper, so the reference passes along without an extra
 * AddRef. Session calls go through Checked first, so an empty session raises an Exception instead
 * of being dereferenced. Views that need a further interface (appointment, folder path, picker and
 * wait registries) ask for it with As.
 */
#include "outlook/RdoOperations.h"

#include "platform/Exceptions.h"

#include <cstdio>

namespace ostrel::outlook {

using namespace ostrel::com;

// The source must be the object whose call failed, because GetLastErrorText reports that object's
// last failure on this thread. With a null source, or no text, the fallback is used: "Save" with
// 0x80004005 gives "Save failed with 0x80004005".
void OleCheck(HRESULT hr, IVexObject* source, const char* operation)
{
    if (Succeeded(hr))
        return;
    std::string message;
    if (source) {
        ComPtr<IVexText> text;
        // If fetching the error text fails, message stays empty and the fallback below applies.
        if (Succeeded(source->GetLastErrorText(text.Put())))
            message = TakeText(text);
    }
    if (message.empty()) {
        char buffer[160];
        // snprintf truncates a long operation name to fit the 160-byte buffer.
        std::snprintf(buffer, sizeof buffer, "%s failed with 0x%08X", operation, static_cast<unsigned>(hr));
        message = buffer;
    }
    throw EOleSysError(message, hr);
}

std::string TakeText(ComPtr<IVexText>& text)
{
    if (!text)
        return {};
    // The copy uses Length bytes rather than stopping at the first NUL. The text's reference is
    // released right away, leaving the caller's pointer empty.
    std::string value(text->Data(), text->Length());
    text.Clear();
    return value;
}

namespace {

// Obj is normally deduced from both arguments. The appointment's MessageClass names IRDOMail
// explicitly because item_ is an IRDOAppointmentItem while the getter belongs to IRDOMail, which
// would make deduction conflict.
template <typename Obj>
std::string GetText(Obj* obj, HRESULT (Obj::*getter)(IVexText**), const char* operation)
{
    ComPtr<IVexText> text;
    // The object is passed as the source so that its own error text becomes the message.
    OleCheck((obj->*getter)(text.Put()), obj, operation);
    return TakeText(text);
}

} // namespace

// --- appointment -------------------------------------------------------------------------

std::string RdoAppointment::MessageClass() const
{
    return GetText<IRDOMail>(item_.Get(), &IRDOMail::get_MessageClass, "MessageClass");
}
std::string RdoAppointment::Subject() const
{
    return GetText(item_.Get(), &IRDOAppointmentItem::get_Subject, "Subject");
}
std::string RdoAppointment::EntryID() const
{
    return GetText(item_.Get(), &IRDOAppointmentItem::get_EntryID, "EntryID");
}
double RdoAppointment::Start() const
{
    // Zero is only the starting value; a failure throws before it is returned.
    double value = 0;
    OleCheck(item_->get_Start(&value), item_.Get(), "Start");
    return value;
}
double RdoAppointment::End() const
{
    double value = 0;
    OleCheck(item_->get_End(&value), item_.Get(), "End");
    return value;
}
void RdoAppointment::Import(const std::string& path, std::int32_t format) const
{
    OleCheck(item_->Import(path.c_str(), format), item_.Get(), "Import");
}
void RdoAppointment::Save() const
{
    OleCheck(item_->Save(), item_.Get(), "Save");
}
void RdoAppointment::Delete(std::int32_t flags) const
{
    OleCheck(item_->Delete(flags), item_.Get(), "Delete");
}
void RdoAppointment::SaveAs(const std::string& path, std::int32_t format) const
{
    OleCheck(item_->SaveAs(path.c_str(), format), item_.Get(), "SaveAs");
}

// --- item --------------------------------------------------------------------------------

std::string RdoItem::MessageClass() const
{
    return GetText(item_.Get(), &IRDOMail::get_MessageClass, "MessageClass");
}

RdoAppointment RdoItem::Appointment() const
{
    ComPtr<IRDOAppointmentItem> appointment;
    // A failing As or a null result, as for a message that is not an appointment, raises
    // EIntfCastError.
    if (Failed(item_.As(IID_IRDOAppointmentItem, appointment)) || !appointment)
        throw EIntfCastError();
    return RdoAppointment(std::move(appointment));
}

// --- items -------------------------------------------------------------------------------

std::int32_t RdoItems::Count() const
{
    std::int32_t value = 0;
    OleCheck(items_->get_Count(&value), items_.Get(), "Count");
    return value;
}
// Positions are 1-based, so the valid range is 1 to Count().
RdoItem RdoItems::Item(std::int32_t position) const
{
    ComPtr<IRDOMail> item;
    OleCheck(items_->Item(position, item.Put()), items_.Get(), "Item");
    return RdoItem(std::move(item));
}
RdoItem RdoItems::Add(const std::string& messageClass) const
{
    ComPtr<IRDOMail> item;
    OleCheck(items_->Add(messageClass.c_str(), item.Put()), items_.Get(), "Add");
    return RdoItem(std::move(item));
}
void RdoItems::Sort(const std::string& property, bool descending) const
{
    OleCheck(items_->Sort(property.c_str(), descending ? 1 : 0), items_.Get(), "Sort");
}
RdoItems RdoItems::Restrict(const std::string& filter) const
{
    ComPtr<IRDOItems> matching;
    OleCheck(items_->Restrict(filter.c_str(), matching.Put()), items_.Get(), "Restrict");
    return RdoItems(std::move(matching));
}

// --- folder ------------------------------------------------------------------------------

RdoItems RdoFolder::Items() const
{
    ComPtr<IRDOItems> items;
    OleCheck(folder_->get_Items(items.Put()), folder_.Get(), "Items");
    return RdoItems(std::move(items));
}
std::string RdoFolder::Name() const
{
    return GetText(folder_.Get(), &IRDOFolder::get_Name, "Name");
}
std::string RdoFolder::EntryID() const
{
    return GetText(folder_.Get(), &IRDOFolder::get_EntryID, "EntryID");
}
std::string RdoFolder::StoreID() const
{
    return GetText(folder_.Get(), &IRDOFolder::get_StoreID, "StoreID");
}
std::string RdoFolder::FolderPath() const
{
    ComPtr<IRDOFolder2> folder2;
    if (Failed(folder_.As(IID_IRDOFolder2, folder2)) || !folder2)
        throw EIntfCastError();
    return GetText(folder2.Get(), &IRDOFolder2::get_FolderPath, "FolderPath");
}

// --- session -----------------------------------------------------------------------------

IRDOSession* RdoSession::Checked() const
{
    // Guards the session methods against an empty or cleared session.
    if (!session_)
        throw Exception("No store session");
    return session_.Get();
}

void RdoSession::Logon() const
{
    IRDOSession* s = Checked();
    // No profile, password or window is passed, and each numeric option is kNotGiven.
    OleCheck(s->Logon(nullptr, nullptr, kNotGiven, kNotGiven, nullptr, kNotGiven), s, "Logon");
}
void RdoSession::Logoff() const
{
    IRDOSession* s = Checked();
    OleCheck(s->Logoff(), s, "Logoff");
}
std::string RdoSession::Version() const
{
    return GetText(Checked(), &IRDOSession::get_Version, "Version");
}
RdoFolder RdoSession::GetFolderFromID(const std::string& entryId, const std::string& storeId) const
{
    IRDOSession* s = Checked();
    ComPtr<IRDOFolder> folder;
    OleCheck(s->GetFolderFromID(entryId.c_str(), storeId.c_str(), kNotGiven, folder.Put()), s, "GetFolderFromID");
    return RdoFolder(std::move(folder));
}
RdoFolder RdoSession::GetFolderFromPath(const std::string& path) const
{
    IRDOSession* s = Checked();
    ComPtr<IRDOFolder> folder;
    OleCheck(s->GetFolderFromPath(path.c_str(), folder.Put()), s, "GetFolderFromPath");
    return RdoFolder(std::move(folder));
}
RdoItem RdoSession::GetMessageFromID(const std::string& entryId, const std::string& storeId) const
{
    IRDOSession* s = Checked();
    ComPtr<IRDOMail> item;
    OleCheck(s->GetMessageFromID(entryId.c_str(), storeId.c_str(), kNotGiven, item.Put()), s, "GetMessageFromID");
    return RdoItem(std::move(item));
}
std::optional<RdoFolder> RdoSession::PickFolder() const
{
    IRDOSession* s = Checked();
    ComPtr<IRDOFolder> folder;
    OleCheck(s->PickFolder(folder.Put()), s, "PickFolder");
    // S_FALSE counts as success, so OleCheck lets it pass, and the null folder from a cancel or a
    // missing picker becomes nullopt.
    if (!folder)
        return std::nullopt;
    return RdoFolder(std::move(folder));
}
void RdoSession::SetFolderPicker(IVexFolderPicker* picker) const
{
    ComPtr<IVexPickerRegistry> registry;
    // Uses session_ directly, not Checked. For an empty session, As returns E_POINTER, which also
    // raises EIntfCastError.
    if (Failed(session_.As(IID_IVexPickerRegistry, registry)) || !registry)
        throw EIntfCastError();
    HRESULT hr = registry->SetFolderPicker(picker);
    if (Failed(hr))
        OleCheck(hr, nullptr, "SetFolderPicker");
}
bool RdoSession::SetWaitCallback(IVexWaitCallback* callback) const
{
    ComPtr<IVexWaitRegistry> registry;
    // Unlike SetFolderPicker, a session without this registry (or an empty one) yields false
    // instead of throwing.
    if (Failed(session_.As(IID_IVexWaitRegistry, registry)) || !registry)
        return false;
    OleCheck(registry->SetWaitCallback(callback), nullptr, "SetWaitCallback");
    return true;
}

} // namespace ostrel::outlook

/*
 * Implements the COM-style objects a host sees (session, folders, item collections, items, text
 * values and the session factory) on top of shared StoreBackend objects. A session opens its
 * backends at Logon and finds folders and items by identifier, path or picker. A folder hands out
 * a collection that filters and sorts the folder's rows into a list of identifiers, and an item
 * carries its listed row and, once needed, its content. Each object method runs inside Guarded, so
 * failures become an HRESULT plus a per-thread message for GetLastErrorText, and each backend call
 * is made under that backend's mutex.
 */
#include "store/core/StoreObjects.h"

#include "outlook/RedemptionApi.h"
#include "store/calendar/CalendarEvent.h"
#include "store/calendar/CalendarLines.h"
#include "store/calendar/CalendarUid.h"
#include "store/calendar/StoreLog.h"
#include "store/calendar/StoreTime.h"
#include "store/core/ItemFields.h"
#include "store/core/StoreBackend.h"
#include "store/filter/RestrictFilter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>

namespace vexstore {

using namespace ostrel::com;

namespace {

// --- failures -----------------------------------------------------------------------------------

// Initial-exec: the library's thread-locals live in the static TLS block, so no access goes
// through __tls_get_addr (the leak checker of our sanitizer build misreads the dynamic TLS of
// libraries loaded with dlopen under current glibc and crashes at exit).
[[gnu::tls_model("initial-exec")]] thread_local std::string tLastError;

// Keeps the message in this thread's last-error text and returns the code, so a method can write
// return FailWith(...); a later success does not clear it, so GetLastErrorText reports the last
// failure made on the same thread.
HRESULT FailWith(HRESULT code, std::string message)
{
    tLastError = std::move(message);
    return code;
}

// Runs a method body; nothing thrown inside crosses the boundary.
template <typename Body>
HRESULT Guarded(Body&& body) noexcept
{
    // Handlers are tried in order, so the store's, calendar's and filter's own errors keep their
    // codes before the catch for std::exception gives E_FAIL; the body's own HRESULT, including
    // one from FailWith, passes through unchanged.
    try {
        return body();
    } catch (const StoreError& e) {
        return FailWith(e.code(), e.what());
    } catch (const CalendarError& e) {
        // A calendar with no event gives VEX_E_NO_EVENT; any other calendar error is reported as a
        // parse failure.
        return FailWith(e.kind() == CalendarError::Kind::NoEvent ? VEX_E_NO_EVENT : VEX_E_PARSE, e.what());
    } catch (const filter::FilterError& e) {
        return FailWith(VEX_E_PARSE, e.what());
    } catch (const std::bad_alloc&) {
        return FailWith(E_OUTOFMEMORY, "Out of memory");
    } catch (const std::exception& e) {
        return FailWith(E_FAIL, e.what());
    } catch (...) {
        return FailWith(E_FAIL, "Unexpected failure in the store");
    }
}

// --- reference counting ------------------------------------------------------------------------

std::atomic<long> gLiveObjects{0};

// Objects are created with one reference and destroy themselves when the last one goes.
template <typename Self>
class RefCounted {
public:
    // Every object of any RefCounted class is counted here, Text values included; ObjectsAlive
    // reports whether any is left.
    RefCounted() { ++gLiveObjects; }
    ~RefCounted() { --gLiveObjects; }
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

    ULONG AddRefImpl() { return ++refs_; }
    // The decrement is atomic, so only the caller that reaches zero deletes the object, through
    // the unique_ptr at the end of that statement; the count is returned from the local because
    // the object may be gone by then.
    ULONG ReleaseImpl(Self* self)
    {
        const ULONG left = --refs_;
        if (left == 0)
            std::unique_ptr<Self> last(self);
        return left;
    }

private:
    // Starts at one: the pointer Create returns already owns a reference, so the creator hands it
    // out without an AddRef.
    std::atomic<ULONG> refs_{1};
};

template <typename T, typename... Args>
T* Create(Args&&... args)
{
    // If the constructor throws nothing leaks; release hands ownership over to the reference
    // count.
    return std::make_unique<T>(std::forward<Args>(args)...).release();
}

// The template argument fixes which base the pointer is converted to before it becomes void*:
// Session's IRDOSession, IVexPickerRegistry and IVexWaitRegistry bases may sit at different
// addresses, and the caller must get the one matching the IID it asked for.
template <typename Interface>
HRESULT Hand(Interface* object, void** out)
{
    *out = object;
    return S_OK;
}

// An immutable text handed to the caller; Data points into the held string, so it stays valid
// until the caller's last Release.
class Text final : public IVexText, private RefCounted<Text> {
public:
    explicit Text(std::string value) : value_(std::move(value)) {}
    ~Text() = default;
    HRESULT QueryInterface(const IID& iid, void** obj) override
    {
        if (!obj)
            return E_POINTER;
        *obj = nullptr;
        // The reference for the caller is added before the pointer is handed out.
        if (iid == IID_IUnknown || iid == IID_IVexText) {
            AddRef();
            return Hand<IVexText>(this, obj);
        }
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return AddRefImpl(); }
    ULONG Release() override { return ReleaseImpl(this); }
    const char* Data() override { return value_.c_str(); }
    std::uint32_t Length() override { return static_cast<std::uint32_t>(value_.size()); }

private:
    std::string value_;
};

// The new Text carries its single reference to the caller, who must Release it.
HRESULT OutText(std::string value, IVexText** out)
{
    *out = Create<Text>(std::move(value));
    return S_OK;
}

// Copies this thread's last failure message into a new Text; the copy is made inside Guarded, so
// running out of memory here is reported rather than thrown.
HRESULT LastErrorText(IVexText** text)
{
    if (!text)
        return E_POINTER;
    return Guarded([&] { return OutText(tLastError, text); });
}

// --- shared state -------------------------------------------------------------------------------

// One backend, shared by the session and every object reached through it.
using ContextPtr = std::shared_ptr<StoreBackend>;

// A non-empty VEXSTORE_PROFILE wins; otherwise the default path, which is empty when no data or
// home folder is known.
std::string ProfileFromEnvironment()
{
    const char* profile = std::getenv("VEXSTORE_PROFILE");
    if (profile && *profile)
        return profile;
    return DefaultProfilePath();
}

// Compares the prefix without regard to case and accepts it only whole or followed by a dot:
// "ipm.appointment.Meeting" and "IPM.Appointment" pass, "IPM.AppointmentX" and "IPM.Note" do not.
bool IsAppointmentClass(std::string_view messageClass)
{
    constexpr std::string_view kAppointment = "IPM.Appointment";
    if (messageClass.size() < kAppointment.size() || !EqualsNoCase(messageClass.substr(0, kAppointment.size()), kAppointment))
        return false;
    return messageClass.size() == kAppointment.size() || messageClass[kAppointment.size()] == '.';
}

// One open, one fstat and the reads: an import reads one such file per event.
std::string ReadWholeFile(const char* path)
{
    // Non-blocking, so that a FIFO in place of the file is refused rather than waited on.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    // A missing file or a path through something that is not a folder is reported as not existing;
    // any other open failure, such as refused access, gets the general message, both with the same
    // code.
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            throw StoreError(STG_E_FILENOTFOUND, std::string("The file \"") + path + "\" does not exist");
        throw StoreError(STG_E_FILENOTFOUND, std::string("Cannot open \"") + path + "\"");
    }
    // Closes the descriptor on every way out, the throws below included.
    const struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat info {};
    // Only regular files are read: directories, devices and FIFOs are refused here, the
    // non-blocking open having kept a FIFO from blocking.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        throw StoreError(STG_E_FILENOTFOUND, std::string("\"") + path + "\" is not a file");
    // The reported size is checked before any buffer is allocated, so an oversized file costs no
    // memory.
    if (static_cast<std::uint64_t>(info.st_size) > kMaxCalendarBytes)
        throw StoreError(VEX_E_PARSE, std::string("The file \"") + path + "\" is too large for one event");
    std::string bytes;
    // The size fstat reported is read; a short read goes on to the end, whatever it is.
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t filled = 0;
    for (;;) {
        // Ends when the buffer holds exactly the reported size and that size is not zero: a
        // 100-byte file fills its 100-byte buffer and stops without a further read. A file
        // reported as zero bytes is read on until its end.
        if (filled == bytes.size() && filled == static_cast<std::size_t>(info.st_size) && filled > 0)
            break;
        // A full buffer that is not the reported size (the size was zero, or more came than a
        // grown buffer held) grows: 4096, 8192 and so on, never beyond one byte over the limit; a
        // buffer already over the limit that fills means the file is too large.
        if (filled == bytes.size()) {
            if (bytes.size() > kMaxCalendarBytes)
                throw StoreError(VEX_E_PARSE, std::string("The file \"") + path + "\" is too large for one event");
            bytes.resize(std::min<std::size_t>(std::max<std::size_t>(bytes.size() * 2, 4096), kMaxCalendarBytes + 1));
        }
        const ssize_t n = read(fd, bytes.data() + filled, bytes.size() - filled);
        // A read cut short by a signal is retried.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw StoreError(STG_E_FILENOTFOUND, std::string("Cannot read \"") + path + "\"");
        // End of file: fewer bytes than reported are accepted as they are.
        if (n == 0)
            break;
        filled += static_cast<std::size_t>(n);
    }
    // Trims the buffer to the bytes actually read, dropping the unused part of any growth.
    bytes.resize(filled);
    return bytes;
}

// Truncates or creates the file and writes the text as bytes; a file that could not be written
// completely is removed rather than left half written.
void WriteWholeFile(const char* path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw StoreError(STG_E_PATHNOTFOUND, std::string("Cannot create \"") + path + "\"");
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the stream, so a failure of the last write shows in the state tested next.
    out.close();
    if (!out) {
        std::error_code ec;
        // The error_code form keeps a failed removal from throwing over the write error.
        std::filesystem::remove(path, ec);
        throw StoreError(STG_E_PATHNOTFOUND, std::string("Cannot write \"") + path + "\"");
    }
}

// Accepts only the two calendar formats; any other number is an invalid argument, raised before
// any file is touched.
void CheckFormat(std::int32_t format)
{
    if (format != olICal && format != olVCal)
        throw StoreError(E_INVALIDARG, "Unknown calendar format " + std::to_string(format)
                                           + " (8 is iCalendar, 7 is vCalendar)");
}

// --- items --------------------------------------------------------------------------------------

class Item final : public IRDOAppointmentItem, private RefCounted<Item> {
public:
    // A new item starts with empty loaded content, so Save inserts it without asking the backend;
    // an item read from the store loads its content on first need.
    Item(ContextPtr context, ItemRow row, bool isNew)
        : context_(std::move(context)), row_(std::move(row))
    {
        if (isNew)
            content_.emplace();
    }
    ~Item() = default;

    HRESULT QueryInterface(const IID& iid, void** obj) override
    {
        if (!obj)
            return E_POINTER;
        *obj = nullptr;
        // The appointment interface is answered only for an appointment message class; every item
        // answers the mail and base interfaces.
        if (iid == IID_IUnknown || iid == IID_IVexObject || iid == IID_IRDOMail
            || (iid == IID_IRDOAppointmentItem && IsAppointmentClass(row_.messageClass))) {
            AddRef();
            return Hand<IRDOAppointmentItem>(this, obj);
        }
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return AddRefImpl(); }
    ULONG Release() override { return ReleaseImpl(this); }
    HRESULT GetLastErrorText(IVexText** text) override { return LastErrorText(text); }

    HRESULT get_MessageClass(IVexText** value) override
    {
        return Text(value, [&] { return row_.messageClass; });
    }
    HRESULT get_Subject(IVexText** value) override
    {
        return Text(value, [&] { return row_.subject; });
    }
    HRESULT get_EntryID(IVexText** value) override
    {
        return Text(value, [&] { return row_.entryId; });
    }
    HRESULT get_Start(double* value) override
    {
        return Date(value, [&] { return row_.StartOle(); });
    }
    HRESULT get_End(double* value) override
    {
        return Date(value, [&] { return row_.EndOle(); });
    }

    // Reads and parses the file without the backend lock and changes only this object: the item in
    // the store is untouched until Save. Notices the parser raised are appended to the backend's
    // log.
    HRESULT Import(const char* path, std::int32_t format) override
    {
        return Guarded([&] {
            CheckFormat(format);
            if (!path || !*path)
                return FailWith(E_INVALIDARG, "No file to import");
            CheckAlive();
            const ImportedEvent imported =
                ImportCalendarText(ReadWholeFile(path), static_cast<CalendarFormat>(format), NewEntryId());
            for (const std::string& notice : imported.notices)
                AppendStoreLog(context_->LogPath(), std::string("Import of \"") + path + "\": " + notice);
            // Fills a copy first, so a failure while filling leaves the row and content as they
            // were.
            ItemRow row = row_;
            ItemContent content;
            FillFromCalendar(imported, row, content);
            row_ = std::move(row);
            content_ = std::move(content);
            return S_OK;
        });
    }

    // Stamps the modification time and writes under the backend's lock: an unsaved item (id 0)
    // also gets its creation time and is inserted, the backend giving it its id and entry
    // identifier; a stored item is updated with its content only when loaded or imported,
    // otherwise only its listed fields.
    HRESULT Save() override
    {
        return Guarded([&] {
            CheckAlive();
            std::lock_guard lock(context_->Mutex());
            ItemRow row = row_;
            row.lastModificationTime = NowUnix();
            if (row.id == 0) {
                row.creationTime = row.lastModificationTime;
                if (!content_)
                    content_.emplace();
                context_->InsertItem(row, *content_);
            } else if (!context_->UpdateItem(row, content_ ? &*content_ : nullptr)) {
                deleted_ = true;
                return FailWith(MAPI_E_NOT_FOUND, "The item no longer exists in the store");
            }
            // The object's row takes the saved values only after the write succeeded.
            row_ = std::move(row);
            return S_OK;
        });
    }

    // An item never saved is only marked deleted; a stored one is removed under the backend's
    // lock. Either way the object answers not found from then on. The flag argument is not read.
    HRESULT Delete(std::int32_t) override
    {
        return Guarded([&] {
            CheckAlive();
            if (row_.id != 0) {
                std::lock_guard lock(context_->Mutex());
                if (!context_->DeleteItem(row_.id)) {
                    deleted_ = true;
                    return FailWith(MAPI_E_NOT_FOUND, "The item no longer exists in the store");
                }
            }
            deleted_ = true;
            return S_OK;
        });
    }

    // Writes the kept calendar text unchanged when it is already in the asked format; otherwise
    // converts it, or builds an event from the listed fields when no text is kept, and logs what
    // the conversion noted. The file is written outside the backend's lock.
    HRESULT SaveAs(const char* path, std::int32_t format) override
    {
        return Guarded([&] {
            CheckFormat(format);
            if (!path || !*path)
                return FailWith(E_INVALIDARG, "No file to write");
            CheckAlive();
            const ItemContent& content = LoadedContent();
            std::string text;
            // Example: an item imported from an iCalendar file and saved as iCalendar is written
            // from its kept text; saved as vCalendar, it goes through ReadStoredSeries and
            // WriteVCalendar.
            if (!content.calendarText.empty() && content.calendarFormat == format) {
                // Text kept from before every import was given a UID takes the item's own.
                text = content.uid.empty() ? WithUid(content.calendarText, row_.entryId) : content.calendarText;
            } else {
                // Collects the notices raised while the series is read and written, for the log
                // below.
                const StoreNoticeScope notices;
                EventSeries series = content.calendarText.empty()
                    ? EventSeries{FromFields(content), {}}
                    : ReadStoredSeries(content.calendarText, static_cast<CalendarFormat>(content.calendarFormat));
                // Text kept from before every import was given a UID takes the item's own.
                if (series.series.uid.empty())
                    series.series.uid = row_.entryId;
                text = format == olICal ? WriteICalendar(series) : WriteVCalendar(series);
                for (const std::string& notice : notices.Notices())
                    AppendStoreLog(context_->LogPath(), std::string("SaveAs of \"") + path + "\": " + notice);
            }
            WriteWholeFile(path, text);
            return S_OK;
        });
    }

private:
    // The getter's result is handed out as a new Text; the out pointer is nulled first, so a
    // failure leaves null, and a null out pointer fails before the last-error text is touched.
    template <typename Getter>
    HRESULT Text(IVexText** value, Getter getter)
    {
        if (!value)
            return E_POINTER;
        *value = nullptr;
        return Guarded([&] {
            CheckAlive();
            return OutText(getter(), value);
        });
    }
    // Like Text, but a failure leaves zero in the date.
    template <typename Getter>
    HRESULT Date(double* value, Getter getter)
    {
        if (!value)
            return E_POINTER;
        *value = 0;
        return Guarded([&] {
            CheckAlive();
            *value = getter();
            return S_OK;
        });
    }

    // Every accessor and every action starts here, so a deleted item refuses them all.
    void CheckAlive() const
    {
        if (deleted_)
            throw StoreError(MAPI_E_NOT_FOUND, "The item has been deleted");
    }

    // Loads the content from the backend once, under its lock, and keeps it; a new or imported
    // item already has content and never asks.
    const ItemContent& LoadedContent()
    {
        if (!content_) {
            std::lock_guard lock(context_->Mutex());
            content_ = context_->Content(row_.id);
        }
        return *content_;
    }

    // Builds an event from the listed fields alone, for an item with no kept calendar text.
    EventData FromFields(const ItemContent& content) const
    {
        EventData e;
        // An item with no UID falls back to its entry identifier.
        e.uid = !content.uid.empty() ? content.uid : row_.entryId;
        e.summary = row_.subject;
        e.location = row_.location;
        e.description = content.body;
        e.allDay = row_.allDay;
        // The UTC value wins when both are present; a local value becomes a date for an all-day
        // item and a floating time otherwise; neither leaves the time unset.
        auto toTime = [&](const std::optional<std::int64_t>& utc, const std::optional<double>& local) {
            EventTime t;
            if (utc) {
                t.kind = EventTime::Kind::Utc;
                t.utc = *utc;
            } else if (local) {
                t.kind = row_.allDay ? EventTime::Kind::Date : EventTime::Kind::Floating;
                t.wall = WallClockFromOle(*local);
            }
            return t;
        };
        e.start = toTime(row_.startUtc, row_.startLocal);
        e.end = toTime(row_.endUtc, row_.endLocal);
        if (!e.start.IsSet()) {
            // An appointment never given a time is written at the moment it was created.
            e.start.kind = EventTime::Kind::Utc;
            // An item that was never saved has no creation time, and is given the present moment.
            e.start.utc = static_cast<std::int64_t>(row_.creationTime ? row_.creationTime : NowUnix());
        }
        // Without an end the event ends when it starts, with no duration.
        if (!e.end.IsSet())
            e.end = e.start;
        if (row_.lastModificationTime > 0)
            e.lastModified = static_cast<std::int64_t>(row_.lastModificationTime);
        if (row_.creationTime > 0)
            e.created = static_cast<std::int64_t>(row_.creationTime);
        // Categories are kept as comma-separated text: "Work, ,Home " gives Work and Home, empty
        // pieces being dropped after trimming.
        std::stringstream categories(row_.categories);
        for (std::string c; std::getline(categories, c, ',');)
            if (!Trim(c).empty())
                e.categories.push_back(Trim(c));
        return e;
    }

    ContextPtr context_;
    ItemRow row_;
    std::optional<ItemContent> content_;  // loaded on first need for stored items
    // Set by Delete or by a Save or Delete that found the row gone; never cleared.
    bool deleted_ = false;
};

// The values Restrict tests, read from a listed row (the body only when asked for).
class RowFields final : public filter::FieldSource {
public:
    // Holds references to the row and backend, so it is valid only during the visit that made it,
    // and runs under the backend's lock like Refresh.
    RowFields(const ItemRow& row, StoreBackend& db) : row_(row), db_(db) {}
    // Unknown names, and a Start or End with neither a UTC nor a local value, give the default
    // Value; Body costs one backend read each time it is asked for.
    filter::Value Field(std::string_view name) const override
    {
        filter::Value v;
        auto text = [&v](const std::string& s) {
            v.kind = filter::ValueKind::Text;
            v.text = s;
        };
        auto date = [&v](double ole) {
            v.kind = filter::ValueKind::Date;
            v.number = ole;
        };
        if (name == "Subject")
            text(row_.subject);
        else if (name == "Location")
            text(row_.location);
        else if (name == "MessageClass")
            text(row_.messageClass);
        else if (name == "Categories")
            text(row_.categories);
        else if (name == "EntryID")
            text(row_.entryId);
        else if (name == "Body")
            text(db_.Body(row_.id));
        else if (name == "Start") {
            if (row_.startUtc || row_.startLocal)
                date(row_.StartOle());
        } else if (name == "End") {
            if (row_.endUtc || row_.endLocal)
                date(row_.EndOle());
        } else if (name == "LastModificationTime")
            date(LocalOleFromUnix(row_.lastModificationTime));
        else if (name == "CreationTime")
            date(LocalOleFromUnix(row_.creationTime));
        else if (name == "AllDayEvent") {
            v.kind = filter::ValueKind::Boolean;
            v.boolean = row_.allDay;
            // AllDayEvent carries both a flag and the number 1 or 0.
            v.number = row_.allDay ? 1 : 0;
        }
        return v;
    }

private:
    const ItemRow& row_;
    StoreBackend& db_;
};

// One Sort call: the canonical property name and whether it runs descending.
struct SortKey {
    std::string field;
    bool descending = false;
};

// Orders two rows by one property: dates and flags by value, texts ignoring ASCII case.
int CompareText(const std::string& x, const std::string& y)
{
    // Folds only ASCII a to z to upper case and compares the bytes unsigned; a shorter text that
    // is a prefix comes first. Example: "apple" and "APPLE" compare equal, "abc" comes before
    // "ABD" and before "ABCD".
    const std::size_t n = std::min(x.size(), y.size());
    for (std::size_t i = 0; i < n; ++i) {
        char p = x[i], q = y[i];
        if (p >= 'a' && p <= 'z')
            p = static_cast<char>(p - 'a' + 'A');
        if (q >= 'a' && q <= 'z')
            q = static_cast<char>(q - 'a' + 'A');
        if (p != q)
            return static_cast<unsigned char>(p) < static_cast<unsigned char>(q) ? -1 : 1;
    }
    return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
}

// What a row is ordered by for one sort key: dates and flags by value, texts ignoring ASCII
// case (the body read for the sort). A collection keeps only these, not the rows.
struct SortColumn {
    // The six text properties compare as texts; every other property compares as a number.
    explicit SortColumn(const SortKey& sortKey)
        : key(sortKey), text(sortKey.field == "Subject" || sortKey.field == "Location" || sortKey.field == "MessageClass"
                             || sortKey.field == "Categories" || sortKey.field == "EntryID" || sortKey.field == "Body")
    {
    }
    // Appends one value per accepted row, in the same order as the collection's identifiers, so
    // position i of a column belongs to the i-th row kept. A property with no case below gives 0
    // for every row, so all rows tie.
    void Add(const ItemRow& row, StoreBackend& db)
    {
        const std::string& f = key.field;
        if (text) {
            texts.push_back(f == "Subject"        ? row.subject
                            : f == "Location"     ? row.location
                            : f == "MessageClass" ? row.messageClass
                            : f == "Categories"   ? row.categories
                            : f == "EntryID"      ? row.entryId
                                                  : db.Body(row.id));
            return;
        }
        numbers.push_back(f == "Start"                  ? row.StartOle()
                          : f == "End"                  ? row.EndOle()
                          : f == "LastModificationTime" ? row.lastModificationTime
                          : f == "CreationTime"         ? row.creationTime
                          : f == "AllDayEvent"          ? (row.allDay ? 1.0 : 0.0)
                                                        : 0.0);
    }
    // Orders positions a and b of the rows gathered.
    bool Before(std::size_t a, std::size_t b) const
    {
        // Equal values give false both ways, so the stable sort keeps their earlier order;
        // descending only flips which side wins.
        int c = 0;
        if (text)
            c = CompareText(texts[a], texts[b]);
        else
            c = numbers[a] < numbers[b] ? -1 : (numbers[b] < numbers[a] ? 1 : 0);
        return key.descending ? c > 0 : c < 0;
    }

    SortKey key;
    bool text;
    std::vector<double> numbers;
    std::vector<std::string> texts;
};

// A folder's items as a list of row identifiers, kept by every filter added and ordered by every
// sort; the folder is listed again whenever the backend's generation changes.
class Items final : public IRDOItems, private RefCounted<Items> {
public:
    // The writes made while a collection is open are batched (StoreBackend::HoldBatch): a task
    // adds its items through one collection and lets it go before it reports what it saved.
    Items(ContextPtr context, std::int64_t folderId) : context_(std::move(context)), folderId_(folderId)
    {
        // The constructor and destructor lock the backend themselves, so neither may run while the
        // caller holds that lock.
        std::lock_guard lock(context_->Mutex());
        context_->HoldBatch();
    }
    ~Items()
    {
        std::lock_guard lock(context_->Mutex());
        // A destructor cannot throw, so a failure to commit the held writes is only written to the
        // log.
        if (const std::string failure = context_->ReleaseBatch(); !failure.empty())
            AppendStoreLog(context_->LogPath(), failure);
    }

    HRESULT QueryInterface(const IID& iid, void** obj) override
    {
        if (!obj)
            return E_POINTER;
        *obj = nullptr;
        if (iid == IID_IUnknown || iid == IID_IVexObject || iid == IID_IRDOItems) {
            AddRef();
            return Hand<IRDOItems>(this, obj);
        }
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return AddRefImpl(); }
    ULONG Release() override { return ReleaseImpl(this); }
    HRESULT GetLastErrorText(IVexText** text) override { return LastErrorText(text); }

    // Brings the list up to date first, so the count reflects writes made since the collection was
    // opened.
    HRESULT get_Count(std::int32_t* value) override
    {
        if (!value)
            return E_POINTER;
        *value = 0;
        return Guarded([&] {
            std::lock_guard lock(context_->Mutex());
            Refresh();
            *value = static_cast<std::int32_t>(ids_.size());
            return S_OK;
        });
    }

    HRESULT Item(std::int32_t position, IRDOMail** item) override
    {
        if (!item)
            return E_POINTER;
        *item = nullptr;
        return Guarded([&] {
            std::optional<ItemRow> row;
            {
                std::lock_guard lock(context_->Mutex());
                Refresh();
                // Positions are counted from 1: with 3 rows, 0 or 4 fail with "out of range (1 to
                // 3)".
                if (position < 1 || static_cast<std::size_t>(position) > ids_.size())
                    return FailWith(E_INVALIDARG, "Item " + std::to_string(position) + " is out of range (1 to "
                                                      + std::to_string(ids_.size()) + ")");
                // A caller reads an item's class and then takes it as an appointment: the row
                // read last serves the second time.
                const std::int64_t id = ids_[static_cast<std::size_t>(position) - 1];
                // Only a second read of the same position reuses the row; Refresh clears it
                // whenever the list is read again.
                if (!last_ || last_->id != id)
                    last_ = context_->ItemById(id);
                row = last_;
            }
            // The item object is made after the lock is let go; a row the backend no longer finds
            // is reported as not found.
            if (!row)
                return FailWith(MAPI_E_NOT_FOUND, "The item no longer exists in the store");
            *item = Create<vexstore::Item>(context_, std::move(*row), false);
            return S_OK;
        });
    }

    // The new item exists only in this object until Save inserts it into this collection's folder,
    // and is not counted before that. A null or empty class becomes IPM.Note.
    HRESULT Add(const char* messageClass, IRDOMail** item) override
    {
        if (!item)
            return E_POINTER;
        *item = nullptr;
        return Guarded([&] {
            ItemRow row;
            row.folderId = folderId_;
            row.messageClass = messageClass && *messageClass ? messageClass : "IPM.Note";
            *item = Create<vexstore::Item>(context_, std::move(row), true);
            return S_OK;
        });
    }

    // Each call adds a key rather than replacing one: Refresh applies them oldest first with
    // stable sorts, so the latest key orders and earlier ones break its ties. Example: Sort(Start)
    // then Sort(Subject) orders by subject, equal subjects by start.
    HRESULT Sort(const char* property, BOOL descending) override
    {
        return Guarded([&] {
            std::string canonical;
            if (!property || !filter::CanonicalPropertyName(property, canonical))
                return FailWith(VEX_E_UNKNOWN_PROP,
                                std::string("Unknown property \"") + (property ? property : "") + "\"");
            std::lock_guard lock(context_->Mutex());
            // Descending only for a true value other than kNotGiven.
            sorts_.push_back({canonical, descending != 0 && descending != kNotGiven});
            loaded_ = false;  // read again in the new order
            Refresh();
            return S_OK;
        });
    }

    // Parses outside the lock; the new collection takes this one's filters, all of which must
    // match, and its sorts, then adds the new filter. It holds its own batch, and a failure before
    // it is handed out releases it through the deleter.
    HRESULT Restrict(const char* filterText, IRDOItems** matching) override
    {
        if (!matching)
            return E_POINTER;
        *matching = nullptr;
        return Guarded([&] {
            if (!filterText)
                return FailWith(VEX_E_PARSE, "No filter text");
            // The parsed filter is shared, unchanged, by every collection restricted from this
            // one.
            auto parsed = std::make_shared<const filter::Filter>(filter::Filter::Parse(filterText));
            auto restricted = std::unique_ptr<Items, ReleaseDeleter>(Create<Items>(context_, folderId_));
            restricted->filters_ = filters_;
            restricted->filters_.push_back(std::move(parsed));
            restricted->sorts_ = sorts_;
            {
                std::lock_guard lock(context_->Mutex());
                restricted->Refresh();
            }
            *matching = restricted.release();
            return S_OK;
        });
    }

private:
    // Releases rather than deletes, since the collection is reference counted and its destructor
    // lets the batch go.
    struct ReleaseDeleter {
        void operator()(Items* items) const { items->Release(); }
    };

    // Reads the folder again when the store has changed since it was read: the identifiers of
    // the rows that pass the filters, in the order of the sorts (each stable, the last one
    // deciding first), which are all the collection keeps. Runs under the lock.
    void Refresh()
    {
        // The generation is asked each time, so an unchanged store costs no listing; loaded_ being
        // false forces one after a new sort.
        const auto generation = context_->Generation();
        if (loaded_ && generation == generation_)
            return;
        std::vector<std::int64_t> ids;
        std::vector<SortColumn> columns(sorts_.begin(), sorts_.end());
        // Each row is tested against all filters and, if kept, only its id and sort values are
        // recorded, not the row.
        context_->ForEachItemOfFolder(folderId_, [&](const ItemRow& row) {
            for (const auto& f : filters_)
                if (!f->Matches(RowFields(row, *context_)))
                    return;
            ids.push_back(row.id);
            for (SortColumn& column : columns)
                column.Add(row, *context_);
        });
        if (!columns.empty()) {
            // The sorts permute positions, not identifiers, because the columns are indexed by the
            // rows' listing order; the identifiers are gathered in the final order afterwards.
            std::vector<std::size_t> order(ids.size());
            for (std::size_t i = 0; i < order.size(); ++i)
                order[i] = i;
            for (const SortColumn& column : columns)
                std::stable_sort(order.begin(), order.end(),
                                 [&column](std::size_t a, std::size_t b) { return column.Before(a, b); });
            std::vector<std::int64_t> sorted;
            sorted.reserve(ids.size());
            for (std::size_t i : order)
                sorted.push_back(ids[i]);
            ids = std::move(sorted);
        }
        ids_ = std::move(ids);
        // Gives back spare capacity, since the list lives as long as the collection.
        ids_.shrink_to_fit();
        // A row cached by Item may have changed along with the generation, so it is dropped.
        last_.reset();
        generation_ = generation;
        loaded_ = true;
    }

    ContextPtr context_;
    std::int64_t folderId_;
    std::vector<std::shared_ptr<const filter::Filter>> filters_;
    std::vector<SortKey> sorts_;
    std::vector<std::int64_t> ids_;  // the rows' identifiers in the collection's order
    std::optional<ItemRow> last_;    // the row Item read last, while the store is unchanged
    std::pair<std::uint64_t, std::int64_t> generation_{};
    bool loaded_ = false;
};

// --- folders ------------------------------------------------------------------------------------

class Folder final : public IRDOFolder2, private RefCounted<Folder> {
public:
    Folder(ContextPtr context, FolderRow row) : context_(std::move(context)), row_(std::move(row)) {}
    ~Folder() = default;

    HRESULT QueryInterface(const IID& iid, void** obj) override
    {
        if (!obj)
            return E_POINTER;
        *obj = nullptr;
        if (iid == IID_IUnknown || iid == IID_IVexObject || iid == IID_IRDOFolder || iid == IID_IRDOFolder2) {
            AddRef();
            return Hand<IRDOFolder2>(this, obj);
        }
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return AddRefImpl(); }
    ULONG Release() override { return ReleaseImpl(this); }
    HRESULT GetLastErrorText(IVexText** text) override { return LastErrorText(text); }

    // Each call gives a new collection, first telling the backend that a listing begins so it may
    // look for changes.
    HRESULT get_Items(IRDOItems** items) override
    {
        if (!items)
            return E_POINTER;
        *items = nullptr;
        return Guarded([&] {
            {
                // The lock is let go before the collection is made, because the Items constructor
                // takes the same non-recursive mutex and would otherwise wait forever.
                std::lock_guard lock(context_->Mutex());
                context_->BeginListing(row_.id);
            }
            *items = Create<vexstore::Items>(context_, row_.id);
            return S_OK;
        });
    }
    HRESULT get_Name(IVexText** value) override
    {
        return TextOf(value, [&] { return row_.name; });
    }
    HRESULT get_EntryID(IVexText** value) override
    {
        return TextOf(value, [&] { return row_.entryId; });
    }
    HRESULT get_StoreID(IVexText** value) override
    {
        return TextOf(value, [&] {
            std::lock_guard lock(context_->Mutex());
            // The folder keeps only its store's row id; a store gone since then is reported as not
            // found.
            const auto store = context_->StoreById(row_.storeId);
            if (!store)
                throw StoreError(MAPI_E_NOT_FOUND, "The folder's message store no longer exists");
            return store->entryId;
        });
    }
    HRESULT get_FolderPath(IVexText** value) override
    {
        return TextOf(value, [&] {
            std::lock_guard lock(context_->Mutex());
            return context_->FolderPath(row_);
        });
    }

private:
    // Like Item's Text, but with no deleted check: a folder object has no such state.
    template <typename Getter>
    HRESULT TextOf(IVexText** value, Getter getter)
    {
        if (!value)
            return E_POINTER;
        *value = nullptr;
        return Guarded([&] { return OutText(getter(), value); });
    }

    ContextPtr context_;
    FolderRow row_;
};

// --- session ------------------------------------------------------------------------------------

// The host's wait callback, shared by the session and its backends (which may outlive it in
// collections still open).
class WaitHook {
public:
    // Replaces the host's callback under the hook's own mutex, so a backend reading it while
    // waiting sees either the old one or the new one.
    void Set(IVexWaitCallback* callback)
    {
        std::lock_guard lock(mutex_);
        callback_ = ComPtr<IVexWaitCallback>(callback);
    }
    bool KeepWaiting()
    {
        // The callback is copied under the lock and called after it is let go, so a callback that
        // calls Set does not block, and a Set meanwhile does not drop the one being called.
        ComPtr<IVexWaitCallback> callback;
        {
            std::lock_guard lock(mutex_);
            callback = callback_;
        }
        // With no callback registered, waiting goes on; otherwise only S_OK keeps it going and any
        // other result abandons the request.
        return !callback || callback->KeepWaiting() == S_OK;
    }

private:
    std::mutex mutex_;
    ComPtr<IVexWaitCallback> callback_;
};

class Session final : public IRDOSession, public IVexPickerRegistry, public IVexWaitRegistry, private RefCounted<Session> {
public:
    explicit Session(std::shared_ptr<const ProfileOpener> opener) : opener_(std::move(opener)) {}
    ~Session() = default;

    HRESULT QueryInterface(const IID& iid, void** obj) override
    {
        if (!obj)
            return E_POINTER;
        *obj = nullptr;
        // Each of the three interfaces is handed out as its own base pointer, through Hand.
        if (iid == IID_IUnknown || iid == IID_IVexObject || iid == IID_IRDOSession) {
            AddRef();
            return Hand<IRDOSession>(this, obj);
        }
        if (iid == IID_IVexPickerRegistry) {
            AddRef();
            return Hand<IVexPickerRegistry>(this, obj);
        }
        if (iid == IID_IVexWaitRegistry) {
            AddRef();
            return Hand<IVexWaitRegistry>(this, obj);
        }
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return AddRefImpl(); }
    ULONG Release() override { return ReleaseImpl(this); }
    HRESULT GetLastErrorText(IVexText** text) override { return LastErrorText(text); }

    // Uses the given profile, else the environment's or the default; logging on again to the same
    // path changes nothing. A different path opens a new set of backends in place of the old,
    // which stay alive as long as collections or items hold them.
    HRESULT Logon(const char* profileName, const char*, BOOL, BOOL, void*, BOOL) override
    {
        return Guarded([&] {
            const std::string path = profileName && *profileName ? std::string(profileName) : ProfileFromEnvironment();
            if (path.empty())
                return FailWith(VEX_E_STORE, "No profile: neither VEXSTORE_PROFILE nor a home folder is set");
            std::lock_guard lock(mutex_);
            if (!backends_.empty() && path == profilePath_)
                return S_OK;
            // The opener checks the profile before any backend is opened.
            opener_->checkProfile(path);
            backends_ = opener_->open(path);
            for (const ContextPtr& backend : backends_)
                backend->SetKeepWaiting([hook = waitHook_] { return hook->KeepWaiting(); });
            profilePath_ = path;
            return S_OK;
        });
    }

    // Commits every backend's pending writes before forgetting them; a commit that throws stops
    // the loop and leaves the session logged on, reporting the failure.
    HRESULT Logoff() override
    {
        return Guarded([&] {
            std::lock_guard lock(mutex_);
            // Collections still open keep their backend open: what they wrote is committed now.
            for (const ContextPtr& backend : backends_) {
                std::lock_guard storeLock(backend->Mutex());
                backend->CommitPending();
            }
            backends_.clear();
            profilePath_.clear();
            return S_OK;
        });
    }

    HRESULT get_Version(IVexText** value) override
    {
        if (!value)
            return E_POINTER;
        *value = nullptr;
        return Guarded([&] { return OutText(opener_->versionText, value); });
    }

    // Normalizes the identifier, then asks each backend in order, skipping those that do not
    // answer for the store identifier given; the folder's own store must match it too.
    HRESULT GetFolderFromID(const char* entryId, const char* storeId, std::int32_t, IRDOFolder** folder) override
    {
        if (!folder)
            return E_POINTER;
        *folder = nullptr;
        return Guarded([&] {
            // Backends copies the list under the session's mutex, so no session lock is held while
            // a backend may reach its server.
            const std::vector<ContextPtr> backends = Backends();
            std::string id;
            if (!entryId || !NormalizeEntryId(entryId, id))
                return FailWith(MAPI_E_INVALID_ENTRYID, std::string("Invalid folder entry identifier \"")
                                                            + (entryId ? entryId : "") + "\"");
            // The embedded store answers first: an account is reached only for what it may hold.
            for (const ContextPtr& context : backends) {
                std::lock_guard lock(context->Mutex());
                if (!MayHoldStore(*context, storeId))
                    continue;
                const auto row = context->FolderByEntryId(id);
                if (row && StoreMatches(*context, row->storeId, storeId)) {
                    *folder = Create<Folder>(context, *row);
                    return S_OK;
                }
            }
            return FailWith(MAPI_E_NOT_FOUND, "No folder with the entry identifier " + id);
        });
    }

    HRESULT GetFolderFromPath(const char* path, IRDOFolder** folder) override
    {
        if (!folder)
            return E_POINTER;
        *folder = nullptr;
        return Guarded([&] {
            const std::vector<ContextPtr> backends = Backends();
            const std::string text = path ? path : "";
            // Fewer than three characters, or no leading pair of backslashes, cannot name a store.
            if (text.size() < 3 || text[0] != '\\' || text[1] != '\\')
                return FailWith(MAPI_E_NOT_FOUND, "A folder path begins with \\\\ and the store name: \"" + text + "\"");
            std::vector<std::string> parts;
            std::string current;
            // Splits after the leading two backslashes on every backslash, dropping empty pieces:
            // \\Mail\Inbox\\Sub gives Mail, Inbox and Sub.
            for (std::size_t i = 2; i <= text.size(); ++i) {
                if (i == text.size() || text[i] == '\\') {
                    if (!current.empty())
                        parts.push_back(current);
                    current.clear();
                } else {
                    current += text[i];
                }
            }
            ContextPtr context;
            std::optional<MessageStoreRow> store;
            // Store names are compared without case across every backend; the loop does not stop
            // at a match, so when several match, the last one found is used.
            for (const ContextPtr& candidate : backends) {
                std::lock_guard lock(candidate->Mutex());
                for (const MessageStoreRow& s : candidate->Stores())
                    if (!parts.empty() && EqualsNoCase(s.name, parts[0])) {
                        store = s;
                        context = candidate;
                    }
            }
            if (!store)
                return FailWith(MAPI_E_NOT_FOUND, "No message store named in \"" + text + "\"");
            if (parts.size() < 2)
                return FailWith(MAPI_E_NOT_FOUND, "The path \"" + text + "\" names no folder");
            std::lock_guard lock(context->Mutex());
            std::optional<FolderRow> row;
            std::int64_t parent = 0;
            // Walks down from parent 0, one name per level, each looked up among the previous
            // folder's children.
            for (std::size_t i = 1; i < parts.size(); ++i) {
                row = context->ChildFolder(store->id, parent, parts[i]);
                if (!row)
                    return FailWith(MAPI_E_NOT_FOUND, "The folder \"" + parts[i] + "\" of \"" + text + "\" does not exist");
                parent = row->id;
            }
            *folder = Create<Folder>(context, *row);
            return S_OK;
        });
    }

    // Found the same way as a folder, but the store is checked through the item's folder; an item
    // whose folder is gone is treated as absent from that backend and the next backend is asked.
    HRESULT GetMessageFromID(const char* entryId, const char* storeId, std::int32_t, IRDOMail** item) override
    {
        if (!item)
            return E_POINTER;
        *item = nullptr;
        return Guarded([&] {
            const std::vector<ContextPtr> backends = Backends();
            std::string id;
            if (!entryId || !NormalizeEntryId(entryId, id))
                return FailWith(MAPI_E_INVALID_ENTRYID, std::string("Invalid item entry identifier \"")
                                                            + (entryId ? entryId : "") + "\"");
            for (const ContextPtr& context : backends) {
                std::optional<ItemRow> row;
                {
                    std::lock_guard lock(context->Mutex());
                    if (!MayHoldStore(*context, storeId))
                        continue;
                    row = context->ItemByEntryId(id);
                    if (row) {
                        const auto folder = context->FolderById(row->folderId);
                        if (!folder || !StoreMatches(*context, folder->storeId, storeId))
                            row.reset();
                    }
                }
                if (row) {
                    *item = Create<vexstore::Item>(context, std::move(*row), false);
                    return S_OK;
                }
            }
            return FailWith(MAPI_E_NOT_FOUND, "No item with the entry identifier " + id);
        });
    }

    // Returns S_FALSE with no folder when no picker is registered or the picker reports no choice;
    // otherwise offers every folder of every reachable backend by its path.
    HRESULT PickFolder(IRDOFolder** folder) override
    {
        if (!folder)
            return E_POINTER;
        *folder = nullptr;
        return Guarded([&] {
            const std::vector<ContextPtr> backends = Backends();
            ComPtr<IVexFolderPicker> picker;
            {
                std::lock_guard lock(mutex_);
                // The picker is copied under the session's mutex, which is let go before the
                // dialog runs.
                picker = picker_;
            }
            if (!picker)
                return S_FALSE;
            std::vector<std::pair<ContextPtr, FolderRow>> folders;
            std::vector<std::string> paths;
            for (const ContextPtr& context : backends) {
                std::lock_guard lock(context->Mutex());
                try {
                    // Paths and folders are filled in step, so the picker's index into the paths
                    // picks the same entry of the folders.
                    for (const FolderRow& f : context->AllFolders()) {
                        paths.push_back(context->FolderPath(f));
                        folders.emplace_back(context, f);
                    }
                } catch (const StoreError& e) {
                    // An account that cannot be reached now leaves the others to choose from.
                    if (context == backends.front())
                        throw;
                    // Only the first backend's failure ends the pick; any other unreachable
                    // backend is logged and skipped, the folders it had already listed being kept.
                    AppendStoreLog(context->LogPath(), std::string("Folder picker: ") + e.what());
                }
            }
            // The pointers stay valid while paths lives, which is until this method returns.
            std::vector<const char*> raw;
            for (const std::string& p : paths)
                raw.push_back(p.c_str());
            std::int32_t chosen = -1;
            // The host's dialog runs without any lock held: it may call back into the store.
            const HRESULT hr = picker->ChooseFolder(raw.data(), static_cast<std::int32_t>(raw.size()), &chosen);
            if (Failed(hr))
                return FailWith(hr, "The folder picker failed");
            if (chosen < 0)
                return S_FALSE;
            // An index past the list is refused rather than read.
            if (static_cast<std::size_t>(chosen) >= folders.size())
                return FailWith(E_INVALIDARG, "The folder picker chose no listed folder");
            const auto& [context, row] = folders[static_cast<std::size_t>(chosen)];
            *folder = Create<Folder>(context, row);
            return S_OK;
        });
    }

    HRESULT SetFolderPicker(IVexFolderPicker* picker) override
    {
        return Guarded([&] {
            std::lock_guard lock(mutex_);
            picker_ = ComPtr<IVexFolderPicker>(picker);
            return S_OK;
        });
    }

    HRESULT SetWaitCallback(IVexWaitCallback* callback) override
    {
        return Guarded([&] {
            waitHook_->Set(callback);
            return S_OK;
        });
    }

private:
    // Copies the backend list under the session's mutex; an empty list means not logged on.
    std::vector<ContextPtr> Backends()
    {
        std::lock_guard lock(mutex_);
        if (backends_.empty())
            throw StoreError(VEX_E_NOT_LOGGED_ON, "The session is not logged on");
        return backends_;
    }

    // Whether a backend answers for the store identifier given (any, when none is given);
    // contacts nothing.
    static bool MayHoldStore(StoreBackend& context, const char* storeId)
    {
        if (!storeId || !*storeId)
            return true;
        std::string wanted;
        // A store identifier that cannot be normalized matches no backend, so the lookups end with
        // not found.
        if (!NormalizeEntryId(storeId, wanted))
            return false;
        for (const MessageStoreRow& s : context.Stores())
            if (s.entryId == wanted)
                return true;
        return false;
    }

    // Reads the store row an object belongs to and compares its entry identifier with the one
    // asked for; a missing store never matches.
    static bool StoreMatches(StoreBackend& context, std::int64_t storeRowId, const char* storeId)
    {
        if (!storeId || !*storeId)
            return true;
        std::string wanted;
        if (!NormalizeEntryId(storeId, wanted))
            return false;
        const auto store = context.StoreById(storeRowId);
        return store && store->entryId == wanted;
    }

    std::shared_ptr<const ProfileOpener> opener_;
    std::mutex mutex_;
    std::vector<ContextPtr> backends_;
    std::string profilePath_;
    ComPtr<IVexFolderPicker> picker_;
    // Held by shared pointer because each backend's wait function keeps it, possibly longer than
    // the session.
    std::shared_ptr<WaitHook> waitHook_ = std::make_shared<WaitHook>();
};

// --- class factory ------------------------------------------------------------------------------

class SessionFactory final : public IClassFactory, private RefCounted<SessionFactory> {
public:
    explicit SessionFactory(std::shared_ptr<const ProfileOpener> opener) : opener_(std::move(opener)) {}
    ~SessionFactory() = default;

    HRESULT QueryInterface(const IID& iid, void** obj) override
    {
        if (!obj)
            return E_POINTER;
        *obj = nullptr;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            AddRef();
            return Hand<IClassFactory>(this, obj);
        }
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return AddRefImpl(); }
    ULONG Release() override { return ReleaseImpl(this); }

    // Aggregation is refused. The environment's profile is checked before a session exists, so a
    // bad profile fails creation itself.
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** obj) override
    {
        if (!obj)
            return E_POINTER;
        *obj = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        return Guarded([&] {
            opener_->checkProfile(ProfileFromEnvironment());
            // Attach takes over the initial reference and QueryInterface adds the caller's; when
            // session goes out of scope the initial one is dropped, leaving the caller the only
            // owner, or destroying the session when the interface is not supported.
            ComPtr<IRDOSession> session = ComPtr<IRDOSession>::Attach(Create<Session>(opener_));
            return session->QueryInterface(iid, obj);
        });
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    std::shared_ptr<const ProfileOpener> opener_;
};

} // namespace

// XDG_DATA_HOME is used only when it is an absolute path; otherwise HOME/.local/share. With
// neither, the result is empty and Logon reports that no profile is set. The store's file lies in
// fixed folders under that base.
std::string DefaultProfilePath()
{
    std::filesystem::path base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home)
            return {};
        base = std::filesystem::path(home) / ".local" / "share";
    }
    return (base / "Vexora" / "Store" / "default.vexstore").string();
}

// True while any object made here still exists, text values included.
bool ObjectsAlive()
{
    return gLiveObjects.load() != 0;
}

// The opener is made shared and read-only, and each session created shares it; the factory is
// returned holding one reference.
IClassFactory* NewSessionClassFactory(ProfileOpener opener)
{
    return Create<SessionFactory>(std::make_shared<const ProfileOpener>(std::move(opener)));
}

} // namespace vexstore

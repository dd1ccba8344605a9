#include "store/StoreObjects.h"

#include "outlook/RedemptionApi.h"
#include "store/CalendarEvent.h"
#include "store/CalendarLines.h"
#include "store/StoreDatabase.h"
#include "store/StoreLog.h"
#include "store/StoreTime.h"
#include "store/filter/RestrictFilter.h"

#include <libical/ical.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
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

HRESULT FailWith(HRESULT code, std::string message)
{
    tLastError = std::move(message);
    return code;
}

// Runs a method body; nothing thrown inside crosses the boundary.
template <typename Body>
HRESULT Guarded(Body&& body) noexcept
{
    try {
        return body();
    } catch (const StoreError& e) {
        return FailWith(e.code(), e.what());
    } catch (const CalendarError& e) {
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
    RefCounted() { ++gLiveObjects; }
    ~RefCounted() { --gLiveObjects; }
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

    ULONG AddRefImpl() { return ++refs_; }
    ULONG ReleaseImpl(Self* self)
    {
        const ULONG left = --refs_;
        if (left == 0)
            std::unique_ptr<Self> last(self);
        return left;
    }

private:
    std::atomic<ULONG> refs_{1};
};

template <typename T, typename... Args>
T* Create(Args&&... args)
{
    return std::make_unique<T>(std::forward<Args>(args)...).release();
}

template <typename Interface>
HRESULT Hand(Interface* object, void** out)
{
    *out = object;
    return S_OK;
}

class Text final : public IVexText, private RefCounted<Text> {
public:
    explicit Text(std::string value) : value_(std::move(value)) {}
    ~Text() = default;
    HRESULT QueryInterface(const IID& iid, void** obj) override
    {
        if (!obj)
            return E_POINTER;
        *obj = nullptr;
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

HRESULT OutText(std::string value, IVexText** out)
{
    *out = Create<Text>(std::move(value));
    return S_OK;
}

HRESULT LastErrorText(IVexText** text)
{
    if (!text)
        return E_POINTER;
    return Guarded([&] { return OutText(tLastError, text); });
}

// --- shared state -------------------------------------------------------------------------------

// One open profile, shared by the session and every object reached through it.
struct StoreContext {
    explicit StoreContext(const std::string& path) : db(path), logPath(StoreLogPath(path)) {}
    std::mutex mutex;
    Database db;
    const std::string logPath;
};
using ContextPtr = std::shared_ptr<StoreContext>;

int ThisBitness()
{
    return static_cast<int>(sizeof(void*) * 8);
}

void CheckBitness(const std::string& path)
{
    const std::optional<int> declared = Database::DeclaredBitness(path);
    if (declared && *declared != ThisBitness())
        throw StoreError(CO_E_WRONGOSFORAPP,
                         "The profile \"" + path + "\" belongs to a " + std::to_string(*declared)
                             + "-bit program; this store library is " + std::to_string(ThisBitness()) + "-bit");
}

std::string ProfileFromEnvironment()
{
    const char* profile = std::getenv("VEXSTORE_PROFILE");
    if (profile && *profile)
        return profile;
    return DefaultProfilePath();
}

bool IsAppointmentClass(std::string_view messageClass)
{
    constexpr std::string_view kAppointment = "IPM.Appointment";
    if (messageClass.size() < kAppointment.size() || !EqualsNoCase(messageClass.substr(0, kAppointment.size()), kAppointment))
        return false;
    return messageClass.size() == kAppointment.size() || messageClass[kAppointment.size()] == '.';
}

std::string ReadWholeFile(const char* path)
{
    std::error_code ec;
    const std::filesystem::path file(path);
    if (!std::filesystem::exists(file, ec))
        throw StoreError(STG_E_FILENOTFOUND, std::string("The file \"") + path + "\" does not exist");
    if (!std::filesystem::is_regular_file(file, ec))
        throw StoreError(STG_E_FILENOTFOUND, std::string("\"") + path + "\" is not a file");
    const auto size = std::filesystem::file_size(file, ec);
    if (!ec && size > kMaxCalendarBytes)
        throw StoreError(VEX_E_PARSE, std::string("The file \"") + path + "\" is too large for one event");
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw StoreError(STG_E_FILENOTFOUND, std::string("Cannot open \"") + path + "\"");
    std::string bytes;
    char buffer[1 << 16];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > kMaxCalendarBytes)
            throw StoreError(VEX_E_PARSE, std::string("The file \"") + path + "\" is too large for one event");
    }
    if (in.bad())
        throw StoreError(STG_E_FILENOTFOUND, std::string("Cannot read \"") + path + "\"");
    return bytes;
}

void WriteWholeFile(const char* path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw StoreError(STG_E_PATHNOTFOUND, std::string("Cannot create \"") + path + "\"");
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        throw StoreError(STG_E_PATHNOTFOUND, std::string("Cannot write \"") + path + "\"");
    }
}

void CheckFormat(std::int32_t format)
{
    if (format != olICal && format != olVCal)
        throw StoreError(E_INVALIDARG, "Unknown calendar format " + std::to_string(format)
                                           + " (8 is iCalendar, 7 is vCalendar)");
}

// --- items --------------------------------------------------------------------------------------

class Item final : public IRDOAppointmentItem, private RefCounted<Item> {
public:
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
                AppendStoreLog(context_->logPath, std::string("Import of \"") + path + "\": " + notice);
            const EventData& e = imported.data;
            ItemRow row = row_;
            row.subject = e.summary;
            row.location = e.location;
            row.categories = e.CategoriesText();
            row.allDay = e.allDay;
            SetTime(e.start, row.startUtc, row.startLocal);
            SetTime(e.end, row.endUtc, row.endLocal);
            ItemContent content;
            content.body = e.description;
            content.uid = e.uid;
            content.calendarText = imported.calendarText;
            content.calendarFormat = static_cast<int>(imported.format);
            row_ = std::move(row);
            content_ = std::move(content);
            return S_OK;
        });
    }

    HRESULT Save() override
    {
        return Guarded([&] {
            CheckAlive();
            std::lock_guard lock(context_->mutex);
            ItemRow row = row_;
            row.lastModificationTime = NowUnix();
            if (row.id == 0) {
                row.creationTime = row.lastModificationTime;
                context_->db.InsertItem(row, content_ ? *content_ : ItemContent{});
            } else if (!context_->db.UpdateItem(row, content_ ? &*content_ : nullptr)) {
                deleted_ = true;
                return FailWith(MAPI_E_NOT_FOUND, "The item no longer exists in the store");
            }
            row_ = std::move(row);
            return S_OK;
        });
    }

    HRESULT Delete(std::int32_t) override
    {
        return Guarded([&] {
            CheckAlive();
            if (row_.id != 0) {
                std::lock_guard lock(context_->mutex);
                if (!context_->db.DeleteItem(row_.id)) {
                    deleted_ = true;
                    return FailWith(MAPI_E_NOT_FOUND, "The item no longer exists in the store");
                }
            }
            deleted_ = true;
            return S_OK;
        });
    }

    HRESULT SaveAs(const char* path, std::int32_t format) override
    {
        return Guarded([&] {
            CheckFormat(format);
            if (!path || !*path)
                return FailWith(E_INVALIDARG, "No file to write");
            CheckAlive();
            const ItemContent& content = LoadedContent();
            std::string text;
            if (!content.calendarText.empty() && content.calendarFormat == format) {
                text = content.calendarText;
            } else {
                const StoreNoticeScope notices;
                EventSeries series = content.calendarText.empty()
                    ? EventSeries{FromFields(content), {}}
                    : ReadStoredSeries(content.calendarText, static_cast<CalendarFormat>(content.calendarFormat));
                // Text kept from before every import was given a UID takes the item's own.
                if (series.series.uid.empty())
                    series.series.uid = row_.entryId;
                text = format == olICal ? WriteICalendar(series) : WriteVCalendar(series);
                for (const std::string& notice : notices.Notices())
                    AppendStoreLog(context_->logPath, std::string("SaveAs of \"") + path + "\": " + notice);
            }
            WriteWholeFile(path, text);
            return S_OK;
        });
    }

private:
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

    void CheckAlive() const
    {
        if (deleted_)
            throw StoreError(MAPI_E_NOT_FOUND, "The item has been deleted");
    }

    static void SetTime(const EventTime& t, std::optional<std::int64_t>& utc, std::optional<double>& local)
    {
        utc.reset();
        local.reset();
        if (t.kind == EventTime::Kind::Utc)
            utc = t.utc;
        else if (t.IsSet())
            local = t.LocalOle();
    }

    const ItemContent& LoadedContent()
    {
        if (!content_) {
            std::lock_guard lock(context_->mutex);
            content_ = context_->db.Content(row_.id);
        }
        return *content_;
    }

    EventData FromFields(const ItemContent& content) const
    {
        EventData e;
        e.uid = !content.uid.empty() ? content.uid : row_.entryId;
        e.summary = row_.subject;
        e.location = row_.location;
        e.description = content.body;
        e.allDay = row_.allDay;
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
            e.start.utc = static_cast<std::int64_t>(row_.creationTime ? row_.creationTime : NowUnix());
        }
        if (!e.end.IsSet())
            e.end = e.start;
        if (row_.lastModificationTime > 0)
            e.lastModified = static_cast<std::int64_t>(row_.lastModificationTime);
        if (row_.creationTime > 0)
            e.created = static_cast<std::int64_t>(row_.creationTime);
        std::stringstream categories(row_.categories);
        for (std::string c; std::getline(categories, c, ',');)
            if (!Trim(c).empty())
                e.categories.push_back(Trim(c));
        return e;
    }

    ContextPtr context_;
    ItemRow row_;
    std::optional<ItemContent> content_;  // loaded on first need for stored items
    bool deleted_ = false;
};

// The values Restrict tests, read from a listed row (the body only when asked for).
class RowFields final : public filter::FieldSource {
public:
    RowFields(const ItemRow& row, Database& db) : row_(row), db_(db) {}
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
            v.number = row_.allDay ? 1 : 0;
        }
        return v;
    }

private:
    const ItemRow& row_;
    Database& db_;
};

struct SortKey {
    std::string field;
    bool descending = false;
};

// Orders two rows by one property: dates and flags by value, texts ignoring ASCII case.
int CompareText(const std::string& x, const std::string& y)
{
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

// The body is not among the listed fields: it is compared through the texts read for the sort.
int CompareRows(const ItemRow& a, const ItemRow& b, const std::string& field)
{
    auto cmp = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    const auto text = CompareText;
    if (field == "Subject")
        return text(a.subject, b.subject);
    if (field == "Location")
        return text(a.location, b.location);
    if (field == "MessageClass")
        return text(a.messageClass, b.messageClass);
    if (field == "Categories")
        return text(a.categories, b.categories);
    if (field == "EntryID")
        return text(a.entryId, b.entryId);
    if (field == "Start")
        return cmp(a.StartOle(), b.StartOle());
    if (field == "End")
        return cmp(a.EndOle(), b.EndOle());
    if (field == "LastModificationTime")
        return cmp(a.lastModificationTime, b.lastModificationTime);
    if (field == "CreationTime")
        return cmp(a.creationTime, b.creationTime);
    if (field == "AllDayEvent")
        return cmp(a.allDay, b.allDay);
    return 0;
}

class Items final : public IRDOItems, private RefCounted<Items> {
public:
    Items(ContextPtr context, std::int64_t folderId) : context_(std::move(context)), folderId_(folderId) {}
    ~Items() = default;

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

    HRESULT get_Count(std::int32_t* value) override
    {
        if (!value)
            return E_POINTER;
        *value = 0;
        return Guarded([&] {
            std::lock_guard lock(context_->mutex);
            Refresh();
            *value = static_cast<std::int32_t>(rows_.size());
            return S_OK;
        });
    }

    HRESULT Item(std::int32_t position, IRDOMail** item) override
    {
        if (!item)
            return E_POINTER;
        *item = nullptr;
        return Guarded([&] {
            ItemRow row;
            {
                std::lock_guard lock(context_->mutex);
                Refresh();
                if (position < 1 || static_cast<std::size_t>(position) > rows_.size())
                    return FailWith(E_INVALIDARG, "Item " + std::to_string(position) + " is out of range (1 to "
                                                      + std::to_string(rows_.size()) + ")");
                row = rows_[static_cast<std::size_t>(position) - 1];
            }
            *item = Create<vexstore::Item>(context_, std::move(row), false);
            return S_OK;
        });
    }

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

    HRESULT Sort(const char* property, BOOL descending) override
    {
        return Guarded([&] {
            std::string canonical;
            if (!property || !filter::CanonicalPropertyName(property, canonical))
                return FailWith(VEX_E_UNKNOWN_PROP,
                                std::string("Unknown property \"") + (property ? property : "") + "\"");
            std::lock_guard lock(context_->mutex);
            Refresh();
            sorts_.push_back({canonical, descending != 0 && descending != kNotGiven});
            ApplySort(sorts_.back());
            return S_OK;
        });
    }

    HRESULT Restrict(const char* filterText, IRDOItems** matching) override
    {
        if (!matching)
            return E_POINTER;
        *matching = nullptr;
        return Guarded([&] {
            if (!filterText)
                return FailWith(VEX_E_PARSE, "No filter text");
            auto parsed = std::make_shared<const filter::Filter>(filter::Filter::Parse(filterText));
            auto restricted = std::unique_ptr<Items, ReleaseDeleter>(Create<Items>(context_, folderId_));
            restricted->filters_ = filters_;
            restricted->filters_.push_back(std::move(parsed));
            restricted->sorts_ = sorts_;
            {
                std::lock_guard lock(context_->mutex);
                restricted->Refresh();
            }
            *matching = restricted.release();
            return S_OK;
        });
    }

private:
    struct ReleaseDeleter {
        void operator()(Items* items) const { items->Release(); }
    };

    // Runs under the lock.
    void ApplySort(const SortKey& key)
    {
        if (key.field == "Body") {
            std::vector<std::pair<std::string, ItemRow>> decorated;
            decorated.reserve(rows_.size());
            for (ItemRow& row : rows_) {
                std::string body = context_->db.Body(row.id);
                decorated.emplace_back(std::move(body), std::move(row));
            }
            std::stable_sort(decorated.begin(), decorated.end(), [&key](const auto& a, const auto& b) {
                const int c = CompareText(a.first, b.first);
                return key.descending ? c > 0 : c < 0;
            });
            rows_.clear();
            for (auto& d : decorated)
                rows_.push_back(std::move(d.second));
            return;
        }
        std::stable_sort(rows_.begin(), rows_.end(), [&key](const ItemRow& a, const ItemRow& b) {
            const int c = CompareRows(a, b, key.field);
            return key.descending ? c > 0 : c < 0;
        });
    }

    // Reloads the rows when the store has changed since they were read; runs under the lock.
    void Refresh()
    {
        const auto generation = context_->db.Generation();
        if (loaded_ && generation == generation_)
            return;
        std::vector<ItemRow> rows = context_->db.ItemsOfFolder(folderId_);
        for (const auto& f : filters_) {
            std::vector<ItemRow> kept;
            for (ItemRow& row : rows)
                if (f->Matches(RowFields(row, context_->db)))
                    kept.push_back(std::move(row));
            rows = std::move(kept);
        }
        rows_ = std::move(rows);
        for (const SortKey& key : sorts_)
            ApplySort(key);
        generation_ = generation;
        loaded_ = true;
    }

    ContextPtr context_;
    std::int64_t folderId_;
    std::vector<std::shared_ptr<const filter::Filter>> filters_;
    std::vector<SortKey> sorts_;
    std::vector<ItemRow> rows_;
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

    HRESULT get_Items(IRDOItems** items) override
    {
        if (!items)
            return E_POINTER;
        *items = nullptr;
        return Guarded([&] {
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
            std::lock_guard lock(context_->mutex);
            const auto store = context_->db.StoreById(row_.storeId);
            if (!store)
                throw StoreError(MAPI_E_NOT_FOUND, "The folder's message store no longer exists");
            return store->entryId;
        });
    }
    HRESULT get_FolderPath(IVexText** value) override
    {
        return TextOf(value, [&] {
            std::lock_guard lock(context_->mutex);
            return context_->db.FolderPath(row_);
        });
    }

private:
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

class Session final : public IRDOSession, public IVexPickerRegistry, private RefCounted<Session> {
public:
    Session() = default;
    ~Session() = default;

    HRESULT QueryInterface(const IID& iid, void** obj) override
    {
        if (!obj)
            return E_POINTER;
        *obj = nullptr;
        if (iid == IID_IUnknown || iid == IID_IVexObject || iid == IID_IRDOSession) {
            AddRef();
            return Hand<IRDOSession>(this, obj);
        }
        if (iid == IID_IVexPickerRegistry) {
            AddRef();
            return Hand<IVexPickerRegistry>(this, obj);
        }
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return AddRefImpl(); }
    ULONG Release() override { return ReleaseImpl(this); }
    HRESULT GetLastErrorText(IVexText** text) override { return LastErrorText(text); }

    HRESULT Logon(const char* profileName, const char*, BOOL, BOOL, void*, BOOL) override
    {
        return Guarded([&] {
            const std::string path = profileName && *profileName ? std::string(profileName) : ProfileFromEnvironment();
            if (path.empty())
                return FailWith(VEX_E_STORE, "No profile: neither VEXSTORE_PROFILE nor a home folder is set");
            std::lock_guard lock(mutex_);
            if (context_ && path == profilePath_)
                return S_OK;
            CheckBitness(path);
            context_ = std::make_shared<StoreContext>(path);
            profilePath_ = path;
            return S_OK;
        });
    }

    HRESULT Logoff() override
    {
        return Guarded([&] {
            std::lock_guard lock(mutex_);
            context_.reset();
            profilePath_.clear();
            return S_OK;
        });
    }

    HRESULT get_Version(IVexText** value) override
    {
        if (!value)
            return E_POINTER;
        *value = nullptr;
        return Guarded([&] {
            return OutText(std::string("Vexora Store 1.0 (SQLite ") + sqlite3_libversion() + ", libical "
                               + ICAL_VERSION + ")",
                           value);
        });
    }

    HRESULT GetFolderFromID(const char* entryId, const char* storeId, std::int32_t, IRDOFolder** folder) override
    {
        if (!folder)
            return E_POINTER;
        *folder = nullptr;
        return Guarded([&] {
            const ContextPtr context = Context();
            std::string id;
            if (!entryId || !NormalizeEntryId(entryId, id))
                return FailWith(MAPI_E_INVALID_ENTRYID, std::string("Invalid folder entry identifier \"")
                                                            + (entryId ? entryId : "") + "\"");
            std::lock_guard lock(context->mutex);
            const auto row = context->db.FolderByEntryId(id);
            if (!row || !StoreMatches(*context, row->storeId, storeId))
                return FailWith(MAPI_E_NOT_FOUND, "No folder with the entry identifier " + id);
            *folder = Create<Folder>(context, *row);
            return S_OK;
        });
    }

    HRESULT GetFolderFromPath(const char* path, IRDOFolder** folder) override
    {
        if (!folder)
            return E_POINTER;
        *folder = nullptr;
        return Guarded([&] {
            const ContextPtr context = Context();
            const std::string text = path ? path : "";
            if (text.size() < 3 || text[0] != '\\' || text[1] != '\\')
                return FailWith(MAPI_E_NOT_FOUND, "A folder path begins with \\\\ and the store name: \"" + text + "\"");
            std::vector<std::string> parts;
            std::string current;
            for (std::size_t i = 2; i <= text.size(); ++i) {
                if (i == text.size() || text[i] == '\\') {
                    if (!current.empty())
                        parts.push_back(current);
                    current.clear();
                } else {
                    current += text[i];
                }
            }
            std::lock_guard lock(context->mutex);
            std::optional<MessageStoreRow> store;
            for (const MessageStoreRow& s : context->db.Stores())
                if (!parts.empty() && EqualsNoCase(s.name, parts[0]))
                    store = s;
            if (!store)
                return FailWith(MAPI_E_NOT_FOUND, "No message store named in \"" + text + "\"");
            if (parts.size() < 2)
                return FailWith(MAPI_E_NOT_FOUND, "The path \"" + text + "\" names no folder");
            std::optional<FolderRow> row;
            std::int64_t parent = 0;
            for (std::size_t i = 1; i < parts.size(); ++i) {
                row = context->db.ChildFolder(store->id, parent, parts[i]);
                if (!row)
                    return FailWith(MAPI_E_NOT_FOUND, "The folder \"" + parts[i] + "\" of \"" + text + "\" does not exist");
                parent = row->id;
            }
            *folder = Create<Folder>(context, *row);
            return S_OK;
        });
    }

    HRESULT GetMessageFromID(const char* entryId, const char* storeId, std::int32_t, IRDOMail** item) override
    {
        if (!item)
            return E_POINTER;
        *item = nullptr;
        return Guarded([&] {
            const ContextPtr context = Context();
            std::string id;
            if (!entryId || !NormalizeEntryId(entryId, id))
                return FailWith(MAPI_E_INVALID_ENTRYID, std::string("Invalid item entry identifier \"")
                                                            + (entryId ? entryId : "") + "\"");
            std::optional<ItemRow> row;
            {
                std::lock_guard lock(context->mutex);
                row = context->db.ItemByEntryId(id);
                if (row) {
                    const auto folder = context->db.FolderById(row->folderId);
                    if (!folder || !StoreMatches(*context, folder->storeId, storeId))
                        row.reset();
                }
            }
            if (!row)
                return FailWith(MAPI_E_NOT_FOUND, "No item with the entry identifier " + id);
            *item = Create<vexstore::Item>(context, std::move(*row), false);
            return S_OK;
        });
    }

    HRESULT PickFolder(IRDOFolder** folder) override
    {
        if (!folder)
            return E_POINTER;
        *folder = nullptr;
        return Guarded([&] {
            const ContextPtr context = Context();
            ComPtr<IVexFolderPicker> picker;
            {
                std::lock_guard lock(mutex_);
                picker = picker_;
            }
            if (!picker)
                return S_FALSE;
            std::vector<FolderRow> folders;
            std::vector<std::string> paths;
            {
                std::lock_guard lock(context->mutex);
                folders = context->db.AllFolders();
                for (const FolderRow& f : folders)
                    paths.push_back(context->db.FolderPath(f));
            }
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
            if (static_cast<std::size_t>(chosen) >= folders.size())
                return FailWith(E_INVALIDARG, "The folder picker chose no listed folder");
            *folder = Create<Folder>(context, folders[static_cast<std::size_t>(chosen)]);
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

private:
    ContextPtr Context()
    {
        std::lock_guard lock(mutex_);
        if (!context_)
            throw StoreError(VEX_E_NOT_LOGGED_ON, "The session is not logged on");
        return context_;
    }

    static bool StoreMatches(StoreContext& context, std::int64_t storeRowId, const char* storeId)
    {
        if (!storeId || !*storeId)
            return true;
        std::string wanted;
        if (!NormalizeEntryId(storeId, wanted))
            return false;
        const auto store = context.db.StoreById(storeRowId);
        return store && store->entryId == wanted;
    }

    std::mutex mutex_;
    ContextPtr context_;
    std::string profilePath_;
    ComPtr<IVexFolderPicker> picker_;
};

// --- class factory ------------------------------------------------------------------------------

class SessionFactory final : public IClassFactory, private RefCounted<SessionFactory> {
public:
    SessionFactory() = default;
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

    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** obj) override
    {
        if (!obj)
            return E_POINTER;
        *obj = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        return Guarded([&] {
            CheckBitness(ProfileFromEnvironment());
            ComPtr<IRDOSession> session = ComPtr<IRDOSession>::Attach(Create<Session>());
            return session->QueryInterface(iid, obj);
        });
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

} // namespace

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

bool ObjectsAlive()
{
    return gLiveObjects.load() != 0;
}

IClassFactory* NewSessionClassFactory()
{
    return Create<SessionFactory>();
}

} // namespace vexstore

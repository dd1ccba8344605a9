#pragma once
// Our own minimal COM-style binary interface: result codes, GUIDs, reference-counted interfaces
// with pure virtual methods, the class factory, and a smart pointer that releases by clearing.
// Nothing of the C++ library crosses a module boundary through these types.
#include <cstdint>
#include <cstring>
#include <utility>

namespace ostrel::com {

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using BOOL = std::int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
inline constexpr HRESULT CO_E_WRONGOSFORAPP = static_cast<HRESULT>(0x800401FAu);
// File not found / path not found as result codes.
inline constexpr HRESULT STG_E_FILENOTFOUND = static_cast<HRESULT>(0x80030002u);
inline constexpr HRESULT STG_E_PATHNOTFOUND = static_cast<HRESULT>(0x80030003u);
// The store's own codes (facility ITF).
inline constexpr HRESULT MAPI_E_NOT_FOUND = static_cast<HRESULT>(0x8004010Fu);
inline constexpr HRESULT MAPI_E_INVALID_ENTRYID = static_cast<HRESULT>(0x80040107u);
inline constexpr HRESULT VEX_E_NOT_LOGGED_ON = static_cast<HRESULT>(0x80040604u); // session not logged on
inline constexpr HRESULT VEX_E_PARSE = static_cast<HRESULT>(0x80040600u);        // unreadable text
inline constexpr HRESULT VEX_E_NO_EVENT = static_cast<HRESULT>(0x80040601u);     // file holds no event
inline constexpr HRESULT VEX_E_UNKNOWN_PROP = static_cast<HRESULT>(0x80040602u); // unknown property
inline constexpr HRESULT VEX_E_STORE = static_cast<HRESULT>(0x80040603u);        // database failure

constexpr bool Failed(HRESULT hr) { return hr < 0; }
constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;

inline bool operator==(const GUID& a, const GUID& b)
{
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {00000001-0000-0000-C000-000000000046}
inline constexpr IID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Interfaces are plain structs of pure virtual methods. The protected destructor means that
// objects are only ever destroyed by their own Release.
struct IUnknown {
    virtual HRESULT QueryInterface(const IID& iid, void** obj) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** obj) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

// The export every library of ours provides.
using DllGetClassObjectFn = HRESULT (*)(const CLSID& clsid, const IID& iid, void** obj);

// Holds one reference; clearing (or destruction) releases it.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes over a reference the caller already owns.
    static ComPtr Attach(T* raw) { ComPtr p; p.ptr_ = raw; return p; }
    // Adds a reference of its own.
    explicit ComPtr(T* raw) : ptr_(raw) { if (ptr_) ptr_->AddRef(); }
    ComPtr(const ComPtr& other) : ptr_(other.ptr_) { if (ptr_) ptr_->AddRef(); }
    ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept { std::swap(ptr_, other.ptr_); return *this; }
    ~ComPtr() { Clear(); }

    void Clear() noexcept
    {
        if (T* old = std::exchange(ptr_, nullptr))
            old->Release();
    }
    T* Get() const noexcept { return ptr_; }
    T* operator->() const noexcept { return ptr_; }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }
    // Out-parameter form: releases what is held and hands out the slot.
    T** Put() noexcept { Clear(); return &ptr_; }
    void** PutVoid() noexcept { return reinterpret_cast<void**>(Put()); }
    T* Detach() noexcept { return std::exchange(ptr_, nullptr); }

    template <typename U>
    HRESULT As(const IID& iid, ComPtr<U>& out) const
    {
        if (!ptr_)
            return E_POINTER;
        return ptr_->QueryInterface(iid, out.PutVoid());
    }

private:
    T* ptr_ = nullptr;
};

} // namespace ostrel::com

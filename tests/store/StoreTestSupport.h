#pragma once
// Loads the built store library the way the program does (dlopen, DllGetClassObject, class
// factory asked for IUnknown, then IRDOSession) and gives each test its own profile, home and
// temporary folder.
#include "outlook/RdoOperations.h"
#include "platform/Exceptions.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace storetest {

using ostrel::com::ComPtr;
namespace com = ostrel::com;
namespace fs = std::filesystem;

class StoreLibrary {
public:
    StoreLibrary()
    {
        handle_ = dlopen(VEXRE64_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!handle_)
            throw std::runtime_error(std::string("cannot load the store library: ") + dlerror());
        getClassObject_ = reinterpret_cast<com::DllGetClassObjectFn>(dlsym(handle_, "DllGetClassObject"));
        if (!getClassObject_)
            throw std::runtime_error("the store library does not export DllGetClassObject");
    }
    // The library stays loaded until the process ends: libical loads ICU, whose caches live as
    // long as ICU does (in the program Qt keeps ICU loaded); unloading both here would turn
    // them into leaks that are not the store's.
    ~StoreLibrary() = default;
    StoreLibrary(const StoreLibrary&) = delete;
    StoreLibrary& operator=(const StoreLibrary&) = delete;

    void* Symbol(const char* name) const { return dlsym(handle_, name); }
    com::DllGetClassObjectFn GetClassObject() const { return getClassObject_; }

    // The result of CreateInstance, and the session when it succeeded.
    com::HRESULT CreateSession(ComPtr<com::IRDOSession>& session) const
    {
        ComPtr<com::IClassFactory> factory;
        com::HRESULT hr = getClassObject_(com::CLSID_RDOSession, com::IID_IClassFactory, factory.PutVoid());
        if (com::Failed(hr))
            return hr;
        ComPtr<com::IUnknown> unknown;
        hr = factory->CreateInstance(nullptr, com::IID_IUnknown, unknown.PutVoid());
        if (com::Failed(hr))
            return hr;
        return unknown.As(com::IID_IRDOSession, session);
    }

    static StoreLibrary& Shared()
    {
        static StoreLibrary library;
        return library;
    }

private:
    void* handle_ = nullptr;
    com::DllGetClassObjectFn getClassObject_ = nullptr;
};

inline void SetTimeZone(const char* tz)
{
    setenv("TZ", tz, 1);
    tzset();
}

// A temporary home with its own profile; the session is logged on.
class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name)
            if (c == '/')
                c = '_';
        temp_ = fs::temp_directory_path() / ("ostrel-store-" + std::to_string(getpid()) + "-" + name);
        fs::remove_all(temp_);
        fs::create_directories(temp_ / "home");
        setenv("HOME", (temp_ / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (temp_ / "home" / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (temp_ / "home" / "config").c_str(), 1);
        profile_ = temp_ / "profile.vexstore";
        setenv("VEXSTORE_PROFILE", profile_.c_str(), 1);
        SetTimeZone("UTC");
        ComPtr<com::IRDOSession> raw;
        ASSERT_EQ(StoreLibrary::Shared().CreateSession(raw), com::S_OK);
        session_ = ostrel::outlook::RdoSession(std::move(raw));
        session_.Logon();
    }

    void TearDown() override
    {
        if (session_)
            session_.Logoff();
        session_.Clear();
        SetTimeZone("UTC");
        std::error_code ec;
        fs::remove_all(temp_, ec);
    }

    fs::path Write(const std::string& name, const std::string& content) const
    {
        const fs::path path = temp_ / name;
        ostrel::testing::WriteFile(path, content);
        return path;
    }

    static std::string Read(const fs::path& path) { return ostrel::testing::ReadFile(path); }

    ostrel::outlook::RdoFolder Calendar() const { return session_.GetFolderFromPath("\\\\Personal Folders\\Calendar"); }

    // Imports a text into a new appointment of the calendar and saves it.
    ostrel::outlook::RdoAppointment ImportSaved(const std::string& text, std::int32_t format = com::olICal,
                                                const std::string& fileName = "in.ics")
    {
        const auto item = Calendar().Items().Add("IPM.Appointment").Appointment();
        item.Import(Write(fileName, text).string(), format);
        item.Save();
        return item;
    }

    // The result code of a call that is expected to raise EOleSysError.
    template <typename Call>
    static com::HRESULT CodeOf(Call&& call, std::string* message = nullptr)
    {
        try {
            call();
        } catch (const ostrel::EOleSysError& e) {
            if (message)
                *message = e.what();
            return e.ErrorCode();
        }
        return com::S_OK;
    }

    fs::path temp_;
    fs::path profile_;
    ostrel::outlook::RdoSession session_;
};

// An OLE date of a wall-clock time, for expectations.
inline double Ole(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    // Days from 1899-12-30 by the civil calendar.
    auto days = [](long long yy, unsigned m, unsigned dd) {
        yy -= m <= 2;
        const long long era = (yy >= 0 ? yy : yy - 399) / 400;
        const unsigned yoe = static_cast<unsigned>(yy - era * 400);
        const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + dd - 1;
        const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + static_cast<long long>(doe) - 719468;
    };
    return static_cast<double>(days(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) + 25569)
           + (h * 3600 + mi * 60 + s) / 86400.0;
}

constexpr double kSecond = 1.0 / 86400.0;

} // namespace storetest

#pragma once
// Shared pieces of the loader and start-up tests: a look into the test store libraries from
// outside the loader. The temporary folder, environment and file helpers come from the common
// test support.
#include "outlook/ComBase.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace ostrel::testing {

namespace fs = std::filesystem;

inline void CopyFile(const std::string& from, const std::string& to)
{
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// True while the library file is mapped into this process (asks without loading it).
inline bool IsMapped(const std::string& path)
{
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return false;
    dlclose(handle);
    return true;
}

// The test hooks of a test store library that the loader has already mapped.
class TestLibraryView {
public:
    explicit TestLibraryView(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD)) {}
    ~TestLibraryView()
    {
        if (handle_)
            dlclose(handle_);
    }
    TestLibraryView(const TestLibraryView&) = delete;
    TestLibraryView& operator=(const TestLibraryView&) = delete;

    bool Mapped() const { return handle_ != nullptr; }
    int LiveObjects() const { return Call<int (*)()>("TestLib_LiveObjects")(); }
    int LiveFactories() const { return Call<int (*)()>("TestLib_LiveFactories")(); }
    struct Request {
        com::GUID classId, factoryIid, createIid;
        int outerGiven;
    };
    Request LastRequest() const
    {
        Request r{};
        Call<void (*)(com::GUID*, com::GUID*, com::GUID*, int*)>("TestLib_LastRequest")(
            &r.classId, &r.factoryIid, &r.createIid, &r.outerGiven);
        return r;
    }

private:
    template <typename Fn>
    Fn Call(const char* name) const
    {
        if (!handle_)
            throw std::runtime_error("test library is not mapped");
        void* symbol = dlsym(handle_, name);
        if (!symbol)
            throw std::runtime_error(std::string("test library lacks ") + name);
        return reinterpret_cast<Fn>(symbol);
    }
    void* handle_;
};

inline std::string GuidText(const com::GUID& g)
{
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return buffer;
}

// The built test store libraries.
struct TestLibraries {
    static constexpr const char* good = OSTREL_TESTLIB_GOOD;
    static constexpr const char* noExport = OSTREL_TESTLIB_NOEXPORT;
    static constexpr const char* classNotRegistered = OSTREL_TESTLIB_CLASSNOTREG;
    static constexpr const char* wrongBitness = OSTREL_TESTLIB_WRONGOS;
    static constexpr const char* otherFailure = OSTREL_TESTLIB_OTHERFAIL;
    static constexpr const char* noInterfaces = OSTREL_TESTLIB_NOINTERFACES;
    static constexpr const char* logonFails = OSTREL_TESTLIB_LOGONFAIL;
    static constexpr const char* logoffFails = OSTREL_TESTLIB_LOGOFFFAIL;
};

} // namespace ostrel::testing

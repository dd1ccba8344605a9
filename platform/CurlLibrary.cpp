/*
 * Loads libcurl with dlopen, resolves each function the program calls into one static table, runs
 * the library's global initialisation and then keeps the file mapped for good. Load does the work;
 * LoadCurl stores its outcome in a function-local static, so every later caller gets that same
 * result, a failure included. Any failing step returns a CurlLoad with api still null and error
 * set, and the handle's closer unmaps the file on that path.
 */
#include "platform/CurlLibrary.h"

#include <dlfcn.h>

#include <memory>

namespace ostrel::platform {
namespace {

// Deleter for the unique_ptr below: every return before release() closes the library again.
struct LibraryCloser {
    void operator()(void* handle) const noexcept { dlclose(handle); }
};

// Writes the message only for the missing name; the && chain below stops at the first false, so
// error names the first missing function.
template <typename Function>
bool Resolve(void* library, const char* name, Function& function, std::string& error)
{
    // POSIX guarantees that a data pointer from dlsym converts to a function pointer.
    function = reinterpret_cast<Function>(dlsym(library, name));
    if (function)
        return true;
    error = std::string("The web download library ") + kCurlLibraryName + " lacks the function " + name + ".";
    return false;
}

CurlLoad Load() noexcept
{
    CurlLoad result;
    try {
        std::unique_ptr<void, LibraryCloser> library(dlopen(kCurlLibraryName, RTLD_NOW | RTLD_LOCAL));
        if (!library) {
            const char* reason = dlerror();
            result.error = std::string("The web download library ") + kCurlLibraryName + " cannot be loaded: "
                           + (reason ? reason : "unknown reason") + ". Install libcurl4 to fetch addresses.";
            return result;
        }
        // Static so that result.api can point at it after Load returns; a failed resolve may leave
        // some rows filled, but api stays null then.
        static CurlApi api;
        void* l = library.get();
        std::string& e = result.error;
        CURLcode (*global_init)(long) = nullptr;
        const bool resolved = Resolve(l, "curl_global_init", global_init, e)
                              && Resolve(l, "curl_easy_init", api.easy_init, e)
                              && Resolve(l, "curl_easy_cleanup", api.easy_cleanup, e)
                              && Resolve(l, "curl_easy_setopt", api.easy_setopt, e)
                              && Resolve(l, "curl_easy_getinfo", api.easy_getinfo, e)
                              && Resolve(l, "curl_easy_perform", api.easy_perform, e)
                              && Resolve(l, "curl_easy_strerror", api.easy_strerror, e)
                              && Resolve(l, "curl_multi_init", api.multi_init, e)
                              && Resolve(l, "curl_multi_cleanup", api.multi_cleanup, e)
                              && Resolve(l, "curl_multi_add_handle", api.multi_add_handle, e)
                              && Resolve(l, "curl_multi_remove_handle", api.multi_remove_handle, e)
                              && Resolve(l, "curl_multi_perform", api.multi_perform, e)
                              && Resolve(l, "curl_multi_poll", api.multi_poll, e)
                              && Resolve(l, "curl_multi_timeout", api.multi_timeout, e)
                              && Resolve(l, "curl_multi_info_read", api.multi_info_read, e)
                              && Resolve(l, "curl_slist_append", api.slist_append, e)
                              && Resolve(l, "curl_slist_free_all", api.slist_free_all, e)
                              && Resolve(l, "curl_url", api.url, e)
                              && Resolve(l, "curl_url_cleanup", api.url_cleanup, e)
                              && Resolve(l, "curl_url_get", api.url_get, e)
                              && Resolve(l, "curl_url_set", api.url_set, e)
                              && Resolve(l, "curl_free", api.free, e);
        if (!resolved)
            return result;
        // Runs before release(), so a failed initialisation still unmaps the library through the
        // closer.
        if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            result.error = std::string("The web download library ") + kCurlLibraryName + " could not be initialised.";
            return result;
        }
        // Kept for the rest of the process: the table points into it.
        library.release();
        result.api = &api;
    } catch (...) {
        result.api = nullptr;
        result.error = "The web download library could not be loaded: out of memory.";
    }
    return result;
}

} // namespace

const CurlLoad& LoadCurl() noexcept
{
    // A function-local static: initialised once, also when several threads ask at the same time.
    static const CurlLoad load = Load();
    return load;
}

} // namespace ostrel::platform

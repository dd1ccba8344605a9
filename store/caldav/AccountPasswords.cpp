#include "store/caldav/AccountPasswords.h"

#include "outlook/ComBase.h"
#include "store/core/StoreRows.h"

#include <libsecret/secret.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

namespace vexstore {

using ostrel::com::VEX_E_STORE;

namespace {

// A Secret Service that does not answer within this time counts as absent.
constexpr auto kSecretServiceTimeout = std::chrono::seconds(5);

const SecretSchema kSchema = {
    "org.vexora.Store.CalDavAccount",
    SECRET_SCHEMA_NONE,
    {{"profile", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// libsecret, loaded by name when first needed and kept for the life of the process.
class SecretLibrary {
public:
    static SecretLibrary& Get()
    {
        static SecretLibrary library;
        return library;
    }
    bool Usable() const { return handle_ != nullptr; }

    decltype(&secret_password_store_sync) store = nullptr;
    decltype(&secret_password_lookup_sync) lookup = nullptr;
    decltype(&secret_password_clear_sync) clear = nullptr;
    decltype(&secret_password_free) free = nullptr;
    // To tell why nothing could be read or cleared (may be missing: nothing else needs them). The
    // search for paths makes no item objects, and so leaves nothing behind in GLib.
    decltype(&secret_service_get_sync) getService = nullptr;
    decltype(&secret_attributes_build) buildAttributes = nullptr;
    gboolean (*searchPaths)(SecretService*, const SecretSchema*, GHashTable*, GCancellable*, gchar***, gchar***,
                            GError**) = nullptr;
    decltype(&g_hash_table_unref) unrefTable = nullptr;
    decltype(&g_strfreev) freeStrings = nullptr;
    decltype(&g_cancellable_new) newCancellable = nullptr;
    decltype(&g_cancellable_cancel) cancel = nullptr;
    decltype(&g_object_unref) unref = nullptr;
    decltype(&g_error_free) freeError = nullptr;

private:
    SecretLibrary()
    {
        handle_ = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!handle_)
            return;
        if (!(Bind(store, "secret_password_store_sync") && Bind(lookup, "secret_password_lookup_sync")
              && Bind(clear, "secret_password_clear_sync") && Bind(free, "secret_password_free")
              && Bind(newCancellable, "g_cancellable_new") && Bind(cancel, "g_cancellable_cancel")
              && Bind(unref, "g_object_unref") && Bind(freeError, "g_error_free"))) {
            dlclose(handle_);
            handle_ = nullptr;
            return;
        }
        if (!(Bind(getService, "secret_service_get_sync") && Bind(buildAttributes, "secret_attributes_build")
              && Bind(searchPaths, "secret_service_search_for_dbus_paths_sync")
              && Bind(unrefTable, "g_hash_table_unref") && Bind(freeStrings, "g_strfreev")))
            searchPaths = nullptr;
    }
    // GLib's type system cannot be unloaded: the library stays for the life of the process.
    ~SecretLibrary() = default;
    SecretLibrary(const SecretLibrary&) = delete;
    SecretLibrary& operator=(const SecretLibrary&) = delete;

    template <typename F>
    bool Bind(F& f, const char* name)
    {
        f = reinterpret_cast<F>(dlsym(handle_, name));
        return f != nullptr;
    }
    void* handle_ = nullptr;
};

// Whether a session bus can be there at all: without one, libsecret is not even loaded.
bool SessionBusPresent()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) {
        // A bus named by a socket path that does not exist cannot answer.
        const std::string text = address;
        const std::string prefix = "unix:path=";
        if (text.rfind(prefix, 0) == 0) {
            std::string path = text.substr(prefix.size());
            path = path.substr(0, path.find(','));
            std::error_code ec;
            return std::filesystem::exists(path, ec);
        }
        return true;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

// Runs one libsecret call with a cancellable that a watchdog cancels after the timeout, and says
// whether it had to.
template <typename Call>
auto WithTimeout(SecretLibrary& lib, bool& timedOut, Call call)
{
    GCancellable* cancellable = lib.newCancellable();
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    timedOut = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!done.wait_for(lock, kSecretServiceTimeout, [&] { return finished; })) {
            timedOut = true;
            lib.cancel(cancellable);
        }
    });
    struct Join {
        std::thread& t;
        std::mutex& m;
        std::condition_variable& c;
        bool& f;
        ~Join()
        {
            {
                std::lock_guard lock(m);
                f = true;
            }
            c.notify_all();
            t.join();
        }
    };
    struct Unref {
        SecretLibrary& lib;
        GCancellable* c;
        ~Unref() { lib.unref(c); }
    } unrefLater{lib, cancellable};
    Join joinLater{watchdog, mutex, done, finished};
    return call(cancellable);
}

// What ServiceProblem() says after a libsecret call; frees the call's error and clears it.
std::string Problem(SecretLibrary& lib, GError*& error, bool timedOut)
{
    std::string problem;
    if (timedOut)
        problem = "no Secret Service answered within " + std::to_string(kSecretServiceTimeout.count()) + " s";
    else if (error)
        problem = std::string("the Secret Service refused (")
                  + (error->message && *error->message ? error->message : "no reason given") + ")";
    if (error)
        lib.freeError(error);
    error = nullptr;
    return problem;
}

// Whether the service still holds the account's item (nothing is unlocked to find out): "the
// Secret Service keeps it locked" or "the Secret Service still keeps it" when it does, else a
// problem of the search, else "".
std::string StillKept(SecretLibrary& lib, const std::string& profile, const std::string& account)
{
    if (!lib.searchPaths)
        return {};
    GError* error = nullptr;
    bool timedOut = false;
    const std::string kept = WithTimeout(lib, timedOut, [&](GCancellable* c) {
        SecretService* service = lib.getService(SECRET_SERVICE_NONE, c, &error);
        if (!service)
            return std::string();
        GHashTable* attributes =
            lib.buildAttributes(&kSchema, "profile", profile.c_str(), "account", account.c_str(), nullptr);
        gchar** unlocked = nullptr;
        gchar** locked = nullptr;
        std::string found;
        if (attributes && lib.searchPaths(service, &kSchema, attributes, c, &unlocked, &locked, &error)) {
            if (locked && *locked)
                found = "the Secret Service keeps it locked";
            else if (unlocked && *unlocked)
                found = "the Secret Service still keeps it";
        }
        lib.freeStrings(unlocked);
        lib.freeStrings(locked);
        if (attributes)
            lib.unrefTable(attributes);
        lib.unref(service);
        return found;
    });
    const std::string problem = Problem(lib, error, timedOut);
    return kept.empty() ? problem : kept;
}

SecretLibrary* SecretService()
{
    if (!SessionBusPresent())
        return nullptr;
    SecretLibrary& lib = SecretLibrary::Get();
    return lib.Usable() ? &lib : nullptr;
}

// --- the file ---------------------------------------------------------------------------------

std::string Hex(const std::string& text)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

std::optional<std::string> Unhex(const std::string& text)
{
    if (text.size() % 2)
        return std::nullopt;
    auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : (c >= 'a' && c <= 'f' ? c - 'a' + 10 : (c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1));
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = digit(text[i]), lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

std::string FoldName(const std::string& name)
{
    std::string out = name;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Account name (folded) -> password; lines "hex(name) hex(password)".
std::map<std::string, std::string> ReadFile(const std::string& path)
{
    std::map<std::string, std::string> entries;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string name, password;
        if (!(fields >> name >> password))
            continue;
        const auto n = Unhex(name);
        const auto p = Unhex(password == "-" ? std::string() : password);
        if (n && p)
            entries[*n] = *p;
    }
    return entries;
}

// Written to a new file of mode 0600 and renamed over the old one, so that the password is never
// in a file anyone else may read, not even for a moment.
void WriteFile(const std::string& path, const std::map<std::string, std::string>& entries)
{
    if (entries.empty()) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        return;
    }
    std::string text;
    for (const auto& [name, password] : entries)
        text += Hex(name) + " " + (password.empty() ? std::string("-") : Hex(password)) + "\n";
    const std::string temporary = path + ".new";
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw StoreError(VEX_E_STORE, "Cannot create the password file \"" + path + "\"");
    bool written = ::fchmod(fd, 0600) == 0;
    std::size_t done = 0;
    while (written && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        if (written)
            done += static_cast<std::size_t>(n);
    }
    written = ::fsync(fd) == 0 && written;
    written = ::close(fd) == 0 && written;
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        throw StoreError(VEX_E_STORE, "Cannot write the password file \"" + path + "\"");
    }
}

} // namespace

namespace {

// The profile as the Secret Service's items name it: one spelling per profile file, so that a
// relative VEXSTORE_PROFILE used from two folders never shares the items of two profiles.
std::string ServiceKey(const std::string& profilePath)
{
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(profilePath, ec);
    return ec ? profilePath : absolute.lexically_normal().string();
}

} // namespace

AccountPasswords::AccountPasswords(std::string profilePath)
    : profilePath_(std::move(profilePath)), serviceKey_(ServiceKey(profilePath_))
{
}

std::string AccountPasswords::FilePath() const
{
    return profilePath_ + ".passwords";
}

PasswordPlace AccountPasswords::Store(const std::string& account, const std::string& password)
{
    serviceProblem_.clear();
    const std::string name = FoldName(account);
    if (SecretLibrary* lib = SecretService()) {
        GError* error = nullptr;
        bool timedOut = false;
        const std::string label = "Vexora calendar store account " + account;
        const gboolean stored = WithTimeout(*lib, timedOut, [&](GCancellable* c) {
            return lib->store(&kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(), c, &error, "profile",
                              serviceKey_.c_str(), "account", name.c_str(), nullptr);
        });
        serviceProblem_ = Problem(*lib, error, timedOut);
        if (stored) {
            serviceProblem_.clear();
            // A password kept in the file before goes away.
            auto entries = ReadFile(FilePath());
            if (entries.erase(name))
                WriteFile(FilePath(), entries);
            return PasswordPlace::SecretService;
        }
        if (serviceProblem_.empty())
            serviceProblem_ = "the Secret Service refused (no reason given)";
    }
    auto entries = ReadFile(FilePath());
    entries[name] = password;
    WriteFile(FilePath(), entries);
    return PasswordPlace::File;
}

std::optional<std::string> AccountPasswords::Find(const std::string& account)
{
    serviceProblem_.clear();
    const std::string name = FoldName(account);
    const auto entries = ReadFile(FilePath());
    if (const auto found = entries.find(name); found != entries.end())
        return found->second;
    if (SecretLibrary* lib = SecretService()) {
        GError* error = nullptr;
        bool timedOut = false;
        gchar* secret = WithTimeout(*lib, timedOut, [&](GCancellable* c) {
            return lib->lookup(&kSchema, c, &error, "profile", serviceKey_.c_str(), "account", name.c_str(), nullptr);
        });
        serviceProblem_ = Problem(*lib, error, timedOut);
        if (secret) {
            serviceProblem_.clear();
            std::string password = secret;
            lib->free(secret);
            return password;
        }
        // Nothing readable: a password kept in a locked keyring (the lookup could not prompt for
        // it to be unlocked) is worth telling apart from none at all.
        if (serviceProblem_.empty())
            serviceProblem_ = StillKept(*lib, serviceKey_, name);
    }
    return std::nullopt;
}

void AccountPasswords::Forget(const std::string& account)
{
    serviceProblem_.clear();
    const std::string name = FoldName(account);
    auto entries = ReadFile(FilePath());
    if (entries.erase(name))
        WriteFile(FilePath(), entries);
    if (SecretLibrary* lib = SecretService()) {
        GError* error = nullptr;
        bool timedOut = false;
        WithTimeout(*lib, timedOut, [&](GCancellable* c) {
            return lib->clear(&kSchema, c, &error, "profile", serviceKey_.c_str(), "account", name.c_str(), nullptr);
        });
        serviceProblem_ = Problem(*lib, error, timedOut);
        // A locked keyring lets nothing be cleared and does not say so.
        if (serviceProblem_.empty())
            serviceProblem_ = StillKept(*lib, serviceKey_, name);
    }
}

} // namespace vexstore

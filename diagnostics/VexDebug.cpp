#include "diagnostics/VexDebug.h"

#include "platform/Exceptions.h"
#include "tasks/TaskLog.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <ucontext.h>

// AddressSanitizer wants to hear of every throw before the stack unwinds; its own interceptor
// of the throw is bypassed by ours, so we tell it ourselves when it is linked in.
extern "C" void __asan_handle_no_return() __attribute__((weak));

namespace ostrel {
namespace {

std::atomic<TLogFile*> g_log{nullptr};
// Serialises the log between threads that throw at the same time.
std::timed_mutex g_logMutex;
// Set while this thread runs the notifier: an exception thrown inside it is not logged again.
thread_local bool t_inNotifier = false;

constexpr std::array<int, 4> kCrashSignals = {SIGSEGV, SIGFPE, SIGBUS, SIGILL};
struct sigaction g_previousActions[kCrashSignals.size()];
bool g_signalsInstalled = false;

// An alternate stack, so that a stack overflow can still be logged.
alignas(16) char g_altStack[256 * 1024];
bool g_altStackInstalled = false;

std::string DemangledTypeName(const std::type_info* type)
{
    if (!type)
        return "unknown";
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), &std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type->name());
}

class TNotifierScope {
public:
    TNotifierScope() { t_inNotifier = true; }
    ~TNotifierScope() { t_inNotifier = false; }
    TNotifierScope(const TNotifierScope&) = delete;
    TNotifierScope& operator=(const TNotifierScope&) = delete;
};

void NotifyThrow(void* object, std::type_info* type, const void* raiseAddress) noexcept
{
    if (t_inNotifier || !g_log.load(std::memory_order_acquire))
        return;
    TNotifierScope scope;
    try {
        LogException(DescribeThrownObject(object, type), raiseAddress, false);
    } catch (...) {
        // Nothing the logger does may replace the exception being thrown.
    }
}

struct TSignalException {
    const char* className;
    std::string message;
};

TSignalException DescribeSignal(int signal, const siginfo_t* info, const void* pc)
{
    char text[160];
    const auto at = reinterpret_cast<std::uintptr_t>(pc);
    switch (signal) {
    case SIGSEGV:
        std::snprintf(text, sizeof text, "Access violation at address %016zX accessing address %016zX",
                      static_cast<std::size_t>(at), reinterpret_cast<std::size_t>(info ? info->si_addr : nullptr));
        return {"EAccessViolation", text};
    case SIGBUS:
        std::snprintf(text, sizeof text, "Bus error at address %016zX accessing address %016zX",
                      static_cast<std::size_t>(at), reinterpret_cast<std::size_t>(info ? info->si_addr : nullptr));
        return {"EBusError", text};
    case SIGFPE:
        if (info && info->si_code == FPE_INTDIV)
            return {"EDivByZero", "Division by zero"};
        if (info && info->si_code == FPE_INTOVF)
            return {"EIntOverflow", "Integer overflow"};
        return {"EMathError", "Floating point error"};
    default:
        std::snprintf(text, sizeof text, "Illegal instruction at address %016zX", static_cast<std::size_t>(at));
        return {"EIllegalInstruction", text};
    }
}

const void* FaultingInstruction(void* context)
{
    if (!context)
        return nullptr;
    auto* uc = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
    return reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return reinterpret_cast<const void*>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return nullptr;
#endif
}

std::size_t SignalSlot(int signal)
{
    for (std::size_t i = 0; i < kCrashSignals.size(); ++i) {
        if (kCrashSignals[i] == signal)
            return i;
    }
    return 0;
}

void CrashHandler(int signal, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    // The process ends the way it would have without us: the previous action comes back and
    // the signal is raised again once this handler returns (a fault also recurs by itself).
    sigaction(signal, &g_previousActions[SignalSlot(signal)], nullptr);
    TLogFile* log = g_log.load(std::memory_order_acquire);
    if (log && !t_inNotifier) {
        TNotifierScope scope;
        try {
            const void* pc = FaultingInstruction(context);
            TSignalException e = DescribeSignal(signal, info, pc);
            TRaisedException raised{e.className, e.message, true};
            LogException(raised, pc, true);
        } catch (...) {
        }
    }
    if (!info || info->si_code <= 0)
        raise(signal); // sent by kill(): nothing recurs on return
    errno = savedErrno;
}

void InstallCrashHandlers()
{
    if (g_signalsInstalled)
        return;
    stack_t current {};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        stack_t ours {};
        ours.ss_sp = g_altStack;
        ours.ss_size = sizeof g_altStack;
        g_altStackInstalled = sigaltstack(&ours, nullptr) == 0;
    }
    struct sigaction action {};
    action.sa_sigaction = CrashHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kCrashSignals.size(); ++i)
        sigaction(kCrashSignals[i], &action, &g_previousActions[i]);
    g_signalsInstalled = true;
}

void RemoveCrashHandlers()
{
    if (!g_signalsInstalled)
        return;
    for (std::size_t i = 0; i < kCrashSignals.size(); ++i)
        sigaction(kCrashSignals[i], &g_previousActions[i], nullptr);
    g_signalsInstalled = false;
    if (g_altStackInstalled) {
        stack_t off {};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        g_altStackInstalled = false;
    }
}

using TCxaThrow = void (*)(void*, std::type_info*, void (*)(void*));

TCxaThrow RealCxaThrow() noexcept
{
    static const TCxaThrow real = reinterpret_cast<TCxaThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
    return real;
}

} // namespace

TRaisedException DescribeThrownObject(void* object, const std::type_info* type)
{
    TRaisedException raised;
    raised.className = DemangledTypeName(type);
    void* adjusted = object;
    // The same test a "catch (const std::exception&)" makes, done before anything is caught.
    if (type && object && typeid(std::exception).__do_catch(type, &adjusted, 1)) {
        const auto* base = static_cast<const std::exception*>(adjusted);
        raised.className = ExceptionClassName(*base);
        if (raised.className == std::string("std::exception"))
            raised.className = DemangledTypeName(type);
        raised.message = base->what();
        raised.hasMessage = true;
    }
    return raised;
}

void LogException(TLogFile& log, const TRaisedException& exception, const void* raiseAddress, bool osException)
{
    std::string head = "Exception " + exception.className;
    if (exception.hasMessage)
        head += ": " + exception.message;
    if (osException)
        head += " (OS Exception)";
    const std::string location = FormatLocationLine(GetLocationInfo(raiseAddress));

    log.BeginUpdate();
    try {
        log.Add("", "");
        log.Add(head, "");
        log.Add(location, "");
        log.Add("", "");
    } catch (...) {
        log.EndUpdate();
        throw;
    }
    log.EndUpdate();
}

void LogException(const TRaisedException& exception, const void* raiseAddress, bool osException)
{
    TLogFile* log = g_log.load(std::memory_order_acquire);
    if (!log)
        return;
    // A crash while another thread holds the log must still end the process: wait a little only.
    std::unique_lock lock(g_logMutex, std::defer_lock);
    if (!lock.try_lock_for(std::chrono::seconds(2)))
        return;
    LogException(*log, exception, raiseAddress, osException);
}

void LogInformation(const std::string& text)
{
    TLogFile* log = g_log.load(std::memory_order_acquire);
    if (!log)
        return;
    std::unique_lock lock(g_logMutex, std::defer_lock);
    if (!lock.try_lock_for(std::chrono::seconds(2)))
        return;
    log->Add(text, "", TLogSeverity::Information);
}

void RegisterLogException(TLogFile& log)
{
    RealCxaThrow(); // resolved now, not in the middle of the first throw
    g_log.store(&log, std::memory_order_release);
    ConnectTaskLog(&LogInformation);
    InstallCrashHandlers();
}

void UnregisterLogException()
{
    RemoveCrashHandlers();
    ConnectTaskLog(nullptr);
    g_log.store(nullptr, std::memory_order_release);
    // A throw logging on another thread finishes before the log may go away.
    std::lock_guard lock(g_logMutex);
}

bool IsLogExceptionRegistered() noexcept
{
    return g_log.load(std::memory_order_acquire) != nullptr;
}

} // namespace ostrel

// Every throw in the process passes through here first: the executable's definition comes
// before the C++ runtime's in symbol lookup, so shared libraries reach it too.
namespace __cxxabiv1 {
extern "C" void __cxa_throw(void* object, std::type_info* type, void (*destructor)(void*))
{
    // The return address points past the call; one byte back is still the throwing statement.
    const auto* raiseAddress = static_cast<const char*>(__builtin_return_address(0)) - 1;
    ostrel::NotifyThrow(object, type, raiseAddress);
    if (__asan_handle_no_return)
        __asan_handle_no_return();
    ostrel::TCxaThrow real = ostrel::RealCxaThrow();
    if (!real)
        std::abort();
    real(object, type, destructor);
    __builtin_unreachable();
}
} // namespace __cxxabiv1

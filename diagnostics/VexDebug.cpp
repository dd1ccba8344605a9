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
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

// AddressSanitizer wants to hear of every throw before the stack unwinds; its own interceptor
// of the throw is bypassed by ours, so we tell it ourselves when it is linked in.
extern "C" void __asan_handle_no_return() __attribute__((weak));
// The sanitizer is told when the crash handler moves to a stack of its own and back.
extern "C" void __sanitizer_start_switch_fiber(void** fakeStackSave, const void* bottom, std::size_t size)
    __attribute__((weak));
extern "C" void __sanitizer_finish_switch_fiber(void* fakeStackSave, const void** bottomOld, std::size_t* sizeOld)
    __attribute__((weak));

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

// An alternate stack for the thread that registers the log, when it has none, so that a stack
// overflow still reaches the handler. The handler only enters on it (whoever's it is, however
// small): the logging runs on the crash stack below.
alignas(16) char g_altStack[64 * 1024];
bool g_altStackInstalled = false;

// The stack the crash is logged on: the debug information lookup and the log file need far more
// than an alternate stack is sure to have (the sanitizer's is small, and a signal frame with
// large vector registers takes several KiB of it). A guard page below it turns an overflow into
// a fault inside the handler, which ends the process like any other. Mapped once, for the
// lifetime of the process: a crash may come at any moment, also while the log is removed.
constexpr std::size_t kCrashStackSize = 2 * 1024 * 1024;
void* g_crashStack = nullptr; // lowest usable byte; the guard page lies below

// A crash handler must never turn a crash into a hang (it allocates, and a crash inside malloc
// can deadlock it): this long after entering it the process ends with the original signal.
constexpr unsigned kCrashWatchdogSeconds = 5;

// The signal being handled; 0 while no crash is. Only one crash is handled: a crash on another
// thread meanwhile ends the process with the first one's signal (or, in the moment before the
// handler has taken the crash signals over, waits for the first handler or its watchdog).
std::atomic<int> g_crashSignal{0};

// What the logging on the crash stack works on, and the contexts it switches between (kept out
// of the entry stack, which may be small).
struct TCrash {
    int signal = 0;
    siginfo_t* info = nullptr;
    void* context = nullptr;
};
TCrash g_crash;
ucontext_t g_handlerContext;
ucontext_t g_crashContext;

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

void CrashHandler(int signal, siginfo_t* info, void* context);

// Ends the process now with the signal being handled, as it would have ended without us: the
// default action comes back, the signal is let through and raised. Async-signal-safe.
[[noreturn]] void EndWithCrashSignal() noexcept
{
    int signal = g_crashSignal.load();
    if (signal == 0)
        signal = SIGABRT;
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(signal, &byDefault, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    _exit(128 + signal); // not reached: the default action of every crash signal ends the process
}

// The watchdog expired, or the handler itself faulted.
void CrashHandlerFailed(int) noexcept
{
    EndWithCrashSignal();
}

void ArmCrashWatchdog() noexcept
{
    struct sigaction expiry {};
    expiry.sa_handler = CrashHandlerFailed;
    expiry.sa_flags = SA_ONSTACK;
    sigfillset(&expiry.sa_mask);
    sigaction(SIGALRM, &expiry, nullptr);
    // This thread may block the alarm; then it would go to another thread or to none.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGALRM);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    alarm(kCrashWatchdogSeconds);
}

// From here on a fault of another crash signal ends the process with the original one (the
// original itself is blocked while its handler runs: the kernel ends the process with it).
void EndOnFaultInsideHandler() noexcept
{
    struct sigaction fatal {};
    fatal.sa_handler = CrashHandlerFailed;
    fatal.sa_flags = SA_ONSTACK;
    sigfillset(&fatal.sa_mask);
    for (int signal : kCrashSignals)
        sigaction(signal, &fatal, nullptr);
}

void InstallCrashActions()
{
    struct sigaction action {};
    action.sa_sigaction = CrashHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : kCrashSignals)
        sigaction(signal, &action, nullptr);
}

void LogCrash() noexcept
{
    TNotifierScope scope;
    try {
        const void* pc = FaultingInstruction(g_crash.context);
        TSignalException e = DescribeSignal(g_crash.signal, g_crash.info, pc);
        TRaisedException raised{e.className, e.message, true};
        LogException(raised, pc, true);
    } catch (...) {
    }
}

// Runs on the crash stack, entered from the handler by swapcontext; returns to the handler
// through uc_link.
void CrashStackEntry() noexcept
{
    const void* handlerStackBottom = nullptr;
    std::size_t handlerStackSize = 0;
    if (__sanitizer_finish_switch_fiber)
        __sanitizer_finish_switch_fiber(nullptr, &handlerStackBottom, &handlerStackSize);
    LogCrash();
    if (__sanitizer_start_switch_fiber)
        __sanitizer_start_switch_fiber(nullptr, handlerStackBottom, handlerStackSize);
}

// Logs the crash on the crash stack and comes back to the stack the handler was entered on.
void LogCrashOnCrashStack() noexcept
{
    if (getcontext(&g_crashContext) != 0)
        return;
    g_crashContext.uc_stack.ss_sp = g_crashStack;
    g_crashContext.uc_stack.ss_size = kCrashStackSize;
    g_crashContext.uc_link = &g_handlerContext;
    makecontext(&g_crashContext, CrashStackEntry, 0);
    void* fakeStack = nullptr;
    if (__sanitizer_start_switch_fiber)
        __sanitizer_start_switch_fiber(&fakeStack, g_crashStack, kCrashStackSize);
    swapcontext(&g_handlerContext, &g_crashContext);
    if (__sanitizer_finish_switch_fiber)
        __sanitizer_finish_switch_fiber(fakeStack, nullptr, nullptr);
}

void CrashHandler(int signal, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    int idle = 0;
    if (!g_crashSignal.compare_exchange_strong(idle, signal)) {
        // Another thread is handling a crash: it, or its watchdog, ends the process.
        for (;;)
            pause();
    }
    ArmCrashWatchdog();
    EndOnFaultInsideHandler();
    TLogFile* log = g_log.load(std::memory_order_acquire);
    if (log && !t_inNotifier && g_crashStack) {
        g_crash = TCrash{signal, info, context};
        LogCrashOnCrashStack();
    }
    // The process ends the way it would have without us: the previous action comes back and
    // the signal is raised again once this handler returns (a fault also recurs by itself).
    // The watchdog stays armed in case that action blocks.
    const struct sigaction& previous = g_previousActions[SignalSlot(signal)];
    sigaction(signal, &previous, nullptr);
    const bool sent = !info || info->si_code <= 0;
    if (sent && !(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) {
        // Sent by kill() to a process that ignores it: the process goes on, and so do we.
        alarm(0);
        InstallCrashActions();
        g_crashSignal.store(0);
    } else if (sent) {
        raise(signal); // nothing recurs on return
    }
    errno = savedErrno;
}

void InstallCrashHandlers()
{
    if (g_signalsInstalled)
        return;
    if (!g_crashStack) {
        const long page = sysconf(_SC_PAGESIZE);
        const std::size_t guard = page > 0 ? static_cast<std::size_t>(page) : 4096;
        void* mapping = mmap(nullptr, guard + kCrashStackSize, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mapping != MAP_FAILED) {
            if (mprotect(mapping, guard, PROT_NONE) == 0)
                g_crashStack = static_cast<char*>(mapping) + guard;
            else
                munmap(mapping, guard + kCrashStackSize);
        }
    }
    stack_t current {};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        stack_t ours {};
        ours.ss_sp = g_altStack;
        ours.ss_size = sizeof g_altStack;
        g_altStackInstalled = sigaltstack(&ours, nullptr) == 0;
    }
    for (std::size_t i = 0; i < kCrashSignals.size(); ++i)
        sigaction(kCrashSignals[i], nullptr, &g_previousActions[i]);
    InstallCrashActions();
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

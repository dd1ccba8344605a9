// Every exception thrown while the notifier is registered reaches the error log at the moment
// of throwing, with the location of the throw; crashes are logged before the process ends.
#include "diagnostics/VexDebug.h"
#include "platform/Exceptions.h"
#include "tasks/TaskLog.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <dlfcn.h>
#include <memory>
#include <cstdint>
#include <mutex>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define OSTREL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OSTREL_TEST_ASAN 1
#endif
#endif

namespace ostrel {
namespace {

using testing::ReadFile;
using testing::TempDir;

constexpr int kConvertThrowLine = __LINE__ + 3;
[[gnu::noinline]] void ThrowConvertError()
{
    throw EConvertError("'x > y' is not a valid integer value");
}

// The procedure is named without its parameter list, even where the name itself has parentheses.
struct TThrower {
    [[gnu::noinline]] void operator()(const std::string& text) const { throw std::invalid_argument(text); }
};

struct TPlainValue {
    int code;
};

[[gnu::noinline]] void ThrowPlainValue()
{
    throw TPlainValue{7};
}

// Registers a log for one test and always removes it again.
class TRegisteredLog {
public:
    explicit TRegisteredLog(const std::string& file)
    {
        log.SetTimeSource([] { return std::string("T"); });
        if (!file.empty()) {
            log.SetFileName(file);
            log.SetAutoSave(true);
        }
        RegisterLogException(log);
    }
    ~TRegisteredLog() { UnregisterLogException(); }
    TRegisteredLog(const TRegisteredLog&) = delete;
    TRegisteredLog& operator=(const TRegisteredLog&) = delete;

    std::vector<std::string> Titles() const
    {
        std::vector<std::string> titles;
        for (std::size_t i = 0; i < log.Count(); ++i)
            titles.push_back(log.Record(i).title);
        return titles;
    }

    TLogFile log;
};

TEST(FormatLocationLine, FillsTheTemplateInOrder)
{
    EXPECT_EQ(FormatLocationLine(TLocationInfo()),
              "  Exception occured at $0000000000000000 (Module \"\", Procedure \"\", Unit \"\", Line 0)");
    TLocationInfo info;
    info.address = reinterpret_cast<const void*>(std::uintptr_t{0x4a2bc});
    info.unitName = "SettingsStore";
    info.procedureName = "ostrel::TXMLStorage::Flush()";
    info.sourceName = "SettingsStore.cpp";
    info.lineNumber = -12;
    EXPECT_EQ(FormatLocationLine(info),
              "  Exception occured at $000000000004A2BC (Module \"SettingsStore\", Procedure "
              "\"ostrel::TXMLStorage::Flush()\", Unit \"SettingsStore.cpp\", Line -12)");
}

TEST(GetLocationInfo, AddressOutsideAnyCodeGivesZerosAndEmptyNames)
{
    for (std::uintptr_t address : {std::uintptr_t{0}, std::uintptr_t{0x10}}) {
        TLocationInfo info = GetLocationInfo(reinterpret_cast<const void*>(address));
        EXPECT_EQ(info.address, nullptr);
        EXPECT_EQ(info.unitName, "");
        EXPECT_EQ(info.procedureName, "");
        EXPECT_EQ(info.sourceName, "");
        EXPECT_EQ(info.lineNumber, 0);
    }
}

TEST(LogException, AddsFourRecordsWithTheHeadAndTheLocation)
{
    struct Case {
        TRaisedException raised;
        bool os;
        const char* head;
    };
    const Case cases[] = {
        {{"EConvertError", "bad", true}, false, "Exception EConvertError: bad"},
        {{"int", "", false}, false, "Exception int"},
        {{"EAccessViolation", "Access violation", true}, true, "Exception EAccessViolation: Access violation (OS Exception)"},
        {{"EIllegalInstruction", "", false}, true, "Exception EIllegalInstruction (OS Exception)"},
    };
    for (const Case& c : cases) {
        TLogFile log;
        log.SetTimeSource([] { return std::string("T"); });
        LogException(log, c.raised, nullptr, c.os);
        ASSERT_EQ(log.Count(), 4u);
        EXPECT_EQ(log.Record(0).title, "");
        EXPECT_EQ(log.Record(1).title, c.head);
        EXPECT_EQ(log.Record(2).title, FormatLocationLine(TLocationInfo()));
        EXPECT_EQ(log.Record(3).title, "");
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(log.Record(i).severity, TLogSeverity::Error);
            EXPECT_EQ(log.Record(i).description, "");
        }
    }
}

TEST(DescribeThrownObject, NamesTheClassAndTakesTheMessageOfStandardExceptions)
{
    EConvertError convert("no number");
    TRaisedException a = DescribeThrownObject(&convert, &typeid(EConvertError));
    EXPECT_EQ(a.className, "EConvertError");
    EXPECT_TRUE(a.hasMessage);
    EXPECT_EQ(a.message, "no number");

    std::out_of_range range("index 3");
    TRaisedException b = DescribeThrownObject(&range, &typeid(std::out_of_range));
    EXPECT_EQ(b.className, "std::out_of_range");
    EXPECT_EQ(b.message, "index 3");

    TPlainValue plain{1};
    TRaisedException c = DescribeThrownObject(&plain, &typeid(TPlainValue));
    EXPECT_EQ(c.className, "ostrel::(anonymous namespace)::TPlainValue");
    EXPECT_FALSE(c.hasMessage);
}

TEST(ExceptionCapture, ThrowIsLoggedWithItsFunctionFileAndLineEvenWhenCaught)
{
    TempDir folder;
    const std::string file = folder.File("error.log");
    TRegisteredLog registered(file);
    try {
        ThrowConvertError();
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        // The exception itself arrives unchanged.
        EXPECT_STREQ(e.what(), "'x > y' is not a valid integer value");
    }
    const std::vector<std::string> titles = registered.Titles();
    ASSERT_EQ(titles.size(), 4u);
    EXPECT_EQ(titles[1], "Exception EConvertError: 'x > y' is not a valid integer value");
    const std::string& location = titles[2];
    EXPECT_NE(location.find("(Module \"ExceptionCaptureTest\", Procedure \"ostrel::(anonymous namespace)::ThrowConvertError\", "
                            "Unit \"ExceptionCaptureTest.cpp\", Line " + std::to_string(kConvertThrowLine) + ")"),
              std::string::npos)
        << location;
    EXPECT_EQ(location.find("$0000000000000000"), std::string::npos) << location;
    // The file has the four lines, ">" doubled.
    EXPECT_EQ(ReadFile(file).substr(0, 86),
              "[T]Error>>\r\n[T]Error>Exception EConvertError: 'x >> y' is not a valid integer value>\r\n");
}

TEST(ExceptionCapture, ObjectsOfEveryKindAndThrowsInsideTheRuntimeAreLogged)
{
    TRegisteredLog registered("");
    try {
        ThrowPlainValue();
    } catch (const TPlainValue&) {
    }
    try {
        std::vector<int> empty;
        (void)empty.at(3); // thrown inside the C++ runtime library
    } catch (const std::out_of_range&) {
    }
    try {
        throw 42;
    } catch (int) {
    }
    try {
        TThrower()("call operator");
    } catch (const std::invalid_argument&) {
    }
    const std::vector<std::string> titles = registered.Titles();
    ASSERT_EQ(titles.size(), 16u);
    EXPECT_NE(titles[14].find("Procedure \"ostrel::(anonymous namespace)::TThrower::operator()\", Unit"), std::string::npos)
        << titles[14];
    EXPECT_EQ(titles[1], "Exception ostrel::(anonymous namespace)::TPlainValue");
    EXPECT_EQ(titles[5].rfind("Exception std::out_of_range: vector::_M_range_check", 0), 0u) << titles[5];
    EXPECT_EQ(titles[9], "Exception int");
    EXPECT_NE(titles[10].find("Procedure \"ostrel::(anonymous namespace)::ExceptionCapture_ObjectsOfEveryKind"),
              std::string::npos)
        << titles[10];
}

TEST(ExceptionCapture, ThrowInAModuleLoadedLaterIsLoggedWithItsLocation)
{
    TRegisteredLog registered("");
    // Loaded after the log was registered and its first lookup made.
    try {
        ThrowConvertError();
    } catch (const EConvertError&) {
    }
    std::unique_ptr<void, int (*)(void*)> module(dlopen(CAPTURE_TEST_MODULE, RTLD_NOW | RTLD_LOCAL), &dlclose);
    ASSERT_TRUE(module) << dlerror();
    auto throwing = reinterpret_cast<void (*)()>(dlsym(module.get(), "CaptureTestModuleThrow"));
    auto line = reinterpret_cast<int (*)()>(dlsym(module.get(), "CaptureTestModuleThrowLine"));
    ASSERT_TRUE(throwing && line);
    try {
        throwing();
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "thrown in a module");
    }
    const std::vector<std::string> titles = registered.Titles();
    ASSERT_EQ(titles.size(), 8u);
    EXPECT_EQ(titles[5], "Exception EConvertError: thrown in a module");
    EXPECT_NE(titles[6].find("(Module \"CaptureTestModule\", Procedure \"CaptureTestModuleThrow\", Unit "
                             "\"CaptureTestModule.cpp\", Line " + std::to_string(line()) + ")"),
              std::string::npos)
        << titles[6];
}

TEST(ExceptionCapture, FailedLogWriteNeitherReentersNorReplacesTheException)
{
    TempDir folder;
    TRegisteredLog registered(folder.File("no-such-folder/error.log"));
    try {
        ThrowConvertError();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'x > y' is not a valid integer value");
    } catch (...) {
        FAIL() << "the exception was replaced";
    }
    // The write failure raised inside the logger was not logged again.
    EXPECT_EQ(registered.log.Count(), 4u);
    EXPECT_FALSE(registered.log.LastWriteError().empty());
}

TEST(ExceptionCapture, NothingIsLoggedAfterRemoval)
{
    TLogFile log;
    RegisterLogException(log);
    EXPECT_TRUE(IsLogExceptionRegistered());
    UnregisterLogException();
    EXPECT_FALSE(IsLogExceptionRegistered());
    try {
        ThrowConvertError();
    } catch (const EConvertError&) {
    }
    EXPECT_EQ(log.Count(), 0u);
}

// The tasks' notes reach the registered log as information records, one line each, and go
// nowhere once it is removed.
TEST(ExceptionCapture, TaskNotesAreLoggedAsInformation)
{
    TempDir dir;
    {
        TRegisteredLog registered(dir.File("error.log"));
        LogTaskInformation("Time zone \"A\" is defined differently");
        ASSERT_EQ(registered.log.Count(), 1u);
        EXPECT_EQ(registered.log.Record(0).severity, TLogSeverity::Information);
        EXPECT_EQ(registered.log.Record(0).title, "Time zone \"A\" is defined differently");
        EXPECT_EQ(ReadFile(dir.File("error.log")), "[T]Information>Time zone \"A\" is defined differently>\r\n");
    }
    // The log above is gone: a note now must not reach it (the sanitizer build would catch it).
    LogTaskInformation("not logged");
    EXPECT_EQ(ReadFile(dir.File("error.log")), "[T]Information>Time zone \"A\" is defined differently>\r\n");
}

TEST(ExceptionCapture, ThrowsOnOtherThreadsAreLoggedToo)
{
    TRegisteredLog registered("");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 25; ++i) {
                try {
                    ThrowConvertError();
                } catch (const EConvertError&) {
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_EQ(registered.log.Count(), 400u);
    for (std::size_t i = 1; i < 400; i += 4)
        ASSERT_EQ(registered.log.Record(i).title, "Exception EConvertError: 'x > y' is not a valid integer value");
}

volatile std::uintptr_t g_badAddress = 16;

[[gnu::noinline]] void FaultNow()
{
    *reinterpret_cast<volatile int*>(g_badAddress) = 1; // a real fault
}

// The alternate stack the crashing child enters its handler on.
enum class TAltStack {
    AsItIs,   // whatever is installed: the sanitizer's own in the sanitizer build, else ours
    Smallest, // one of the test's own, of the size this processor's signal frame needs and little
              // more, with nothing mapped below it: the handler must move off it to do its work
};

// A log time source that ends inside the crash handler in a second fault, or blocks the way a
// handler does that crashed inside malloc.
enum class THandlerTrouble { None, Faults, Blocks };

// Where the child's handler would write beyond its small stack, there is nothing mapped.
void InstallSmallestAltStack()
{
    long minimum = 2048;
#ifdef _SC_MINSIGSTKSZ
    minimum = std::max(minimum, sysconf(_SC_MINSIGSTKSZ));
#endif
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t size = (static_cast<std::size_t>(minimum) + 16 * 1024 + page - 1) / page * page;
    char* mapping = static_cast<char*>(
        mmap(nullptr, page + size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (mapping == MAP_FAILED || mprotect(mapping, page, PROT_NONE) != 0)
        _exit(90);
    stack_t small {};
    small.ss_sp = mapping + page;
    small.ss_size = size;
    if (sigaltstack(&small, nullptr) != 0)
        _exit(91);
}

struct TChildEnd {
    int status = 0;
    bool ended = false; // false: still running after the generous bound, and killed
};

// Runs the crash in a child process registered on a log file and waits for it to end; a child
// that has not ended after a minute is killed (the bound only keeps a broken handler from
// hanging the test run: the watchdog ends it after a few seconds).
[[gnu::noinline]] TChildEnd CrashInChild(const std::string& file, int signal, TAltStack altStack = TAltStack::AsItIs,
                                         THandlerTrouble trouble = THandlerTrouble::None)
{
    pid_t child = fork();
    if (child == 0) {
        static std::mutex held;
        TLogFile log;
        if (trouble == THandlerTrouble::Faults)
            log.SetTimeSource([] {
                FaultNow();
                return std::string("T");
            });
        if (trouble == THandlerTrouble::Blocks)
            log.SetTimeSource([] {
                held.lock(); // already held: never returns
                return std::string("T");
            });
        held.lock();
        log.SetFileName(file);
        log.SetAutoSave(true);
        RegisterLogException(log);
        if (altStack == TAltStack::Smallest)
            InstallSmallestAltStack();
        if (signal == SIGSEGV)
            FaultNow();
        else
            raise(signal);
        _exit(0);
    }
    TChildEnd end;
    for (int waited = 0; waited < 600; ++waited) {
        if (waitpid(child, &end.status, WNOHANG) == child) {
            end.ended = true;
            return end;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(child, SIGKILL);
    waitpid(child, &end.status, 0);
    return end;
}

bool EndedBy(const TChildEnd& end, int signal)
{
    return end.ended && WIFSIGNALED(end.status) && WTERMSIG(end.status) == signal;
}

TEST(ExceptionCapture, CrashIsLoggedAsOsExceptionAndStillEndsTheProcess)
{
    struct Case {
        int signal;
        const char* head;
    };
    const Case cases[] = {
        {SIGSEGV, "Exception EAccessViolation: Access violation at address "},
        {SIGFPE, "Exception EMathError: Floating point error (OS Exception)"},
        {SIGBUS, "Exception EBusError: Bus error at address "},
        {SIGILL, "Exception EIllegalInstruction: Illegal instruction at address "},
    };
    for (TAltStack altStack : {TAltStack::AsItIs, TAltStack::Smallest}) {
        for (const Case& c : cases) {
            SCOPED_TRACE("signal " + std::to_string(c.signal) + (altStack == TAltStack::Smallest ? ", smallest alternate stack" : ""));
            TempDir folder;
            const std::string file = folder.File("error.log");
            const TChildEnd end = CrashInChild(file, c.signal, altStack);
#ifdef OSTREL_TEST_ASAN
            // The sanitizer's own handler comes back and ends the process its way (on the
            // smallest stack it may not fit, and the kernel ends the process).
            EXPECT_TRUE(end.ended && (WIFSIGNALED(end.status) || (WIFEXITED(end.status) && WEXITSTATUS(end.status) != 0)))
                << "status " << end.status;
            if (altStack == TAltStack::AsItIs)
                EXPECT_TRUE(EndedBy(end, c.signal) || (WIFEXITED(end.status) && WEXITSTATUS(end.status) != 0));
#else
            EXPECT_TRUE(EndedBy(end, c.signal)) << "status " << end.status;
#endif
            std::vector<TLogRecord> records = ParseLogText(ReadFile(file));
            ASSERT_EQ(records.size(), 4u);
            EXPECT_EQ(records[1].title.rfind(c.head, 0), 0u) << records[1].title;
            EXPECT_NE(records[1].title.find(" (OS Exception)"), std::string::npos) << records[1].title;
            if (c.signal == SIGSEGV) {
                EXPECT_NE(records[1].title.find("accessing address 0000000000000010"), std::string::npos) << records[1].title;
                EXPECT_NE(records[2].title.find("Procedure \"ostrel::(anonymous namespace)::FaultNow\""), std::string::npos)
                    << records[2].title;
            }
        }
    }
}

TEST(ExceptionCapture, HandlerThatFaultsOrBlocksStillEndsTheProcessWithTheOriginalSignal)
{
    struct Case {
        int signal;
        THandlerTrouble trouble;
    };
    // A fault of the crash's own signal inside its handler ends the process by itself; another
    // one, and a handler that never returns, need the handler's care.
    const Case cases[] = {
        {SIGFPE, THandlerTrouble::Faults},
        {SIGBUS, THandlerTrouble::Faults},
        {SIGSEGV, THandlerTrouble::Blocks},
        {SIGILL, THandlerTrouble::Blocks},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("signal " + std::to_string(c.signal) + (c.trouble == THandlerTrouble::Faults ? ", faults" : ", blocks"));
        TempDir folder;
        const TChildEnd end = CrashInChild(folder.File("error.log"), c.signal, TAltStack::AsItIs, c.trouble);
        EXPECT_TRUE(end.ended) << "the crash handler hung";
        EXPECT_TRUE(EndedBy(end, c.signal)) << "status " << end.status;
    }
}

} // namespace
} // namespace ostrel

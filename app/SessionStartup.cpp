#include "app/SessionStartup.h"

#include "outlook/uRedemptionLoader.h"
#include "platform/Exceptions.h"
#include "platform/Paths.h"
#include "platform/Shell.h"

#include <cstring>
#include <exception>
#include <unistd.h>

namespace ostrel {

namespace {

constexpr const char* kStoreLibraryTail = "/Vexora/vexre64.so";

// True for the one error that means "this library cannot serve this program".
bool IsExactlyOleSysError(const std::exception& error)
{
    return std::strcmp(ExceptionClassName(error), "EOleSysError") == 0;
}

void StartCompanion(const StartupProcess& process)
{
    if (process.startProgram)
        process.startProgram(CompanionCommand(process.programPath)); // the result is not checked
}

} // namespace

StartupProcess CurrentProcess()
{
    return {platform::ProgramPath(), [](const std::vector<std::string>& argv) {
                return platform::ShellExecute(argv);
            }};
}

std::string ChooseStoreLibraryPath()
{
    std::string common = platform::CommonFilesFolder() + kStoreLibraryTail;
    if (platform::FileExists(common))
        return common;
    return platform::AppDataFolder() + kStoreLibraryTail;
}

std::vector<std::string> CompanionCommand(const std::string& programPath)
{
    std::string beside = platform::ExtractFilePath(programPath) + kCompanionFileName;
    if (!platform::ExtractFilePath(programPath).empty() && platform::FileExists(beside)
        && access(beside.c_str(), X_OK) == 0)
        return {beside};
    return {kCompanionFileName};
}

SessionStartup StartStoreSession(TRedemptionLoader& loader)
{
    return StartStoreSession(loader, CurrentProcess());
}

SessionStartup StartStoreSession(TRedemptionLoader& loader, const StartupProcess& process)
{
    SessionStartup result;
    bool creating = true;
    bool wrongLibrary = false;
    try {
        loader.SetDllLocation64Bit(ChooseStoreLibraryPath());
        result.session = outlook::RdoSession(loader.new_RDOSession());
        creating = false;
        result.session.Logon();
        result.officeVersion = result.session.Version();
    } catch (const std::exception& error) {
        // Already in the error log; the wizard opens without a (logged-on) session.
        wrongLibrary = creating && IsExactlyOleSysError(error);
    } catch (...) {
        // Not one of ours and not the library's refusal: nothing more to do.
    }
    if (wrongLibrary && platform::ExtractFileName(process.programPath) == kProgramFileName) {
        StartCompanion(process);
        result.quitRequested = true;
    }
    return result;
}

} // namespace ostrel

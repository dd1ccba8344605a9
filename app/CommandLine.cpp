/*
 * Turns the unattended run's positional arguments into WizardValues and runs one task with no
 * window. RunCommandLine reads every parameter from the form, and ApplyCommandLine converts them
 * with StrToInt, StrToBool and ClampRadioIndex, writing a named store folder's identity into the
 * settings. A HeadlessHost then takes the window's place while SIGINT and SIGTERM are routed to
 * the form's cancel and stop flags. The finish text the task leaves on the host is printed as
 * plain text, and the exit status tells a conversion error, a failed task and a completed one
 * apart.
 */
#include "app/CommandLine.h"

#include "app/HeadlessHost.h"
#include "app/MainFormCore.h"
#include "app/TaskDispatch.h"
#include "diagnostics/AboutTexts.h"
#include "diagnostics/VexUtils.h"
#include "platform/Exceptions.h"
#include "platform/Hex.h"
#include "platform/OleDate.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <sstream>

namespace ostrel {
namespace {

// Row counts of the task, duplicate-handling and calendar-kind radio groups; each converted number
// for those groups is clamped to them.
constexpr int kTaskRows = 5;
constexpr int kImportOptionRows = 3;
constexpr int kCalTypeRows = 2;

// One row per argument position, or per position and exact task text where a position means
// different things per task (6 and 8 appear more than once); CommandLineUsage prints the rows in
// this order.
const std::vector<ArgumentRow> kArguments = {
    {1, nullptr, "mode switch: exactly \"-x\" runs a task unattended", "interactive wizard"},
    {2, nullptr, "task: 0 import files, 1 export, 2 split, 3 combine, 4 internet calendar", "task 0"},
    {3, nullptr,
     "store folder: its entry identifier, or a folder path beginning with \\\\ (tasks 2 and 3: the "
     "file to split or the folder to combine)",
     "the folder identity already stored"},
    {4, nullptr, "entry identifier of the folder's message store (read only with argument 3)", "-"},
    {5, nullptr,
     "second path: folder to import from, folder to export to, folder for the split files, combined "
     "file, or internet calendar address",
     "empty"},
    {6, "0", "duplicates: 0 accept, 1 replace existing, 2 keep existing", "0"},
    {6, "4", "duplicates, as for task 0 (2 refreshes a subscribed calendar without doubles)", "0"},
    {6, "1", "export only appointments modified in the last N days", "no date filter"},
    {7, "1", "save all appointments in one file: True/False or a number", "True"},
    {8, "1", "calendar kind: 0 iCalendar, 1 vCalendar", "0"},
    {8, "3", "calendar kind of a combined file whose name ends in neither .ics nor .vcs: 0 iCalendar, 1 vCalendar",
     "0"},
    {9, "1", "free export filter (used with argument 6)", "empty"},
};

// A missing argument reads as empty text, which ArgumentGiven treats as not given.
std::string Arg(const std::vector<std::string>& args, std::size_t index)
{
    return index < args.size() ? args[index] : std::string();
}

std::atomic<bool>* cancelTarget = nullptr;
std::atomic<bool>* stopTarget = nullptr;

// Sets both flags, so a task that checks either of them can stop.
extern "C" void OnStopSignal(int)
{
    if (cancelTarget)
        cancelTarget->store(true);
    if (stopTarget)
        stopTarget->store(true);
}

// Routes SIGINT and SIGTERM to the cancel flag (and the stop request that no task resets) for
// the duration of a run.
class StopSignals {
public:
    // Installs one handler for both signals and keeps the previous actions so the destructor can
    // put them back; the flags must outlive this object.
    StopSignals(std::atomic<bool>& cancel, std::atomic<bool>& stop)
    {
        cancelTarget = &cancel;
        stopTarget = &stop;
        struct sigaction action{};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &oldInt_);
        sigaction(SIGTERM, &action, &oldTerm_);
    }
    ~StopSignals()
    {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
        cancelTarget = nullptr;
        stopTarget = nullptr;
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct sigaction oldInt_{};
    struct sigaction oldTerm_{};
};

bool StartsWithTwoBackslashes(const std::string& text)
{
    return text.size() >= 2 && text[0] == '\\' && text[1] == '\\';
}

} // namespace

const std::vector<ArgumentRow>& CommandLineArguments()
{
    return kArguments;
}

std::string CommandLineVersion()
{
    return std::string(kAppName) + ' ' + ReadAppVersion();
}

std::string CommandLineUsage(const std::string& programName)
{
    std::ostringstream out;
    out << "Usage: " << programName << " -x [task] [folder] [store] [path] [option] [one file] [kind] [filter]\n"
        << "       " << programName << " --help | --version\n"
        << "Without -x the wizard opens. An argument that is empty or \"-1\" counts as not given.\n\n";
    for (const auto& row : kArguments) {
        out << "  " << row.position << "  ";
        if (row.onlyForTask)
            out << "(task " << row.onlyForTask << ") ";
        out << row.meaning << "; when not given: " << row.whenNotGiven << '\n';
    }
    out << "\nExamples:\n"
        << "  " << programName << " -x 2 calendar.ics -1 pieces/       split a file into one file per event\n"
        << "  " << programName << " -x 3 pieces/ -1 combined.ics       combine a folder of calendar files\n"
        << "  " << programName << " -x 1 \"\\\\Personal Folders\\Calendar\" -1 out/ 7 True 0\n"
        << "                                             export the last seven days into one file\n";
    return out.str();
}

// Parses an optional sign after leading blanks, then decimal digits or, after "$" or "0x",
// hexadecimal ones, and the whole text must be used: " -12" gives -12, "$1F" gives 31, and "0x"
// and "12a" raise EConvertError.
int StrToInt(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    const std::size_t digitsStart = i;
    long long value = 0;
    for (; i < text.size(); ++i) {
        const int digit = platform::HexDigitValue(text[i]);
        if (digit < 0 || digit >= base)
            break;
        value = value * base + digit;
        if (value > static_cast<long long>(INT_MAX) + 1)
            break;
    }
    // INT_MAX + 1 passes only with a minus sign, so "-2147483648" is accepted and "2147483648" is
    // rejected.
    if (digitsStart == i || i != text.size() || value > static_cast<long long>(INT_MAX) + (negative ? 1 : 0))
        throw EConvertError("'" + text + "' is not a valid integer value");
    return static_cast<int>(negative ? -value : value);
}

bool StrToBool(const std::string& text)
{
    // A number decides by being zero or not; otherwise the words True and False in any case.
    if (!text.empty()) {
        const char* begin = text.c_str();
        char* end = nullptr;
        errno = 0;
        double number = std::strtod(begin, &end);
        // The whole text must parse as a number, and texts containing x or p (hexadecimal floats
        // strtod would read) fall through to the words: "2" and "0.0" decide, "0x1" raises.
        if (end != begin && *end == '\0' && text.find_first_of("xXpP") == std::string::npos)
            return number != 0;
    }
    // A lower-cased copy, so "TRUE" and "False" match; any other text, an empty one included,
    // raises EConvertError.
    std::string lower;
    for (char c : text)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "true")
        return true;
    if (lower == "false")
        return false;
    throw EConvertError("'" + text + "' is not a valid boolean value");
}

// Values at or above rowCount select the last row and values below -1 become -1: with 5 rows, 7
// gives 4 and -5 gives -1, while -1 itself passes unchanged.
int ClampRadioIndex(int value, int rowCount)
{
    if (value >= rowCount)
        return rowCount - 1;
    if (value < -1)
        return -1;
    return value;
}

bool ArgumentGiven(const std::string& argument)
{
    return !argument.empty() && argument != "-1";
}

// Options after argument 5 are applied only when argument 2's text is exactly "0", "4", "1" or
// "3", as in the table's task column; a task left out, or written as "$1", leaves those values
// untouched even though the task itself converts.
void ApplyCommandLine(const std::vector<std::string>& args, WizardValues& values, ISettingsValues& settings,
                      const std::function<double()>& now)
{
    const std::string task = Arg(args, 2);
    if (ArgumentGiven(task))
        values.tasks = ClampRadioIndex(StrToInt(task), kTaskRows);

    const std::string folder = Arg(args, 3);
    if (ArgumentGiven(folder)) {
        const bool fileTask = values.tasks == kTaskSplit || values.tasks == kTaskCombine;
        if (fileTask && !StartsWithTwoBackslashes(folder)) {
            // Splitting and combining have no store folder: argument 3 is their source.
            values.edit1 = folder;
        } else {
            // Any other folder names a store folder: its identifier and argument 4 (possibly
            // empty) go to the same settings keys Browse1 writes, and edit1 gets a fixed text
            // instead of a path.
            settings.WriteValue("FolderEntryID", folder);
            settings.WriteValue("FolderStoreID", Arg(args, 4));
            values.edit1 = "Outlook";
        }
    }

    const std::string second = Arg(args, 5);
    if (ArgumentGiven(second))
        values.edit2 = second;

    const std::string option = Arg(args, 6);
    if (task == "0" || task == "4") {
        if (ArgumentGiven(option))
            values.importOptions = ClampRadioIndex(StrToInt(option), kImportOptionRows);
    } else if (task == "1") {
        if (ArgumentGiven(option)) {
            // Dates are OLE days, so "7" with now at 45000.25 gives fromDate 44993.25 and toDate
            // 45000.25; now is called once for each.
            const int days = StrToInt(option);
            values.timeLimit = true;
            values.toDate = now();
            values.fromDate = now() - days;
        }
        // Here only an empty text counts as not given: "-1" reaches StrToBool as a number and
        // turns the option on.
        if (const std::string oneFile = Arg(args, 7); !oneFile.empty())
            values.oneFile = StrToBool(oneFile);
        if (const std::string kind = Arg(args, 8); ArgumentGiven(kind))
            values.calType = ClampRadioIndex(StrToInt(kind), kCalTypeRows);
        if (const std::string filter = Arg(args, 9); ArgumentGiven(filter))
            values.sFilter = filter;
    } else if (task == "3") {
        if (const std::string kind = Arg(args, 8); ArgumentGiven(kind))
            values.calType = ClampRadioIndex(StrToInt(kind), kCalTypeRows);
    }
}

// Returns kExitBadArguments before anything runs when an argument fails to convert,
// kExitTaskFailed when the task raised, was cancelled or showed a message, and kExitCompleted
// otherwise.
int RunCommandLine(MainFormCore& form)
{
    std::vector<std::string> args;
    // ParamStr(0) is the program, so args[1] is the mode switch and args[2] the task, matching the
    // table's numbering; index ParamCount is included.
    for (std::size_t i = 0; i <= form.ParamCount(); ++i)
        args.push_back(form.ParamStr(i));

    WizardValues values;
    try {
        ApplyCommandLine(args, values, form.aXMLStorage, platform::NowAsOleDate);
    } catch (const EConvertError& e) {
        std::cerr << e.what() << '\n';
        return kExitBadArguments;
    }

    HeadlessHost host(std::cerr);
    StopSignals signals(form.Cancel, form.StopRequested);
    TaskContext context = form.MakeContext(values, host);
    int status = kExitCompleted;
    try {
        if (RunTaskReportingFailure(context, form.aLogFile.FileName(), form.StopRequested)
            == TaskOutcome::Cancelled) {
            // Ctrl+C: what was done before it, as the window says it.
            std::cerr << CommandLineFinishText(host.FinishText()) << '\n';
            return kExitTaskFailed;
        }
    } catch (const std::exception&) {
        // The finish text already says that the task failed and why.
        std::cerr << CommandLineFinishText(host.FinishText()) << '\n';
        return kExitTaskFailed;
    }
    // A message shown by the task marks the run as failed, yet its finish text still goes to
    // standard output.
    if (host.MessageShown())
        status = kExitTaskFailed;
    if (!host.FinishText().empty())
        std::cout << CommandLineFinishText(host.FinishText()) << '\n';
    return status;
}

} // namespace ostrel

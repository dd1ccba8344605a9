#pragma once
// The unattended run: "-x" followed by positional arguments that fill in the wizard's values.
#include "tasks/TaskContext.h"

#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace ostrel {

class MainFormCore;

// Exit statuses of an unattended run.
enum CommandLineStatus : int {
    kExitCompleted = 0,      // the task ran to its end
    kExitTaskFailed = 1,     // an error left the task, or a message ended it
    kExitBadArguments = 2,   // an argument could not be converted; no task ran
};

// One row of the argument table; the table drives both parsing and the usage text.
struct ArgumentRow {
    int position;
    const char* onlyForTask;   // the exact text argument 2 must have for the row to apply, or null
    const char* meaning;
    const char* whenNotGiven;
};
const std::vector<ArgumentRow>& CommandLineArguments();
std::string CommandLineUsage(const std::string& programName);
// What --version prints (without the line end): the program's name and the three-number version
// that the About box shows.
std::string CommandLineVersion();

// Conversions with the program's own rules; they raise EConvertError.
int StrToInt(const std::string& text);
bool StrToBool(const std::string& text);
// A whole number as the selection of a radio group with the given number of rows.
int ClampRadioIndex(int value, int rowCount);

// True when the argument counts as not given (missing, empty or exactly "-1").
bool ArgumentGiven(const std::string& argument);

// Fills the values and the stored folder identity from the arguments (steps before the task).
// Raises EConvertError for an argument that does not convert. `now` is the current local time
// as an OLE date (read twice, as a clock would be).
void ApplyCommandLine(const std::vector<std::string>& args, WizardValues& values,
                      ISettingsValues& settings, const std::function<double()>& now);

// The whole unattended run on an already created main window state; returns the exit status.
int RunCommandLine(MainFormCore& form);

} // namespace ostrel

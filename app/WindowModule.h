#pragma once
// The window lives in a module of its own (libostrel_window.so, beside the program) that only the
// window path loads: unattended runs, --help and --version never map a Qt library.
//
// The module holds the window's code only; everything else it uses (the application logic, the
// settings, the error log and the exception capture) is the program's own, which exports it.
namespace ostrel {
class MainFormCore;

// The module's file name, looked up in the program's folder.
inline constexpr const char* kWindowModuleName = "libostrel_window.so";
// The module's one entry: shows the wizard on the core and runs it until it closes; returns the
// program's exit status.
inline constexpr const char* kWindowEntryName = "OstrelRunWindow";
using TRunWindow = int (*)(int argc, char** argv, MainFormCore* core);
} // namespace ostrel

extern "C" int OstrelRunWindow(int argc, char** argv, ostrel::MainFormCore* core);

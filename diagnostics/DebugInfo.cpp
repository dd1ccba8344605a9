#include "diagnostics/DebugInfo.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cxxabi.h>
#include <dwarf.h>
#include <link.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unistd.h>

namespace ostrel {
namespace {

const Dwfl_Callbacks kCallbacks = {
    dwfl_linux_proc_find_elf,
    dwfl_standard_find_debuginfo,
    nullptr,
    nullptr,
};

struct TDwflDeleter {
    void operator()(Dwfl* dwfl) const noexcept { dwfl_end(dwfl); }
};
using TDwflPtr = std::unique_ptr<Dwfl, TDwflDeleter>;

// The modules of this process as last reported; rebuilt when an address lies in none of them
// (a library loaded since).
std::mutex g_dwflMutex;
TDwflPtr g_dwfl;
// Exceptions tend to come from the same few places; a lookup costs hundreds of microseconds.
std::unordered_map<std::uintptr_t, TLocationInfo> g_cache;
constexpr std::size_t kCacheLimit = 1024;

// How many times a library was loaded into and unloaded from this process so far, as the
// dynamic loader counts them. A library loaded later may lie between the mappings of one known
// before (or where an unloaded one was): the modules are reported again whenever these changed.
struct TLoadCounters {
    unsigned long long adds = 0;
    unsigned long long subs = 0;
    bool operator==(const TLoadCounters&) const = default;
};
TLoadCounters g_reportedCounters;

TLoadCounters CurrentLoadCounters() noexcept
{
    TLoadCounters counters;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t size, void* data) -> int {
            if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof info->dlpi_subs)
                *static_cast<TLoadCounters*>(data) = TLoadCounters{info->dlpi_adds, info->dlpi_subs};
            return 1; // every entry carries them: the first is enough
        },
        &counters);
    return counters;
}

TDwflPtr ReportProcess()
{
    TDwflPtr dwfl(dwfl_begin(&kCallbacks));
    if (!dwfl)
        return nullptr;
    dwfl_report_begin(dwfl.get());
    if (dwfl_linux_proc_report(dwfl.get(), getpid()) != 0)
        return nullptr;
    if (dwfl_report_end(dwfl.get(), nullptr, nullptr) != 0)
        return nullptr;
    return dwfl;
}

std::string BaseName(const char* path)
{
    std::string name(path);
    std::size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string WithoutExtension(const std::string& name)
{
    std::size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// The qualified name without its parameter list and qualifiers: the line number already tells
// overloads apart, and every character counts against the log's size limit.
std::string WithoutParameters(std::string name)
{
    const std::size_t close = name.find_last_of(')');
    if (close == std::string::npos)
        return name;
    int depth = 0;
    for (std::size_t i = close + 1; i-- > 0;) {
        if (name[i] == ')')
            ++depth;
        else if (name[i] == '(' && --depth == 0) {
            if (i > 0)
                name.erase(i);
            break;
        }
    }
    return name;
}

std::string Demangle(const char* name)
{
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && demangled ? WithoutParameters(demangled.get()) : std::string(name);
}

std::string LinkageName(Dwarf_Die* die)
{
    Dwarf_Attribute attribute;
    for (int name : {DW_AT_linkage_name, DW_AT_MIPS_linkage_name}) {
        if (dwarf_attr_integrate(die, static_cast<unsigned>(name), &attribute)) {
            if (const char* linkage = dwarf_formstring(&attribute))
                return Demangle(linkage);
        }
    }
    return {};
}

// The compilation unit whose code holds the address. The address ranges table is the quick
// way; clang does not write one by default, so the units are also asked one by one.
bool FindUnit(Dwfl_Module* module, Dwarf_Addr address, Dwarf_Die& unit, Dwarf_Addr& bias)
{
    if (Dwarf_Die* found = dwfl_module_addrdie(module, address, &bias)) {
        unit = *found;
        return true;
    }
    Dwarf* dwarf = dwfl_module_getdwarf(module, &bias);
    if (!dwarf)
        return false;
    Dwarf_Off offset = 0, next = 0;
    std::size_t headerSize = 0;
    while (dwarf_nextcu(dwarf, offset, &next, &headerSize, nullptr, nullptr, nullptr) == 0) {
        Dwarf_Die candidate;
        if (dwarf_offdie(dwarf, offset + headerSize, &candidate) && dwarf_haspc(&candidate, address - bias) > 0) {
            unit = candidate;
            return true;
        }
        offset = next;
    }
    return false;
}

// The innermost function (inlined or not) whose code holds the address.
std::string ProcedureAt(Dwfl_Module* module, Dwarf_Die* unit, Dwarf_Addr address, Dwarf_Addr bias)
{
    Dwarf_Die* scopes = nullptr;
    int count = dwarf_getscopes(unit, address - bias, &scopes);
    std::string name;
    for (int i = 0; i < count; ++i) {
        int tag = dwarf_tag(&scopes[i]);
        if (tag == DW_TAG_subprogram || tag == DW_TAG_inlined_subroutine) {
            name = LinkageName(&scopes[i]);
            // Functions with internal linkage carry no linkage name in DWARF; the symbol table
            // has their full name when the code is not inlined.
            if (name.empty() && tag == DW_TAG_subprogram) {
                if (const char* symbol = dwfl_module_addrname(module, address))
                    name = Demangle(symbol);
            }
            if (name.empty()) {
                const char* plain = dwarf_diename(&scopes[i]);
                name = plain ? plain : "";
            }
            break;
        }
    }
    std::free(scopes);
    // Some producers' scope ranges libdw cannot read; the symbol table still names the function.
    if (name.empty()) {
        if (const char* symbol = dwfl_module_addrname(module, address))
            name = Demangle(symbol);
    }
    return name;
}

bool Lookup(Dwfl* dwfl, Dwarf_Addr address, TLocationInfo& location)
{
    Dwfl_Module* module = dwfl_addrmodule(dwfl, address);
    if (!module)
        return false;
    Dwarf_Die unit;
    Dwarf_Addr bias = 0;
    if (!FindUnit(module, address, unit, bias))
        return true; // the module is known but has no debug information for the address
    Dwarf_Line* line = dwarf_getsrc_die(&unit, address - bias);
    if (!line)
        return true;
    int lineNumber = 0;
    const char* source = dwarf_linesrc(line, nullptr, nullptr);
    if (!source || dwarf_lineno(line, &lineNumber) != 0)
        return true;
    location.address = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address));
    location.sourceName = BaseName(source);
    location.unitName = WithoutExtension(location.sourceName);
    location.procedureName = ProcedureAt(module, &unit, address, bias);
    location.lineNumber = lineNumber;
    return true;
}

} // namespace

TLocationInfo GetLocationInfo(const void* address) noexcept
{
    TLocationInfo location;
    if (!address)
        return location;
    try {
        std::lock_guard lock(g_dwflMutex);
        if (const TLoadCounters counters = CurrentLoadCounters(); counters != g_reportedCounters) {
            g_cache.clear();
            g_dwfl.reset();
            g_reportedCounters = counters;
        }
        const auto key = reinterpret_cast<std::uintptr_t>(address);
        if (auto cached = g_cache.find(key); cached != g_cache.end())
            return cached->second;
        const auto where = static_cast<Dwarf_Addr>(key);
        if (!g_dwfl || !Lookup(g_dwfl.get(), where, location)) {
            // Unknown to the modules seen so far: a library may have been loaded (or unloaded)
            // since, so everything is looked at afresh.
            g_cache.clear();
            g_dwfl = ReportProcess();
            if (g_dwfl)
                Lookup(g_dwfl.get(), where, location);
        }
        if (g_cache.size() >= kCacheLimit)
            g_cache.clear();
        g_cache.emplace(key, location);
    } catch (...) {
        location = TLocationInfo();
    }
    return location;
}

std::string FormatLocationLine(const TLocationInfo& location)
{
    char address[32];
    std::snprintf(address, sizeof address, "%016" PRIXPTR, reinterpret_cast<std::uintptr_t>(location.address));
    return std::string("  Exception occured at $") + address + " (Module \"" + location.unitName
         + "\", Procedure \"" + location.procedureName + "\", Unit \"" + location.sourceName
         + "\", Line " + std::to_string(location.lineNumber) + ")";
}

} // namespace ostrel

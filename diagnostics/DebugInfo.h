#pragma once
// The code location of an address, from the program's own DWARF debug information.
#include <cstdint>
#include <string>

namespace ostrel {

// What the debug information says about a code address. Every field is empty or zero, the
// address included, when the address lies in no code with debug information.
struct TLocationInfo {
    const void* address = nullptr;
    std::string unitName;       // the source file's base name without its extension
    std::string procedureName;  // the demangled function (the innermost one when inlined)
    std::string sourceName;     // the source file's base name
    std::int32_t lineNumber = 0;
};

// Looks the address up in the modules loaded into this process. Never raises.
TLocationInfo GetLocationInfo(const void* address) noexcept;

// "  Exception occured at $<address> (Module "<unit>", Procedure "<procedure>", Unit "<source>",
// Line <line>)": the address as 16 upper-case hexadecimal digits.
std::string FormatLocationLine(const TLocationInfo& location);

} // namespace ostrel

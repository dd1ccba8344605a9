#include "diagnostics/VexDebug.h"

namespace ostrel {

// Placeholder until exception capture lands.
void RegisterLogException(TLogFile&) {}
void UnregisterLogException() {}

} // namespace ostrel

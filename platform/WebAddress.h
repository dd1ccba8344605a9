#pragma once
// Web addresses as texts the program shows or writes.
#include <string>
#include <string_view>

namespace ostrel::platform {

// The address as every message, log record and page shows it: the password of its user part
// ("scheme://user:password@host/...") replaced by "***"; the user name and the rest stay. The
// user part is what lies before the last "@" of the host part (which ends at the first "/", "?"
// or "#"), so a password holding an "@" of its own is hidden whole. A text without a user part
// comes back unchanged.
std::string MaskAddressPassword(std::string_view address);

} // namespace ostrel::platform

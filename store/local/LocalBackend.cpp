/*
 * Builds the local backend from the profile's database file and a log path derived from the same
 * profile path.
 */
#include "store/local/LocalBackend.h"

#include "store/calendar/StoreLog.h"

namespace vexstore {

LocalBackend::LocalBackend(const std::string& profilePath) : db_(profilePath), logPath_(StoreLogPath(profilePath)) {}

} // namespace vexstore

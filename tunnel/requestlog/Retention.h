#pragma once
// How long and how much the request log keeps: the retention settings read from the configuration, and the
// folder-wide operations of the cleanup (listing and removing stored logs, old temporary files).
#include <expected>
#include <string>
#include <vector>

#include "tunnel/php/core/Value.h"
#include "tunnel/requestlog/Logger.h"

namespace ravlin::requestlog {

// The request_history settings as configured, checked in order; the first failing check is the error.
std::expected<History, Error> NewHistory(const php::Value& maxAgeHours, const php::Value& maxRequests,
                                         const php::Value& maxSize, const php::Value& maxTotalSize,
                                         const php::Value& keepBetweenRuns);

// Site keys that have a store file, in byte order.
std::vector<std::string> Sites(const std::string& directory);
// Deletes the stores of those sites (and with all every process store) that no running process holds; gives the
// site keys that a running process holds, sorted.
std::vector<std::string> Remove(const std::string& directory, const std::vector<std::string>& siteKeys, bool all);

// TMPDIR without one trailing "/", or "/var/tmp/".
std::string sysGetTempDir();
// Deletes temporary log files of the program older than the cut-off from the temporary directory.
void sweepTemporaryLogs(Time cutoff);
// The bytes of every store file of the folder, with their "-wal" and "-shm".
std::int64_t logsSize(const std::string& directory);
bool isSQLite(const std::string& path);

}  // namespace ravlin::requestlog

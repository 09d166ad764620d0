#pragma once
// The enumerations of the insights model with their raw texts, and the rank tables that order findings.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace plix {

enum class InsightsLocationClass { app, vendor, entry, unknown };
enum class InsightsUnitState { complete, partial, incomplete };
enum class InsightsKind { web, job, command, commandSkip, worker, test, cli, unknown };

std::string rawValue(InsightsLocationClass value);
std::string rawValue(InsightsUnitState value);
std::string rawValue(InsightsKind value);
// Exact, case-sensitive.
std::optional<InsightsLocationClass> locationClassFromRaw(std::string_view text);
std::optional<InsightsUnitState> unitStateFromRaw(std::string_view text);
std::optional<InsightsKind> kindFromRaw(std::string_view text);
// The text a unit summary writes for its kind: "command" for both command kinds.
std::string kindText(InsightsKind kind);

// "error" 0, "warning" 1, "info" 2, anything else 3.
int severityRank(std::string_view severity);
// "error" 0, "slow_request" 1, "n_plus_one" 2, "duplicate_query" 3, "slow_query" 4, anything else 5.
int findingKindRank(std::string_view kind);
// The log levels that form log groups (compared lower-cased).
bool isErrorLogLevel(std::string_view lowercasedLevel);
// The server interfaces of web servers.
bool isWebServerSapi(std::string_view sapi);

// The thresholds in effect as command-line clients read them.
nlohmann::ordered_json thresholdsObject(std::int64_t nPlusOneMinRepeats, std::int64_t duplicateMinRepeats,
                                        double slowQueryMs, double slowRequestMs);

}  // namespace plix

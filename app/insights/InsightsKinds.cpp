/*
 * Translates the model's enumerations to and from text through one table per enumeration, and
 * ranks or classifies the plain texts used for severities, finding kinds, log levels and server
 * interfaces. Both directions search the same table, so a text written by rawValue reads back as
 * the same value. All functions are stateless and can be called from any thread.
 */
#include "app/insights/InsightsKinds.h"

#include <array>
#include <utility>

#include "app/insights/InsightsText.h"

namespace plix {
namespace {

// A new enumerator needs a row here and a larger array size. Without the row its text is empty and
// cannot be read back; with the size raised but no row added, the zeroed spare pair would make an
// empty text parse as the first enumerator.
constexpr std::array<std::pair<InsightsLocationClass, std::string_view>, 4> locationNames{{
    {InsightsLocationClass::app, "app"},
    {InsightsLocationClass::vendor, "vendor"},
    {InsightsLocationClass::entry, "entry"},
    {InsightsLocationClass::unknown, "unknown"},
}};
constexpr std::array<std::pair<InsightsUnitState, std::string_view>, 3> stateNames{{
    {InsightsUnitState::complete, "complete"},
    {InsightsUnitState::partial, "partial"},
    {InsightsUnitState::incomplete, "incomplete"},
}};
// "command-skip" keeps its own text so that the kind survives a round trip through rawValue and
// kindFromRaw.
constexpr std::array<std::pair<InsightsKind, std::string_view>, 8> kindNames{{
    {InsightsKind::web, "web"},
    {InsightsKind::job, "job"},
    {InsightsKind::command, "command"},
    {InsightsKind::commandSkip, "command-skip"},
    {InsightsKind::worker, "worker"},
    {InsightsKind::test, "test"},
    {InsightsKind::cli, "cli"},
    {InsightsKind::unknown, "unknown"},
}};

// A value without a row gives an empty string, not an error.
template <typename E, std::size_t N>
std::string nameOf(const std::array<std::pair<E, std::string_view>, N>& table, E value) {
    for (const auto& [e, name] : table)
        if (e == value) return std::string(name);
    return {};
}

template <typename E, std::size_t N>
std::optional<E> valueOf(const std::array<std::pair<E, std::string_view>, N>& table, std::string_view text) {
    for (const auto& [e, name] : table)
        if (name == text) return e;
    return std::nullopt;
}

}  // namespace

std::string rawValue(InsightsLocationClass value) { return nameOf(locationNames, value); }
std::string rawValue(InsightsUnitState value) { return nameOf(stateNames, value); }
std::string rawValue(InsightsKind value) { return nameOf(kindNames, value); }
std::optional<InsightsLocationClass> locationClassFromRaw(std::string_view t) { return valueOf(locationNames, t); }
std::optional<InsightsUnitState> unitStateFromRaw(std::string_view t) { return valueOf(stateNames, t); }
std::optional<InsightsKind> kindFromRaw(std::string_view t) { return valueOf(kindNames, t); }

// One-way: reading "command" back gives InsightsKind::command, so use rawValue where the skip kind
// must be kept.
std::string kindText(InsightsKind kind) { return kind == InsightsKind::commandSkip ? "command" : rawValue(kind); }

// Lower ranks come first in InsightsIssue::precedes, so an unknown severity sorts after infos.
int severityRank(std::string_view s) {
    if (s == "error") return 0;
    if (s == "warning") return 1;
    if (s == "info") return 2;
    return 3;
}

int findingKindRank(std::string_view k) {
    if (k == "error") return 0;
    if (k == "slow_request") return 1;
    if (k == "n_plus_one") return 2;
    if (k == "duplicate_query") return 3;
    if (k == "slow_query") return 4;
    return 5;
}

// The comparison is exact: "ERROR" gives false until the caller lowers it, and "warning" gives
// false too.
bool isErrorLogLevel(std::string_view l) { return l == "error" || l == "critical" || l == "alert" || l == "emergency"; }

// "cli-server" is PHP's built-in web server and counts, while plain "cli" does not.
bool isWebServerSapi(std::string_view s) {
    return s == "fpm-fcgi" || s == "cgi-fcgi" || s == "apache2handler" || s == "litespeed" || s == "cli-server";
}

// ordered_json keeps insertion order where the default nlohmann type sorts its keys, so the order
// of these assignments is the order clients see.
nlohmann::ordered_json thresholdsObject(std::int64_t nPlusOne, std::int64_t duplicate, double slowQuery,
                                        double slowRequest) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["n_plus_one_min_repeats"] = nPlusOne;
    o["duplicate_min_repeats"] = duplicate;
    o["slow_query_ms"] = decimalNumber(slowQuery);
    o["slow_request_ms"] = decimalNumber(slowRequest);
    return o;
}

}  // namespace plix

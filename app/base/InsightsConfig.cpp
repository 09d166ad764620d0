/*
 * Turns a JSON object into the four thresholds and back. Each key is first read into an optional,
 * then a second step puts the default where the value is absent or out of range, so one unusable
 * key never costs the others.
 */
#include "app/base/InsightsConfig.h"

#include <cmath>
#include <limits>

namespace plix {
namespace {

// An integer as the platform's decoder reads one: integral JSON numbers (also 3.0) that fit in 64 bits.
std::optional<std::int64_t> readInteger(const nlohmann::ordered_json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (it->is_number_unsigned()) {
        auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (it->is_number_float()) {
        double d = it->get<double>();
        // The bounds lie just inside the 64-bit range (about 9.22e18), so the cast cannot
        // overflow. 3.0 gives 3, while 3.5 gives nothing.
        if (std::isfinite(d) && std::floor(d) == d && d >= -9.2e18 && d <= 9.2e18) return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::optional<double> readNumber(const nlohmann::ordered_json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// A count out of range is replaced, not raised to the nearest allowed one: 1 becomes 3, while 2
// stays 2.
std::int64_t repeatCount(std::optional<std::int64_t> value) { return value && *value >= 2 ? *value : 3; }

double duration(std::optional<double> value, double fallback) {
    return value && std::isfinite(*value) && *value > 0 ? *value : fallback;
}

}  // namespace

std::optional<InsightsConfig> InsightsConfig::decode(const nlohmann::ordered_json& value) {
    if (!value.is_object()) return std::nullopt;
    InsightsConfig config;
    config.nPlusOneMinRepeats = repeatCount(readInteger(value, "nPlusOneMinRepeats"));
    config.duplicateMinRepeats = repeatCount(readInteger(value, "duplicateMinRepeats"));
    config.slowQueryMs = duration(readNumber(value, "slowQueryMs"), 100.0);
    config.slowRequestMs = duration(readNumber(value, "slowRequestMs"), 1000.0);
    return config;
}

nlohmann::ordered_json InsightsConfig::encode() const {
    // An ordered object keeps its keys in the order they are added here.
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["nPlusOneMinRepeats"] = nPlusOneMinRepeats;
    object["duplicateMinRepeats"] = duplicateMinRepeats;
    object["slowQueryMs"] = slowQueryMs;
    object["slowRequestMs"] = slowRequestMs;
    return object;
}

}  // namespace plix

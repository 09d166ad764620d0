#pragma once
// The four user-tunable thresholds of the insights analysis, kept under "insights" in the configuration file.
#include <cstdint>
#include <optional>
#include <nlohmann/json.hpp>

namespace plix {

struct InsightsConfig {
    std::int64_t nPlusOneMinRepeats = 3;
    std::int64_t duplicateMinRepeats = 3;
    double slowQueryMs = 100.0;
    double slowRequestMs = 1000.0;

    friend bool operator==(const InsightsConfig&, const InsightsConfig&) = default;

    // Each key on its own: a missing or unusable key gives its default, a repeat count below 2 becomes 3, a time
    // that is not a finite number above 0 becomes its default. Returns nothing when the value is not an object.
    static std::optional<InsightsConfig> decode(const nlohmann::ordered_json& value);
    nlohmann::ordered_json encode() const;
};

}  // namespace plix

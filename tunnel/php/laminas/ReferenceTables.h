#pragma once
// The embedded reference tables of the package: one JSON text, decoded on the first use of any table.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ravlin::laminas {

extern const std::string_view dataTablesJSON;

// The decoded tables (built once, read without locks afterwards).
const nlohmann::json& referenceTables();

struct abbrEntry {
    int dst = 0;
    std::int64_t offset = 0;  // seconds east of UTC, the daylight hour included
};
// A time-zone abbreviation by its lower-case name.
std::optional<abbrEntry> lookupZoneAbbreviation(std::string_view lowerName);
// A listed zone identifier, found without regard to ASCII case, as it is listed.
std::optional<std::string> lookupZoneIdentifier(std::string_view name);

}  // namespace ravlin::laminas

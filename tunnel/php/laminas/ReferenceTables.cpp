#include "tunnel/php/laminas/ReferenceTables.h"

#include <unordered_map>

#include "tunnel/php/laminas/Text.h"

namespace ravlin::laminas {

const nlohmann::json& referenceTables() {
    // Part of the program: a text that does not decode throws here and ends the process.
    static const nlohmann::json tables = nlohmann::json::parse(dataTablesJSON);
    return tables;
}

std::optional<abbrEntry> lookupZoneAbbreviation(std::string_view lowerName) {
    static const std::unordered_map<std::string, abbrEntry> map = [] {
        std::unordered_map<std::string, abbrEntry> m;
        for (const auto& row : referenceTables()["timezones"]["abbreviations"]) {
            m[row["name"].get<std::string>()] = abbrEntry{row["dst"].get<int>(), row["offset"].get<std::int64_t>()};
        }
        return m;
    }();
    auto it = map.find(std::string(lowerName));
    if (it == map.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> lookupZoneIdentifier(std::string_view name) {
    static const std::unordered_map<std::string, std::string> map = [] {
        std::unordered_map<std::string, std::string> m;
        for (const auto& id : referenceTables()["timezones"]["identifiers"]) {
            std::string listed = id.get<std::string>();
            m[asciiLower(listed)] = listed;
        }
        return m;
    }();
    auto it = map.find(asciiLower(name));
    if (it == map.end()) return std::nullopt;
    return it->second;
}

}  // namespace ravlin::laminas

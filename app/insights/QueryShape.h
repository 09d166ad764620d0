#pragma once
// The shape of a SQL statement: its text with literal values replaced by "?", its verb and its main table.
// Pure functions, linear in the length of the text, safe on any thread.
#include <string>
#include <string_view>

namespace plix {

struct QueryShapeInfo {
    std::string fingerprint;
    std::string verb;
    std::string table;
    bool operator==(const QueryShapeInfo&) const = default;
};

std::string normalizeSQL(std::string_view sql);
QueryShapeInfo makeQueryShapeInfo(std::string_view normalized);
std::string extractTable(std::string_view lowercased, std::string_view verb);

// The passes of normalizeSQL, in their order.
std::string replaceStringLiterals(std::string_view in);
std::string replaceNumberLiterals(std::string_view in);
std::string collapseInLists(std::string_view in);
std::string collapseWhitespace(std::string_view in);

}  // namespace plix

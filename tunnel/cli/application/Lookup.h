#pragma once
#include <string>
#include <string_view>
#include <vector>

// The name rules of command lookup, shared with help, list and shell completion.
namespace ravlin::cli {

// The first `limit` namespace parts of a name (all of them when `limit` is negative).
std::string extractNamespace(std::string_view name, long limit);
// Every namespace that holds the name, outermost first.
std::vector<std::string> extractAllNamespaces(std::string_view name);

struct AbbreviationMatch {
    bool matches = false;
    bool whole = false;
};
AbbreviationMatch abbreviationMatch(const std::vector<std::string>& parts, std::string_view name, bool caseInsensitive);
// Entries of the collection close to the name, in natural order.
std::vector<std::string> findAlternatives(std::string_view name, const std::vector<std::string>& collection);

}  // namespace ravlin::cli

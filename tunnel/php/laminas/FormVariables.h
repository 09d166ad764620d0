#pragma once
// PHP 8's parse_str with its default limits (1000 input variables, 64 levels of brackets) and its protection of
// the "__Host-" and "__Secure-" prefixes.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "tunnel/php/core/Value.h"
#include "tunnel/php/laminas/Error.h"

namespace ravlin::laminas {

inline constexpr std::size_t maxInputVars = 1000;
inline constexpr int maxInputNestingLevel = 64;

// A canonical integer key ("-5", "0", "17"; not "05" or "-0") and its value.
std::optional<std::int64_t> arrayIntKey(std::string_view key);

// An ordered PHP array of texts and nested arrays, with PHP 8's next-index rule.
class phpArray {
public:
    using Node = std::variant<std::string, std::unique_ptr<phpArray>>;

    phpArray() = default;
    ~phpArray();
    phpArray(const phpArray&) = delete;
    phpArray& operator=(const phpArray&) = delete;

    void set(const std::string& key, Node value);
    // Appends under the next free integer key; false (and nothing changes) when that key is taken.
    bool push(Node value);
    void remove(const std::string& key);
    Node* find(const std::string& key);
    // The next append's key while no integer key is set is 0.
    std::string nextKey() const;
    php::Object object() const;

private:
    std::vector<std::string> keys_;
    std::unordered_map<std::string, Node> values_;
    std::int64_t nextFree_ = INT64_MIN;
};

std::expected<void, Error> registerVariable(std::string_view name, std::string value, phpArray& root);
std::expected<std::unique_ptr<phpArray>, Error> parseStr(std::string_view text);
std::expected<php::Object, Error> ParseStr(std::string_view text);

}  // namespace ravlin::laminas

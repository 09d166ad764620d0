/*
 * Decides whether an option key is an integer or text, and when two keys count as equal.
 * newOptions gives each key its identity through the strict canonicalInt, while looseEquals goes
 * through the tolerant phpNumeric. Two keys that are distinct in the table can therefore still
 * compare equal, as 1 and "1.0" do.
 */
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>

#include "tunnel/console/prompts/Prompt.h"

namespace ravlin::console::prompts {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::int64_t> parseInt64(std::string_view text) {
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Both checks are needed: overflow shows up in `ec`, while trailing characters show up only as
    // an `end` short of the text's end.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::pair<std::int64_t, bool> canonicalInt(std::string_view text) {
    // Accepts just the spelling an integer prints as: "7" and "-7" pass, while "07", "+7", "-0"
    // and "" stay text. The longest value, -9223372036854775808, has exactly 20 characters.
    if (text.empty() || text == "-0" || text.size() > 20) return {0, false};
    std::string_view digits = text[0] == '-' ? text.substr(1) : text;
    if (digits.empty()) return {0, false};
    for (char c : digits)
        if (!isDigit(c)) return {0, false};
    if (digits.size() > 1 && digits[0] == '0') return {0, false};
    auto value = parseInt64(text);
    if (!value) return {0, false};
    return {*value, true};
}

phpNumber phpNumeric(std::string_view text) {
    constexpr std::string_view kSpace(" \t\n\r\x0B\f");
    auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    std::string_view t = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < t.size() && isDigit(t[i])) ++i, ++digits;
    bool fraction = false, exponent = false;
    if (i < t.size() && t[i] == '.') {
        fraction = true;
        ++i;
        while (i < t.size() && isDigit(t[i])) ++i, ++digits;
    }
    if (digits == 0) return {};
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        exponent = true;
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        std::size_t expDigits = 0;
        while (i < t.size() && isDigit(t[i])) ++i, ++expDigits;
        if (expDigits == 0) return {};
    }
    if (i != t.size()) return {};
    if (!fraction && !exponent) {
        // from_chars rejects a leading plus, so it is dropped first. An integer too large for 64
        // bits falls through and is read as a double.
        std::string_view plain = t[0] == '+' ? t.substr(1) : t;
        if (auto value = parseInt64(plain)) return {true, *value, true, double(*value)};
    }
    std::string copy(t);
    errno = 0;
    char* end = nullptr;
    double d = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size()) return {};
    return {false, 0, true, d};
}

bool looseEquals(const phpValue& a, const phpValue& b) {
    if (a.isInt && b.isInt) return a.i == b.i;
    if (!a.isInt && !b.isInt) {
        if (a.s == b.s) return true;
        auto x = phpNumeric(a.s), y = phpNumeric(b.s);
        if (!x.numeric || !y.numeric) return false;
        if (x.isInt && y.isInt) return x.intValue == y.intValue;
        // An integer side carries its double as well, so "1e1" equals "10" here.
        return x.floatValue == y.floatValue;
    }
    const phpValue& n = a.isInt ? a : b;
    const phpValue& s = a.isInt ? b : a;
    auto number = phpNumeric(s.s);
    if (number.numeric) return number.isInt ? n.i == number.intValue : double(n.i) == number.floatValue;
    // Text that is not numeric equals an integer only by spelling, so 0 and "abc" differ.
    return s.s == std::to_string(n.i);
}

options newOptions(const std::vector<Option>& list) {
    options table;
    std::map<std::pair<bool, std::string>, std::size_t> index;
    for (const auto& option : list) {
        auto [value, isInt] = canonicalInt(option.Key);
        phpValue key = isInt ? phpValue{true, value, ""} : phpValue::text(option.Key);
        auto id = std::make_pair(key.isInt, key.String());
        // A repeated key keeps its first position and takes the last label, as in a PHP array.
        if (auto it = index.find(id); it != index.end()) {
            table.labels[it->second] = option.Label;
            continue;
        }
        // A list has the keys 0, 1, 2 and so on in that order; the keys "1", "0" clear the flag at
        // once.
        if (!key.isInt || key.i != std::int64_t(table.keys.size())) table.isList = false;
        index[id] = table.keys.size();
        table.keys.push_back(std::move(key));
        table.labels.push_back(option.Label);
    }
    return table;
}

}  // namespace ravlin::console::prompts

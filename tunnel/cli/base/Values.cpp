#include "tunnel/cli/base/Values.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "tunnel/console/Width.h"

namespace ravlin::cli {

void Values::Set(const std::string& key, Value value) {
    auto it = values_.find(key);
    if (it == values_.end()) {
        keys_.push_back(key);
        values_.emplace(key, std::move(value));
    } else {
        it->second = std::move(value);
    }
}

const Value* Values::Get(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : &it->second;
}

Value* Values::Get(const std::string& key) {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : &it->second;
}

bool phpTruthy(const Value& value) {
    return std::visit(
        [](const auto& x) -> bool {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return false;
            else if constexpr (std::is_same_v<T, bool>)
                return x;
            else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>)
                return x != 0;
            else if constexpr (std::is_same_v<T, std::string>)
                return !x.empty() && x != "0";
            else if constexpr (std::is_same_v<T, TextList> || std::is_same_v<T, ValueList>)
                return !x.empty();
            else
                return true;
        },
        value.v);
}

bool phpIdentical(const Value& a, const Value& b) {
    if (a.isNull() || b.isNull()) return a.isNull() && b.isNull();
    if (auto la = a.get<ValueList>()) {
        auto lb = b.get<ValueList>();
        if (!lb || la->size() != lb->size()) return false;
        for (std::size_t i = 0; i < la->size(); ++i)
            if (!phpIdentical((*la)[i], (*lb)[i])) return false;
        return true;
    }
    if (b.get<ValueList>()) return false;
    if (a.v.index() != b.v.index()) return false;
    if (auto x = a.get<bool>()) return *x == *b.get<bool>();
    if (auto x = a.get<std::int64_t>()) return *x == *b.get<std::int64_t>();
    if (auto x = a.get<double>()) return *x == *b.get<double>();
    if (auto x = a.get<std::string>()) return *x == *b.get<std::string>();
    return false;  // text lists and records are never compared
}

std::string phpToString(const Value& value) {
    return std::visit(
        [](const auto& x) -> std::string {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return "";
            else if constexpr (std::is_same_v<T, bool>)
                return x ? "1" : "";
            else if constexpr (std::is_same_v<T, std::int64_t>)
                return std::to_string(x);
            else if constexpr (std::is_same_v<T, double>)
                return phpFloatRepr(x);
            else if constexpr (std::is_same_v<T, std::string>)
                return x;
            else
                return "Array";
        },
        value.v);
}

namespace {

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isNumericSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

}  // namespace

Numeric phpNumeric(std::string_view text) {
    while (!text.empty() && isNumericSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isNumericSpace(text.back())) text.remove_suffix(1);
    std::size_t i = 0, n = text.size();
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < n && isDigit(text[i])) ++i, ++digits;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && isDigit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return {false, 0};
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exp = 0;
        while (i < n && isDigit(text[i])) ++i, ++exp;
        if (exp == 0) return {false, 0};
    }
    if (i != n) return {false, 0};
    double value = std::strtod(std::string(text).c_str(), nullptr);
    if (std::isinf(value)) return {false, 0};
    return {true, value};
}

bool phpLooseEqualsString(std::string_view a, std::string_view b) {
    if (a == b) return true;
    Numeric x = phpNumeric(a), y = phpNumeric(b);
    return x.numeric && y.numeric && x.value == y.value;
}

int phpStringCompare(std::string_view a, std::string_view b) {
    Numeric x = phpNumeric(a), y = phpNumeric(b);
    if (x.numeric && y.numeric) return x.value < y.value ? -1 : x.value > y.value ? 1 : 0;
    return sign(a.compare(b));
}

void ksortStrings(std::vector<std::string>& list) {
    std::stable_sort(list.begin(), list.end(),
                     [](const std::string& a, const std::string& b) { return phpStringCompare(a, b) < 0; });
}

int levenshtein(std::string_view a, std::string_view b) {
    if (a.empty()) return int(b.size());
    if (b.empty()) return int(a.size());
    std::vector<int> prev(b.size() + 1), cur(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = int(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        cur[0] = int(i);
        for (std::size_t j = 1; j <= b.size(); ++j) {
            int substitution = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, substitution});
        }
        std::swap(prev, cur);
    }
    return prev[b.size()];
}

namespace {

unsigned char byteAt(std::string_view s, std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0; }
bool natSpace(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }

int natCompareRight(std::string_view a, std::size_t& i, std::string_view b, std::size_t& j) {
    int bias = 0;
    for (;; ++i, ++j) {
        bool da = isDigit(byteAt(a, i)), db = isDigit(byteAt(b, j));
        if (!da && !db) return bias;
        if (!da) return -1;
        if (!db) return 1;
        if (bias == 0) {
            if (byteAt(a, i) < byteAt(b, j))
                bias = -1;
            else if (byteAt(a, i) > byteAt(b, j))
                bias = 1;
        }
    }
}

int natCompareLeft(std::string_view a, std::size_t& i, std::string_view b, std::size_t& j) {
    for (;; ++i, ++j) {
        bool da = isDigit(byteAt(a, i)), db = isDigit(byteAt(b, j));
        if (!da && !db) return 0;
        if (!da) return -1;
        if (!db) return 1;
        if (byteAt(a, i) < byteAt(b, j)) return -1;
        if (byteAt(a, i) > byteAt(b, j)) return 1;
    }
}

}  // namespace

int strnatcmp(std::string_view a, std::string_view b, bool foldCase) {
    if (a.empty() || b.empty()) return a.size() == b.size() ? 0 : (a.size() > b.size() ? 1 : -1);
    std::size_t i = 0, j = 0;
    bool firstPass = true;
    while (true) {
        unsigned char ca = byteAt(a, i), cb = byteAt(b, j);
        if (firstPass) {
            while (ca == '0' && i + 1 < a.size() && isDigit(byteAt(a, i + 1))) ca = byteAt(a, ++i);
            while (cb == '0' && j + 1 < b.size() && isDigit(byteAt(b, j + 1))) cb = byteAt(b, ++j);
            firstPass = false;
        }
        while (natSpace(ca)) ca = byteAt(a, ++i);
        while (natSpace(cb)) cb = byteAt(b, ++j);
        if (isDigit(ca) && isDigit(cb)) {
            int r = (ca == '0' || cb == '0') ? natCompareLeft(a, i, b, j) : natCompareRight(a, i, b, j);
            if (r != 0) return r;
            bool aEnd = i >= a.size(), bEnd = j >= b.size();
            if (aEnd && bEnd) return 0;
            if (aEnd) return -1;
            if (bEnd) return 1;
            ca = byteAt(a, i);
            cb = byteAt(b, j);
        }
        if (foldCase) {
            if (ca >= 'a' && ca <= 'z') ca = ca - 'a' + 'A';
            if (cb >= 'a' && cb <= 'z') cb = cb - 'a' + 'A';
        }
        if (ca < cb) return -1;
        if (ca > cb) return 1;
        ++i;
        ++j;
        bool aEnd = i >= a.size(), bEnd = j >= b.size();
        if (aEnd && bEnd) return 0;
        if (aEnd) return -1;
        if (bEnd) return 1;
    }
}

std::string phpFloatRepr(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "+Inf" : "-Inf";
    if (x == std::trunc(x) && std::fabs(x) < 1e15) return fmt::format("{:.0f}", x);

    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    std::string_view sci(buf, std::size_t(r.ptr - buf));
    std::size_t epos = sci.find('e');
    int exponent = std::stoi(std::string(sci.substr(epos + 1)));
    if (exponent < -4 || exponent >= 6) {
        std::string mantissa(sci.substr(0, epos));
        if (mantissa.find('.') == std::string::npos) mantissa += ".0";
        return fmt::format("{}E{}{}", mantissa, exponent < 0 ? '-' : '+', std::abs(exponent));
    }
    r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
    return std::string(buf, std::size_t(r.ptr - buf));
}

std::string varExportFloat(double x) {
    if (std::isinf(x)) return x > 0 ? "INF" : "-INF";
    if (std::isnan(x)) return "NAN";
    std::string s = phpFloatRepr(x);
    if (s.find('.') == std::string::npos && s.find('E') == std::string::npos) s += ".0";
    return s;
}

namespace {

// The export form of a text, appended to the caller's buffer.
void appendVarExportString(std::string& buffer, std::string_view text) {
    buffer += '\'';
    for (char c : text) {
        if (c == '\\' || c == '\'') buffer += '\\';
        if (c == '\0')
            buffer += "' . \"\\0\" . '";
        else
            buffer += c;
    }
    buffer += '\'';
}

}  // namespace

std::string varExportString(std::string_view text) {
    std::string out;
    appendVarExportString(out, text);
    return out;
}

void varExportTo(std::string& buffer, const Value& value, int indent) {
    auto exportList = [&](const auto& list) {
        if (indent > 0) {
            buffer += '\n';
            buffer.append(std::size_t(indent), ' ');
        }
        buffer += "array (\n";
        for (std::size_t i = 0; i < list.size(); ++i) {
            buffer.append(std::size_t(indent) + 2, ' ');
            buffer += std::to_string(i);
            buffer += " => ";
            if constexpr (std::is_same_v<std::decay_t<decltype(list)>, TextList>)
                appendVarExportString(buffer, list[i]);
            else
                varExportTo(buffer, list[i], indent + 2);
            buffer += ",\n";
        }
        buffer.append(std::size_t(indent), ' ');
        buffer += ')';
    };
    if (auto b = value.get<bool>())
        buffer += *b ? "true" : "false";
    else if (auto i = value.get<std::int64_t>())
        buffer += std::to_string(*i);
    else if (auto d = value.get<double>())
        buffer += varExportFloat(*d);
    else if (auto s = value.get<std::string>())
        appendVarExportString(buffer, *s);
    else if (auto tl = value.get<TextList>())
        exportList(*tl);
    else if (auto vl = value.get<ValueList>())
        exportList(*vl);
    else
        buffer += "NULL";
}

void writeJSONUnicode(std::string& buffer, char32_t c) {
    if (c > 0xFFFF) {
        writeJSONUnicode(buffer, 0xD800 + ((c - 0x10000) >> 10));
        writeJSONUnicode(buffer, 0xDC00 + (c % 1024));
        return;
    }
    buffer += fmt::format("\\u{:04x}", unsigned(c));
}

void jsonString(std::string& buffer, std::string_view text, bool unescaped) {
    buffer += '"';
    while (!text.empty()) {
        auto c = static_cast<unsigned char>(text.front());
        if (c >= 0x80) {
            console::MbUnit u = console::mbDecode(text);
            std::size_t len = u.valid ? u.length : 1;
            if (unescaped)
                buffer.append(text.substr(0, len));
            else
                writeJSONUnicode(buffer, u.valid ? u.codePoint : 0xFFFD);
            text.remove_prefix(len);
            continue;
        }
        switch (c) {
        case 8: buffer += "\\b"; break;
        case 9: buffer += "\\t"; break;
        case 10: buffer += "\\n"; break;
        case 12: buffer += "\\f"; break;
        case 13: buffer += "\\r"; break;
        case '"': buffer += "\\\""; break;
        case '\\': buffer += "\\\\"; break;
        case '/': buffer += unescaped ? "/" : "\\/"; break;
        default:
            if (c < 32)
                buffer += fmt::format("\\u00{:02x}", unsigned(c));
            else
                buffer += char(c);
        }
        text.remove_prefix(1);
    }
    buffer += '"';
}

void jsonEncodeTo(std::string& buffer, const Value& value, bool unescaped) {
    auto encodeList = [&](const auto& list) {
        buffer += '[';
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i) buffer += ',';
            if constexpr (std::is_same_v<std::decay_t<decltype(list)>, TextList>)
                jsonString(buffer, list[i], unescaped);
            else
                jsonEncodeTo(buffer, list[i], unescaped);
        }
        buffer += ']';
    };
    if (auto b = value.get<bool>()) {
        buffer += *b ? "true" : "false";
    } else if (auto i = value.get<std::int64_t>()) {
        buffer += std::to_string(*i);
    } else if (auto d = value.get<double>()) {
        std::string s = phpFloatRepr(*d);
        if (s.find('.') == std::string::npos && s.find('E') == std::string::npos) s += ".0";
        std::replace(s.begin(), s.end(), 'E', 'e');
        buffer += s;
    } else if (auto s = value.get<std::string>()) {
        jsonString(buffer, *s, unescaped);
    } else if (auto tl = value.get<TextList>()) {
        encodeList(*tl);
    } else if (auto vl = value.get<ValueList>()) {
        encodeList(*vl);
    } else if (auto rec = value.get<Box<Values>>()) {
        const Values& record = **rec;
        if (record.Len() == 0) {
            buffer += "[]";
            return;
        }
        buffer += '{';
        bool first = true;
        for (const auto& key : record.Keys()) {
            if (!first) buffer += ',';
            first = false;
            jsonString(buffer, key, unescaped);
            buffer += ':';
            jsonEncodeTo(buffer, *record.Get(key), unescaped);
        }
        buffer += '}';
    } else {
        buffer += "null";
    }
}

}  // namespace ravlin::cli

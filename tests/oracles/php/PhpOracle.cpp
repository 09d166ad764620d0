/*
 * Gives tests the means to hold the program's PHP values against the real PHP. phpLiteral writes a
 * value as source for a script, runPhp runs the script and gives its output, and serialized builds
 * in C++ the text to compare with PHP's serialize(). Both value writers call themselves for the
 * elements of lists and arrays. In scripts, strings and floats travel as hex, so neither quoting
 * nor rounding changes them.
 */
#include "tests/oracles/php/PhpOracle.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cmath>
#include <cstring>

#include "tests/support/TempHome.h"

namespace ravlin::testing {

std::string runPhp(const std::string& code, const std::vector<std::string>& iniSettings) {
    std::string dir = plix::testing::makeTempDir("php");
    std::string script = dir + "/oracle.php";
    plix::testing::writeFile(script, "<?php\n" + code + "\n");
    std::string command = "php -n -d precision=14 -d serialize_precision=-1 -d error_reporting=0";
    // These come after the defaults, so a caller's precision=17 replaces the 14 above.
    for (const auto& s : iniSettings) command += " -d " + s;
    command += " " + script;
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr) << "cannot run php";
    if (!pipe) return "";
    std::string out;
    std::array<char, 65536> buf;
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
    int status = pclose(pipe);
    EXPECT_EQ(status, 0) << "php failed: " << out;
    return out;
}

std::vector<std::string> runPhpLines(const std::string& code, const std::vector<std::string>& iniSettings) {
    std::string out = runPhp(code, iniSettings);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t nl = out.find('\n', start);
        // A last line without a line feed still counts, and empty lines in between are kept:
        // "a\n\nb" gives a, an empty line and b.
        if (nl == std::string::npos) nl = out.size();
        lines.push_back(out.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

std::string hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (char c : bytes) {
        // Without the cast a byte from 0x80 up could be negative as a char and index before the
        // digits.
        out += digits[static_cast<unsigned char>(c) >> 4];
        out += digits[static_cast<unsigned char>(c) & 0xF];
    }
    return out;
}

std::string phpString(std::string_view bytes) { return "hex2bin('" + hex(bytes) + "')"; }

std::string phpLiteral(const php::Value& v) {
    using K = php::Value::Kind;
    switch (v.kind()) {
    case K::null: return "null";
    case K::boolean: return v.asBool() ? "true" : "false";
    case K::integer:
        // PHP reads -9223372036854775808 as a minus before a number too large for an integer,
        // which makes it a float.
        if (v.asInt() == INT64_MIN) return "PHP_INT_MIN";
        return "(" + std::to_string(v.asInt()) + ")";
    case K::floating: {
        double d = v.asFloat();
        char bytes[8];
        std::memcpy(bytes, &d, 8);
        // The format e reads a little-endian double, so the host must be little-endian too: 1.0
        // becomes 000000000000f03f. unpack numbers its results from 1.
        return "unpack('e', hex2bin('" + hex(std::string_view(bytes, 8)) + "'))[1]";
    }
    case K::string: return phpString(v.asString());
    case K::list: {
        std::string out = "[";
        for (const auto& e : v.asList()) out += phpLiteral(e) + ",";
        return out + "]";
    }
    case K::array: {
        std::string out = "[";
        const auto& o = v.asObject();
        // Keys go in as strings; PHP itself turns one like "7" into the integer key 7.
        for (const auto& k : o.keys()) out += phpString(k) + "=>" + phpLiteral(*o.Get(k)) + ",";
        return out + "]";
    }
    default: return "null";
    }
}

}  // namespace ravlin::testing

namespace ravlin::testing {

namespace {

// PHP's rule for string keys that become integers: "7", "0" and "-7" do, while "07", "-" and "-0"
// stay strings. "-0" needs its own test, since the leading-zero check wants a further digit.
// ParseInteger has the last word on the rest.
bool isIntegerKey(const std::string& k) {
    if (k.empty() || k == "-0") return false;
    std::size_t i = k[0] == '-' ? 1 : 0;
    if (i == k.size() || (k[i] == '0' && k.size() > i + 1)) return false;
    for (std::size_t j = i; j < k.size(); ++j) {
        if (k[j] < '0' || k[j] > '9') return false;
    }
    return php::ParseInteger(k).has_value();
}

// The length counts bytes and the content is not escaped: a two-byte UTF-8 letter has length 2.
std::string serializedString(const std::string& s) { return "s:" + std::to_string(s.size()) + ":\"" + s + "\";"; }

}  // namespace

std::string serialized(const php::Value& v) {
    using K = php::Value::Kind;
    switch (v.kind()) {
    case K::null: return "N;";
    case K::boolean: return v.asBool() ? "b:1;" : "b:0;";
    case K::integer: return "i:" + std::to_string(v.asInt()) + ";";
    case K::floating: {
        double d = v.asFloat();
        if (std::isnan(d)) return "d:NAN;";
        if (std::isinf(d)) return d > 0 ? "d:INF;" : "d:-INF;";
        std::string text = php::FormatFloat(d);
        // PHP writes the exponent with a capital E, as in 1.0E+25.
        for (char& c : text) c = c == 'e' ? 'E' : c;
        return "d:" + text + ";";
    }
    case K::string: return serializedString(v.asString());
    case K::list: {
        // A list is an array with the keys 0, 1 and so on: [true] gives a:1:{i:0;b:1;}.
        std::string out = "a:" + std::to_string(v.asList().size()) + ":{";
        for (std::size_t i = 0; i < v.asList().size(); ++i)
            out += "i:" + std::to_string(i) + ";" + serialized(v.asList()[i]);
        return out + "}";
    }
    case K::array: {
        const auto& o = v.asObject();
        std::string out = "a:" + std::to_string(o.Len()) + ":{";
        for (const auto& k : o.keys()) {
            // The key 7 gives i:7; and the key 07 gives s:2:"07"; with no separator needed, as
            // each piece ends itself.
            out += isIntegerKey(k) ? "i:" + k + ";" : serializedString(k);
            out += serialized(*o.Get(k));
        }
        return out + "}";
    }
    default: return "?";
    }
}

}  // namespace ravlin::testing

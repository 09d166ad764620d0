// Inline values: flow sequences and mappings, quoted and plain scalars, and the resolution of a plain scalar.
#include <cmath>
#include <limits>

#include "tunnel/config/yaml/Parser.h"
#include "tunnel/config/yaml/Text.h"
#include "tunnel/php/core/Regex.h"
#include "tunnel/php/core/Strings.h"
#include "tunnel/php/core/Utf8.h"

namespace ravlin::yaml {

namespace {

// Group 1 holds the digits without sign or prefix, so evaluateScalar has to look at the first
// character of the text again to find a minus.
const php::Regex& octalPattern() {
    static const php::Regex r(R"(^(?:\+|-)?0o([0-7_]+)$)");
    return r;
}
// Picks the texts whose underscores and leading plus may be dropped. A digit must come first,
// after any sign, so _1 remains text.
const php::Regex& integerPattern() {
    static const php::Regex r(R"(^[+-]?[0-9][0-9_]*$)");
    return r;
}
// Takes no sign and just a lower-case x, so -0x1F and 0X1F stay strings.
const php::Regex& hexPattern() {
    static const php::Regex r(R"(^0x[0-9a-fA-F_]+$)");
    return r;
}
// Exists for numbers with underscores and a fraction, such as 1_000.5, which numericPattern
// refuses.
const php::Regex& decimalPattern() {
    static const php::Regex r(R"(^(-|\+)?[0-9][0-9_]*(\.[0-9_]+)?$)");
    return r;
}
// Tests the shape alone: 2001-13-14 matches, and DateTimeUTC is what rejects the month. The time
// is optional, and a zone is accepted after a time but not after a bare date.
const php::Regex& timestampPattern() {
    static const php::Regex r(
        R"(^[0-9][0-9][0-9][0-9]-[0-9][0-9]?-[0-9][0-9]?(?:(?:[Tt]|[ \t]+)[0-9][0-9]?:[0-9][0-9]:[0-9][0-9](?:\.[0-9]*)?(?:[ \t]*(?:Z|[-+][0-9][0-9]?(?::[0-9][0-9])?))?)?$)");
    return r;
}
// Says nothing about the length, which evaluateBinaryScalar checks before it uses this pattern.
const php::Regex& base64Pattern() {
    static const php::Regex r(R"((?i)^[A-Z0-9+/]+={0,2}$)");
    return r;
}
// Follows PHP's notion of a numeric string: 5. and .5 pass, a lone point does not, and blanks may
// surround the number.
const php::Regex& numericPattern() {
    static const php::Regex r(R"(^[ \t\n\r\v\f]*[+-]?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][+-]?[0-9]+)?[ \t\n\r\v\f]*$)");
    return r;
}

// Compiled before any parse runs, so concurrent first uses never race on them.
[[maybe_unused]] const bool patternsCompiled = (octalPattern(), integerPattern(), hexPattern(), decimalPattern(),
                                                timestampPattern(), base64Pattern(), numericPattern(), true);

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
// The same six bytes as in numericPattern, fixed here so that the locale has no influence.
bool isSpaceByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\x0B' || c == '\f' || c == '\r'; }

// Call this after a pattern has recognised a number; on ordinary text it would change the value.
std::string removeUnderscores(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != '_') out += c;
    return out;
}

// Bytes outside A to Z pass through unchanged, so UTF-8 sequences survive.
std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Supplies the type name for the message in unionInto, which asks for it just when the value is
// not an array.
std::string phpType(const Value& v) {
    switch (v.kind()) {
    case Value::Kind::null: return "null";
    case Value::Kind::boolean: return "bool";
    case Value::Kind::integer: return "int";
    case Value::Kind::floating: return "float";
    case Value::Kind::string: return "string";
    case Value::Kind::tagged: return "Symfony\\Component\\Yaml\\Tag\\TaggedValue";
    default: return "mixed";
    }
}

// PHP's (string) of a scalar.
std::string phpString(const Value& v) {
    // Null, tagged values and arrays give an empty string. Both callers that may meet an array
    // raise an error for it before they get here.
    switch (v.kind()) {
    case Value::Kind::boolean: return php::ToString(php::Value(v.asBool()));
    case Value::Kind::integer: return php::ToString(php::Value(v.asInt()));
    case Value::Kind::floating: return php::ToString(php::Value(v.asFloat()));
    case Value::Kind::string: return v.asString();
    default: return "";
    }
}

struct NumericPrefix {
    // The number without leading blanks but with its sign; empty if the text does not start with a
    // number.
    std::string text;
    // Turns false once a decimal point or an exponent has been taken in, which tells intCast to
    // skip the exact integer route.
    bool integerOnly = true;
};

// Reads the longest number at the start and ignores what follows, as PHP casts do. From "
// -12.5e3abc" it returns -12.5e3 with integerOnly false.
NumericPrefix numericPrefix(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && isSpaceByte(s[i])) ++i;
    std::size_t start = i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && isAsciiDigit(s[i])) ++i, ++digits;
    bool integerOnly = true;
    if (i < s.size() && s[i] == '.') {
        std::size_t j = i + 1, frac = 0;
        while (j < s.size() && isAsciiDigit(s[j])) ++j, ++frac;
        // A point counts if there is a digit on at least one side: 5. and .5 are taken, a lone
        // point is not.
        if (digits + frac > 0) {
            i = j;
            digits += frac;
            integerOnly = false;
        }
    }
    if (digits == 0) return {};
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        std::size_t e = j;
        while (j < s.size() && isAsciiDigit(s[j])) ++j;
        // An e without digits behind it is not part of the number, so 1e+ yields 1 and remains an
        // integer.
        if (j > e) {
            i = j;
            integerOnly = false;
        }
    }
    return {std::string(s.substr(start, i - start)), integerOnly};
}

// Text without a leading number gives 0, and trailing text is ignored: 1.5x gives 1.5.
double floatCast(std::string_view s) {
    auto p = numericPrefix(s);
    if (p.text.empty()) return 0;
    return php::ParseDecimal(p.text);
}

// Characters that are no digit of the base are skipped, so the 0x prefix can stay on: in 0x1F the
// 0 adds nothing, x would be digit 33 and is passed over, and 1 and F give 16 + 15 = 31.
Value baseToNumber(std::string_view s, int base) {
    std::int64_t value = 0;
    double f = 0;
    bool isFloat = false;
    for (char c : s) {
        int d;
        if (isAsciiDigit(c))
            d = c - '0';
        else if (c >= 'a' && c <= 'z')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'Z')
            d = c - 'A' + 10;
        else
            continue;
        if (d >= base) continue;
        if (!isFloat) {
            // The test comes before the multiplication because signed overflow is undefined. With
            // 0x8000000000000000, sixteen times the value so far would be one above the maximum,
            // so the sum moves to a double and stays there for the remaining digits.
            if (value > (std::numeric_limits<std::int64_t>::max() - d) / base) {
                isFloat = true;
                f = static_cast<double>(value) * base + d;
            } else {
                value = value * base + d;
            }
        } else {
            f = f * base + d;
        }
    }
    if (isFloat) return Value(f);
    return Value(value);
}

// Any code point below 0x200000 in the UTF-8 bit layout, unchecked, as the PHP library writes it.
std::string utf8chr(std::uint32_t cp) {
    std::string out;
    // The remainder keeps the low 21 bits, which is what four UTF-8 bytes can carry; \U00200041
    // therefore comes out as A.
    php::appendUtf8(out, cp % 0x200000);
    return out;
}

bool isHex(char c) { return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Takes one whole escape including its backslash, at least two bytes long. The loop in
// unescapeDoubleQuotedString guarantees that length, so esc[1] exists.
std::string unescapeCharacter(std::string_view esc) {
    switch (esc[1]) {
    // Built by count, because a string made from the literal "\0" would be empty.
    case '0': return std::string(1, '\0');
    case 'a': return "\x07";
    case 'b': return "\x08";
    case 't':
    case '\t': return "\t";
    case 'n': return "\n";
    case 'v': return "\x0B";
    case 'f': return "\x0C";
    case 'r': return "\r";
    case 'e': return "\x1B";
    case ' ': return " ";
    case '"': return "\"";
    case '/': return "/";
    case '\\': return "\\";
    // This and the next three are the UTF-8 forms of U+0085, U+00A0, U+2028 and U+2029.
    case 'N': return "\xC2\x85";
    case '_': return "\xC2\xA0";
    case 'L': return "\xE2\x80\xA8";
    case 'P': return "\xE2\x80\xA9";
    case 'x':
    case 'u':
    case 'U': {
        // Two bytes mean that the hex digits were missing or too few. Returning here also keeps
        // std::stoul from throwing on an empty string.
        if (esc.size() == 2) return utf8chr(0);
        return utf8chr(static_cast<std::uint32_t>(std::stoul(std::string(esc.substr(2)), nullptr, 16)));
    }
    }
    parseError("Found unknown escape character \"" + std::string(esc) + "\".");
}

// Works left to right and cuts out one escape at a time; the length of each cut must match what
// unescapeCharacter expects.
std::string unescapeDoubleQuotedString(std::string_view s) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        // A backslash in last place or in front of a line break is copied as it stands.
        if (s[i] != '\\' || i + 1 >= s.size() || s[i + 1] == '\n') {
            out += s[i++];
            continue;
        }
        char k = s[i + 1];
        std::size_t digits = k == 'x' ? 2 : k == 'u' ? 4 : k == 'U' ? 8 : 0;
        std::size_t len;
        if (digits > 0) {
            bool enough = i + 2 + digits <= s.size();
            for (std::size_t j = 0; enough && j < digits; ++j) enough = isHex(s[i + 2 + j]);
            // With too few hex digits, just the backslash and the letter are consumed and the rest
            // is read as ordinary text: \xZZ gives a NUL followed by ZZ.
            len = enough ? 2 + digits : 2;
        } else {
            // Measures a whole character, so that an unknown escape before a multi-byte character
            // is quoted intact in the error message.
            len = 1 + charLength(s, i + 1);
        }
        out += unescapeCharacter(s.substr(i, len));
        i += len;
    }
    return out;
}

// Expects i on the opening quote and leaves it just behind the closing one. If no closing quote is
// found, it raises an error and i does not move.
std::string parseQuotedScalar(std::string_view text, std::size_t& i) {
    auto len = quotedStringLength(text.substr(i));
    if (!len) parseError("Malformed inline YAML string: \"" + std::string(text.substr(i)) + "\".");
    // The length counts both quotes, hence the two bytes less.
    std::string_view inside = text.substr(i + 1, *len - 2);
    std::string out;
    if (text[i] == '"') {
        out = unescapeDoubleQuotedString(inside);
    } else {
        for (std::size_t k = 0; k < inside.size(); ++k) {
            out += inside[k];
            if (inside[k] == '\'') ++k;  // "''" is one quote
        }
    }
    i += *len;
    return out;
}

// One delimiter is spelled as a regular expression and is checked by hand: a colon with no colon
// on either side. In A::B: x it therefore matches the one after B. Other delimiters are compared
// literally.
bool matchDelimiter(std::string_view s, std::size_t p, const std::string& d) {
    if (d == "(?<!:):(?!:)") {
        return s[p] == ':' && (p == 0 || s[p - 1] != ':') && (p + 1 >= s.size() || s[p + 1] != ':');
    }
    return s.substr(p, d.size()) == d;
}

// Returns the offset of the first delimiter, or nothing if a line break or the end of the text
// comes first.
std::optional<std::size_t> matchUntilDelimiter(std::string_view s, const std::vector<std::string>& delimiters) {
    for (std::size_t p = 0;; ++p) {
        // Delimiters are tried before the line break check, so a list that contains a line break
        // can still match on it.
        if (p < s.size())
            for (const auto& d : delimiters)
                if (matchDelimiter(s, p, d)) return p;
        if (p >= s.size() || s[p] == '\n') return std::nullopt;
    }
}

std::string joinDelimiters(const std::vector<std::string>& delimiters) {
    std::string out;
    for (const auto& d : delimiters) out += d;
    return out;
}

// Whether an empty tag ("!") was read; every other tag fails.
bool parseTag(std::string_view value, std::size_t& i) {
    // Reading past the end of a string_view is undefined, so the end is reported as an error
    // before the first access.
    if (i >= value.size()) warningError("Uninitialized string offset " + std::to_string(i));
    // Without a tag, i stays where it was and the caller goes on with the same character.
    if (value[i] != '!') return false;
    std::size_t end = value.find_first_of(" \t\n[]{},", i + 1);
    if (end == std::string_view::npos) end = value.size();
    std::string tag(value.substr(i + 1, end - i - 1));
    std::size_t next = end;
    while (next < value.size() && value[next] == ' ') ++next;
    bool atEnd = next >= value.size();
    // An exclamation mark with nothing to apply to is refused, whether the text ends or the
    // enclosing list or mapping goes on.
    if (tag.empty() && (atEnd || value[next] == ']' || value[next] == '}' || value[next] == ','))
        parseError("Using the unquoted scalar value \"!\" is not supported. You must quote it.");
    // These tags in front of a scalar are left in the text, with i unmoved, because evaluateScalar
    // interprets them: !!binary SGVsbG8= gets there whole. In front of a bracket or brace they
    // fall through to the errors below.
    if (!tag.empty() && (atEnd || (value[next] != '[' && value[next] != '{')) &&
        (tag[0] == '!' || tag == "str" || tag == "php/const" || tag == "php/enum" || tag == "php/object"))
        return false;
    i = next;
    if (!tag.empty() && tag[0] == '!') parseError("The built-in tag \"!" + tag + "\" is not implemented.");
    if (!tag.empty() && i >= value.size()) parseError("Missing value for tag \"" + tag + "\".");
    if (tag.empty()) return true;
    parseError("Tags support is not enabled. Enable the \"Yaml::PARSE_CUSTOM_TAGS\" flag to use \"!" + tag + "\".");
}

// On success i ends on the first non-blank character after the name. Without an anchor, or with an
// & that has no name, i is not moved.
std::optional<std::string> parseAnchor(std::string_view value, std::size_t& i) {
    if (i >= value.size() || value[i] != '&') return std::nullopt;
    std::size_t end = value.find_first_of(" \t,[]{}\n", i + 1);
    if (end == std::string_view::npos) end = value.size();
    if (end == i + 1) return std::nullopt;
    std::string name(value.substr(i + 1, end - i - 1));
    i = end;
    while (i < value.size() && isSpaceByte(value[i])) ++i;
    return name;
}

// Declared ahead because parseMapping checks its keys with it.
Value evaluateScalar(std::string_view text, References& references, parserState& state);

// Gives the caller two handles on one array: the pointer to return and a reference for filling it,
// valid as long as the pointer holds the array.
Array& newArray(ArrayPtr& p) {
    p = std::make_shared<Array>();
    return *p;
}

// Declared ahead because sequences and mappings contain each other.
ArrayPtr parseMapping(parserState& state, std::string_view value, std::size_t& i, References& references);

// Handles a pair written straight into a list, as in [k: [x, y], z]. The scalar ends at the first
// comma, so the candidate starts as "k: [x" and is retried in braces after each extension: "k:
// [x,y", then "k: [x,y]", which parses.
Value embeddedMapping(parserState& state, std::string_view value, std::size_t& i, std::string candidate, bool emptyTag,
                      References& references) {
    for (;;) {
        try {
            std::string wrapped = "{" + candidate + "}";
            // This position belongs to the wrapped copy. The caller's i moves just when a failed
            // attempt takes in more text.
            std::size_t k = 0;
            return parseMapping(state, wrapped, k, references);
        } catch (const Error& e) {
            // Other error types do not mean that the text is incomplete, so more text would not
            // help.
            if (e.type != Error::Type::ParseException) throw;
            if (i + 1 >= value.size()) throw;
            // This is the delimiter at which the previous scalar stopped. It has to go back into
            // the candidate, and stepping over it makes every retry advance, so the loop ends.
            candidate += value[i];
            ++i;
            static const std::vector<std::string> delimiters{",", "]"};
            Scalar next = parseScalar(value, &delimiters, i, !emptyTag, references, nullptr);
            if (next.value.isArray()) warningError("Array to string conversion");
            candidate += phpString(next.value);
            if (i >= value.size()) throw;
        }
    }
}

// Expects i on the opening bracket and returns with i on the closing one, which the caller steps
// over. embeddedMapping and parseMapping build on the same convention.
ArrayPtr parseSequence(parserState& state, std::string_view value, std::size_t& i, References& references) {
    // Must come before any recursion, since it counts this level against the nesting limit.
    NestingLevel level(state);
    ArrayPtr out;
    Array& output = newArray(out);
    ++i;
    // Remembers what came before, because a comma ends an item in one case and stands for a null
    // in the other.
    enum { none, separator, item } last = none;
    static const std::vector<std::string> delimiters{",", "]"};
    for (;;) {
        if (i >= value.size()) parseError("Malformed inline YAML string: \"" + std::string(value) + "\".");
        char c = value[i];
        if (c == ']') return out;
        if (c == ',') {
            // In [a, , b] the second comma finds a separator and adds null. In [a, b, ] the last
            // comma follows an item, so nothing is added.
            if (last == none || last == separator)
                output.push(nullptr);
            else
                last = separator;
            if (last == none) last = separator;
            ++i;
            continue;
        }
        if (c == ' ') {
            ++i;
            continue;
        }
        // A tag may stand before or after the anchor, so it is looked for twice, the second time
        // just if an anchor was found and no tag yet.
        bool emptyTag = parseTag(value, i);
        auto anchor = parseAnchor(value, i);
        if (anchor && !emptyTag) emptyTag = parseTag(value, i);
        // An anchor without a value names null, as in [&a, b].
        if (anchor && (i >= value.size() || value[i] == ',' || value[i] == ']')) {
            references[*anchor] = nullptr;
            output.push(nullptr);
            last = item;
            continue;
        }
        Value v;
        if (value[i] == '[') {
            v = parseSequence(state, value, i, references);
            ++i;
        } else if (value[i] == '{') {
            v = parseMapping(state, value, i, references);
            ++i;
        } else {
            // An empty tag switches evaluation off, so [! 12] holds the string 12. The delimiter
            // is not consumed and is handled by the next round.
            Scalar s = parseScalar(value, &delimiters, i, !emptyTag, references, &state);
            v = s.value;
            // A colon with a space inside an unquoted item means a mapping of one pair; in a
            // quoted item it is plain text.
            if (!s.quoted && v.isString() && v.asString().find(": ") != std::string::npos) {
                v = embeddedMapping(state, value, i, v.asString(), emptyTag, references);
            }
        }
        // The name is registered after the value is complete, so an alias inside the value cannot
        // refer to the value itself.
        if (anchor) references[*anchor] = v;
        output.push(v);
        last = item;
    }
}

// Expects i on the opening brace and returns with i on the closing one. Each round reads a key,
// finds its colon, reads the value and then either merges or stores it.
ArrayPtr parseMapping(parserState& state, std::string_view value, std::size_t& i, References& references) {
    NestingLevel level(state);
    ArrayPtr out;
    Array& output = newArray(out);
    ++i;
    // Set at the first << and left on for the rest of this mapping, so that later keys may replace
    // merged ones without a duplicate error.
    bool allowOverwrite = false;
    static const std::vector<std::string> keyDelimiters{":", " "};
    static const std::vector<std::string> constDelimiters{"(?<!:):(?!:)"};
    static const std::vector<std::string> valueDelimiters{",", "}", "\n"};
    auto malformed = [&]() { parseError("Malformed inline YAML string: \"" + std::string(value) + "\"."); };
    for (;;) {
        if (i >= value.size()) malformed();
        char c = value[i];
        if (c == '\n' || c == ' ' || c == ',') {
            ++i;
            continue;
        }
        if (c == '}') return out;
        bool quotedKey = c == '"' || c == '\'';
        std::size_t keyStart = i;
        // Keys are read without evaluation, so this table just fills the parameter; aliases in
        // keys are looked up further down in the real one.
        References emptyReferences;
        Scalar keyScalar = parseScalar(value, &keyDelimiters, i, false, emptyReferences, nullptr);
        // Nothing was read, as in {: 1}. Quoted keys, even empty ones, move i by at least their
        // quotes.
        if (i == keyStart) parseError("Missing mapping key.");
        Value keyValue = keyScalar.value;
        if (!quotedKey && keyValue.isString() &&
            (keyValue.asString() == "!php/const" || keyValue.asString() == "!php/enum")) {
            parseScalar(value, &constDelimiters, i, false, emptyReferences, nullptr);
            keyValue = nullptr;
        }
        // Searching on from the end of the key allows blanks before the colon.
        std::size_t colon = value.find(':', i);
        if (colon == std::string_view::npos) malformed();
        i = colon;
        std::string key;
        if (!quotedKey) {
            if (keyValue.isNull())
                typeError(
                    "Symfony\\Component\\Yaml\\Inline::evaluateScalar(): Argument #2 ($scalar) must be of type "
                    "string, null given");
            // The result serves to refuse keys that read as null, booleans or floats. The stored
            // key is the original text, so 0x1A is accepted and stays 0x1A.
            Value evaluated = evaluateScalar(keyValue.asString(), references, state);
            if (evaluated.kind() != Value::Kind::integer && !evaluated.isString() && !keyValue.asString().empty())
                parseError(
                    "Implicit casting of incompatible mapping keys to strings is not supported. Quote your "
                    "evaluable mapping keys instead.");
            key = keyValue.asString();
        } else {
            key = phpString(keyValue);
        }
        if (!quotedKey) {
            // Applies to unquoted keys: {a:1} is refused and {'a':1} is accepted.
            char n = i + 1 < value.size() ? value[i + 1] : '\0';
            bool ok = i + 1 < value.size() &&
                      (n == ' ' || n == ',' || n == '[' || n == ']' || n == '{' || n == '}' || n == '\n');
            if (!ok)
                parseError(
                    "Colons must be followed by a space or an indication character (i.e. \" \", \",\", "
                    "\"[\", \"]\", \"{\", \"}\").");
        }
        bool isMerge = key == "<<";
        if (isMerge) allowOverwrite = true;
        while (i < value.size() && (value[i] == '\n' || value[i] == ' ' || value[i] == ':')) ++i;
        // Back at the top of the loop, the end of the text is reported as malformed.
        if (i >= value.size()) continue;
        bool emptyTag = parseTag(value, i);
        auto anchor = parseAnchor(value, i);
        if (anchor && !emptyTag) emptyTag = parseTag(value, i);
        // Called right before a value is stored; after a merge it lets repeated keys pass.
        auto checkDuplicate = [&]() {
            if (!allowOverwrite && output.isset(key)) parseError("Duplicate key \"" + key + "\" detected.");
        };
        // The anchor is registered as null in either case, but a merge without a value stores
        // nothing.
        if (anchor && (i >= value.size() || value[i] == '\n' || value[i] == ',' || value[i] == '}')) {
            references[*anchor] = nullptr;
            if (!isMerge) {
                checkDuplicate();
                if (emptyTag)
                    output.set(key, std::make_shared<TaggedValue>(TaggedValue{"", nullptr}));
                else
                    output.set(key, nullptr);
            }
            continue;
        }
        Value v;
        // Kept because i moves on and the merge below must know whether the value was written out
        // here or came from an alias.
        char opening = value[i];
        if (opening == '[') {
            v = parseSequence(state, value, i, references);
            ++i;
        } else if (opening == '{') {
            v = parseMapping(state, value, i, references);
            ++i;
        } else {
            v = parseScalar(value, &valueDelimiters, i, !emptyTag, references, &state).value;
        }
        if (anchor) references[*anchor] = v;
        if (isMerge) {
            // A written list merges its elements in order, and unionInto raises a type error for
            // one that is no array. A written mapping is merged directly. Anything else, typically
            // an alias, also goes through the type check.
            if (opening == '[') {
                for (const auto& k : v.asArray()->keys) unionInto(output, v.asArray()->values.at(k));
            } else if (opening == '{') {
                mergeKeys(output, *v.asArray());
            } else {
                unionInto(output, v);
            }
            continue;
        }
        checkDuplicate();
        // Unlike sequences, mappings keep the empty tag as a wrapper around the value.
        if (emptyTag)
            output.set(key, std::make_shared<TaggedValue>(TaggedValue{"", v}));
        else
            output.set(key, v);
    }
}

// The order of the tests decides the result: aliases, the words for null and booleans, tags, octal
// numbers, then numbers and dates. What matches nothing remains text.
Value evaluateScalar(std::string_view raw, References& references, parserState& state) {
    std::string_view text = php::Trim(raw);
    if (!text.empty() && text[0] == '*') {
        std::string name(aliasName(text.substr(1)));
        if (name.empty()) parseError("A reference must contain at least one character.");
        auto it = references.find(name);
        if (it == references.end()) parseError("Reference \"" + name + "\" does not exist.");
        // Counted on every use, since a small text can refer to one large array many times.
        countAlias(state, it->second);
        return it->second;
    }
    std::string lower = asciiLower(text);
    // Empty text leaves here as null, so the accesses to text[0] below have a character to read.
    if (lower == "null" || text.empty() || text == "~") return nullptr;
    if (lower == "true") return true;
    if (lower == "false") return false;
    if (text[0] == '!') {
        if (text.starts_with("!!str ")) {
            std::string_view s = text.substr(6);
            // Quoted content is unescaped; unquoted content is taken as it stands, so !!str 12
            // gives the string 12.
            if (!s.empty() && (s[0] == '"' || s[0] == '\'')) {
                std::size_t k = 0;
                return parseQuotedScalar(s, k);
            }
            return std::string(s);
        }
        if (text.starts_with("! ")) return std::string(text.substr(2));
        // These PHP tags yield null; no object or constant is looked up.
        if (text.starts_with("!php/object") || text.starts_with("!php/const") || text.starts_with("!php/enum"))
            return nullptr;
        if (text.starts_with("!!float ")) return floatCast(text.substr(8));
        if (text.starts_with("!!binary ")) return evaluateBinaryScalar(text.substr(9));
        parseError("The string \"" + std::string(text) +
                   "\" could not be parsed as it uses an unsupported built-in tag.");
    }
    if (auto m = octalPattern().Search(text)) {
        Value v = baseToNumber(removeUnderscores(*(*m)[1]), 8);
        if (text[0] == '-') {
            // The value was read without its sign and is not negative, so negating it cannot
            // overflow.
            if (v.kind() == Value::Kind::integer) return -v.asInt();
            return -v.asFloat();
        }
        return v;
    }
    char first = text[0];
    // No number or date starts with another character, so ordinary words skip the patterns below.
    if (first == '+' || first == '-' || first == '.' || isAsciiDigit(first)) {
        std::string s(text);
        if (integerPattern().Matches(s)) {
            s = removeUnderscores(s);
            // The plus has to go, or +42 would differ from 42 in the comparison below and end up
            // as a string.
            if (s[0] == '+') s.erase(0, 1);
        }
        auto allDigits = [](std::string_view d) {
            if (d.empty()) return false;
            for (char c : d)
                if (!isAsciiDigit(c)) return false;
            return true;
        };
        if (allDigits(s) || (s[0] == '-' && allDigits(std::string_view(s).substr(1)))) {
            php::Value pv(s);
            // Near the limit the comparison is made in floating point, so 9223372036854775808
            // passes as equal to the maximum and fails in intCast. Larger numbers are returned as
            // strings.
            if (php::Compare(pv, php::Value(std::numeric_limits<std::int64_t>::min())) >= 0 &&
                php::Compare(pv, php::Value(std::numeric_limits<std::int64_t>::max())) <= 0) {
                std::int64_t cast = intCast(s);
                // Just a text that the integer reproduces exactly becomes an integer; 007 would
                // come back as 7 and therefore stays a string.
                if (std::to_string(cast) == s) return cast;
            }
            return s;
        }
        if (numericPattern().Matches(s) || hexPattern().Matches(s)) {
            s = removeUnderscores(s);
            // The prefix can remain, as baseToNumber skips the x.
            if (s.starts_with("0x")) return baseToNumber(s, 16);
            return floatCast(s);
        }
        std::string sl = asciiLower(s);
        if (sl == ".inf") return std::numeric_limits<double>::infinity();
        if (sl == ".nan") return std::numeric_limits<double>::quiet_NaN();
        if (sl == "-.inf") return -std::numeric_limits<double>::infinity();
        if (decimalPattern().Matches(s)) return floatCast(removeUnderscores(s));
        if (timestampPattern().Matches(s)) {
            auto t = DateTimeUTC(s);
            if (!t) parseError("The date \"" + s + "\" could not be parsed as it is an invalid date.");
            // Whole seconds stay an integer; a fraction makes the result a float.
            if (t->microseconds == 0) return t->seconds;
            char micro[8];
            // Padding to six digits keeps the place value: 5 microseconds must read .000005, not
            // .5.
            std::snprintf(micro, sizeof micro, "%06d", t->microseconds);
            return php::ParseDecimal(std::to_string(t->seconds) + "." + micro);
        }
        return s;
    }
    return std::string(text);
}

// Expects data that evaluateBinaryScalar has already checked. Each character adds six bits and a
// byte leaves as soon as eight are there: S (18) and G (6) make 1158, which shifted right by 4 is
// 72, the letter H.
std::string base64Decode(std::string_view s) {
    auto val = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : s) {
        int v = val(c);
        if (v < 0) break;  // padding
        // Old bits fall off the top of the unsigned value, which does no harm because fewer than
        // eight are still waiting.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

}  // namespace

// Cuts off a comment, which needs a blank before its #: "x # note" gives x, while x#y is kept
// whole. Plain scalars read to the end of the text use it too.
std::string_view aliasName(std::string_view rest) {
    for (std::size_t p = 0; p < rest.size(); ++p) {
        if (rest[p] != ' ' && rest[p] != '\t') continue;
        std::size_t q = p;
        while (q < rest.size() && (rest[q] == ' ' || rest[q] == '\t')) ++q;
        if (q < rest.size() && rest[q] == '#') return rest.substr(0, p);
        // Continues after the run of blanks, together with the loop's own step.
        p = q - 1;
    }
    return rest;
}

std::int64_t intCast(std::string_view text) {
    auto p = numericPrefix(text);
    if (p.text.empty()) return 0;
    // The exact route comes first because a double cannot hold every 64-bit integer. If it does
    // not yield a number, the float route decides.
    if (p.integerOnly)
        if (auto i = php::ParseInteger(p.text)) return *i;
    double f = php::ParseDecimal(p.text);
    // The upper bound is exclusive because 2 to the power of 63 is a double but no longer an
    // int64. Written as a negation, the test also catches NaN, so the cast below is defined.
    if (!(f >= -9223372036854775808.0 && f < 9223372036854775808.0))
        warningError("The float-string \"" + std::string(text) + "\" is not representable as an int, cast occurred");
    return static_cast<std::int64_t>(f);
}

// Returns the length including both quotes, or nothing if the text does not start with a complete
// quoted string: 'it''s' gives 7.
std::optional<std::size_t> quotedStringLength(std::string_view t) {
    if (t.empty()) return std::nullopt;
    if (t[0] == '"') {
        for (std::size_t i = 1; i < t.size(); ++i) {
            if (t[i] == '\\') {
                // A backslash must have a partner on the same line; otherwise the string counts as
                // unfinished.
                if (i + 1 >= t.size() || t[i + 1] == '\n') return std::nullopt;
                // Skipping the partner keeps an escaped quote from ending the string.
                ++i;
            } else if (t[i] == '"') {
                return i + 1;
            }
        }
        return std::nullopt;
    }
    if (t[0] == '\'') {
        for (std::size_t i = 1; i < t.size(); ++i) {
            if (t[i] != '\'') continue;
            // Two single quotes in a row are one quote inside the string, not its end.
            if (i + 1 < t.size() && t[i + 1] == '\'') {
                ++i;
                continue;
            }
            return i + 1;
        }
    }
    return std::nullopt;
}

// Removes a comment that fills the rest of the text. Mode 1 keeps blank text and a final line
// break, other modes drop them.
std::string pregReplaceComment(std::string_view t, int mode) {
    std::size_t i = 0;
    while (i < t.size() && isSpaceByte(t[i])) ++i;
    if (i == t.size()) return mode == 1 ? std::string(t) : std::string();
    if (t[i] != '#') return std::string(t);
    std::size_t nl = t.find('\n', i);
    if (nl == std::string_view::npos) return "";
    if (nl == t.size() - 1) return mode == 1 ? "\n" : "";
    // More text follows the comment line, so everything is returned and the caller can report it.
    return std::string(t);
}

// With delimiters, reading stops in front of the first one; without, it runs to the end of the
// text. Quoted text is returned as a string and not evaluated, so '12' does not become a number.
Scalar parseScalar(std::string_view text, const std::vector<std::string>* delimiters, std::size_t& i, bool evaluate,
                   References& references, parserState* state) {
    if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
        Scalar out{parseQuotedScalar(text, i), true};
        if (delimiters && !delimiters->empty()) {
            // Looks ahead without moving i: the next character that is no blank must be a
            // delimiter, which is how ['a' b] is caught.
            std::string_view rest = text.substr(i);
            while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\n')) rest.remove_prefix(1);
            if (rest.empty())
                parseError("Unexpected end of line, expected one of \"" + joinDelimiters(*delimiters) + "\".");
            bool ok = false;
            for (const auto& d : *delimiters)
                if (d.size() == 1 && d[0] == rest[0]) ok = true;
            if (!ok) parseError("Unexpected characters (" + std::string(text.substr(i)) + ").");
        }
        return out;
    }
    std::string output;
    if (!delimiters || delimiters->empty()) {
        std::string_view rest = i < text.size() ? text.substr(i) : std::string_view();
        // Moves past a trailing comment as well, although the output leaves it out.
        i += rest.size();
        output = std::string(aliasName(rest));
    } else {
        std::string_view rest = i < text.size() ? text.substr(i) : std::string_view();
        auto end = matchUntilDelimiter(rest, *delimiters);
        if (!end) parseError("Malformed inline YAML string: \"" + std::string(text) + "\".");
        i += *end;
        output = std::string(php::Trim(rest.substr(0, *end)));
    }
    if (!output.empty()) {
        char c = output[0];
        // Checked before evaluation and for unevaluated text too, so mapping keys fall under the
        // same rule.
        if (c == '@' || c == '`' || c == '|' || c == '>' || c == '%')
            parseError("The reserved indicator \"" + std::string(1, c) +
                       "\" cannot start a plain scalar; you need to quote the scalar.");
    }
    if (!evaluate) return {output, false};
    if (state) return {evaluateScalar(output, references, *state), false};
    // Callers without a state get a temporary one, so aliases resolved for them do not count
    // towards the document's limit.
    parserState fresh;
    return {evaluateScalar(output, references, fresh), false};
}

Value inlineParse(std::string_view raw, References& references, parserState& state) {
    std::string_view value = php::Trim(raw);
    // Blank input gives an empty string here, whereas evaluateScalar turns empty text into null.
    if (value.empty()) return std::string();
    std::size_t i = 0;
    // The result is not used: at the top level an empty tag is skipped and the scalar is still
    // evaluated, so ! 12 gives the integer 12.
    parseTag(value, i);
    if (i >= value.size()) warningError("Uninitialized string offset " + std::to_string(i));
    Value result;
    if (value[i] == '[') {
        result = parseSequence(state, value, i, references);
        ++i;
    } else if (value[i] == '{') {
        result = parseMapping(state, value, i, references);
        ++i;
    } else {
        result = parseScalar(value, nullptr, i, true, references, &state).value;
    }
    std::string_view rest = i < value.size() ? value.substr(i) : std::string_view();
    std::string left = pregReplaceComment(rest, 1);
    // What is left may be blank or a comment. A lone 0 passes as well, since PHP treats that
    // string as false.
    if (!left.empty() && left != "0") parseError("Unexpected characters near \"" + std::string(rest) + "\".");
    return result;
}

Value evaluateBinaryScalar(std::string_view text) {
    std::string s;
    // Blanks are dropped first, so data spread over several lines is measured and decoded as one
    // piece.
    for (char c : text)
        if (!isSpaceByte(c)) s += c;
    if (s.empty()) warningError("Uninitialized string offset 0");
    References none;
    std::size_t k = 0;
    // Removes quotes if there are any. Data made of digits may come back as a number, which
    // phpString turns into text again.
    Value v = parseScalar(s, nullptr, k, true, none, nullptr).value;
    if (v.isArray()) parseError("The \"!!binary\" tag only supports a base64 encoded string, got \"array\".");
    std::string data = phpString(v);
    // The length is tested before the alphabet, so SGVsbG8 is reported as 7 bytes long and not as
    // bad characters.
    if (data.size() % 4 != 0)
        parseError(
            "The normalized base64 encoded data (data without whitespace characters) length must be a "
            "multiple of four (" +
            std::to_string(data.size()) + " bytes given).");
    if (!base64Pattern().Matches(data))
        parseError("The base64 encoded data (" + data + ") contains invalid characters.");
    return base64Decode(data);
}

// Does the work of PHP's array + value, including its type error when the right-hand side is not
// an array.
void unionInto(Array& target, const Value& value) {
    if (!value.isArray()) typeError("Unsupported operand types: array + " + phpType(value));
    mergeKeys(target, *value.asArray());
}

}  // namespace ravlin::yaml

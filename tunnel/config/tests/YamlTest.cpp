/*
 * Feeds YAML texts to yaml::Parse and compares a one-line picture of the outcome with an expected
 * string. Tables of rows go through check, which hands each input to result; that renders either
 * the parsed value, by way of dump, or the error as type, line and message. Values and failures
 * thus share one column, and a row pins down wording and line numbers as well as data. Nesting and
 * alias limits, shared arrays and a string with a NUL byte are asserted directly. The tests keep
 * no common state, so their order is free.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tunnel/config/yaml/Yaml.h"

using namespace ravlin;
using yaml::Value;

namespace {

// A compact, unambiguous picture of a value: s"…" strings, i… integers, f… floats, [..] lists, {k: v} mappings.
std::string dump(const Value& v) {
    // The letter in front of a scalar is what tells the integer 1 (i1) from the string "1" (s"1").
    // Tagged values and arrays call dump again for what they hold, so the picture covers the whole
    // tree.
    switch (v.kind()) {
    case Value::Kind::null: return "null";
    case Value::Kind::boolean: return v.asBool() ? "true" : "false";
    case Value::Kind::integer: return "i" + std::to_string(v.asInt());
    case Value::Kind::floating: {
        double d = v.asFloat();
        // NaN and the infinities are named here because the C library's own spelling of them
        // differs between platforms.
        if (std::isnan(d)) return "fNAN";
        if (std::isinf(d)) return d > 0 ? "fINF" : "f-INF";
        // Seventeen significant digits tell any two doubles apart. The longest result is the f, a
        // sign, 17 digits, a point and an exponent such as e+308, which fits in 40 bytes with its
        // terminator.
        char buf[40];
        std::snprintf(buf, sizeof buf, "f%.17g", d);
        return buf;
    }
    case Value::Kind::string: return "s\"" + v.asString() + "\"";
    // An empty tag leaves just the exclamation mark and the space, which is why {a: ! 1} is
    // expected as {a: ! s"1"}.
    case Value::Kind::tagged: return "!" + v.asTagged()->Tag + " " + dump(v.asTagged()->value);
    case Value::Kind::array: {
        const auto& a = *v.asArray();
        std::string out;
        // Brackets stand for keys 0, 1, 2 and so on in that order; keys 1 then 0 print as a
        // mapping. An empty mapping prints as [] too, so a row cannot tell {} from [].
        if (a.isList()) {
            out = "[";
            for (std::size_t k = 0; k < a.keys.size(); ++k) out += (k ? ", " : "") + dump(a.values.at(a.keys[k]));
            return out + "]";
        }
        out = "{";
        // Walking keys, not values, keeps the order of the document in the picture.
        for (std::size_t k = 0; k < a.keys.size(); ++k)
            out += (k ? ", " : "") + a.keys[k] + ": " + dump(a.values.at(a.keys[k]));
        return out + "}";
    }
    }
    // Gives the function a return value for a kind that the switch does not name.
    return "?";
}

// Turns a failure into text instead of a test abort, so that tables can list good and bad input
// side by side.
std::string result(std::string_view text) {
    auto v = yaml::Parse(text);
    if (!v) {
        // Whatever is neither of the two named types prints as TypeError, so a new error type
        // needs its own branch here to be told apart.
        const char* type = v.error().type == yaml::Error::Type::ParseException   ? "ParseException"
                           : v.error().type == yaml::Error::Type::ErrorException ? "ErrorException"
                                                                                 : "TypeError";
        return std::string(type) + "@" + std::to_string(v.error().Line) + ": " + v.error().Message;
    }
    return dump(*v);
}

// Both fields point at string literals and are read up to the first NUL, so a text with an
// embedded NUL needs a test of its own.
struct Case {
    const char* yaml;
    const char* expected;
};

// EXPECT_EQ lets the remaining rows run after a mismatch, and the streamed input shows which row
// failed.
void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(result(c.yaml), c.expected) << "input: " << c.yaml;
}

}  // namespace

// Covers the line-based structure: documents, comments, indentation, anchors, merges, and how
// block keys are normalised or refused.
TEST(YamlBlocks, DocumentsMappingsAndSequences) {
    // In the merge rows a key written in the mapping beats a merged one (y is 3, not 2), and the
    // earlier entry of a merge list beats the later (x is 1 from *a). A block key such as 0x1A
    // becomes 26, while 007 keeps its spelling. A repeated key is an error unless the earlier
    // value was null. Comment lines and the %YAML line count towards the reported line.
    check({
        {"", "null"},
        {"# only\n\n# comments\n", "null"},
        {"---\n", "null"},
        {"a: 1\nb:\n  - x\n  - y\n", "{a: i1, b: [s\"x\", s\"y\"]}"},
        {"key:\n- a\n- b\nnext: 1\n", "{key: [s\"a\", s\"b\"], next: i1}"},
        {"- a\n- b\n", "[s\"a\", s\"b\"]"},
        {"0: a\n1: b\n", "[s\"a\", s\"b\"]"},
        {"1: a\n0: b\n", "{1: s\"a\", 0: s\"b\"}"},
        {"0x1A: a\n007: b\n1_000: c\n", "{26: s\"a\", 007: s\"b\", 1000: s\"c\"}"},
        {"a: 1\na: 2\n", "ParseException@2: Duplicate key \"a\" detected."},
        {"a:\na: 2\n", "{a: i2}"},
        {"a: &x 1\nb: *x\n", "{a: i1, b: i1}"},
        {"a: *nope\n", "ParseException@1: Reference \"nope\" does not exist."},
        {"base: &b\n  x: 1\n  y: 2\nc:\n  <<: *b\n  y: 3\n", "{base: {x: i1, y: i2}, c: {x: i1, y: i3}}"},
        {"a: &a {x: 1}\nb: &b {x: 2, y: 2}\nc:\n  <<: [*a, *b]\n",
         "{a: {x: i1}, b: {x: i2, y: i2}, c: {x: i1, y: i2}}"},
        {"\tkey: 1\n", "ParseException@1: A YAML file cannot contain tabs as indentation."},
        {"a: 1\n- b\n", "ParseException@2: You cannot define a sequence item when in a mapping."},
        {"- b\na: 1\n", "ParseException@2: You cannot define a mapping item when in a sequence."},
        {"a: 1\n---\nb: 2\n", "ParseException@2: Multiple documents are not supported."},
        {"# c\n# d\na:\n  b: *x\n", "ParseException@4: Reference \"x\" does not exist."},
        {"%YAML 1.2\n---\na: [\n", "ParseException@4: Malformed inline YAML string."},
        {"- &0 a\n- *0\n", "ParseException@2: Circular reference [0, 0] detected for reference \"0\"."},
        {"'quoted' rest\nb: 2\n", "s\"quoted\""},
        {"{a: 1}\n# c\n\n", "{a: i1}"},
        {"{a: 1}\nb\n", "ParseException@2: Unable to parse."},
        {"? a\n", "ParseException@1: Complex mappings are not supported."},
        {"a: b\nc\n", "ParseException@2: Unable to parse."},
        {"true\n", "true"},
        {"\xEF\xBB\xBF"
         "a: 1\n",
         "{\xEF\xBB\xBF"
         "a: i1}"},
        {"a: \xC3\x28\n", "ParseException@0: The YAML value does not appear to be valid UTF-8."},
        {"a: !foo\n  b: 1\n",
         "ParseException@1: Tags support is not enabled. You must use the flag "
         "\"Yaml::PARSE_CUSTOM_TAGS\" to use \"!foo\"."},
        {"a: !!foo\n  b: 1\n", "ParseException@1: The built-in tag \"!!foo\" is not implemented."},
        {"- - a\n  - b\n- c\n", "[[s\"a\", s\"b\"], s\"c\"]"},
        {"- a: 1\n  b: 2\n- c: 3\n", "[{a: i1, b: i2}, {c: i3}]"},
        {"-\n  a: 1\n", "[{a: i1}]"},
        {"a:\n  b:\n    c: 1\n  d: 2\n", "{a: {b: {c: i1}, d: i2}}"},
        {"a:\n    b: 1\n  c: 2\n", "ParseException@3: Indentation problem."},
        {"a: 'x' # note\n", "{a: s\"x\"}"},
        {"a: 'x' y\n", "ParseException@1: Unexpected characters near \" y\"."},
        {"a b: c #d\n", "{a b: s\"c\"}"},
        {"\"a #b\": 1\n", "{a #b: i1}"},
        {"<<: {a: 1}\nb: 2\n", "{a: i1, b: i2}"},
        {"<<: 5\n", "ParseException@1: YAML merge keys used with a scalar value instead of an array."},
        {"x: &s 1\n<<: *s\n", "ParseException@2: YAML merge keys used with a scalar value instead of an array."},
        {"<<:\n  - {a: 1}\n  - 5\n", "ParseException@4: Merge items must be arrays."},
        {"null: 1\n",
         "ParseException@1: Non-string keys are not supported. Quote your evaluable mapping keys instead."},
        {"1.5: 1\n", "ParseException@1: Numeric keys are not supported. Quote your evaluable mapping keys instead."},
        {"*a: 1\n", "ParseException@1: Reference \"a\" does not exist."},
    });
}

// Pins each limit from both sides: the last accepted size and the first one refused.
TEST(YamlBlocks, Limits) {
    // One bracket more than the permitted 128; the closing brackets make the text well formed, so
    // depth is the sole reason for the failure.
    std::string deep(129, '[');
    deep += std::string(129, ']');
    EXPECT_EQ(result(deep), "ParseException@1: Maximum nesting depth of 128 exceeded.");
    std::string ok(128, '[');
    ok += std::string(128, ']');
    EXPECT_EQ(yaml::Parse(ok).has_value(), true);

    // The anchor holds a list, so every *a counts as a collection alias, and 128 of them are still
    // accepted.
    std::string aliases = "a: &a [1]\nb:\n";
    for (int k = 0; k < 128; ++k) aliases += "  - *a\n";
    EXPECT_TRUE(yaml::Parse(aliases).has_value());
    aliases += "  - *a\n";
    EXPECT_EQ(result(aliases),
              "ParseException@131: Maximum number of collection aliases (128) exceeded. This limit can be increased "
              "via the Parser constructor.");

    // An alias to a scalar does not use up the collection limit, so a thousand of them parse.
    std::string scalars = "a: &a 1\nb:\n";
    for (int k = 0; k < 1000; ++k) scalars += "  - *a\n";
    EXPECT_TRUE(yaml::Parse(scalars).has_value());

    // Each level names the previous one twice: the result shares the arrays instead of copying them.
    std::string laughs = "l0: &l0 [lol, lol]\n";
    // Levels 1 to 59 use two aliases each, 118 in total, which stays under the limit of 128.
    // Written out in full, l59 would hold 2 to the power of 60 strings.
    for (int k = 1; k < 60; ++k)
        laughs += "l" + std::to_string(k) + ": &l" + std::to_string(k) + " [*l" + std::to_string(k - 1) + ", *l" +
                  std::to_string(k - 1) + "]\n";
    auto parsed = yaml::Parse(laughs);
    // ASSERT stops the test here on failure, because the next line dereferences the result.
    ASSERT_TRUE(parsed);
    const auto& top = *parsed->asArray();
    // Comparing addresses proves the sharing. Calling dump on this value would visit every
    // expanded string and not finish in any useful time.
    EXPECT_EQ(top.values.at("l59").asArray()->values.at("0").asArray().get(),
              top.values.at("l59").asArray()->values.at("1").asArray().get());
}

// Covers how a plain scalar becomes null, a boolean, a number, a date or text, and how quoted and
// tagged scalars escape that choice.
TEST(YamlScalars, Resolution) {
    // 007 and -0 stay strings because writing the integer back would not give the same text.
    // 9223372036854775808 is one above the largest integer but compares equal to it as a float, so
    // it reaches the cast and fails there; a clearly larger number stays a string. A date without
    // a fraction gives integer seconds, one with a fraction gives a float, and the zone -5 adds
    // 18000 seconds.
    check({
        {"42", "i42"},
        {"+42", "i42"},
        {"1_000", "i1000"},
        {"0o17", "i15"},
        {"-0o17", "i-15"},
        {"0x1F", "i31"},
        {"0x_1F", "i31"},
        {"007", "s\"007\""},
        {"-0", "s\"-0\""},
        {"9223372036854775807", "i9223372036854775807"},
        {"-9223372036854775808", "i-9223372036854775808"},
        {"9223372036854775808",
         "ErrorException@0: The float-string \"9223372036854775808\" is not representable "
         "as an int, cast occurred"},
        {"99999999999999999999", "s\"99999999999999999999\""},
        {"1.5", "f1.5"},
        {".5", "f0.5"},
        {"1e3", "f1000"},
        {"1_000.5", "f1000.5"},
        {".inf", "fINF"},
        {"-.inf", "f-INF"},
        {".NaN", "fNAN"},
        {"+.inf", "s\"+.inf\""},
        {"null", "null"},
        {"NULL", "null"},
        {"~", "null"},
        {"a:", "{a: null}"},
        {"True", "true"},
        {"FALSE", "false"},
        {"yes", "s\"yes\""},
        {"off", "s\"off\""},
        {"2001-12-14", "i1008288000"},
        {"2001-12-14 21:59:43.10", "f1008367183.1"},
        {"2001-12-14t21:59:43.10-5", "f1008385183.1"},
        {"2001-13-14", "ParseException@1: The date \"2001-13-14\" could not be parsed as it is an invalid date."},
        {"a: %x",
         "ParseException@1: The reserved indicator \"%\" cannot start a plain scalar; you need to quote the "
         "scalar."},
        {"@x",
         "ParseException@1: The reserved indicator \"@\" cannot start a plain scalar; you need to quote the "
         "scalar."},
        {"\"\\x41\\u00e9\\U0001F600\\N\\_\"", "s\"A\xC3\xA9\xF0\x9F\x98\x80\xC2\x85\xC2\xA0\""},
        {"\"a\\qb\"", "ParseException@1: Found unknown escape character \"\\q\"."},
        {"'it''s \\n'", "s\"it's \\n\""},
        {"!!str 12", "s\"12\""},
        {"! 12", "i12"},
        {"!!float 12", "f12"},
        {"!!binary SGVsbG8=", "s\"Hello\""},
        {"!!binary SGVsbG8",
         "ParseException@1: The normalized base64 encoded data (data without whitespace "
         "characters) length must be a multiple of four (7 bytes given)."},
        {"!!binary SGV$bG8=", "ParseException@1: The base64 encoded data (SGV$bG8=) contains invalid characters."},
        {"!!int 5",
         "ParseException@1: The string \"!!int 5\" could not be parsed as it uses an unsupported built-in "
         "tag."},
        {"!foo bar",
         "ParseException@1: Tags support is not enabled. Enable the \"Yaml::PARSE_CUSTOM_TAGS\" flag to "
         "use \"!foo\"."},
        {"a: !foo", "ParseException@1: Missing value for tag \"foo\"."},
        {"a: !", "ParseException@1: Using the unquoted scalar value \"!\" is not supported. You must quote it."},
        {"a: *", "ParseException@1: Reference \"\" does not exist."},
        {"[*]", "ParseException@1: A reference must contain at least one character."},
    });
}

// Checks an \x escape that lacks its two hex digits: it yields one NUL byte and the letters after
// it remain ordinary text.
TEST(YamlScalars, ShortEscapeGivesNul) {
    auto v = yaml::Parse("\"\\xZZ\"");
    ASSERT_TRUE(v);
    // The explicit length 3 is needed, since building the string from the literal alone would stop
    // at the leading NUL and compare with an empty string.
    EXPECT_EQ(v->asString(), std::string("\0ZZ", 3));
}

// Covers values in brackets and braces, where commas, colons and spaces decide the structure.
TEST(YamlFlow, SequencesAndMappings) {
    // A comma with no item before it stands for null, but a comma just before the closing bracket
    // adds nothing. An unquoted key needs a space or bracket after its colon, while a quoted key
    // does not. Flow keys keep their spelling, so 0x1A is not turned into 26 as it is in a block
    // mapping.
    check({
        {"[a, , b]", "[s\"a\", null, s\"b\"]"},
        {"[a,,b]", "[s\"a\", null, s\"b\"]"},
        {"[, a]", "[null, s\"a\"]"},
        {"[a, b, ]", "[s\"a\", s\"b\"]"},
        {"{}", "[]"},
        {"[]", "[]"},
        {"{a: 1, 'b': [x, {c: d}]}", "{a: i1, b: [s\"x\", {c: s\"d\"}]}"},
        {"{a:1}",
         "ParseException@1: Colons must be followed by a space or an indication character (i.e. \" \", "
         "\",\", \"[\", \"]\", \"{\", \"}\")."},
        {"{'a':1}", "{a: i1}"},
        {"a: &x foo\nb: {<<: *x}\n", "TypeError@0: Unsupported operand types: array + string"},
        {"{a: 1, a: 2}", "ParseException@1: Duplicate key \"a\" detected."},
        {"[a: 1, b]", "[{a: i1}, s\"b\"]"},
        {"[k: [x, y], z]", "[{k: [s\"x\", s\"y\"]}, s\"z\"]"},
        {"[&a x, *a]", "[s\"x\", s\"x\"]"},
        {"{a: &v 1, b: *v}", "{a: i1, b: i1}"},
        {"[a, b", "ParseException@1: Malformed inline YAML string."},
        {"{a: 1} x", "ParseException@1: Unexpected token \"x\"."},
        {"[1] # c", "[i1]"},
        {"{0x1A: a}", "{0x1A: s\"a\"}"},
        {"{null: a}",
         "ParseException@1: Implicit casting of incompatible mapping keys to strings is not supported. "
         "Quote your evaluable mapping keys instead."},
        {"['a' b]", "ParseException@1: Unexpected characters ( b])."},
        {"[!!binary SGVsbG8=]", "[s\"Hello\"]"},
        {"{a: ! 1}", "{a: ! s\"1\"}"},
    });
}

// Covers values that run over several lines, in block, quoted, plain and flow form.
TEST(YamlMultiline, BlockScalarsAndFolding) {
    // After a block indicator, a minus drops the final line break, a plus keeps all of them and
    // neither keeps one; if the text ends without a break, none is added. Folding turns a single
    // break into a space and a blank line into a break, but leaves breaks around deeper lines
    // alone. With |2 the indentation is two columns, so two of the four spaces belong to the
    // value.
    check({
        {"a: |\n  one\n  two\n\n\nb: 1\n", "{a: s\"one\ntwo\n\", b: i1}"},
        {"a: |-\n  one\n  two\n\nb: 1\n", "{a: s\"one\ntwo\", b: i1}"},
        {"a: |+\n  one\n  two\n\n\nb: 1\n", "{a: s\"one\ntwo\n\n\n\", b: i1}"},
        {"a: |\n  one\n  two", "{a: s\"one\ntwo\"}"},
        {"a: >\n  a\n  b\n\n  c\n", "{a: s\"a b\nc\n\"}"},
        {"a: >\n  a\n    more\n  b\n", "{a: s\"a\n  more\nb\n\"}"},
        {"a: |2\n    x\n    y\n", "{a: s\"  x\n  y\n\"}"},
        {"a: !foo |\n  x\n", "{a: !foo s\"x\n\"}"},
        {"a: !!binary |\n  SGVs\n  bG8=\n", "{a: s\"Hello\"}"},
        {"a: |70000\n  x\n", "ErrorException@0: preg_match(): Compilation failed: number too big in {} quantifier"},
        {"a: one\n  two\n  three\nb: 1\n", "{a: s\"one two three\", b: i1}"},
        {"a: one\n  two: x\n", "ParseException@2: A colon cannot be used in an unquoted mapping value."},
        {"a: \"one\\\n  two\"\n", "{a: s\"onetwo\"}"},
        {"a: 'one\n  two'\n", "{a: s\"one two\"}"},
        {"a: [x, # c\n  y,\n  z]\n", "{a: [s\"x\", s\"y\", s\"z\"]}"},
        {"a: [x,\n  y] z\n", "ParseException@2: Unexpected token \"z\"."},
        {"a: 'x' # fine\n", "{a: s\"x\"}"},
        {"a: \"open\n", "ParseException@2: Malformed inline YAML string."},
        {"one\ntwo\n", "s\"one two\""},
        {"one\\\ntwo\n", "s\"onetwo\""},
        {"one\n\ntwo\n", "s\"one\ntwo\""},
        {"one\ntwo: x\n", "ParseException@1: Mapping values are not allowed in multi-line blocks."},
        {"- |\n  x\n- y\n", "[s\"x\n\", s\"y\"]"},
        {"- a: 1\n  b: >-\n    x\n    y\n", "[{a: i1, b: s\"x y\"}]"},
    });
}

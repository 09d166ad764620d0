#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/oracles/php/PhpOracle.h"
#include "tunnel/commands/str/Str.h"

namespace ravlin::str {
namespace {

std::string utf8(std::initializer_list<char32_t> cps) {
    std::string out;
    appendUTF8(out, cps);
    return out;
}

TEST(Slug, TurnsFreeTextIntoSubdomainNames) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"Hello World", "hello-world"},
        {"foo_bar@north", "foo-bar-at-north"},
        {"release 1.2", "release-12"},
        {"  --Über  Größe--  ", "uber-grosse"},
        {"my_site__name", "my-site-name"},
        {"Straße", "strasse"},
        {"Ærøskøbing", "aeroskobing"},
        {"first\tsecond\r\nthird", "first-second-third"},
        {"©®", ""},
        {"日本語", ""},
        {"Жёлтый щит", "zyoltyj-shhit"},
        {"Ψυχή", "psychi"},
        {"Ǆemal ǅuro", "dzemal-dzuro"},
        {"Прaйс € 100", "prajs-eur-100"},
        {"\xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x80\x94 dash", "quoted-dash"},
        {"", ""},
        {"__", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Slug(c.in), c.want) << c.in;
}

TEST(Slug, AsciiDropsWhatHasNoEntry) {
    EXPECT_EQ(ASCII(std::string("ab\x7F"
                                "cd")),
              "abcd");
    // A composed letter and the letter with a combining mark come out the same.
    EXPECT_EQ(ASCII("\xC3\xA4"), "a");
    EXPECT_EQ(ASCII("a\xCC\x88"), "a");
    // Ill-formed input is not transliterated, only stripped to printable ASCII.
    EXPECT_EQ(ASCII("x\xC3"), "x");
    // Longer than 64 bytes takes the full table.
    std::string longText(70, 'a');
    EXPECT_EQ(ASCII(longText + "\xC3\x9F"), longText + "ss");
}

// Steps after transliteration, written in PHP: what our slug must agree with for every input.
TEST(Slug, AgreesWithPhpOnTheStepsAfterTransliteration) {
    std::vector<std::string> inputs = {
        "Hello World", "foo_bar@north", "release 1.2", "  --Über  Größe--  ", "my_site__name", "Ærøskøbing", "a\tb\nc",
        "©®™",         "x@@y__z",       "-_-",         "MiXeD CaSe 42",       "ΟΔΟΣ",          "tab\there"};
    std::string code = "foreach ([";
    for (const auto& in : inputs) code += testing::phpString(ASCII(in)) + ",";
    code += R"PHP(] as $t) {
        $t = preg_replace('![_]+!u', '-', $t);
        $t = str_replace('@', '-at-', $t);
        $t = preg_replace('![^-\pL\pN\s]+!u', '', mb_strtolower($t, 'UTF-8'));
        $t = preg_replace('![-\s]+!u', '-', $t);
        echo trim($t, '-'), "\n";
    })PHP";
    auto lines = testing::runPhpLines(code, {"extension=mbstring"});
    ASSERT_EQ(lines.size(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(Slug(inputs[i]), lines[i]) << inputs[i];
}

TEST(Slug, TablesBuildOnceUnderRacingFirstCalls) {
    std::vector<std::thread> threads;
    std::vector<std::string> results(8);
    for (std::size_t i = 0; i < results.size(); ++i) threads.emplace_back([&, i] { results[i] = Slug("Größe Ærø"); });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, "grosse-aero");
}

TEST(BeforeLast, CutsAtTheLastSeparator) {
    struct Case {
        std::string text, separator, want;
    } cases[] = {
        {"my-site.test", ".", "my-site"},
        {"a.b.c", ".", "a.b"},
        {"abc", ".", "abc"},
        {".abc", ".", ""},
        {"any text", "", "any text"},
        {"größe.test", ".", "größe"},
        {"http://blog.test:8080", ":", "http://blog.test"},
        {"a\xFF"
         "b.c",
         ".", "a?b"},
    };
    for (const auto& c : cases) EXPECT_EQ(BeforeLast(c.text, c.separator), c.want) << c.text;
}

TEST(MbStrtolower, FinalSigmaAndSpecialCases) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"ΟΔΟΣ", "οδο" + utf8({0x3C2})},
        {"Σ", utf8({0x3C3})},
        {"ΣΑ", utf8({0x3C3, 0x3B1})},
        {"İ", utf8({0x69, 0x307})},
        {"a\xFF"
         "B",
         "a?b"},
        {"ABC", "abc"},
        // The look-back crosses into the previous chunk's output.
        {"\xC3\x84" + std::string(63, 'A') + "\xCE\xA3", "\xC3\xA4" + std::string(63, 'a') + utf8({0x3C2})},
        {std::string(64, '.') + "\xCE\xA3", std::string(64, '.') + utf8({0x3C3})},
        // The look-ahead crosses into the next chunk's input.
        {"A\xCE\xA3" + std::string(62, '.') + "B", "a" + utf8({0x3C3}) + std::string(62, '.') + "b"},
        {"A\xCE\xA3" + std::string(62, '.') + "1", "a" + utf8({0x3C2}) + std::string(62, '.') + "1"},
    };
    for (const auto& c : cases) EXPECT_EQ(mbStrtolower(c.in), c.want) << c.in;
}

// The whole lower-case mapping, chunk edges and ill-formed bytes, against php8.2. (Its mb_strtolower has no
// final-sigma rule, so the sigma cases are checked above on their own; a slug never meets them, being ASCII.)
TEST(MbStrtolower, MatchesPhpOverEveryCodePointAndAtChunkEdges) {
    std::vector<std::string> inputs;
    for (char32_t from = 0x80; from < 0x20000; from += 0x800) {
        std::vector<char32_t> cps;
        for (char32_t c = from; c < from + 0x800; ++c)
            if (c < 0xD800 || c > 0xDFFF) cps.push_back(c);
        std::string s;
        appendUTF8(s, cps);
        inputs.push_back(s);
    }
    // Two-code-point lowerings and ill-formed bytes where the 64-code-point chunks meet.
    for (std::size_t pad : {0, 1, 62, 63, 64, 65, 127, 128}) {
        std::string a(pad, 'A');
        inputs.push_back("\xC3\x84" + a + "\xC4\xB0" + a);
        inputs.push_back("\xC3\x84" + a + "\xFF" + a + "\xC3");
    }
    inputs.push_back("\xE0\x80\x80 \xF0\x9F \xED\xA0\x80 \xF4\x90\x80\x80 \xC2");
    std::string code = "foreach ([";
    for (const auto& in : inputs) code += testing::phpString(in) + ",";
    code += "] as $t) echo bin2hex(mb_strtolower($t, 'UTF-8')), \"\\n\";";
    auto lines = testing::runPhpLines(code, {"extension=mbstring"});
    ASSERT_EQ(lines.size(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(testing::hex(mbStrtolower(inputs[i])), lines[i]) << "input " << i;
}

}  // namespace
}  // namespace ravlin::str

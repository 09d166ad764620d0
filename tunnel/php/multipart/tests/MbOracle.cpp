/*
 * Runs php's mbstring on lists of test inputs and compares its answers with convertToUTF8. Cases
 * travel through a temporary file, one per line in hex, and one php run answers the whole list in
 * the same order, so line i of the output belongs to case i. The small helpers build the byte
 * strings, expected texts and repeatable random inputs.
 */
#include "tunnel/php/multipart/tests/MbOracle.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/oracles/php/PhpOracle.h"
#include "tests/support/TempHome.h"
#include "tunnel/php/multipart/Encoding.h"

namespace ravlin::multipart::testing {

using ravlin::testing::hex;

std::vector<std::string> phpConvert(const std::vector<std::pair<std::string, std::string>>& cases) {
    std::string list;
    // Hex keeps spaces, newlines and NULs in the data from breaking the line format: {"HZ", "a~"}
    // becomes "485a 617e". An empty input leaves the space in place, so explode still yields two
    // parts.
    for (const auto& [enc, input] : cases) list += hex(enc) + " " + hex(input) + "\n";
    std::string file = plix::testing::makeTempDir("mb") + "/cases";
    plix::testing::writeFile(file, list);
    // A ValueError is printed as an "E:" line instead of ending the script, so there is still one
    // line per case.
    return ravlin::testing::runPhpLines(
        "foreach (file('" + file +
            "', FILE_IGNORE_NEW_LINES) as $l) {\n"
            "  [$e, $h] = explode(' ', $l);\n"
            "  try { echo bin2hex(mb_convert_encoding(hex2bin($h), 'UTF-8', hex2bin($e))), \"\\n\"; }\n"
            "  catch (ValueError $x) { echo 'E:', $x->getMessage(), \"\\n\"; }\n"
            "}",
        {"extension=mbstring"});
}

std::vector<std::string> phpDecodeMimeHeader(const std::vector<std::string>& values) {
    std::string list;
    for (const auto& v : values) list += hex(v) + "\n";
    std::string file = plix::testing::makeTempDir("mb") + "/values";
    plix::testing::writeFile(file, list);
    // The internal encoding is set first because mb_decode_mimeheader returns its text in that
    // encoding.
    return ravlin::testing::runPhpLines(
        "mb_internal_encoding('UTF-8');\n"
        "foreach (file('" +
            file +
            "', FILE_IGNORE_NEW_LINES) as $h) {\n"
            "  echo bin2hex(mb_decode_mimeheader(hex2bin($h))), \"\\n\";\n"
            "}",
        {"extension=mbstring"});
}

void expectSameAsPhp(const std::vector<std::pair<std::string, std::string>>& cases) {
    auto want = phpConvert(cases);
    // A php run that fails or stops early gives too few lines, and the loop below would then index
    // past the end.
    ASSERT_EQ(want.size(), cases.size());
    int failures = 0;
    // Stops after 20 mismatches, so one broken encoding does not flood the log with thousands of
    // lines.
    for (std::size_t i = 0; i < cases.size() && failures < 20; ++i) {
        const auto& [enc, input] = cases[i];
        auto converted = convertToUTF8(input, enc);
        std::string got = converted ? hex(*converted) : "E:" + converted.error().Message;
        if (got != want[i]) {
            ADD_FAILURE() << enc << " of " << hex(input) << ": got " << got << ", php " << want[i];
            ++failures;
        }
    }
}

std::string b(std::initializer_list<int> bytes) {
    std::string s;
    for (int x : bytes) s += static_cast<char>(x);
    return s;
}

// Uses the project's own encodeUTF8, which has a separate test against literal bytes.
std::string utf8(std::initializer_list<CodePoint> codePoints) {
    std::string s;
    for (CodePoint c : codePoints) encodeUTF8(s, c);
    return s;
}

// The same arguments give the same strings on a given standard library. The alphabet must not be
// empty, since size() - 1 would wrap around. Lengths run from 0 to maxLength inclusive, so empty
// inputs can occur, and a character repeated in the alphabet is drawn more often.
std::vector<std::string> randomInputs(std::string_view alphabet, std::size_t count, std::size_t maxLength,
                                      unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t n = std::uniform_int_distribution<std::size_t>(0, maxLength)(rng);
        std::string s;
        for (std::size_t k = 0; k < n; ++k)
            s += alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace ravlin::multipart::testing

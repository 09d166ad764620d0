/*
 * Checks the dotenv reader in its stages: Read turns a file into clean UTF-8 text, Parse turns
 * text into entries, and Load resolves references and stores the entries in a repository.
 * MapRepository stands in for the environment, and loaded() runs Parse and Load and flattens the
 * outcome into one string, so a table row can expect either values or an error.
 */
#include <gtest/gtest.h>

#include <map>

#include "tests/support/TempHome.h"
#include "tunnel/config/dotenv/Dotenv.h"

using namespace ravlin;

namespace {

struct MapRepository : dotenv::Repository {
    std::map<std::string, std::optional<std::string>> values;
    std::optional<std::string> Get(const std::string& name) const override {
        auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        // A cleared name is stored as nullopt, so callers of Get see it just like a name that was
        // never set.
        return it->second;
    }
    void Set(const std::string& name, const std::string& text) override { values[name] = text; }
    // Keeps an entry instead of erasing it, because loaded() looks names up with at(), which
    // throws for a missing key.
    void Clear(const std::string& name) override { values[name] = std::nullopt; }
};

// The variables a file defines, as NAME=value lines (NAME! for a cleared name), or the error text.
std::string loaded(std::string_view text, MapRepository repository = {}) {
    auto entries = dotenv::Parse(text);
    if (!entries) return entries.error().Class + ": " + entries.error().Message;
    std::vector<std::string> names;
    for (const auto& e : *entries) names.push_back(e.Name);
    if (auto e = dotenv::Load(repository, *entries)) return e->Class + ": " + e->Message;
    std::string out;
    for (const auto& n : names) {
        // Values are read after the whole load, so a name defined twice would print its final
        // value both times.
        auto v = repository.values.at(n);
        out += v ? n + "=" + *v + ";" : n + "!;";
    }
    return out;
}

const char* const fileError = "Dotenv\\Exception\\InvalidFileException: Failed to parse dotenv file. ";

}  // namespace

TEST(Dotenv, Values) {
    struct Case {
        const char* text;
        std::string expected;
    };
    // An unclosed double quote yields no entry and no error, unlike an unclosed single quote. In
    // the reference row, single quotes keep ${A} as text, an unset reference stays as written, and
    // $A without braces is no reference.
    const std::vector<Case> cases = {
        {"FOO=bar", "FOO=bar;"},
        {"FOO= bar ", "FOO=bar;"},
        {"FOO=\"bar baz\"", "FOO=bar baz;"},
        {"FOO='a $b'", "FOO=a $b;"},
        {"FOO=bar # note", "FOO=bar;"},
        {"FOO=bar#note", "FOO=bar;"},
        {"FOO=bar baz", std::string(fileError) + "Encountered unexpected whitespace at [bar baz]."},
        {"FOO=", "FOO=;"},
        {"FOO", "FOO!;"},
        {"FOO=\"a\\nb\"", "FOO=a\nb;"},
        {"FOO=\"a\\$b\"", "FOO=a$b;"},
        {"FOO=\"a\\qb\"", std::string(fileError) + "Encountered an unexpected escape sequence at [\"a\\qb\"]."},
        {"FOO=\"bar\" baz", std::string(fileError) + "Encountered unexpected whitespace at [\"bar\" baz]."},
        {"FOO=\"bar", ""},
        {"FOO='bar", std::string(fileError) + "Encountered a missing closing quote at ['bar]."},
        {"=bar", std::string(fileError) + "Encountered an unexpected equals at [=bar]."},
        {"FOO BAR=1", std::string(fileError) + "Encountered an invalid name at [FOO BAR]."},
        {"FOO-BAR=1", std::string(fileError) + "Encountered an invalid name at [FOO-BAR]."},
        {"export FOO=1", "FOO=1;"},
        {"export  FOO=1", "FOO=1;"},
        {"\"FOO\"=1", "FOO=1;"},
        {"exportFOO=1", "exportFOO=1;"},
        {"CAF\xC3\x89=1\nN\xD9\xA3=2", "CAF\xC3\x89=1;N\xD9\xA3=2;"},
        {"FOO=\"line1\nline2\nline3\"", "FOO=line1\nline2\nline3;"},
        {"# c=\"x\nFOO=1\n", "FOO=1;"},
        {"\n   \n  # note\nA=1\r\nB=2\rC=3\n", "A=1;B=2;C=3;"},
        {"A=1\nB=${A}2\nC=\"${A}${A}\"\nD='${A}'\nE=${UNSET}\nF=$A", "A=1;B=12;C=11;D=${A};E=${UNSET};F=$A;"},
        {"FOO=\"tab\there\" x", std::string(fileError) + "Encountered unexpected whitespace at [\"tab\\there\" x]."},
    };
    for (const auto& c : cases) EXPECT_EQ(loaded(c.text), c.expected) << c.text;
}

TEST(Dotenv, LongLinesAreCutInMessages) {
    // The opening quote and 78 letters make 79 bytes, so a cut at 80 would split the two-byte
    // character; the expected text ends before it.
    std::string value = "\"" + std::string(78, 'a') + "\xC3\xA9" + "b\" x";
    EXPECT_EQ(loaded("A=" + value),
              std::string(fileError) + "Encountered unexpected whitespace at [\"" + std::string(78, 'a') + "...].");
}

TEST(Dotenv, ReadsFilesAsUtf8) {
    std::string dir = plix::testing::makeTempDir("env");
    // The byte order mark is dropped. \xE0 can't be followed by \x80, so each becomes its own
    // question mark, while \xE1\x80 is a valid but unfinished start and becomes one.
    plix::testing::writeFile(dir + "/.env", "\xEF\xBB\xBFX=a\xFF\nY=\xE0\x80z\nZ=\xE1\x80q\n");
    auto text = dotenv::Read(dir + "/.env");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "X=a?\nY=??z\nZ=?q\n");
    // A folder reads as empty text; only a path that doesn't exist is an error.
    auto dirText = dotenv::Read(dir);
    ASSERT_TRUE(dirText);
    EXPECT_EQ(*dirText, "");
    auto missing = dotenv::Read(dir + "/none");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Class, "Dotenv\\Exception\\InvalidPathException");
    EXPECT_EQ(missing.error().Message, "Unable to read any of the environment file(s) at [" + dir + "/none].");
}

TEST(Dotenv, LaterEntriesSeeEarlierOnes) {
    MapRepository repo;
    repo.Set("HOST", "example");
    // URL is resolved while HOST is still "example", and AGAIN after the file has changed it to
    // "other".
    EXPECT_EQ(loaded("URL=https://${HOST}/x\nHOST=other\nAGAIN=${HOST}", repo),
              "URL=https://example/x;HOST=other;AGAIN=other;");
}

TEST(Dotenv, ReferencesCannotGrowWithoutBound) {
    // Each line doubles A: after 14 lines it holds exactly 128 KiB, the 15th would pass it.
    std::string text = "A=xxxxxxxx\n";
    for (int k = 0; k < 20; ++k) text += "A=${A}${A}\n";
    text += "B=after\n";
    MapRepository repo;
    auto entries = dotenv::Parse(text);
    ASSERT_TRUE(entries);
    auto error = dotenv::Load(repo, *entries);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Message,
              "Failed to load dotenv file. The value of A is longer than 131072 bytes once its "
              "references are resolved.");
    // The refused assignment leaves the last accepted value in place, 8 x 2^14 = 131072 bytes, and
    // loading stops there, so B is never set.
    EXPECT_EQ(repo.values.at("A")->size(), 131072u);
    EXPECT_FALSE(repo.values.contains("B"));
}

/*
 * Checks how a folder is recognised as a Rust, Go or PHP application and how the nearest one is
 * found from a starting directory. The detectors are tried first on small project files written to
 * temporary folders, and they have three outcomes: yes, no, or an error for a file that exists but
 * can't be read or parsed. The search tests then put several kinds in one folder tree, where both
 * the distance from the start and the order of kinds matter. They change the same tree step by
 * step, so their statements depend on the order they stand in.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "projecttool/src/main/AppLocator.h"
#include "projecttool/tests/RunQuandor.h"
#include "tests/support/TempHome.h"
#include "tests/support/UnprivilegedRun.h"

namespace quandor::app {
namespace {

using testing::write_file;

// The least a manifest needs to count: a library called `app` and the framework among the
// dependencies.
const std::string kRustApp = "[lib]\nname = \"app\"\n[dependencies]\nquandor-rust = \"0.3\"\n";
const std::string kComposer = R"({"require":{"quandor/framework":"^1.0"}})";

TEST(QuandorRustDetection, NeedsLibNamedAppAndTheFrameworkDependency) {
    std::string dir = plix::testing::makeTempDir("rust");
    struct Case {
        std::string toml;
        bool yes;
    };
    // Inline tables count the same as sections. A `lib` of another type, a string or an array of
    // tables, is a plain no and not an error.
    for (const Case& c : std::vector<Case>{
             {kRustApp, true},
             {"lib = { name = \"app\" }\ndependencies = { quandor-rust = { version = \"0.3\" } }\n", true},
             {"[lib]\nname = \"core\"\n[dependencies]\nquandor-rust = \"0.3\"\n", false},
             {"[lib]\nname = \"app\"\n[dependencies]\nserde = \"1\"\n", false},
             {"[dependencies]\nquandor-rust = \"0.3\"\n", false},
             {"lib = \"app\"\n[dependencies]\nquandor-rust = \"0.3\"\n", false},
             {"[[lib]]\nname = \"app\"\n[dependencies]\nquandor-rust = \"0.3\"\n", false},
         }) {
        write_file(dir + "/Cargo.toml", c.toml);
        auto result = is_rust_app(dir + "/Cargo.toml");
        // This asks whether there was an error; the yes or no is the value inside, compared on the
        // next line. A result holding false still passes here.
        ASSERT_TRUE(result) << result.error().render();
        EXPECT_EQ(*result, c.yes) << c.toml;
    }
    // A missing file and a folder with the file's name both mean "not this kind", so a search can
    // go on past them.
    EXPECT_EQ(is_rust_app(dir + "/none.toml"), false);
    std::filesystem::create_directories(dir + "/folder.toml");
    EXPECT_EQ(is_rust_app(dir + "/folder.toml"), false);
}

TEST(QuandorRustDetection, UnreadableOrInvalidFilesAreErrors) {
    std::string dir = plix::testing::makeTempDir("rust");
    write_file(dir + "/Cargo.toml", "[lib\n");
    auto parse = is_rust_app(dir + "/Cargo.toml");
    ASSERT_FALSE(parse);
    // Only the prefix is fixed, because the parser's own message follows it.
    EXPECT_TRUE(parse.error().render().starts_with("couldn't parse `" + dir + "/Cargo.toml`: "))
        << parse.error().render();

    // Apart from the one byte this would be valid TOML. It is reported as a failure to read, not
    // to parse.
    write_file(dir + "/Cargo.toml", "name = \"\xff\"\n");
    auto utf8 = is_rust_app(dir + "/Cargo.toml");
    ASSERT_FALSE(utf8);
    EXPECT_EQ(utf8.error().render(), "couldn't read `" + dir + "/Cargo.toml`: stream did not contain valid UTF-8");
}

TEST(QuandorGoDetection, MatchesTheModulePathFollowedByASpace) {
    std::string dir = plix::testing::makeTempDir("go");
    struct Case {
        std::string mod;
        bool yes;
    };
    // The match is on text, not on go.mod grammar: the last case has no `require` and still
    // counts. After the path only an ordinary space will do, so a tab, `/sub` or a longer name
    // fails, while a no-break space is accepted before it.
    for (const Case& c : std::vector<Case>{
             {"module demo\n\nrequire quandor.dev/framework v0.2.1\n", true},
             {"module demo\r\n\r\nrequire (\r\n\tgolang.org/x/text v0.3.0\r\n\tquandor.dev/framework v0.2.1\r\n)\r\n",
              true},
             {"module demo\nrequire\u00a0quandor.dev/framework v1\n", true},
             {"module demo\nrequire quandor.dev/framework/sub v0.2.1\n", false},
             {"module demo\nrequire quandor.dev/framework\tv0.2.1\n", false},
             {"module demo\nrequire quandor.dev/frameworks v1\n", false},
             {"module demo\n// quandor.dev/framework v1 in a comment\n", false},
             {"quandor.dev/framework v1", true},
         }) {
        write_file(dir + "/go.mod", c.mod);
        auto result = is_go_app(dir + "/go.mod");
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, c.yes) << c.mod;
    }
}

TEST(QuandorPhpDetection, NeedsTolvaneAndTheFrameworkRequirement) {
    std::string dir = plix::testing::makeTempDir("php");
    write_file(dir + "/composer.json", kComposer);
    EXPECT_EQ(is_php_app(dir), false);  // no tolvane
    write_file(dir + "/tolvane", "");
    EXPECT_EQ(is_php_app(dir), true);
    // Valid JSON of an unexpected shape is a no: a list at the top, a string for `require`, or a
    // `require` without the framework.
    for (const char* json : {R"([1,2])", R"({"require":"quandor/framework"})", R"({"require":{"php":"^8"}})"}) {
        write_file(dir + "/composer.json", json);
        EXPECT_EQ(is_php_app(dir), false) << json;
    }
    write_file(dir + "/composer.json", "{nope");
    auto broken = is_php_app(dir);
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().render().starts_with("couldn't parse `" + dir + "/composer.json`: "));
}

TEST(QuandorPhpDetection, UnreadableComposerFileStopsWithReadError) {
    if (plix::testing::rerunAsUnprivilegedUser()) return;  // root writes and reads files whatever their mode
    std::string dir = plix::testing::makeTempDir("php");
    // Without `tolvane` the folder is no PHP application at all, and the test would not show the
    // read error.
    write_file(dir + "/tolvane", "");
    write_file(dir + "/composer.json", kComposer);
    ::chmod((dir + "/composer.json").c_str(), 0);
    auto result = is_php_app(dir);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().render(), "couldn't read `" + dir + "/composer.json`: Permission denied (os error 13)");
}

TEST(QuandorLocate, NearestDirectoryWinsAndRustBeatsGoBeatsPhp) {
    std::string root = plix::testing::makeTempDir("loc");
    write_file(root + "/tolvane", "");
    write_file(root + "/composer.json", kComposer);
    write_file(root + "/go.mod", "require quandor.dev/framework v1\n");
    // The folder now qualifies as both PHP and Go, and Go wins. The slash at the end of the start
    // path must not disturb the search.
    auto go = locate(root + "/");
    ASSERT_TRUE(go);
    EXPECT_EQ(go->kind, Kind::Go);

    write_file(root + "/Cargo.toml", kRustApp);
    auto rust = locate(root);
    ASSERT_TRUE(rust);
    EXPECT_EQ(rust->kind, Kind::Rust);
    EXPECT_EQ(rust->root, root);

    std::filesystem::create_directories(root + "/a/b/c");
    write_file(root + "/a/tolvane", "");
    write_file(root + "/a/composer.json", kComposer);
    // The search climbs from `c` through `b` to `a`, which qualifies as PHP. Rust outranks PHP
    // only within one folder, so the Rust application further up is not chosen.
    auto nearer = locate(root + "/a/b/c");
    ASSERT_TRUE(nearer);
    EXPECT_EQ(nearer->kind, Kind::Php);
    EXPECT_EQ(nearer->root, root + "/a");

    // A PHP folder without tolvane does not qualify: the search goes on upwards.
    std::filesystem::remove(root + "/a/tolvane");
    // `a` still has its composer.json but no longer counts, so the result is the root again, with
    // its Cargo.toml from above.
    auto upward = locate(root + "/a/b/c");
    ASSERT_TRUE(upward);
    EXPECT_EQ(upward->root, root);
}

}  // namespace
}  // namespace quandor::app

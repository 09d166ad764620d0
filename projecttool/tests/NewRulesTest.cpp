// The rules of `new` that need no outside program: names, target folders, extensions, kit packages, defaults.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "projecttool/src/main/Choices.h"
#include "projecttool/src/main/NewCommand.h"
#include "projecttool/src/new/php/PhpCreate.h"
#include "projecttool/src/style/Style.h"
#include "tests/support/TempHome.h"

namespace quandor::newapp {
namespace {

// Runs the test body in a fresh working directory.
class InFolder : public ::testing::Test {
protected:
    // The working directory belongs to the whole process, so the old one is saved before the
    // switch. The folder "taken" gives the name rules something to collide with.
    void SetUp() override {
        saved_ = std::filesystem::current_path();
        dir_ = plix::testing::makeTempDir("cwd");
        std::filesystem::current_path(dir_);
        std::filesystem::create_directory(dir_ + "/taken");
    }
    // Without this, later tests in the same process would go on running inside this test's folder.
    void TearDown() override { std::filesystem::current_path(saved_); }
    std::filesystem::path saved_;
    std::string dir_;
};

TEST_F(InFolder, NameRulesPerLanguage) {
    const std::string php_chars = "The name may only contain letters, numbers, dashes, underscores, and periods.";
    const std::string app_chars =
        "application names must start with a letter and contain only letters, digits, hyphens or underscores";
    // The two optionals hold the expected error text, and nullopt means the name is accepted. Rust
    // and Go share one column because both must give the same answer.
    struct Case {
        std::string name;
        std::optional<std::string> php;
        std::optional<std::string> compiled;
    };
    // "café" and "1app" pass for PHP but fail the stricter rule for compiled languages. "taken"
    // satisfies both character rules, so only the check for an existing folder can reject it, and
    // that message differs per language.
    const std::vector<Case> cases{
        {"blog", std::nullopt, std::nullopt},
        {"café", std::nullopt, app_chars},
        {"my.app", std::nullopt, app_chars},
        {"1app", std::nullopt, app_chars},
        {"my app", php_chars, app_chars},
        {"a/b", php_chars, app_chars},
        {"Blog_2-x", std::nullopt, std::nullopt},
        {"taken", "Application already exists.", "`" + dir_ + "/taken` already exists; choose another name"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(validate_project_name(false, Language::Php, c.name), c.php) << c.name;
        EXPECT_EQ(validate_project_name(false, Language::Rust, c.name), c.compiled) << c.name;
        EXPECT_EQ(validate_project_name(false, Language::Go, c.name), c.compiled) << c.name;
    }
    // With true as the first argument the existing folder no longer counts as an error.
    EXPECT_EQ(validate_project_name(true, Language::Php, "taken"), std::nullopt);
    // An empty name has no first letter, so it gets the same message as a badly formed one.
    EXPECT_EQ(validate_app_name(""), app_chars);
}

TEST_F(InFolder, TargetFolderOfAName) {
    // Trailing separators go before the name is joined to the working directory, so no empty last
    // component remains.
    EXPECT_EQ(*resolve_target_dir("blog//"), std::filesystem::path(dir_) / "blog");
    // The current folder stays "." and is not expanded to a full path.
    EXPECT_EQ(*resolve_target_dir("./"), std::filesystem::path("."));
    // An absolute path is not joined to the working directory, and a trailing backslash is trimmed
    // just like a slash.
    EXPECT_EQ(*resolve_target_dir("/srv/app\\"), std::filesystem::path("/srv/app"));
    EXPECT_EQ(*resolve_target_dir("a/b"), std::filesystem::path(dir_) / "a/b");
    EXPECT_EQ(trim_name("blog/\\/"), "blog");
}

TEST(QuandorPhpExtensions, MissingOnesInTheRequiredOrder) {
    const std::string all = "Core\nctype\nfilter\nhash\nmbstring\nopenssl\nsession\ntokenizer\n";
    EXPECT_EQ(missing_extensions_message(all), std::nullopt);
    // Matching ignores case, surrounding blanks and carriage returns, so "  CTYPE \r" counts as
    // ctype. Only mbstring is absent, which selects the singular wording.
    EXPECT_EQ(missing_extensions_message("  CTYPE \r\nFilter\nhash\nopenssl\nsession\ntokenizer"),
              "PHP extension `mbstring` is required but isn't installed");
    // Three names are missing, so the list takes commas, "and" before the last, and the plural
    // verb.
    EXPECT_EQ(missing_extensions_message("filter\nmbstring\nopenssl\nsession\n"),
              "PHP extensions `ctype`, `hash` and `tokenizer` are required but aren't installed");
    // Empty input is no special error: it simply leaves all seven extensions missing.
    EXPECT_EQ(missing_extensions_message(""),
              "PHP extensions `ctype`, `filter`, `hash`, `mbstring`, `openssl`, `session` and `tokenizer` are "
              "required but aren't installed");
}

TEST(QuandorBanner, BigOnlyWhenItFitsWithThreeColumnsToSpare) {
    std::size_t widest = 0;
    // The width is measured in display columns, since the byte length of a row need not match the
    // space it takes on screen.
    for (const std::string& row : banner_rows()) widest = std::max(widest, style::display_width(row));
    ASSERT_EQ(banner_rows().size(), 6u);
    // One column too few already forces the single-line form.
    auto compact = banner_lines(widest + 2, 0, false);
    EXPECT_EQ(compact, std::vector<std::string>{"▐  New Quandor Application "});
    EXPECT_EQ(banner_lines(widest + 2, 0, true),
              std::vector<std::string>{"\x1b[36m▐\x1b[0m\x1b[1;30;46m  New Quandor Application \x1b[0m"});
    // This is the exact limit: the three extra columns are taken up by the bar and two spaces
    // before each row.
    auto big = banner_lines(widest + 3, 0, false);
    ASSERT_EQ(big.size(), 6u);
    for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(big[k], "│  " + banner_rows()[k]);
    // The low three bits of the random number pick the gradient; row k takes its k-th colour.
    auto painted = banner_lines(200, 8 + 2, true);
    // 8 + 2 is 1010 in binary, and its low three bits give 2, so the 8 must have no influence.
    // Both checked rows belong to that one gradient, with colour 81 for row 0 and 21 for row 5.
    EXPECT_EQ(painted[0], "\x1b[90m│\x1b[0m  \x1b[38;5;81m" + banner_rows()[0] + "\x1b[0m");
    EXPECT_EQ(painted[5], "\x1b[90m│\x1b[0m  \x1b[38;5;21m" + banner_rows()[5] + "\x1b[0m");
}

TEST(QuandorStarterKit, PackageOfTheChosenKit) {
    struct Case {
        cli::PhpOptions options;
        std::optional<std::string> package;
    };
    // The combined cases fix the precedence: svelte wins over vue, and a kit flag wins over
    // using_package. Adding no_authentication to react selects the blank variant of the same kit.
    const std::vector<Case> cases{
        {{}, std::nullopt},
        {{.react = true}, "quandor/react-starter-kit"},
        {{.react = true, .no_authentication = true}, "quandor/blank-react-starter-kit"},
        {{.svelte = true, .vue = true}, "quandor/svelte-starter-kit"},
        {{.livewire = true}, "quandor/livewire-starter-kit"},
        {{.using_package = "https://example.com/kit.git"}, "https://example.com/kit.git"},
        {{.using_package = "acme/kit", .vue = true}, "quandor/vue-starter-kit"},
    };
    for (const Case& c : cases) EXPECT_EQ(php::starter_kit_package(c.options), c.package);
}

TEST(QuandorWorkflow, OnlyQuotedTwoPartVersionsTakeTheLocalVersion) {
    // Each part may have several digits, as in 10.12, and the text after the closing quote
    // survives.
    EXPECT_EQ(php::set_workflow_php_versions("php-version: '8.3'\n  php-version: '10.12' # x\n", "8.4"),
              "php-version: '8.4'\n  php-version: '8.4' # x\n");
    // Each string breaks the pattern in one way: a letter, a missing part, a third part, no
    // quotes, no leading digits, no closing quote, or nothing between the quotes. The text must
    // come back unchanged.
    for (std::string kept : {"php-version: '8.x'", "php-version: '8'", "php-version: '8.3.1'", "php-version: 8.3",
                             "php-version: '.3'", "php-version: '8.3", "php-version: ''"})
        EXPECT_EQ(php::set_workflow_php_versions(kept, "8.4"), kept);
    // A match need not start a line, and a value that is skipped must not disturb the text around
    // it.
    EXPECT_EQ(php::set_workflow_php_versions("a php-version: '8.1' b php-version: 'x' c", "8.2"),
              "a php-version: '8.2' b php-version: 'x' c");
}

TEST(QuandorPhpDefaults, WithoutATerminalAPlainApplication) {
    cli::PhpOptions plain;
    // The options are completed in place. The second argument says whether a terminal is
    // available; with false the defaults are filled in.
    ASSERT_TRUE(complete_php_options(plain, false));
    EXPECT_EQ(plain.database, "sqlite");
    EXPECT_TRUE(plain.pest && plain.virel && plain.npm && plain.no_authentication);

    // Explicit choices outrank the defaults: phpunit keeps pest off, no_node keeps npm off and
    // no_virel keeps virel off, while the chosen database stays.
    cli::PhpOptions negated{.database = "pgsql", .phpunit = true, .no_node = true, .no_virel = true};
    ASSERT_TRUE(complete_php_options(negated, false));
    EXPECT_EQ(negated.database, "pgsql");
    EXPECT_FALSE(negated.pest || negated.virel || negated.npm);

    // A chosen kit asks nothing and keeps its authentication.
    for (cli::PhpOptions kit : {cli::PhpOptions{.react = true}, cli::PhpOptions{.using_package = "acme/kit"}}) {
        // Here a terminal is said to be present, so these options must count as complete without
        // any answer from a user.
        ASSERT_TRUE(complete_php_options(kit, true));
        EXPECT_FALSE(kit.no_authentication);
    }
}

}  // namespace
}  // namespace quandor::newapp

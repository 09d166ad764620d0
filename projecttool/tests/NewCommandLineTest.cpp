/*
 * Checks the command line of `quandor new` at two levels. Some tests run the whole program and
 * compare status, stdout and stderr; others call parse, render_help, argument_display and
 * usage_error_text directly. Together they cover the path from raw arguments to either filled
 * options or a rewritten usage error with status 2. Rules that depend on the meaning of the
 * options, such as which ones need PHP, aren't enforced at this stage.
 */
#include <gtest/gtest.h>

#include "projecttool/src/main/NewCommandLine.h"
#include "projecttool/tests/RunQuandor.h"
#include "tests/support/TempHome.h"

namespace quandor::cli {
namespace {

using testing::run_quandor;

// Follows errors that show the usage line. A missing or refused option value gets the short form
// below, without it.
const std::string kTail = "\n\nUsage: quandor new [OPTIONS] [NAME]\n\nFor more information, try `--help`.\n";
const std::string kShortTail = "\n\nFor more information, try `--help`.\n";

// Reports a failed parse as a test failure and goes on with default options, since std::get on the
// other alternative would throw.
Options parsed(const std::vector<std::string>& args) {
    auto result = parse(args);
    EXPECT_TRUE(std::holds_alternative<Options>(result)) << (args.empty() ? "" : args.front());
    return std::holds_alternative<Options>(result) ? std::get<Options>(result) : Options{};
}

TEST(QuandorNewCommandLine, UsageErrorsInTheToolsWordingWithStatusTwo) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Conflicts name the language typed first, so `--go app --php` complains about `--go`. A value
    // is cut from an unknown option: `--pph=1` is reported as `--pph`. For `--database`, a driver
    // outside the list, even one that differs just by case, reads the same as no value at all. The
    // last two rows keep the parser's own single quotes, because those errors aren't reworded.
    for (const Case& c : std::vector<Case>{
             {{"--version"}, "unexpected argument `--version`" + kTail},
             {{"-V"}, "unexpected argument `-V`" + kTail},
             {{"app", "second"}, "unexpected argument `<second>`" + kTail},
             {{"--phpp"}, "unexpected argument `--phpp`" + kTail},
             {{"--pph=1", "app"}, "unexpected argument `--pph`" + kTail},
             {{"--php", "--rust"}, "argument `--php` can't be used with `--rust`" + kTail},
             {{"--go", "app", "--php"}, "argument `--go` can't be used with `--php`" + kTail},
             {{"--force", "-f"}, "argument `--force` can't be used multiple times" + kTail},
             {{"-ff"}, "argument `--force` can't be used multiple times" + kTail},
             {{"--php", "--php"}, "argument `--php` can't be used multiple times" + kTail},
             {{"--using", "a", "--using=b"}, "argument `--using` can't be used multiple times" + kTail},
             {{"--database"}, "argument `--database` requires a value" + kShortTail},
             {{"--database", "--php"}, "argument `--database` requires a value" + kShortTail},
             {{"--database", "oracle"}, "argument `--database` requires a value" + kShortTail},
             {{"--database=Sqlite"}, "argument `--database` requires a value" + kShortTail},
             {{"--using"}, "argument `--using` requires a value" + kShortTail},
             {{"--php", "--rust", "--go"}, "the argument '--php' cannot be used with:\n  '--rust'\n  '--go'" + kTail},
             {{"--php=yes"}, "unexpected value 'yes' for '--php' found; no more were expected" + kTail},
         }) {
        // A fresh folder for each case keeps one run from seeing another's files.
        std::string empty = plix::testing::makeTempDir("new");
        auto run = run_quandor(
            [&] {
                // The subcommand goes in front here, so the table lists just what follows `new`.
                std::vector<std::string> all{"new"};
                all.insert(all.end(), c.args.begin(), c.args.end());
                return all;
            }(),
            {.cwd = empty});
        EXPECT_EQ(run.status, 2) << c.args.front();
        EXPECT_EQ(run.err, c.err) << c.args.front();
        EXPECT_EQ(run.out, "");
    }
}

TEST(QuandorNewCommandLine, UsageErrorOnATerminalIsAnErrorBlock) {
    // The same text as in the piped form, but the first line gets the failure mark and the others
    // the bar of the timeline. NO_COLOR keeps escape sequences out of the comparison.
    auto run = run_quandor({"new", "--php", "--go"},
                           {.cwd = plix::testing::tempHome(), .env = {{"NO_COLOR", "1"}}, .stderr_tty = true});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err,
              "\n╭\n"
              "✘  argument `--php` can't be used with `--go`\n"
              "│\n"
              "│  Usage: quandor new [OPTIONS] [NAME]\n"
              "│\n"
              "│  For more information, try `--help`.\n"
              "╰\n\n");
}

TEST(QuandorNewCommandLine, HelpScreenEndsWithStatusZeroEvenWithOtherArguments) {
    // Help wins wherever it stands: after a name and a language, or inside a group of short flags
    // such as `-fh`.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"new", "--help"}, {"new", "app", "--php", "-h"}, {"new", "-fh"}}) {
        auto run = run_quandor(args, {.cwd = plix::testing::tempHome()});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(
            run.out.starts_with("Create a Quandor application\n\nUsage: quandor new [OPTIONS] [NAME]\n\n"
                                "Arguments:\n  [NAME]  "))
            << run.out;
        EXPECT_NE(run.out.find("\nOptions:\n      --php   "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("  -h, --help                       Print help\n\nPHP options:\n"), std::string::npos);
        EXPECT_NE(run.out.find("      --database <DRIVER>          The database driver your application will use "
                               "[possible values: mysql, mariadb, pgsql, sqlite, sqlsrv]\n"),
                  std::string::npos);
        EXPECT_TRUE(
            run.out.ends_with("  -f, --force                      Forces install even if the directory "
                              "already exists\n"));
        // Output that isn't a terminal must carry no escape sequences.
        EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
    }
}

TEST(QuandorNewCommandLine, HelpInColourStylesLiteralsAndPlaceholders) {
    // Asks for colour directly, so no terminal is needed: headings are bold, literals cyan and
    // placeholders dim.
    std::string help = render_help(true);
    EXPECT_NE(help.find("\x1b[1mUsage:\x1b[0m \x1b[36mquandor new\x1b[0m \x1b[2m[OPTIONS]\x1b[0m \x1b[2m[NAME]\x1b[0m"),
              std::string::npos);
    EXPECT_NE(help.find("\x1b[1mPHP options:\x1b[0m"), std::string::npos);
    EXPECT_NE(help.find("  \x1b[36m-f\x1b[0m, \x1b[36m--force\x1b[0m  "), std::string::npos);
    EXPECT_NE(help.find("\x1b[36m--database\x1b[0m \x1b[2m<DRIVER>\x1b[0m  "), std::string::npos);
}

TEST(QuandorNewCommandLine, ParsesEveryFieldAndLeavesTheRestUnset) {
    Options none = parsed({});
    // One condition covers them all, so a failure here doesn't tell which field was set.
    EXPECT_FALSE(none.name || none.php || none.rust || none.go || none.php_options.database ||
                 none.php_options.using_package || none.php_options.force || none.php_options.react);

    // `pgsql` is taken as the value of `--database`, which leaves `my app` as the name.
    // Contradicting pairs such as `--pest` with `--phpunit` or `--npm` with `--no-node` are given
    // together on purpose: parsing accepts them and sets both fields.
    Options all = parsed({"--database",
                          "pgsql",
                          "my app",
                          "--react",
                          "--svelte",
                          "--vue",
                          "--livewire",
                          "--livewire-class-components",
                          "--workos",
                          "--teams",
                          "--no-authentication",
                          "--pest",
                          "--phpunit",
                          "--npm",
                          "--no-node",
                          "--virel",
                          "--no-virel",
                          "--using=vendor/kit",
                          "-f",
                          "--php"});
    const PhpOptions& p = all.php_options;
    EXPECT_EQ(all.name, "my app");
    EXPECT_TRUE(all.php && !all.rust && !all.go);
    EXPECT_EQ(p.database, "pgsql");
    EXPECT_EQ(p.using_package, "vendor/kit");
    EXPECT_TRUE(p.react && p.svelte && p.vue && p.livewire && p.livewire_class_components && p.workos && p.teams &&
                p.no_authentication && p.pest && p.phpunit && p.npm && p.no_node && p.virel && p.no_virel && p.force);

    // The value may follow an equals sign or stand as the next argument, with the same result.
    EXPECT_EQ(parsed({"--database=sqlite"}).php_options.database,
              parsed({"--database", "sqlite"}).php_options.database);
    // A PHP option next to `--rust` still parses; the command refuses it later. After `--`, text
    // that looks like an option is a name.
    Options mixed = parsed({"--rust", "--react", "--", "--odd-name"});
    EXPECT_TRUE(mixed.rust && mixed.php_options.react);
    EXPECT_EQ(mixed.name, "--odd-name");
    // A lone hyphen counts as a value, unlike the `--php` after `--database` in the table above.
    EXPECT_EQ(parsed({"--using", "-"}).php_options.using_package, "-");
}

TEST(QuandorNewCommandLine, RewritingOfTheRemainingParserErrorKinds) {
    // Cuts whatever follows a space or an equals sign, and brings optional, repeated or bare names
    // into angle brackets.
    EXPECT_EQ(argument_display("--database <DRIVER>"), "--database");
    EXPECT_EQ(argument_display("--using=x"), "--using");
    EXPECT_EQ(argument_display("<NAME>"), "<NAME>");
    EXPECT_EQ(argument_display("[NAME]..."), "<NAME>");
    EXPECT_EQ(argument_display("word"), "<word>");

    // Built by hand, as `new` treats its name as optional when parsing. The tip paragraph and the
    // final newline go, the usage stays, and the quotes around --help become backticks.
    ParseError one{ParseErrorKind::MissingRequiredArgument,
                   {"<NAME>"},
                   "error: the following required arguments were not provided:\n  <NAME>\n\n  tip: add it\n\n"
                   "Usage: quandor new <NAME>\n\nFor more information, try '--help'.\n"};
    EXPECT_EQ(usage_error_text(one),
              "missing required argument `<NAME>`\n\nUsage: quandor new <NAME>\n\nFor more information, try `--help`.");
    // With several arguments the list is built from the argument names, one to a line, while the
    // usage still comes from the rendered text.
    ParseError two{ParseErrorKind::MissingRequiredArgument, {"[NAME]", "--database <DRIVER>"}, one.rendered};
    EXPECT_TRUE(usage_error_text(two).starts_with("missing required arguments:\n  <NAME>\n  --database\n\nUsage:"));
    // An unlisted kind loses its `error: ` prefix and its tip. Quotes are changed around --help
    // alone, so 'x' keeps its own.
    ParseError other{ParseErrorKind::Other, {}, "error: something odd\n\n  tip: try this\n\nmore 'x' '--help'\n"};
    EXPECT_EQ(usage_error_text(other), "something odd\n\nmore 'x' `--help`");
}

}  // namespace
}  // namespace quandor::cli

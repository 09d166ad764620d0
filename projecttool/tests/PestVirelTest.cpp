// The Pest and Virel set-ups of a new PHP application, run in this process against recording composer and php.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>

#include "projecttool/src/new/php/Pest.h"
#include "projecttool/src/new/php/Virel.h"
#include "projecttool/tests/RunQuandor.h"
#include "tests/support/TempHome.h"

namespace quandor::testing {
namespace {

using plix::testing::makeTempDir;
using plix::testing::readFile;

// composer and php that log "<name> <args>" (and PEST_NO_SUPPORT when set) and fail on $FAKE_FAIL.
struct FakeTools {
    std::string bin = makeTempDir("phpbin");
    // The initialiser reads bin, so this field must stay declared after it.
    std::string log = bin + "/calls.log";
    // getenv gives null for an unset variable, and a std::string must not be built from null.
    std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";

    // The fakes come first in PATH and so hide any real composer or php. The system folders stay
    // in it because the script itself needs basename and cp.
    FakeTools() {
        // Both names get the same script, which tells them apart by its own file name. A call is
        // logged before the failure check, so failed commands appear in the log too. FAKE_FAIL is
        // quoted in the case pattern and must therefore equal the whole argument string: "update"
        // stops `composer update` but not `composer remove ... --no-update`. The copy of
        // virel.json comes last, so a failed virel:install leaves none behind.
        for (const char* name : {"composer", "php"})
            write_file(
                bin + "/" + name,
                "#!/bin/sh\nline=\"$(basename \"$0\") $*\"\n"
                "[ -n \"$PEST_NO_SUPPORT\" ] && line=\"$line pest-no-support=$PEST_NO_SUPPORT\"\n"
                "printf '%s\\n' \"$line\" >> \"" +
                    log +
                    "\"\n"
                    "case \"$*\" in \"$FAKE_FAIL\") echo \"broke: $*\" >&2; exit 1;; esac\n"
                    "[ -n \"$FAKE_VIREL_JSON\" ] && [ \"$2\" = virel:install ] && cp \"$FAKE_VIREL_JSON\" virel.json\n"
                    "exit 0\n",
                true);
        ::setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
    }
    // The environment is shared by the whole process, so the switches are cleared here; otherwise
    // a failure set by one test would reach the next.
    ~FakeTools() {
        ::setenv("PATH", saved_path.c_str(), 1);
        ::unsetenv("FAKE_FAIL");
        ::unsetenv("FAKE_VIREL_JSON");
    }
    // Reading also empties the log, so each result holds just the commands run since the previous
    // call. A test can thus check several set-ups in turn with one FakeTools.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        // The log is created by the first command, so no file means that nothing ran.
        if (!std::filesystem::exists(log)) return out;
        std::string text = readFile(log);
        // Each entry ends with a newline, so the loop stops after the last full line and adds no
        // empty string.
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            out.push_back(text.substr(start, end - start));
        std::filesystem::remove(log);
        return out;
    }
};

// Standard error of the call, with elapsed times as "<t>".
std::string stderr_of(const std::function<void()>& call) {
    std::string captured = makeTempDir("stderr") + "/err";
    FILE* file = std::fopen(captured.c_str(), "w");
    // The file descriptor itself is redirected, not a C++ stream, so output from child processes
    // that inherit it is captured as well. The duplicate keeps the real standard error for
    // restoring afterwards.
    int saved = ::dup(STDERR_FILENO);
    ::dup2(::fileno(file), STDERR_FILENO);
    call();
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::fclose(file);
    // Times vary from run to run. "Pest installed  1.25s" and "Pest installed  310.4ms" both end
    // in "  <t>", which lets the tests compare the whole output.
    return std::regex_replace(readFile(captured), std::regex("  [0-9]+\\.[0-9]+m?s\n"), "  <t>\n");
}

// The two leading newlines belong to the removed text; without them a blank line would stay behind
// in the edited file.
const std::string kRemoved = "\n\nuses(\\Corvantine\\Foundation\\Testing\\RefreshDatabase::class);";

// Builds a small application holding one example of each thing the Pest set-up may edit, so a test
// can tell from the files whether the edits ran.
std::string kit_app() {
    std::string app = makeTempDir("app");
    // The command appears twice to show that every occurrence is replaced, not just the first.
    write_file(app + "/.github/workflows/tests.yml", "run: ./vendor/bin/phpunit\nagain: ./vendor/bin/phpunit\n");
    write_file(app + "/tests/Pest.php", "pest()->extend(TestCase::class)\n // ->use(RefreshDatabase::class)\n");
    write_file(app + "/tests/Feature/AuthTest.php", "<?php" + kRemoved + "\n\ntest('a');" + kRemoved + "\n");
    // The byte 0xff cannot occur in UTF-8. The removable text follows it, so a wrongly made edit
    // would show.
    write_file(app + "/tests/Unit/Binary.php", "\xff" + kRemoved);
    // The file may be empty, because the fake php never opens it; its presence alone decides
    // whether the code-style step runs.
    write_file(app + "/vendor/bin/dorvik", "");
    return app;
}

// The suffix matches what the fake script appends when PEST_NO_SUPPORT is set, so each expected
// Pest command must have run with that variable.
std::vector<std::string> with_pest_env(std::vector<std::string> calls) {
    for (std::string& call : calls) call += " pest-no-support=true";
    return calls;
}

// The first two commands only change composer.json because of --no-update; the single update at
// the end then resolves both changes together.
const std::vector<std::string> kInstall{"composer remove phpunit/phpunit --dev --no-update",
                                        "composer require pestphp/pest pestphp/pest-plugin-quandor --no-update --dev",
                                        "composer update"};
// The drift plugin is needed only for converting the tests, so it is removed again once the
// conversion has run.
const std::vector<std::string> kInit{"php ./vendor/bin/pest --init", "composer require pestphp/pest-plugin-drift --dev",
                                     "php ./vendor/bin/pest --drift",
                                     "composer remove pestphp/pest-plugin-drift --dev"};

// The parts keep their order, which matters because the tests compare the whole sequence of
// commands.
std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(QuandorPest, StarterKitTestsAreConvertedAndStyled) {
    FakeTools tools;
    std::string app = kit_app();
    cli::PhpOptions options;
    // Choosing a kit is what turns on the file edits; the plain application below has the same
    // files and keeps them.
    options.react = true;
    std::string err = stderr_of([&] { newapp::php::setup_pest(app, options); });
    EXPECT_EQ(err, "Pest installed  <t>\nPest initialized  <t>\nTest code style fixed  <t>\n");
    // The style fix must come last, so that it also covers the tests rewritten by drift.
    EXPECT_EQ(tools.calls(), with_pest_env(joined({kInstall, kInit, {"php ./vendor/bin/dorvik tests"}})));
    EXPECT_EQ(readFile(app + "/.github/workflows/tests.yml"), "run: ./vendor/bin/pest\nagain: ./vendor/bin/pest\n");
    EXPECT_EQ(readFile(app + "/tests/Pest.php"),
              "pest()->extend(TestCase::class)\n    ->use(RefreshDatabase::class)\n");
    // Both copies of the removed text are gone, and the blank line before the test remains.
    EXPECT_EQ(readFile(app + "/tests/Feature/AuthTest.php"), "<?php\n\ntest('a');\n");
    EXPECT_EQ(readFile(app + "/tests/Unit/Binary.php"), "\xff" + kRemoved);  // not UTF-8: left alone
}

TEST(QuandorPest, PlainApplicationAndFailedPhases) {
    FakeTools tools;
    // No kit: no file is touched; without dorvik no code-style step.
    std::string plain = kit_app();
    std::filesystem::remove(plain + "/vendor/bin/dorvik");
    EXPECT_EQ(stderr_of([&] { newapp::php::setup_pest(plain, {}); }), "Pest installed  <t>\nPest initialized  <t>\n");
    // The drift commands run without a kit too; only the edits and the style step are absent.
    EXPECT_EQ(tools.calls(), with_pest_env(joined({kInstall, kInit})));
    EXPECT_EQ(readFile(plain + "/tests/Pest.php"),
              "pest()->extend(TestCase::class)\n // ->use(RefreshDatabase::class)\n");

    cli::PhpOptions kit;
    kit.using_package = "acme/kit";
    // A failed install ends the set-up after its warning.
    std::string app = kit_app();
    ::setenv("FAKE_FAIL", "update", 1);
    // The phase prints the failed command and then that command's own error output, in place of
    // the line with the time.
    EXPECT_EQ(stderr_of([&] { newapp::php::setup_pest(app, kit); }), "`composer update` failed\nbroke: update\n");
    // The failing update is in the log itself, and nothing may follow it.
    EXPECT_EQ(tools.calls(), with_pest_env(kInstall));
    // The slashes are still there, so the file edits did not run either.
    EXPECT_NE(readFile(app + "/tests/Pest.php").find("//"), std::string::npos);

    // A failed initialisation skips the drift commands; the edits and the style fix still happen.
    ::setenv("FAKE_FAIL", "./vendor/bin/pest --init", 1);
    EXPECT_EQ(stderr_of([&] { newapp::php::setup_pest(app, kit); }),
              "Pest installed  <t>\n`php ./vendor/bin/pest --init` failed\nbroke: ./vendor/bin/pest --init\n"
              "Test code style fixed  <t>\n");
    EXPECT_EQ(tools.calls(),
              with_pest_env(joined({kInstall, {"php ./vendor/bin/pest --init", "php ./vendor/bin/dorvik tests"}})));
    EXPECT_EQ(readFile(app + "/tests/Feature/AuthTest.php"), "<?php\n\ntest('a');\n");
}

TEST(QuandorVirel, SummaryRows) {
    using Rows = std::vector<std::pair<std::string, std::string>>;
    // An empty agent list is a valid result and reads "None found", while a missing list or a
    // non-string agent gives nullopt for the whole summary. Unknown names are split at underscores
    // and capitalised, so "some_agent" becomes "Some Agent" and ß becomes SS. Guidelines and mcp
    // count only when they are the JSON value true: "yes" and 1 add nothing. With nothing to
    // report, as for "junie", the Installed row is left out.
    const std::vector<std::pair<std::string, std::optional<Rows>>> cases{
        {R"({"agents":[]})", Rows{{"Agents", "None found"}}},
        {R"({"agents":["claude_code","copilot"],"guidelines":true,"skills":[1,2,3],"mcp":true})",
         Rows{{"Agents", "Claude Code, GitHub Copilot"}, {"Installed", "Guidelines, 3 skills, MCP server"}}},
        {R"({"agents":["opencode","some_agent","ßcode_x"],"skills":["a"],"guidelines":"yes"})",
         Rows{{"Agents", "OpenCode, Some Agent, SScode X"}, {"Installed", "1 skill"}}},
        {R"({"agents":["junie"],"skills":[],"mcp":1})", Rows{{"Agents", "Junie"}}},
        {R"({"agents":["a",1]})", std::nullopt},
        {R"({"skills":[1]})", std::nullopt},
        {R"([1])", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& [json, rows] : cases) EXPECT_EQ(newapp::php::virel_summary_rows(json), rows) << json;
}

TEST(QuandorVirel, SummaryPlainAndBoxed) {
    std::vector<std::pair<std::string, std::string>> rows{{"Agents", "Claude Code"}, {"Installed", "Guidelines"}};
    // In the plain form the labels are padded to twelve columns: "Agents" gets six spaces and
    // "Installed" three.
    EXPECT_EQ(newapp::php::virel_summary_lines(rows, true, false, 80),
              (std::vector<std::string>{"Quandor Virel", "Agents      Claude Code", "Installed   Guidelines"}));
    std::vector<std::string> boxed = newapp::php::virel_summary_lines(rows, false, false, 40);
    // Stops the test before front() is called on an empty vector, which would be undefined.
    ASSERT_GE(boxed.size(), 3u);
    EXPECT_TRUE(boxed.front().starts_with("✔  Quandor Virel ─")) << boxed.front();
    std::string all;
    for (const std::string& line : boxed) all += line + "\n";
    EXPECT_NE(all.find("Agents      Claude Code"), std::string::npos) << all;
    EXPECT_NE(all.find("run `php tolvane virel:install` to change"), std::string::npos) << all;
}

TEST(QuandorVirel, ComposerScriptIsAppendedInTheToolsJsonLayout) {
    using newapp::php::with_virel_update_script;
    // The input covers what a rewrite could easily change: key order, the empty object against the
    // empty array, an unescaped slash and é, and a control character that must stay escaped. The
    // result is indented by four spaces and ends with a newline.
    EXPECT_EQ(
        *with_virel_update_script(
            R"({"name":"a/b","scripts":{"post-update-cmd":["@php one","@php two"]},"x":{},"y":[],"u":"é/\u0001"})"),
        "{\n"
        "    \"name\": \"a/b\",\n"
        "    \"scripts\": {\n"
        "        \"post-update-cmd\": [\n"
        "            \"@php one\",\n"
        "            \"@php two\",\n"
        "            \"@php tolvane virel:update --ansi\"\n"
        "        ]\n"
        "    },\n"
        "    \"x\": {},\n"
        "    \"y\": [],\n"
        "    \"u\": \"é/\\u0001\"\n"
        "}\n");
    // Both missing levels are created, and the new key goes after the existing ones.
    EXPECT_EQ(*with_virel_update_script(R"({"name":"a/b"})"),
              "{\n    \"name\": \"a/b\",\n    \"scripts\": {\n        \"post-update-cmd\": [\n"
              "            \"@php tolvane virel:update --ansi\"\n        ]\n    }\n}\n");
    // An existing entry is not looked for; a single command becomes the first of two.
    EXPECT_NE(with_virel_update_script(R"({"scripts":{"post-update-cmd":["@php tolvane virel:update --ansi"]}})")
                  ->find("--ansi\",\n            \"@php tolvane virel:update --ansi\""),
              std::string::npos);
    EXPECT_NE(with_virel_update_script(R"({"scripts":{"post-update-cmd":"@php old"}})")
                  ->find("\"@php old\",\n            \"@php tolvane"),
              std::string::npos);
    // Nothing that is there may be lost.
    for (const char* kept : {R"({"scripts":{"post-update-cmd":{"a":1}}})", R"({"scripts":"x"})", "[1]", "{"})
        EXPECT_EQ(with_virel_update_script(kept), std::nullopt) << kept;
}

TEST(QuandorVirel, SetUpRunsBothPhasesShowsTheSummaryAndAddsTheScript) {
    FakeTools tools;
    std::string app = makeTempDir("app");
    write_file(app + "/composer.json", R"({"name":"a/b"})");
    std::string virel = makeTempDir("virel") + "/virel.json";
    // This is the file the fake php copies to virel.json in its working directory, standing for
    // the result of a real configuration.
    write_file(virel, R"({"agents":["claude_code"],"mcp":true})");
    ::setenv("FAKE_VIREL_JSON", virel.c_str(), 1);
    // The agent name and "MCP server" come from the copied JSON, so this also shows that the
    // set-up reads the file after virel:install has written it.
    EXPECT_EQ(stderr_of([&] { newapp::php::setup_virel(app); }),
              "Virel installed  <t>\nVirel configured  <t>\nQuandor Virel\nAgents      Claude Code\n"
              "Installed   MCP server\n");
    // These commands carry no PEST_NO_SUPPORT suffix, unlike those of the Pest set-up.
    EXPECT_EQ(tools.calls(), (std::vector<std::string>{"composer require quandor/virel:^2.2 --dev -W",
                                                       "php tolvane virel:install --no-interaction"}));
    EXPECT_NE(readFile(app + "/composer.json").find("virel:update"), std::string::npos);

    // A failed configuration shows no summary, yet the script is added.
    write_file(app + "/composer.json", R"({"name":"a/b"})");
    ::setenv("FAKE_FAIL", "tolvane virel:install --no-interaction", 1);
    // FAKE_FAIL holds the arguments without the leading "php", while the warning shows the full
    // command.
    EXPECT_EQ(stderr_of([&] { newapp::php::setup_virel(app); }),
              "Virel installed  <t>\n`php tolvane virel:install --no-interaction` failed\n"
              "broke: tolvane virel:install --no-interaction\n");
    EXPECT_NE(readFile(app + "/composer.json").find("virel:update"), std::string::npos);

    // A failed install leaves composer.json alone.
    write_file(app + "/composer.json", R"({"name":"a/b"})");
    ::setenv("FAKE_FAIL", "require quandor/virel:^2.2 --dev -W", 1);
    // The new FAKE_FAIL value replaces the previous one, so it is the install that fails now, and
    // no configuration line follows it.
    EXPECT_EQ(stderr_of([&] { newapp::php::setup_virel(app); }),
              "`composer require quandor/virel:^2.2 --dev -W` failed\nbroke: require quandor/virel:^2.2 --dev -W\n");
    // The comparison is exact: even writing the same JSON back in the four-space layout would fail
    // here.
    EXPECT_EQ(readFile(app + "/composer.json"), R"({"name":"a/b"})");
}

}  // namespace
}  // namespace quandor::testing

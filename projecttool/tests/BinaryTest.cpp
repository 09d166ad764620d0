// Runs the built quandor binary as a user would, with fake outside programs on PATH.
#include <gtest/gtest.h>

#include <filesystem>

#include "projecttool/tests/RunQuandor.h"
#include "tests/support/TempHome.h"

namespace quandor::testing {
namespace {

// Compared in full with the program's output, so a change to the help text, even in spacing, has
// to be made here too.
const std::string kHelp =
    "Quandor CLI\n"
    "\n"
    "Usage: quandor <COMMAND> [ARGS]...\n"
    "\n"
    "Commands:\n"
    "  new <NAME>  Create a Quandor application\n"
    "  dev         Start the application's development processes\n"
    "  <COMMAND>   Run an application console command\n"
    "\n"
    "Options:\n"
    "  -h, --help     Print help\n"
    "  -V, --version  Print version\n"
    "\n"
    "Examples:\n"
    "  quandor new example-app\n"
    "  quandor route:list --json\n"
    "  quandor help route:list\n"
    "  quandor -- dev\n"
    "  quandor -- --help\n"
    "\n"
    "Run application commands from the project directory or any of its subdirectories.\n"
    "Use `--` to run an application command whose name this CLI reserves, such as `dev` or `--help`.\n";

// Has no line feed, so that callers add the one that the plain form ends with.
const std::string kNoApp = "no Quandor application found; run this command inside a Quandor application";

// A folder that passes PHP detection: it needs both the `tolvane` file and the framework under
// `require`.
std::string php_app() {
    std::string root = plix::testing::makeTempDir("php");
    write_file(root + "/tolvane", "<?php\n");
    write_file(root + "/composer.json", R"({"name":"acme/app","require":{"php":"^8.2","quandor/framework":"^1.0"}})");
    return root;
}

// The library must be called `app` to be recognised; the package name `demo` plays no part in
// that.
std::string rust_app() {
    std::string root = plix::testing::makeTempDir("rust");
    write_file(root + "/Cargo.toml",
               "[package]\nname = \"demo\"\n\n[lib]\nname = \"app\"\n\n[dependencies]\nquandor-rust = \"0.3\"\n");
    return root;
}

std::string go_app() {
    std::string root = plix::testing::makeTempDir("go");
    write_file(root + "/go.mod", "module example.com/demo\n\ngo 1.22\n\nrequire quandor.dev/framework v0.2.1\n");
    return root;
}

// The text expected from recorded_call: the working directory, then one line for each argument,
// without the program's name. For `/r` and {"run", "dev"} it is "cwd=/r\narg=run\narg=dev\n".
std::string call(const std::string& cwd, const std::vector<std::string>& args) {
    std::string out = "cwd=" + cwd + "\n";
    for (const std::string& arg : args) out += "arg=" + arg + "\n";
    return out;
}

TEST(QuandorEntry, HelpWithoutArgumentsOrWithHelpFlagIsPlainOnAFile) {
    std::string empty = plix::testing::makeTempDir("none");
    // The first element spells out its type so that the braces after it can be read as vectors
    // too. The empty vector is the call without arguments.
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"-h"}, {"--help"}, {"--help", "extra"}}) {
        RunOutput run = run_quandor(args, {.cwd = empty});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, kHelp);
        EXPECT_EQ(run.err, "");
    }
}

// The argument after `--version` is ignored, not rejected.
TEST(QuandorEntry, VersionLineCountsOnlyTheFirstArgument) {
    for (std::vector<std::string> args : {std::vector<std::string>{"-V"}, {"--version", "extra"}}) {
        RunOutput run = run_quandor(args, {.cwd = plix::testing::tempHome()});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "Quandor CLI 0.4.0\n");
        EXPECT_EQ(run.err, "");
    }
}

TEST(QuandorEntry, ForwardsToPhpTolvaneFromADeepSubdirectory) {
    std::string root = php_app();
    std::filesystem::create_directories(root + "/app/Http/Controllers");
    RunOutput run = run_quandor({"route:list", "--json"}, {.cwd = root + "/app/Http/Controllers"});
    EXPECT_EQ(run.status, 0);
    // The recorded directory is the application's root, not the subdirectory the user was in. PHP
    // gets the script name first and then the user's arguments unchanged.
    EXPECT_EQ(recorded_call("php"), call(root, {"tolvane", "route:list", "--json"}));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
}

TEST(QuandorEntry, ReservedNamesReachTheApplicationAfterDoubleDash) {
    std::string root = php_app();
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> forwarded;
    };
    // A leading `--` is dropped and the rest passed on; alone, it runs `tolvane` with no command.
    // Reserved names are matched by case, so `New` is forwarded, and options after the first
    // argument belong to the application. Arguments are passed as bytes, even when they are not
    // valid UTF-8.
    for (const Case& c : std::vector<Case>{{{"--", "--help"}, {"tolvane", "--help"}},
                                           {{"--", "dev"}, {"tolvane", "dev"}},
                                           {{"--", "dev", "now"}, {"tolvane", "dev", "now"}},
                                           {{"--"}, {"tolvane"}},
                                           {{"New", "x"}, {"tolvane", "New", "x"}},
                                           {{"route:list", "--help"}, {"tolvane", "route:list", "--help"}},
                                           {{"\xff\xfe", "-V"}, {"tolvane", "\xff\xfe", "-V"}}}) {
        RunOutput run = run_quandor(c.args, {.cwd = root});
        EXPECT_EQ(run.status, 0) << c.args.front();
        EXPECT_EQ(recorded_call("php"), call(root, c.forwarded)) << c.args.front();
    }
}

TEST(QuandorEntry, ForwardedCommandsExitStatusIsTheCallers) {
    std::string root = php_app();
    // The fake program ends with the status in `FAKE_STATUS`. 3 differs from the CLI's own failure
    // status of 1, so it can only have come from the program.
    RunOutput run = run_quandor({"migrate"}, {.cwd = root, .env = {{"FAKE_STATUS", "3"}}});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(recorded_call("php"), call(root, {"tolvane", "migrate"}));
}

TEST(QuandorEntry, DevRunsTheDevelopmentScriptOfEachKind) {
    struct Case {
        std::string root;
        std::string tool;
    };
    // PHP applications start their script through composer, Rust and Go ones through npm, in each
    // case as `run dev` in the root.
    for (const Case& c : std::vector<Case>{{php_app(), "composer"}, {rust_app(), "npm"}, {go_app(), "npm"}}) {
        RunOutput run = run_quandor({"dev"}, {.cwd = c.root});
        EXPECT_EQ(run.status, 0) << c.root;
        EXPECT_EQ(recorded_call(c.tool), call(c.root, {"run", "dev"})) << c.root;
        // `dev` does not build a Rust application first. An empty record means that the program
        // was not started.
        EXPECT_EQ(recorded_call("cargo"), "");
    }
}

// The application is found, so the complaint is about the argument. Neither composer nor php may
// have run by then.
TEST(QuandorEntry, DevWithArgumentsFailsBeforeStartingAnything) {
    std::string root = php_app();
    RunOutput run = run_quandor({"dev", "now"}, {.cwd = root});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "the `dev` command takes no arguments; run application commands with `quandor -- dev`\n");
    EXPECT_EQ(recorded_call("composer"), "");
    EXPECT_EQ(recorded_call("php"), "");
}

TEST(QuandorEntry, OutsideAnyApplicationEvenDevReportsTheMissingApplication) {
    std::string empty = plix::testing::makeTempDir("none");
    // `dev now` has two faults here, and the missing application is the one reported: the search
    // comes before the check of the arguments.
    for (std::vector<std::string> args : {std::vector<std::string>{"dev"}, {"dev", "now"}, {"route:list"}}) {
        RunOutput run = run_quandor(args, {.cwd = empty});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, kNoApp + "\n");
    }
}

TEST(QuandorEntry, MissingProgramIsNamedInTheCauses) {
    std::string root = php_app();
    struct Case {
        std::vector<std::string> args;
        std::string program;
    };
    for (const Case& c : std::vector<Case>{{{"migrate"}, "php"}, {{"dev"}, "composer"}}) {
        // No program can be found on this `PATH`, so starting the tool fails. The message goes
        // from the general context to the program and then to the system's reason.
        RunOutput run = run_quandor(c.args, {.cwd = root, .env = {{"PATH", "/nonexistent"}}});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "couldn't start the application command: couldn't run `" + c.program +
                               "`: No such file or directory (os error 2)\n");
    }
}

TEST(QuandorEntry, BrokenProjectFileNearerThanTheApplicationStopsTheSearch) {
    std::string root = php_app();
    // The search starts in `tools` and meets this file before the valid application above.
    // Treating it as "not Rust" would run php in the parent folder, which the empty record at the
    // end rules out.
    write_file(root + "/tools/Cargo.toml", "[lib\nname = 1\n");
    RunOutput run = run_quandor({"migrate"}, {.cwd = root + "/tools"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.starts_with("couldn't parse `" + root + "/tools/Cargo.toml`: ")) << run.err;
    EXPECT_EQ(recorded_call("php"), "");
}

TEST(QuandorBuild, RustCommandBuildsThenRunsThePackagesExecutable) {
    std::string root = rust_app();
    // The trailing slash on the directory must not show up in the recorded root.
    RunOutput run = run_quandor({"serve", "--port", "8080"}, {.cwd = root + "/"});
    EXPECT_EQ(run.status, 0) << run.err;
    // Cargo gets only build options. The user's arguments go to the built executable, which
    // records its call as `runner` and also runs in the root.
    EXPECT_EQ(recorded_call("cargo"), call(root, {"build", "--quiet", "--message-format", "json"}));
    EXPECT_EQ(recorded_call("runner"), call(root, {"serve", "--port", "8080"}));
    EXPECT_EQ(run.err, "");
}

TEST(QuandorBuild, RustCompileFailurePrintsDiagnosticsWithoutWarnings) {
    std::string root = rust_app();
    RunOutput run = run_quandor({"serve"}, {.cwd = root, .env = {{"FAKE_BUILD", "fail"}}});
    // The caller gets the build's status, 101, and not the CLI's general 1.
    EXPECT_EQ(run.status, 101);
    // The compiler's errors come through as they are, without a line of the CLI's own and without
    // warnings.
    EXPECT_EQ(run.err,
              "error[E0425]: cannot find value `x`\n"
              "error: could not compile `app`\n"
              "  note: see above\n");
    EXPECT_EQ(recorded_call("runner"), "");
}

TEST(QuandorBuild, RustPackageWithSeveralExecutablesIsAnError) {
    std::string root = rust_app();
    // With two executables there is no telling which one to run, so the CLI stops with its own
    // message and status 1.
    RunOutput run = run_quandor({"serve"}, {.cwd = root, .env = {{"FAKE_BUILD", "two"}}});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "the application has several binaries; keep one in `src/main.rs`\n");
}

TEST(QuandorBuild, GoCommandBuildsAppInTheRootAndRunsIt) {
    std::string root = go_app();
    std::filesystem::create_directories(root + "/internal/db");
    RunOutput run = run_quandor({"migrate", "--fresh"}, {.cwd = root + "/internal/db"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The output path is absolute, and `.` means the root because the build runs there, although
    // the user was in `internal/db`.
    EXPECT_EQ(recorded_call("go"), call(root, {"build", "-o", root + "/app", "."}));
    EXPECT_EQ(recorded_call("runner"), call(root, {"migrate", "--fresh"}));
}

TEST(QuandorBuild, GoCompileFailureKeepsTheCompilerOutputAndCode) {
    std::string root = go_app();
    RunOutput run = run_quandor({"migrate"}, {.cwd = root, .env = {{"FAKE_BUILD", "fail"}}});
    EXPECT_EQ(run.status, 2);
    // Go's output is passed on unchanged and its status 2 is kept. Nothing is run after a failed
    // build.
    EXPECT_EQ(run.err, "# app\n./main.go:3:2: undefined: x\n");
    EXPECT_EQ(recorded_call("runner"), "");
}

TEST(QuandorBuild, MissingBuildToolIsReportedWithContext) {
    std::string root = go_app();
    RunOutput run = run_quandor({"migrate"}, {.cwd = root, .env = {{"PATH", "/nonexistent"}}});
    EXPECT_EQ(run.status, 1);
    // The build comes before the application command, so this message names Go and not the start
    // of the command, unlike the PHP case above.
    EXPECT_EQ(run.err, "couldn't run Go: No such file or directory (os error 2)\n");
}

// On a terminal the error is a red section on the timeline, closed at the end.
TEST(QuandorTerminal, ErrorReportIsAStyledTimelineSection) {
    std::string empty = plix::testing::makeTempDir("none");
    // The message has 75 characters and would fit in 120 columns, yet it breaks after 63, so the
    // text width has a limit of its own.
    RunOutput run = run_quandor({"dev"}, {.cwd = empty, .stderr_tty = true, .columns = 120});
    EXPECT_EQ(run.status, 1);
    // The line's symbols are grey and the cross and text red. Each piece resets its colour, so
    // nothing carries over to the next line.
    EXPECT_EQ(run.err,
              "\n\x1b[90m╭\x1b[0m\n"
              "\x1b[31m✘\x1b[0m  \x1b[31mno Quandor application found; run this command inside a Quandor\x1b[0m\n"
              "\x1b[90m│\x1b[0m  \x1b[31mapplication\x1b[0m\n"
              "\x1b[90m╰\x1b[0m\n\n");
}

TEST(QuandorTerminal, NoColorKeepsTheLayoutWithoutEscapes) {
    std::string root = php_app();
    // The mark and its two spaces take 3 of the 39 columns. "the `dev` command takes no" has 26
    // characters, and " arguments;" would make it 37, so the word moves to the next line.
    RunOutput run =
        run_quandor({"dev", "now"}, {.cwd = root, .env = {{"NO_COLOR", "1"}}, .stderr_tty = true, .columns = 40});
    EXPECT_EQ(run.status, 1);
    // 40 columns: terminal width 39, head wrapped at 36.
    EXPECT_EQ(run.err,
              "\n╭\n"
              "✘  the `dev` command takes no\n"
              "│  arguments; run application commands\n"
              "│  with `quandor -- dev`\n"
              "╰\n\n");
}

// An empty `NO_COLOR` counts as not set.
TEST(QuandorTerminal, EmptyNoColorKeepsColours) {
    std::string empty = plix::testing::makeTempDir("none");
    RunOutput run = run_quandor({"x"}, {.cwd = empty, .env = {{"NO_COLOR", ""}}, .stderr_tty = true});
    EXPECT_NE(run.err.find("\x1b[31m✘\x1b[0m"), std::string::npos) << run.err;
}

// With `TERM=dumb` the output is the same as for a file, without symbols, wrapping or escapes,
// even though standard error is a terminal.
TEST(QuandorTerminal, DumbTerminalGetsThePlainForm) {
    std::string empty = plix::testing::makeTempDir("none");
    RunOutput run = run_quandor({"x"}, {.cwd = empty, .env = {{"TERM", "dumb"}}, .stderr_tty = true});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, kNoApp + "\n");
}

// The variable only has to be present; its value is empty here. The section then opens with a
// connecting bar in place of the blank line and corner, so it joins a timeline already on the
// screen.
TEST(QuandorTerminal, InheritedTimelineContinuesWithAConnector) {
    std::string empty = plix::testing::makeTempDir("none");
    RunOutput run = run_quandor(
        {"x"}, {.cwd = empty, .env = {{"QUANDOR_CLI_TIMELINE", ""}, {"NO_COLOR", "1"}}, .stderr_tty = true});
    EXPECT_EQ(run.err,
              "│\n"
              "✘  no Quandor application found; run this command inside a Quandor\n"
              "│  application\n"
              "╰\n\n");
}

// Standard error is a terminal, so cargo is asked for diagnostics with escapes already in them;
// off a terminal it is asked for plain `json`. The format has to be chosen before the build
// starts.
TEST(QuandorTerminal, CargoGetsColouredDiagnosticsOnAColourTerminal) {
    std::string root = rust_app();
    RunOutput run = run_quandor({"serve"}, {.cwd = root, .stderr_tty = true});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(recorded_call("cargo"),
              call(root, {"build", "--quiet", "--message-format", "json-diagnostic-rendered-ansi"}));
}

}  // namespace
}  // namespace quandor::testing

/*
 * Checks progress steps, the closing summary, interrupts and the install-and-compile steps mainly
 * by running child processes and comparing what they write to standard error. Plain output is
 * collected through a pipe with `run_quandor`; terminal output comes from a `Session`, where a
 * test waits for a text, sends a key or signal and then calls `finish`. Most tests run the driver
 * program, while the blocked build runs the tool's own `serve`. Real durations differ from run to
 * run, so completion lines are matched by shape and the number format is tested directly through
 * `elapsed_text`. Fake compilers and npm leave call records, which show what was started and what
 * was not.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "projecttool/src/main/Progress.h"
#include "projecttool/src/style/Style.h"
#include "projecttool/tests/RunQuandor.h"
#include "tests/support/TempHome.h"

namespace quandor::newapp {
namespace {

using namespace std::chrono_literals;
using testing::RunOutput;
using testing::Session;

// Given as `RunOptions::program`, this path takes the place of the `quandor` binary.
std::string driver() { return QUANDOR_DRIVER; }

// Whether the text is "<completion>  <digits>.<digit>ms" or "<completion>  <digits>.<2 digits>s".
bool completion_line(std::string_view line, std::string_view completion) {
    if (!line.starts_with(completion)) return false;
    line.remove_prefix(completion.size());
    if (!line.starts_with("  ")) return false;
    line.remove_prefix(2);
    std::size_t dot = line.find('.');
    // At least one digit has to stand before the dot, so ".5ms" is refused.
    if (dot == 0 || dot == std::string_view::npos) return false;
    for (std::size_t i = 0; i < dot; ++i)
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) return false;
    std::string_view rest = line.substr(dot + 1);
    auto digits = [](std::string_view s, std::size_t n) {
        // The length test guards the indexing below and also the `substr` calls in the return
        // statement, which run only after `digits` has succeeded.
        if (s.size() < n) return false;
        for (std::size_t i = 0; i < n; ++i)
            if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
        return true;
    };
    // The unit has to end the line. For "1.50s" the rest is "50s": one digit leaves "0s", which is
    // not "ms", then two digits leave "s", which matches.
    return (digits(rest, 1) && rest.substr(1) == "ms") || (digits(rest, 2) && rest.substr(2) == "s");
}

// A final newline adds no empty entry, but an empty line before it counts: "a\n\n" gives "a" and
// "", and empty text gives nothing.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    // Keeps a last line that has no newline.
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

// Below one second the form is milliseconds with one decimal, as 800400us gives 800.4ms. The
// longer times use seconds with two decimals, as 12480ms gives 12.48s.
TEST(QuandorProgress, ElapsedTimeForms) {
    EXPECT_EQ(elapsed_text(800400us), "800.4ms");
    EXPECT_EQ(elapsed_text(532100us), "532.1ms");
    EXPECT_EQ(elapsed_text(1500ms), "1.50s");
    EXPECT_EQ(elapsed_text(12480ms), "12.48s");
    EXPECT_EQ(elapsed_text(0ns), "0.0ms");
}

// Standard error is a pipe here, so neither the running text nor a spinner frame may appear: two
// steps give exactly two lines.
TEST(QuandorProgress, PlainCompletionLinesWhenNotATerminal) {
    RunOutput run = testing::run_quandor({"steps", "ok", "Installing npm dependencies...", "npm dependencies installed",
                                          "ok", "Compiling the application...", "Application compiled"},
                                         {.program = driver()});
    EXPECT_EQ(run.status, 0);
    auto lines = lines_of(run.err);
    ASSERT_EQ(lines.size(), 2u) << run.err;
    EXPECT_TRUE(completion_line(lines[0], "npm dependencies installed")) << lines[0];
    EXPECT_TRUE(completion_line(lines[1], "Application compiled")) << lines[1];
    EXPECT_TRUE(run.err.ends_with("\n"));
    // No escape byte at all, which rules out colours, cursor changes and erases together.
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos);
}

TEST(QuandorProgress, FailedStepLeavesNoTraceBeforeTheError) {
    RunOutput run = testing::run_quandor({"steps", "ok", "Creating Quandor application...", "Application installed",
                                          "fail", "Installing npm packages...", "Packages installed"},
                                         {.program = driver()});
    EXPECT_EQ(run.status, 1);
    auto lines = lines_of(run.err);
    // One line for the finished step and two for the driver's two-line error. The running text of
    // the failed step would make a fourth.
    ASSERT_EQ(lines.size(), 3u) << run.err;
    EXPECT_TRUE(completion_line(lines[0], "Application installed"));
    EXPECT_EQ(lines[1], "couldn't run `npm install`");
    EXPECT_EQ(lines[2], "npm ERR! missing script");
}

// The whole text is compared, so blank lines and the numbering of the three commands count as
// well.
TEST(QuandorProgress, PlainSummaryOfARustApplication) {
    RunOutput run = testing::run_quandor({"summary", "blog"}, {.program = driver()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err,
              "Application ready\n\n"
              "You can start your local development using:\n\n"
              "1. cd blog\n2. quandor migrate\n3. quandor dev\n\n"
              "New to Quandor? Check out the documentation:\n"
              "https://docs.quandor.dev/rust\n\n"
              "Build something amazing!\n");
}

TEST(QuandorProgress, StyledSummaryIsABoxOnTheTimeline) {
    std::string name(60, 'n');  // "1. cd " + 60 columns: wider than 62, widens the box
    // 100 columns leave room for the 71-column box, so the terminal width doesn't limit it.
    Session session({"summary", name}, {.env = {{"NO_COLOR", "1"}}, .columns = 100, .program = driver()});
    RunOutput styled = session.finish();
    EXPECT_EQ(styled.status, 0);
    auto lines = lines_of(styled.err);
    // A blank line, the opening mark, the title line, ten body lines, the bottom border, the
    // closing mark and a blank line make 16.
    ASSERT_EQ(lines.size(), 16u) << styled.err;
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "╭");
    EXPECT_TRUE(lines[2].starts_with("✔  Application ready ─")) << lines[2];
    // Inner width: widest body line (66) + 2 = 68, so every line is 71 columns.
    EXPECT_EQ(lines[3], "│  You can start your local development using:" + std::string(24, ' ') + "│");
    // The longest line sets the box: 1 for the bar, 2 spaces, 66 of text, 1 space and 1 for the
    // bar give 71.
    EXPECT_EQ(lines[5], "│  1. cd " + name + " │");
    EXPECT_EQ(lines[12], "│  Build something amazing!" + std::string(43, ' ') + "│");
    EXPECT_TRUE(lines[13].starts_with("├──")) << lines[13];
    // Box glyphs take three bytes but one column, so `size()` would give other numbers than the
    // display width.
    for (std::size_t i = 2; i < 14; ++i) EXPECT_EQ(style::display_width(lines[i]), 71u) << lines[i];
    EXPECT_EQ(lines[14], "╰");
    EXPECT_EQ(lines[15], "");
}

TEST(QuandorProgress, SpinnerOnATerminalEndsInTheCompletionLine) {
    Session session({"steps", "line", "Installing npm packages...", "Packages installed"},
                    {.env = {{"NO_COLOR", "1"}}, .program = driver()});
    // The `line` step runs until the driver reads a line, so the spinner is surely on screen
    // before the newline is sent.
    ASSERT_TRUE(session.wait_for("  Installing npm packages..."));
    session.send("\n");
    RunOutput run = session.finish();
    EXPECT_EQ(run.status, 0);
    // ESC [?25l hides the cursor while the spinner is drawn.
    EXPECT_NE(run.err.find("\x1b[?25l"), std::string::npos);
    // What stays after the last erase: the completion line, then the closing mark.
    std::string last = run.err.substr(run.err.rfind("\x1b[J") + 3);
    auto lines = lines_of(last);
    // The third entry is the blank line after the closing mark.
    ASSERT_EQ(lines.size(), 3u) << last;
    EXPECT_TRUE(completion_line(lines[0], "✔  Packages installed")) << lines[0];
    EXPECT_EQ(lines[1], "╰");
}

TEST(QuandorProgress, FirstStepFailureLeavesTheErrorAsFirstItem) {
    Session session({"steps", "line", "Downloading the starter app...", "Starter app downloaded"},
                    {.env = {{"NO_COLOR", "1"}}, .program = driver()});
    ASSERT_TRUE(session.wait_for("Downloading the starter app..."));
    // The driver turns the word `fail` into an error, so the step ends on the test's command and
    // not on a timer.
    session.send("fail\n");
    RunOutput run = session.finish();
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.starts_with("\n╭\n"));
    // The erase sequence ESC [ J is three bytes long, hence the + 3. What follows it is the final
    // picture: the error takes the place of the spinner, and then the timeline closes.
    EXPECT_EQ(run.err.substr(run.err.rfind("\x1b[J") + 3), "✘  the operation failed\n╰\n\n");
    EXPECT_EQ(run.err.find("Starter app downloaded"), std::string::npos);
}

TEST(QuandorCtrlC, InterruptDuringASpinnerEndsWith130AndTheCursorBack) {
    // Byte 3 goes through the terminal, which turns it into SIGINT for the foreground process
    // group. SIGTERM goes to the one process alone.
    for (bool terminal_key : {true, false}) {
        Session session({"steps", "ok", "Downloading the starter app...", "Starter app downloaded", "line",
                         "Installing npm dependencies...", "npm dependencies installed"},
                        {.program = driver()});
        ASSERT_TRUE(session.wait_for("Installing npm dependencies..."));
        if (terminal_key)
            session.send("\x03");
        else
            session.signal(SIGTERM);
        RunOutput run = session.finish();
        // A process killed outright by SIGTERM would be decoded as 128 + 15 = 143, so 130 shows
        // that the program handled the signal and chose its own status.
        EXPECT_EQ(run.status, 130);
        EXPECT_TRUE(run.err.ends_with("\x1b[?25h\n")) << run.err;
        EXPECT_EQ(run.err.find("npm dependencies installed"), std::string::npos);
        // The closing mark belongs to a normal end; an interrupted run stops before the driver's
        // `finish` prints it.
        EXPECT_EQ(run.err.find("╰"), std::string::npos);
        EXPECT_TRUE(session.canonical_echo_mode());
    }
}

TEST(QuandorCtrlC, HangUpDuringABuildSpinnerEndsWith130) {
    std::string root = plix::testing::makeTempDir("rust");
    testing::write_file(root + "/Cargo.toml", "[lib]\nname = \"app\"\n[dependencies]\nquandor-rust = \"0.3\"\n");
    // The fake cargo blocks on reading this FIFO, which keeps the build spinner up for as long as
    // the test needs.
    std::string fifo = root + "/gate";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (bool terminal_key : {true, false}) {
        // No `program` is set, so this runs the tool itself. The manifest with `quandor-rust`
        // above makes the folder a Rust project for `serve`.
        Session session({"serve"}, {.cwd = root, .env = {{"FAKE_BUILD", "block"}, {"FAKE_FIFO", fifo}}});
        ASSERT_TRUE(session.wait_for("Compiling..."));
        if (terminal_key)
            session.send("\x03");
        else
            session.signal(SIGHUP);
        RunOutput run = session.finish();
        EXPECT_EQ(run.status, 130);
        EXPECT_NE(run.err.find("\x1b[?25l"), std::string::npos);
        EXPECT_TRUE(run.err.ends_with("\x1b[?25h\n")) << run.err;
        // An empty record means that the built program was never started. Creating the session
        // removed the record of the previous round.
        EXPECT_EQ(testing::recorded_call("runner"), "");
        EXPECT_TRUE(session.canonical_echo_mode());
        if (!terminal_key) {
            // The blocked build outlives a hang-up sent to the tool alone; let it go.
            int gate = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (gate >= 0) {
                // The newline completes the `read` in the fake cargo.
                [[maybe_unused]] auto n = ::write(gate, "\n", 1);
                ::close(gate);
            }
        }
    }
}

// Cuts at the last double space, where the elapsed time starts. A line without one comes back
// whole, because `rfind` then gives `npos`.
std::string without_time(const std::string& line) { return line.substr(0, line.rfind("  ")); }

TEST(QuandorCompiledTail, NpmThenCompileWithoutTheBuildSpinner) {
    // The manifest is written for both languages, though the fake `go` doesn't read it.
    for (std::string language : {"rust", "go"}) {
        std::string root = plix::testing::makeTempDir(language);
        testing::write_file(root + "/Cargo.toml", "[package]\nname = \"blog\"\n");
        RunOutput run = testing::run_quandor({"finish", language, root}, {.program = driver()});
        ASSERT_EQ(run.status, 0) << run.err;
        auto lines = lines_of(run.err);
        ASSERT_EQ(lines.size(), 2u) << run.err;
        EXPECT_TRUE(completion_line(lines[0], "npm dependencies installed")) << lines[0];
        EXPECT_TRUE(completion_line(lines[1], "Application compiled")) << lines[1];
        // npm has to run in the application's folder with exactly these arguments in this order.
        EXPECT_EQ(testing::recorded_call("npm"),
                  "cwd=" + root + "\narg=install\narg=--no-audit\narg=--no-fund\narg=--loglevel=error\n");
        // The record of the matching compiler proves that the second line comes from a real call.
        EXPECT_NE(testing::recorded_call(language == "rust" ? "cargo" : "go"), "");
    }
}

TEST(QuandorCompiledTail, FailuresNameTheFolder) {
    std::string root = plix::testing::makeTempDir("go");
    // FAKE_STATUS=1 makes the fake npm fail without printing, so only the heading and an empty
    // output line remain.
    RunOutput npm = testing::run_quandor({"finish", "go", root}, {.env = {{"FAKE_STATUS", "1"}}, .program = driver()});
    EXPECT_EQ(npm.status, 1);
    EXPECT_EQ(npm.err, "npm couldn't install dependencies in `" + root + "`\n\n");
    // A failed npm step ends the sequence before the compiler is called.
    EXPECT_EQ(testing::recorded_call("go"), "");

    // Only the fake compilers look at FAKE_BUILD, so npm succeeds and its completion line comes
    // first.
    RunOutput go = testing::run_quandor({"finish", "go", root}, {.env = {{"FAKE_BUILD", "fail"}}, .program = driver()});
    EXPECT_EQ(go.status, 1);
    auto lines = lines_of(go.err);
    ASSERT_EQ(lines.size(), 4u) << go.err;
    EXPECT_TRUE(completion_line(lines[0], "npm dependencies installed"));
    EXPECT_EQ(lines[1], "couldn't compile `" + root + "`");
    EXPECT_EQ(lines[2], "# app");
    EXPECT_EQ(lines[3], "./main.go:3:2: undefined: x");

    // A Rust folder without its manifest.
    RunOutput missing = testing::run_quandor({"finish", "rust", root}, {.program = driver()});
    EXPECT_EQ(missing.status, 1);
    // The error has no double space, so `without_time` leaves it as it is.
    EXPECT_EQ(without_time(lines_of(missing.err).back()), "No such file or directory (os error 2)") << missing.err;
}

}  // namespace
}  // namespace quandor::newapp

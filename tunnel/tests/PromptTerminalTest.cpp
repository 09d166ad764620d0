// Every prompt asked through the command layer on a real pseudo-terminal (real stty, keys typed one by one), and
// the same prompts where no terminal can be driven.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tunnel/tests/support/Terminal.h"

using ravlin::testing::onPipe;
using ravlin::testing::onTerminal;
using ravlin::testing::Size;
using ravlin::testing::TerminalSession;

namespace {

// Builds the driver's command line; the extra arguments start with the kind of prompt.
std::vector<std::string> ask(std::vector<std::string> extra) {
    std::vector<std::string> args{PROMPT_DRIVER, "ask"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// Each step: the keys of one read, and what the redrawn frame shows afterwards.
struct Step {
    std::string keys;
    // Text the output must show before the next keys are sent.
    std::string shows;
};

// The first frame is awaited before any key is pressed, so no key arrives before the prompt has
// drawn itself.
struct Walk {
    std::string name;
    std::vector<std::string> args;
    std::string firstFrame;
    std::vector<Step> steps;
    std::string result;
};

}  // namespace

TEST(PromptTerminal, KeysWalkEveryPromptAndTheTerminalIsRestored) {
    // The escape sequences a terminal sends for the arrow keys.
    const std::string down = "\x1b[B", up = "\x1b[A", left = "\x1b[D";
    // Green marks the chosen side of a confirm, cyan the current row of a list, and reverse video
    // (\x1b[7m) the text cursor. In "text edits", left puts the cursor on the g of "blog",
    // backspace removes the o, x gives "blxg", and escape with backspace deletes the word before
    // the cursor, leaving "g". In "multiselect all", Ctrl-A ticks all seven and then none; the
    // space that follows ticks Apple, since the cursor starts on the first row and not on the
    // default.
    const Walk walks[] = {
        {"confirm yes", {"confirm"}, "Share this site?", {{"y", "\x1b[32m●\x1b[39m Yes"}, {"\r", "RESULT="}}, "yes"},
        {"confirm toggles",
         {"confirm", "--default=yes"},
         "Share this site?",
         {{"\t", "\x1b[32m●\x1b[39m No"},
          {"l", "\x1b[32m●\x1b[39m Yes"},
          {"h", "\x1b[32m●\x1b[39m No"},
          {"\r", "RESULT="}},
         "no"},
        {"select moves",
         {"select"},
         "Which server?",
         {{down, "\x1b[36m●\x1b[39m Banana"}, {down, "\x1b[36m●\x1b[39m Cherry"}, {"\r", "RESULT="}},
         "cherry"},
        {"select wraps to the last",
         {"select"},
         "Which server?",
         {{up, "\x1b[36m●\x1b[39m Grape"}, {"\r", "RESULT="}},
         "grape"},
        {"select default scrolls",
         {"select", "--default=fig"},
         "\x1b[36m●\x1b[39m Fig",
         {{down, "\x1b[36m●\x1b[39m Grape"}, {down, "\x1b[36m●\x1b[39m Apple"}, {"\r", "RESULT="}},
         "apple"},
        {"multiselect ticks",
         {"multiselect"},
         "0 selected",
         {{" ", "1 selected"},
          {down, "\x1b[36m›\x1b[39m ◻ Banana"},
          {down, "\x1b[36m›\x1b[39m ◻ Cherry"},
          {" ", "2 selected"},
          {"\r", "RESULT="}},
         "apple,cherry"},
        {"multiselect all",
         {"multiselect", "--default=fig"},
         "1 selected",
         {{"\x01", "7 selected"}, {"\x01", "0 selected"}, {" ", "1 selected"}, {"\r", "RESULT="}},
         "apple"},
        {"text edits",
         {"text"},
         ".g. my-site",
         {{"blog", "blog"},
          {left, "blo\x1b[7mg\x1b[27m"},
          {"\x7f", "bl\x1b[7mg"},
          {"x", "blx"},
          {"\x1b\x7f", "\x1b[7mg"},
          {"\r", "RESULT="}},
         "g"},
        {"text paste with a wide character",
         {"text"},
         ".g. my-site",
         {{"é-site", "é-site"}, {"\r", "RESULT="}},
         "é-site"},
        {"required text",
         {"required-text"},
         "Subdomain",
         {{"\r", "  ⚠ Required."}, {"a", "a\x1b[7m \x1b[27m"}, {"\r", "RESULT="}},
         "a"},
    };
    for (const auto& walk : walks) {
        SCOPED_TRACE(walk.name);
        TerminalSession session(ask(walk.args));
        ASSERT_TRUE(session.waitFor(walk.firstFrame)) << session.out;
        // An ASSERT ends the whole test, so the walks after a failed one are not run; the trace
        // names the walk that failed.
        for (const auto& step : walk.steps) ASSERT_TRUE(session.press(step.keys, step.shows)) << session.out;
        auto outcome = session.finish();
        EXPECT_EQ(outcome.code, 0);
        // The newlines on both sides make the match exact: "apple" alone would also be found in
        // "apple,cherry".
        EXPECT_NE(outcome.out.find("\nRESULT=" + walk.result + "\n"), std::string::npos) << outcome.out;
        EXPECT_NE(outcome.out.find("MODE=same"), std::string::npos);
        // The cursor is shown again after the last frame.
        EXPECT_GT(outcome.out.rfind("\x1b[?25h"), outcome.out.rfind("\x1b[?25l"));
    }
}

TEST(PromptTerminal, CtrlCCancelsAndANarrowTerminalFailsWithTheTerminalRestored) {
    for (std::string kind : {"confirm", "text", "select", "multiselect"}) {
        SCOPED_TRACE(kind);
        TerminalSession session(ask({kind}));
        // Hiding the cursor is common to all four prompts, so one wait serves them although their
        // first frames differ.
        ASSERT_TRUE(session.waitFor("\x1b[?25l"));
        // The prompt takes Ctrl-C as a key and reports a cancellation, so the driver lives on to
        // print its report and ends with 1. The spinner below is ended by the signal instead.
        ASSERT_TRUE(session.press("\x03", "ERROR=cancelled")) << session.out;
        auto outcome = session.finish();
        EXPECT_EQ(outcome.code, 1);
        EXPECT_NE(outcome.out.find("\x1b[31m  ⚠ Cancelled.\x1b[39m"), std::string::npos);
        EXPECT_NE(outcome.out.find("MODE=same"), std::string::npos);
    }
    // At this size no width is left for the prompt, which fails with an error instead of waiting
    // for keys; the terminal's mode must be restored on this path as well.
    auto narrow = onTerminal(ask({"confirm"}), Size{15, 24});
    EXPECT_NE(narrow.out.find("ERROR=InvalidArgumentException|Width [0] must be greater than zero."), std::string::npos)
        << narrow.out;
    EXPECT_NE(narrow.out.find("MODE=same"), std::string::npos);
}

// The driver runs on a real terminal here, so it is -n alone that turns the questions off. A
// prompt that needs an answer and has no default fails with "Required." instead of returning an
// empty one.
TEST(PromptTerminal, WithoutInteractionThePromptsAnswerWithTheirDefaults) {
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {{"confirm", "--default=yes", "-n"}, "RESULT=yes"},
        {{"select", "--default=cherry", "-n"}, "RESULT=cherry"},
        {{"select", "-n"}, "ERROR=Quandor\\Prompts\\Exceptions\\NonInteractiveValidationException|Required."},
        {{"multiselect", "--default=fig", "-n"}, "RESULT=fig"},
        {{"text", "--default=blog", "-n"}, "RESULT=blog"},
        {{"required-text", "-n"}, "ERROR=Quandor\\Prompts\\Exceptions\\NonInteractiveValidationException|Required."},
    };
    for (const auto& c : cases) {
        auto outcome = onTerminal(ask(c.args));
        // The newline rules out a longer answer that merely starts with the expected one.
        EXPECT_NE(outcome.out.find(c.expected + "\n"), std::string::npos) << outcome.out;
        EXPECT_EQ(outcome.out.find("\x1b[?25l"), std::string::npos);  // nothing was drawn
    }
}

TEST(PromptTerminal, OnAPipeThePromptsFallBackToLineQuestions) {
    // With no terminal to drive, a whole line is read as the answer, so the input ends in a
    // newline instead of the carriage return used above.
    auto confirm = onPipe(ask({"confirm"}), "yes\n");
    EXPECT_NE(confirm.out.find("Share this site?"), std::string::npos) << confirm.out;
    EXPECT_NE(confirm.out.find("RESULT=yes"), std::string::npos) << confirm.out;
    auto text = onPipe(ask({"text"}), "my-blog\n");
    EXPECT_NE(text.out.find("RESULT=my-blog"), std::string::npos) << text.out;
    // The line names the option by its key, which is also what comes back.
    auto select = onPipe(ask({"select"}), "banana\n");
    EXPECT_NE(select.out.find("RESULT=banana"), std::string::npos) << select.out;
    EXPECT_EQ(select.out.find('\x1b'), std::string::npos);  // no frames, no cursor sequences
}

TEST(PromptTerminal, SpinnerEndsWith130OnInterruptAndStaysStillOnAPipe) {
    TerminalSession session(ask({"spin"}));
    ASSERT_TRUE(session.waitFor("Connecting"));
    session.send("\x03");  // the terminal turns it into SIGINT
    auto interrupted = session.finish();
    // 128 plus 2, the number of SIGINT.
    EXPECT_EQ(interrupted.code, 130);
    EXPECT_NE(interrupted.out.find("\x1b[36m⠂\x1b[39m Connecting"), std::string::npos);
    // The cursor must come back after the last frame even though the run was cut short.
    EXPECT_GT(interrupted.out.rfind("\x1b[?25h"), interrupted.out.rfind("Connecting"));
    // The process ends inside the spinner, before the driver gets to its report.
    EXPECT_EQ(interrupted.out.find("RESULT="), std::string::npos);

    // Empty input closes at once, so the driver's read loop ends and the callback returns "done".
    auto piped = onPipe(ask({"spin"}), "");
    EXPECT_EQ(piped.code, 0);
    EXPECT_NE(piped.out.find("⠶\x1b[39m Connecting"), std::string::npos) << piped.out;
    // The frame is cleared to the end of the screen and the cursor shown before the report's own
    // leading newline.
    EXPECT_NE(piped.out.find("\x1b[J\x1b[?25h\nRESULT=done"), std::string::npos) << piped.out;
}

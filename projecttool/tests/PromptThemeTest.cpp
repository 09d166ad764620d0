/*
 * Checks how prompts look and react, in two groups. The first calls `PromptTheme` methods directly
 * and compares the lines they return; a `StderrTerminal` has to exist before those whose result
 * depends on width or colour, since the theme takes both from standard error and the environment.
 * The second runs the driver in a pseudo-terminal, sends keys and compares the picture left after
 * the last erase with the answer on standard output. The expected strings rest on a box 67 columns
 * wide with 63 columns of content.
 */
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstdlib>

#include "projecttool/src/style/PromptTheme.h"
#include "projecttool/src/style/Style.h"
#include "projecttool/tests/RunQuandor.h"

namespace quandor::style {
namespace {

using prompt::Caret;
using prompt::State;
using prompt::StateKind;

// Start of a terminal control sequence. Followed by a number and `m` it sets a style: 2 dim, 7
// inverse, 9 struck through, 31 red, 32 green, 33 yellow, 36 cyan, 90 grey, and 0 resets.
const std::string E = "\x1b[";

// Standard error on a terminal of the given columns for the lifetime of the object.
class StderrTerminal {
public:
    // Points descriptor 2 of the test process itself at a new pseudo-terminal. TERM and NO_COLOR
    // keep their values after the object is gone, so each new object sets both again.
    explicit StderrTerminal(unsigned short columns, bool colors = false) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = columns;
        EXPECT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
        // The duplicate keeps the real standard error reachable; the destructor puts it back
        // before closing the terminal.
        saved_ = ::dup(2);
        ::dup2(slave_, 2);
        ::setenv("TERM", "xterm", 1);
        if (colors)
            ::unsetenv("NO_COLOR");
        else
            ::setenv("NO_COLOR", "1", 1);
    }
    ~StderrTerminal() {
        ::dup2(saved_, 2);
        ::close(saved_);
        ::close(slave_);
        ::close(master_);
    }

private:
    // Never read, but held open: closing the master would hang up the terminal that descriptor 2
    // refers to.
    int master_ = -1;
    int slave_ = -1;
    int saved_ = -1;
};

// The glyph is three bytes long, so the fill constructor of `std::string` can't repeat it.
std::string rule(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "─";
    return out;
}

// Rendered lines end in a newline, which is no part of their width.
std::string strip_newline(std::string text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

TEST(QuandorPromptTheme, BoxWidthFollowsTheTerminal) {
    PromptTheme theme;
    struct Case {
        unsigned short columns;
        std::size_t box;
    };
    // Terminal width is columns - 1; boxes are min(width, 67) wide.
    for (const Case& c : std::vector<Case>{{80, 67}, {41, 40}, {67, 66}, {68, 67}, {200, 67}}) {
        StderrTerminal terminal(c.columns);
        std::string header = strip_newline(theme.header(State{}, "Project name?"));
        std::string footer = strip_newline(theme.footer(State{}, "a note"));
        std::string body = strip_newline(theme.yes_no_line(State{StateKind::Submitted}, true));
        EXPECT_EQ(display_width(header), c.box) << c.columns;
        EXPECT_EQ(display_width(footer), c.box) << c.columns;
        EXPECT_EQ(display_width(body), c.box) << c.columns;
        // The two corner glyphs take one column each. The note "a note" is not part of this line.
        EXPECT_EQ(footer, "├" + rule(c.box - 2) + "╯");
        // Glyph, two spaces, the 13-column question and a space make 17, and the corner takes 1. A
        // box of 67 leaves 49 for the rule.
        EXPECT_EQ(header, "◆  Project name? " + rule(c.box - 1 - 17) + "╮");
    }
}

TEST(QuandorPromptTheme, LongQuestionsAndAnswersPushTheBorderOut) {
    PromptTheme theme;
    StderrTerminal terminal(80);
    std::string question(62, 'q');  // B - 5 columns
    // 3 + 62 + 1 + 1 = 67: the question fills the box exactly, and no rule glyph is left.
    EXPECT_EQ(theme.header(State{}, question), "◆  " + question + " ╮\n");
    std::string answer(70, 'a');
    // An answer of 70 columns is neither cut nor wrapped; the line grows to 3 + 70 + 1 = 74
    // columns.
    EXPECT_EQ(theme.render_prompt(State{StateKind::Submitted}, Caret{answer, 70}), "│  " + answer + "│\n");
    EXPECT_EQ(theme.render_prompt(State{StateKind::Submitted}, Caret{"", 0}), "│  " + std::string(63, ' ') + "│\n");
}

// A line below the border appears only for a cancelled prompt or an error with a text. An empty
// error text adds none, and a submitted prompt drops its hint.
TEST(QuandorPromptTheme, FootersCarryTheReasonLine) {
    PromptTheme theme;
    StderrTerminal terminal(80, true);
    std::string bottom = E + "90m├" + rule(65) + "╯" + E + "0m\n";
    EXPECT_EQ(theme.footer(State{StateKind::Cancelled}, std::nullopt),
              bottom + E + "90m│" + E + "0m  " + E + "31mCanceled." + E + "0m\n");
    EXPECT_EQ(theme.footer(State{StateKind::Error, "Input required"}, std::nullopt),
              bottom + E + "90m│" + E + "0m  " + E + "33mInput required" + E + "0m\n");
    EXPECT_EQ(theme.footer(State{StateKind::Error, ""}, std::nullopt), bottom);
    EXPECT_EQ(theme.footer(State{StateKind::Submitted}, "hint"), bottom);
}

TEST(QuandorPromptTheme, HeaderGlyphsAndTitleTones) {
    PromptTheme theme;
    StderrTerminal terminal(80, true);
    // Cuts the header where the grey rule starts, leaving the glyph and the title.
    auto head = [&](const State& state) {
        std::string line = theme.header(state, "Which `kit`?");
        return line.substr(0, line.find(E + "90m─"));
    };
    EXPECT_EQ(head(State{}), E + "36m◆" + E + "0m  " + E + "2mWhich `kit`?" + E + "0m ");
    EXPECT_EQ(head(State{StateKind::Submitted}), E + "32m✔" + E + "0m  " + E + "2mWhich `kit`?" + E + "0m ");
    // Red stops before the back-quoted word and starts again after it, while the dim title of the
    // other states is painted in one piece.
    EXPECT_EQ(head(State{StateKind::Cancelled}),
              E + "31m✘" + E + "0m  " + E + "31mWhich " + E + "0m`kit`" + E + "31m?" + E + "0m ");
    // 14 bytes: 5 for the colour, 3 for the glyph, 4 for the reset and 2 spaces.
    EXPECT_EQ(head(State{StateKind::Error, "x"}).substr(0, 14), E + "33m▲" + E + "0m  ");

    // The flag is shared by the whole process. While set, it puts a bar line above the header, so
    // it has to be cleared again or later header tests would fail.
    prompt_follows_item.store(true);
    EXPECT_TRUE(theme.header(State{}, "Q").starts_with(E + "90m│" + E + "0m\n" + E + "36m◆"));
    prompt_follows_item.store(false);
}

TEST(QuandorPromptTheme, SelectLinesAndHints) {
    PromptTheme theme;
    StderrTerminal terminal(80);
    // Content width 63: the hint ends two columns before the closing bar.
    std::string current = theme.render_select(State{}, true, "React", "recommended");
    // `› ● React` takes 9 columns, the hint 11 and the gap before the bar 2, which leaves 41 of 63
    // for the space between.
    EXPECT_EQ(current, "│  › ● React" + std::string(63 - 9 - 2 - 11, ' ') + "recommended  │\n");
    // A line that isn't current never shows its hint.
    EXPECT_EQ(theme.render_select(State{}, false, "Vue", "never shown"), "│    ○ Vue" + std::string(56, ' ') + "│\n");
    std::string label(45, 'l');
    // The label line takes 49 columns and leaves 14. The 15-column hint doesn't fit, so it is left
    // out whole, not shortened.
    EXPECT_EQ(theme.render_select(State{}, true, label, "too-long-hint-x"),
              "│  › ● " + label + std::string(63 - 49, ' ') + "│\n");
    // Once the prompt is answered or cancelled, the other choices give an empty string, without
    // even a newline.
    EXPECT_EQ(theme.render_select(State{StateKind::Submitted}, false, "Vue", ""), "");
    EXPECT_EQ(theme.render_select(State{StateKind::Submitted}, true, "React", "x"),
              "│  React" + std::string(58, ' ') + "│\n");
    EXPECT_EQ(theme.render_select(State{StateKind::Cancelled}, false, "Vue", ""), "");
}

TEST(QuandorPromptTheme, ColouredConfirmationCaretAndPlaceholder) {
    PromptTheme theme;
    StderrTerminal terminal(80, true);
    auto content = [](const std::string& line) {
        return line.substr(line.find("  ") + 2, line.rfind("  ") - line.find("  ") - 2);
    };
    EXPECT_TRUE(theme.yes_no_line(State{}, true).find(E + "36m● " + E + "0mYes" + E + "2m / ○ No" + E + "0m") !=
                std::string::npos);
    EXPECT_TRUE(theme.yes_no_line(State{}, false).find(E + "2m○ Yes / " + E + "0m" + E + "36m● " + E + "0mNo") !=
                std::string::npos);
    EXPECT_NE(theme.yes_no_line(State{StateKind::Cancelled}, false).find(E + "2m" + E + "9mNo" + E + "0m"),
              std::string::npos);
    // The caret covers the first letter of the placeholder, although the given position is 4.
    EXPECT_NE(theme.placeholder_line(State{}, Caret{"example-app", 4})
                  .find(E + "7me" + E + "0m" + E + "2mxample-app" + E + "0m"),
              std::string::npos);
    // The inverse style wraps the whole two-byte character, not one of its bytes.
    EXPECT_NE(theme.render_prompt(State{}, Caret{"añb", 1}).find("a" + E + "7mñ" + E + "0mb"), std::string::npos);
    // At the end of the text there is no character to invert, so a space stands in for the caret.
    EXPECT_NE(theme.render_prompt(State{}, Caret{"ab", 2}).find("ab" + E + "7m " + E + "0m"), std::string::npos);
    (void)content;
}

TEST(QuandorPromptTheme, SpinnerFramesAndPassThrough) {
    PromptTheme theme;
    EXPECT_EQ(theme.spinner_frames(), (std::vector<std::string>{"⠂", "⠒", "⠐", "⠰", "⠠", "⠤", "⠄", "⠆", " "}));
    EXPECT_EQ(theme.pass_through("{spinner:.cyan}  {msg}\n "), "{spinner:.cyan}  {msg}\n ");
}

// The prompts, driven with keys in a pseudo-terminal.
std::string driver() { return QUANDOR_DRIVER; }

TEST(QuandorPrompt, ConfirmAnsweredNoStaysAsTheWordNo) {
    testing::Session session({"confirm", "Update now?", "yes"}, {.env = {{"NO_COLOR", "1"}}, .program = driver()});
    ASSERT_TRUE(session.wait_for("● Yes / ○ No"));
    session.send("\x1b[C");  // right arrow
    // Waiting for the redraw proves that the arrow key was handled before Enter is sent.
    ASSERT_TRUE(session.wait_for("○ Yes / ● No"));
    session.send("\r");
    auto run = session.finish();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "no\n");
    std::string last = run.err.substr(run.err.rfind("\x1b[J") + 3);
    // "Update now?" takes 15 columns with its glyph and spaces, leaving 67 - 15 - 1 = 51 for the
    // rule. Only the chosen word stays in the box.
    EXPECT_EQ(last, "✔  Update now? " + rule(51) + "╮\n│  No" + std::string(61, ' ') + "│\n├" + rule(65) + "╯\n" +
                        "\x1b[?25h╰\n\n");
    EXPECT_TRUE(session.canonical_echo_mode());
}

TEST(QuandorPrompt, EscapeAndCtrlCCancelWithoutAnErrorSection) {
    // Both keys have to cancel in the same way and give the terminal its mode back.
    for (std::string key : {"\x1b", "\x03"}) {
        testing::Session session({"select", "Which starter kit?", "None", "React", "Vue"},
                                 {.env = {{"NO_COLOR", "1"}}, .program = driver()});
        ASSERT_TRUE(session.wait_for("Vue"));
        session.send("j");
        ASSERT_TRUE(session.wait_for("› ● React"));
        session.send(key);
        auto run = session.finish();
        // Ctrl-C in a prompt ends in the driver's status 1, not in the 130 of an interrupted
        // spinner.
        EXPECT_EQ(run.status, 1);
        std::string last = run.err.substr(run.err.rfind("\x1b[J") + 3);
        // The choice highlighted at the time of the cancel stays in the box, and the reason
        // follows below the border.
        EXPECT_EQ(last, "✘  Which starter kit? " + rule(44) + "╮\n│  React" + std::string(58, ' ') + "│\n├" + rule(65) +
                            "╯\n│  Canceled.\n\x1b[?25h");
        EXPECT_TRUE(session.canonical_echo_mode());
    }
}

TEST(QuandorPrompt, InputShowsRefusalsThenAcceptsAnAnswer) {
    testing::Session session({"input", "Project name?"}, {.env = {{"NO_COLOR", "1"}}, .program = driver()});
    ASSERT_TRUE(session.wait_for("example-app"));
    // The placeholder is only shown, so Enter without typing counts as an empty answer and is
    // refused.
    session.send("\r");
    ASSERT_TRUE(session.wait_for("Input required"));
    session.send("my app\r");
    ASSERT_TRUE(session.wait_for("No spaces, please."));
    // The refused text stays editable: four deletes turn "my app" into "my", and "-app" completes
    // it.
    session.send("\x7f\x7f\x7f\x7f-app\r");
    auto run = session.finish();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "my-app\n");
    EXPECT_NE(run.err.find("▲  Project name?"), std::string::npos);
    EXPECT_TRUE(run.err.ends_with("✔  Project name? " + rule(49) + "╮\n│  my-app" + std::string(57, ' ') + "│\n├" +
                                  rule(65) + "╯\n\x1b[?25h"));
}

}  // namespace
}  // namespace quandor::style

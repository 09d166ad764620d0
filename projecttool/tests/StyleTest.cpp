/*
 * Checks the terminal styling functions against exact strings, escape codes included. Functions
 * that build text take a colour flag, so one input can be compared both styled and plain, and
 * layout is measured in terminal columns, not bytes. The cursor and timeline functions write to
 * standard error instead and run inside capture_stderr. They remember their state between calls,
 * so the order of calls in those tests is part of what is expected.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "projecttool/src/style/Style.h"

namespace quandor::style {
namespace {

// Start of a terminal control sequence: E + "32m" turns on green and E + "0m" resets the style.
const std::string E = "\x1b[";

// The line character takes three bytes in UTF-8, so std::string(n, c) can't repeat it: rule(3) is
// nine bytes and three columns.
std::string rule(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "─";
    return out;
}

// Runs the body with standard error sent to a file and returns what was written.
template <class F>
std::string capture_stderr(F body) {
    std::FILE* file = std::tmpfile();
    // Keeps a copy of the real standard error, which is put back before the file is read;
    // otherwise later test messages would go to the file.
    int saved = ::dup(2);
    ::dup2(::fileno(file), 2);
    body();
    ::dup2(saved, 2);
    ::close(saved);
    std::string out;
    // Descriptor 2 shared its file position with this stream, so reading has to go back to the
    // start first.
    std::rewind(file);
    // An int, so that EOF stays distinct from every byte value.
    for (int c; (c = std::fgetc(file)) != EOF;) out += static_cast<char>(c);
    std::fclose(file);
    return out;
}

// Empty text gets no codes at all, not even a reset.
TEST(QuandorStylePaint, WrapsOnlyNonEmptyTextWhenEnabled) {
    EXPECT_EQ(paint("32", "ok", true), E + "32mok" + E + "0m");
    EXPECT_EQ(paint("32", "", true), "");
    EXPECT_EQ(paint("32", "ok", false), "ok");
    EXPECT_EQ(paint("36", 42, true), E + "36m42" + E + "0m");
}

// The colour is closed before a back-quoted span and opened again after it, because a reset inside
// would end it for the rest of the line. Plain lines show the span in cyan instead. A back quote
// without a partner is ordinary text, and an unknown tone acts like Plain.
TEST(QuandorStyleLine, BackQuotedSpansStandOut) {
    struct Case {
        std::string line;
        Tone tone;
        std::string expected;
    };
    for (const Case& c : std::vector<Case>{
             {"run `npm install` now", Tone::Green, E + "32mrun " + E + "0m`npm install`" + E + "32m now" + E + "0m"},
             {"run `npm install` now", Tone::Plain, "run " + E + "36m`npm install`" + E + "0m now"},
             {"open `file", Tone::Red, E + "31mopen " + E + "0m" + E + "31m`file" + E + "0m"},
             {"`a`", Tone::Yellow, "`a`"},
             {"``", Tone::Plain, E + "36m``" + E + "0m"},
             {"plain", Tone::Dim, E + "2mplain" + E + "0m"},
             {"a `b` c", static_cast<Tone>(9), "a " + E + "36m`b`" + E + "0m c"},
         }) {
        EXPECT_EQ(style_line(c.line, c.tone, true), c.expected) << c.line;
        EXPECT_EQ(style_line(c.line, c.tone, false), c.line);
    }
}

// Escape sequences, combining accents and tabs count as 0 columns, and each of the two Japanese
// characters as 2.
TEST(QuandorStyleWidth, CountsColumnsNotBytes) {
    EXPECT_EQ(display_width("hello"), 5u);
    EXPECT_EQ(display_width(E + "31mred" + E + "0m"), 3u);
    EXPECT_EQ(display_width("日本"), 4u);
    EXPECT_EQ(display_width("e\u0301"), 1u);
    EXPECT_EQ(display_width("╭─╮✔▲✘"), 6u);
    EXPECT_EQ(display_width("a\tb"), 2u);
    EXPECT_EQ(pad_right("日本", 6), "日本  ");
    EXPECT_EQ(pad_right("toolong", 3), "toolong");
}

// A back-quoted span stays one word despite its spaces. "aaa bbb" fills width 7 exactly and still
// fits, while a word longer than the width gets its own line uncut.
TEST(QuandorStyleWrap, SplitsOutsideCodeAndWrapsGreedily) {
    EXPECT_EQ(split_words("  a `b c`  d\te "), (std::vector<std::string>{"a", "`b c`", "d\te"}));
    EXPECT_EQ(wrap_words("aaa bbb ccc", 7), (std::vector<std::string>{"aaa bbb", "ccc"}));
    EXPECT_EQ(wrap_words("a  b\r\n\nverylongword x", 5), (std::vector<std::string>{"a b", "", "verylongword", "x"}));
    EXPECT_TRUE(wrap_words("", 10).empty());
    EXPECT_EQ(wrap_words("x\n", 10), (std::vector<std::string>{"x"}));
}

TEST(QuandorStyleSection, PrefixesGlyphAndConnectors) {
    EXPECT_EQ(section_lines(Tone::Green, "✔", "done", false, 79), (std::vector<std::string>{"✔  done"}));
    EXPECT_EQ(section_lines(Tone::Red, "✘", "first\n\nthird", false, 79),
              (std::vector<std::string>{"✘  first", "│", "│  third"}));
    EXPECT_EQ(section_lines(Tone::Red, "✘", "failed\nout\n", false, 79),
              (std::vector<std::string>{"✘  failed", "│  out"}));
    EXPECT_EQ(section_lines(Tone::Red, "✘", "   ", false, 79), (std::vector<std::string>{"✘"}));
    // Detail lines keep their own text: neither wrapped nor styled.
    EXPECT_EQ(section_lines(Tone::Red, "✘", "couldn't run `x`\n  `detail` line", true, 79),
              (std::vector<std::string>{E + "31m✘" + E + "0m  " + E + "31mcouldn't run " + E + "0m`x`",
                                        E + "90m│" + E + "0m    `detail` line"}));
}

// Even on a wide terminal the head wraps at 64 columns unless one word is wider: 60 + 1 + 3 = 64
// stays on one line, 60 + 1 + 4 = 65 breaks.
TEST(QuandorStyleSection, WrapWidthFollowsTerminalAndWidestWord) {
    std::string word(80, 'w');
    std::string head = "short words " + word + " " + std::string(70, 'x');
    // 80-column word on a 200-column terminal widens the whole head to 80.
    EXPECT_EQ(section_lines(Tone::Red, "✘", head, false, 199),
              (std::vector<std::string>{"✘  short words", "│  " + word, "│  " + std::string(70, 'x')}));
    std::string sixty(60, 'a');
    EXPECT_EQ(section_lines(Tone::Green, "✔", sixty + " bbb", false, 199),
              (std::vector<std::string>{"✔  " + sixty + " bbb"}));
    EXPECT_EQ(section_lines(Tone::Green, "✔", sixty + " bbbb", false, 199),
              (std::vector<std::string>{"✔  " + sixty, "│  bbbb"}));
}

// With inner width 20, each line has 23 columns: border, two spaces, 19 columns of text and
// border. The footer eats into the rule: 3 + 14 + 5 + 1 = 23.
TEST(QuandorStyleBox, LinesAreInnerWidthPlusThree) {
    auto lines = print_box("✔", "Application ready", Tone::Green, {"one", "日本"}, "", 20, false);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "✔  Application ready ─╮");
    EXPECT_EQ(lines[1], "│  one                │");
    EXPECT_EQ(lines[2], "│  日本               │");
    EXPECT_EQ(lines[3], "├──" + rule(19) + "╯");
    for (const auto& line : lines) EXPECT_EQ(display_width(line), 23u) << line;

    auto footed = print_box("", "t", Tone::Plain, {std::string(30, 'z')}, "esc", 20, false);
    EXPECT_EQ(footed[0], "  t " + rule(18) + "╮");
    EXPECT_EQ(footed[1], "│  " + std::string(30, 'z') + "│");  // too wide: border pushed out
    EXPECT_EQ(footed[2], "├──" + rule(14) + " esc ╯");
    EXPECT_EQ(display_width(footed[2]), 23u);
}

TEST(QuandorStyleBox, ColouredPiecesAreGrayAndPlainTitleIsDim) {
    auto lines = print_box("◆", "Name?", Tone::Plain, {}, "", 10, true);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "◆  " + E + "2mName?" + E + "0m " + E + "90m" + rule(3) + "╮" + E + "0m");
    EXPECT_EQ(lines[1], E + "90m├──" + rule(9) + "╯" + E + "0m");
}

// The cursor counts as visible at the start, so the first show writes nothing. The hidden state
// then carries over into the third capture, where one show is written.
TEST(QuandorStyleCursor, SequencesAreWrittenOncePerChange) {
    EXPECT_EQ(capture_stderr([] { show_cursor(); }), "");
    EXPECT_EQ(capture_stderr([] {
                  hide_cursor();
                  hide_cursor();
              }),
              "\x1b[?25l");
    EXPECT_EQ(capture_stderr([] {
                  show_cursor();
                  show_cursor();
              }),
              "\x1b[?25h");
}

// The first block opens the timeline, later ones are joined by a connector, and closing ends it
// with a blank line.
TEST(QuandorStyleTimeline, OpensOnceThenConnectsItems) {
    std::string out = capture_stderr([] {
        print_block({"a"});
        print_block({"b", "c"});
        close_timeline();
    });
    EXPECT_EQ(out, "\n╭\na\n│\nb\nc\n╰\n\n");
}

}  // namespace
}  // namespace quandor::style

#include "tunnel/cli/output/Text.h"

#include <gtest/gtest.h>

#include "tunnel/console/Formatter.h"

using namespace ravlin::cli;

TEST(ReplaceLineBreaks, FoldsRunsHoldingALineBreakOnly) {
    EXPECT_EQ(replaceLineBreaks("a \n\n  b", " "), "a b");
    EXPECT_EQ(replaceLineBreaks("a  b", " "), "a  b");
    EXPECT_EQ(replaceLineBreaks("a\r\tb\n", "$0"), "a$0b$0");
    EXPECT_EQ(replaceLineBreaks("\n", ""), "");
    EXPECT_EQ(replaceLineBreaks("x \t y\v\fz", "-"), "x \t y\v\fz");
}

TEST(FormatterEscape, EscapesAnglesAndTrailingBackslashes) {
    EXPECT_EQ(formatterEscape("<x>"), "\\<x\\>");
    EXPECT_EQ(escapeTrailingBackslash("a\\\\"), std::string("a\0\0", 3));
    EXPECT_EQ(escapeTrailingBackslash(std::string("x\0y\\", 4)), std::string("xy\0\0", 4));
    EXPECT_EQ(escapeTrailingBackslash("no"), "no");
    // What the formatter prints is the text as given.
    auto formatter = ravlin::console::NewFormatter(false, ravlin::console::ColorMode::Ansi4, false);
    EXPECT_EQ(*formatter.Format(formatterEscape("<info>a\\")), "<info>a\\");
}

TEST(PhpStripTags, FollowsPhpsStateMachine) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"<b>bold</b> a < b", "bold a < b"},
        {"x <!-- c > d --> y", "x  y"},
        {"1 > 0", "1 > 0"},
        {"<a title=\"x>y\">t</a>", "t"},
        {"<a title='x>y'>t</a>", "t"},
        {"a<?php echo 1 ?>b", "ab"},
        {"a<!DOCTYPE html>b", "ab"},
        {"<<b>>x", "x"},
        {std::string("n\0ul", 4), "nul"},
        {"tail <unclosed", "tail "},
        {"\"<b>\"", "\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(phpStripTags(c.in), c.out) << c.in;
}

TEST(EscapeOutside, ReplacesControlBytesAndEscapes) {
    EXPECT_EQ(escapeOutside("GET /<x>\x1b[2J\r\n"), "GET /\\<x\\>\xEF\xBF\xBD[2J\xEF\xBF\xBD\n");
    EXPECT_EQ(escapeOutside("a\tb\x7f"), "a\tb\xEF\xBF\xBD");
}

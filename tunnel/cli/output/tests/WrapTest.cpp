#include "tunnel/cli/output/Wrap.h"

#include <gtest/gtest.h>

using namespace ravlin::cli;

TEST(WrapOutput, RowsOfBlocks) {
    struct Case {
        std::string text;
        long width;
        std::string out;
    } cases[] = {
        {"hello world", 5, "hello\nworld"},
        {"abcdefgh", 3, "abc\ndef\ngh"},
        {"<info>abc</info>", 3, "<info>ab\nc</info>"},
        {"a\n\nb", 5, "a\n\nb"},
        {"a\n\n\n", 5, "a"},
        {"ab\r\ncd", 5, "ab\r\ncd"},
        {"aa\r\nb", 2, "aa\nb"},
        {"ab cd", -1, "ab cd"},
        {"ab\ncd\n", -1, "ab\ncd"},
        // The first space ends the row, the second goes into it, one of them stays.
        {"abcd  ef", 5, "abcd \nef"},
        {"a < b", 3, "a <\nb"},
        {"</>ab", 2, "</>a\nb"},
        {"x <a\\\nb> y", 40, "x <a\\\nb> y"},
        {"\xC3\xA9t\xC3\xA9 ok", 3, "\xC3\xA9t\xC3\xA9\nok"},
        // A row ends after the space that follows an address.
        {"see http://example.com/a/b/c/d/e/f more", 6, "see http://example.com/a/b/c/d/e/f\nmore"},
        {"HTTPS://x.y z", 2, "HTTPS://x.y\nz"},
    };
    for (const auto& c : cases) EXPECT_EQ(wrapOutput(c.text, c.width, "\n"), c.out) << c.text << " @" << c.width;
}

TEST(WrapOutput, LongAddressStaysWhole) {
    std::string address = "https://example.com/" + std::string(40, 'x');
    ASSERT_EQ(address.size(), 60u);
    EXPECT_EQ(wrapOutput("go " + address + " now", 6, "\n"), "go " + address + "\nnow");
}

TEST(WrapOutput, WidthZeroAndInvalidText) {
    EXPECT_EQ(wrapOutput("a b\n\n", 0, "\n"), "a b\n\n");
    EXPECT_EQ(wrapOutput("a\xff", 5, "\n"), "");
}

TEST(WrapOutput, OtherBreakStrings) { EXPECT_EQ(wrapOutput("aaa bbb", 3, "|\n"), "aaa|\nbbb"); }

TEST(WrapOutput, LongTextStaysFast) {
    std::string text;
    for (int i = 0; i < 4000; ++i) text += (i % 7 == 0) ? "<info>word</info> " : "x";
    std::string out = wrapOutput(text, 120, "\n");
    EXPECT_FALSE(out.empty());
    EXPECT_EQ(out.find("<info\n"), std::string::npos);
}

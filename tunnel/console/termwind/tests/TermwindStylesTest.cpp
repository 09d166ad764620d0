/*
 * Checks how styles turn into columns and lines: margins, padding, width, alignment, and the
 * colours a child takes from its parent. Most cases render markup through parsed() and compare the
 * exact text, blanks included. The rest call the helpers beneath directly, namely format(), the
 * trimming and length functions, and the comparison and reading of dimensions.
 */
#include <gtest/gtest.h>

#include "tunnel/console/termwind/Termwind.h"
#include "tunnel/console/termwind/tests/Rendered.h"

using namespace ravlin::console;
using ravlin::console::testing::parsed;

TEST(TermwindStyles, BoxWithMarginPaddingAndColours) {
    // The margin stays outside the colour tag and the padding inside it, so the background covers
    // the padding alone.
    EXPECT_EQ(parsed("<div class=\"ml-3 px-2 text-orange-600 bg-orange-100\">ok</div>"),
              "   <fg=#ea580c;bg=#ffedd5>  ok  </>");
    // The later of two foreground colours wins and keeps the first place.
    EXPECT_EQ(parsed("<span class=\"text-red bg-white text-blue font-bold\">x</span>"),
              "<fg=blue;bg=white;options=bold>x</>");
    EXPECT_EQ(parsed("<span class=\"font-normal\">x</span>"), "<options=,>x</>");
}

// Padding counts as part of the width: w-10 with px-2 leaves 6 columns for the text. When
// centring, the odd column goes to the right, so 7 spare columns split into 3 and 4. With w-2 and
// px-2 the text gets 2 - 4 = -2, which cuts two columns off its end: "abcde" becomes "abc", and
// "a" is too short and fails.
TEST(TermwindStyles, WidthAlignmentAndTrimming) {
    struct Case {
        std::string markup, out;
    } cases[] = {
        {"<span class=\"w-10\">abc</span>", "abc       "},
        {"<span class=\"w-10 text-right\">abc</span>", "       abc"},
        {"<span class=\"w-10 text-center\">abc</span>", "   abc    "},
        {"<span class=\"w-2\">abc</span>", "ab"},
        {"<span class=\"w-10 px-2\">abc</span>", "  abc     "},
        {"<span class=\"w-2 px-2\">abcde</span>", "  abc  "},
        {"<span class=\"w-2 px-2\">a</span>", "error: termwind: mb_strimwidth(): Argument #3 ($width) is out of range"},
        {"<span class=\"w-0 ml-1 px-1 text-red\">abc</span>", " <fg=red>  </>"},
        {"<span class=\"min-w-0\">abc</span>", ""},
        {"<span class=\"min-w-5\">abc</span>", "abc  "},
        {"<span class=\"w-10 max-w-4\">abc</span>", "abc "},
        {"<span class=\"max-w-1/2 w-10\">abc</span>", "error: termwind: max-w-1/2 cannot be combined with a width"},
        {"<span class=\"max-w-1/2\">abc</span>", "abc"},
        {"<span class=\"w-1/0\">abc</span>", "error: termwind: Style [w-1/0] is invalid"},
        {"<span class=\"w-half\">abc</span>", "error: termwind: Style [w-half] is invalid"},
        {"<span class=\"w-auto\">abc</span>", "abc"},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed(c.markup), c.out) << c.markup;
    // Half of 100 is 50, and the margin comes out of it: 2 + 1 + 47.
    EXPECT_EQ(parsed("<span class=\"w-1/2 ml-2\">x</span>", 100), "  x" + std::string(47, ' '));
    EXPECT_EQ(parsed("<span class=\"w-full\">x</span>", 20), "x" + std::string(19, ' '));
}

TEST(TermwindStyles, WidthOfTextWithLineBreaks) {
    Termwind tw;
    twStyles styles;
    styles.width = twDim::integer(5);
    // The target is 5 columns per line plus the first run of line feeds: 11, of which the text takes 3.
    EXPECT_EQ(*tw.format(styles, "a\nb"), "a\nb" + std::string(8, ' '));
}

TEST(TermwindStyles, PaddingLinesAndMargins) {
    // The padding above is one line whatever the number, as wide as the text; mt-2 below gives two
    // line feeds.
    EXPECT_EQ(parsed("<div class=\"pt-3\">x</div>"), " \nx");
    EXPECT_EQ(parsed("<div class=\"pb-2 pl-1\">x</div>"), " x\n  ");
    EXPECT_EQ(parsed("<div class=\"mt-2 mb-1\">x</div>"), "\n\nx\n");
    // The second child's own margin is replaced: one line feed separates the blocks and space-y-2
    // adds two. The first child keeps its five.
    EXPECT_EQ(parsed("<div class=\"space-y-2\"><div class=\"mt-5\">a</div><div class=\"mt-5\">b</div></div>"),
              "\n\n\n\n\na\n\n\nb");
    EXPECT_EQ(parsed("<div class=\"space-x-2\"><span>a</span><span class=\"ml-5\">b</span></div>"), "a  b");
    // A background whose digits hold the text still gets an intact blank line.
    EXPECT_EQ(parsed("<div class=\"px-1 pt-1 bg-red-100\">fee</div>"), "<bg=#fee2e2>     </>\n<bg=#fee2e2> fee </>");
}

TEST(TermwindStyles, InheritedColoursAndBoldness) {
    // The child repeats the parent's colour and boldness in its own tag, after the background it
    // sets itself.
    EXPECT_EQ(parsed("<div class=\"text-red font-bold\"><span class=\"bg-blue\">a</span></div>"),
              "<fg=red;options=bold><bg=blue;fg=red;options=bold>a</></>");
}

TEST(TermwindStyles, TrimKeepsTagsInPlace) {
    EXPECT_EQ(*twTrimText("<fg=red>hello</> world", 3), "<fg=red>hel</>");
    // Escape sequences take no columns. The cut falls after the blank, which is then dropped.
    EXPECT_EQ(*twTrimText("\x1b[1mab c\x1b[0m", 3), "\x1b[1mab\x1b[0m");
    // A negative width counts from the end; cutting more columns than there are fails.
    EXPECT_EQ(*twTrimText("abcdef", -2), "abcd");
    EXPECT_FALSE(twTrimText("ab", -3));
    // The wide character counts two columns and the tags none: 1 + 2 + 1.
    EXPECT_EQ(twLength("<fg=red>h\xE6\x97\xA5</>\x1b[4m!\x1b[0m"), 4);
    EXPECT_EQ(twLength("a < b>"), 6);
}

TEST(TermwindStyles, CompareDims) {
    // A fraction is not evaluated for the comparison: 1/2 ranks above 1 as well as above 0.
    EXPECT_EQ(compareDims(twDim::text("1/2"), twDim::integer(0)), 1);
    EXPECT_EQ(compareDims(twDim::text("1/2"), twDim::integer(1)), 1);
    EXPECT_EQ(compareDims(twDim::text("10"), twDim::integer(10)), 0);
    EXPECT_EQ(compareDims(twDim::integer(-1), twDim{}), -1);
    EXPECT_EQ(compareDims(twDim::none(), twDim::integer(0)), 0);
    EXPECT_EQ(intval(twDim::text(" 12px")), 12);
    EXPECT_EQ(phpString(twDim::none()), "");
    // The first fraction in the text is taken, wherever it stands.
    auto f = fraction("w 3/4 and 1/2");
    EXPECT_TRUE(f.found);
    EXPECT_EQ(f.numerator, 3);
    EXPECT_EQ(f.denominator, 4);
    EXPECT_FALSE(fraction("1/").found);
}

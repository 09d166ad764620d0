/*
 * Checks how class strings change an element's styles and what the text modifiers and rules make
 * of them. Element stands in for a parsed element, so applyClasses() can run without markup, and
 * applied() reduces such a run to "ok" or its error message. Where the effect shows in the output
 * alone, parsed() sends markup through the whole renderer at a chosen width. The width matters to
 * both ways, because media prefixes and fill patterns depend on it.
 */
#include <gtest/gtest.h>

#include "tunnel/console/termwind/Termwind.h"
#include "tunnel/console/termwind/tests/Rendered.h"

using namespace ravlin::console;
using ravlin::console::testing::parsed;

namespace {

// The styles hold a pointer back to the element in this same struct, so an Element must stay where
// it was built.
struct Element {
    twElement element;
    // The kind decides which classes are allowed. The default div is what makes border-t and
    // list-disc fail in the Failures test.
    Element(twKind kind = twDiv) {
        element.kind = kind;
        element.styles = std::make_unique<twStyles>();
        element.styles->element = &element;
    }
    twStyles& styles() { return *element.styles; }
};

// Starts from a new element on each call, so classes from one case cannot affect the next.
std::string applied(std::string_view classes, long width = 80) {
    Termwind tw;
    tw.Width = width;
    Element e;
    auto r = tw.applyClasses(e.styles(), classes);
    return r ? "ok" : r.error();
}

}  // namespace

TEST(TermwindClasses, SpacingAndColours) {
    Termwind tw;
    // The second string holds the same classes among tabs, line feeds and extra blanks. Its lone
    // "0" is neither an error nor recorded in applied.
    for (std::string classes :
         {"ml-3 px-2 text-orange-600 bg-orange-100", "  ml-3\t0  px-2 \n text-orange-600 bg-orange-100 "}) {
        Element e;
        ASSERT_TRUE(tw.applyClasses(e.styles(), classes));
        EXPECT_EQ(e.styles().get("ml"), 3);
        EXPECT_EQ(e.styles().get("pl"), 2);
        EXPECT_EQ(e.styles().get("pr"), 2);
        // Fatal, because the lines below index the vector. Colours keep the order of their
        // classes.
        ASSERT_EQ(e.styles().colors.size(), 2u);
        EXPECT_EQ(e.styles().colors[0].kind, "fg");
        EXPECT_EQ(e.styles().colors[0].value, "#ea580c");
        EXPECT_EQ(e.styles().colors[1].value, "#ffedd5");
        EXPECT_EQ(e.styles().applied, (std::vector<std::string>{"ml-3", "px-2", "text-orange-600", "bg-orange-100"}));
    }
}

// Values follow PHP number rules: 1.9 is cut to 1 and 1e1 is 10. Arguments beyond those a class
// takes are ignored, so ml-3-4 gives 3. Shorthands set several keys, and the rows look at one of
// them, such as mr for mx-2.
TEST(TermwindClasses, ArgumentsFromTheClassText) {
    Termwind tw;
    struct Case {
        std::string cls, key;
        std::int64_t value;
    } cases[] = {{"ml-3-4", "ml", 3},        {"ml-1.9", "ml", 1},        {"ml-1e1", "ml", 10}, {"pr-0.5", "pr", 0},
                 {"mx-2", "mr", 2},          {"m-1", "mb", 1},           {"p-4", "pl", 4},     {"py-1", "pb", 1},
                 {"space-y-1", "spaceY", 1}, {"space-x-3", "spaceX", 3}, {"my-2", "mt", 2}};
    for (const auto& c : cases) {
        Element e;
        ASSERT_TRUE(tw.applyClasses(e.styles(), c.cls)) << c.cls;
        EXPECT_EQ(e.styles().get(c.key), c.value) << c.cls;
    }
    Element bold;
    // Neither class takes an argument here, so the numbers are ignored.
    ASSERT_TRUE(tw.applyClasses(bold.styles(), "font-bold-9 block-5"));
    EXPECT_EQ(bold.styles().bold, true);
    EXPECT_EQ(bold.styles().display, "block");
    Element widths;
    // A fraction is kept as text in s until the available width is known, while a whole number
    // goes into i. In the same way w-full is stored as 1/1.
    ASSERT_TRUE(tw.applyClasses(widths.styles(), "w-1/2 min-w-20 max-w-60"));
    EXPECT_EQ(widths.styles().width.s, "1/2");
    EXPECT_EQ(widths.styles().minWidth.i, 20);
    EXPECT_EQ(widths.styles().maxWidth.i, 60);
    Element full;
    ASSERT_TRUE(tw.applyClasses(full.styles(), "w-full"));
    EXPECT_EQ(full.styles().width.s, "1/1");
}

// The message names the style that failed, not always the class as written: mx sets ml first, so
// mx-a complains about ml. Hyphens separate arguments, so text-bright-red is read as colour
// "bright" with the shade "red", which is no number.
TEST(TermwindClasses, Failures) {
    struct Case {
        std::string cls, error;
    } cases[] = {
        {"ml", "termwind: too few arguments for ml"},
        {"mx-a", "termwind: ml expects an int, got \"a\""},
        {"space-y", "termwind: too few arguments for spaceY"},
        {"text-5", "termwind: text expects a string, got 5"},
        {"bg-red-x", "termwind: bg expects an int, got \"x\""},
        {"text-red-1000", "termwind: color RED_1000 not found"},
        {"text-amber", "termwind: color AMBER not found"},
        {"text-bright-red", "termwind: text expects an int, got \"red\""},
        {"foo-bar", "termwind: style \"foo-bar\" not found"},
        {"border-t", "termwind: `border-t` can only be used on an \"hr\" element"},
        {"list-disc", "termwind: list styles can only be used on ul, ol and li"},
        {"w", "termwind: too few arguments for w"},
        {"min-w", "termwind: too few arguments for min-w"},
        {"content-repeat", "termwind: too few arguments for content-repeat"},
    };
    for (const auto& c : cases) EXPECT_EQ(applied(c.cls), c.error) << c.cls;
    // The failing class is recorded, and the classes after it are not applied.
    Termwind tw;
    Element e;
    EXPECT_FALSE(tw.applyClasses(e.styles(), "ml-1 bg-red-x mr-2"));
    EXPECT_EQ(e.styles().applied, (std::vector<std::string>{"ml-1", "bg-red-x"}));
    // get() gives 0 for a key that was not set, which shows that mr-2 did not run.
    EXPECT_EQ(e.styles().get("mr"), 0);
}

// Red without a shade stays a name that the Formatter knows. Orange is not among the Formatter's
// names, so it becomes a hex value even without a shade.
TEST(TermwindClasses, ColoursOfThePalette) {
    Termwind tw;
    struct Case {
        std::string cls, value;
    } cases[] = {{"text-red", "red"},        {"text-red-500", "#ef4444"},  {"text-brightred", "bright-red"},
                 {"text-orange", "#f97316"}, {"text-rose-900", "#881337"}, {"text-slate-50", "#f8fafc"}};
    for (const auto& c : cases) {
        Element e;
        ASSERT_TRUE(tw.applyClasses(e.styles(), c.cls)) << c.cls;
        EXPECT_EQ(e.styles().color("fg"), c.value) << c.cls;
    }
    // Pins both table sizes, so an entry added or lost is noticed.
    EXPECT_EQ(paletteSize(), 237u);
    EXPECT_EQ(classTableSize(), 48u);
}

TEST(TermwindClasses, MediaPrefixes) {
    Termwind tw;
    tw.Width = 80;
    // At 80 columns md applies, and it beats the plain class in either order, so prefixed classes
    // do not simply take their turn in the list.
    for (std::string classes : {"md:font-bold font-normal", "font-normal md:font-bold"}) {
        Element e;
        ASSERT_TRUE(tw.applyClasses(e.styles(), classes));
        EXPECT_EQ(e.styles().bold, true) << classes;
        EXPECT_TRUE(e.styles().hasStyle("md:font-bold"));
    }
    Element wide;
    // At 80 columns sm applies, while xl and 2xl are skipped.
    ASSERT_TRUE(tw.applyClasses(wide.styles(), "xl:font-bold 2xl:ml-4 sm:mr-1"));
    EXPECT_FALSE(wide.styles().bold);
    EXPECT_EQ(wide.styles().get("mr"), 1);
    EXPECT_EQ(wide.styles().get("ml"), 0);
    // A skipped class is not even resolved.
    EXPECT_EQ(applied("xl:nosuch"), "ok");
    EXPECT_EQ(applied("xl:nosuch", 200), "termwind: style \"xl:nosuch\" not found");
}

TEST(TermwindClasses, BracketsKeepTheirText) {
    Termwind tw;
    tw.Width = 6;
    Element e;
    ASSERT_TRUE(tw.applyClasses(e.styles(), "content-repeat-[. ] ml-1"));
    // The blank inside the brackets does not split the class.
    EXPECT_EQ(e.styles().applied, (std::vector<std::string>{"content-repeat-[. ]", "ml-1"}));
    EXPECT_TRUE(e.styles().contentRepeat);
    // The pattern replaces the element's own text and fills the row.
    EXPECT_EQ(parsed("<span class=\"content-repeat-[.]\">x</span>", 5), ".....");
    // The quotes are removed, and the two-column pattern is cut in the middle to fit 5 columns.
    EXPECT_EQ(parsed("<span class=\"content-repeat-['-=']\"></span>", 5), "-=-=");
}

// Case changes run over children that are already rendered, so the tag around the red text turns
// uppercase as well. The limit of truncate includes the mark: truncate-5 keeps four characters and
// the ellipsis. Without a number the limit comes from the width, so w-8 keeps seven.
TEST(TermwindClasses, TextModifiers) {
    struct Case {
        std::string markup, out;
    } cases[] = {
        {"<div class=\"uppercase\">a <span class=\"text-red\">b\xC3\xA9</span></div>", "A <FG=RED>B\xC3\x89</>"},
        {"<span class=\"lowercase\">\xC3\x89T\xC3\x89</span>", "\xC3\xA9t\xC3\xA9"},
        {"<span class=\"capitalize\">hello wORLD it's 3rd-\xC3\xA9t\xC3\xA9</span>",
         "Hello World It's 3rd-\xC3\x89t\xC3\xA9"},
        {"<span class=\"snakecase\">fooBar HTTPServer</span>", "foo_bar http_server"},
        {"<span class=\"prepend-> append-!\">x</span>", ">x!"},
        {"<span class=\"truncate-5\">abcdefghij</span>", "abcd\xE2\x80\xA6"},
        {"<span class=\"truncate w-8\">abcdefghij</span>", "abcdefg\xE2\x80\xA6"},
        {"<span class=\"truncate-20\">short</span>", "short"},
        {"<span class=\"truncate-4-~\">abcdefghij</span>", "abc~"},
        {"<span class=\"truncate-x\">abc</span>", "error: termwind: truncate expects an int, got \"x\""},
        {"<span class=\"strong\">s</span><i>x</i>", "\x1b[1ms\x1b[0m"},
        {"<i>i</i>", "\x1b[3mi\x1b[0m"},
        {"<s>s</s>", "\x1b[9ms\x1b[0m"},
        {"<u>u</u>", "\x1b[4mu\x1b[0m"},
        {"<span class=\"invisible\">h</span>", "\x1b[8mh\x1b[0m"},
        {"<b>b</b>", "<options=bold>b</>"},
        {"<div class=\"text-red\"><span class=\"underline\">u</span> x</div>",
         "<fg=red><fg=red>\x1b[4mu\x1b[0m</> x</>"},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed(c.markup), c.out) << c.markup;
}

TEST(TermwindClasses, Rules) {
    // The rule character takes three bytes but one column, so the expected strings are built by
    // repetition.
    std::string rule10, rule77, rule74;
    for (int i = 0; i < 10; ++i) rule10 += "\xE2\x94\x80";
    EXPECT_EQ(parsed("<hr>", 10), rule10);
    for (int i = 0; i < 77; ++i) rule77 += "\xE2\x94\x80";
    for (int i = 0; i < 74; ++i) rule74 += "\xE2\x94\x80";
    // The rule fills what is left of the 80 columns: 80 - 3 = 77. With its own margin, in the next
    // case, it is 77 - 3 = 74 after six blanks.
    EXPECT_EQ(parsed("<div class=\"ml-3\"><hr></div>"), "   " + rule77);
    EXPECT_EQ(parsed("<div class=\"ml-3\"><hr class=\"ml-3\"></div>"), "      " + rule74);
    EXPECT_EQ(parsed("<hr class=\"w-3\">"), "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80");
    // The margins take 12 of 10 columns, which leaves a repeat count of -2.
    EXPECT_EQ(parsed("<hr class=\"mx-6\">", 10),
              "error: termwind: str_repeat(): Argument #2 ($times) must be greater than or equal to 0");
}

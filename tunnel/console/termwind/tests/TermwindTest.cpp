/*
 * Renders whole pieces of markup and compares the result, from plain text and lists to flex rows
 * and justified columns. These tests go through parsed(), whose result still holds the formatter's
 * tags or an error message. The last two go one step further with Render(), which hands the text
 * to an output or to a renderer picked by Through. Screen collects what such an output writes, so
 * the tests can tell a decorated terminal from a plain pipe.
 */
#include "tunnel/console/termwind/Termwind.h"
#include "tunnel/console/termwind/tests/Rendered.h"

#include <gtest/gtest.h>

using namespace ravlin::console;
using ravlin::console::testing::parsed;

namespace {

// The markers include the blank that separates them from the item.
const std::string kBullet = "\xE2\x80\xA2 ";
const std::string kSquare = "\xE2\x96\xAA ";

// The output's callback keeps a pointer to this Screen, so the object must not be moved once
// built.
struct Screen {
    std::string text;
    std::unique_ptr<Output> output;
    explicit Screen(bool decorated) {
        // The first argument decides whether tags become escape sequences or are just removed;
        // hyperlinks are off either way.
        auto formatter = std::make_shared<Formatter>(NewFormatter(decorated, ColorMode::Ansi24, false));
        output = NewOutput([this](std::string_view t) { text.append(t); }, VerbosityNormal, formatter);
    }
};

}  // namespace

// Input without elements keeps its blanks, but a carriage return and the blanks after it become
// one line feed. Once the markup is parsed, the first node alone is rendered, so a second div is
// ignored and a leading comment is an error.
TEST(Termwind, PlainInputAndEmptyMarkup) {
    EXPECT_EQ(parsed("  a   b  "), "  a   b  ");
    EXPECT_EQ(parsed("a\r b\r\tc\rd"), "a\nb\nc\nd");
    EXPECT_EQ(parsed("1 < 2"), "1 < 2");
    EXPECT_EQ(parsed("a<b>x</b>"), "a");
    EXPECT_EQ(parsed("</b>"), "error: termwind: nothing to render");
    EXPECT_EQ(parsed(std::string("\0 \0", 3)), "error: termwind: nothing to render");
    EXPECT_EQ(parsed("<!-- c --><div>x</div>"), "error: termwind: the markup does not start with an element or text");
    EXPECT_EQ(parsed("  <b>x</b>  "), "<options=bold>x</>");
    EXPECT_EQ(parsed("<div>first</div><div>second</div>"), "first");
    EXPECT_EQ(parsed(" text <b>x</b>"), "text ");
}

// The table sits four levels down and still fails the whole render.
TEST(Termwind, UnsupportedElementsAnywhere) {
    EXPECT_EQ(parsed("<div><span><b><table><tr><td>x</td></tr></table></b></span></div>"),
              "error: termwind: <table> is not supported");
    EXPECT_EQ(parsed("<p>run <code>x</code></p>"), "error: termwind: <code> is not supported");
    EXPECT_EQ(parsed("<pre>x</pre>"), "error: termwind: <pre> is not supported");
}

// An item with list-none takes no number, so the item after it is 2 and not 3. An ol keeps its
// numbers under list-disc, and a ul keeps its bullets under list-decimal. An li without a list
// around it starts from 0 or from the number in its class.
TEST(Termwind, Lists) {
    struct Case {
        std::string markup, out;
    } cases[] = {
        {"<ul><li>a</li><li>b</li></ul>", kBullet + "a\n" + kBullet + "b"},
        {"<ol><li>a</li><li class=\"list-none\">b</li><li>c</li></ol>", "1. a\nb\n2. c"},
        {"<ul class=\"list-square\"><li>a</li></ul>", kSquare + "a"},
        {"<ol class=\"list-disc\"><li>a</li><li>b</li></ol>", "1. a\n2. b"},
        {"<ul class=\"list-decimal\"><li>a</li></ul>", kBullet + "a"},
        {"<ul class=\"list-none\"><li>a</li></ul>", "a"},
        {"<ol class=\"list-none\"><li>a</li></ol>", "a"},
        {"<ul class=\"md:list-none\"><li>a</li></ul>", kBullet + "a"},
        {"<ul><li class=\"list-square\">a</li></ul>", kBullet + "a"},
        {"<ul><li class=\"hidden\">a</li></ul>", kBullet + "a"},
        {"<ul><li>a</li> between <li>b</li></ul>", kBullet + "a between \n" + kBullet + "b"},
        {"<ul><div>a</div></ul>", "error: termwind: lists only accept `li` as child"},
        {"<li class=\"list-decimal\">x</li>", "0. x"},
        {"<li class=\"list-decimal-3\">x</li>", "3. x"},
        {"<dl><dt>T</dt><dd>D</dd></dl>", "<options=bold>T</>\n    D"},
        {"<dl><span>x</span></dl>", "error: termwind: description lists only accept `dt` and `dd` as children"},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed(c.markup), c.out) << c.markup;
}

// A paragraph has an empty line on both sides. Between two of them there are three line feeds: the
// margin below, the break between blocks and the margin above. A br swallows the blank after it.
// An href that is empty or "0" gives no link, as both count as false in PHP.
TEST(Termwind, BlocksParagraphsBreaksAndLinks) {
    struct Case {
        std::string markup, out;
    } cases[] = {
        {"<p>x</p>", "\nx\n"},
        {"<div><p>a</p><p>b</p></div>", "\na\n\n\nb\n"},
        {"<div>a<div>b</div>c</div>", "a\nbc"},
        {"<div class=\"px-2\">a<br> b</div>", "  a\nb  "},
        {"<div>a<br class=\"block\">b</div>", "a\nb"},
        {"<div>a<br class=\"hidden\">b</div>", "ab"},
        {"<a href=\"https://e.test/x\">x</a>", "<href=https://e.test/x>x</>"},
        {"<a href=\"\">x</a>", "x"},
        {"<a href=\"0\">x</a>", "x"},
        {"<span class=\"hidden\">x</span>", ""},
        {"<div class=\"mt-1\"><span>a</span> <span>b</span></div>", "\na b"},
        {"<div>a &amp; b &lt;c&gt;</div>", "a & b <c>"},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed(c.markup), c.out) << c.markup;
}

// Children with flex-1 share the columns the others leave free. In the last case the margins leave
// 30 - 4 = 26 columns, the two texts take 5 + 6 and their gaps 1 + 1, so 13 dots remain; the line
// breaks and indentation around the texts are dropped.
TEST(Termwind, FlexRows) {
    EXPECT_EQ(parsed("<div class=\"flex\"><span>a</span><span class=\"flex-1\"></span><span>b</span></div>", 10),
              "a        b");
    // The 9 - 2 = 7 free columns split into 3 and 4, the last child taking the odd one.
    EXPECT_EQ(parsed("<div class=\"flex\"><span>a</span><span class=\"flex-1 content-repeat-[.]\"></span>"
                     "<span class=\"flex-1 content-repeat-[-]\"></span><span>b</span></div>",
                     9),
              "a...----b");
    // A dotted leader on a row that is already too wide disappears; a plain flex child keeps its width.
    EXPECT_EQ(parsed("<div class=\"flex\"><span>aaaaaaaaaa</span><span class=\"flex-1 content-repeat-[.]\"></span>"
                     "<span>b</span></div>",
                     10),
              "aaaaaaaaaab");
    EXPECT_EQ(parsed("<div class=\"flex\"><span>aaaaaaaaaa</span><span class=\"flex-1\">cc</span></div>", 10),
              "aaaaaaaaaacc");
    // Written without the hyphen, the class is accepted but gives no share of the row.
    EXPECT_EQ(parsed("<div class=\"flex\"><span>a</span><span class=\"flex1\">b</span></div>", 10), "ab");
    EXPECT_EQ(parsed("<div class=\"flex\"></div>"), "error: termwind: flex without children");
    // The component's two-column detail line: the dots fill the row up to the second column.
    EXPECT_EQ(parsed("<div class=\"flex mx-2 max-w-150\">\n    <span>\n        Local    </span>\n"
                     "    <span class=\"flex-1 content-repeat-[.] text-gray ml-1\"></span>\n    "
                     "    <span class=\"ml-1\">\n            x.test        </span>\n    </div>\n",
                     30),
              "  Local <fg=gray>.............</> x.test  ");
}

// With justify-between the last gap is rounded up and the others down: 11 spare columns over 3
// gaps make 3, 3 and 4, which leaves the row one column short of 15. With justify-evenly the outer
// edges count as gaps: 9 spare columns over 4 make 2, 2, 2 and 3. With justify-around the edges
// get half a gap.
TEST(Termwind, Justification) {
    struct Case {
        std::string classes;
        int children;
        long width;
        std::string out;
    } cases[] = {
        {"justify-between", 3, 10, "a   b    c"},
        {"justify-between", 4, 15, "a   b   c    d"},
        {"justify-between", 1, 10, "a"},
        {"justify-evenly", 3, 11, "  a  b  c  "},
        {"justify-evenly", 3, 12, "  a  b  c   "},
        {"justify-around", 2, 10, "  a    b  "},
        {"justify-center", 2, 7, "  ab   "},
        {"justify-center", 2, 2, "ab"},
        {"justify-around", 0, 10, ""},
        {"justify-center", 0, 10, "error: termwind: justify-center without children"},
        {"justify-evenly", 0, 10, "error: termwind: justify-evenly without children"},
    };
    for (const auto& c : cases) {
        std::string markup = "<div class=\"" + c.classes + "\">";
        // Children are named a, b, c and so on, one column wide, so the blanks in the expected
        // text can be counted.
        for (int i = 0; i < c.children; ++i) markup += "<span>" + std::string(1, char('a' + i)) + "</span>";
        markup += "</div>";
        EXPECT_EQ(parsed(markup, c.width), c.out) << markup;
    }
}

TEST(Termwind, RenderWritesOneLineOnTerminalAndPipe) {
    const std::string box = "<div class=\"ml-3 px-2 text-orange-600 bg-orange-100\">Shared &amp; ready</div>";
    Screen pipe(false);
    Termwind tw;
    tw.Output = pipe.output.get();
    ASSERT_TRUE(tw.Render(box, 0));
    // Empty markup is no error here and writes a bare line feed, the second one in the expected
    // text.
    ASSERT_TRUE(tw.Render("", 0));
    EXPECT_EQ(pipe.text, "     Shared & ready  \n\n");

    Screen terminal(true);
    // The same Termwind can be pointed at another output between renders.
    tw.Output = terminal.output.get();
    ASSERT_TRUE(tw.Render(box, 0));
    // The hex colours arrive as decimal triples: ea, 58, 0c is 234, 88, 12. The margin stands
    // before the first escape sequence and so has no background.
    EXPECT_EQ(terminal.text, "   \x1b[38;2;234;88;12;48;2;255;237;213m  Shared & ready  \x1b[39;49m\n");

    // Nothing is written when the markup fails, and a quiet output drops a verbose line.
    terminal.text.clear();
    EXPECT_EQ(tw.Render("<pre>x</pre>", 0).error(), "termwind: <pre> is not supported");
    // Dropping the line still counts as success.
    ASSERT_TRUE(tw.Render("<b>x</b>", VerbosityVerbose));
    EXPECT_EQ(terminal.text, "");
}

TEST(Termwind, ThroughChoosesTheWriter) {
    struct Recorder : Renderer {
        std::string lines;
        twResult<void> Write(std::string_view text, bool newline, int) override {
            lines.append(text);
            if (newline) lines += '\n';
            return {};
        }
        // Goes through Write(), so both entry points end up in the same record.
        twResult<void> Writeln(std::string_view text, int options) override { return Write(text, true, options); }
    };
    Screen pipe(false);
    auto recorder = std::make_shared<Recorder>();
    // Captured by reference below, so changing it redirects the next Render() on the same
    // Termwind.
    bool route = true;
    Termwind tw;
    tw.Output = pipe.output.get();
    tw.Through = [&](Output* output) -> std::shared_ptr<Renderer> {
        EXPECT_EQ(output, pipe.output.get());
        // A null renderer means the text goes to the output itself.
        return route ? recorder : nullptr;
    };
    ASSERT_TRUE(tw.Render("<b>x</b>", 0));
    route = false;
    ASSERT_TRUE(tw.Render("<b>y</b>", 0));
    // The recorder gets the tags as they are, while the pipe's formatter has removed them from the
    // second text.
    EXPECT_EQ(recorder->lines, "<options=bold>x</>\n");
    EXPECT_EQ(pipe.text, "y\n");
}

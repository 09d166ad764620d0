/*
 * Parses small pieces of markup and compares the resulting tree with an expected one-line form.
 * tree() parses and hands the root to dump(), which walks the nodes recursively and checks on the
 * way down that children point back to their parent. The tables of markup and expected tree run
 * through these two helpers. Where the dump cannot show the point, as with attribute lookup or a
 * very deep chain, a test reads the nodes itself.
 */
#include "tunnel/console/termwind/HtmlParser.h"

#include <gtest/gtest.h>

using namespace ravlin::console;

namespace {

// body[div(class=px-1)["Hello ", b["world"]]]: elements with their attributes and children, texts quoted.
std::string dump(const htmlNode& node) {
    // Text, comments and processing instructions return here, so attributes and children below are
    // read for elements alone.
    switch (node.typ) {
    case htmlTextNode: return "\"" + node.data + "\"";
    case htmlCommentNode: return "<!--" + node.data + "-->";
    case htmlPINode: return "<?" + node.name + " " + node.data + ">";
    case htmlElementNode: break;
    }
    std::string out = node.name;
    if (!node.attrs.empty()) {
        out += "(";
        for (std::size_t i = 0; i < node.attrs.size(); ++i)
            out += (i ? "," : "") + node.attrs[i].name + "=" + node.attrs[i].value;
        out += ")";
    }
    if (!node.children.empty()) {
        out += "[";
        for (std::size_t i = 0; i < node.children.size(); ++i) {
            // The check is non-fatal because ASSERT_EQ needs a function that returns void. A wrong
            // parent link would not show in the dumped text.
            EXPECT_EQ(node.children[i]->parent, &node);
            out += (i ? ", " : "") + dump(*node.children[i]);
        }
        out += "]";
    }
    return out;
}

// The root is a temporary that lives until the end of the full expression, long enough for dump()
// to build its own string from it.
std::string tree(std::string_view markup) { return dump(*parseHTMLBody(markup)); }

}  // namespace

// A new p closes the open one, and a b left open inside it is not reopened. A div also closes the
// p, so the later end tag of p matches nothing and "b" and "c" join into one text node. An end tag
// of div inside a table cell is ignored too, which puts "y" in the cell.
TEST(HtmlParser, WorkedTrees) {
    struct Case {
        std::string markup, tree;
    } cases[] = {
        {"<div class=px-1>Hello <b>world</b></div>", "body[div(class=px-1)[\"Hello \", b[\"world\"]]]"},
        {"<p>one<p>two", "body[p[\"one\"], p[\"two\"]]"},
        {"<p><b>x<p>y", "body[p[b[\"x\"]], p[\"y\"]]"},
        {"<p>a<div>b</p>c", "body[p[\"a\"], div[\"bc\"]]"},
        {"<div><table><tr><td>x</div>y", "body[div[table[tr[td[\"xy\"]]]]]"},
        {"<div><b>x</div>y", "body[div[b[\"x\"]], \"y\"]"},
        {"<html><body>Hi</body></html>", "body[\"Hi\"]"},
        {"a</body>b", "body[\"a\"]"},
        {"x &lt;b&gt; &#65;&#x42; &#0; &bogus; &amp", "body[\"x <b> AB  &bogus; &amp\"]"},
        {"<body>x</body>y", "body[\"xy\"]"},
        {"<head><title>t</title></head>", "body[title[\"t\"]]"},
        {"</head>x", "body[\"x\"]"},
    };
    for (const auto& c : cases) EXPECT_EQ(tree(c.markup), c.tree) << c.markup;
}

// Blank, tab, carriage return and line feed vanish when they are all there is; a form feed does
// not count as blank and stays as text.
TEST(HtmlParser, EmptyAndBlankInput) {
    EXPECT_EQ(tree(""), "body");
    EXPECT_EQ(tree(" \t\r\n "), "body");
    EXPECT_EQ(tree("\f"), "body[\"\f\"]");
}

// Names are lowercased while values keep their case, and the first of two equal attributes wins. A
// reference to character 0 ends the value it stands in, so title becomes "a". A tag cut off by the
// end of input still gives its element.
TEST(HtmlParser, NamesAttributesAndValues) {
    struct Case {
        std::string markup, tree;
    } cases[] = {
        {"<DIV CLASS=A>", "body[div(class=A)]"},
        {"<b class=x class=y>", "body[b(class=x)]"},
        {"<input disabled>", "body[input(disabled=)]"},
        {"<a title='say \"hi\"' alt=\"it's > here\">", "body[a(title=say \"hi\",alt=it's > here)]"},
        {"<a href=x/y/>", "body[a(href=x/y/)]"},
        {"<div/>text", "body[div, \"text\"]"},
        {"<b title=a&#0;b id=c>", "body[b(title=a,id=c)]"},
        {"<b t=\"&amp;&lt\n&#x41;\">", "body[b(t=&&lt\nA)]"},
        {"<a / = \"q w\" x>", "body[a(w=,x=)]"},
        {"<a b=\"unterminated", "body[a(b=unterminated)]"},
        {"<a b=", "body[a(b=)]"},
    };
    for (const auto& c : cases) EXPECT_EQ(tree(c.markup), c.tree) << c.markup;
    auto root = parseHTMLBody("<a href=x class>");
    const htmlNode& a = *root->children[0];
    // attr() returns an empty string both for an attribute without a value and for one that is
    // absent, so callers cannot tell the two apart by it.
    EXPECT_EQ(a.attr("href"), "x");
    EXPECT_EQ(a.attr("class"), "");
    EXPECT_EQ(a.attr("missing"), "");
}

// The strings with a NUL are built with an explicit length, as a plain literal would stop at it. A
// NUL inside text comes out as a blank, but text that begins with one is dropped whole, the x
// included.
TEST(HtmlParser, TextNulAndStrayMarkup) {
    struct Case {
        std::string markup, tree;
    } cases[] = {
        {std::string("a\0b", 3), "body[\"a b\"]"},
        {std::string("<b>\0x", 5), "body[b]"},
        {"<1>", "body[\"<1>\"]"},
        {"a < b", "body[\"a < b\"]"},
        {"<!DOCTYPE html>x", "body[\"x\"]"},
        {"<?xml version=1.0?>", "body[<?xml version=1.0?>]"},
        {"<?>x", "body[\"x\"]"},
        {"</ b>", "body[\" b>\"]"},
        {"x</", "body[\"x\"]"},
        {"</b class=x>y", "body[\"y\"]"},
        {"<b>x</b class=x>y", "body[b[\"x\"], \"y\"]"},
        {"<!---->a", "body[<!---->, \"a\"]"},
        {"<!-->x", "body"},
        {"a<!-- c -->b", "body[\"a\", <!-- c -->, \"b\"]"},
    };
    for (const auto& c : cases) EXPECT_EQ(tree(c.markup), c.tree) << c.markup;
}

// Script text is not decoded, so its references stay as written, yet a stray end tag in it
// disappears and "a" and "c" join. Void elements take no children: the text after br or hr becomes
// a sibling.
TEST(HtmlParser, RawTextAndVoidElements) {
    struct Case {
        std::string markup, tree;
    } cases[] = {
        {"<style>p > b {}</style>", "body[style[\"p > b {}\"]]"},
        {"<script>a</b>c</script>", "body[script[\"ac\"]]"},
        {"<script>a &amp; b</script>", "body[script[\"a &amp; b\"]]"},
        {"<br>x", "body[br, \"x\"]"},
        {"<br/>x", "body[br, \"x\"]"},
        {"<hr>x</hr>y", "body[hr, \"xy\"]"},
    };
    for (const auto& c : cases) EXPECT_EQ(tree(c.markup), c.tree) << c.markup;
}

// A blank between list items or after a div is kept as text, but one inside a table or right after
// br or hr is dropped.
TEST(HtmlParser, WhitespaceBetweenElements) {
    struct Case {
        std::string markup, tree;
    } cases[] = {
        {"<ul> <li>a</li> <li>b</li> </ul>", "body[ul[\" \", li[\"a\"], \" \", li[\"b\"], \" \"]]"},
        {"<table> <tr>", "body[table[tr]]"},
        {"x<br>\n<b>y</b>", "body[\"x\", br, b[\"y\"]]"},
        {"<div>a</div> <div>b</div>", "body[div[\"a\"], \" \", div[\"b\"]]"},
        {"<hr> <hr>", "body[hr, hr]"},
        {"<b>a</b> &amp;", "body[b[\"a\"], \" &\"]"},
    };
    for (const auto& c : cases) EXPECT_EQ(tree(c.markup), c.tree) << c.markup;
    // A comment is skipped when looking for the last child: the blank after it follows an i (listed).
    EXPECT_EQ(tree("<p><i></i><!--c--> <b>x</b>"), "body[p[i, <!--c-->, \" \", b[\"x\"]]]");
    // Here the last child before the comment is br, so the blank goes.
    EXPECT_EQ(tree("<p><br><!--c--> <b>x</b>"), "body[p[br, <!--c-->, b[\"x\"]]]");
}

// Numeric references work without a semicolon, named ones need it and are case-sensitive. Numbers
// that are no valid character give nothing: 0x110000 is past the Unicode range and 55296 is a
// surrogate.
TEST(HtmlParser, References) {
    struct Case {
        std::string markup, tree;
    } cases[] = {
        {"&#65", "body[\"A\"]"},
        {"&#x41;&#X42", "body[\"AB\"]"},
        {"&#x110000;x", "body[\"x\"]"},
        {"&#55296;x", "body[\"x\"]"},
        {"&#;&#x;x", "body[\"x\"]"},
        {"&#99999999999999999;x", "body[\"x\"]"},
        {"&amp;&amp&AMP;&nosuch;&", "body[\"&&amp&AMP;&nosuch;&\"]"},
        {"&hellip;&apos;&euro;&lang;", "body[\"\xE2\x80\xA6'\xE2\x82\xAC\xE2\x8C\xA9\"]"},
        {"&\xC3\xA9t\xC3\xA9;", "body[\"&\xC3\xA9t\xC3\xA9;\"]"},
        {"&a1-.b;", "body[\"&a1-.b;\"]"},
        {"&1;", "body[\"&1;\"]"},
    };
    for (const auto& c : cases) EXPECT_EQ(tree(c.markup), c.tree) << c.markup;
    // Pins the size of the table, so an entity gained or lost shows up even if no row names it.
    EXPECT_EQ(htmlEntityCount(), 253u);
}

TEST(HtmlParser, DeepNestingUsesNoRecursion) {
    std::string markup;
    for (int i = 0; i < 200000; ++i) markup += "<b>";
    auto root = parseHTMLBody(markup);
    std::size_t depth = 0;
    // Follows first children in a loop, since dump() would recurse once per level. The body itself
    // is not counted, so depth equals the number of b tags.
    for (const htmlNode* node = root.get(); !node->children.empty(); node = node->children[0].get()) ++depth;
    EXPECT_EQ(depth, 200000u);
    root.reset();  // freed without recursion as well
}

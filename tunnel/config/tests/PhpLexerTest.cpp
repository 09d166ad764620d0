/*
 * Pins down how PHP source is cut into tokens, which errors the cutting reports, how errors are
 * worded and how configuration objects merge. The lexer tables hand each source to picture(),
 * which lexes it and flattens the tokens, or the error, into one line of text, so accepted and
 * refused sources are compared in the same way. picture() also checks that the tokens, whitespace
 * included, add up to the source again. Token line numbers, error texts and merging are tested on
 * the values themselves, without picture().
 */
#include <gtest/gtest.h>

#include <string>

#include "tunnel/config/phpconfig/PhpConfig.h"

using namespace ravlin;
using phpconfig::tokenKind;

namespace {

// The enum's numeric value is the index, so the names must stand in the order in which tokenKind
// declares its kinds, from 0 for "none" to 26 for "numstring". A kind inserted in the middle needs
// its name at the same place here, or the later names shift by one.
const char* kindName(tokenKind k) {
    static const char* names[] = {"none",   "html",    "open",    "close",       "ws",      "comment",  "doc",
                                  "name",   "qname",   "fqname",  "rname",       "bslash",  "var",      "int",
                                  "float",  "string",  "hdstart", "hdtext",      "hdend",   "cast",     "op",
                                  "dquote", "enctext", "curly",   "dollarcurly", "varname", "numstring"};
    return names[static_cast<int>(k)];
}

// Kinds and texts of the significant tokens, whitespace left out: «kind:text» joined by blanks.
std::string picture(std::string_view src) {
    auto toks = phpconfig::lex(src);
    // A failed lex becomes text too, which lets the Errors table below compare messages through
    // the same helper.
    if (!toks) return "error " + toks.error().text();
    std::string out, joined;
    for (const auto& t : *toks) {
        // Appended before whitespace is skipped, because the comparison with src at the end has to
        // cover the blanks as well.
        joined += t.text;
        if (t.kind == tokenKind::tokWhitespace) continue;
        if (!out.empty()) out += ' ';
        // The text goes in unchanged. An open tag includes the whitespace character after it, so
        // "<?php 1" gives "open:<?php  int:1" with two blanks: one from the tag and one from the
        // joining.
        out += std::string(kindName(t.kind)) + ":" + std::string(t.text);
    }
    // Every byte lies in some token, in order.
    EXPECT_EQ(joined, src);
    return out;
}

}  // namespace

// Numbers end at the last character that still fits: 0xg is the integer 0 followed by the name xg,
// and 1__0 is 1 followed by __0. An integer too large for 64 signed bits gets the float kind
// already here, so 9223372036854775807 is int and 9223372036854775808 is float.
TEST(PhpLexer, Tokens) {
    // In the heredoc rows the indentation before the closing label belongs to the hdend token.
    // EOTX doesn't close an EOT heredoc, because the label runs on into a longer name. A blank
    // after the opening label means there is no heredoc at all, and <<<EOT falls apart into the
    // operators << and < and a name.
    struct Case {
        std::string src, want;
    } cases[] = {
        {"", ""},
        {"hello", "html:hello"},
        {"<?php", "open:<?php"},
        {"<?PHP return 1;", "open:<?PHP  name:return int:1 op:;"},
        {"<?php ?>\r\n\n", "open:<?php  close:?>\r\n html:\n"},
        {"<?php # a ?> b", "open:<?php  comment:# a  close:?> html: b"},
        {"<?php // x\n/* y */ /** z */ /***/", "open:<?php  comment:// x comment:/* y */ doc:/** z */ comment:/***/"},
        {"<?php 0x1F 0b1_0 0o17 017 1_000 0xg",
         "open:<?php  int:0x1F int:0b1_0 int:0o17 int:017 int:1_000 int:0 name:xg"},
        {"<?php 1. .5 1e3 1E+2 1__0 1_",
         "open:<?php  float:1. float:.5 float:1e3 float:1E+2 int:1 name:__0 int:1 name:_"},
        {"<?php 9223372036854775807 9223372036854775808 0xFFFFFFFFFFFFFFFF",
         "open:<?php  int:9223372036854775807 float:9223372036854775808 float:0xFFFFFFFFFFFFFFFF"},
        {"<?php (INT) ( string\t) (foo) (array)",
         "open:<?php  cast:(INT) cast:( string\t) op:( name:foo op:) cast:(array)"},
        {"<?php \\A\\B a\\ namespace\\c A\\B",
         "open:<?php  fqname:\\A\\B name:a bslash:\\ rname:namespace\\c qname:A\\B"},
        {"<?php 'a\\'b' \"a\\\"b\" b'x'", "open:<?php  string:'a\\'b' string:\"a\\\"b\" string:b'x'"},
        {"<?php \"a $b c\"", "open:<?php  dquote:\" enctext:a  var:$b enctext: c dquote:\""},
        {"<?php \"$a->b[1]\"", "open:<?php  dquote:\" var:$a op:-> name:b enctext:[1] dquote:\""},
        {"<?php \"$a[1][x]\"", "open:<?php  dquote:\" var:$a op:[ numstring:1 op:] enctext:[x] dquote:\""},
        {"<?php \"$a[k] $a[$i]\"",
         "open:<?php  dquote:\" var:$a op:[ name:k op:] enctext:  var:$a op:[ var:$i op:] dquote:\""},
        {"<?php \"{$a['k']}\"", "open:<?php  dquote:\" curly:{ var:$a op:[ string:'k' op:] op:} dquote:\""},
        {"<?php \"${a}${b[1]}\"",
         "open:<?php  dquote:\" dollarcurly:${ varname:a op:} dollarcurly:${ varname:b op:[ int:1 op:] op:} dquote:\""},
        {"<?php <<<EOT\n  a $x\n  EOT;", "open:<?php  hdstart:<<<EOT\n hdtext:  a  var:$x hdtext:\n hdend:  EOT op:;"},
        {"<?php <<<EOT\nEOTX\nEOT\n", "open:<?php  hdstart:<<<EOT\n hdtext:EOTX\n hdend:EOT"},
        {"<?php <<< 'N'\n$a\n N;", "open:<?php  hdstart:<<< 'N'\n hdtext:$a\n hdend: N op:;"},
        {"<?php <<<\"Q\"\nQ;", "open:<?php  hdstart:<<<\"Q\"\n hdend:Q op:;"},
        {"<?php <<<EOT \nx", "open:<?php  op:<< op:< name:EOT name:x"},
        {"<?php b<<<E\nx\nE;", "open:<?php  hdstart:b<<<E\n hdtext:x\n hdend:E op:;"},
        {"<?php $a ?\?= $b?->c <=> ...", "open:<?php  var:$a op:?\?= var:$b op:?-> name:c op:<=> op:..."},
        {"<?php } } {", "open:<?php  op:} op:} op:{"},
    };
    for (const auto& c : cases) EXPECT_EQ(picture(c.src), c.want) << c.src;
}

TEST(PhpLexer, Lines) {
    auto toks = phpconfig::lex("<?php\n$a\n= <<<E\nx\n\nE . 'q\n' ;\n");
    // Has to stop the test on failure, since the loop below dereferences toks.
    ASSERT_TRUE(toks);
    std::vector<std::pair<std::string, int>> got;
    for (const auto& t : *toks)
        if (t.kind != tokenKind::tokWhitespace) got.emplace_back(std::string(t.text), t.line);
    std::vector<std::pair<std::string, int>> want = {
        {"<?php\n", 1}, {"$a", 2}, {"=", 3}, {"<<<E\n", 3}, {"x\n\n", 4}, {"E", 6}, {".", 6}, {"'q\n'", 6}, {";", 7}};
    EXPECT_EQ(got, want);
}

// Two families of messages: "needs PHP" for constructs that PHP knows but this lexer refuses, and
// "syntax error" for broken input. The null byte row passes its length, 7, because a std::string
// built from the bare literal would end before the \0. The row ending in "\nE" shows that a
// closing label must be followed by something; the Tokens table has the same shape closed by a
// line break.
TEST(PhpLexer, Errors) {
    struct Case {
        std::string src, want;
    } cases[] = {
        {"<?xml", "the config file needs PHP: short open tag <? (line 1) is not supported without PHP"},
        {"a\n<?", "the config file needs PHP: short open tag <? (line 1) is not supported without PHP"},
        {"<?= 1", "the config file needs PHP: <?= tag (line 1) is not supported without PHP"},
        {"a\n<?phpx",
         "the config file needs PHP: <?php without whitespace after it (line 2) is not supported without PHP"},
        {"<?php\n\"{$a ?> }\"", "the config file needs PHP: ?> in a string (line 2) is not supported without PHP"},
        {"<?php #[A]", "the config file needs PHP: attributes (line 1) is not supported without PHP"},
        {"<?php `ls`", "the config file needs PHP: backticks (line 1) is not supported without PHP"},
        {"<?php ( Real )", "the config file needs PHP: cast ( Real ) (line 1) is not supported without PHP"},
        {"<?php (unset)", "the config file needs PHP: cast (unset) (line 1) is not supported without PHP"},
        {"<?php /* x", "syntax error: Unterminated comment on line 1"},
        {"<?php 'abc", "syntax error: Unterminated string on line 1"},
        {"<?php \"a $b", "syntax error: Unterminated string on line 1"},
        {"<?php \"{$a", "syntax error: Unterminated string on line 1"},
        {"<?php \"$a[ 1]\"", "syntax error: Unexpected character in input on line 1"},
        {"<?php \"$a[1", "syntax error: Unterminated string on line 1"},
        {"<?php <<<E\nx\nE", "syntax error: Unterminated heredoc on line 3"},
        {"<?php <<<'E'\nx\n", "syntax error: Unterminated heredoc on line 2"},
        {std::string("<?php \0", 7), "syntax error: Unexpected null byte on line 1"},
        {"<?php \x01", "syntax error: Unexpected character \"\x01\" on line 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(picture(c.src), "error " + c.want) << c.src;
}

TEST(PhpConfig, ErrorTexts) {
    EXPECT_EQ(phpconfig::Error::unsupported("loops", 0).text(),
              "the config file needs PHP: loops is not supported without PHP");
    EXPECT_TRUE(phpconfig::Error::unsupported("loops", 3).needsPHP());
    EXPECT_FALSE(phpconfig::Error::syntax("x", 3).needsPHP());
    EXPECT_EQ(phpconfig::Error::php("TypeError", "m").text(), "TypeError: m");
}

// Only keys written as canonical integers are renumbered, in one count that runs across all
// inputs: "5" becomes 0, "9" becomes 1 and "-3" becomes 2. "05" and "-0" aren't canonical, so they
// stay as string keys.
TEST(PhpConfig, MergeRenumbersIntegerKeysAndCopies) {
    php::Object a{{"a", 1}, {"5", "x"}, {"05", "s"}, {"n", php::Object{{"k", 1}}}};
    php::Object b{{"a", 2}, {"9", "y"}, {"-0", "t"}, {"-3", "z"}};
    // The null pointer in the middle is skipped like an empty input and doesn't disturb the
    // numbering.
    auto m = phpconfig::Merge({&a, nullptr, &b});
    EXPECT_EQ(m.keys(), (std::vector<std::string>{"a", "0", "05", "n", "1", "-0", "2"}));
    // The later input wins the value, while the key keeps the place it got from the first one.
    EXPECT_EQ(m.Value("a"), php::Value(2));
    EXPECT_EQ(m.Value("1"), php::Value("y"));
    EXPECT_EQ(m.Value("2"), php::Value("z"));
    // Changes the nested object and puts it back into the merged result. The input a must still
    // hold 1 afterwards, so the merge may not leave the two sharing a nested object that can be
    // changed.
    php::Object changed = m.Value("n").asObject();
    changed.Set("k", 2);
    m.Set("n", changed);
    EXPECT_EQ(a.Value("n").asObject().Value("k"), php::Value(1));
}

#include <gtest/gtest.h>

#include "tunnel/requestlog/plugins/Scanner.h"

namespace ravlin::plugins {

void PrintTo(const declaredClass& c, std::ostream* os) { *os << c.name << " < " << c.parent; }

namespace {

using classes = std::vector<declaredClass>;

TEST(ClassScannerTest, Declarations) {
    struct Case {
        const char* what;
        std::string php;
        classes want;
    };
    const Case cases[] = {
        {"namespace and aliased import",
         "<?php\nnamespace App\\Plugins;\nuse Ravlin\\Client\\Logger\\Plugins\\BasePlugin as Base;\n"
         "class MyPlugin extends Base {}\n",
         {{"app\\plugins\\myplugin", "ravlin\\client\\logger\\plugins\\baseplugin"}}},
        {"two braced namespaces",
         "<?php namespace A { class X {} } namespace B { class Y extends X {} }",
         {{"a\\x", ""}, {"b\\y", "b\\x"}}},
        {"uses reset with each namespace",
         "<?php namespace A; use P\\Q; class One extends Q {} namespace B; class Two extends Q {}",
         {{"a\\one", "p\\q"}, {"b\\two", "b\\q"}}},
        {"group import",
         "<?php use Foo\\{Bar, Baz as Q}; use function Foo\\helper; class C extends Q {} class D extends Bar\\Deep {}"
         " class E extends helper {}",
         {{"c", "foo\\baz"}, {"d", "foo\\bar\\deep"}, {"e", "helper"}}},
        {"fully qualified and namespace-relative parents",
         "<?php namespace N; class A extends \\Top\\Base {} class B extends namespace\\Sub {}",
         {{"n\\a", "top\\base"}, {"n\\b", "n\\sub"}}},
        {"modifiers",
         "<?php abstract class A {} final class B {} readonly class C {} final readonly class D {}",
         {{"a", ""}, {"b", ""}, {"c", ""}, {"d", ""}}},
        {"anonymous class, class constant, class in a function or method",
         "<?php $x = new class {}; $n = Foo::class; function f() { class InF {} }\n"
         "class Outer { public function m() { class InM {} } }",
         {{"outer", ""}}},
        {"if with braces, without, alternative syntax",
         "<?php if ($a) { class InBraces {} } if ($a) class NoBraces {} if ($a): class AfterColon {} endif;"
         " else: class AfterElse {}",
         {{"inbraces", ""}, {"aftercolon", ""}, {"afterelse", ""}}},
        {"case labels",
         "<?php switch ($x) { case 1: class InCase {} case $a ? 1 : 2: class AfterTernary {} default: class InDefault {} }",
         {{"incase", ""}, {"afterternary", ""}, {"indefault", ""}}},
        {"strings, comments, heredocs, nowdocs, interpolations",
         "<?php $a = 'class S1 {}'; $b = \"class S2 {} {$x['class S3 {}']}\"; // class C1 {}\n# class C2 {}\n"
         "/* class C3 {} */ $h = <<<EOT\nclass H1 {}\n  EOT;\n$n = <<<'NOW'\nclass N1 {}\nNOW;\n"
         "$q = <<<\"Q\"\nclass Q1 {} ${y}\nQ;\nclass Real {}\n",
         {{"real", ""}}},
        {"halt compiler", "<?php class Before {} __halt_compiler(); class After {}", {{"before", ""}}},
        {"inline HTML",
         "<html> class Html {} <?php class InPhp {} ?> class Out {} <?php class Back {}",
         {{"inphp", ""}, {"back", ""}}},
        {"attributes", "<?php #[Attr(['class' => X::class])] class WithAttr {}", {{"withattr", ""}}},
        {"member access named class", "<?php $o->class; $o?->class; class Z {}", {{"z", ""}}},
        {"no opening tag", "class Plain {}", {}},
        {"unterminated comment", "<?php class A {} /* class B {}", {{"a", ""}}},
        {"unterminated string", "<?php class A {} $s = \"class B {}", {{"a", ""}}},
        {"unterminated heredoc", "<?php class A {} $s = <<<X\nclass B {}\n", {{"a", ""}}},
        {"short echo tag", "<?= 1 ?><?php class A {}", {{"a", ""}}},
        {"lower-cased names",
         "<?php namespace App\\X; class MixedCase extends \\Some\\BASE {}",
         {{"app\\x\\mixedcase", "some\\base"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(declaredClasses(c.php), c.want) << c.what;
}

TEST(ClassScannerTest, Tokens) {
    auto text = [](std::string_view php) {
        std::vector<std::string> out;
        for (const auto& t : lexPHP(php)) out.push_back(std::to_string(t.kind) + ":" + std::string(t.text));
        return out;
    };
    using strings = std::vector<std::string>;
    EXPECT_EQ(text("no tags here"), strings{});
    EXPECT_EQ(text("<?php echo $a?->b ?? \\X\\Y::c; ?>html"),
              (strings{"2:;", "1:echo", "3:$a", "2:?->", "1:b", "2:??", "1:\\X\\Y", "2:::", "1:c", "2:;", "2:;"}));
    EXPECT_EQ(text("<?php 'it\\'s' b'x' b\"y\" 0x1F 1.5e3"),
              (strings{"2:;", "3:'it\\'s'", "3:'x'", "3:string", "3:0x1F", "3:1.5e3"}));
    EXPECT_EQ(text("<?php use A\\{B};"), (strings{"2:;", "1:use", "1:A", "2:\\", "2:{", "1:B", "2:}", "2:;"}));
    EXPECT_EQ(text("<?php $a << 2; <<<X y"),
              (strings{"2:;", "3:$a", "2:<", "2:<", "3:2", "2:;", "2:<<", "2:<", "1:X", "1:y"}));
    EXPECT_EQ(text("<?phpx"), (strings{"2:;", "1:phpx"}));
    EXPECT_EQ(text("<?PHP\r\nx"), (strings{"2:;", "1:x"}));
}

TEST(ClassScannerTest, UseStatements) {
    auto tokens = lexPHP("<?php use Foo\\{Bar, Baz as Q}; use const C\\D; use \\Lead\\Name AS Alias, Other;");
    useMap uses;
    std::size_t end = parseUse(tokens, 2, uses);
    EXPECT_EQ(tokens[end].text, ";");
    end = parseUse(tokens, end + 2, uses);
    end = parseUse(tokens, end + 2, uses);
    EXPECT_EQ(end, tokens.size() - 1);
    EXPECT_EQ(uses, (useMap{{"bar", "foo\\bar"}, {"q", "foo\\baz"}, {"alias", "lead\\name"}, {"other", "other"}}));
    EXPECT_EQ(resolveClassName("Alias\\Sub", "ns", uses), "lead\\name\\sub");
    EXPECT_EQ(resolveClassName("Unknown", "", uses), "unknown");
    EXPECT_EQ(resolveClassName("namespace\\X", "", uses), "x");
}

TEST(ClassScannerTest, DeepNestingAndLargeInputEnd) {
    std::string nested = "<?php class A {} $s = \"";
    for (int i = 0; i < 100000; ++i) nested += "{$x[\"";
    EXPECT_EQ(declaredClasses(nested), (classes{{"a", ""}}));
    std::string many = "<?php ";
    for (int i = 0; i < 100000; ++i) many += "((([[{";
    many += " class Deep {}";
    EXPECT_EQ(declaredClasses(many), classes{});
}

}  // namespace
}  // namespace ravlin::plugins

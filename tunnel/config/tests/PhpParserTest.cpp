// The statement and expression parser of the legacy configuration reader: trees in a compact picture, PHP's error
// texts, refusals, and the bounds on nesting.
#include <gtest/gtest.h>

#include <set>
#include <span>

#include "tests/oracles/php/PhpOracle.h"
#include "tunnel/config/phpconfig/PhpConfig.h"

using namespace ravlin::phpconfig;

namespace {

// The first matching prefix is cut and the rest returned, so at most one comes off:
// Expr_AssignOp_Concat becomes AssignOp_Concat, and Arg, which has none of them, comes back
// unchanged.
std::string shortType(std::string t) {
    // Expr_BinaryOp_ has to stand before Expr_. The other way round, Expr_BinaryOp_Plus would lose
    // only Expr_ and print as BinaryOp_Plus, and the operator pictures would no longer match.
    for (std::string_view prefix : {"Expr_BinaryOp_", "Expr_", "Scalar_", "Stmt_"})
        if (t.starts_with(prefix)) return t.substr(prefix.size());
    return t;
}

// The separator goes in front of each part but the first, so a one-part name has no backslash and
// an empty list gives an empty string.
std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t k = 0; k < parts.size(); ++k) out += (k ? "\\" : "") + parts[k];
    return out;
}

// Leaves in their PHP form (1, 'x', $a, Foo\Bar), other nodes as Type(kids), lists in brackets, an empty slot as
// _, flags after #, and ^ before a node written in parentheses.
std::string picture(const nodePtr& n) {
    // A null pointer is legal input: it stands for an absent operand, as in a bare return, and for
    // a hole in an array, as in [1, , 2]. The lines below read the node, so this check must stay
    // first.
    if (!n) return "_";
    // The outer span is wider than the inner one when parentheses were written around the node.
    // The mark does not tell how many pairs there were, so ((1)) prints as ^1. Names and
    // identifiers return below without the mark.
    std::string mark = (n->ostart != n->start || n->oend != n->end) ? "^" : "";
    const std::string& t = n->typ;
    // Numbers print the text kept in the node, not a value, so 0x1F and 1.5e3 are expected back as
    // they were written.
    if (t == "Scalar_LNumber" || t == "Scalar_DNumber") return mark + n->str;
    if (t == "Scalar_String") return mark + "'" + n->str + "'";
    // A plain variable keeps its name in str. One named by an expression has that expression as
    // its first kid and falls through to the general form, which prints Variable(Concat('a',
    // 'b')). The empty() test guards the read of kids[0].
    if (t == "Expr_Variable" && (n->kids.empty() || !n->kids[0].one)) return mark + "$" + n->str;
    if (t == "Name") return join(n->parts);
    // The leading backslash is not among the parts and is added here, which keeps \Foo and Foo
    // apart in the pictures.
    if (t == "Name_FullyQualified") return "\\" + join(n->parts);
    if (t == "Name_Relative") return "namespace\\" + join(n->parts);
    if (t == "Identifier" || t == "VarLikeIdentifier") return n->str;
    // From here on the order is fixed: mark, short type, text, name parts, flags, imports, kids.
    // The tables compare whole strings, so a change of order or separator breaks their expected
    // pictures.
    std::string out = mark + shortType(t);
    if (!n->str.empty()) out += ":" + n->str;
    if (!n->parts.empty()) out += ":" + join(n->parts);
    // Zero flags print nothing. The number is what tells [1] (Array#4) from array(1) (Array), and
    // ...$b (Arg#2) from an ordinary argument (Arg).
    if (n->flags) out += "#" + std::to_string(n->flags);
    // The kind is empty for a class import and otherwise precedes the name: use A\B, C as D gives
    // Use A\B as B C as D, and a function import gives Use function A\f as f.
    for (const useItem& u : n->uses) out += " " + (u.kind.empty() ? "" : u.kind + " ") + u.name + " as " + u.alias;
    // Having no slots differs from having an empty one: __DIR__ prints as MagicConst_Dir without
    // parentheses, a bare return as Return(_), and an empty array, whose single slot is an empty
    // list, as Array#4([]).
    if (n->kids.empty()) return out;
    out += "(";
    for (std::size_t k = 0; k < n->kids.size(); ++k) {
        const slot& s = n->kids[k];
        if (k) out += ", ";
        if (!s.isList) {
            out += picture(s.one);
            continue;
        }
        out += "[";
        // Elements may be null as well, and the recursive call turns them into _, so [$a, , $b]
        // keeps its hole in place. The recursion goes as deep as the tree, whose depth parse()
        // limits.
        for (std::size_t i = 0; i < s.list.size(); ++i) out += (i ? ", " : "") + picture(s.list[i]);
        out += "]";
    }
    return out + ")";
}

// Success and failure share one string, so a table row can expect either a tree or an error text.
// A file without statements gives an empty string.
std::string parsed(const std::string& code) {
    auto f = parse(code);
    // The text begins with "syntax error: " for bad syntax and with "the config file needs PHP: "
    // for a construct that is not handled. The comparison with PHP further down sorts the rows by
    // these beginnings.
    if (!f) return f.error().text();
    std::string out;
    for (std::size_t k = 0; k < f->stmts.list.size(); ++k) out += (k ? "; " : "") + picture(f->stmts.list[k]);
    return out;
}

// One statement of an expression, without the statement's node.
std::string expression(const std::string& code) {
    std::string out = parsed("<?php " + code + ";");
    // "Expression(" is 11 characters and the closing parenthesis one more, hence size minus 12: of
    // the 22 characters in Expression(Plus(1, 2)), the 10 of Plus(1, 2) remain. Error texts fail
    // the check and pass through whole. A fragment must hold a single statement, since two joined
    // pictures would pass the check too and be cut in the wrong places.
    if (out.starts_with("Expression(") && out.ends_with(")")) return out.substr(11, out.size() - 12);
    return out;
}

// In the operator, primary, assignment, string and match tables, code is a fragment for
// expression(); in the statement and namespace tables it is a whole file for parsed(). A row moved
// between the two kinds must gain or lose its opening tag and final semicolon.
struct Case {
    const char* code;
    const char* want;
};

}  // namespace

namespace {

// Nesting shows which operator binds tighter: -2 ** 2 negates the power, while 2 ** -1 takes the
// minus into the exponent. Comparisons of one level do not chain, so 1 < 2 > 3 stops at the second
// sign, yet 1 < 2 == 3 mixes two levels and parses. An assignment may sit under a tighter
// operator, as in !$a = f(), because its left side must be a variable. A throw takes in a
// following "or", while print stops before "and". The spelling ?\?= avoids the trigraph for #.
const Case operatorCases[] = {
    {"1 + 2 * 3", "Plus(1, Mul(2, 3))"},
    {"'a' . 1 + 2", "Plus(Concat('a', 1), 2)"},
    {"1 << 2 + 3", "ShiftLeft(1, Plus(2, 3))"},
    {"-2 ** 2", "UnaryMinus(Pow(2, 2))"},
    {"2 ** -1", "Pow(2, UnaryMinus(1))"},
    {"2 ** 3 ** 2", "Pow(2, Pow(3, 2))"},
    {"(int) $a + 1", "Plus(Cast_Int($a), 1)"},
    {"( integer )$a", "Cast_Int($a)"},
    {"(BOOLEAN) $a", "Cast_Bool($a)"},
    {"(binary) $a", "Cast_String($a)"},
    {"!$a instanceof B", "BooleanNot(Instanceof($a, B))"},
    {"$a instanceof A instanceof B", "syntax error: Syntax error, unexpected 'instanceof' on line 1"},
    {"1 == 2 == 3", "syntax error: Syntax error, unexpected '==' on line 1"},
    {"1 < 2 > 3", "syntax error: Syntax error, unexpected '>' on line 1"},
    {"1 < 2 == 3", "Equal(Smaller(1, 2), 3)"},
    {"$a = $b = 1", "Assign($a, Assign($b, 1))"},
    {"$a = 1 and 2", "LogicalAnd(Assign($a, 1), 2)"},
    {"$x = $c ? 1 : 2", "Assign($x, Ternary($c, 1, 2))"},
    {"!$a = f()", "BooleanNot(Assign($a, FuncCall(f, [])))"},
    {"$a ?? $b ? 1 : 2", "Ternary(Coalesce($a, $b), 1, 2)"},
    {"$a ?? $b ?? $c", "Coalesce($a, Coalesce($b, $c))"},
    {"$a ? 1 : 2 ? 3 : 4", "Ternary(Ternary($a, 1, 2), 3, 4)"},
    {"$a OR $b", "LogicalOr($a, $b)"},
    {"$a Xor $b", "LogicalXor($a, $b)"},
    {"$a ?: $b", "Ternary($a, _, $b)"},
    {"$a <> $b", "NotEqual($a, $b)"},
    {"print $a and $b", "LogicalAnd(Print($a), $b)"},
    {"include 'a' . 'b'", "Include(Concat('a', 'b'))"},
    {"$x = throw $e or f()", "Assign($x, Throw(LogicalOr($e, FuncCall(f, []))))"},
    {"$a .= 'x'", "AssignOp_Concat($a, 'x')"},
    {"$a ?\?= 1", "AssignOp_Coalesce($a, 1)"},
    {"$a = &$b", "AssignRef($a, $b)"},
    {"@$a['x']", "ErrorSuppress(ArrayDimFetch($a, 'x'))"},
    {"clone $a->b", "Clone(PropertyFetch($a, b))"},
};

// Several rows depend on what follows: A::$b is a static property until a parenthesis comes after
// it, when $b becomes the method name, and f(A::B) must not take A for an argument name as in f(a:
// 1). A number cannot be indexed, but a string literal can. A new expression needs parentheses
// before -> is accepted. Both exit and exit() give an empty operand. 0128 is refused because a
// leading 0 means octal and 8 is no octal digit.
const Case primaryCases[] = {
    {"true", "ConstFetch(true)"},
    {"NULL", "ConstFetch(NULL)"},
    {"\\Foo\\BAR", "ConstFetch(\\Foo\\BAR)"},
    {"\\Foo\\bar()", "FuncCall(\\Foo\\bar, [])"},
    {"namespace\\FOO", "ConstFetch(namespace\\FOO)"},
    {"FOO[0]", "ArrayDimFetch(ConstFetch(FOO), 0)"},
    {"FOO->bar", "PropertyFetch(ConstFetch(FOO), bar)"},
    {"1[0]", "syntax error: Syntax error, unexpected '[' on line 1"},
    {"A::class", "ClassConstFetch(A, class)"},
    {"A::B[0]->c", "PropertyFetch(ArrayDimFetch(ClassConstFetch(A, B), 0), c)"},
    {"A::$b", "StaticPropertyFetch(A, b)"},
    {"A::b()", "StaticCall(A, b, [])"},
    {"A::B()", "StaticCall(A, B, [])"},
    {"A::$b()", "StaticCall(A, $b, [])"},
    {"static::X", "ClassConstFetch(static, X)"},
    {"A::B::C", "ClassConstFetch(ClassConstFetch(A, B), C)"},
    {"$a->list", "PropertyFetch($a, list)"},
    {"$a?->b?->c()", "NullsafeMethodCall(NullsafePropertyFetch($a, b), c, [])"},
    {"$a->$b", "PropertyFetch($a, $b)"},
    {"$f()()", "FuncCall(FuncCall($f, []), [])"},
    {"'abc'[0]", "ArrayDimFetch('abc', 0)"},
    {"(new A)->m()", "MethodCall(^New(A, []), m, [])"},
    {"new A()->m()", "syntax error: Syntax error, unexpected '->' on line 1"},
    {"f(...)", "FuncCall(f, [VariadicPlaceholder])"},
    {"f(a: 1, ...$b,)", "FuncCall(f, [Arg:a(1), Arg#2($b)])"},
    {"f(A::B)", "FuncCall(f, [Arg(ClassConstFetch(A, B))])"},
    {"exit", "Exit(_)"},
    {"die(1)", "Exit(1)"},
    {"exit()", "Exit(_)"},
    {"isset($a, $b,)", "Isset([$a, $b])"},
    {"empty($a)", "Empty($a)"},
    {"empty()", "syntax error: Syntax error, unexpected ')' on line 1"},
    {"empty($a, $b)", "syntax error: Syntax error, unexpected ',' on line 1"},
    {"__DIR__", "MagicConst_Dir"},
    {"__dir__ . '/x'", "Concat(MagicConst_Dir, '/x')"},
    {"0128", "syntax error: Invalid numeric literal on line 1"},
    {"0x1F + 1.5e3", "Plus(0x1F, 1.5e3)"},
    {"'it\\'s'", "'it's'"},
    {"((1))", "^1"},
};

// Commas carry meaning here: the trailing one in [1, 2,] adds nothing, but [,] holds one hole and
// list($a, ) keeps a second, empty slot. A bracketed target stays an Array with its flag, while
// list() gives a List. A variable in parentheses is no target, so ($a) = 1 stops at the equals
// sign. f()++ does parse, since PHP's grammar counts a call as a variable.
const Case assignmentCases[] = {
    {"[1, 2,]", "Array#4([ArrayItem(_, 1), ArrayItem(_, 2)])"},
    {"[1, , 2]", "Array#4([ArrayItem(_, 1), _, ArrayItem(_, 2)])"},
    {"[,]", "Array#4([_])"},
    {"[]", "Array#4([])"},
    {"array('a' => 1, ...$b, &$c)", "Array([ArrayItem('a', 1), ArrayItem#2(_, $b), ArrayItem#1(_, $c)])"},
    {"['k' => &$v]", "Array#4([ArrayItem#1('k', $v)])"},
    {"($a) = 1", "syntax error: Syntax error, unexpected '=' on line 1"},
    {"array($a) = $b", "syntax error: Syntax error, unexpected '=' on line 1"},
    {"[$a, , $b] = $c", "Assign(Array#4([ArrayItem(_, $a), _, ArrayItem(_, $b)]), $c)"},
    {"[$a] = &$b", "syntax error: Syntax error, unexpected '&' on line 1"},
    {"list($a)", "syntax error: Syntax error, unexpected ';' on line 1"},
    {"list($a, list($b)) = $c", "Assign(List([ArrayItem(_, $a), ArrayItem(_, List([ArrayItem(_, $b)]))]), $c)"},
    {"list($a, ) = $c", "Assign(List([ArrayItem(_, $a), _]), $c)"},
    {"++$a", "PreInc($a)"},
    {"$a[0]--", "PostDec(ArrayDimFetch($a, 0))"},
    {"f()++", "PostInc(FuncCall(f, []))"},
    {"A::$b++", "PostInc(StaticPropertyFetch(A, b))"},
    {"++1", "syntax error: Syntax error, unexpected ';' on line 1"},
    {"($a)++", "syntax error: Syntax error, unexpected '++' on line 1"},
    {"$a[] = 1", "Assign(ArrayDimFetch($a, _), 1)"},
};

// Without braces a variable takes one access step: "$a->b->c" reads $a->b and leaves ->c as text,
// while "{$a->b->c}" reads the whole chain. The bare key in $a[key] becomes the string 'key'. A
// heredoc without variables comes out as a plain string. The closing label's indentation is the
// least a line of text may have, so with EOT indented by 2, a line indented by 1 is refused.
// EncapsedStringPart prints without its text, so these rows check where the parts fall, not what
// they say.
const Case stringCases[] = {
    {"\"a $b c\"", "Encapsed([EncapsedStringPart, $b, EncapsedStringPart])"},
    {"\"$a\"", "Encapsed([$a])"},
    {"\"$a[0]$a[-1]$a[key]$a[$i]\"",
     "Encapsed([ArrayDimFetch($a, 0), ArrayDimFetch($a, -1), ArrayDimFetch($a, 'key'), ArrayDimFetch($a, $i)])"},
    {"\"$a->b->c\"", "Encapsed([PropertyFetch($a, b), EncapsedStringPart])"},
    {"\"$a?->b\"", "Encapsed([NullsafePropertyFetch($a, b)])"},
    {"\"{$a->b->c}\"", "Encapsed([PropertyFetch(PropertyFetch($a, b), c)])"},
    {"\"{$a + 1}\"", "syntax error: Syntax error, unexpected '+' on line 1"},
    {"\"${a}\"", "Encapsed([$a])"},
    {"\"${a['x']}\"", "Encapsed([ArrayDimFetch($a, 'x')])"},
    {"\"${'a' . 'b'}\"", "Encapsed([Variable(Concat('a', 'b'))])"},
    {"\"\\u{zz} $a\"", "Encapsed([EncapsedStringPart, $a])"},
    {"\"\\u{110000000} $a\"", "syntax error: Invalid UTF-8 codepoint escape sequence: Codepoint too large on line 1"},
    {"<<<EOT\nabc\nEOT", "'abc'"},
    {"<<<'EOT'\n$a\nEOT", "'$a'"},
    {"<<<EOT\nEOT", "''"},
    {"<<<EOT\n  a $b\n  EOT", "Encapsed([EncapsedStringPart, $b, EncapsedStringPart])"},
    {"<<<EOT\n$b\n  EOT",
     "syntax error: Invalid body indentation level (expecting an indentation level of at least 2) on line 1"},
    {"<<<EOT\n a $b\n  EOT",
     "syntax error: Invalid body indentation level (expecting an indentation level of at least 2) on line 1"},
};

// A default arm is pictured as an empty condition list. In new $a->b() the parentheses are the
// arguments of new, not a method call. After a parameter type, & before a variable or ... means by
// reference; otherwise it joins two types. Param shows just the default value, so rows with types
// or modifiers check that these are accepted, not what is kept of them. In fn(int) the lexer reads
// (int) as a cast, hence the token named in the error.
const Case matchCases[] = {
    {"match ($x) { 1, 2 => 'a', default => 'b', }", "Match($x, [MatchArm([1, 2], 'a'), MatchArm([], 'b')])"},
    {"match ($x) { default, => 1 }", "Match($x, [MatchArm([], 1)])"},
    {"match ($x) {}", "Match($x, [])"},
    {"match ($x) { 1 => 2 3 }", "syntax error: Syntax error, unexpected '3' on line 1"},
    {"new Foo", "New(Foo, [])"},
    {"new Foo(1)", "New(Foo, [Arg(1)])"},
    {"new static", "New(static, [])"},
    {"new self", "New(self, [])"},
    {"new $cls", "New($cls, [])"},
    {"new ($a . 'B')", "New(^Concat($a, 'B'), [])"},
    {"new \\A\\B", "New(\\A\\B, [])"},
    {"new $a['x']->y::$z", "New(StaticPropertyFetch(PropertyFetch(ArrayDimFetch($a, 'x'), y), z), [])"},
    {"new $a->b()", "New(PropertyFetch($a, b), [])"},
    {"new class {}", "the config file needs PHP: anonymous classes (line 1) is not supported without PHP"},
    {"new array", "syntax error: Syntax error, unexpected 'array' on line 1"},
    {"$x instanceof static", "Instanceof($x, static)"},
    {"$x instanceof $y", "Instanceof($x, $y)"},
    {"$x instanceof ('A')", "Instanceof($x, ^'A')"},
    {"function ($a, $b = 1) use (&$c, $d,): ?int { return $a; }", "Closure([Param(_), Param(1)], [Return($a)])"},
    {"static fn &(int|string $x): A&B => $x", "ArrowFunction([Param(_)], $x)"},
    {"fn(A&B $x) => 1", "ArrowFunction([Param(_)], 1)"},
    {"fn(A &$x) => 1", "ArrowFunction([Param(_)], 1)"},
    {"fn(A & ...$x) => 1", "ArrowFunction([Param(_)], 1)"},
    {"fn((A&B)|null $x) => 1", "the config file needs PHP: DNF types (line 1) is not supported without PHP"},
    {"fn(private readonly int $x) => 1", "ArrowFunction([Param(_)], 1)"},
    {"fn(A) => 1", "syntax error: Syntax error, unexpected ')' on line 1"},
    {"fn(int) => 1", "syntax error: Syntax error, unexpected '(int)' on line 1"},
    {"fn(list $x) => 1", "syntax error: Syntax error, unexpected 'list' on line 1"},
    {"function () { use A\\B; }", "syntax error: Syntax error, unexpected 'use' on line 1"},
};

// Plain blocks dissolve into the surrounding list, and empty statements leave nothing. An elseif
// goes into the list of its If, whereas else if makes a new If inside the Else. Group imports are
// written out with full names. A strict_types that follows an ordinary statement gets flag 8 at
// the top level, but not inside a namespace block. Refusals for want of PHP name the construct and
// its line: 3 for the switch that follows two line breaks.
const Case statementCases[] = {
    {"<?php // only a comment\n/** doc */", ""},
    {"", ""},
    {"<?php return 1; return 2;", "Return(1); Return(2)"},
    {"<?php return;", "Return(_)"},
    {"<?php return new", "syntax error: Syntax error, unexpected EOF on line 1"},
    {"<?php return 1 ?>", "Return(1)"},
    {"<?php { $a = 1; { $b = 2; } }", "Expression(Assign($a, 1)); Expression(Assign($b, 2))"},
    {"<?php ;;", ""},
    {"<?php IF ($a) { return 1; } ELSEIF ($b) return 2; else if ($c) return 3; else return 4;",
     "If($a, [Return(1)], [ElseIf($b, [Return(2)])], Else([If($c, [Return(3)], [], Else([Return(4)]))]))"},
    {"<?php if ($a): $x = 1; $y = 2; elseif ($b): else: return 3; endif;",
     "If($a, [Expression(Assign($x, 1)), Expression(Assign($y, 2))], [ElseIf($b, [])], Else([Return(3)]))"},
    {"<?php if ($a):\n$x = 1;\n", "syntax error: Syntax error, unexpected EOF on line 3"},
    {"<?php if ($a) { use A\\B; }", "syntax error: Syntax error, unexpected 'use' on line 1"},
    {"<?php use A\\B, C as D; use function A\\f; use const A\\C;",
     "Use A\\B as B C as D; Use function A\\f as f; Use const A\\C as C"},
    {"<?php use A\\{B, function f, const C as D,};", "Use A\\B as B function A\\f as f const A\\C as D"},
    {"<?php use A\\{B}, C;", "syntax error: Syntax error, unexpected ',' on line 1"},
    {"<?php use \\A\\B;", "Use A\\B as B"},
    {"<?php use A\\B as PaRent;",
     "syntax error: Cannot use A\\B as PaRent because 'PaRent' is a special class name on line 1"},
    {"<?php use A\\B as static;", "syntax error: Syntax error, unexpected 'static' on line 1"},
    {"<?php const A = 1, B = 'x';", "Const([Const:A(1), Const:B('x')])"},
    {"<?php declare(strict_types=1); declare(ticks=1); $a = 1; declare(strict_types=1);",
     "Declare([DeclareDeclare:strict_types(1)]); Declare([DeclareDeclare:ticks(1)]); "
     "Expression(Assign($a, 1)); Declare#8([DeclareDeclare:strict_types(1)])"},
    {"<?php namespace A { declare(strict_types=1); $a = 1; declare(strict_types=1); }",
     "Namespace:A([Declare([DeclareDeclare:strict_types(1)]), Expression(Assign($a, 1)), "
     "Declare([DeclareDeclare:strict_types(1)])])"},
    {"<?php declare(ticks=1) { }", "the config file needs PHP: declare blocks (line 1) is not supported without PHP"},
    {"<?php FOREACH ($a as $b) {}", "the config file needs PHP: loops (line 1) is not supported without PHP"},
    {"<?php\n\nswitch ($a) {}", "the config file needs PHP: switch statements (line 3) is not supported without PHP"},
    {"<?php function f() {}", "the config file needs PHP: function declarations (line 1) is not supported without PHP"},
    {"<?php function &f() {}",
     "the config file needs PHP: function declarations (line 1) is not supported without PHP"},
    {"<?php static $a;", "the config file needs PHP: static variables (line 1) is not supported without PHP"},
    {"<?php enum Suit {}", "the config file needs PHP: classes (line 1) is not supported without PHP"},
    {"<?php readonly class A {}", "the config file needs PHP: classes (line 1) is not supported without PHP"},
    {"<?php label: $a = 1;", "the config file needs PHP: goto labels (line 1) is not supported without PHP"},
    {"<?php endwhile: $a = 1;", "syntax error: Syntax error, unexpected 'endwhile' on line 1"},
    {"<?php yield 1;", "the config file needs PHP: yield (line 1) is not supported without PHP"},
    {"<?php $$a = 1;", "the config file needs PHP: variable variables (line 1) is not supported without PHP"},
    {"<?php $a{0};", "the config file needs PHP: string offsets with braces (line 1) is not supported without PHP"},
    {"<?php $a->{'b'};", "the config file needs PHP: dynamic property names (line 1) is not supported without PHP"},
    {"<?php A::{'b'};", "the config file needs PHP: dynamic static access (line 1) is not supported without PHP"},
    {"<?php A::$$b;", "the config file needs PHP: dynamic static access (line 1) is not supported without PHP"},
    {"<?php f(&$a);", "the config file needs PHP: call-time pass-by-reference (line 1) is not supported without PHP"},
};

const Case namespaceCases[] = {
    {"<?php namespace A\\B; $a = 1; $b = 2;",
     "Namespace:A\\B#4([Expression(Assign($a, 1)), Expression(Assign($b, 2))])"},
    {"<?php namespace { $a = 1; }", "Namespace([Expression(Assign($a, 1))])"},
    {"<?php namespace A { namespace B; }", "syntax error: Namespace declarations cannot be nested on line 1"},
    {"<?php if (1) { namespace B; }", "syntax error: Syntax error, unexpected 'namespace' on line 1"},
    {"<?php namespace A; namespace B { }",
     "syntax error: Cannot mix bracketed namespace declarations with unbracketed namespace declarations on line 1"},
    {"<?php $a = 1;\nnamespace A;",
     "syntax error: Namespace declaration statement has to be the very first statement in the script on line 2"},
    {"#!/usr/bin/env php\n<?php namespace A;", "InlineHTML:#!/usr/bin/env php\n; Namespace:A#4([])"},
    {"hello\n<?php namespace A;",
     "syntax error: Namespace declaration statement has to be the very first statement in the script on line 2"},
    {"<?php declare(strict_types=1); namespace A;", "Declare([DeclareDeclare:strict_types(1)]); Namespace:A#4([])"},
    {"<?php namespace A {}\n$a = 1;", "syntax error: No code may exist outside of namespace {} on line 2"},
};

}  // namespace

TEST(PhpParser, OperatorsBindAsPhpDoes) {
    // EXPECT lets the loop run on after a mismatch, and the streamed code names the row, so one
    // run lists all the wrong ones.
    for (const auto& c : operatorCases) EXPECT_EQ(expression(c.code), c.want) << c.code;
}

TEST(PhpParser, PrimariesAndPostfixChains) {
    for (const auto& c : primaryCases) EXPECT_EQ(expression(c.code), c.want) << c.code;
}

TEST(PhpParser, AssignmentsArraysAndLists) {
    for (const auto& c : assignmentCases) EXPECT_EQ(expression(c.code), c.want) << c.code;
}

TEST(PhpParser, InterpolatedStringsAndHeredocs) {
    for (const auto& c : stringCases) EXPECT_EQ(expression(c.code), c.want) << c.code;
}

TEST(PhpParser, MatchNewAndClosures) {
    for (const auto& c : matchCases) EXPECT_EQ(expression(c.code), c.want) << c.code;
}

TEST(PhpParser, Statements) {
    // Rows here bring their own opening tag and may hold several statements or none, so they go
    // through parsed() and not expression().
    for (const auto& c : statementCases) EXPECT_EQ(parsed(c.code), c.want) << c.code;
}

TEST(PhpParser, Namespaces) {
    for (const auto& c : namespaceCases) EXPECT_EQ(parsed(c.code), c.want) << c.code;
}

// PHP's own parser (token_get_all with TOKEN_PARSE parses without compiling) refuses what is refused here as a
// syntax error and accepts what parses here. Constructs refused only here, and PHP's compile-time checks (which
// this parser makes too, such as nested namespaces), are left out.
TEST(PhpParser, PhpParsesWhatParsesHere) {
    // Known differences: a second instanceof is refused here, and an interpolated string's escapes are checked
    // leniently (the string is never evaluated here, only kept as code).
    const std::set<std::string> differ = {"<?php $a instanceof A instanceof B;", "<?php \"\\u{zz} $a\";"};
    // The two lists grow together: ours[k] is the verdict on texts[k], and the final comparison
    // relies on that.
    std::vector<std::string> texts, ours;
    auto add = [&](const std::string& text) {
        // The match is on the whole text, so an entry of differ needs the same opening tag and
        // semicolon that the loop below puts around a fragment.
        if (differ.contains(text)) return;
        std::string verdict = parsed(text);
        // A refusal for want of PHP does not say whether PHP would accept the code, so there is
        // nothing to compare.
        if (verdict.starts_with("the config file needs PHP")) return;
        bool syntax = verdict.starts_with("syntax error: ");
        // Unexpected tokens and malformed literals are what PHP raises as ParseError while
        // parsing. Other messages, such as the one about PaRent being a special class name, belong
        // to PHP's compile step, which TOKEN_PARSE does not reach, so PHP would answer ok. A new
        // lexical error must contain one of these two texts, or its rows drop out of the
        // comparison unnoticed.
        if (syntax && verdict.find("Syntax error, unexpected") == std::string::npos &&
            verdict.find(": Invalid ") == std::string::npos)
            return;
        texts.push_back(text);
        ours.push_back(syntax ? "ParseError" : "ok");
    };
    // Spans give arrays of different lengths one type, so a single loop can wrap them. The
    // wrapping must repeat that of expression(), so that PHP judges the same text as the table
    // tests.
    for (std::span<const Case> table : {std::span<const Case>(operatorCases), std::span<const Case>(primaryCases),
                                        std::span<const Case>(assignmentCases), std::span<const Case>(stringCases),
                                        std::span<const Case>(matchCases)})
        for (const auto& c : table) add("<?php " + std::string(c.code) + ";");
    for (const auto& c : statementCases) add(c.code);
    for (const auto& c : namespaceCases) add(c.code);
    std::string list;
    for (const auto& t : texts) list += ravlin::testing::phpString(t) + ",";
    // One call handles the whole list. Each branch echoes one line, which ties output line k to
    // text k. ParseError is caught before Throwable because it is itself a Throwable; another
    // error prints its class name, which equals neither verdict and so shows up as a mismatch.
    // token_get_all belongs to the tokenizer extension, hence the setting.
    auto php = ravlin::testing::runPhpLines(
        "foreach ([" + list +
            "] as $t) { try { token_get_all($t, TOKEN_PARSE); echo \"ok\\n\"; } "
            "catch (ParseError $e) { echo \"ParseError\\n\"; } catch (Throwable $e) { echo get_class($e), \"\\n\"; } }",
        {"extension=tokenizer"});
    // ASSERT ends the test if the line count is off, since php[k] below would then pair with the
    // wrong text or be read past the end.
    ASSERT_EQ(php.size(), texts.size());
    for (std::size_t k = 0; k < texts.size(); ++k) EXPECT_EQ(ours[k], php[k]) << texts[k];
}

TEST(PhpParser, SpansCoverTheSourceOfEachNode) {
    std::string code = "<?php namespace A;\n$a = ( 1 + /* c */ 2 );\n$b = [ 'k' => f( 3 ) ];\n";
    auto f = parse(code);
    // The tokens and statements exist only on success, so the test must stop here otherwise;
    // error() is called just in the failing case.
    ASSERT_TRUE(f.has_value()) << f.error().text();
    // Token indexes are inclusive at both ends. Whitespace and comments are tokens as well, so
    // joining the texts gives back the source unchanged.
    auto text = [&](std::size_t from, std::size_t to) {
        std::string out;
        for (std::size_t k = from; k <= to; ++k) out += f->toks[k].text;
        return out;
    };
    // The namespace without braces owns both assignments, hence a single top-level statement.
    ASSERT_EQ(f->stmts.list.size(), 1u);
    const nodePtr& ns = f->stmts.list[0];
    // The span starts after the opening tag, 6 characters with its space, and ends at the last
    // semicolon: size minus 7 leaves out those 6 and the final line break.
    EXPECT_EQ(text(ns->start, ns->end), code.substr(6, code.size() - 7));
    // The path goes from the namespace's statement list to its first statement, then to the
    // assignment inside it, and then to that node's second slot, the right-hand side.
    const nodePtr& sum = ns->kids[0].list[0]->kids[0].one->kids[1].one;
    EXPECT_EQ(text(sum->start, sum->end), "1 + /* c */ 2");
    // The outer span takes in the parentheses and the blanks beside them, which the inner span
    // leaves out.
    EXPECT_EQ(text(sum->ostart, sum->oend), "( 1 + /* c */ 2 )");
    const nodePtr& item = ns->kids[0].list[1]->kids[0].one->kids[1].one->kids[0].list[0];
    // An item reaches from its key to the end of its value, including the closing parenthesis of
    // the call.
    EXPECT_EQ(text(item->start, item->end), "'k' => f( 3 )");
    EXPECT_EQ(f->toks[item->start].line, 3);
}

// Unbounded recursion would overflow the stack and end the whole test program instead of failing
// one test. The inputs are therefore far beyond the limits, and the refusal must come back as an
// ordinary error.
TEST(PhpParser, DeepNestingFailsCleanly) {
    // Parentheses recurse in the parser; a long chain builds a deep tree that later walks would recurse over.
    std::string parens = "<?php return " + std::string(100000, '(') + "1" + std::string(100000, ')') + ";";
    EXPECT_EQ(parsed(parens),
              "the config file needs PHP: code nested more than 200 levels deep (line 1) is not "
              "supported without PHP");
    // Dots group to the left, so each new term pushes the earlier ones a level deeper although
    // nothing is nested in the source. This depth is refused at a bound of its own, 400 where the
    // parentheses meet 200.
    std::string chain = "<?php return 'a'";
    for (int k = 0; k < 100000; ++k) chain += " . 'a'";
    EXPECT_EQ(parsed(chain + ";"),
              "the config file needs PHP: code nested more than 400 levels deep (line 1) is "
              "not supported without PHP");
    std::string arrays = "<?php return " + std::string(50000, '[') + std::string(50000, ']') + ";";
    // Checking just the start of the message leaves open which of the two bounds catches nested
    // arrays.
    EXPECT_TRUE(parsed(arrays).starts_with("the config file needs PHP: code nested more than"));
    std::string strings = "<?php return ";
    // Each round opens a string and, inside its braces, an index that holds the next string.
    // Nothing is ever closed, so the refusal must name the nesting and not the missing end.
    for (int k = 0; k < 20000; ++k) strings += "\"{$a[";
    EXPECT_TRUE(parsed(strings).starts_with("the config file needs PHP: strings nested more than 64 levels deep"));
    // What real files nest stays well inside the bounds.
    std::string fine = "<?php return " + std::string(100, '[') + std::string(100, ']') + ";";
    // A hundred nested arrays have to parse, so neither a lower limit nor a new way of counting
    // levels may bring them up to the bound.
    EXPECT_TRUE(parse(fine).has_value());
}

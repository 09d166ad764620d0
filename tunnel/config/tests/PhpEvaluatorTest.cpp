// The legacy configuration evaluator: files that PHP runs are checked against php8.2 including the same files;
// refusals, references and kept expressions against their expected texts.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "tests/oracles/php/PhpOracle.h"
#include "tests/support/TempHome.h"
#include "tunnel/config/phpconfig/Evaluator.h"

using namespace ravlin;
using namespace ravlin::phpconfig;
using ravlin::testing::hex;

namespace {

class FakeEnvironment : public Environment {
public:
    std::map<std::string, std::string> env, server, process;
    std::optional<std::string> Env(const std::string& name) const override { return find(env, name); }
    std::optional<std::string> Getenv(const std::string& name) const override { return find(process, name); }
    std::optional<std::string> Server(const std::string& name) const override { return find(server, name); }

private:
    static std::optional<std::string> find(const std::map<std::string, std::string>& m, const std::string& name) {
        auto it = m.find(name);
        if (it == m.end()) return std::nullopt;
        return it->second;
    }
};

// The same picture the PHP driver below prints: kinds, bytes in hex, floats by their bits, keys typed.
std::string picture(const Value& v) {
    switch (v.kind()) {
    case Value::Kind::null: return "n";
    case Value::Kind::boolean: return v.asBool() ? "b1" : "b0";
    case Value::Kind::integer: return "i" + std::to_string(v.asInt());
    case Value::Kind::floating: {
        double d = v.asFloat();
        unsigned char bytes[8];
        std::memcpy(bytes, &d, 8);
        std::string big;
        for (int k = 7; k >= 0; --k) big += static_cast<char>(bytes[k]);
        return "f" + hex(big);
    }
    case Value::Kind::string: return "s" + hex(v.asString());
    case Value::Kind::array: {
        std::string out = "a{";
        const Array& a = v.asArray();
        for (const auto& k : a.keys()) out += (intKey(k) ? "i" : "s") + hex(k) + "=" + picture(*a.Get(k)) + ";";
        return out + "}";
    }
    case Value::Kind::reference: {
        const Reference& r = v.asReference();
        return "ref(" + r.Name + (r.HasDefault ? ", " + picture(r.Default) : "") + ")";
    }
    case Value::Kind::unevaluated: return "code(" + v.asUnevaluated().Code + ": " + v.asUnevaluated().Err.text() + ")";
    }
    return "?";
}

std::string evaluated(const std::string& code, const Options& options = {}) {
    auto v = EvaluateOptions(code, options);
    if (!v) {
        const Error& e = v.error();
        if (e.type == Error::Type::PHPError) return "E" + e.Class + ":" + e.Msg;
        if (e.type == Error::Type::SyntaxError) return "EParseError";
        return e.text();
    }
    return picture(*v);
}

// A readable picture for the tables that PHP does not check.
std::string shown(const Value& v) {
    switch (v.kind()) {
    case Value::Kind::null: return "null";
    case Value::Kind::boolean: return v.asBool() ? "true" : "false";
    case Value::Kind::integer: return std::to_string(v.asInt());
    case Value::Kind::string: return "'" + v.asString() + "'";
    case Value::Kind::array: {
        std::string out = "[";
        const Array& a = v.asArray();
        for (std::size_t k = 0; k < a.keys().size(); ++k)
            out += (k ? ", " : "") + a.keys()[k] + " => " + shown(*a.Get(a.keys()[k]));
        return out + "]";
    }
    case Value::Kind::reference: {
        const Reference& r = v.asReference();
        return "ref(" + r.Name + (r.HasDefault ? ", " + shown(r.Default) : "") + ")";
    }
    case Value::Kind::unevaluated: return "code(" + v.asUnevaluated().Code + ": " + v.asUnevaluated().Err.text() + ")";
    default: return picture(v);
    }
}

std::string result(const std::string& code, const Options& options = {}) {
    auto v = EvaluateOptions(code, options);
    if (!v) return v.error().text();
    return shown(*v);
}

}  // namespace

// Every file here runs in PHP; the evaluator must give the same value or fail the way PHP fails.
TEST(PhpEvaluator, FilesEvaluateAsPhpIncludesThem) {
    const std::vector<std::string> files = {
        "",
        "<?php",
        "<?php return;",
        "<?php return null;",
        "<?php return 1; foo();",
        "<?php return 'it\\'s \\n';",
        "<?php return \"tab\\there \\x41\\101 \\u{1F600} \\$x \\e\\v\\f \\q\";",
        "<?php return b\"bytes\";",
        "<?php return <<<EOT\n    indented\n      more\n    EOT;",
        "<?php return <<<'EOT'\n  $raw \\n\n  EOT;",
        "<?php return <<<EOT\nline\\tone\r\nEOT;",
        "<?php return [<<<A\nA, 1];",
        "<?php return [1, 0x1F, 0b101, 0o17, 017, 1_000, 9223372036854775807, 9223372036854775808, 0xFFFFFFFFFFFFFFFF, "
        "1.5, .5, 1e3, 1E-2, 1_0.5, 1e999, 077777777777777777777777];",
        "<?php $a = 1; return ['x' => $a, 'y' => $a . 'b'];",
        "<?php $a = 1; $a = 2; return [$a];",
        "<?php return [5 => 'a', 'b'];",
        "<?php return [-5 => 'a', 'b'];",
        "<?php return ['b', 5 => 'c', 'd'];",
        "<?php return ['1' => 'a', 1 => 'b'];",
        "<?php return ['05' => 1, '-0' => 2, '9223372036854775808' => 3, ' 5' => 4, '+5' => 5];",
        "<?php return [true => 1, null => 2, 1.9 => 3, false => 4, -1.5 => 5];",
        "<?php return [9223372036854775807 => 'a', 'b'];",
        "<?php return [...['a' => 1, 5 => 2], 'a' => 3];",
        "<?php return [...[1, 2], ...[3]];",
        "<?php return ['a' => 1, 'a' => 2, 'b' => [1, [2]]];",
        "<?php return [(1 ? 2 : 3) ? 4 : 5, 1 ?: 2 ?: 3, '0' ?: 'x', '0.0' ?: 'x', 0 ? 'a' : 'b', [] ?: 'e'];",
        "<?php return [null ?? 'd', false ?? 'd', $u ?? 'd'];",
        "<?php $a = ['k' => null]; return [$a['k'] ?? 'd', $a['z'] ?? 'd', $a['k']['x'] ?? 'd'];",
        "<?php $n = null; return $n['k'] ?? 1;",
        "<?php $a = []; return $a['k'];",
        "<?php $a = []; return $a[3];",
        "<?php return $undefined;",
        "<?php $a = 1; $b = null; return [isset($a), isset($b), isset($a, $c), isset($z['x']), isset($a, $a)];",
        "<?php $b = ['k' => 1]; return [isset($b['k']), isset($b['j']), isset($b['k']['x'])];",
        "<?php return [(int)'12abc', (int)' 12 ', (int)'1e3', (int)'0x1A', (int)'abc', (int)-1.9, (int)[], (int)[0], "
        "(int)null, (int)true, (int)'-9223372036854775808'];",
        "<?php return [(float)'1.5abc', (float)'.5', (float)'.', (float)'1e999', (double)3, (float)' 7 '];",
        "<?php return [(string)1.0, (string)0.1, (string)-0.0, (string)true, (string)false, (string)null, "
        "(string)1e25, (string)(float)'1e999', (string)0.30000000000000004];",
        "<?php return (string)[];",
        "<?php return [(bool)'0', (bool)'0.0', (bool)0.0, (bool)[], (bool)[0], (boolean)' ', (bool)null];",
        "<?php return [-'5', -' 5 ', -'5.5', +'1e2', -null, +true, -0.0, - -3, -(int)'-9223372036854775808'];",
        "<?php return -'5x';",
        "<?php return -'x';",
        "<?php return -'';",
        "<?php return -[];",
        "<?php return 'a' . 1 . 1.5 . true . null . false . 1e25 . -0.0;",
        "<?php return 'a' . [];",
        "<?php return [TRUE, \\false, Null, namespace\\true];",
        "<?php return [Foo::class, \\Foo\\Bar::class, namespace\\Baz::class];",
        "<?php namespace App; return [Foo::class, \\Foo::class, namespace\\Sub\\X::class, true];",
        "<?php use Vendor\\Pkg as P; use Other\\Thing; return [P\\Sub::class, p::class, THING::class, Thing\\X::class];",
        "<?php namespace App { use Lib\\Y; $v = Y::class; } namespace { return [$v, Z::class]; }",
        "<?php declare(strict_types=1); return 1;",
        "<?php declare(ticks=1); $a = 1; return $a;",
        "<?php declare(strict_types=0, ticks=1); return [1];",
        "<?php use Foo; return 1;",
        "#!/usr/bin/env php\n<?php return 'shebang';",
        "<?php return 'after'; ?> tail",
        "<?php\n\n/** doc */\n// comment\n# hash\nreturn [/* inner */ 'k' => 'v',];",
        "<?php return ['nested' => ['deep' => ['deeper' => [1, 2, 3]]]];",
        "<?php $a = ['x' => ['y' => 'z']]; return $a['x']['y'];",
        "<?php return ['a' => 'b']['a'];",
        "<?php $a = [1.7 => 'x']; return $a[1];",
        "<?php $a = [true => 'x']; return [$a[1], $a[true], $a['1']];",
        "<?php $a = ['' => 'e']; return $a[null];",
        "<?php return [1, 2,];",
        "<?php return array(1, 'a' => array(2));",
        "<?php return \\ravlin\\Client::CLASS;",
    };
    std::string dir = plix::testing::makeTempDir("phpeval");
    std::string list;
    std::vector<std::string> ours;
    for (std::size_t k = 0; k < files.size(); ++k) {
        std::string path = dir + "/" + std::to_string(k) + ".php";
        plix::testing::writeFile(path, files[k]);
        list += ravlin::testing::phpString(path) + ",";
        ours.push_back(evaluated(files[k]));
    }
    std::string code =
        "set_error_handler(function ($n, $m) { if ($n & (E_DEPRECATED | E_USER_DEPRECATED)) return true; "
        "throw new ErrorException($m); });"
        "function p($v) { if (is_null($v)) return 'n'; if (is_bool($v)) return $v ? 'b1' : 'b0'; "
        "if (is_int($v)) return 'i' . $v; if (is_float($v)) return 'f' . bin2hex(pack('E', $v)); "
        "if (is_string($v)) return 's' . bin2hex($v); if (is_array($v)) { $o = 'a{'; foreach ($v as $k => $x) "
        "$o .= (is_int($k) ? 'i' : 's') . bin2hex((string)$k) . '=' . p($x) . ';'; return $o . '}'; } return '?'; }"
        "foreach ([" +
        list +
        "] as $f) { try { $v = (function ($f) { return include $f; })($f); echo p($v), \"\\n\"; }"
        " catch (ParseError $e) { echo \"EParseError\\n\"; }"
        " catch (Throwable $e) { echo 'E', get_class($e), ':', $e->getMessage(), \"\\n\"; } }";
    std::vector<std::string> php = ravlin::testing::runPhpLines(code, {"error_reporting=-1"});
    ASSERT_EQ(php.size(), files.size());
    for (std::size_t k = 0; k < files.size(); ++k) EXPECT_EQ(ours[k], php[k]) << files[k];
}

// What PHP refuses at compile time ends its process, so these carry PHP's texts here.
TEST(PhpEvaluator, CompileTimeFailures) {
    struct Case {
        const char* code;
        const char* want;
    };
    const Case cases[] = {
        {"<?php return 1 ? 2 : 3 ? 4 : 5;",
         "fatal: Unparenthesized `a ? b : c ? d : e` is not supported. Use either `(a ? b : c) ? d : e` or "
         "`a ? b : (c ? d : e)`"},
        {"<?php return 1; $x = 1 ? 2 : 3 ?: 5;",
         "fatal: Unparenthesized `a ? b : c ?: d` is not supported. Use either `(a ? b : c) ?: d` or "
         "`a ? b : (c ?: d)`"},
        {"<?php return [1 ?: 2 ? 3 : 4];",
         "fatal: Unparenthesized `a ?: b ? c : d` is not supported. Use either `(a ?: b) ? c : d` or "
         "`a ?: (b ? c : d)`"},
        {"<?php return 1; \"\\u{zz}\";", "syntax error: Invalid UTF-8 codepoint escape sequence on line 1"},
        {"<?php return 1;\n\"\\u{110000}\";",
         "syntax error: Invalid UTF-8 codepoint escape sequence: Codepoint too large on line 2"},
        {"<?php return <<<EOT\n  a\n \tEOT;",
         "syntax error: Invalid indentation - tabs and spaces cannot be mixed on line 1"},
        {"<?php $a = 1; declare(strict_types=1);",
         "fatal: strict_types declaration must be the very first statement in the script"},
        {"<?php namespace A; declare(strict_types=1);",
         "fatal: strict_types declaration must be the very first statement in the script"},
        {"<?php declare(strict_types=2);", "fatal: strict_types declaration must have 0 or 1 as its value"},
        {"<?php declare(strict_types=true);", "fatal: strict_types declaration must have 0 or 1 as its value"},
        {"<?php declare(encoding='UTF-8');",
         "the config file needs PHP: declare(encoding) (line 1) is not supported without PHP"},
        {"<?php use A\\B; use C\\B;", "fatal: Cannot use C\\B as B because the name is already in use"},
        {"<?php use A\\B as int;", "fatal: Cannot use A\\B as int because 'int' is a special class name"},
        {"<?php return [1, , 2];", "fatal: Cannot use empty array elements in arrays"},
        {"<?php return [...null];", "Error: Only arrays and Traversables can be unpacked"},
        {"<?php return self::class;", "Error: Cannot use \"self\" in the global scope"},
        {"<?php return Self::CLASS;", "Error: Cannot use \"self\" in the global scope"},
        {"<?php return [1e30 => 'a'];",
         "ErrorException: The float 1.0E+30 is not representable as an int, cast occurred"},
        {"<?php return (int)1e19;", "ErrorException: The float 1.0E+19 is not representable as an int, cast occurred"},
        {"<?php return (int)'1e19';",
         "ErrorException: The float-string \"1e19\" is not representable as an int, cast occurred"},
        {"<?php return [[] => 1];", "TypeError: Illegal offset type"},
        // php8.2 says "on value of type null"; later versions and the legacy client's messages name the value.
        {"<?php $n = null; return $n['k'];", "ErrorException: Trying to access array offset on null"},
        {"<?php $t = true; return $t[0];", "ErrorException: Trying to access array offset on true"},
        {"<?php $t = false; return $t[0];", "ErrorException: Trying to access array offset on false"},
        {"<?php $i = 5; return $i[0];", "ErrorException: Trying to access array offset on int"},
        {"<?php $f = 1.5; return $f['x'] ?? 'quiet';", "'quiet'"},
        {"<?php $a = [1]; return $a[[]];",
         "the config file needs PHP: arrays as array offsets (line 1) is not supported without PHP"},
    };
    for (const auto& c : cases) EXPECT_EQ(result(c.code), c.want) << c.code;
}

TEST(PhpEvaluator, RefusesWhatNeedsPhp) {
    struct Case {
        const char* code;
        const char* what;
    };
    const Case cases[] = {
        {"<?php return 1 + 2;", "operators other than . (line 1)"},
        {"<?php\n\nreturn f();", "function calls (line 3)"},
        {"<?php return strtoupper('x');", "function calls (line 1)"},
        {"<?php return PHP_EOL;", "constants (line 1)"},
        {"<?php namespace A; return namespace\\true;", "constants (line 1)"},
        {"<?php return Foo::BAR;", "class constants (line 1)"},
        {"<?php $a = 'A'; return $a::class;", "class constants (line 1)"},
        {"<?php $a['k'] = 1;", "assignments to anything but variables (line 1)"},
        {"<?php $this = 1;", "assignments to $this (line 1)"},
        {"<?php $a .= 'x';", "statements other than assignments and return (line 1)"},
        {"<?php $a = &$b;", "statements other than assignments and return (line 1)"},
        {"<?php f();", "statements other than assignments and return (line 1)"},
        {"<?php if (true) { return 1; }", "statements other than assignments and return (line 1)"},
        {"<?php const A = 1;", "statements other than assignments and return (line 1)"},
        {"<?php return $_SERVER;", "$_SERVER (line 1)"},
        {"<?php return $GLOBALS['x'];", "$GLOBALS (line 1)"},
        {"<?php $s = 'abc'; return $s[0] ?? 'd';", "string offsets (line 1)"},
        {"<?php $a = [1]; return $a[];", "[] for reading (line 1)"},
        {"<?php $x = 1; return [&$x];", "references (line 1)"},
        {"<?php return isset($a->b);", "isset() of variables (line 1)"},
        {"<?php return \"a $b\";", "variables in strings (line 1)"},
        {"<?php return match (1) { default => 2 };", "Match (line 1)"},
        {"<?php return new Foo;", "New (line 1)"},
        {"<?php return fn() => 1;", "closures (line 1)"},
        {"<?php return !true;", "BooleanNot (line 1)"},
        {"<?php return (array) 1;", "Cast_Array (line 1)"},
        {"<?php return __DIR__;", "magic constants (line 1)"},
        {"<?php return 'x'[0];", "string offsets (line 1)"},
        {"<?php return 0o7777777777777777777777;",
         "octal literal 0o7777777777777777777777 beyond PHP_INT_MAX (line 1)"},
        {"<?php return env('X');", "environment variables (line 1)"},
        {"<?php return getenv('X');", "environment variables (line 1)"},
        {"<?php return $_ENV['X'];", "environment variables (line 1)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(result(c.code), "the config file needs PHP: " + std::string(c.what) + " is not supported without PHP")
            << c.code;
}

// Each line doubles the value: a few hundred bytes of such lines would otherwise build gigabytes.
TEST(PhpEvaluator, ValuesPastOneMebibyteNeedPhp) {
    auto doubling = [](const std::string& first, const std::string& step, int times, const std::string& tail) {
        std::string code = "<?php\n$a = " + first + ";\n";
        for (int k = 0; k < times; ++k) code += "$a = " + step + ";\n";
        return code + tail;
    };
    // 'ab' doubled 19 times is exactly 1 MiB, and allowed; the 20th doubling, on line 22, is not.
    auto exact = EvaluateOptions(doubling("'ab'", "$a . $a", 19, "return $a;"), {});
    ASSERT_TRUE(exact) << exact.error().text();
    EXPECT_EQ(exact->asString().size(), kMaxValueBytes);
    const std::string needsPhp =
        "the config file needs PHP: values larger than 1 MiB (line 22) is not supported without PHP";
    EXPECT_EQ(result(doubling("'ab'", "$a . $a", 60, "return $a;")), needsPhp);
    EXPECT_EQ(result(doubling("'ab'", "($a . '') . $a", 60, "return $a;")), needsPhp);

    // Spreads copy the elements; nested arrays are shared in memory but count as often as they appear.
    for (const char* step : {"[...$a, ...$a]", "[$a, $a]", "['x' => $a, 'y' => [$a]]"}) {
        const std::string refused = result(doubling("['value', 'other']", step, 60, "return $a;"));
        EXPECT_TRUE(refused.starts_with("the config file needs PHP: values larger than 1 MiB (line "))
            << step << ": " << refused;
    }

    // Kept as its code where the migration keeps what needs PHP; the rest of the file still evaluates.
    Options keep;
    keep.KeepUnevaluated = true;
    EXPECT_EQ(result(doubling("'ab'", "$a . $a", 60, "return ['big' => $a, 'port' => 443];"), keep),
              "[big => code($a: " + needsPhp + "), port => 443]");
}

TEST(PhpEvaluator, EnvironmentReads) {
    FakeEnvironment env;
    env.server = {{"T", "(TRUE)"}, {"E", "Empty"},          {"N", "NULL"},      {"Q", "'quoted'"}, {"DQ", "\"a\nb\""},
                  {"F", "false"},  {"PLAIN", "Mixed Case"}, {"BOTH", "server"}, {"argv", "x"}};
    env.env = {{"BOTH", "env"}, {"ONLYENV", "e"}, {"argv", "env argv"}};
    env.process = {{"ONLYPROC", "p"}, {"BOTH", "process"}};
    Options options;
    options.Env = &env;
    struct Case {
        const char* code;
        const char* want;
    };
    const Case cases[] = {
        {"<?php return env('T');", "true"},
        {"<?php return env('F');", "false"},
        {"<?php return env('E');", "''"},
        {"<?php return env('N');", "null"},
        {"<?php return env('Q');", "'quoted'"},
        {"<?php return env('DQ');", "'\"a\nb\"'"},
        {"<?php return env('PLAIN');", "'Mixed Case'"},
        {"<?php return [env('BOTH'), env('ONLYENV'), env('ONLYPROC')];", "[0 => 'server', 1 => 'e', 2 => 'p']"},
        {"<?php return [env('X', 'd'), env('X'), env('X', 'd', 'e'), ENV('T'), \\env('T')];",
         "[0 => 'd', 1 => null, 2 => 'd', 3 => true, 4 => true]"},
        {"<?php return env('');", "InvalidArgumentException: Expected name to be a non-empty string."},
        {"<?php return env('argv');", "the config file needs PHP: env('argv') (line 1) is not supported without PHP"},
        {"<?php return env();",
         "the config file needs PHP: env() without arguments (line 1) is not supported without PHP"},
        {"<?php return env(1);",
         "the config file needs PHP: env() with a name that is not a string (line 1) is not supported without PHP"},
        {"<?php $a = ['X']; return env(...$a);",
         "the config file needs PHP: unpacked, named or placeholder arguments (line 1) is not supported without PHP"},
        {"<?php return env(key: 'X');",
         "the config file needs PHP: unpacked, named or placeholder arguments (line 1) is not supported without PHP"},
        {"<?php use function Foo\\env; return env('X');",
         "the config file needs PHP: function calls (line 1) is not supported without PHP"},
        {"<?php namespace A; return env('T');", "true"},
        {"<?php return [getenv('ONLYPROC'), getenv('BOTH', true), getenv('UNSET'), getenv('')];",
         "[0 => 'p', 1 => 'process', 2 => false, 3 => false]"},
        {"<?php return getenv('X', 1);",
         "the config file needs PHP: getenv() with a $local_only that is not a bool (line 1) is not supported without PHP"},
        {"<?php return getenv();",
         "the config file needs PHP: getenv() without a name (line 1) is not supported without PHP"},
        {"<?php return getenv('a', true, 3);",
         "the config file needs PHP: getenv() with more than two arguments (line 1) is not supported without PHP"},
        {"<?php return [$_ENV['BOTH'], $_SERVER['BOTH'], $_ENV['argv'], $_ENV['X'] ?? 'd', isset($_SERVER['T'])];",
         "[0 => 'env', 1 => 'server', 2 => 'env argv', 3 => 'd', 4 => true]"},
        {"<?php return $_ENV['X'];", "ErrorException: Undefined array key \"X\""},
        {"<?php return $_ENV[5];", "ErrorException: Undefined array key 5"},
        {"<?php return $_SERVER['argv'];",
         "the config file needs PHP: $_SERVER['argv'] (line 1) is not supported without PHP"},
        {"<?php return 'x' . env('PLAIN');", "'xMixed Case'"},
    };
    for (const auto& c : cases) EXPECT_EQ(result(c.code, options), c.want) << c.code;
}

TEST(PhpEvaluator, ReferenceModeKeepsEnvironmentReads) {
    FakeEnvironment env;
    Options options;
    options.Env = &env;
    options.KeepReferences = true;
    struct Case {
        const char* code;
        const char* want;
    };
    const Case cases[] = {
        {"<?php return env('PORT', 8080);", "ref(PORT, 8080)"},
        {"<?php return env('PORT') ?? 8080;", "ref(PORT, 8080)"},
        {"<?php return $_ENV['PORT'] ?? 8080;", "ref(PORT, 8080)"},
        {"<?php return env('PORT', null);", "ref(PORT)"},
        {"<?php return getenv('PORT');", "ref(PORT)"},
        {"<?php return (int) env('PORT');", "ref(PORT)"},
        {"<?php $p = env('P'); return ['port' => $p, 'c' => true ? $p : 1];", "[port => ref(P), c => ref(P)]"},
        {"<?php return getenv('');", "false"},
        {"<?php return env('PORT', 1) ?? 2;",
         "the value is computed from the environment: ?? with Scalar_LNumber (line 1)"},
        {"<?php return env('A') ?? [];", "the value is computed from the environment: ?? with Array (line 1)"},
        {"<?php return env('A', []);",
         "the value is computed from the environment: env() with an array default (line 1)"},
        {"<?php return 'x' . env('A');",
         "the value is computed from the environment: function calls on an environment variable (line 1)"},
        {"<?php return env('A') ?: 'd';",
         "the value is computed from the environment: function calls on an environment variable (line 1)"},
        {"<?php return env('A', env('B'));",
         "the value is computed from the environment: function calls on an environment variable (line 1)"},
        {"<?php return isset($_ENV['A']);",
         "the value is computed from the environment: Isset on an environment variable (line 1)"},
        {"<?php return [env('K') => 1];",
         "the value is computed from the environment: function calls on an environment variable (line 1)"},
    };
    for (const auto& c : cases) EXPECT_EQ(result(c.code, options), c.want) << c.code;
    Options none;
    none.KeepReferences = true;
    EXPECT_EQ(result("<?php return $_ENV['A'];", none),
              "the config file needs PHP: environment variables (line 1) is not supported without PHP");
}

TEST(PhpEvaluator, KeepsWhatNeedsPhpAsItsCode) {
    FakeEnvironment env;
    Options options;
    options.Env = &env;
    options.KeepUnevaluated = true;
    struct Case {
        const char* code;
        const char* want;
    };
    const Case cases[] = {
        {"<?php return ['a' => foo( /* x */ 1), 'b' => 2];",
         "[a => code(foo( /* x */ 1): the config file needs PHP: function calls (line 1) is not supported without "
         "PHP), b => 2]"},
        {"<?php return ['a' => (foo())];",
         "[a => code(foo(): the config file needs PHP: function calls (line 1) is not supported without PHP)]"},
        {"<?php $x = foo(); return ['a' => $x];",
         "[a => code($x: the config file needs PHP: function calls (line 1) is not supported without PHP)]"},
        {"<?php return ['s' => \"host $name\"];",
         "[s => code(\"host $name\": the config file needs PHP: variables in strings (line 1) is not supported "
         "without PHP)]"},
        {"<?php return [...foo()];", "the config file needs PHP: function calls (line 1) is not supported without PHP"},
        {"<?php return foo();", "the config file needs PHP: function calls (line 1) is not supported without PHP"},
        {"<?php return [foo() => 1];",
         "the config file needs PHP: function calls (line 1) is not supported without PHP"},
        {"<?php $x = foo(); return $x . 'a';",
         "the config file needs PHP: function calls (line 1) is not supported without PHP"},
        {"<?php return ['e' => $undefined];", "ErrorException: Undefined variable $undefined"},
    };
    for (const auto& c : cases) EXPECT_EQ(result(c.code, options), c.want) << c.code;

    options.KeepReferences = true;
    EXPECT_EQ(result("<?php return ['host' => 'x' . env('HOST')];", options),
              "[host => code('x' . env('HOST'): the value is computed from the environment: function calls on an "
              "environment variable (line 1))]");
    Options off;
    EXPECT_EQ(result("<?php return ['a' => foo( /* x */ 1), 'b' => 2];", off),
              "the config file needs PHP: function calls (line 1) is not supported without PHP");
}

TEST(PhpEvaluator, KeptCodeIsWhatPhpEvaluates) {
    // The code kept for an expression is its exact source: PHP evaluating it gives what PHP gives for the item.
    const std::string file =
        "<?php $name = 'box'; $n = 3; return ['a' => \"host {$name}s $name\", 'b' => strtoupper( 'x' ), "
        "'c' => match ($n) { 1, 2 => 'low', default => 'high' }, 'd' => <<<EOT\n  x $name\n  EOT, 'e' => 1 + 2 * $n,"
        " 'f' => (fn($x) => $x * 2)($n)];";
    Options options;
    options.KeepUnevaluated = true;
    auto v = EvaluateOptions(file, options);
    ASSERT_TRUE(v.has_value()) << v.error().text();
    std::string list;
    std::vector<std::string> keys;
    for (const auto& k : v->asArray().keys()) {
        const Value& item = *v->asArray().Get(k);
        ASSERT_TRUE(item.isUnevaluated()) << k;
        list += ravlin::testing::phpString(item.asUnevaluated().Code) + ",";
        keys.push_back(k);
    }
    std::string dir = plix::testing::makeTempDir("phpkept");
    plix::testing::writeFile(dir + "/f.php", file);
    auto lines =
        ravlin::testing::runPhpLines("$name = 'box'; $n = 3; $all = include " +
                                     ravlin::testing::phpString(dir + "/f.php") + "; $i = 0; foreach ([" + list +
                                     "] as $code) { echo var_export(eval('return ' . $code . ';') === "
                                     "array_values($all)[$i++], true), \"\\n\"; }");
    ASSERT_EQ(lines.size(), keys.size());
    for (std::size_t k = 0; k < keys.size(); ++k) EXPECT_EQ(lines[k], "true") << keys[k];
}

TEST(PhpEvaluator, LoadFileWantsAnArray) {
    std::string dir = plix::testing::makeTempDir("phpload");
    struct Case {
        const char* text;
        const char* word;
    };
    const Case cases[] = {{"", "int"},
                          {"<?php", "int"},
                          {"<?php return null;", "null"},
                          {"<?php return 'x';", "string"},
                          {"<?php return true;", "bool"},
                          {"<?php return 1.5;", "float"}};
    for (const auto& c : cases) {
        plix::testing::writeFile(dir + "/c.php", c.text);
        auto r = LoadFile(dir + "/c.php", {});
        ASSERT_FALSE(r.has_value()) << c.text;
        ASSERT_TRUE(std::holds_alternative<Error>(r.error()));
        EXPECT_EQ(std::get<Error>(r.error()).text(),
                  "TypeError: array_merge(): Argument #2 must be of type array, " + std::string(c.word) + " given");
    }
    FakeEnvironment env;
    Options options;
    options.Env = &env;
    options.KeepReferences = true;
    plix::testing::writeFile(dir + "/r.php", "<?php return env('X');");
    auto r = LoadFile(dir + "/r.php", options);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(std::get<Error>(r.error()).text(),
              "TypeError: array_merge(): Argument #2 must be of type array, array given");

    options.KeepUnevaluated = true;
    plix::testing::writeFile(dir + "/k.php", "<?php return ['a' => f()];");
    auto kept = LoadFile(dir + "/k.php", options);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->Get("a")->asUnevaluated().File, dir + "/k.php");

    auto missing = LoadFile(dir + "/none.php", {});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(std::get<std::string>(missing.error()), "no such file or directory");
}

TEST(PhpEvaluator, BuiltInConfig) {
    php::Object config = BuiltInConfig();
    EXPECT_EQ(config.keys(),
              (std::vector<std::string>{"servers", "server_endpoint", "default_server", "dns", "auth_token",
                                        "default_domain", "default_tld", "default_https", "max_logged_requests",
                                        "memory_limit", "skip_body_log", "platform_url", "request_plugins"}));
    const php::Object& plugins = config.Get("request_plugins")->asObject();
    ASSERT_EQ(plugins.Len(), 3u);
    for (const auto& k : plugins.keys())
        EXPECT_TRUE(plugins.Get(k)->asString().starts_with("Ravlin\\Client\\Logger\\Plugins\\"));
    EXPECT_EQ(config.Get("skip_body_log")->asObject().Get("status")->asObject().Len(), 0u);
    EXPECT_EQ(config.Get("max_logged_requests")->asInt(), 100);
    // Every call evaluates anew, and PHP reads the same text to the same value.
    EXPECT_EQ(BuiltInConfig(), config);
    std::string dir = plix::testing::makeTempDir("builtin");
    plix::testing::writeFile(dir + "/d.php", std::string(builtInConfigText()));
    EXPECT_EQ(ravlin::testing::runPhp("echo serialize(include " + ravlin::testing::phpString(dir + "/d.php") + ");"),
              ravlin::testing::serialized(php::Value(config)));
}

TEST(PhpEvaluator, Merge) {
    php::Object a{{"a", 1}, {"5", "x"}, {"05", "s"}};
    php::Object b{{"a", 2}, {"9", "y"}, {"-0", "t"}, {"n", php::Object{{"k", 1}}}};
    php::Object merged = Merge({&a, nullptr, &b});
    EXPECT_EQ(merged.keys(), (std::vector<std::string>{"a", "0", "05", "1", "-0", "n"}));
    EXPECT_EQ(merged.Get("a")->asInt(), 2);
    merged.find("n")->mutableObject().Set("k", 2);
    EXPECT_EQ(b.Get("n")->asObject().Get("k")->asInt(), 1);
}

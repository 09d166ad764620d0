/*
 * Checks how command-line tokens and keyed parameters become argument and option values. Most
 * tests build an Input with NewArgvInput or NewArrayInput, bind it to a definition from the helper
 * below, and compare the stored values as compact text. Bind has to come before the values are
 * read, because it hands the input its definition and parses the tokens. FirstArgument,
 * HasParameterOption and ParameterOption also run on an unbound input and scan the raw tokens, so
 * their answers can differ from the parsed ones. Error tests compare the message and also the
 * reported class, file and line.
 */
#include <gtest/gtest.h>

#include "tunnel/cli/input/Input.h"

namespace ravlin::cli {
namespace {

using A = InputArgument;
using O = InputOption;

// The result is dereferenced unchecked here and in opt, so pass only a name and mode that the
// constructor accepts.
ArgumentPtr arg(std::string name, int mode) { return *NewInputArgument(std::move(name), mode, ""); }
OptionPtr opt(std::string name, std::string shortcut, int mode) { return *NewInputOption(name, shortcut, mode, ""); }

// A definition like a command's: command and name arguments and a set of options of every kind.
std::shared_ptr<InputDefinition> definition(std::vector<ArgumentPtr> args = {arg("command", A::REQUIRED),
                                                                             arg("name", A::OPTIONAL)}) {
    // The order of the options matters: ValidateAndReadValues compares a listing of them that
    // follows this order. The shortcuts "v|vv|vvv" make -v, -vv and -vvv name the same option.
    return *NewInputDefinition(args, {
                                         opt("help", "h", 0),
                                         opt("verbose", "v|vv|vvv", 0),
                                         opt("env", "e", O::VALUE_OPTIONAL),
                                         opt("ansi", "", O::VALUE_NEGATABLE),
                                         opt("opt", "", O::VALUE_OPTIONAL | O::VALUE_IS_ARRAY),
                                         opt("output", "o", O::VALUE_REQUIRED),
                                         opt("quiet", "q", 0),
                                     });
}

// A compact text of a value, for comparing tables of results.
std::string show(const Value& v) {
    // Null is tested first and strings are quoted, so null, the empty string '' and the text
    // 'true' stay distinct from each other and from the boolean true.
    if (v.isNull()) return "null";
    if (auto b = v.get<bool>()) return *b ? "true" : "false";
    if (auto s = v.get<std::string>()) return "'" + *s + "'";
    // Lists recurse, so a null inside one shows as [null].
    if (auto l = v.get<ValueList>()) {
        std::string out = "[";
        for (std::size_t i = 0; i < l->size(); ++i) out += (i ? "," : "") + show((*l)[i]);
        return out + "]";
    }
    return phpToString(v);
}

// Entries follow the order of Keys(), so a comparison pins the order in which values were stored
// as well as the values themselves.
std::string given(const Values& values) {
    std::string out;
    for (const auto& key : values.Keys()) out += (out.empty() ? "" : " ") + key + "=" + show(*values.Get(key));
    return out;
}

// Rows cover where a value comes from. In "-qeval", q is a flag and e takes the remaining "val";
// in "-qe" nothing remains, so env is null. "--env" does not take a following "-v", while "--env="
// stores an empty string and leaves "next" to be the command. After "--", even "-b" is an
// argument.
TEST(ArgvInput, ParsesTokens) {
    struct Case {
        std::vector<std::string> tokens;
        std::string arguments, options;
    } cases[] = {
        {{"share", "site"}, "command='share' name='site'", ""},
        {{"a", "--", "-b"}, "command='a' name='-b'", ""},
        {{"-", "x"}, "command='-' name='x'", ""},
        {{"--env=", "next"}, "command='next'", "env=''"},
        {{"--env", "-v", "x"}, "command='x'", "env=null verbose=true"},
        {{"--env", "prod"}, "", "env='prod'"},
        {{"-e", "prod"}, "", "env='prod'"},
        {{"-eprod"}, "", "env='prod'"},
        {{"-vvv"}, "", "verbose=true"},
        {{"-qv", "x"}, "command='x'", "quiet=true verbose=true"},
        {{"-qeval"}, "", "quiet=true env='val'"},
        {{"-qe"}, "", "quiet=true env=null"},
        {{"--opt=a", "--opt=b"}, "", "opt=['a','b']"},
        {{"--opt"}, "", "opt=[null]"},
        {{"--no-ansi"}, "", "ansi=false"},
        {{"--ansi"}, "", "ansi=true"},
        {{"--output", ""}, "", "output=''"},
        {{"--output=x=y"}, "", "output='x=y'"},
        {{""}, "command=''", ""},
        {{"x", "--", "--help"}, "command='x' name='--help'", ""},
    };
    for (const auto& c : cases) {
        Input input = NewArgvInput(c.tokens);
        // A fresh definition for each row keeps the cases independent.
        auto ok = input.Bind(definition());
        // The failure text reads tokens[0], so a row needs at least one token, even if that token
        // is empty.
        ASSERT_TRUE(ok) << c.tokens[0] << ": " << ok.error().Message;
        EXPECT_EQ(given(input.arguments()), c.arguments) << c.tokens[0];
        EXPECT_EQ(given(input.options()), c.options) << c.tokens[0];
    }
}

TEST(ArgvInput, ArrayArgumentsCollectTheRest) {
    // The option stands between two array items to show that it does not end the array:
    // "--verbose" is taken out and "c" still joins "a" and "b".
    Input input = NewArgvInput({"run", "a", "b", "--verbose", "c"});
    ASSERT_TRUE(input.Bind(definition({arg("command", A::REQUIRED), arg("rest", A::IS_ARRAY)})));
    EXPECT_EQ(given(input.arguments()), "command='run' rest=['a','b','c']");
}

// The expected line tells apart failures that share a message: an unknown "-x" on its own reports
// 211, but inside the group "-vx" it reports 128. A command called "0" is left out of the message,
// as PHP treats that string as false. In a group, an unknown shortcut is named by its whole UTF-8
// character, or by the single byte when the text is not valid UTF-8.
TEST(ArgvInput, UserErrors) {
    struct Case {
        std::vector<std::string> tokens;
        std::vector<ArgumentPtr> args;
        std::string message;
        int line;
    } cases[] = {
        {{"share", "x", "y"},
         {arg("command", A::REQUIRED), arg("name", A::OPTIONAL)},
         "Too many arguments to \"share\" command, expected arguments \"name\".",
         199},
        {{"a", "b", "c"},
         {arg("first", A::OPTIONAL), arg("second", A::OPTIONAL)},
         "Too many arguments, expected arguments \"first\" \"second\".",
         199},
        {{"share", "x"}, {arg("command", A::REQUIRED)}, "No arguments expected for \"share\" command, got \"x\".", 199},
        {{"0", "x"}, {arg("command", A::REQUIRED)}, "No arguments expected, got \"x\".", 199},
        {{"x"}, {}, "No arguments expected, got \"x\".", 199},
        {{"--nope"}, {}, "The \"--nope\" option does not exist.", 226},
        {{"--no-ansi=1"}, {}, "The \"--no-ansi\" option does not accept a value.", 231},
        {{"--help=yes"}, {}, "The \"--help\" option does not accept a value.", 241},
        {{"--output"}, {}, "The \"--output\" option requires a value.", 257},
        {{"--output", "-v"}, {}, "The \"--output\" option requires a value.", 257},
        {{"-x"}, {}, "The \"-x\" option does not exist.", 211},
        {{"-vx"}, {}, "The \"-x\" option does not exist.", 128},
        {{"-v\xc3\xa9"}, {}, "The \"-\xc3\xa9\" option does not exist.", 128},
        {{"-v\xff"}, {}, "The \"-\xff\" option does not exist.", 128},
    };
    for (const auto& c : cases) {
        Input input = NewArgvInput(c.tokens);
        // Rows with {} define no arguments, so a plain token such as "x" is already one too many.
        // The option rows fail before arguments matter.
        auto result = input.Bind(definition(c.args));
        ASSERT_FALSE(result) << c.tokens[0];
        EXPECT_EQ(result.error().Message, c.message);
        EXPECT_EQ(result.error().Class, std::string(kConsoleExceptionPrefix) + "RuntimeException");
        EXPECT_EQ(result.error().File, "ArgvInput.php");
        EXPECT_EQ(result.error().Line, c.line) << c.message;
    }
    // Values stored before the failure stay.
    Input input = NewArgvInput({"-q", "--nope"});
    // "-q" is parsed before "--nope" fails, and Bind does not roll it back.
    EXPECT_FALSE(input.Bind(definition()));
    EXPECT_EQ(given(input.options()), "quiet=true");
}

TEST(Input, ValidateAndReadValues) {
    auto d = definition({arg("command", A::REQUIRED), arg("name", A::REQUIRED)});
    Input input = NewArgvInput({"share"});
    // Bind succeeds although "name" is required and absent; only Validate reports missing
    // arguments.
    ASSERT_TRUE(input.Bind(d));
    auto missing = input.Validate();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Message, "Not enough arguments (missing: \"name\").");
    EXPECT_EQ(missing.error().File, "Input.php");
    EXPECT_EQ(missing.error().Line, 69);
    Input none = NewArgvInput({});
    ASSERT_TRUE(none.Bind(d));
    // With several arguments missing, one error names them together, in definition order.
    EXPECT_EQ(none.Validate().error().Message, "Not enough arguments (missing: \"command, name\").");

    // A default-constructed Value is null.
    ASSERT_TRUE(input.SetArgument("name", Value()));
    EXPECT_TRUE(input.Validate());  // a key set to null counts as present
    EXPECT_TRUE(input.Argument("name")->isNull());
    // Reading and writing an unknown name report different lines: 91 and 100 for arguments, 127
    // and 140 for options.
    EXPECT_EQ(input.Argument("nope").error().Line, 91);
    EXPECT_EQ(input.SetArgument("nope", 1).error().Message, "The \"nope\" argument does not exist.");
    EXPECT_EQ(input.SetArgument("nope", 1).error().Line, 100);

    EXPECT_EQ(input.Option("nope").error().Line, 127);
    EXPECT_EQ(input.SetOption("nope", 1).error().Line, 140);
    // "--help" was not given, so this reads the default.
    EXPECT_EQ(*input.Option("help")->get<bool>(), false);
    ASSERT_TRUE(input.SetOption("env", "prod"));
    // Options() covers the whole definition, in its order, and fills in defaults: false for flags,
    // an empty list for opt, null for ansi and output. The lower-case options() used in the other
    // tests shows only what was stored.
    EXPECT_EQ(given(input.Options()), "help=false verbose=false env='prod' ansi=null opt=[] output=null quiet=false");
}

// Reading "no-ansi" gives the opposite of the value stored under "ansi". When neither form was
// given, the result stays null and is not turned into true.
TEST(Input, Negations) {
    struct Case {
        std::vector<std::string> tokens;
        std::string noAnsi;
    } cases[] = {{{"--no-ansi"}, "true"}, {{"--ansi"}, "false"}, {{}, "null"}};
    for (const auto& c : cases) {
        Input input = NewArgvInput(c.tokens);
        // Here {} is an empty argument list and not the default one, so the definition holds
        // options only.
        ASSERT_TRUE(input.Bind(definition({})));
        EXPECT_EQ(show(*input.Option("no-ansi")), c.noAnsi);
    }
    Input input = NewArgvInput({});
    ASSERT_TRUE(input.Bind(definition({})));
    // Writing through the negated name stores the opposite under "ansi". Unlike on reading, null
    // counts as false here, so ansi becomes true; "1" counts as true, so ansi becomes false.
    ASSERT_TRUE(input.SetOption("no-ansi", Value()));
    EXPECT_EQ(show(*input.Option("ansi")), "true");
    ASSERT_TRUE(input.SetOption("no-ansi", "1"));
    EXPECT_EQ(show(*input.Option("ansi")), "false");
}

TEST(Input, FirstArgumentOfTokens) {
    // A "-" with another token after it fails, as it has no character at offset 1. The first row
    // of the table below shows that "-" as the last token gives a plain "not found" instead.
    Input dash = NewArgvInput({"-", "x"});
    auto failure = dash.FirstArgument();
    ASSERT_FALSE(failure);
    EXPECT_EQ(failure.error().Class, "ErrorException");
    EXPECT_EQ(failure.error().Message, "Uninitialized string offset 1");
    EXPECT_EQ(failure.error().File, "ArgvInput.php");
    EXPECT_EQ(failure.error().Line, 283);

    // The found flag separates an empty first argument, which has text "" and found true, from
    // having no argument, which has the same text and found false.
    struct Case {
        std::vector<std::string> tokens;
        bool bind;
        std::string text;
        bool found;
    } cases[] = {
        {{"-"}, false, "", false},
        {{"0", "x"}, false, "0", true},
        {{"", "x"}, false, "", true},
        {{"--env", "prod", "share"}, false, "prod", true},  // unbound: the value looks like the command
        {{"--env", "prod", "share"}, true, "share", true},
        {{"-e", "prod", "share"}, true, "share", true},
        {{"--env=prod", "share"}, false, "share", true},
        {{"-v", "share"}, false, "share", true},
        {{"--verbose"}, false, "", false},
    };
    for (const auto& c : cases) {
        Input input = NewArgvInput(c.tokens);
        // Once bound, the input knows that env takes a value, so "prod" after "--env" or "-e" is
        // skipped and "share" is the first argument.
        if (c.bind) {
            ASSERT_FALSE(input.Bind(definition({})));  // too many arguments, but the options are bound
        }
        auto first = input.FirstArgument();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->text, c.text) << c.tokens[0];
        EXPECT_EQ(first->found, c.found) << c.tokens[0];
    }
}

// The last parameter decides whether the search stops at "--": "--late" is found with false and
// missed with true. A short name matches as a prefix, so "-v" is found in "-vvv". A long name has
// to match whole or up to "=", so "--environment" does not match "--env=prod".
TEST(Input, ParameterOptionsOfTokens) {
    Input input = NewArgvInput({"-vvv", "--env=prod", "-eprod", "--", "--late"});
    EXPECT_TRUE(input.HasParameterOption({"-v"}, false));
    EXPECT_TRUE(input.HasParameterOption({"--env"}, false));
    EXPECT_FALSE(input.HasParameterOption({"--environment"}, false));
    EXPECT_TRUE(input.HasParameterOption({"--late"}, false));
    EXPECT_FALSE(input.HasParameterOption({"--late"}, true));
    EXPECT_EQ(show(input.ParameterOption({"--env"}, "d", false)), "'prod'");
    // The value is read from the same token here, as "-eprod" holds both the shortcut and "prod".
    EXPECT_EQ(show(input.ParameterOption({"-e"}, "d", false)), "'prod'");
    EXPECT_EQ(show(input.ParameterOption({"--late"}, "d", true)), "'d'");

    Input split = NewArgvInput({"-e", "prod"});
    EXPECT_EQ(show(split.ParameterOption({"-e"}, Value(), false)), "'prod'");
    // An option that is present but has no token after it yields null, not the default "d".
    Input last = NewArgvInput({"x", "--env"});
    EXPECT_TRUE(last.ParameterOption({"--env"}, "d", false).isNull());
    // The following token is taken as it is, even when it starts with a dash. Bind decides
    // otherwise: for the same tokens it leaves env null and sets verbose.
    Input next = NewArgvInput({"--env", "-v"});
    EXPECT_EQ(show(next.ParameterOption({"--env"}, "d", false)), "'-v'");
    // An empty value after "=" counts as given, so the default is not used.
    Input empty = NewArgvInput({"--env="});
    EXPECT_EQ(show(empty.ParameterOption({"--env"}, "d", false)), "''");
}

TEST(ArrayInput, ParsesParameters) {
    // "--" ends the parsing, so the unknown "--nope" after it does no harm. "-vv" finds verbose
    // through its shortcut list, and its null value becomes true.
    Input input = NewArrayInput({{positionalKey, "share"},
                                 {"name", "site"},
                                 {"-vv", Value()},
                                 {"--env", "prod"},
                                 {"--no-ansi", "ignored"},
                                 {"--opt", "one"},
                                 {"--", Value()},
                                 {"--nope", 1}});
    ASSERT_TRUE(input.Bind(definition()));
    // The value given to "--no-ansi" is dropped and false is stored. A single value for opt stays
    // a plain string, whereas token input collects it into a list.
    EXPECT_EQ(given(input.options()), "verbose=true env='prod' ansi=false opt='one'");
    EXPECT_EQ(show(*input.Argument("name")), "'site'");
    EXPECT_EQ(input.arguments().Len(), 2u);  // the positional value counts, but no argument name reads it
    EXPECT_TRUE(input.Argument("command")->isNull());

    auto first = input.FirstArgument();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text, "share");
    EXPECT_TRUE(first->found);
    EXPECT_TRUE(input.HasParameterOption({"--env"}, false));
    // With true the search stops at "--", and "--nope" comes after it; with false it is found.
    EXPECT_FALSE(input.HasParameterOption({"--nope"}, true));
    EXPECT_TRUE(input.HasParameterOption({"--nope"}, false));
    EXPECT_EQ(show(input.ParameterOption({"--env"}, "d", false)), "'prod'");
    EXPECT_EQ(show(input.ParameterOption({"--nope"}, "d", true)), "'d'");

    // A positional value is reported under its index, so the first one appears as argument "0".
    struct Case {
        std::vector<Parameter> parameters;
        std::string shortClass, message;
        int line;
    } failures[] = {
        {{{"-x", 1}}, "InvalidOptionException", "The \"-x\" option does not exist.", 138},
        {{{"--nope", 1}}, "InvalidOptionException", "The \"--nope\" option does not exist.", 154},
        {{{"--output", Value()}}, "InvalidOptionException", "The \"--output\" option requires a value.", 167},
        {{{positionalKey, "x"}}, "InvalidArgumentException", "The \"0\" argument does not exist.", 186},
        {{{"what", "x"}}, "InvalidArgumentException", "The \"what\" argument does not exist.", 186},
    };
    for (const auto& c : failures) {
        Input bad = NewArrayInput(c.parameters);
        // With no arguments defined, both the positional value and the named "what" are unknown.
        auto result = bad.Bind(definition({}));
        ASSERT_FALSE(result) << c.message;
        EXPECT_EQ(result.error().Class, std::string(kConsoleExceptionPrefix) + c.shortClass);
        EXPECT_EQ(result.error().Message, c.message);
        EXPECT_EQ(result.error().File, "ArrayInput.php");
        EXPECT_EQ(result.error().Line, c.line);
    }
}

TEST(Input, ParseTokenOneAtATime) {
    Input input = NewArgvInput({});
    // Binding without tokens only supplies the definition that parseToken needs to look names up.
    ASSERT_TRUE(input.Bind(definition()));
    // parseToken returns whether later tokens may still be options. "--" turns that off, and
    // passing the result on makes "--help" a plain argument.
    auto flag = input.parseToken("--", true);
    ASSERT_TRUE(flag);
    EXPECT_FALSE(*flag);
    ASSERT_TRUE(input.parseToken("--help", *flag));
    EXPECT_EQ(given(input.arguments()), "command='--help'");
    EXPECT_TRUE(input.IsInteractive());
    input.SetInteractive(false);
    EXPECT_FALSE(input.IsInteractive());
}

}  // namespace
}  // namespace ravlin::cli

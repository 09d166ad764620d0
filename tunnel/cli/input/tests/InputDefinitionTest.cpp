#include <gtest/gtest.h>

#include "tunnel/cli/input/InputDefinition.h"

namespace ravlin::cli {
namespace {

using A = InputArgument;
using O = InputOption;

ArgumentPtr arg(std::string name, int mode, Value def = {}) {
    return *NewInputArgument(std::move(name), mode, "", def);
}
OptionPtr opt(std::string name, std::string shortcut, int mode, Value def = {}) {
    return *NewInputOption(std::move(name), std::move(shortcut), mode, "", def);
}

void expectFailure(const Exception& e, const std::string& shortClass, const std::string& message,
                   const std::string& file, int line) {
    EXPECT_EQ(e.Class, std::string(kConsoleExceptionPrefix) + shortClass);
    EXPECT_EQ(e.Message, message);
    EXPECT_EQ(e.File, file);
    EXPECT_EQ(e.Line, line);
    EXPECT_EQ(e.Code, 0);
}

TEST(InputArgument, ModesAndDefaults) {
    auto a = NewInputArgument("a", 0, "", {});
    ASSERT_TRUE(a);
    EXPECT_EQ((*a)->Mode, A::OPTIONAL);
    EXPECT_TRUE((*a)->Default.isNull());

    expectFailure(NewInputArgument("a", 8, "").error(), "InvalidArgumentException", "Argument mode \"8\" is not valid.",
                  "InputArgument.php", 65);
    expectFailure(NewInputArgument("a", -1, "").error(), "InvalidArgumentException",
                  "Argument mode \"-1\" is not valid.", "InputArgument.php", 65);
    expectFailure(NewInputArgument("a", A::REQUIRED, "", "x").error(), "LogicException",
                  "Cannot set a default value except for InputArgument::OPTIONAL mode.", "InputArgument.php", 107);
    EXPECT_TRUE(NewInputArgument("a", A::REQUIRED | A::OPTIONAL, "", {}));

    auto list = NewInputArgument("l", A::OPTIONAL | A::IS_ARRAY, "", {});
    ASSERT_TRUE(list);
    ASSERT_NE((*list)->Default.get<ValueList>(), nullptr);
    EXPECT_TRUE((*list)->Default.get<ValueList>()->empty());
    for (Value bad : {Value("x"), Value(TextList{"x"})}) {
        expectFailure(NewInputArgument("l", A::IS_ARRAY, "", bad).error(), "LogicException",
                      "A default value for an array argument must be an array.", "InputArgument.php", 114);
    }
}

TEST(InputOption, NamesShortcutsAndModes) {
    EXPECT_EQ(opt("--env", "", O::VALUE_OPTIONAL)->Name, "env");
    for (std::string name : {"", "--", "0", "--0"}) {
        expectFailure(NewInputOption(name, "", 0, "").error(), "InvalidArgumentException",
                      "An option name cannot be empty.", "InputOption.php", 79);
    }
    struct Case {
        std::string in, out;
    } shortcuts[] = {{"-q|-Q", "q|Q"}, {"a||b", "a|b"}, {"-a|-b", "a|b"}, {"--v|vv", "v|vv"}, {"v|", "v"}, {"", ""}};
    for (const auto& c : shortcuts) EXPECT_EQ(opt("x", c.in, 0)->Shortcut, c.out) << c.in;
    for (std::string bad : {"-", "|", "--|-"}) {
        expectFailure(NewInputOption("x", bad, 0, "").error(), "InvalidArgumentException",
                      "An option shortcut cannot be empty.", "InputOption.php", 95);
    }
    expectFailure(NewInputOption("x", "", 32, "").error(), "InvalidArgumentException",
                  "Option mode \"32\" is not valid.", "InputOption.php", 102);
    expectFailure(NewInputOption("x", "", O::VALUE_IS_ARRAY, "").error(), "InvalidArgumentException",
                  "Impossible to have an option mode VALUE_IS_ARRAY if the option does not accept a value.",
                  "InputOption.php", 113);
    expectFailure(NewInputOption("x", "", O::VALUE_NEGATABLE | O::VALUE_REQUIRED, "").error(),
                  "InvalidArgumentException",
                  "Impossible to have an option mode VALUE_NEGATABLE if the option also accepts a value.",
                  "InputOption.php", 116);
    auto array = opt("x", "", O::VALUE_REQUIRED | O::VALUE_IS_ARRAY);
    EXPECT_TRUE(array->Default.get<ValueList>() && array->Default.get<ValueList>()->empty());
    EXPECT_TRUE(NewInputOption("x", "", O::VALUE_NONE | O::VALUE_REQUIRED, ""));

    EXPECT_EQ(*opt("x", "", 0)->Default.get<bool>(), false);
    EXPECT_TRUE(opt("x", "", O::VALUE_NEGATABLE)->Default.isNull());
    expectFailure(NewInputOption("x", "", O::VALUE_NONE, "", true).error(), "LogicException",
                  "Cannot set a default value when using InputOption::VALUE_NONE mode.", "InputOption.php", 194);
    expectFailure(NewInputOption("x", "", O::VALUE_OPTIONAL | O::VALUE_IS_ARRAY, "", "a").error(), "LogicException",
                  "A default value for an array option must be an array.", "InputOption.php", 201);

    // equals ignores the description and the VALUE_NONE bit.
    auto a = *NewInputOption("x", "s", O::VALUE_NONE | O::VALUE_NEGATABLE, "one");
    auto b = *NewInputOption("x", "s", O::VALUE_NEGATABLE, "two");
    EXPECT_TRUE(a->equals(*b));
    EXPECT_FALSE(a->equals(*opt("x", "t", O::VALUE_NEGATABLE)));
    EXPECT_FALSE(opt("x", "", O::VALUE_OPTIONAL, "a")->equals(*opt("x", "", O::VALUE_OPTIONAL, "b")));
}

TEST(InputDefinition, ArgumentOrderRules) {
    InputDefinition d;
    ASSERT_TRUE(d.AddArgument(arg("a", A::REQUIRED)));
    expectFailure(d.AddArgument(arg("a", A::OPTIONAL)).error(), "LogicException",
                  "An argument with name \"a\" already exists.", "InputDefinition.php", 100);
    ASSERT_TRUE(d.AddArgument(arg("b", A::OPTIONAL)));
    expectFailure(d.AddArgument(arg("c", A::REQUIRED)).error(), "LogicException",
                  "Cannot add a required argument \"c\" after an optional one \"b\".", "InputDefinition.php", 108);
    ASSERT_TRUE(d.AddArgument(arg("list", A::IS_ARRAY)));
    expectFailure(d.AddArgument(arg("d", A::OPTIONAL)).error(), "LogicException",
                  "Cannot add a required argument \"d\" after an array argument \"list\".", "InputDefinition.php", 104);
    EXPECT_EQ(d.ArgumentNames(), (std::vector<std::string>{"a", "b", "list"}));
    EXPECT_EQ(d.ArgumentRequiredCount(), 1);

    // SetArguments keeps what it added before a failure and leaves options alone.
    ASSERT_TRUE(d.AddOption(opt("o", "", 0)));
    EXPECT_FALSE(d.SetArguments({arg("x", A::OPTIONAL), arg("y", A::REQUIRED)}));
    EXPECT_EQ(d.ArgumentNames(), (std::vector<std::string>{"x"}));
    EXPECT_TRUE(d.HasOption("o"));
}

TEST(InputDefinition, OptionRegistration) {
    InputDefinition d;
    auto verbose = opt("verbose", "v|vv|vvv", 0);
    ASSERT_TRUE(d.AddOption(verbose));
    ASSERT_TRUE(d.AddOption(verbose));  // the same record again
    EXPECT_EQ(d.OptionNames(), (std::vector<std::string>{"verbose"}));
    expectFailure(d.AddOption(opt("verbose", "", O::VALUE_OPTIONAL)).error(), "LogicException",
                  "An option named \"verbose\" already exists.", "InputDefinition.php", 220);
    expectFailure(d.AddOption(opt("view", "v", 0)).error(), "LogicException",
                  "An option with shortcut \"v\" already exists.", "InputDefinition.php", 229);
    EXPECT_EQ(d.ShortcutToName("vv"), (std::pair<std::string, bool>{"verbose", true}));
    EXPECT_EQ(d.OptionForShortcut("vvv").first, verbose);
    EXPECT_FALSE(d.OptionForShortcut("x").second);

    InputDefinition n1;
    ASSERT_TRUE(n1.AddOption(opt("ansi", "", O::VALUE_NEGATABLE)));
    EXPECT_EQ(n1.NegationToName("no-ansi"), (std::pair<std::string, bool>{"ansi", true}));
    expectFailure(n1.AddOption(opt("no-ansi", "", 0)).error(), "LogicException",
                  "An option named \"no-ansi\" already exists.", "InputDefinition.php", 223);

    InputDefinition n2;
    ASSERT_TRUE(n2.AddOption(opt("no-ansi", "", 0)));
    expectFailure(n2.AddOption(opt("ansi", "a", O::VALUE_NEGATABLE)).error(), "LogicException",
                  "An option named \"no-ansi\" already exists.", "InputDefinition.php", 244);
    EXPECT_TRUE(n2.HasOption("ansi"));  // left registered, with its shortcut
    EXPECT_TRUE(n2.HasShortcut("a"));
    EXPECT_FALSE(n2.HasNegation("no-ansi"));

    Values defaults = d.optionDefaults();
    EXPECT_EQ(defaults.Keys(), (std::vector<std::string>{"verbose"}));
    EXPECT_EQ(*defaults.Get("verbose")->get<bool>(), false);

    auto made = NewInputDefinition({arg("a", A::REQUIRED)}, {verbose, opt("verbose", "", O::VALUE_OPTIONAL)});
    EXPECT_FALSE(made);
}

TEST(InputDefinition, Synopsis) {
    auto d = NewInputDefinition(
        {arg("command", A::REQUIRED)},
        {opt("help", "h", 0), opt("ansi", "", O::VALUE_NEGATABLE), opt("env", "", O::VALUE_OPTIONAL)});
    ASSERT_TRUE(d);
    EXPECT_EQ((*d)->Synopsis(false), "[-h|--help] [--ansi|--no-ansi] [--env [ENV]] [--] <command>");
    EXPECT_EQ((*d)->Synopsis(true), "[options] [--] <command>");

    auto nested = NewInputDefinition({arg("a", A::OPTIONAL), arg("b", A::IS_ARRAY)}, {});
    EXPECT_EQ((*nested)->Synopsis(false), "[<a> [<b>...]]");
    auto onlyOptions = NewInputDefinition({}, {opt("v", "v|vv|vvv", 0), opt("über", "", O::VALUE_REQUIRED)});
    EXPECT_EQ((*onlyOptions)->Synopsis(false), "[-v|vv|vvv|--v] [--über üBER]");
    EXPECT_EQ(InputDefinition().Synopsis(false), "");
    auto required = NewInputDefinition({arg("a", A::REQUIRED), arg("rest", A::REQUIRED | A::IS_ARRAY)}, {});
    EXPECT_EQ((*required)->Synopsis(true), "<a> <rest>...");
}

}  // namespace
}  // namespace ravlin::cli

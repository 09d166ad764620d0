#include "tunnel/cli/application/Command.h"

#include <gtest/gtest.h>

using namespace ravlin::cli;

namespace {

CommandPtr compiled(const std::string& signature, const std::string& description = "") {
    auto command = std::make_shared<Command>();
    command->Signature = signature;
    command->Description = description;
    return command;
}

std::vector<std::string> texts(const Value& value) {
    std::vector<std::string> out;
    for (const auto& v : *value.get<ValueList>()) out.push_back(*v.get<std::string>());
    return out;
}

}  // namespace

TEST(Command, NamesAliasesAndHiddenFlag) {
    auto plain = compiled("make:plugin");
    ASSERT_FALSE(plain->compile());
    EXPECT_EQ(plain->Name(), "make:plugin");
    EXPECT_TRUE(plain->definition->ArgumentNames().empty());
    EXPECT_TRUE(plain->definition->OptionNames().empty());
    EXPECT_TRUE(plain->quandor);

    auto hidden = compiled("|internal|i {x?}");
    ASSERT_FALSE(hidden->compile());
    EXPECT_EQ(hidden->name, "internal");
    EXPECT_TRUE(hidden->hidden);
    EXPECT_EQ(hidden->aliases, std::vector<std::string>{"i"});

    auto twice = compiled("name|a|a");
    ASSERT_FALSE(twice->compile());
    EXPECT_EQ(twice->aliases, std::vector<std::string>{"a"});
    EXPECT_FALSE(twice->hidden);

    auto replaced = compiled("name|a");
    replaced->Aliases = std::vector<std::string>{"b", "c"};
    ASSERT_FALSE(replaced->compile());
    EXPECT_EQ(replaced->aliases, (std::vector<std::string>{"b", "c"}));
}

TEST(Command, InvalidNamesAndSignatures) {
    for (std::string name : {"a::b", ":a", "a:", "bad|x::y"}) {
        auto command = compiled(name);
        auto e = command->compile();
        ASSERT_TRUE(e) << name;
        EXPECT_EQ(e->Class, "Symfony\\Component\\Console\\Exception\\InvalidArgumentException");
        EXPECT_EQ(e->File, "Command.php");
        EXPECT_EQ(e->Line, 730);
        EXPECT_TRUE(e->Message.starts_with("Command name \"")) << e->Message;
        // The failure stays with the command.
        EXPECT_EQ(command->compile()->Message, e->Message);
        EXPECT_EQ(command->Name(), "");
    }
    EXPECT_FALSE(compiled("a:b:c")->compile());
    EXPECT_EQ(compiled("a::b")->compile()->Message, "Command name \"a::b\" is invalid.");

    for (std::string empty : {"", " \t\n"}) {
        auto e = compiled(empty)->compile();
        ASSERT_TRUE(e);
        EXPECT_EQ(e->Class, "InvalidArgumentException");
        EXPECT_EQ(e->Message, "Unable to determine command name from signature.");
        EXPECT_EQ(e->File, "Parser.php");
        EXPECT_EQ(e->Line, 41);
    }
}

TEST(Command, ArgumentForms) {
    auto c = compiled("cmd {  host? : The host  } {strict?: x} {names=*a, b,c} {rest?*} {first=one}");
    // "strict?: x" has no white space before the colon: one required argument named by the whole text, which then
    // cannot follow optional ones.
    auto e = c->compile();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Message, "Cannot add a required argument \"strict?: x\" after an optional one \"host\".");

    auto d = compiled("cmd {req} {host? : The host} {first=one} {rest?*}");
    ASSERT_FALSE(d->compile());
    auto host = d->definition->Argument("host");
    EXPECT_EQ(host->Mode, InputArgument::OPTIONAL);
    EXPECT_EQ(host->Description, "The host");
    EXPECT_EQ(d->definition->Argument("req")->Mode, InputArgument::REQUIRED);
    EXPECT_EQ(*d->definition->Argument("first")->Default.get<std::string>(), "one");
    EXPECT_EQ(d->definition->Argument("rest")->Mode, InputArgument::IS_ARRAY);

    auto arrays = compiled("cmd {names=*a, b,c,  d}");
    ASSERT_FALSE(arrays->compile());
    auto names = arrays->definition->Argument("names");
    EXPECT_EQ(names->Mode, InputArgument::IS_ARRAY);
    EXPECT_EQ(texts(names->Default), (std::vector<std::string>{"a", "b", "c", " d"}));

    auto required = compiled("cmd {files*}");
    ASSERT_FALSE(required->compile());
    EXPECT_EQ(required->definition->Argument("files")->Mode, InputArgument::IS_ARRAY | InputArgument::REQUIRED);

    auto glued = compiled("cmd {host?: x}");
    ASSERT_FALSE(glued->compile());
    ASSERT_EQ(glued->definition->ArgumentNames(), std::vector<std::string>{"host?: x"});
    EXPECT_EQ(glued->definition->Argument("host?: x")->Mode, InputArgument::REQUIRED);
    EXPECT_EQ(glued->definition->Argument("host?: x")->Description, "");
}

TEST(Command, OptionForms) {
    auto c = compiled("cmd {--f|format=json : The format} {--tags=*a, b} {--flag} {--value=} {--list=*} {---dashes}");
    ASSERT_FALSE(c->compile());
    auto format = c->definition->Option("format");
    EXPECT_EQ(format->Shortcut, "f");
    EXPECT_EQ(format->Mode, InputOption::VALUE_OPTIONAL);
    EXPECT_EQ(*format->Default.get<std::string>(), "json");
    EXPECT_EQ(format->Description, "The format");
    auto tags = c->definition->Option("tags");
    EXPECT_EQ(tags->Mode, InputOption::VALUE_OPTIONAL | InputOption::VALUE_IS_ARRAY);
    EXPECT_EQ(texts(tags->Default), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(c->definition->Option("flag")->Mode, InputOption::VALUE_NONE);
    EXPECT_EQ(c->definition->Option("value")->Mode, InputOption::VALUE_OPTIONAL);
    EXPECT_TRUE(c->definition->Option("value")->Default.isNull());
    EXPECT_EQ(c->definition->Option("list")->Mode, InputOption::VALUE_OPTIONAL | InputOption::VALUE_IS_ARRAY);
    EXPECT_TRUE(c->definition->HasOption("dashes"));
}

// The tokens between braces, however they are spaced, nested or broken over lines: names as the pattern
// /\{\s*(.*?)\s*\}/ reads them (a "." never crosses a line break, white space may).
TEST(Command, BraceTokensWhateverTheirSpacing) {
    struct Case {
        std::string signature;
        std::vector<std::string> arguments;
        std::vector<std::string> options;
    };
    const std::vector<Case> cases{
        {"c {a} {b?}", {"a", "b"}, {}},
        {"c {  a \t}{b}", {"a", "b"}, {}},
        {"c {a{b} {c}", {"a{b", "c"}, {}},
        {"c {a} {--x : The x} {b", {"a"}, {"x"}},
        {"c {a}}{b}", {"a", "b"}, {}},
        {"c {a\n} {b}", {"a", "b"}, {}},
        {"c {a\nb} {c}", {"c"}, {}},
        {"c {\n  a\n}\n{--y=}", {"a"}, {"y"}},
        {"c", {}, {}},
    };
    // A trailing line break changes no token and has the pattern read the signature: both readings agree.
    for (const Case& c : cases)
        for (const std::string& signature : {c.signature, c.signature + "\n"}) {
            auto parsed = ParseSignature(signature);
            ASSERT_TRUE(parsed) << signature;
            std::vector<std::string> arguments, options;
            for (const auto& argument : parsed->arguments) arguments.push_back(argument->Name);
            for (const auto& option : parsed->options) options.push_back(option->Name);
            EXPECT_EQ(arguments, c.arguments) << signature;
            EXPECT_EQ(options, c.options) << signature;
        }
}

TEST(Command, DescriptionAndHelpOfZeroAreAbsent) {
    auto c = compiled("cmd", "0");
    c->Help = "0";
    ASSERT_FALSE(c->compile());
    EXPECT_EQ(c->description, "");
    EXPECT_EQ(c->help, "");
}

TEST(Command, TunnelCommandTable) {
    auto commands = Commands();
    ASSERT_EQ(commands.size(), 18u);
    std::vector<std::string> names;
    for (auto& c : commands) {
        ASSERT_FALSE(c->compile()) << c->Signature;
        names.push_back(c->name);
        EXPECT_FALSE(c->Handler);
        EXPECT_EQ(c->hidden, c->name == "share-cwd");
        for (const auto& o : c->definition->OptionNames()) {
            auto option = c->definition->Option(o);
            EXPECT_TRUE(option->Mode == InputOption::VALUE_NONE || option->Mode == InputOption::VALUE_OPTIONAL);
            if (option->AcceptValue()) {
                EXPECT_TRUE(option->Default.isNull());
            }
        }
        for (const auto& a : c->definition->ArgumentNames())
            EXPECT_EQ(c->definition->Argument(a)->IsRequired(), a == "host" ? c->name == "share" : a == "port");
    }
    EXPECT_EQ(names.front(), "default-domain:clear");
    EXPECT_EQ(names[14], "share");
    EXPECT_EQ(names.back(), "token");
    EXPECT_EQ(commands[4]->description, "Displays the current configuration for Ravlin.");
    EXPECT_EQ(commands[13]->definition->OptionNames().size(), 11u);
}

TEST(Command, SynopsisHasNoGlobalOptions) {
    auto commands = Commands();
    auto& sharePort = commands[16];
    EXPECT_EQ(sharePort->Synopsis(false),
              "share-port [--auth [AUTH]] [--server [SERVER]] [--server-host [SERVER-HOST]] [--server-port "
              "[SERVER-PORT]] [--] <port>");
    EXPECT_EQ(sharePort->Synopsis(true), "share-port [options] [--] <port>");
    EXPECT_EQ(commands[2]->Synopsis(true), "make:plugin");
}

TEST(Command, SplitCommandName) {
    auto split = splitCommandName("|a|b|c|b");
    EXPECT_EQ(split.name, "a");
    EXPECT_TRUE(split.hidden);
    EXPECT_EQ(split.aliases, (std::vector<std::string>{"b", "c"}));
    auto lone = splitCommandName("|");
    EXPECT_EQ(lone.name, "");
    EXPECT_TRUE(lone.hidden);
    EXPECT_FALSE(splitCommandName("x").hidden);
}

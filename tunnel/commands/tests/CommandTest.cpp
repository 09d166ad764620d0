// The command record's helpers and the entry's pre-parsed options, in process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tests/support/TempHome.h"
#include "tunnel/client/sharing/Client.h"
#include "tunnel/commands/Bridge.h"
#include "tunnel/commands/Entry.h"
#include "tunnel/commands/tests/support/FakeInput.h"

namespace ravlin::commands {
namespace {

using plix::testing::makeTempDir;
using plix::testing::readFile;
using plix::testing::writeFile;

using testing::FakeInput;

// With this input, throwError leaves as cli::thrownException carrying the class, message, file and
// line. With the plain FakeInput the same call ends in raisedError instead, so the choice of input
// decides which of the two ways out a test takes.
struct ThrowingInput : FakeInput, thrower {
    [[noreturn]] void ThrowException(cli::Exception e) override { throw cli::thrownException(std::move(e)); }
};

// A command record on a captured, undecorated output and a runtime over the loaded configuration.
struct Fixture {
    // Both the command's output and the runtime's Stdout append here through one stream, so a test
    // sees the two in the order they were written. Clear it before comparing a later step exactly.
    std::string written;
    FakeInput input;
    // The runtime keeps a bare pointer to this configuration, so the fixture has to own it for as
    // long as the runtime is in use. Tests that change settings through it change what the runtime
    // reads.
    std::unique_ptr<app::Config> config;
    app::Runtime rt;
    Command command;
    std::map<std::string, std::string> server;

    // The lambdas set up here capture this, and the command holds pointers to the input and
    // runtime members. A fixture must therefore stay where it was built: a copy or a move would
    // leave those pointers aimed at the old object.
    explicit Fixture(const std::string& home) {
        // The home is given twice on purpose. The Environment below serves the loading of the
        // configuration, while this map is what the runtime asks later. Clearing the map after
        // construction gives a command with a loaded configuration but no home.
        server["HOME"] = home;
        config::Environment env;
        env.Set("HOME", home);
        auto loaded = app::LoadConfig(env, "");
        config = std::move(loaded.config);
        auto formatter =
            std::make_shared<console::Formatter>(console::NewFormatter(false, console::ColorMode::Ansi4, false));
        console::Stream stream = [this](std::string_view text) { written += text; };
        command.Out = std::make_shared<console::Output>(stream, console::VerbosityNormal, formatter);
        rt.Config = config.get();
        // The map is searched at the time of the call, not copied, so a test can add or remove
        // server variables after the fixture is built. A name that is not in it gives nullopt,
        // which differs from a variable set to empty text.
        rt.Server = [this](std::string_view name) -> std::optional<std::string> {
            auto it = server.find(std::string(name));
            if (it == server.end()) return std::nullopt;
            return it->second;
        };
        // Answering nothing for every name keeps lookups made through this hook independent of the
        // environment the test program was started in.
        rt.Getenv = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
        rt.Stdout = stream;
        // This is a borrowed pointer to the output that command.Out owns. If a test replaced
        // command.Out, this would have to be set again.
        rt.Termwind.Output = command.Out.get();
        command.In = &input;
        command.RT = &rt;
    }
};

// Among texts, the empty one and exactly "0" are false; "0.0", "00" and a single space are true
// because the text is not read as a number. A list counts by its size and not its contents, so a
// list holding just false is true.
TEST(CommandHelpers, TruthyIsPhpsBooleanCast) {
    php::Object empty, filled{{"a", 1}};
    const std::pair<php::Value, bool> cases[] = {
        {php::Value(), false},
        {false, false},
        {0, false},
        {0.0, false},
        {"", false},
        {"0", false},
        {php::List{}, false},
        {empty, false},
        {php::Value::AbsentObject(), false},
        {"0.0", true},
        {"00", true},
        {" ", true},
        {"false", true},
        {php::List{false}, true},
        {filled, true},
        {-1, true},
        {0.5, true},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(truthy(value), expected) << php::ToString(value);
}

// A false value becomes empty text without an error, and a refused value also comes back as empty
// text, but with one. A caller therefore has to look at the error and cannot tell a failure from
// the text. Lists and objects are both named "array" in the message, as PHP has one type for them.
TEST(CommandHelpers, StringArgumentCoercesScalarsAndNamesWhatItRefuses) {
    const std::string prefix = "Ravlin\\Demo::set(): Argument #1 ($name) must be of type string, ";
    const std::tuple<php::Value, std::string, std::string> cases[] = {
        {"text", "text", ""},
        {5, "5", ""},
        {true, "1", ""},
        {false, "", ""},
        {1.5, "1.5", ""},
        {php::Value(), "", "null given"},
        {php::List{"a"}, "", "array given"},
        {php::Object{{"k", 1}}, "", "array given"},
    };
    for (const auto& [value, text, failure] : cases) {
        auto [coerced, err] = stringArgument("Ravlin\\Demo::set", "name", value);
        EXPECT_EQ(coerced, text);
        // An empty failure column means the value must be accepted; the exception checks below are
        // then skipped, since there is no error to read.
        if (failure.empty()) {
            EXPECT_FALSE(err);
            continue;
        }
        ASSERT_TRUE(err);
        auto e = consoleException(*err);
        EXPECT_EQ(e.Class, "TypeError");
        EXPECT_EQ(e.Message, prefix + failure);
    }
}

// A key is first looked up as it stands and split at its dots only when that finds nothing. With
// "a.b" set to 1 and "b" inside "a" set to 2, asking for "a.b" gives 1.
TEST(CommandHelpers, ArrGetPrefersTheWholeKeyAndFollowsCanonicalIndexes) {
    php::Value both = php::Object{{"a.b", 1}, {"a", php::Object{{"b", 2}}}};
    EXPECT_EQ(arrGet(both, "a.b"), php::Value(1));
    php::Value servers =
        php::Object{{"servers", php::List{php::Object{{"key", "eu-1"}}, php::Object{{"key", "us-1"}}}}};
    EXPECT_EQ(arrGet(servers, "servers.0.key"), php::Value("eu-1"));
    EXPECT_EQ(arrGet(servers, "servers.1.key"), php::Value("us-1"));
    // The list has two entries, so index 2 is past its end. "00", "-1" and "+1" are not the plain
    // spelling of an index and find nothing, although a number parser would take them.
    // "servers.0.key.x" tries to step into the text "eu-1", which also gives null.
    for (const char* missing : {"servers.00.key", "servers.-1.key", "servers.+1.key", "servers.2.key",
                                "servers.0.key.x", "nothing", "servers.x"})
        EXPECT_TRUE(arrGet(servers, missing).isNull()) << missing;
    // A list reads as an array keyed by its indexes.
    EXPECT_EQ(arrGet(php::List{"x", "y"}, "1"), php::Value("y"));
    // Text is not indexed by character here: key "0" of "text" is null rather than "t".
    EXPECT_TRUE(arrGet("text", "0").isNull());
}

// A null member still yields an empty cell, so the record's four members give four cells and later
// columns do not shift left. Null, text or a number is no row at all and yields no cells.
TEST(CommandHelpers, CellsAndValuesOfRecordsListsAndEverythingElse) {
    php::Value record = php::Object{{"name", "eu-1"}, {"port", 443}, {"pro", true}, {"none", php::Value()}};
    EXPECT_EQ(cells(record), (std::vector<std::string>{"eu-1", "443", "1", ""}));
    EXPECT_EQ(cells(php::List{1.5, "a"}), (std::vector<std::string>{"1.5", "a"}));
    EXPECT_TRUE(cells(php::Value()).empty());
    EXPECT_TRUE(cells("plain").empty());
    EXPECT_EQ(values(record).size(), 4u);
    EXPECT_TRUE(values(7).empty());
}

// Covers how a line passes through style and verbosity, how an option given without a value
// differs from one not given, and which values lineValue refuses.
TEST(CommandHelpers, LineOptionAndLineValue) {
    Fixture f(makeTempDir("home"));
    f.command.line("<b>as is</b>");
    f.command.line("broken", "error");
    // The fixture's output is at normal verbosity, so a line that asks for verbose is dropped; the
    // comparison below would show it otherwise.
    f.command.line("hidden", "", console::VerbosityVerbose);
    // Undecorated: the error style is applied (and so removed), a tag the formatter does not know stays.
    EXPECT_EQ(f.written, "<b>as is</b>\nbroken\n");

    // The second half of the pair tells whether the option is there. "json" with an empty value
    // gives an empty text and true, while the absent "server" gives an empty text and false. The
    // number 8080 comes back as text.
    f.input.options = {{"json", ""}, {"port", 8080}};
    EXPECT_EQ(f.command.option("json"), (std::pair<std::string, bool>{"", true}));
    EXPECT_EQ(f.command.option("port"), (std::pair<std::string, bool>{"8080", true}));
    EXPECT_EQ(f.command.option("server"), (std::pair<std::string, bool>{"", false}));

    f.written.clear();
    // A false result means no error. The number 12 is written as text with a line end, while null
    // is refused with the message PHP's own type check would give.
    EXPECT_FALSE(f.command.lineValue(12));
    EXPECT_EQ(f.written, "12\n");
    auto err = f.command.lineValue(php::Value());
    ASSERT_TRUE(err);
    EXPECT_EQ(consoleException(*err).Message,
              "Corvantine\\Console\\OutputStyle::writeln(): Argument #1 ($messages) must be of type "
              "Traversable|array|string, null given");
}

// With no prompter set, a question cannot be put to anyone, so the call returns at once. A select
// without a default gives empty text, and so does a required text: its second argument is the
// placeholder, not a default, and being required does not turn the missing answer into an error
// here.
TEST(CommandHelpers, WithoutPrompterEachQuestionGivesItsDefault) {
    Fixture f(makeTempDir("home"));
    const std::vector<Option> options{{"a", "A"}, {"b", "B"}};
    EXPECT_TRUE(f.command.confirm("Sure?", true).first);
    EXPECT_EQ(f.command.selectOption("Which?", options, "b").first, "b");
    EXPECT_EQ(f.command.selectOption("Which?", options, std::nullopt).first, "");
    EXPECT_EQ(f.command.multiselect("Which?", options, {"a"}).first, std::vector<std::string>{"a"});
    EXPECT_EQ(f.command.text("Name", "x", true).first, "");
    // The counter shows that spin runs its work once and hands back that run's value. A second run
    // would leave 2 here, which matters for work with side effects.
    int runs = 0;
    EXPECT_EQ(f.command.spin("Working", [&] { return php::Value(++runs); }), php::Value(1));
    EXPECT_EQ(runs, 1);
    // Without a bridge a nested command gives nothing and no error.
    auto [output, err] = f.command.tolvane("default-server free");
    EXPECT_EQ(output, "");
    EXPECT_FALSE(err);
}

// An error can hold a console exception, a plain exception with file and line, or just text. The
// first is passed on unchanged, the second keeps its class, message and place, and bare text
// becomes class "Exception" with no file.
TEST(CommandHelpers, ThrowRaisesThroughTheInputOrUnwindsItself) {
    Fixture f(makeTempDir("home"));
    ThrowingInput raising;
    f.command.In = &raising;
    const std::pair<Error, cli::Exception> cases[] = {
        {Error(cli::Exception{"Symfony\\Component\\Console\\Exception\\RuntimeException", "kept", 0, "A.php", 3}),
         cli::Exception{"Symfony\\Component\\Console\\Exception\\RuntimeException", "kept", 0, "A.php", 3}},
        {Error(Exception{"TypeError", "bad", "helpers.php", 108}),
         cli::Exception{"TypeError", "bad", 0, "helpers.php", 108}},
        {Error("plain failure"), cli::Exception{"Exception", "plain failure"}},
    };
    for (const auto& [error, expected] : cases) {
        try {
            f.command.throwError(error);
        } catch (const cli::thrownException& thrown) {
            EXPECT_EQ(thrown.exception().Class, expected.Class);
            EXPECT_EQ(thrown.exception().Message, expected.Message);
            EXPECT_EQ(thrown.exception().File, expected.File);
            EXPECT_EQ(thrown.exception().Line, expected.Line);
        }
    }
    // The plain input does not raise a framework exception, so throwError unwinds with its own
    // raisedError. Code that catches just cli::thrownException would miss this one.
    f.command.In = &f.input;
    EXPECT_THROW(f.command.throwError(Error("no framework")), raisedError);
}

TEST(CommandHelpers, EditConfigNeedsAHome) {
    Fixture f(makeTempDir("home"));
    // Removing the home after the configuration was loaded shows that editConfig looks it up when
    // it runs, through the runtime's Server hook. It reports the missing home as an error instead
    // of choosing some other place to write.
    f.server.clear();
    auto err = f.command.editConfig({{"default_server", "eu-1"}});
    ASSERT_TRUE(err);
    auto e = consoleException(*err);
    EXPECT_EQ(e.Class, "RuntimeException");
    EXPECT_EQ(e.Message,
              "There is no home directory (HOME or USERPROFILE) to keep the configuration in. Set "
              "RAVLIN_CONFIG_FILE to the file to use.");
}

// The edit goes to the file in the home folder, but a project file in the current directory has
// the last word. The test changes two settings of which the project file sets one, so a warning is
// expected for default_server and none for default_domain.
TEST(CommandHelpers, EditConfigWritesTheUserFileAndNamesTheProjectFileThatOverridesIt) {
    std::string home = makeTempDir("home");
    Fixture f(home);
    std::string project = makeTempDir("project");
    writeFile(project + "/ravlin.yml", "default_server: us-2\n");
    // The current directory belongs to the whole test process, so it is remembered here and put
    // back right after the edit. That has to come before the first ASSERT, which would return
    // early and leave later tests in the project folder.
    std::string before = std::filesystem::current_path();
    std::filesystem::current_path(project);
    auto err = f.command.editConfig({{"default_server", php::Value(), true}, {"default_domain", "share.test"}});
    std::filesystem::current_path(before);
    ASSERT_FALSE(err) << err->text();
    EXPECT_NE(readFile(home + "/.ravlin/config.yml").find("default_domain:"), std::string::npos)
        << readFile(home + "/.ravlin/config.yml");
    // The removal is overridden by the project file; the domain is not.
    EXPECT_NE(f.written.find("ravlin.yml in this directory sets default_server to us-2, which overrides this here."),
              std::string::npos)
        << f.written;
    EXPECT_EQ(f.written.find("sets default_domain"), std::string::npos);
}

// What decides is the content after the edit, not the setting being edited: changing
// default_server in a file that already holds a token also tightens its mode. A file without a
// token keeps the 0644 it had.
TEST(CommandHelpers, AFileThatHoldsTheTokenIsTheOwnersAlone) {
    struct Case {
        std::string name;
        std::string before;
        std::vector<config::Change> changes;
        mode_t mode;
    };
    const Case cases[] = {
        {"token written", "default_server: eu-1\n", {{"auth_token", "tok-123"}}, 0600},
        {"token already there", "auth_token: tok-123\n", {{"default_server", "eu-1"}}, 0600},
        {"no token", "default_server: eu-1\n", {{"default_domain", "share.test"}}, 0644},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string home = makeTempDir("home");
        std::filesystem::create_directories(home + "/.ravlin");
        std::string path = home + "/.ravlin/config.yml";
        writeFile(path, c.before);
        ::chmod(path.c_str(), 0644);
        // The fixture loads the configuration in its constructor, so the file has to be in place
        // before this line. Its mode is set to 0644 beforehand, so that a result of 0600 can come
        // from the edit alone.
        Fixture f(home);
        auto err = f.command.editConfig(c.changes);
        ASSERT_FALSE(err) << err->text();
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The mask keeps the nine permission bits; st_mode also carries the file type, which would
        // make a direct comparison fail.
        EXPECT_EQ(st.st_mode & 0777, c.mode);
    }
    // A new file holding the token is created private.
    std::string home = makeTempDir("home");
    Fixture f(home);
    ASSERT_FALSE(f.command.editConfig({{"auth_token", "tok-9"}}));
    struct stat st {};
    ASSERT_EQ(::stat((home + "/.ravlin/config.yml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(CommandHelpers, TableIsWrittenWithOneLeadingEmptyLine) {
    Fixture f(makeTempDir("home"));
    // Just the first character and the two cell texts are checked, so the borders and column
    // widths of the table can change without breaking this test.
    f.command.table({"Key", "Name"}, {{"eu-1", "Europe"}});
    ASSERT_FALSE(f.written.empty());
    EXPECT_EQ(f.written.substr(0, 1), "\n");
    EXPECT_NE(f.written.find("eu-1"), std::string::npos);
    EXPECT_NE(f.written.find("Europe"), std::string::npos);
}

TEST(RuntimeTest, ExitNowWithoutAShareClosesNothing) {
    app::Runtime rt;
    int code = -1;
    struct exited {};
    rt.Exit = [&](int c) {
        code = c;
        throw exited{};
    };
    EXPECT_THROW(rt.ExitNow(3), exited);
    EXPECT_EQ(code, 3);
    // With a log-closing hook, it runs first.
    std::vector<std::string> order;
    // Recording both hooks in one list proves the order and not just that both ran. The logs have
    // to be closed first, since nothing after the exit call gets a turn.
    rt.closeLogs = [&] { order.push_back("close"); };
    rt.Exit = [&](int) {
        order.push_back("exit");
        throw exited{};
    };
    EXPECT_THROW(rt.ExitNow(1), exited);
    EXPECT_EQ(order, (std::vector<std::string>{"close", "exit"}));
}

// The setting is put in place after the facade is built and still takes effect, so building it
// reads nothing. Once the first Manager call has read it, emptying the setting changes nothing:
// the same object comes back and the counter stays at 1. MagicLoginPlugin is enabled although the
// setting does not list it.
TEST(RuntimeTest, PluginFacadeReadsTheSettingOnceAtTheFirstUse) {
    std::string home = makeTempDir("home");
    Fixture f(home);
    int reads = 0;
    app::Plugins facade(
        [&] {
            ++reads;
            return f.config->Get("ravlin.request_plugins", php::List{});
        },
        home);
    f.config->Set("ravlin.request_plugins", php::List{"Ravlin\\Client\\Logger\\Plugins\\GitHubPlugin"});
    const auto& first = facade.Manager();
    f.config->Set("ravlin.request_plugins", php::List{});
    const auto& second = facade.Manager();
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(second.Enabled(), (std::vector<std::string>{"Ravlin\\Client\\Logger\\Plugins\\GitHubPlugin",
                                                          "Ravlin\\Client\\Logger\\Plugins\\MagicLoginPlugin"}));
}

// The same setting gives an empty report while the plugins folder is missing and names the Custom
// class once the folder and its file exist. EnabledPluginsLikePHP still lists that class, so the
// two results answer different questions: what is configured, and what is left out.
TEST(RuntimeTest, CustomPluginsAreReportedOnlyWhenTheirFolderExists) {
    const std::string ns = "Ravlin\\Client\\Logger\\Plugins\\";
    std::string home = makeTempDir("home");
    Fixture f(home);
    f.config->Set("ravlin.request_plugins", php::List{ns + "Custom", ns + "GitHubPlugin"});
    EXPECT_TRUE(app::SkippedCustomPlugins(*f.config, home).empty());
    std::filesystem::create_directories(home + "/.ravlin/plugins");
    writeFile(home + "/.ravlin/plugins/Custom.php",
              "<?php namespace Ravlin\\Client\\Logger\\Plugins; class Custom extends BasePlugin {}");
    EXPECT_EQ(app::SkippedCustomPlugins(*f.config, home), std::vector<std::string>{ns + "Custom"});
    EXPECT_EQ(app::EnabledPluginsLikePHP(*f.config, home),
              (std::vector<std::string>{ns + "Custom", ns + "GitHubPlugin", ns + "MagicLoginPlugin"}));
}

// Each case gives the arguments, those that must remain in their order, and the option's value. A
// bare --lan and --lan= both give empty text, which is not the same as nullopt for an absent
// option. When it is repeated the last one wins, and --land stays because the whole name has to
// match.
TEST(EntryOptions, TheLocalNetworkOptionIsTakenOffAnywhere) {
    const std::tuple<std::vector<std::string>, std::vector<std::string>, std::optional<std::string>> cases[] = {
        {{"share", "http://site.test", "--lan=8080"}, {"share", "http://site.test"}, "8080"},
        {{"--lan", "share"}, {"share"}, ""},
        {{"share", "--lan="}, {"share"}, ""},
        {{"--lan=1", "token", "--lan=2"}, {"token"}, "2"},
        {{"share", "--land", "--lan=="}, {"share", "--land"}, "="},
        {{"share", "x"}, {"share", "x"}, std::nullopt},
    };
    for (const auto& [args, kept, value] : cases) {
        // The option is kept in a variable that outlives the call. Without this reset the last
        // case would still see the "=" of the case before it instead of nullopt.
        lanOption.reset();
        EXPECT_EQ(ExtractLANOption(args), kept);
        EXPECT_EQ(lanOption, value);
    }
}

// The length limit is tried on both sides, at 128 and 129 characters. A following argument that
// starts with a dash is not taken as the value, so "--hub-member --verbose" is an error. A bad
// RAVLIN_HUB_MEMBER fails even when the command line gives a good ID, but a good one is overridden
// by it.
TEST(EntryOptions, HubOptionsAndTheirErrors) {
    const std::string id128(128, 'a'), id129(129, 'a');
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::vector<std::string> kept;
        std::string error;
        std::string member;
    };
    const std::string memberError = "The --hub-member option takes an ID of up to 128 characters.";
    const std::string replayError = "The --hub-replay option takes a duration, like --hub-replay=15m.";
    const Case cases[] = {
        {{"--hub-member", "abc", "share"}, {}, {"share"}, "", "abc"},
        {{"--hub-member", "--verbose"}, {}, {}, memberError, ""},
        {{"share", "--hub-member="}, {}, {}, memberError, ""},
        {{"--hub-member"}, {}, {}, memberError, ""},
        {{"--hub-member=" + id128}, {}, {}, "", id128},
        {{"--hub-member=" + id129}, {}, {}, memberError, ""},
        {{"--hub-replay=0"}, {}, {}, replayError, ""},
        {{"--hub-replay", "soon"}, {}, {}, replayError, ""},
        {{"--hub-replay=-5m"}, {}, {}, replayError, ""},
        {{"share"}, {{"RAVLIN_HUB_MEMBER", "from-env"}}, {"share"}, "", "from-env"},
        {{"--hub-member=cli"}, {{"RAVLIN_HUB_MEMBER", "from-env"}}, {}, "", "cli"},
        {{"--hub-member=cli"},
         {{"RAVLIN_HUB_MEMBER", id129}},
         {},
         "RAVLIN_HUB_MEMBER takes an ID of up to 128 characters.",
         ""},
        {{"--hub-wake-url-file", "", "x"}, {}, {"x"}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "" : c.args[0]);
        // The parsed values land in a global, so each case starts from the same defaults and
        // cannot pass on what an earlier case left there.
        client::hubOptions = client::HubOptions{"start", "", std::chrono::milliseconds(0)};
        auto env = c.env;
        auto result = ExtractHubOptions(c.args, [&](std::string_view name) -> std::optional<std::string> {
            auto it = env.find(std::string(name));
            if (it == env.end()) return std::nullopt;
            return it->second;
        });
        if (!c.error.empty()) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().Class, "InvalidArgumentException");
            EXPECT_EQ(result.error().Message, c.error);
            // On failure the result holds the exception instead of the remaining arguments, so
            // there is no kept list to compare.
            continue;
        }
        ASSERT_TRUE(result.has_value()) << result.error().Message;
        EXPECT_EQ(*result, c.kept);
        if (!c.member.empty()) {
            EXPECT_EQ(client::hubOptions.Member, c.member);
        }
    }
    client::hubOptions = client::HubOptions{"start", "", std::chrono::milliseconds(0)};
    ASSERT_TRUE(ExtractHubOptions({"--hub-replay=15m", "--hub-wake-url-file=/run/wake"},
                                  [](std::string_view) { return std::nullopt; }));
    EXPECT_EQ(client::hubOptions.Replay, std::chrono::minutes(15));
    EXPECT_EQ(client::hubOptions.WakeURLFile, "/run/wake");
}

// A number needs a unit, so "15" is refused, while a bare "0" is taken. Parts add up (1h30m is 90
// minutes) and fractions work (1.5h is 90 minutes too), but a space or a day unit is not accepted.
// Zero parses here, yet --hub-replay=0 is still an error, because the option itself wants more
// than zero.
TEST(EntryOptions, DurationsReadAsTheHubReplayTakesThem) {
    using namespace std::chrono;
    const std::pair<std::string, std::optional<nanoseconds>> cases[] = {
        {"15m", minutes(15)},         {"90s", seconds(90)},  {"1h30m", minutes(90)},  {"1.5h", minutes(90)},
        {"250ms", milliseconds(250)}, {"0", nanoseconds(0)}, {"", std::nullopt},      {"15", std::nullopt},
        {"m", std::nullopt},          {"5d", std::nullopt},  {"1h 2m", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parseDuration(text), expected) << text;
}

}  // namespace
}  // namespace ravlin::commands

namespace ravlin::commands {
namespace {

namespace prompts = console::prompts;

// The line questions on a memory output, with typed answers as standard input.
struct Questions {
    // The context is built from the members above it and the application points at the input
    // stream, so the order of declaration matters and the object must not be moved. The context
    // comes last and is therefore destroyed first.
    std::unique_ptr<cli::Application> app = cli::New("Ravlin", "4.6.0");
    std::string out;
    std::shared_ptr<cli::OutputStyle> style;
    std::istringstream in;
    cli::Input input = cli::NewArrayInput({});
    cli::Command command;
    std::unique_ptr<cli::Context> context;

    explicit Questions(std::string typed, bool interactive = true) : in(std::move(typed)) {
        style = std::make_shared<cli::OutputStyle>(cli::newBufferedOutput(out, console::ColorMode::Ansi4, false));
        app->stdinStream = &in;
        // Reporting stty as unavailable keeps the questions to reading plain lines from the memory
        // stream, with no attempt to change terminal modes.
        app->SttyAvailable = [] { return false; };
        input.SetInteractive(interactive);
        context = std::make_unique<cli::Context>(cli::Context{*app, command, input, style});
    }
    // The first line of the output that starts with the label after its indent.
    std::string row(const std::string& label) const {
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);)
            if (line.find_first_not_of(' ') != std::string::npos &&
                line.substr(line.find_first_not_of(' ')).starts_with(label + " "))
                return line;
        // No matching row gives empty text, so an ends_with check on it fails, and a test for the
        // row's presence can simply ask whether it is empty.
        return "";
    }
    std::size_t count(const std::string& text) const {
        std::size_t n = 0;
        for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
        return n;
    }
};

// An error that is no prompt exception gives its text, and no error gives empty text. A failed
// comparison with an expected class name then shows what really came back.
std::string classOf(const prompts::ErrorPtr& e) {
    auto record = prompts::errorAs<prompts::Exception>(e);
    return record ? record->Class : (e ? e->text() : "");
}

const std::string nonInteractive = "Quandor\\Prompts\\Exceptions\\NonInteractiveValidationException";

// PHP treats "0" as false like empty text, so neither is offered in brackets nor used when the
// answer is an empty line. A default such as "blog" is used in that case, as the last check shows.
TEST(Fallbacks, TextAsksWithoutAFalsyDefault) {
    for (const char* def : {"0", ""}) {
        Questions q("\n");
        auto [answer, e] = fallbacks(*q.context).Text("Subdomain", def, false);
        EXPECT_FALSE(e);
        EXPECT_EQ(answer, "");
        EXPECT_EQ(q.out.find("[" + std::string(def) + "]"), std::string::npos) << q.out;
    }
    Questions q("\n");
    EXPECT_EQ(fallbacks(*q.context).Text("Subdomain", "blog", false).first, "blog");
}

TEST(Fallbacks, ARequiredAnswerIsAskedForAgainUntilNoMoreCanCome) {
    // Answered "no", then "yes".
    Questions again("no\nyes\n");
    // For a yes-or-no question, required means that yes must be chosen. The typed "no" is
    // therefore refused with "Required." and the question is put again, which explains the two
    // counts below.
    auto [yes, e] = fallbacks(*again.context).Confirm("Continue?", false, true);
    EXPECT_FALSE(e);
    EXPECT_TRUE(yes);
    EXPECT_EQ(again.count("Required."), 1u) << again.out;
    EXPECT_EQ(again.count("Continue?"), 2u) << again.out;

    // Not interactive: "Required." once, then the validation exception.
    Questions batch("", false);
    auto [no, failed] = fallbacks(*batch.context).Confirm("Continue?", false, true);
    EXPECT_FALSE(no);
    EXPECT_EQ(classOf(failed), nonInteractive);
    EXPECT_EQ(batch.count("Required."), 1u) << batch.out;

    // The input ends with a blank answer: the question is asked once more, then the next empty answer fails with
    // the rule's message.
    Questions ended("   ");
    // The last argument may be a text instead of a flag: it makes the answer required and is also
    // the message used when there is none.
    auto [text, gone] = fallbacks(*ended.context).Text("Subdomain", "", std::string("Pick a subdomain."));
    EXPECT_EQ(text, "");
    EXPECT_EQ(classOf(gone), nonInteractive);
    ASSERT_TRUE(prompts::errorAs<prompts::Exception>(gone));
    EXPECT_EQ(prompts::errorAs<prompts::Exception>(gone)->Message, "Pick a subdomain.");
    EXPECT_EQ(ended.count("Subdomain"), 2u) << ended.out;
}

TEST(Fallbacks, AnOptionalMultipleChoiceOffersNone) {
    // Keys that form a list: None takes key 0 and the options move up by one; choosing None gives nothing.
    Questions listed("0\n");
    // GitHub has key "0" in the options passed in, yet typing 0 picks None, because the numbers
    // shown have moved up by one. The rows below confirm that GitHub is now 1 and Stripe 2.
    auto [none, e] = fallbacks(*listed.context).MultiSelect("Plugins", {{"0", "GitHub"}, {"1", "Stripe"}}, {}, false);
    EXPECT_FALSE(e);
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(listed.row("None").ends_with(" 0  ")) << listed.out;
    EXPECT_TRUE(listed.row("GitHub").ends_with(" 1  ")) << listed.out;
    EXPECT_TRUE(listed.row("Stripe").ends_with(" 2  ")) << listed.out;

    // Other keys: None has the empty key, and an option with an empty key is not offered.
    Questions keyed("a,b\n");
    auto [picked, e2] =
        fallbacks(*keyed.context).MultiSelect("Plugins", {{"a", "GitHub"}, {"", "Hidden"}, {"b", "Stripe"}}, {}, false);
    EXPECT_FALSE(e2);
    EXPECT_EQ(picked, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(keyed.row("None").empty()) << keyed.out;
    EXPECT_TRUE(keyed.row("GitHub").ends_with(" a  ")) << keyed.out;
    EXPECT_EQ(keyed.out.find("Hidden"), std::string::npos) << keyed.out;
}

TEST(Fallbacks, OnceATerminalCouldNotBeSetUpEveryLaterPromptFallsBack) {
    Questions q("");
    app::Runtime rt;
    prompter asking(*q.context, rt);
    fallbackFlag = false;
    // The environment is a snapshot with a callback. Calling fallbackWhen on it raises the shared
    // flag, and the next env() call reads that flag. The flag is cleared before and after, since
    // it outlives this prompter and would change how later tests ask.
    auto first = asking.env();
    EXPECT_FALSE(first.Fallback);
    first.fallbackWhen();
    EXPECT_TRUE(asking.env().Fallback);
    EXPECT_TRUE(fallbackFlag);
    fallbackFlag = false;
}

TEST(Fallbacks, PromptFailuresBecomeCommandExceptionsWithTheirFileAndLine) {
    Questions q("");
    app::Runtime rt;
    prompter asking(*q.context, rt);
    const std::tuple<std::string, std::string, std::int64_t> cases[] = {
        {"TypeError", "helpers.php", 108}, {nonInteractive, "Interactivity.php", 32}, {"RuntimeException", "", 0}};
    for (const auto& [cls, file, line] : cases) {
        auto failure = prompts::newException(cls, "message");
        bool released = false;
        // A failure can carry a release hook. The test makes sure check has run it by the time it
        // returns, whatever the exception class, so that whatever the prompt still holds is let go
        // before the error travels on.
        failure->release = [&]() -> prompts::ErrorPtr {
            released = true;
            return nullptr;
        };
        auto checked = asking.check(failure);
        ASSERT_TRUE(checked);
        auto e = consoleException(*checked);
        EXPECT_EQ(e.Class, cls);
        EXPECT_EQ(e.File, file);
        EXPECT_EQ(e.Line, line);
        EXPECT_TRUE(released) << cls;
    }
    // No failure stays no error, and an error that is not an exception keeps its text, so callers
    // can pass any prompt result through check.
    EXPECT_FALSE(asking.check(nullptr));
    EXPECT_EQ(asking.check(prompts::newError("plain"))->text(), "plain");
}

}  // namespace
}  // namespace ravlin::commands

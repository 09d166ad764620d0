#include "tunnel/cli/application/Application.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "tunnel/console/tests/TestLookup.h"

using namespace ravlin;
using namespace ravlin::cli;

namespace {

struct Outcome {
    int code = 0;
    std::string out;
    std::string err;
};

const std::string kNotFound = "Symfony\\Component\\Console\\Exception\\CommandNotFoundException";

// The tunnel client's table with handlers that print what they were given.
struct Harness {
    std::unique_ptr<Application> app = New("Ravlin", "4.6.0");
    console::testing::Env env;
    std::vector<Exception> reported;
    std::string log;

    Harness() {
        app->Add(Commands());
        app->IsTerminal = [](const RawWriter&) { return false; };
        app->Stty = [] { return std::pair<long, long>{80, 50}; };
        app->ReportException = [this](const Exception& e) { reported.push_back(e); };
        for (const char* name : {"share-cwd", "share"})
            app->Handle(name, [this, name](Context& c) {
                Value host = *c.input.Argument("host");
                log += std::string(name) + " host=" + (host.isNull() ? "<none>" : phpToString(host)) +
                       " interactive=" + (c.input.IsInteractive() ? "yes" : "no") +
                       " verbosity=" + std::to_string(c.output->Verbosity()) +
                       " SHELL_VERBOSITY=" + c.app.Getenv("SHELL_VERBOSITY").value_or("<unset>") + "\n";
                (void)c.output->Writeln("<info>shared</info>", 0);
                (void)c.output->Writeln("details", console::VerbosityVerbose);
                return 0;
            });
        app->Handle("token:get", [this](Context& c) {
            log += "token:get\n";
            (void)c.output->Writeln("token-value", 0);
            return 3;
        });
        app->Handle("login", [](Context&) -> int {
            Exception e;
            e.Class = "RuntimeException";
            e.Message = "Login <failed>";
            Throw(e);
        });
        app->Handle("publish", [](Context&) -> int {
            Exception e;
            e.Class = "Corvantine\\Console\\ManuallyFailedException";
            e.Message = "The file exists";
            Throw(e);
        });
    }

    Outcome run(std::vector<std::string> args) {
        Outcome r;
        RawWriter out{[&r](std::string_view t) { r.out.append(t); }, -1};
        RawWriter err{[&r](std::string_view t) { r.err.append(t); }, -1};
        r.code = app->RunEnv(args, nullptr, out, err, console::testing::lookup(env));
        return r;
    }
};

}  // namespace

TEST(Application, DefaultCommandTakesWhatNamesNoCommand) {
    Harness h;
    Outcome none = h.run({});
    EXPECT_EQ(none.code, 0);
    EXPECT_EQ(h.log, "share-cwd host=<none> interactive=yes verbosity=32 SHELL_VERBOSITY=0\n");
    EXPECT_EQ(none.out, "shared\n");

    h.log.clear();
    Outcome site = h.run({"mysite.test"});
    EXPECT_EQ(site.code, 0);
    EXPECT_EQ(h.log, "share-cwd host=mysite.test interactive=yes verbosity=32 SHELL_VERBOSITY=0\n");
    EXPECT_TRUE(h.app->singleCommand);
    EXPECT_FALSE(h.app->getDefinition().HasArgument("command"));

    // An ambiguous abbreviation falls back the same way.
    h.log.clear();
    h.run({"shar"});
    EXPECT_EQ(h.log, "share-cwd host=shar interactive=yes verbosity=32 SHELL_VERBOSITY=0\n");

    h.log.clear();
    Outcome abbreviated = h.run({"tok:g"});
    EXPECT_EQ(abbreviated.code, 3);
    EXPECT_EQ(h.log, "token:get\n");
    EXPECT_EQ(abbreviated.out, "token-value\n");
    EXPECT_FALSE(h.app->singleCommand);
    EXPECT_TRUE(h.app->getDefinition().HasArgument("command"));
}

TEST(Application, EnvOptionBeforeTheCommandName) {
    Harness h;
    h.run({"--env", "local", "token:get"});
    EXPECT_EQ(h.log, "share-cwd host=token:get interactive=yes verbosity=32 SHELL_VERBOSITY=0\n");
    h.log.clear();
    EXPECT_EQ(h.run({"--env=local", "token:get"}).code, 3);
    EXPECT_EQ(h.log, "token:get\n");
    EXPECT_EQ(environmentName({"--env=a=b"}, "production"), "a");
    EXPECT_EQ(environmentName({"--env"}, "production"), "production");
    EXPECT_EQ(environmentName({"--", "--env", "x"}, "production"), "x");
}

TEST(Application, VersionLine) {
    Harness h;
    Outcome v = h.run({"-V"});
    EXPECT_EQ(v.code, 0);
    EXPECT_EQ(v.out, "Ravlin 4.6.0\n");
    EXPECT_EQ(h.log, "");
    Outcome quiet = h.run({"-V", "-q"});
    EXPECT_EQ(quiet.code, 0);
    EXPECT_EQ(quiet.out, "");
    Outcome ansi = h.run({"--version", "--ansi"});
    EXPECT_EQ(ansi.out, "Ravlin \x1b[32m4.6.0\x1b[39m\n");
    Outcome both = h.run({"-V", "--ansi", "--no-ansi"});
    EXPECT_EQ(both.out, "Ravlin \x1b[32m4.6.0\x1b[39m\n");
    Outcome plain = h.run({"-V", "--no-ansi"});
    EXPECT_EQ(plain.out, "Ravlin 4.6.0\n");
    // After "--" the option is an argument (the command name's, as no name came before it).
    EXPECT_EQ(h.run({"--", "-V"}).out, "shared\n");
    EXPECT_EQ(h.log, "share-cwd host=<none> interactive=yes verbosity=32 SHELL_VERBOSITY=0\n");

    h.env["FORCE_COLOR"] = "1";
    EXPECT_EQ(h.run({"-V"}).out, "Ravlin \x1b[32m4.6.0\x1b[39m\n");
    h.app->Name = "UNKNOWN";
    EXPECT_EQ(h.app->longVersion(), "Console Tool");
    h.app->Name = "Ravlin";
    h.app->Version = "UNKNOWN";
    EXPECT_EQ(h.app->longVersion(), "Ravlin");
}

TEST(Application, VerbosityFromOptionsAndVariable) {
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string logged;
        bool details;
    } cases[] = {
        {{"share", "x"}, {}, "verbosity=32 SHELL_VERBOSITY=0", false},
        {{"share", "x", "-v"}, {}, "verbosity=64 SHELL_VERBOSITY=1", true},
        {{"share", "x", "-vv"}, {}, "verbosity=128 SHELL_VERBOSITY=2", true},
        {{"share", "x", "-vvv"}, {}, "verbosity=256 SHELL_VERBOSITY=3", true},
        {{"share", "x", "--verbose"}, {}, "verbosity=64 SHELL_VERBOSITY=1", true},
        {{"share", "x"}, {{"SHELL_VERBOSITY", "3"}}, "verbosity=256 SHELL_VERBOSITY=3", true},
        {{"share", "x", "-q"}, {{"SHELL_VERBOSITY", "3"}}, "verbosity=16 SHELL_VERBOSITY=-1", false},
        {{"share", "x"}, {{"SHELL_VERBOSITY", "7"}}, "verbosity=32 SHELL_VERBOSITY=0", false},
        {{"share", "x"}, {{"SHELL_VERBOSITY", " -1"}}, "verbosity=16 SHELL_VERBOSITY=-1", false},
        {{"share", "x", "--silent"}, {}, "verbosity=8 SHELL_VERBOSITY=-2", false},
    };
    for (const auto& c : cases) {
        Harness h;
        h.env = c.env;
        Outcome r = h.run(c.args);
        EXPECT_EQ(r.code, 0);
        EXPECT_NE(h.log.find(c.logged), std::string::npos) << h.log;
        EXPECT_EQ(r.out.find("details") != std::string::npos, c.details) << h.log;
    }
}

TEST(Application, InteractivityAndRestoredVariables) {
    Harness h;
    h.run({"share", "x", "-n"});
    EXPECT_NE(h.log.find("interactive=no"), std::string::npos);
    h.log.clear();
    h.env["SHELL_VERBOSITY"] = "-1";
    h.run({"share", "x"});
    EXPECT_NE(h.log.find("interactive=no"), std::string::npos);
    // The run put back what the overlay held before it.
    EXPECT_EQ(h.app->Getenv("SHELL_VERBOSITY"), "-1");
    EXPECT_EQ(h.app->env.server("SHELL_VERBOSITY"), "-1");
    EXPECT_EQ(h.app->Getenv("COLUMNS"), "80");
    h.env.clear();
    h.run({"share", "x", "-vv"});
    EXPECT_EQ(h.app->Getenv("SHELL_VERBOSITY"), std::nullopt);

    // A separate server-variable source.
    Harness s;
    s.app->Server = console::testing::lookup({{"SHELL_VERBOSITY", "2"}});
    s.run({"share", "x"});
    EXPECT_NE(s.log.find("verbosity=128"), std::string::npos);
}

TEST(Application, FailuresAndExitStatuses) {
    Harness h;
    Outcome failed = h.run({"login"});
    EXPECT_EQ(failed.code, 1);
    EXPECT_NE(failed.out.find("Login <failed>"), std::string::npos) << failed.out;
    ASSERT_EQ(h.reported.size(), 1u);
    EXPECT_EQ(h.reported[0].Class, "RuntimeException");

    Outcome quiet = h.run({"login", "-q"});
    EXPECT_EQ(quiet.code, 1);
    EXPECT_NE(quiet.out.find("Login"), std::string::npos);
    Outcome silent = h.run({"login", "--silent"});
    EXPECT_EQ(silent.code, 1);
    EXPECT_EQ(silent.out, "");

    // A command without a handler.
    h.reported.clear();
    EXPECT_EQ(h.run({"plugins"}).code, 1);
    ASSERT_EQ(h.reported.size(), 1u);
    EXPECT_EQ(h.reported[0].Class, "Symfony\\Component\\Console\\Exception\\LogicException");
    EXPECT_EQ(h.reported[0].Message, "The command \"plugins\" has no handler.");

    // Missing required argument of a named command.
    h.reported.clear();
    EXPECT_EQ(h.run({"share"}).code, 1);
    EXPECT_EQ(h.reported.at(0).Message, "Not enough arguments (missing: \"host\").");

    // A lone "-" before another token cannot be read as the first argument.
    h.reported.clear();
    Outcome dash = h.run({"-", "x"});
    EXPECT_EQ(dash.code, 1);
    EXPECT_EQ(h.reported.at(0).Class, "ErrorException");
    EXPECT_NE(dash.out.find("Uninitialized string offset 1"), std::string::npos);

    // A manual failure prints one error line, no block.
    h.reported.clear();
    Outcome manual = h.run({"publish"});
    EXPECT_EQ(manual.code, 1);
    EXPECT_TRUE(h.reported.empty());
    EXPECT_EQ(manual.out, "\n   ERROR  The file exists.  \n\n");
}

TEST(Application, UnknownCommandWithoutDefault) {
    Harness h;
    h.app->DefaultCommand = "";
    Outcome r = h.run({"shae", "-n"});
    EXPECT_EQ(r.code, 1);
    ASSERT_EQ(h.reported.size(), 1u);
    EXPECT_EQ(h.reported[0].Class, kNotFound);
    EXPECT_EQ(h.reported[0].Alternatives, std::vector<std::string>{"share"});
    EXPECT_EQ(r.out,
              "\n   ERROR  Command \"shae\" is not defined. Did you mean one of these?  \n\n"
              "  \u21C2 share  \n\n");

    // With the question plugged in, an interactive run offers the one alternative.
    std::vector<std::string> asked;
    bool answer = true;
    h.app->collaborators.askToRunAlternative = [&](Input&, Writer&, const std::string& name,
                                                   const std::string& alternative) -> std::expected<bool, Exception> {
        asked.push_back(name + "->" + alternative);
        return answer;
    };
    h.log.clear();
    EXPECT_EQ(h.run({"shae", "there"}).code, 0);
    EXPECT_EQ(asked, std::vector<std::string>{"shae->share"});
    EXPECT_EQ(h.log.substr(0, 17), "share host=there ");
    answer = false;
    EXPECT_EQ(h.run({"shae", "there"}).code, 1);
    // Non-interactive: no question, the failure is rendered.
    h.reported.clear();
    EXPECT_EQ(h.run({"shae", "-n"}).code, 1);
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(h.reported.size(), 1u);

    // No command at all and no default: "list" is the fallback and prints the command summary.
    h.reported.clear();
    Outcome fallback = h.run({});
    EXPECT_EQ(fallback.code, 0);
    EXPECT_TRUE(h.reported.empty());
    EXPECT_EQ(fallback.out.substr(0, 16), "\n  Ravlin  4.6.0");

    // A namespace is listed on standard error instead.
    h.app->collaborators.describeNamespace = [](Writer& w, const std::string& ns) -> std::optional<Exception> {
        (void)w.Writeln("namespace " + ns, 0);
        return std::nullopt;
    };
    Outcome listed = h.run({"make", "-n"});
    EXPECT_EQ(listed.code, 1);
    EXPECT_EQ(listed.err, "namespace make\n");
    EXPECT_EQ(listed.out, "");
}

TEST(Application, HelpOption) {
    Harness h;
    std::vector<std::string> described;
    h.app->collaborators.builtins["help"] = [&](Command& help, Input& input, Writer&) {
        std::string target = help.helpTarget ? help.helpTarget->name : phpToString(*input.Argument("command_name"));
        help.helpTarget = nullptr;
        described.push_back(target);
        return RunResult{};
    };
    EXPECT_EQ(h.run({"--help"}).code, 0);
    EXPECT_EQ(h.run({"share", "--help"}).code, 0);
    EXPECT_EQ(h.run({"tok:g", "-h", "--whatever"}).code, 0);
    EXPECT_EQ(described, (std::vector<std::string>{"share-cwd", "share", "token:get"}));
    h.run({"share", "--", "--help"});
    EXPECT_EQ(h.log.substr(0, 17), "share host=--help");
}

TEST(Application, RegistrationErrorsStopTheProgram) {
    auto app = New("Ravlin", "4.6.0");
    auto bad = std::make_shared<Command>();
    bad->Signature = "a::b";
    try {
        app->Add(bad);
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "cli: command \"a::b\": Command name \"a::b\" is invalid.");
    }
    try {
        app->Handle("nope", [](Context&) { return 0; });
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "cli: no command \"nope\"");
    }
}

TEST(Application, LaterRegistrationReplacesInPlace) {
    auto app = New("Ravlin", "4.6.0");
    app->Add(Commands());
    auto replacement = std::make_shared<Command>();
    replacement->Signature = "info {--other}";
    app->Add(replacement);
    std::size_t infoAt = 0;
    for (std::size_t i = 0; i < app->commands.size(); ++i)
        if (app->commands[i].name == "info") infoAt = i;
    EXPECT_EQ(infoAt, 8u);
    EXPECT_EQ(app->commands[infoAt].command, replacement);
    EXPECT_EQ(app->commandIndex.at("info"), replacement);
    EXPECT_EQ(app->commands.size(), 22u);
    // Built-ins: help and list hidden, _complete hides itself, completion stays visible.
    EXPECT_TRUE(app->commandIndex.at("help")->hidden);
    EXPECT_TRUE(app->commandIndex.at("list")->hidden);
    EXPECT_TRUE(app->commandIndex.at("_complete")->hidden);
    EXPECT_FALSE(app->commandIndex.at("completion")->hidden);
    EXPECT_TRUE(app->commandIndex.at("share-cwd")->hidden);
}

TEST(Application, PhpIntval) {
    struct Case {
        const char* text;
        std::int64_t value;
    } cases[] = {{"", 0},
                 {"  12abc", 12},
                 {"-3", -3},
                 {"+4", 4},
                 {"\t\v\f7", 7},
                 {"1e3", 1},
                 {"abc", 0},
                 {"- 1", 0},
                 {"99999999999999999999", 0},
                 {"9007199254740993", 9007199254740992}};
    for (const auto& c : cases) EXPECT_EQ(phpIntval(c.text), c.value) << c.text;
}

TEST(Application, TypedNamesCannotDriveTheTerminal) {
    Harness h;
    h.app->DefaultCommand = "";
    Outcome r = h.run({"evil\x1b]0;title\x07"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(r.out.find('\x07'), std::string::npos);
    EXPECT_NE(r.out.find("Command \"evil\xEF\xBF\xBD]0;title\xEF\xBF\xBD\" is not defined."), std::string::npos)
        << r.out;
}

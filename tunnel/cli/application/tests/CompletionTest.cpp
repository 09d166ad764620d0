// The completion input's decision of what is being completed, and `_complete` and `completion` as the shells run
// them.
#include "tunnel/cli/application/Completion.h"

#include <gtest/gtest.h>

#include "tunnel/console/tests/TestLookup.h"

using namespace ravlin;
using namespace ravlin::cli;

namespace {

struct Outcome {
    int code = 0;
    std::string out;
    std::string err;
};

struct Harness {
    std::unique_ptr<Application> app = New("Ravlin", "4.6.0");
    console::testing::Env env;

    Harness() {
        app->Add(Commands());
        app->IsTerminal = [](const RawWriter&) { return false; };
        app->Stty = [] { return std::pair<long, long>{80, 50}; };
    }

    Outcome run(std::vector<std::string> args) {
        Outcome r;
        RawWriter out{[&r](std::string_view t) { r.out.append(t); }, -1};
        RawWriter err{[&r](std::string_view t) { r.err.append(t); }, -1};
        r.code = app->RunEnv(args, nullptr, out, err, console::testing::lookup(env));
        return r;
    }

    // `_complete` for a shell with the words typed and the cursor's word index.
    Outcome complete(const std::string& shell, std::vector<std::string> words, const std::string& current) {
        std::vector<std::string> args{"_complete", "-s" + shell, "-a1", "-c" + current};
        for (auto& w : words) args.push_back("-i" + w);
        return run(args);
    }
};

// Binds the words to a definition as `_complete` does for the first binding.
completionInput bound(std::vector<std::string> words, long current, std::shared_ptr<InputDefinition> definition,
                      std::optional<Exception>* failure = nullptr) {
    completionInput ci{NewArgvInput(std::vector<std::string>(words.begin() + 1, words.end())), words, current};
    auto e = ci.bind(std::move(definition));
    if (failure) *failure = e;
    return ci;
}

std::shared_ptr<InputDefinition> definitionOf(const std::string& signature) {
    auto command = std::make_shared<Command>();
    command->Signature = signature;
    EXPECT_FALSE(command->compile());
    return command->definition;
}

}  // namespace

TEST(CompletionInput, DecidesWhatTheCursorCompletes) {
    auto share = definitionOf("share {host} {path?} {--format=} {--qr}");
    struct Case {
        std::vector<std::string> words;
        long current;
        std::string type;
        std::optional<std::string> name;
        std::string value;
    } cases[] = {
        {{"ravlin", "sha"}, 1, "argument_value", "host", "sha"},
        {{"ravlin", "a"}, 2, "argument_value", "path", ""},
        {{"ravlin", "a", "b"}, 3, "none", std::nullopt, ""},
        {{"ravlin", "a", "--"}, 2, "option_name", std::nullopt, "--"},
        {{"ravlin", "a", "--format="}, 2, "option_value", "format", ""},
        {{"ravlin", "a", "--format=js"}, 2, "option_value", "format", "js"},
        {{"ravlin", "a", "--format", "x"}, 3, "option_value", "format", "x"},
        {{"ravlin", "a", "--qr"}, 3, "argument_value", "path", ""},
    };
    for (const auto& c : cases) {
        std::optional<Exception> failure;
        auto ci = bound(c.words, c.current, share, &failure);
        EXPECT_FALSE(failure) << failure->Message;
        EXPECT_EQ(ci.completionType, c.type) << c.words.back();
        EXPECT_EQ(ci.completionName, c.name) << c.words.back();
        EXPECT_EQ(ci.completionValue, c.value) << c.words.back();
    }
    auto shortcut = definitionOf("x {--f|format=}");
    auto ci = bound({"ravlin", "-fjs"}, 1, shortcut);
    EXPECT_EQ(ci.completionType, "option_value");
    EXPECT_EQ(ci.completionValue, "js");
}

TEST(CompletionInput, PhpRuntimeErrorsOfOddRequests) {
    auto share = definitionOf("share {host}");
    struct Case {
        std::vector<std::string> words;
        long current;
        std::shared_ptr<InputDefinition> definition;
        std::string cls, message;
        std::int64_t line;
    } cases[] = {
        {{"ravlin"}, 0, share, "ErrorException", "Undefined array key -1", 70},
        {{"ravlin", "a"},
         4,
         share,
         "LogicException",
         "Current index is invalid, it must be the number of input tokens or one more.",
         228},
        {{"ravlin", ""}, 1, share, "ErrorException", "Uninitialized string offset 0", 63},
        {{"ravlin"}, 1, definitionOf("bare"), "ErrorException", "Undefined variable $argumentName", 110},
    };
    for (const auto& c : cases) {
        std::optional<Exception> failure;
        bound(c.words, c.current, c.definition, &failure);
        ASSERT_TRUE(failure) << c.message;
        EXPECT_EQ(failure->Class, c.cls);
        EXPECT_EQ(failure->Message, c.message);
        EXPECT_EQ(failure->File, "CompletionInput.php");
        EXPECT_EQ(failure->Line, c.line);
    }
}

TEST(Complete, SuggestionsForEachShell) {
    Harness h;
    auto names = h.complete("bash", {"ravlin"}, "1");
    EXPECT_EQ(names.code, 0);
    EXPECT_NE(names.out.find("\nshare\nshare-port\n"), std::string::npos) << names.out;
    EXPECT_EQ(names.out.find("_complete"), std::string::npos);
    EXPECT_EQ(names.out.find('\t'), std::string::npos);

    auto described = h.complete("fish", {"ravlin"}, "1");
    EXPECT_NE(described.out.find("share-port\t"), std::string::npos) << described.out;
    EXPECT_NE(described.out.back(), '\n');
    auto zsh = h.complete("zsh", {"ravlin"}, "1");
    EXPECT_EQ(zsh.out.back(), '\n');

    EXPECT_EQ(h.complete("bash", {"ravlin", "token:g"}, "1").out, "token:get\n");
    EXPECT_EQ(h.complete("bash", {"ravlin", "publish"}, "1").out, "publish\n");
    auto ambiguous = h.complete("bash", {"ravlin", "sha"}, "1");
    EXPECT_NE(ambiguous.out.find("info\n"), std::string::npos);  // no command found: every name

    auto formats = h.complete("bash", {"ravlin", "list", "--format="}, "2");
    EXPECT_EQ(formats.out, "txt\nxml\njson\nmd\nrst\n");
    auto options = h.complete("bash", {"ravlin", "info", "--"}, "2");
    EXPECT_NE(options.out.find("--json\n--servers\n"), std::string::npos) << options.out;
    EXPECT_NE(options.out.find("--ansi\n--no-ansi\n"), std::string::npos);
    EXPECT_EQ(h.complete("bash", {"ravlin", "completion"}, "2").out, "bash\nfish\nzsh\n");
    auto namespaces = h.complete("bash", {"ravlin", "list"}, "2");
    EXPECT_NE(namespaces.out.find("_global\n"), std::string::npos);
    EXPECT_NE(namespaces.out.find("token\n"), std::string::npos);
}

TEST(Complete, VersionsAndBadRequests) {
    Harness h;
    for (const char* version : {"0.9", "0.1.5"}) {
        auto old = h.run({"_complete", "-sbash", "-c1", "-iravlin", std::string("-a") + version});
        EXPECT_EQ(old.code, 126) << version;
        EXPECT_NE(old.out.find("Completion script version is not supported"), std::string::npos);
    }
    // "0" is no version at all (a falsy text), like a missing one.
    for (const char* version : {"1", "1.2", "0"})
        EXPECT_EQ(h.run({"_complete", "-sbash", "-c1", "-iravlin", std::string("-a") + version}).code, 0);
    EXPECT_TRUE(versionCompareLess("0.9", "1"));
    EXPECT_FALSE(versionCompareLess("1.0", "1"));

    for (std::vector<std::string> bad : {std::vector<std::string>{"_complete", "-sbash", "-iravlin"},
                                         {"_complete", "-sbash", "-c0", "-iravlin"},
                                         {"_complete", "-sbash", "-c1x", "-iravlin"},
                                         {"_complete", "-stcsh", "-c1", "-iravlin"},
                                         {"_complete", "-c1", "-iravlin"}}) {
        auto quiet = h.run(bad);
        EXPECT_EQ(quiet.code, 2);
        EXPECT_EQ(quiet.out + quiet.err, "");
    }
    auto debug = h.run({"_complete", "-sbash", "-c1x", "-iravlin", "-vvv"});
    EXPECT_EQ(debug.code, 1);
    EXPECT_NE((debug.out + debug.err).find("The \"--current\" option must be set and it must be an integer."),
              std::string::npos);
}

TEST(Completion, PrintsTheScriptOrNamesTheShell) {
    Harness h;
    h.app->ProgramName = "my-ravlin";
    auto fish = h.run({"completion", "fish"});
    EXPECT_EQ(fish.code, 0);
    EXPECT_NE(fish.out.find("function _sf_my-ravlin"), std::string::npos);
    EXPECT_EQ(fish.out.find("{{"), std::string::npos);
    EXPECT_NE(fish.out.find("-a1"), std::string::npos);

    auto other = h.run({"completion", "tcsh"});
    EXPECT_EQ(other.code, 2);
    EXPECT_EQ(other.err,
              "Detected shell \"tcsh\", which is not supported by Symfony shell completion (supported shells: "
              "\"bash\", \"fish\", \"zsh\").\n");
    auto none = h.run({"completion"});
    EXPECT_EQ(none.code, 2);
    EXPECT_EQ(none.err, "Shell not detected, Symfony shell completion only supports \"bash\", \"fish\", \"zsh\").\n");
    h.env["SHELL"] = "/usr/bin/zsh";
    EXPECT_NE(h.run({"completion"}).out.find("compdef _sf_my-ravlin my-ravlin"), std::string::npos);
}

// Grouping of commands, the text descriptor's pieces, the summary, and the help texts.
#include "tunnel/cli/application/Describe.h"

#include <gtest/gtest.h>

#include "tunnel/cli/output/Writer.h"

using namespace ravlin;
using namespace ravlin::cli;

namespace {

// Sets only the signature and the description. Turning the signature into a name and a definition
// is a separate step, so a test that describes such a command outside an application has to call
// compile() on it first.
CommandPtr command(const std::string& signature, const std::string& description = "") {
    auto c = std::make_shared<Command>();
    c->Signature = signature;
    c->Description = description;
    return c;
}

// Records the pieces a descriptor writes, as they are passed to the writer.
class pieces : public Writer {
public:
    std::vector<std::string> written;
    // Needed to satisfy the interface only. Write() below never runs text through it, so tags such
    // as <info> reach the test as they were written.
    console::Formatter formatter = console::NewFormatter(false, console::ColorMode::Ansi4, false);
    console::Formatter& Formatter() override { return formatter; }
    bool IsDecorated() const override { return false; }
    void SetDecorated(bool) override {}
    void SetVerbosity(int) override {}
    int Verbosity() const override { return console::VerbosityNormal; }
    // Each call adds one element, so the tests can check where one write ends and the next begins,
    // not only the joined text. The bool and the options are ignored.
    WriteResult Write(std::string_view text, bool, int) override {
        written.emplace_back(text);
        return {};
    }
    // The newline is joined on before recording, so one call stays one element. A lone "\n" in an
    // expected list is therefore a write of its own, or a Writeln of empty text.
    WriteResult Writeln(std::string_view text, int o) override { return Write(std::string(text) + "\n", false, o); }
};

}  // namespace

TEST(Describe, GroupsSortedByNamespaceAndNumericNames) {
    std::vector<namedCommand> entries;
    // The names come in mixed order, and the commands are null because grouping and sorting need
    // nothing but the names.
    for (const char* n : {"b", "a:x", "10", "9", "a", "c:y", "a:b"}) entries.push_back({n, nullptr});
    auto groups = sortCommands(entries);
    // Stops the test here on a wrong count, since groups[0] to groups[2] are indexed without a
    // check below.
    ASSERT_EQ(groups.size(), 3u);
    auto names = [](const commandGroup& g) {
        std::vector<std::string> out;
        for (const auto& e : g.commands) out.push_back(e.name);
        return out;
    };
    EXPECT_EQ(groups[0].id, "_global");
    // Numeric names are compared as numbers, so 9 precedes 10, where text order would give 10
    // first; both come before the letters. The plain name "a" stays in the global group although
    // "a" is also a namespace.
    EXPECT_EQ(names(groups[0]), (std::vector<std::string>{"9", "10", "a", "b"}));
    EXPECT_EQ(names(groups[1]), (std::vector<std::string>{"a:b", "a:x"}));
    EXPECT_EQ(names(groups[2]), (std::vector<std::string>{"c:y"}));
}

TEST(Describe, DefinitionPieces) {
    auto app = New("App", "1.0");
    pieces out;
    textDescriptor text{*app, out};
    auto domain = *NewInputArgument("domain", InputArgument::OPTIONAL, "The domain");
    auto server = *NewInputOption("server", "", InputOption::VALUE_OPTIONAL, "The server");
    auto verbose = *NewInputOption("verbose", "v|vv|vvv", InputOption::VALUE_NONE, "Verbose");
    auto definition = *NewInputDefinition({domain}, {verbose, server});
    ASSERT_FALSE(text.describeInputDefinition(*definition, {}));
    // Arguments and options share one description column. The widest synopsis, "
    // --server[=SERVER]", has 21 characters, so "domain" with 6 gets 15 spaces of padding and the
    // verbose synopsis with 20 gets one, each on top of a gap of two. The server option is listed
    // before verbose although it was added after it, and no newline follows the last entry.
    EXPECT_EQ(out.written, (std::vector<std::string>{"<comment>Arguments:</comment>", "\n",
                                                     "  <info>domain</info>  " + std::string(15, ' ') + "The domain",
                                                     "\n", "\n", "<comment>Options:</comment>", "\n",
                                                     "  <info>    --server[=SERVER]</info>  The server", "\n",
                                                     "  <info>-v|vv|vvv, --verbose</info>   Verbose"}));

    // Default values are shown as JSON, but with the slash and the accented letter left unescaped.
    EXPECT_EQ(formatDefaultValue(Value("a/é")), "\"a/é\"");
    EXPECT_EQ(formatDefaultValue(Value(TextList{"a", "b"})), "[\"a\",\"b\"]");
    EXPECT_EQ(formatDefaultValue(Value(true)), "true");
    // A negatable option shows both of its forms. The four leading spaces fill the place of a
    // missing shortcut such as "-v, ".
    EXPECT_EQ(optionSynopsis(**NewInputOption("ansi", "", InputOption::VALUE_NEGATABLE, "")), "    --ansi|--no-ansi");
}

TEST(Describe, CommandAndApplication) {
    auto app = New("App", "1.0");
    // A command of no application: its definition is only its own argument.
    auto standalone = command("x {a?}", "Does x");
    // Must run before the command is described, because it parses "x {a?}" into the name x and one
    // optional argument. It returns a failure that tests as true, so ASSERT_FALSE here means
    // success.
    ASSERT_FALSE(standalone->compile());
    Command& x = *standalone;
    std::string buffer;
    auto writer = newBufferedOutput(buffer, console::ColorMode::Ansi4, false);
    pieces out;
    textDescriptor text{*app, out};
    ASSERT_FALSE(text.describeCommand(x, {}));
    // Here only the whole text matters, so the pieces are joined and the test does not depend on
    // how they were cut.
    std::string joined;
    for (const auto& p : out.written) joined += p;
    // The angle brackets of the usage line are escaped, or the formatter would take <a> for a tag.
    // The argument has no description, which leaves just the gap of two spaces after its name.
    EXPECT_EQ(joined,
              "<comment>Description:</comment>\n  Does x\n\n<comment>Usage:</comment>\n  x [\\<a\\>]\n\n"
              "<comment>Arguments:</comment>\n  <info>a</info>  \n\n");

    // The format name is not folded to lower case, so "JSON" is refused. The empty buffer checked
    // below shows that the refusal comes before anything is printed.
    auto failure = describe(*app, *writer, nullptr, descriptorOptions{"JSON"});
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->Message, "Unsupported format \"JSON\".");
    EXPECT_TRUE(buffer.empty());
}

TEST(Describe, SummaryHelpTextsAndShells) {
    auto app = New("Ravlin", "4.6.0");
    std::string buffer;
    auto writer = newBufferedOutput(buffer, console::ColorMode::Ansi4, false);
    // Only list (and the hidden ones) besides completion, which is visible.
    ASSERT_FALSE(describeSummary(*app, *writer));
    EXPECT_EQ(buffer,
              "\n  Ravlin  4.6.0\n\n  USAGE:  <command> [options] [arguments]\n\n"
              "  completion Dump the shell completion script\n\n");

    app->ScriptPath = "/usr/local/bin/ravlin";
    Command& list = *app->commandIndex.at("list");
    std::string help = processedHelp(*app, list);
    // The help text's placeholders are filled with the script path and the command name; streaming
    // the help on failure shows the whole text rather than just "false".
    EXPECT_TRUE(help.ends_with("  <info>/usr/local/bin/ravlin list --raw</info>")) << help;
    // With a single command the user types no command name, so the same example loses the word
    // "list". The flag is set back below for the checks that follow.
    app->singleCommand = true;
    EXPECT_TRUE(processedHelp(*app, list).ends_with("  <info>/usr/local/bin/ravlin --raw</info>"));
    app->singleCommand = false;

    // Environment lookups go through this function, so the test does not depend on the shell of
    // the machine it runs on.
    app->env.serverBase = [](std::string_view n) -> std::optional<std::string> {
        if (n == "SHELL") return "/usr/bin/fish";
        return std::nullopt;
    };
    EXPECT_EQ(guessShell(*app), "fish");
    std::string fish = completionHelp(*app);
    // The file name is the last part of ScriptPath: /usr/local/bin/ravlin gives ravlin.fish.
    EXPECT_NE(fish.find("/etc/fish/completions/ravlin.fish"), std::string::npos);
    EXPECT_NE(fish.find("~/.config/fish/config.fish"), std::string::npos);
    app->env.serverBase = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    // Without SHELL the guess is an empty string, not a failure, and the completion help then
    // shows the instructions for bash.
    EXPECT_EQ(guessShell(*app), "");
    EXPECT_NE(completionHelp(*app).find("/etc/bash_completion.d/ravlin"), std::string::npos);
}

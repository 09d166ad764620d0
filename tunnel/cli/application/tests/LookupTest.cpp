/*
 * Checks how a typed name becomes a command: exact names, abbreviations of each colon-separated
 * part, hidden commands, ambiguity, suggestions and namespaces. Most tests build the same
 * application through tunnelApp() and pass a name to find(), whose result is read through found()
 * when the name is the point and through failure() when the error is. Failures are compared by
 * class, message, alternatives and reported line, and the line tells apart failures that share a
 * class. The expected lists follow the order in which commands were registered, so that order is
 * part of what is tested. The last tests call the helpers behind the lookup directly and then
 * check that a help request is spent by one successful lookup.
 */
#include "tunnel/cli/application/Lookup.h"

#include <gtest/gtest.h>

#include "tunnel/cli/application/Application.h"

using namespace ravlin::cli;

namespace {

// The name is not set here. It comes from the first word of the signature, so the tests read it
// only after the command has been added to an application.
CommandPtr command(const std::string& signature, const std::string& description) {
    auto c = std::make_shared<Command>();
    c->Signature = signature;
    c->Description = description;
    return c;
}

// The tunnel client's names, with the platform commands that join them later.
std::unique_ptr<Application> tunnelApp(long columns = 80) {
    auto app = New("Ravlin", "4.6.0");
    app->Add(Commands());
    // Registration order shows in the results: subdomains:reserve comes before domains:add, so
    // Namespaces() lists subdomains before domains. The plain command "domains" has no colon and
    // adds no namespace.
    app->Add({command("domains", "List your team's reserved subdomains and custom domains"),
              command("subdomains:reserve {subdomain}", "Reserve a subdomain for your team"),
              command("subdomains:hub {subdomain}", "Make a reserved subdomain a webhook hub, or not"),
              command("domains:add {domain}", "Add a custom domain"),
              command("domains:verify {domain}", "Verify a custom domain")});
    // Fixes the terminal size, because descriptions in the ambiguity message are cut to the width.
    app->Stty = [columns] { return std::pair<long, long>{columns, 50}; };
    return app;
}

// Folds success and failure into one string, so a single comparison covers both and a failed
// lookup shows its message in the test output.
std::string found(Application& app, const std::string& name) {
    auto c = app.find(name);
    return c ? (*c)->name : "failed: " + c.error().Message;
}

Exception failure(Application& app, const std::string& name) {
    auto c = app.find(name);
    // ASSERT_FALSE cannot be used in a function that returns a value. An unexpected success is
    // reported here, and an empty Exception is returned so that error() is not read from a
    // successful result.
    EXPECT_FALSE(c) << name;
    return c ? Exception{} : c.error();
}

const std::string kNotFound = "Symfony\\Component\\Console\\Exception\\CommandNotFoundException";
const std::string kNamespaceNotFound = "Symfony\\Component\\Console\\Exception\\NamespaceNotFoundException";

}  // namespace

TEST(Lookup, NamesAbbreviationsAndHiddenCommands) {
    auto app = tunnelApp();
    // Each part is abbreviated on its own: in "t:g", t stands for token and g for get. Upper case
    // is accepted when nothing matches as typed.
    for (std::string name : {"token:g", "tok:g", "t:g", "TOKEN:GET"}) EXPECT_EQ(found(*app, name), "token:get");
    // An exact name wins, although token:get and token:rollback begin with it too.
    EXPECT_EQ(found(*app, "token"), "token");
    EXPECT_EQ(found(*app, "share-cwd"), "share-cwd");
    EXPECT_EQ(found(*app, "share-p"), "share-port");
    EXPECT_EQ(found(*app, "sub:res"), "subdomains:reserve");
    // "make" is only a namespace, so it finds no command, but the command inside it is suggested.
    EXPECT_EQ(found(*app, "make"), "failed: Command \"make\" is not defined.\n\nDid you mean this?\n    make:plugin");

    // The full name share-cwd is found above, but an abbreviation that leads only to this hidden
    // command is refused, and the message does not give its name away.
    Exception hidden = failure(*app, "share-c");
    EXPECT_EQ(hidden.Message, "The command \"share-c\" does not exist.");
    EXPECT_EQ(hidden.Class, kNotFound);
    EXPECT_EQ(hidden.Line, 822);
    EXPECT_EQ(hidden.File, "Application.php");
}

TEST(Lookup, AmbiguousNamesListVisibleCommands) {
    auto app = tunnelApp();
    // Names are padded to the longest, share-port, so the descriptions line up. The hidden
    // share-cwd also begins with "shar" but is not listed, and the full stop at the end closes the
    // message.
    const std::string shar =
        "Command \"shar\" is ambiguous.\nDid you mean one of these?\n"
        "    share      Share a local url with a remote ravlin server\n"
        "    share-port Share a local port with a remote ravlin server.";
    Exception e = failure(*app, "shar");
    EXPECT_EQ(e.Message, shar);
    EXPECT_EQ(e.Line, 815);
    EXPECT_EQ(e.Alternatives, (std::vector<std::string>{"share", "share-port"}));

    // No exact match in this spelling, so names are matched without regard to case, which finds
    // both commands again.
    Exception upper = failure(*app, "Share");
    EXPECT_EQ(upper.Alternatives, (std::vector<std::string>{"share", "share-port"}));

    Exception domain = failure(*app, "domain");
    // Names have to match from the start, so the subdomains commands are not among the
    // alternatives.
    EXPECT_EQ(domain.Alternatives, (std::vector<std::string>{"domains", "domains:add", "domains:verify"}));

    // Long lines are cut to the terminal.
    auto narrow = tunnelApp(40);
    Exception cut = failure(*narrow, "shar");
    // Of 40 columns, 30 are used after the indent: 10 for the name, a space, 16 characters of
    // description and three dots. The fourth dot on the last line is the message's own full stop.
    EXPECT_EQ(cut.Message,
              "Command \"shar\" is ambiguous.\nDid you mean one of these?\n"
              "    share      Share a local ur...\n"
              "    share-port Share a local po....");
}

TEST(Lookup, AliasesOfOneCommandAreNotAmbiguous) {
    auto app = New("x", "1");
    app->Add(command("deploy|dep|deploy-now", "Deploy"));
    EXPECT_EQ(found(*app, "dep"), "deploy");
    // "de" begins the name and both aliases. All three lead to one command, so there is nothing to
    // choose between.
    EXPECT_EQ(found(*app, "de"), "deploy");
    EXPECT_EQ(found(*app, "deploy-n"), "deploy");
}

TEST(Lookup, SuggestionsOfUndefinedNames) {
    auto app = tunnelApp();
    // One missing letter is close enough for a suggestion.
    Exception shae = failure(*app, "shae");
    EXPECT_EQ(shae.Message, "Command \"shae\" is not defined.\n\nDid you mean this?\n    share");
    EXPECT_EQ(shae.Line, 759);
    EXPECT_EQ(shae.Alternatives, std::vector<std::string>{"share"});

    Exception tokn = failure(*app, "tokn");
    EXPECT_EQ(tokn.Message,
              "Command \"tokn\" is not defined.\n\nDid you mean one of these?\n    token\n    token:get\n    "
              "token:rollback");

    // Two swapped letters are two single-letter edits away from "share", which is too far here, so
    // the message ends after its first sentence.
    Exception sahre = failure(*app, "sahre");
    EXPECT_EQ(sahre.Message, "Command \"sahre\" is not defined.");
    EXPECT_TRUE(sahre.Alternatives.empty());
    EXPECT_EQ(sahre.Class, kNotFound);
}

TEST(Lookup, UnknownNamespaceFailsBeforeCommands) {
    auto app = tunnelApp();
    // The namespace is resolved before the command, so an unknown one decides the class of the
    // failure, whatever follows the colon.
    Exception e = failure(*app, "foo:bar");
    EXPECT_EQ(e.Class, kNamespaceNotFound);
    EXPECT_EQ(e.Line, 694);
    EXPECT_EQ(e.Message, "There are no commands defined in the \"foo\" namespace.");

    // The suggestion is the namespace, not the command token:get, because the search stopped at
    // the first part.
    Exception near = failure(*app, "tokn:get");
    EXPECT_EQ(near.Message,
              "There are no commands defined in the \"tokn\" namespace.\n\nDid you mean this?\n    token");
    EXPECT_EQ(near.Alternatives, std::vector<std::string>{"token"});
}

TEST(Lookup, Namespaces) {
    auto app = tunnelApp();
    // Each namespace appears once, in the order of its first command.
    EXPECT_EQ(app->Namespaces(), (std::vector<std::string>{"default-domain", "default-server", "make", "token",
                                                           "plugins", "subdomains", "domains"}));
    EXPECT_EQ(*app->findNamespace("sub"), "subdomains");
    // "domains" is an exact namespace. An abbreviation such as "sub" works only while a single
    // namespace begins with it.
    EXPECT_EQ(*app->findNamespace("domains"), "domains");
    auto ambiguous = app->findNamespace("d");
    ASSERT_FALSE(ambiguous);
    EXPECT_EQ(ambiguous.error().Message,
              "The namespace \"d\" is ambiguous.\nDid you mean one of these?\n    default-domain\n    "
              "default-server\n    domains.");
    EXPECT_EQ(ambiguous.error().Line, 699);

    std::vector<std::string> domains;
    for (auto& entry : app->all(std::string("domains"))) domains.push_back(entry.name);
    // The plain command "domains" is not part of the namespace of that name.
    EXPECT_EQ(domains, (std::vector<std::string>{"domains:add", "domains:verify"}));
    // An empty string selects the commands outside any namespace, while nullopt below selects all
    // of them. The count changes with each top-level command that is added.
    std::size_t topLevel = app->all(std::string("")).size();
    EXPECT_EQ(topLevel, 17u);
    EXPECT_EQ(app->all(std::nullopt).size(), app->commands.size());
}

TEST(Lookup, NameHelpers) {
    // The last part, the command's own name, is dropped first, and then at most the given number
    // of parts is kept. A limit of 5 therefore gives "a:b", and so does -1.
    EXPECT_EQ(extractNamespace("a:b:c", 1), "a");
    EXPECT_EQ(extractNamespace("a:b:c", 5), "a:b");
    EXPECT_EQ(extractNamespace("a:b:c", -1), "a:b");
    EXPECT_EQ(extractNamespace("share", 1), "");
    EXPECT_EQ(extractAllNamespaces("a:b:c:d"), (std::vector<std::string>{"a", "a:b", "a:b:c"}));
    EXPECT_EQ(extractAllNamespaces("a:b:c"), (std::vector<std::string>{"a", "a:b"}));
    EXPECT_TRUE(extractAllNamespaces("share").empty());

    // An empty part matches anything, so "tok" takes token and "" takes get.
    auto m = abbreviationMatch({"tok", ""}, "token:get", false);
    EXPECT_TRUE(m.matches);
    EXPECT_TRUE(m.whole);
    EXPECT_FALSE(abbreviationMatch({"Tok"}, "token", false).matches);
    // The last argument makes the match ignore case.
    EXPECT_TRUE(abbreviationMatch({"Tok"}, "token", true).matches);
    // Two parts cannot match a name that has only one.
    EXPECT_FALSE(abbreviationMatch({"a", "b"}, "a", false).matches);
}

TEST(Lookup, AlternativesInNaturalOrder) {
    // Numbers inside names are compared as numbers, so cmd9 comes before cmd10.
    EXPECT_EQ(findAlternatives("cmd", {"cmd10", "cmd9", "cmd1"}), (std::vector<std::string>{"cmd1", "cmd9", "cmd10"}));
    // "zzz" is too far from "abc" and is dropped. The two names that differ only in case stand
    // next to each other, the capital first.
    EXPECT_EQ(findAlternatives("abc", {"abd", "Abc", "abc", "zzz"}), (std::vector<std::string>{"Abc", "abc", "abd"}));
}

TEST(Lookup, HelpRequestYieldsTheHelpCommand) {
    auto app = tunnelApp();
    // With this flag set, find() still resolves the name, but returns the help command with the
    // resolved one as its target. The flag is cleared in doing so, so the next lookup behaves
    // normally.
    app->wantHelps = true;
    auto help = app->find("tok:g");
    ASSERT_TRUE(help);
    EXPECT_EQ((*help)->name, "help");
    ASSERT_TRUE((*help)->helpTarget);
    EXPECT_EQ((*help)->helpTarget->name, "token:get");
    EXPECT_FALSE(app->wantHelps);
    EXPECT_EQ(failure(*app, "nothing").Line, 759);
    // find() and get() report the same missing name from different places, so the two lines
    // differ.
    EXPECT_EQ(app->get("nothing").error().Line, 613);
}

// Failure blocks, not-found lines and the collision form, as they print undecorated.
#include "tunnel/cli/application/ErrorRenderer.h"

#include <gtest/gtest.h>

#include "tunnel/cli/application/Application.h"
#include "tunnel/cli/output/Writer.h"

using namespace ravlin;
using namespace ravlin::cli;

namespace {

// The renderer chooses its form by class name. A RuntimeException under this prefix counts as a
// console failure and gets no location line at normal verbosity, while a class of the same short
// name without the prefix does.
const std::string kPrefix = "Symfony\\Component\\Console\\Exception\\";

// An application of fixed width and a writer over a string. The order of the fields matters: the
// writer is built over out, so out has to exist before it and outlive it.
struct Printed {
    std::unique_ptr<Application> app = New("Ravlin", "4.6.0");
    std::string out;
    WriterPtr writer = newBufferedOutput(out, console::ColorMode::Ansi4, false);

    explicit Printed(long columns = 80) {
        // Answers columns and rows in place of a real terminal, so line lengths do not depend on
        // where the test runs. The width is captured by value because the function is called long
        // after the constructor has returned.
        app->Stty = [columns] { return std::pair<long, long>{columns, 24}; };
    }
    std::string render(const Exception& e, int verbosity = console::VerbosityNormal,
                       const std::string& environment = "production") {
        // Both the text and the verbosity are set anew on each call, so one Printed can render
        // several failures and each result holds only its own output.
        out.clear();
        writer->SetVerbosity(verbosity);
        renderForConsole(*app, writer, e, environment);
        return out;
    }
};

// Carries a file and a line so that the tests can show when the location is printed and when it is
// left out.
Exception notEnough() {
    return Exception{kPrefix + "RuntimeException", "Not enough arguments (missing: \"host\").", 0, "Input.php", 69};
}

}  // namespace

TEST(ErrorRenderer, ConsoleFailureBlockByVerbosity) {
    Printed p;
    // The message has 39 characters and gets a margin of two on each side, so the blank lines
    // above and below it are 43 wide. That keeps the coloured block rectangular on a decorated
    // terminal.
    EXPECT_EQ(p.render(notEnough()),
              "\n"
              "                                           \n"
              "  Not enough arguments (missing: \"host\").  \n"
              "                                           \n"
              "\n");
    // Verbose output adds the location, the class and the trace. The class line, at 54 characters,
    // is now the longest, so the message with its 39 is padded by 15 before the margin.
    EXPECT_EQ(p.render(notEnough(), console::VerbosityVerbose),
              "\n"
              "In Input.php line 69:\n"
              "                                                          \n"
              "  [Symfony\\Component\\Console\\Exception\\RuntimeException]  \n"
              "  Not enough arguments (missing: \"host\").                 \n"
              "                                                          \n"
              "\n"
              "Exception trace:\n"
              "  at Input.php:69\n"
              "\n");
    // Quiet still shows failures; only the silent level suppresses them.
    EXPECT_EQ(p.render(notEnough(), console::VerbosityQuiet).empty(), false);
    EXPECT_EQ(p.render(notEnough(), console::VerbositySilent), "");
}

TEST(ErrorRenderer, OtherFailuresEmptyMessagesAndChains) {
    Printed p;
    Exception plain{"Exception", "boom", 0, "", 0};
    EXPECT_EQ(p.render(plain), "\nIn n/a line n/a:\n        \n  boom  \n        \n\n");

    Exception empty{kPrefix + "LogicException", "", 3, "/src/Command.php", 12};
    // Without a message the class is shown even at normal verbosity, or the block would say
    // nothing. A code other than 0 follows it in brackets; the class line of the code 0 failure
    // above has none.
    EXPECT_EQ(p.render(empty),
              "\n"
              "                                                            \n"
              "  [Symfony\\Component\\Console\\Exception\\LogicException (3)]  \n"
              "                                                            \n"
              "\n");

    Exception outer{"RuntimeException", "outer", 0, "/a/Outer.php", 5};
    // A failure owns the one that caused it through this pointer, and both are printed, the outer
    // one first. Locations show only the last part of the path.
    outer.Previous = std::make_shared<Exception>(Exception{"Exception", "inner", 0, "/b/Inner.php", 7});
    std::string chain = p.render(outer);
    auto first = chain.find("In Outer.php line 5:");
    auto second = chain.find("In Inner.php line 7:");
    ASSERT_NE(first, std::string::npos);
    // Both positions are asserted before they are compared, because npos is the largest value and
    // a missing inner failure would otherwise pass as "later".
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
}

TEST(ErrorRenderer, LongMessagesAreCutToTheTerminal) {
    Printed p(30);
    // Forty digits with no space to break at: one piece of 25 and a rest of 15, which is padded by
    // 10.
    std::string text = "0123456789012345678901234567890123456789";
    std::string block = p.render(Exception{kPrefix + "RuntimeException", text, 0, "", 0});
    // 30 columns: pieces of at most 25, the last one padded as well since earlier pieces exist.
    EXPECT_EQ(block,
              "\n"
              "                             \n"
              "  0123456789012345678901234  \n"
              "  567890123456789            \n"
              "                             \n"
              "\n");
    // Each of these characters is two columns wide, so two fit into a width of 4. The last piece
    // takes 3 bytes and gets one space to reach 4, while the first already has 6 bytes and gets
    // none.
    EXPECT_EQ(splitStringByWidth("日本語", 4),
              (std::vector<std::string>{"日本", "語 "}));  // padded to the limit in bytes
    // Text that fits in one piece is not padded.
    EXPECT_EQ(splitStringByWidth("日本語", 100), (std::vector<std::string>{"日本語"}));
    // Empty text gives one empty piece, not an empty list.
    EXPECT_EQ(splitStringByWidth("", 4), (std::vector<std::string>{""}));
    // Text that is not valid UTF-8 is cut byte by byte, and its last piece is not padded. The
    // literals are split because "\xffcd" would be read as one long hex escape.
    EXPECT_EQ(splitStringByWidth("ab\xff"
                                 "cd",
                                 2),
              (std::vector<std::string>{"ab",
                                        "\xff"
                                        "c",
                                        "d"}));
}

TEST(ErrorRenderer, OutsideTextNeverBecomesTagsOrControls) {
    Printed p;
    std::string decorated;
    WriterPtr terminal = newBufferedOutput(decorated, console::ColorMode::Ansi4, false);
    // With decoration on, a tag taken from the message would turn into escape codes and disappear
    // from the text, which the checks below would notice.
    terminal->SetDecorated(true);
    // Tags in the class and in the message, a control sequence that sets the terminal title, and a
    // backslash at the very end, where it could escape a tag written after the message.
    Exception hostile{"Exception<info>", "<error>x</error> \x1b]0;t\x07 end\\", 0, "", 0};
    renderForConsole(*p.app, terminal, hostile, "production");
    EXPECT_NE(decorated.find("<error>x</error>"), std::string::npos);
    EXPECT_EQ(decorated.find('\x07'), std::string::npos);
    EXPECT_EQ(decorated.find("\x1b]"), std::string::npos);

    // The writer appends, so the production output has to go before the local form is checked.
    // That form prints the class as well, so the tag in the class name is covered here.
    decorated.clear();
    renderForConsole(*p.app, terminal, hostile, "local");
    EXPECT_NE(decorated.find("Exception<info>"), std::string::npos);
    EXPECT_NE(decorated.find("<error>x</error>"), std::string::npos);
    EXPECT_EQ(decorated.find('\x07'), std::string::npos);
}

TEST(ErrorRenderer, CollisionAndNotFoundForms) {
    Printed p;
    // Outside production an ordinary failure is shown as a label with its class and the message
    // below it. The space and the newline at the end of the message are trimmed.
    EXPECT_EQ(p.render(Exception{"Exception", "Disk full \n", 0, "", 0}, console::VerbosityNormal, "local"),
              "\n   Exception \n\n  Disk full\n\n");
    // A console failure keeps the block outside production.
    EXPECT_NE(p.render(notEnough(), console::VerbosityNormal, "local").find("  Not enough arguments"),
              std::string::npos);

    Exception missing{kPrefix + "CommandNotFoundException", "Command \"shae\" is not defined.", 0, "", 0};
    EXPECT_EQ(p.render(missing), "\n   ERROR  Command \"shae\" is not defined.  \n\n");
    // With alternatives the question joins the error line, and each name follows as a bullet of
    // its own.
    missing.Alternatives = {"share", "share-cwd"};
    EXPECT_EQ(p.render(missing),
              "\n   ERROR  Command \"shae\" is not defined. Did you mean one of these?  \n\n"
              "  \u21C2 share  \n"
              "  \u21C2 share-cwd  \n\n");
    Exception dotted{kPrefix + "NamespaceNotFoundException", "There are no commands defined in the \"a.b\" namespace.",
                     0, "", 0};
    // The line keeps the message up to its first full stop, so the one inside "a.b" ends it.
    // Lookup messages put their list of suggestions after the first sentence, and the bullets
    // above show those names instead.
    EXPECT_EQ(p.render(dotted), "\n   ERROR  There are no commands defined in the \"a.  \n\n");
}

// Components and the question helper, driven through an output style over a memory buffer and a text stream as
// standard input.
#include <gtest/gtest.h>

#include <sstream>

#include "tunnel/cli/application/Application.h"
#include "tunnel/cli/application/Components.h"
#include "tunnel/cli/application/QuestionHelper.h"
#include "tunnel/cli/input/Input.h"

using namespace ravlin;
using namespace ravlin::cli;

namespace {

const std::string kInvalid = "Symfony\\Component\\Console\\Exception\\InvalidArgumentException";
const std::string kMissing = "Symfony\\Component\\Console\\Exception\\MissingInputException";

// An application, its output and its typed input in one place. The application points at in, the
// writer is built over out and terminal() captures this, so a Fixture must stay where it was built
// and outlive what it hands out. The fields are declared in the order they need each other: out,
// writer, style.
struct Fixture {
    std::unique_ptr<Application> app = New("Ravlin", "4.6.0");
    std::string out;
    WriterPtr writer = newBufferedOutput(out, console::ColorMode::Ansi4, false);
    std::shared_ptr<OutputStyle> style = std::make_shared<OutputStyle>(writer);
    std::istringstream in;
    Input input = NewArrayInput({});
    std::vector<std::string> shell;

    explicit Fixture(std::string typed = "", bool stdinPresent = true) : in(std::move(typed)) {
        if (stdinPresent) app->stdinStream = &in;
        app->Stty = [] { return std::pair<long, long>{80, 24}; };
        // Without stty a question reads a whole line. terminal() replaces this so that keys are
        // handled one at a time.
        app->SttyAvailable = [] { return false; };
        // Set by hand so that questions really ask; the tests of the other case switch it off
        // again.
        input.SetInteractive(true);
    }
    // A null input stands for a component that has none, in which case a question answers its
    // default.
    Components components(bool withInput = true) { return Components{*app, style, withInput ? &input : nullptr}; }
    // A terminal whose modes stty can set: the commands are recorded, "stty -g" answers a saved state.
    void terminal() {
        app->SttyAvailable = [] { return true; };
        app->ShellExec = [this](const std::string& line) {
            shell.push_back(line);
            // The saved state ends in a newline, as a shell command's output does. The restore
            // command expected below shows that it is trimmed before it is used again.
            return std::pair<std::string, bool>{line == "stty -g" ? "saved-state\n" : "", true};
        };
    }
};

// The keys count up from 0, which makes this a list: the user may type a key or a label, and the
// answer is the label.
std::vector<Choice> listChoices() { return {{"0", "eu"}, {"1", "us"}, {"2", "ap"}}; }

}  // namespace

TEST(Components, LinesListsAndDetails) {
    Fixture f;
    auto c = f.components();
    ASSERT_FALSE(c.Error("Could not [connect]"));
    ASSERT_FALSE(c.Line("info", "Ready!"));
    // A full stop at the end of a bullet is dropped, as "first." shows.
    ASSERT_FALSE(c.BulletList({"first.", "second"}));
    // A value of just "." counts as empty, so the dots run on to the end of the line. With a value
    // they stop one space before it.
    ASSERT_FALSE(c.TwoColumnDetail("Region", "."));
    // Quotes and the ampersand must arrive as typed, not as HTML entities.
    ASSERT_FALSE(c.TwoColumnDetail("A & \"q\"", "it's"));
    // The first line of a command gets one blank line above it, the next line none; a bracketed word is bold.
    EXPECT_EQ(f.out,
              "\n   ERROR  Could not [connect].  \n\n"
              "   INFO  Ready!  \n\n"
              "  \u21C2 first  \n"
              "  \u21C2 second  \n"
              "  Region .....................................................................  \n"
              "  A & \"q\" ............................................................... it's  \n");
}

TEST(Components, ViewTextsCannotOpenElementsOrDriveTheTerminal) {
    Fixture f;
    std::string decorated;
    // A second, decorated writer is needed because the fixture's own is plain and would show no
    // escape codes.
    auto writer = newBufferedOutput(decorated, console::ColorMode::Ansi4, false);
    writer->SetDecorated(true);
    Components c{*f.app, std::make_shared<OutputStyle>(writer), nullptr};
    // Holds a view element, a sequence that sets the terminal title and a bracketed word, of which
    // only the last may have an effect.
    ASSERT_FALSE(c.Line("warn", "GET /<div class=\"bg-red\">\x1b]0;t\x07 [x]"));
    EXPECT_EQ(decorated.find('\x07'), std::string::npos);
    EXPECT_EQ(decorated.find("\x1b]"), std::string::npos);
    EXPECT_NE(decorated.find("<div class=\"bg-red\">"), std::string::npos);
    EXPECT_NE(decorated.find("\x1b[1m[x]"), std::string::npos);  // bracket highlighting still takes effect

    // A run of bytes that are not UTF-8 shows as one replacement character.
    ASSERT_FALSE(c.Line("info", "x\xff\xfey"));
    EXPECT_NE(decorated.find("x\xEF\xBF\xBDy"), std::string::npos);
    EXPECT_TRUE(isList(listChoices()));
    // A list has to start at key 0, so a single entry with key 1 is not one.
    EXPECT_FALSE(isList({{"1", "a"}}));
}

TEST(Question, NonInteractiveAnswersTheDefaultWithoutPrinting) {
    Fixture f("ignored\n");
    f.input.SetInteractive(false);
    auto c = f.components();
    auto [confirmed, confirmError] = c.Confirm("Continue?", true);
    EXPECT_TRUE(confirmed);
    EXPECT_FALSE(confirmError);
    // The default is given as a key, and the answer is its label: "0" gives "eu".
    auto [choice, error] = c.Choice("Region?", listChoices(), "0");
    EXPECT_EQ(choice, "eu");
    EXPECT_FALSE(error);
    // No input at all: the default, again without a word.
    auto none = f.components(false);
    EXPECT_FALSE(none.Confirm("Sure?", false).first);
    EXPECT_EQ(f.out, "");

    // An empty set of choices is refused even when nothing would be asked, so the mistake does not
    // stay hidden in non-interactive runs.
    auto [empty, failure] = c.Choice("Region?", {});
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->Class, "LogicException");
    EXPECT_EQ(failure->Message, "Choice question must have at least 1 choice available.");
}

TEST(Question, ConfirmationAnswers) {
    struct Case {
        std::string typed;
        // A word that starts with y in either case means yes, and an empty line takes the default.
        // Anything else means no, so "nah" gives false although the default is true.
        bool defaultValue, expected;
    } cases[] = {{"no\n", true, false}, {"\n", true, true},     {"yes\n", false, true},
                 {"0\n", false, false}, {"Yep\n", false, true}, {"nah\n", true, false}};
    for (const auto& k : cases) {
        // Each case needs a new fixture, because the typed text is fixed when it is built.
        Fixture f(k.typed);
        auto [answer, error] = f.components().Confirm("Continue?", k.defaultValue);
        EXPECT_FALSE(error) << k.typed;
        EXPECT_EQ(answer, k.expected) << k.typed;
    }
    Fixture f("y\n");
    (void)f.components().Confirm("Continue?", true);
    // The answer "y" is not in the output, since it is read from a stream that nothing echoes. The
    // newline after the prompt is written by the question itself.
    EXPECT_EQ(f.out, "\n  Continue? (yes/no) [yes]\n\u276F \n");
}

TEST(Question, FreeTextPromptDefaultsAndEndOfInput) {
    Fixture f("  answer \t\n");
    auto [answer, error] = f.components().Ask("Name");
    // Spaces and tabs around the answer are trimmed.
    EXPECT_EQ(answer, "answer");
    EXPECT_EQ(f.out, "\n  Name:\n\u276F \n");

    Fixture trailing("x\n");
    (void)trailing.components().Ask("Path\\", "~");
    EXPECT_EQ(trailing.out, "\n  Path\\: [~]\n\u276F \n");  // the escape keeps the backslash printable

    // End of input: the default, and later questions of the run no longer ask.
    Fixture ended("");
    auto [fallback, noError] = ended.components().Ask("Name", "guest");
    EXPECT_EQ(fallback, "guest");
    EXPECT_FALSE(noError);
    EXPECT_FALSE(ended.input.IsInteractive());

    // With neither input nor a default there is nothing to answer, so the question fails instead
    // of returning an empty text.
    Fixture aborted("");
    auto [nothing, failure] = aborted.components().Ask("Name");
    EXPECT_FALSE(nothing);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->Class, kMissing);
    EXPECT_EQ(failure->Message, "Aborted.");
}

TEST(Question, ChoiceValidation) {
    // validate() is called directly here, without a prompt, so the rules for answers can be
    // checked one by one.
    question list;
    list.choices = listChoices();
    // A key, a label and a label with spaces around it all give the label. get() returns a
    // pointer, so [0] is the whole string, not its first letter.
    for (const char* answer : {"1", "us", "  us  "})
        EXPECT_EQ(list.validate(Value(answer)).value().get<std::string>()[0], "us");
    auto invalid = list.validate(Value("mars"));
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().Class, kInvalid);
    EXPECT_EQ(invalid.error().Message, "Value \"mars\" is invalid");
    EXPECT_EQ(invalid.error().Line, 164);

    question assoc;
    // In an associative set the answer is the key, whether the user typed the key or the label.
    assoc.associative = true;
    assoc.choices = {{"eu", "Europe"}, {"us", "United States"}};
    EXPECT_EQ(*assoc.validate(Value("Europe")).value().get<std::string>(), "eu");
    EXPECT_EQ(*assoc.validate(Value("us")).value().get<std::string>(), "us");

    question twice;
    twice.associative = true;
    // Two keys share one label, so the label alone cannot decide, and the message names both keys.
    twice.choices = {{"a", "same"}, {"b", "same"}};
    auto ambiguous = twice.validate(Value("same"));
    ASSERT_FALSE(ambiguous);
    EXPECT_EQ(ambiguous.error().Message, "The provided answer is ambiguous. Value should be one of \"a\" or \"b\".");

    // Numeric labels compare loosely, as PHP does.
    question numbers;
    numbers.associative = true;
    numbers.choices = {{"x", "10"}};
    // "1e1" and "10" are both the number ten, so they count as equal.
    EXPECT_EQ(*numbers.validate(Value("1e1")).value().get<std::string>(), "x");

    question multi = list;
    multi.multiselect = true;
    // The answer is split at the commas and each part is trimmed, which gives a list of labels.
    EXPECT_EQ(*multi.validate(Value("eu, ap")).value().get<TextList>(), (TextList{"eu", "ap"}));
    // One empty part makes the whole answer invalid. The message quotes all that was typed, and
    // the reported line differs from that of an unknown value, because the form is checked
    // separately from the values.
    for (const char* bad : {"eu,,ap", ",eu", "eu,"}) {
        auto r = multi.validate(Value(bad));
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().Message, std::string("Value \"") + bad + "\" is invalid");
        EXPECT_EQ(r.error().Line, 124);
    }
}

TEST(Question, InvalidChoiceIsAskedAgainUntilInputEnds) {
    Fixture again("mars\nap\n");
    auto [answer, error] = again.components().Choice("Region?", listChoices());
    EXPECT_EQ(answer, "ap");
    // The first line is refused and reported, and the second, "ap", is accepted by the same call.
    EXPECT_NE(again.out.find("[ERROR] Value \"mars\" is invalid"), std::string::npos);

    Fixture ended("mars\n");
    auto [none, failure] = ended.components().Choice("Region?", listChoices());
    ASSERT_TRUE(failure);
    // When input ends after a refused answer, the failure handed back is the refusal, not
    // "Aborted.", because it tells the user more.
    EXPECT_EQ(failure->Message, "Value \"mars\" is invalid");
    std::size_t first = ended.out.find("[ERROR]");
    // Must hold before the next search: npos + 1 wraps to 0, and the search would start from the
    // beginning again.
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(ended.out.find("[ERROR]", first + 1), std::string::npos);

    Fixture prompt("1\n");
    (void)prompt.components().Choice("Region?", listChoices(), "2");
    // The default is given as key 2 and shown as its label, ap. The labels stand on the left and
    // the keys to type on the right.
    EXPECT_EQ(prompt.out,
              "\n  Region? [ap]\n"
              "  eu ....................................................................... 0  \n"
              "  us ....................................................................... 1  \n"
              "  ap ....................................................................... 2  \n"
              "\u276F \n");
}

TEST(Question, TerminalCompletionOfChoices) {
    // The keys are sent as the bytes a terminal would produce: an escape sequence for an arrow and
    // \x7f for Backspace. In the last case "eu, " is already complete, so Tab extends only the "a"
    // after the comma, to "ap".
    struct Case {
        std::string keys;
        bool multiselect;
        std::string answer;
    } cases[] = {
        {"\x1b[B\n", false, "eu"},  // down arrow highlights the first value
        {"\x1b[A\n", false, "ap"},  // up arrow the last
        {"u\t\n", false, "us"},  // a prefix, Tab completes it
        {"u\n", false, "us"},  // Return with a highlighted match completes and ends
        {"zz\x7f\x7f"
         "e\t\n",
         false, "eu"},  // no match: Backspace deletes at once
        {"eu, a\t\n", true, "eu, ap"},  // multi-select matches the value after the last comma
    };
    for (const auto& k : cases) {
        Fixture f(k.keys);
        f.terminal();
        question q;
        q.text = "Region?";
        q.choices = listChoices();
        q.multiselect = k.multiselect;
        auto answer = autocomplete(*f.app, *f.style, q);
        ASSERT_TRUE(answer) << answer.error().Message;
        EXPECT_EQ(*answer, k.answer) << k.keys;
        // The settings are saved first, then line buffering and echo are switched off so that keys
        // arrive one by one, and finally the saved state is restored. If that fails, stty sane
        // leaves a usable terminal.
        EXPECT_EQ(f.shell, (std::vector<std::string>{"stty -g", "stty -icanon -echo",
                                                     "stty saved-state 2>/dev/null || stty sane"}));
    }

    // The suggestion is shown highlighted after the cursor; a three-byte key is echoed whole and removed by one
    // Backspace.
    Fixture shown("u");
    shown.terminal();
    question q;
    q.text = "Region?";
    q.choices = listChoices();
    // Input ends after one key, and this default keeps that from counting as an abort.
    q.defaultValue = Value("0");
    (void)autocomplete(*shown.app, *shown.style, q);
    // The typed u is echoed and the rest of the line cleared. The cursor is then saved, the
    // missing "s" of "us" written and the cursor put back, so that further typing overwrites the
    // suggestion.
    EXPECT_EQ(shown.out,
              "u\x1b[K\x1b"
              "7s\x1b"
              "8");

    // The arrow is one key of three bytes. The first Backspace removes it whole, and the second
    // finds nothing left to delete and does no harm, so "a" then completes to "ap".
    Fixture wide(
        "\xE2\x86\x92\x7f\x7f"
        "a\n");
    wide.terminal();
    auto answer = autocomplete(*wide.app, *wide.style, q);
    EXPECT_EQ(*answer, "ap");

    // End of input before any key without a default: aborted, the terminal restored.
    Fixture ended("");
    ended.terminal();
    // Clears the default set above; with it, the end of input would give an answer instead of a
    // failure.
    q.defaultValue = Value();
    auto aborted = autocomplete(*ended.app, *ended.style, q);
    ASSERT_FALSE(aborted);
    EXPECT_EQ(aborted.error().Message, "Aborted while asking: Region?");
    // The terminal is restored on the failing path too, or the user's shell would be left without
    // echo.
    EXPECT_EQ(ended.shell.back(), "stty saved-state 2>/dev/null || stty sane");

    Fixture noState("a");
    noState.terminal();
    // An empty answer to "stty -g" leaves nothing to restore later, so the question fails.
    noState.app->ShellExec = [](const std::string&) { return std::pair<std::string, bool>{"", true}; };
    auto unreadable = autocomplete(*noState.app, *noState.style, q);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().Message, "Unable to read the terminal settings.");
}

TEST(Question, AlternativeCommandAndBlocks) {
    // The last argument asks for the large form: a margin of two spaces and a blank line above and
    // below. The message has 27 characters, so each line is 31 wide.
    EXPECT_EQ(formatBlock({"Command \"x\" is not defined."}, "error", true),
              "<error>                               </error>\n"
              "<error>  Command \"x\" is not defined.  </error>\n"
              "<error>                               </error>");
    // The small form has a margin of one space. The "<" in the message is escaped so that it is
    // not read as the start of a tag.
    EXPECT_EQ(formatBlock({"a<b"}, "info", false), "<info> a\\<b </info>");

    struct Case {
        std::string typed;
        bool yes;
    } cases[] = {{"y\n", true}, {"\n", false}, {"no\n", false}, {"", false}};
    // Only a yes runs the other command. An empty line and the end of input both fall back to the
    // default, which is no.
    for (const auto& k : cases) {
        Fixture f(k.typed);
        auto yes = askToRunAlternative(*f.app, f.input, *f.writer, "shae", "share");
        ASSERT_TRUE(yes);
        EXPECT_EQ(*yes, k.yes) << k.typed;
        EXPECT_NE(f.out.find("Do you want to run \"share\" instead?  (yes/no) [no]:\n > "), std::string::npos);
    }
    Fixture quiet("y\n");
    // The typed "y" is still waiting here, but without interaction it is not read: the answer is
    // no and the question is not printed.
    quiet.input.SetInteractive(false);
    EXPECT_FALSE(*askToRunAlternative(*quiet.app, quiet.input, *quiet.writer, "shae", "share"));
    EXPECT_EQ(quiet.out.find("Do you want"), std::string::npos);
}

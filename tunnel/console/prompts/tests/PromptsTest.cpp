// Confirm, select, multi-select and text prompts, word deletion and the spinner, driven by scripted keys.
#include <gtest/gtest.h>

#include "tunnel/console/prompts/Prompt.h"
#include "tunnel/console/prompts/Select.h"
#include "tunnel/console/prompts/Spinner.h"
#include "tunnel/console/prompts/WordBoundaries.h"
#include "tunnel/console/prompts/tests/PromptSupport.h"

using namespace ravlin::console::prompts;
using ravlin::console::prompts::testing::Harness;
using ravlin::console::prompts::testing::lastFrame;

namespace {

// Keys count up from "0", so the select prompts treat these options as a plain list and answer
// with the label: letters(2) gives "0" => "A" and "1" => "B".
std::vector<Option> letters(int n) {
    std::vector<Option> list;
    for (int i = 0; i < n; ++i) list.push_back({std::to_string(i), std::string(1, char('A' + i))});
    return list;
}

}  // namespace

// Covers the keys that move between the two answers. y picks yes outright, while Tab, the arrows,
// l and Ctrl-P flip the choice. In the case with up, down and l, three flips from yes go no, yes,
// no, so the answer is false.
TEST(ConfirmPrompt, KeysFlipPickAndSubmit) {
    struct Case {
        std::vector<std::string> keys;
        bool def;
        bool expected;
    } cases[] = {
        {{"\n"}, true, true},
        {{"Y", "N", "\n"}, false, false},  // upper case does nothing
        {{"y", "\n"}, false, true},
        {{"y", "y", "\n"}, true, true},  // y while yes is chosen changes nothing and does not submit
        {{"\t", "\n"}, true, false},
        {{"\x1bOA", "\x1b[B", "l", "\n"}, true, false},
        {{"\x10", "\n"}, false, true},
    };
    for (auto& c : cases) {
        // A new Harness for each case keeps unread keys and old output from leaking into the next
        // one.
        Harness h;
        auto [answer, err] = Confirm("Go?", c.def, "Yes", "No", {}, "", h.env(c.keys));
        EXPECT_EQ(err, nullptr);
        EXPECT_EQ(answer, c.expected) << c.keys.size();
    }
}

// The first Enter lands on the default No and is refused with the message, the prompt stays open,
// and y followed by Enter is then accepted.
TEST(ConfirmPrompt, RequiredRefusesNoAndTheSubmittedFrameShowsTheAnswer) {
    Harness h;
    auto [answer, err] = Confirm("Accept?", false, "Yes", "No", true, "A hint", h.env({"\n", "y", "\n"}));
    EXPECT_EQ(err, nullptr);
    EXPECT_TRUE(answer);
    const std::string& w = h.out->written;
    EXPECT_NE(w.find("\x1b[33m  ⚠ Required.\x1b[39m"), std::string::npos);
    EXPECT_NE(w.find("\x1b[90m  A hint\x1b[39m\n"), std::string::npos);
    // Only the final frame is checked for the missing label, because the earlier frames show both
    // answers.
    std::string submitted = lastFrame(w);
    EXPECT_NE(submitted.find("\x1b[90m ┌\x1b[39m \x1b[2mAccept?\x1b[22m "), std::string::npos);
    EXPECT_NE(submitted.find(" Yes "), std::string::npos);
    EXPECT_EQ(submitted.find("No"), std::string::npos);

    Harness narrow;
    Env env = narrow.env({"\n"});
    // Overrides the 80 columns the harness sets. At 15 the width worked out for drawing is 0,
    // which comes back as an error instead of a frame.
    env.Width = 15;
    auto [none, narrowErr] = Confirm("Go?", true, "Yes", "No", {}, "", env);
    auto record = errorAs<Exception>(narrowErr);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Message, "Width [0] must be greater than zero.");
    EXPECT_EQ(narrow.stty->size(), 2u);  // still in character mode until the receiver releases it
    // Release puts the terminal back by passing stty the exact text that "-g" returned, newline
    // included, which is why the last call recorded is "saved-mode\n".
    EXPECT_EQ(record->Release(), nullptr);
    EXPECT_EQ(narrow.stty->back(), "saved-mode\n");
}

// The answer is the label when the keys run 0, 1, 2 in order, and the key otherwise. A key such as
// "01" comes back unchanged. A default that matches no option falls back to the first one.
TEST(SelectPrompt, ReturnsKeysOrLabelsAndMatchesDefaultsLoosely) {
    struct Case {
        std::vector<Option> options;
        std::optional<std::string> def;
        std::vector<std::string> keys;
        std::string expected;
    } cases[] = {
        {{{"0", "zero"}, {"1", "one"}, {"2", "two"}}, std::nullopt, {"j", "\n"}, "one"},  // a list gives labels
        {{{"1", "a"}, {"2", "b"}, {"3", "c"}}, std::nullopt, {"\x1b[B", "\n"}, "2"},
        {{{"01", "a"}, {"7", "b"}}, std::nullopt, {"\n"}, "01"},
        {{{"1", "a"}, {"2", "b"}, {"3", "c"}}, "3", {"\n"}, "3"},
        {{{"1", "a"}, {"2", "b"}}, "nothing", {"\n"}, "1"},
        {{{"0", "zero"}, {"1", "one"}}, "one", {"\n"}, "one"},
        {{{"a", "A"}, {"b", "B"}, {"c", "C"}}, std::nullopt, {"k", "\n"}, "c"},  // up on the first wraps
        {{{"a", "A"}, {"b", "B"}, {"c", "C"}}, "c", {"\t", "\n"}, "a"},  // down on the last wraps
        {{{"a", "A"}, {"b", "B"}, {"c", "C"}}, std::nullopt, {"jj", "\n"}, "a"},  // two keys in one read
        {{{"a", "A"}, {"b", "B"}, {"c", "C"}}, std::nullopt, {"\x05", "\x01", "\x1b[F", "\n"}, "c"},
    };
    for (auto& c : cases) {
        Harness h;
        // Five rows hold every option in these cases, so scrolling plays no part. Ctrl-E and the
        // End sequence go to the last option and Ctrl-A to the first, hence "c" in the final case.
        auto [answer, err] = Select("Pick", c.options, c.def, 5, "", {}, h.env(c.keys));
        EXPECT_EQ(err, nullptr);
        EXPECT_EQ(answer, c.expected) << c.expected;
    }
}

// Checks the window arithmetic without drawing, for 20 rows. With 5 visible, row 10 is centred by
// starting at 8, row 19 stops at 15 because 20 - 5 = 15, and row 3 leaves the window at 0 since it
// is already visible there. Low terminals shrink the window: height 7 leaves 2 rows and height 6
// leaves 1.
TEST(SelectPrompt, ScrollWindowFollowsTheHighlight) {
    struct Case {
        int scroll, height, def;
        int firstVisible, shown;
    } cases[] = {{5, 40, 10, 8, 5}, {5, 40, 19, 15, 5}, {5, 40, 3, 0, 5},
                 {4, 40, 10, 9, 4}, {5, 7, 0, 0, 2},    {5, 6, 0, 0, 1}};
    for (auto& c : cases) {
        scrolling s;
        s.scroll = c.scroll;
        s.highlighted = c.def;
        // Must run before scrollToHighlighted, which positions the window using the number of rows
        // that fit the height.
        s.initializeScrolling(c.height);
        s.scrollToHighlighted(20);
        EXPECT_EQ(s.firstVisible, c.firstVisible) << c.def;
        EXPECT_EQ(s.scroll, c.shown) << c.height;
    }
    // Moving up from a fresh state wraps to row 19 and pulls the window to the last five rows.
    // Moving down from there wraps to the top and takes the window back to 0.
    scrolling bottom;
    bottom.scroll = 5;
    bottom.highlightPrevious(20);
    EXPECT_EQ(bottom.highlighted, 19);
    EXPECT_EQ(bottom.firstVisible, 15);
    bottom.highlightNext(20);
    EXPECT_EQ(bottom.firstVisible, 0);
}

TEST(SelectPrompt, RowsScrollBarAndFailures) {
    Harness h;
    auto [answer, err] = Select("Pick", letters(8), std::nullopt, 5, "", {}, h.env({"\n"}));
    EXPECT_EQ(answer, "A");
    const std::string& w = h.out->written;
    // The highlighted row has a cyan arrow and a filled marker, the other rows a dim hollow one.
    EXPECT_NE(w.find("\x1b[36m›\x1b[39m \x1b[36m●\x1b[39m A "), std::string::npos);
    EXPECT_NE(w.find("  \x1b[2m○\x1b[22m \x1b[2mB\x1b[22m "), std::string::npos);
    // The scroll bar thumb appears because eight options do not fit in five rows.
    EXPECT_NE(w.find("\x1b[36m┃\x1b[39m"), std::string::npos);
    EXPECT_EQ(w.find("\x1b[2mF\x1b[22m"), std::string::npos);  // only five rows are visible

    Harness off;
    Env env = off.env();
    env.Interactive = false;
    // Without interaction the default is returned as given, even though "x" is not among the
    // options, and no key is read.
    EXPECT_EQ(Select("Pick", letters(2), "x", 5, "", {}, env).first, "x");
    auto [none, noneErr] = Select("Pick", letters(2), std::nullopt, 5, "", {}, env);
    EXPECT_EQ(noneErr->text(), "Required.");
    // Passing false is an error of its own, unlike leaving required unset as in the call above.
    auto [refused, refusedErr] = Select("Pick", letters(2), std::nullopt, 5, "", false, env);
    EXPECT_EQ(refusedErr->text(), "Argument [required] must be true or a string.");

    Harness empty;
    // With no options Enter cannot submit and shows the message, End does no harm, and Ctrl-C is
    // what finally closes the prompt.
    auto [nothing, cancelled] = Select("Pick", {}, std::nullopt, 5, "", {}, empty.env({"\n", "\x1b[F", "\n", "\x03"}));
    EXPECT_EQ(cancelled, ErrCancelled);
    EXPECT_NE(empty.out->written.find("  ⚠ Required."), std::string::npos);
}

// Answers follow the order of ticking: j and space tick B, k and space then tick A, giving B
// before A. Ctrl-A ticks everything, or clears everything when the number ticked already equals
// the number of options. A default that matches no option stays in the answer, as "zz" does.
TEST(MultiSelectPrompt, TicksInOrderTogglesAllAndKeepsDefaults) {
    struct Case {
        std::vector<Option> options;
        std::vector<std::string> defaults;
        std::vector<std::string> keys;
        std::vector<std::string> expected;
    } cases[] = {
        {{{"0", "A"}, {"1", "B"}, {"2", "C"}}, {}, {"j", " ", "k", " ", "\n"}, {"B", "A"}},
        {{{"x", "A"}, {"5", "B"}, {"y", "C"}}, {}, {"j", " ", "k", " ", "\n"}, {"5", "x"}},
        {{{"a", "A"}, {"b", "B"}}, {}, {"\x01", "\n"}, {"a", "b"}},
        {{{"a", "A"}, {"b", "B"}}, {}, {"\x01", "\x01", "\n"}, {}},
        {{{"a", "A"}, {"b", "B"}}, {"p", "q"}, {"\x01", "\n"}, {}},  // counts match, so Ctrl-A clears
        {{{"1", "one"}, {"2", "two"}}, {"1"}, {" ", "\n"}, {"1"}},  // loosely ticked, not strictly removed
        {{{"a", "A"}, {"b", "B"}}, {"zz"}, {"\x05", "\x1b[4~", " ", "\n"}, {"zz", "b"}},
    };
    for (auto& c : cases) {
        Harness h;
        auto [answer, err] = MultiSelect("Pick", c.options, c.defaults, 5, {}, "", h.env(c.keys));
        EXPECT_EQ(err, nullptr);
        EXPECT_EQ(answer, c.expected) << c.keys.size();
    }
}

TEST(MultiSelectPrompt, CounterSubmittedViewAndFailures) {
    Harness counted;
    // The counter is drawn here because eight options exceed the five visible rows; the three
    // options below fit, so they get none.
    MultiSelect("Pick", letters(8), {}, 5, {}, "Use the space bar to select options.", counted.env({" ", "\n"}));
    EXPECT_NE(counted.out->written.find(" 0 selected "), std::string::npos);
    EXPECT_NE(counted.out->written.find(" 1 selected "), std::string::npos);
    EXPECT_NE(counted.out->written.find("\x1b[90m  Use the space bar to select options.\x1b[39m"), std::string::npos);

    Harness few;
    MultiSelect("Pick", letters(3), {}, 5, {}, "", few.env({"\n"}));
    EXPECT_EQ(few.out->written.find("selected"), std::string::npos);
    // Submitting with nothing ticked shows a grey None in place of labels.
    EXPECT_NE(lastFrame(few.out->written).find("\x1b[90mNone\x1b[39m"), std::string::npos);

    Harness keyed;
    // "ghost" is a default without an option, so it has no label to draw in the submitted frame.
    MultiSelect("Pick", {{"b", "Bee"}, {"a", "Ay"}}, {"ghost"}, 5, {}, "", keyed.env({"j", " ", "k", " ", "\n"}));
    std::string view = lastFrame(keyed.out->written);
    EXPECT_LT(view.find("Bee"), view.find("Ay"));  // option order, not tick order
    EXPECT_EQ(view.find("ghost"), std::string::npos);

    Harness required;
    // Enter with nothing ticked is refused, space ticks A, and the second Enter goes through.
    auto [answer, err] = MultiSelect("Pick", letters(2), {}, 5, true, "", required.env({"\n", " ", "\n"}));
    EXPECT_EQ(answer, std::vector<std::string>{"A"});
    EXPECT_NE(required.out->written.find("  ⚠ Required."), std::string::npos);

    Harness none;
    // Pressing space when there is no row to tick ends the prompt with an error instead of being
    // ignored.
    auto [nothing, undefined] = MultiSelect("Pick", {}, {}, 5, {}, "", none.env({" "}));
    EXPECT_EQ(undefined->text(), "Undefined array key 0");

    Harness off;
    Env env = off.env();
    env.Interactive = false;
    EXPECT_EQ(MultiSelect("Pick", letters(2), {"A"}, 5, {}, "", env).first, std::vector<std::string>{"A"});
    // An empty default does not satisfy required, so the call fails although nobody was asked.
    EXPECT_EQ(MultiSelect("Pick", letters(2), {}, 5, true, "", env).second->text(), "Required.");
}

// Each string is one read, which decides how it is treated: "\x08\x08" deletes twice, while a read
// led by an unknown escape is dropped whole. The cursor stops at both ends, so in the "0ab9" case
// the third left and the surplus rights do nothing. Delete at the end of the text changes nothing,
// but after Ctrl-A it removes the first character.
TEST(TextPrompt, EditingKeys) {
    struct Case {
        std::string def;
        std::vector<std::string> keys;
        std::string expected;
    } cases[] = {
        {"", {"é", "a", "\x1b[D", "\x1b[D", "x", "\n"}, "xéa"},  // two bytes are one character
        {"", {"ab\ncd"}, "ab"},  // the rest of a paste after Enter is dropped
        {"ab",
         {"\x01",
          "\x7f"
          "z",
          "\n"},
         "ab"},  // backspace at the start drops the read
        {"ab", {"\x1b[D", "\x1b[D", "\x1b[D", "0", "\x1b[C", "\x1b[C", "\x1b[C", "\x1b[C", "9", "\n"}, "0ab9"},
        {"ab", {"\x1b[3~", "\n"}, "ab"},
        {"ab", {"\x01", "\x1b[3~", "\n"}, "b"},
        {"hello world", {"\x1b\x7f", "\n"}, "hello "},
        {"abc", {"\x08\x08", "\n"}, "a"},
        {"", {"a\tb\x1b", "\n"}, "ab"},  // control bytes inside typed text are dropped
        {"", {"\x1b[X", "q", "\n"}, "q"},  // an unknown escape-led read is ignored
    };
    for (auto& c : cases) {
        Harness h;
        auto [answer, err] = Text("Name", "", c.def, {}, "", h.env(c.keys));
        EXPECT_EQ(err, nullptr);
        EXPECT_EQ(answer, c.expected) << c.def;
    }
}

TEST(TextPrompt, CursorPlaceholderAndWideValues) {
    // An empty value still needs a visible cursor, so an inverted space is drawn.
    EXPECT_EQ(addCursor("", 0, 54), "\x1b[7m \x1b[27m");
    // A width of -1 means no limit, so the text is not shortened.
    EXPECT_EQ(addCursor("abc", 1, -1), "a\x1b[7mb\x1b[27mc");
    // The 201 characters are cut to a window around the cursor on y, with a dim ellipsis on each
    // cut side. The 12 bytes compared are 4 for the opening sequence, 3 for the ellipsis and 5 for
    // the closing one.
    std::string wide = addCursor(std::string(100, 'x') + "y" + std::string(100, 'z'), 100, 20);
    EXPECT_EQ(wide.substr(0, 12), "\x1b[2m…\x1b[22m");
    EXPECT_NE(wide.find("\x1b[7my\x1b[27m"), std::string::npos);
    EXPECT_EQ(wide.substr(wide.size() - 12), "\x1b[2m…\x1b[22m");

    Harness h;
    // The first frame puts the cursor on the placeholder's first letter. After "0" is typed and
    // Ctrl-C pressed, the last frame strikes through the placeholder rather than the 0, so a value
    // of "0" counts as empty there.
    Text("Name", "Your name", "", {}, "", h.env({"0", "\x03"}));
    EXPECT_NE(h.out->written.find("\x1b[2m\x1b[7mY\x1b[27mour name\x1b[22m"), std::string::npos);
    EXPECT_NE(lastFrame(h.out->written).find("\x1b[9m\x1b[2mYour name\x1b[22m\x1b[29m"), std::string::npos);
}

// Offsets count code points, not bytes: in the last flag case x, the space and two indicators come
// first, so the start is 4 although those take 10 bytes. Trailing space is a word of its own,
// punctuation splits words, and a run of Japanese or Thai text counts as one word.
TEST(WordBoundaries, WordStartBeforeTheCursor) {
    struct Case {
        const char* text;
        int start;
    } cases[] = {
        {"hello world", 6},
        {"hello world ", 11},
        {"foo.bar", 4},
        {"can't", 4},
        {"abc123", 0},
        {"", 0},
        {"ab 日本語", 3},
        {"ab ひらがな", 3},
        {"ab ภาษาไทย", 3},
        {"a e\xcc\x81", 2},
        {"x \xf0\x9f\x87\xa9\xf0\x9f\x87\xaa", 2},
        {"x \xf0\x9f\x87\xa9\xf0\x9f\x87\xaa\xf0\x9f\x87\xab", 4},  // a third indicator starts a new pair
        {"한국어 문장", 4},
    };
    // The function is given only the text left of the cursor, so the end of the string is the
    // cursor position.
    for (auto& c : cases) EXPECT_EQ(findWordStartBeforeCursor(c.text), c.start) << c.text;
}

TEST(Spinner, StaticOnAPipeErasesEverythingItDrew) {
    Harness h;
    // Says that earlier output did not end in a newline, so the spinner has to write two of its
    // own before its line.
    h.out->newLines = 0;
    Env env = h.env();
    bool ran = false;
    spin(env, "Working", [&] { ran = true; });
    EXPECT_TRUE(ran);
    // Two leading newlines plus the one after the message make three, which is why the cursor
    // moves up 3 before erasing. The single frame is static because the output is not decorated.
    EXPECT_EQ(h.out->written, "\x1b[?25l\n\n \x1b[36m⠶\x1b[39m Working\n\x1b[999D\x1b[3A\x1b[J\x1b[?25h");

    Harness raising;
    Env failing = raising.env();
    // An exception from the work reaches the caller, but only after the frame is erased and the
    // cursor shown again.
    EXPECT_THROW(spin(failing, "Working", [] { throw std::runtime_error("work failed"); }), std::runtime_error);
    EXPECT_NE(raising.out->written.find("\x1b[J\x1b[?25h"), std::string::npos);
}

TEST(Spinner, AnimatesOnATerminalAndAnInterruptExitsWith130) {
    Harness h;
    h.out->decorated = true;
    h.out->formatter = ravlin::console::NewFormatter(true, ravlin::console::ColorMode::Ansi4, false);
    Env env = h.env();
    auto tick = std::make_shared<std::vector<EventPtr>>();
    std::mutex ticks;
    // Replaces real waiting: the spinner gets an event that fires only when the test fires it, so
    // no frame depends on timing. The lock is needed because the spinner asks for it from its own
    // task.
    env.after = [&](std::chrono::milliseconds) {
        auto e = std::make_shared<Event>();
        std::lock_guard lock(ticks);
        tick->push_back(e);
        return e;
    };
    EventPtr interrupt;
    env.notify = [&](const EventPtr& channel) { interrupt = channel; };
    bool stopped = false;
    env.stop = [&](const EventPtr&) { stopped = true; };
    // Stays empty until Exit is called, which tells "never exited" apart from any exit code.
    std::optional<int> exitCode;
    env.Exit = [&](int code) { exitCode = code; };

    // The work ends before any tick is fired, so only the first frame is drawn. The second frame's
    // character must be absent.
    spin(env, "Quick", [] {});
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(exitCode);
    EXPECT_NE(h.out->written.find("⠂"), std::string::npos);
    EXPECT_EQ(h.out->written.find("⠒"), std::string::npos);

    // Starts the text afresh, so the searches below see only what the slow spinner wrote.
    h.out->written.clear();
    tick->clear();  // the quick spinner's last wait
    spin(env, "Slow", [&] {
        // Two ticks take the animation from its first frame through the second to the third.
        for (int frame = 0; frame < 2; ++frame) {
            EventPtr next;
            while (!next) {
                std::lock_guard lock(ticks);
                if (!tick->empty()) {
                    next = tick->back();
                    // Emptying the list makes the next round wait for an event requested after
                    // this one fired, instead of firing an old one again.
                    tick->clear();
                }
            }
            next->fire();
        }
        while (h.out->text().find("⠐") == std::string::npos) std::this_thread::yield();
        // Fired only after the third frame has been written, so the interrupt arrives while the
        // animation is running.
        interrupt->fire();
        while (!exitCode) std::this_thread::yield();
    });
    EXPECT_EQ(exitCode, kInterruptedExitCode);
    EXPECT_NE(h.out->written.find("⠒"), std::string::npos);
    EXPECT_NE(h.out->written.find("\x1b[?25h"), std::string::npos);
}

// The prompt engine, its fallbacks, the frame builder and the option keys, driven through scripted keys and a
// recording stty.
#include <gtest/gtest.h>

#include "tunnel/console/Width.h"
#include "tunnel/console/prompts/Prompt.h"
#include "tunnel/console/prompts/tests/PromptSupport.h"

using namespace ravlin::console::prompts;
namespace prompts = ravlin::console::prompts;
using ravlin::console::prompts::testing::Harness;

namespace {

// Writes down each question as one string and gives fixed answers, so a test can compare exactly
// what reached the answerers. answerError goes out with each answer and is null unless a test sets
// it.
class ScriptedFallbacks : public Fallbacks {
public:
    std::pair<bool, ErrorPtr> Confirm(const std::string& label, bool def, const RequiredPhp& required) override {
        asked.push_back("confirm:" + label + ":" + (def ? "1" : "0") + ":" + php(required));
        return {true, answerError};
    }
    std::pair<std::vector<std::string>, ErrorPtr> MultiSelect(const std::string& label, const std::vector<Option>&,
                                                              const std::vector<std::string>& defaults,
                                                              const RequiredPhp& required) override {
        asked.push_back("multiselect:" + label + ":" + std::to_string(defaults.size()) + ":" + php(required));
        return {{"picked"}, answerError};
    }
    std::pair<std::optional<std::string>, ErrorPtr> Select(const std::string& label, const std::vector<Option>&,
                                                           const std::optional<std::string>& def) override {
        // A missing default gets its own marker, so it cannot be mistaken for an empty string.
        asked.push_back("select:" + label + ":" + def.value_or("<none>"));
        return {selectAnswer, answerError};
    }
    std::pair<std::string, ErrorPtr> Text(const std::string& label, const std::string& def,
                                          const RequiredPhp& required) override {
        asked.push_back("text:" + label + ":" + def + ":" + php(required));
        return {"typed", answerError};
    }

    // The rule is either a flag or a message; a message is recorded as it stands.
    static std::string php(const RequiredPhp& r) {
        if (const bool* b = std::get_if<bool>(&r)) return *b ? "true" : "false";
        return std::get<std::string>(r);
    }

    std::vector<std::string> asked;
    ErrorPtr answerError;
    std::optional<std::string> selectAnswer = "chosen";
};

std::string className(const ErrorPtr& e) {
    auto record = errorAs<Exception>(e);
    // An error of another type gives a marker text, so a failing comparison prints it instead of
    // reading through a null record.
    return record ? record->Class : "<not an Exception>";
}

}  // namespace

// Without interaction the default is the answer, but it still has to pass the required rule: the
// empty text fails it three times, with the standard message or the given one.
TEST(PromptEngine, NonInteractiveAnswersWithTheDefaultOrFailsTheRequiredRuleWithoutWriting) {
    Harness h;
    Env env = h.env();
    env.Interactive = false;
    auto [yes, err] = Confirm("Go?", true, "Yes", "No", {}, "", env);
    EXPECT_TRUE(yes);
    EXPECT_EQ(err, nullptr);

    auto [text, textErr] = Text("Name", "", "", true, "", env);
    EXPECT_EQ(className(textErr), "Quandor\\Prompts\\Exceptions\\NonInteractiveValidationException");
    EXPECT_EQ(textErr->text(), "Required.");
    auto [custom, customErr] = Text("Name", "", "", std::string("Give a name."), "", env);
    EXPECT_EQ(customErr->text(), "Give a name.");
    auto [empty, emptyErr] = Text("Name", "", "", std::string(), "", env);
    EXPECT_EQ(emptyErr->text(), "Required.");  // an empty message still makes it required

    // Neither a frame nor a terminal mode change may happen on this path.
    EXPECT_EQ(h.out->written, "");
    EXPECT_TRUE(h.stty->empty());
}

TEST(PromptEngine, RequiredOfAWrongTypeFailsBeforeAnythingIsShown) {
    Harness h;
    // The scripted key would complete the prompt if it ran, so the error and the empty output show
    // that the rule is checked first.
    auto [value, err] = Text("Name", "", "", std::int64_t(3), "", h.env({"x\n"}));
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->text(), "prompts: required must be a bool or a string, not int");
    EXPECT_EQ(h.out->written, "");
}

TEST(PromptEngine, FallbackModeAsksTheAnswererWithoutOutputOrStty) {
    Harness h;
    auto answers = std::make_shared<ScriptedFallbacks>();
    Env env = h.env();
    // With this flag set the answerers are asked straight away, and the terminal is not tried
    // first.
    env.Fallback = true;
    env.Fallbacks = answers;
    auto [text, err] = Text("Name", "placeholder", "def", std::string("Say it"), "hint", env);
    EXPECT_EQ(text, "typed");
    EXPECT_EQ(err, nullptr);
    auto [picked, selectErr] = Select("Pick", {{"a", "A"}}, std::nullopt, 5, "", {}, env);
    EXPECT_EQ(picked, "chosen");
    auto [many, multiErr] = MultiSelect("Many", {{"a", "A"}}, {"a", "b"}, 5, true, "", env);
    EXPECT_EQ(many, std::vector<std::string>{"picked"});
    // The placeholder and the hint do not reach the answerers. Both defaults of the multi-select
    // do, although "b" is not among its options.
    EXPECT_EQ(answers->asked,
              (std::vector<std::string>{"text:Name:def:Say it", "select:Pick:<none>", "multiselect:Many:2:true"}));
    EXPECT_EQ(h.out->written, "");
    EXPECT_TRUE(h.stty->empty());

    // A select answered with null turns into PHP's return type error.
    answers->selectAnswer.reset();
    auto [none, noneErr] = Select("Pick", {{"a", "A"}}, std::nullopt, 5, "", {}, env);
    EXPECT_EQ(className(noneErr), "TypeError");
    EXPECT_EQ(noneErr->text(), "Quandor\\Prompts\\select(): Return value must be of type string|int, null returned");
}

TEST(PromptEngine, FailingSttyPrintsACommentFallsBackAndTellsTheCallerOnly) {
    Harness h;
    // The terminal mode cannot be read, so the prompt cannot run and the engine turns to the
    // answerers by itself.
    h.failStty = "stty: 'standard input': Inappropriate ioctl for device";
    auto answers = std::make_shared<ScriptedFallbacks>();
    int told = 0;
    Env env = h.env();
    env.Fallbacks = answers;
    env.FallbackWhen = [&] { ++told; };
    auto [yes, err] = Confirm("Go?", false, "Yes", "No", {}, "", env);
    // The default was false, so true can only have come from the answerer.
    EXPECT_TRUE(yes);
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(told, 1);
    EXPECT_FALSE(env.Fallback);  // the caller's environment is not changed
    EXPECT_EQ(answers->asked, std::vector<std::string>{"confirm:Go?:0:false"});
    // The notice is a single write, and no part of a frame comes before or after it.
    ASSERT_EQ(h.out->writes.size(), 1u);
    EXPECT_EQ(h.out->written, "<comment>" + h.failStty + "</comment>\n");
}

TEST(PromptEngine, NoAnswerersAfterAFailedSttyNamesThePromptClass) {
    Harness h;
    h.failStty = "no terminal";
    auto [text, err] = Text("Name", "", "", {}, "", h.env());
    EXPECT_EQ(className(err), "RuntimeException");
    // The name in the message comes from the prompt's klass method.
    EXPECT_EQ(err->text(), "No fallback implementation registered for [Quandor\\Prompts\\TextPrompt]");
}

TEST(PromptEngine, AnAnswerersOwnFailureKeepsItsReleaseAndThePromptIsRestoredAtOnce) {
    Harness h;
    h.failStty = "no terminal";
    auto answers = std::make_shared<ScriptedFallbacks>();
    auto own = newException("RuntimeException", "answerer failed");
    bool ownReleased = false;
    // The hook records whether it has run. The engine must leave it to the caller, who may still
    // need what it frees.
    own->release = [&]() -> ErrorPtr {
        ownReleased = true;
        return nullptr;
    };
    answers->answerError = own;
    Env env = h.env();
    env.Fallbacks = answers;
    auto [text, err] = Text("Name", "", "", {}, "", env);
    // The same error object comes back, not a wrapped copy, and its hook has not run until the
    // test calls Release.
    EXPECT_EQ(err, own);
    EXPECT_FALSE(ownReleased);
    EXPECT_EQ(own->Release(), nullptr);
    EXPECT_TRUE(ownReleased);
}

TEST(PromptEngine, CtrlCDrawsTheCancelledFrameRestoresTheTerminalAndReturnsTheCancellation) {
    Harness h;
    auto [yes, err] = Confirm("Go?", true, "Yes", "No", {}, "", h.env({"\x03"}));
    EXPECT_EQ(err, ErrCancelled);
    // The mode is saved, changed and put back, in that order. With -isig the terminal sends Ctrl-C
    // as a plain key and raises no signal.
    EXPECT_EQ(*h.stty, (std::vector<std::string>{"-g", "-icanon -isig -echo", "saved-mode\n"}));
    std::string written = h.out->written;
    // The sequences that hide and show the cursor are six bytes long, so these checks pin the
    // first and last thing written.
    EXPECT_EQ(written.substr(0, 6), "\x1b[?25l");
    EXPECT_NE(written.find("\x1b[31m  ⚠ Cancelled.\x1b[39m\n"), std::string::npos);
    // Both options are struck out in the cancelled frame, with the filled mark still on the one
    // that was chosen.
    EXPECT_NE(written.find("\x1b[2m● \x1b[9mYes\x1b[29m / ○ \x1b[9mNo\x1b[29m\x1b[22m"), std::string::npos);
    EXPECT_EQ(written.substr(written.size() - 6), "\x1b[?25h");
}

TEST(PromptEngine, EndOfInputIsAReadErrorAfterTheTerminalIsRestored) {
    Harness h;
    // Two letters arrive and then the input ends without Enter.
    auto [text, err] = Text("Name", "", "", {}, "", h.env({"ab"}));
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->text(), "prompts: reading the keys: EOF");
    // The added text wraps the cause, which callers can still reach.
    EXPECT_EQ(err->unwrap(), ErrEndOfInput);
    EXPECT_EQ(h.stty->back(), "saved-mode\n");
}

TEST(PromptEngine, PasteHoldingCtrlCDoesNotCancelAndCtrlUShowsItsNoticeUntilTheNextKey) {
    Harness h;
    // The first key is one chunk of three characters, so its Ctrl-C is pasted text and gets
    // dropped. Its literal is split because "\x03b" would be read as a single hex escape.
    auto [text, err] = Text("Name", "", "", {}, "",
                            h.env({"a\x03"
                                   "b",
                                   "\x15", "c", "\n"}));
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(text, "abc");
    const std::string& w = h.out->written;
    auto notice = w.find("This cannot be reverted.");
    ASSERT_NE(notice, std::string::npos);
    // A second match would mean that the notice outlived the key after Ctrl-U.
    EXPECT_EQ(w.find("This cannot be reverted.", notice + 1), std::string::npos);
}

TEST(PromptEngine, AFailingFirstFrameIsAWriteErrorWithTheTerminalRestored) {
    Harness h;
    // Writing fails from the first frame on, after the terminal mode has already been changed, so
    // it has to be put back.
    h.out->failWrites = true;
    auto [yes, err] = Confirm("Go?", true, "Yes", "No", {}, "", h.env({"\n"}));
    EXPECT_EQ(className(err), "Symfony\\Component\\Console\\Exception\\InvalidArgumentException");
    EXPECT_EQ(err->text(), "write failed");
    EXPECT_EQ(h.stty->back(), "saved-mode\n");
}

TEST(PromptEngine, RedrawOfAFrameTallerThanTheTerminalMovesUpHeightMinusOneRows) {
    Harness h;
    Env env = h.env();
    env.Height = 3;
    // A bare prompt whose frames are passed to show directly, so renderTheme is left empty.
    struct tall : base {
        using base::base;
        std::string klass() const override { return "tall"; }
        void onKey(const std::string&) override {}
        std::string renderTheme() override { return ""; }
        PromptValue validationValue() const override { return std::monostate{}; }
    } p(env);
    ASSERT_EQ(p.show("a\nb\nc\nd\ne"), nullptr);
    // Drops the bytes of the first frame, so that the comparison sees just the redraw.
    h.out->written.clear();
    ASSERT_EQ(p.show("1\n2\n3\n4\n5"), nullptr);
    // Five lines on three rows: the cursor can climb two rows at most, and only the last three
    // lines are drawn again.
    EXPECT_EQ(h.out->written,
              "\x1b[1G\x1b[2A\x1b[J"
              "3\n4\n5");
    h.out->written.clear();
    p.moveCursorUp(0);
    p.moveCursor(-3, 2);
    // A move of zero rows is still written. A negative column count goes left and a positive row
    // count goes down.
    EXPECT_EQ(h.out->written, "\x1b[0A\x1b[3D\x1b[2B");
}

TEST(PromptFrame, BoxesTakeTheMinimumWidthAndWidenForLongLines) {
    renderer r;
    r.termWidth = 80;
    r.box("Name", "0123456789", "", "gray", "");
    auto lines = std::vector<std::string>{};
    std::string_view text(r.frameText);
    // Collects the lines that end in a newline; a rest without one would be left out.
    for (std::size_t at; (at = text.find('\n')) != std::string_view::npos; text.remove_prefix(at + 1))
        lines.emplace_back(text.substr(0, at));
    ASSERT_EQ(lines.size(), 3u);
    std::string rule;
    for (int i = 0; i < 56; ++i) rule += "─";
    EXPECT_EQ(lines[0], "\x1b[90m ┌\x1b[39m Name \x1b[90m" + rule + "┐\x1b[39m");
    // Two columns for the corner, six for the spaced title, 56 of rule and one for the right
    // corner make 65. Colour codes take no columns and are stripped before measuring.
    for (auto& line : lines) EXPECT_EQ(mbWidth(stripEscapeSequences(line)), 65) << line;

    renderer narrow;
    narrow.termWidth = 50;
    narrow.box("", "x", "", "gray", "");
    // A terminal of 50 columns pulls the minimum down to 44, six less than its width.
    EXPECT_EQ(narrow.boxMinWidth, 44);
    renderer wide;
    // Content of 70 columns is wider than the minimum, so the box grows around it, and the note
    // lands in the bottom border.
    wide.box("", std::string(70, 'w'), "", "gray", "3 selected");
    EXPECT_NE(wide.frameText.find(" 3 selected ┘"), std::string::npos);
    EXPECT_NE(wide.frameText.find(std::string(70, 'w') + " "), std::string::npos);
}

TEST(PromptFrame, TruncationHintsBlankLinesAndStripping) {
    // The ellipsis takes one of the four columns, which leaves three letters; text that already
    // fits is not changed.
    EXPECT_EQ(prompts::truncate("abcdef", 4), "abc…");
    EXPECT_EQ(prompts::truncate("abc", 4), "abc");
    auto e = catchThrown([] { prompts::truncate("abc", 0); });
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Class, "InvalidArgumentException");
    EXPECT_EQ(e->Message, "Width [0] must be greater than zero.");

    renderer r;
    // hintOrNewLine takes "0" as no hint and gives a blank line, while hint below prints it.
    r.hintOrNewLine("0");
    EXPECT_EQ(r.frameText, "\n");
    r.frameText.clear();
    r.hint("0");
    EXPECT_EQ(r.frameText, "\x1b[90m  0\x1b[39m\n");

    renderer after;
    after.frameText = "F";
    // Two newlines are wanted in front of the frame. With two already written none are added, with
    // none written both are, and the submit state adds one at the end.
    after.newLinesWritten = 2;
    EXPECT_EQ(after.String(), "F");
    after.newLinesWritten = 0;
    after.state = "submit";
    EXPECT_EQ(after.String(), "\n\nF\n");

    EXPECT_EQ(stripEscapeSequences("<info>a</info>"), "a");
    // A tag pair that spans a line break is left as it is.
    EXPECT_EQ(stripEscapeSequences("<info>a\nb</info>"), "<info>a\nb</info>");
    EXPECT_EQ(stripEscapeSequences("<fg=red>a</>"), "a");
    EXPECT_EQ(stripEscapeSequences("<fg=red;options=bold><bg=blue>x</></>"), "x");
    // Link and colour sequences go, and the text they surround stays.
    EXPECT_EQ(stripEscapeSequences("\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\ \x1b[1;31mred\x1b[0m"), "link red");
}

TEST(PromptFrame, ScrollbarThumbPositions) {
    std::vector<std::string> rows = {"a  ", "b  ", "c  ", "d  ", "e  "};
    // Reduces the rows to one sign each, with '#' where the thumb is.
    auto marks = [](const std::vector<std::string>& lines) {
        std::string out;
        for (auto& l : lines) out += l.find("┃") != std::string::npos ? '#' : '|';
        return out;
    };
    // The thumb is on the first row just at the top, and on the last row just at the bottom, where
    // 20 - 5 = 15 is the first visible row.
    EXPECT_EQ(marks(scrollbar(rows, 0, 5, 20, 10, "cyan")), "#||||");
    EXPECT_EQ(marks(scrollbar(rows, 15, 5, 20, 10, "cyan")), "||||#");
    EXPECT_EQ(marks(scrollbar(rows, 8, 5, 20, 10, "cyan")), "||#||");  // 1 + round(8/15 × 2)
    // Scrolled to neither end, the thumb belongs on a middle row, and two rows have none.
    EXPECT_EQ(marks(scrollbar({"a ", "b "}, 3, 2, 10, 4, "cyan")), "||");
    // When all rows fit, no bar is added.
    EXPECT_EQ(scrollbar(rows, 0, 5, 5, 10, "cyan"), rows);
    // Padding fills up to the column before the bar, so "ab", one space and the thumb make the
    // four columns.
    EXPECT_EQ(scrollbar({"ab"}, 2, 1, 3, 4, "dim")[0], "ab \x1b[2m┃\x1b[22m");
}

TEST(PromptFrame, CharacterOperationsCountAsMultibyteFunctions) {
    EXPECT_EQ(mbSubstr("héllo", 1, 3), "éll");
    // A negative length leaves characters off the end, and a start past the end gives an empty
    // string.
    EXPECT_EQ(mbSubstr("héllo", 0, -1), "héll");
    EXPECT_EQ(mbSubstr("abc", 4), "");
    // A broken byte counts as one character and is listed as "?". The literal is split so that "b"
    // is not read as part of the hex escape.
    EXPECT_EQ(mbStrlen("a\xff"
                       "b"),
              3);
    EXPECT_EQ(mbChars("a\xff"), (std::vector<std::string>{"a", "?"}));
    EXPECT_FALSE(mbOrd("\xff").second);
    EXPECT_EQ(mbOrd("é").first, U'é');
}

TEST(OptionKeys, CanonicalIntegersListsAndDuplicates) {
    // The keys form a list when they run 0, 1, 2 in that order; swapped or mixed keys do not.
    auto list = newOptions({{"0", "a"}, {"1", "b"}, {"2", "c"}});
    EXPECT_TRUE(list.isList);
    EXPECT_TRUE(list.keys[1].isInt);
    EXPECT_FALSE(newOptions({{"1", "b"}, {"0", "a"}}).isList);
    EXPECT_FALSE(newOptions({{"0", "a"}, {"a", "b"}}).isList);
    // "01" is not a canonical integer, so it stays a text key of its own. The second "1" replaces
    // the label but keeps the first one's place, which leaves two options.
    auto dup = newOptions({{"1", "one"}, {"01", "zero-one"}, {"1", "uno"}});
    ASSERT_EQ(dup.count(), 2);
    EXPECT_EQ(dup.labels[0], "uno");
    EXPECT_FALSE(dup.keys[1].isInt);

    struct {
        const char* text;
        bool ok;
    } ints[] = {{"0", true},
                {"-0", false},
                {"+1", false},
                {" 1", false},
                {"01", false},
                {"1.0", false},
                {"-9223372036854775808", true},
                {"99999999999999999999", false},
                {"", false}};
    for (auto& c : ints) EXPECT_EQ(canonicalInt(c.text).second, c.ok) << c.text;
}

TEST(OptionKeys, LooseEqualityFollowsPhp) {
    auto i = [](std::int64_t n) { return phpValue{true, n, ""}; };
    auto s = [](const char* t) { return phpValue::text(t); };
    // Two numeric texts, or a number and a numeric text, compare by value, so "1e3" equals "1000",
    // and a leading space does not matter.
    EXPECT_TRUE(looseEquals(i(1), s("1.0")));
    EXPECT_TRUE(looseEquals(s("1e3"), s("1000")));
    EXPECT_TRUE(looseEquals(s(" 1"), s("1")));
    EXPECT_TRUE(looseEquals(i(10), s("10")));
    // With a text that is not numeric the comparison is made as text, so 0 and "a" differ, and so
    // do "1x" and "1".
    EXPECT_FALSE(looseEquals(i(0), s("a")));
    EXPECT_FALSE(looseEquals(s("abc"), s("ABC")));
    EXPECT_FALSE(looseEquals(s("1x"), s("1")));
    // Too large for an integer, yet still numeric. Hex notation, a lone dot and "inf" are not.
    EXPECT_TRUE(phpNumeric("99999999999999999999").numeric);
    EXPECT_FALSE(phpNumeric("0x1A").numeric);
    EXPECT_FALSE(phpNumeric(".").numeric);
    EXPECT_FALSE(phpNumeric("inf").numeric);
}

// The cloud CLI's terminal output: the transcript's redraws, the step tracker, the end-of-run readings on whole
// transcripts and the cleaning of a question's texts.
#include <gtest/gtest.h>

#include "app/integrations/CloudDeployOutput.h"

namespace {

using namespace plix;
using Stage = CloudDeployStepTracker::Stage;
using State = CloudDeployStepTracker::State;
using Json = platform::json::Value;

// ESC is kept as its own constant so that the text behind it stays a separate literal. A C++ hex
// escape takes as many hex digits as follow it, which could otherwise swallow the first letters of
// a word.
const QString esc = QStringLiteral("\x1b");
const QString frame = QString(QChar(0x280b));  // a braille spinner frame

// Each row gives the text held so far, one new chunk and the text expected after it. A cursor up
// removes lines from the end: in "a\nb\nc" one step takes the unfinished "c" and leaves "a\nb\n",
// while in "a\nb\n" it takes the finished "b" together with its line end.
TEST(TerminalText, RedrawsAndEscapesGiveWhatATerminalShows) {
    struct Case {
        const char* name;
        QString buffer, chunk, expected;
    };
    // The bell row splits "\x07" from "after" on purpose, because "\x07after" would read the a and
    // the f as further hex digits. The count of twenty nines is beyond a 64-bit integer and falls
    // back to one step, whereas 2000000000 is a real count that runs out of lines.
    const std::vector<Case> cases{
        {"cursor up removes the finished last line", "a\nb\n", esc + "[1A", "a\n"},
        {"cursor up without a count clears the unfinished line", "a\nb\nc", esc + "[A", "a\nb\n"},
        {"previous line twice", "a\nb\nc\n", esc + "[2F", "a\n"},
        {"a CR LF line is not a line end of its own", "a\nb\r\n", esc + "[A", "a\n"},
        {"erase in display with 2 empties the buffer", "a\nb\n", esc + "[2J", ""},
        {"erase in display without 2 leaves it", "a\nb\n", esc + "[J", "a\nb\n"},
        {"erase line", "a\nspinning", esc + "[2K" + "done", "a\ndone"},
        {"cursor to column", "a\nspinning", esc + "[1G" + "x", "a\nx"},
        {"colours leave the word alone", "", esc + "[31m" + "word" + esc + "[0m", "word"},
        {"a CR replaces the unfinished line", "a\n50%", "\r75%", "a\n75%"},
        {"a CR within the chunk too", "", "one\rtwo\rthree", "three"},
        {"CR LF keeps the line", "", "one\r\ntwo", "one\r\ntwo"},
        {"a CR on the first line clears it", "progress", "\rdone", "done"},
        {"backspace", "ab", "\bc", "ac"},
        {"backspace takes a CR LF pair as one", "a\r\n", "\b", "a"},
        {"backspace on an empty buffer", "", "\b\bx", "x"},
        {"an escape at the end is dropped", "a", "b" + esc, "ab"},
        {"an unfinished control sequence takes the rest", "a", "b" + esc + "[12;3", "ab"},
        {"an operating-system command with a bell", "", esc + "]0;title\x07" + "after", "after"},
        {"an operating-system command with ESC backslash", "", esc + "]8;;http://x" + esc + "\\link", "link"},
        {"an unterminated operating-system command swallows its chunk", "keep", esc + "]0;title and more", "keep"},
        {"an escape before a plain character drops only itself", "", esc + "x", "x"},
        {"the huge count ends with the buffer", "a\nb\nc\n", esc + "[2000000000A" + "top", "top"},
        {"an absurd count reads as one", "a\nb\n", esc + "[99999999999999999999A", "a\n"},
        {"a count below one reads as one", "a\nb\n", esc + "[0A", "a\n"},
        {"a private marker is not part of the count", "a\nb\nc\n", esc + "[?2A", "a\n"},
    };
    // All rows share this one check, so the row's name in the message is what tells which of them
    // failed.
    for (const Case& c : cases) EXPECT_EQ(appendTerminalText(c.buffer, c.chunk), c.expected) << c.name;
}

TEST(TerminalText, RepeatCountsFollowTheirFirstNumber) {
    // The number may stand behind a marker or an empty first field: "?5;9" gives 5 and ";4" gives
    // 4. A minus sign or a space is not skipped, so "-2" and " 5" give 1, as do an empty text and
    // a zero. A count is therefore at least 1.
    const std::vector<std::pair<QString, qint64>> cases{{"", 1},     {"3", 3},  {";4", 4},
                                                        {"?5;9", 5}, {"x", 1},  {"-2", 1},
                                                        {"0", 1},    {" 5", 1}, {"2000000000", 2000000000}};
    for (const auto& [text, count] : cases) EXPECT_EQ(terminalRepeatCount(text), count) << text.toStdString();
}

TEST(TerminalText, ATranscriptFedInPiecesMatchesOneFedWhole) {
    // Every chunk ends on a sequence boundary, which the comparison with the joined text relies
    // on. An unfinished sequence takes the rest of its chunk and is not carried into the next one,
    // so cutting "[2K" in two would give a different result.
    const QStringList chunks{
        "start\n" + frame + " one", "\r" + frame + " two\r\n", esc + "[1A", esc + "[2Kreplaced\n", "end\n", "\bx"};
    TerminalTranscript transcript;
    QString buffer;
    for (const QString& chunk : chunks) {
        transcript.append(chunk);
        buffer = appendTerminalText(buffer, chunk);
        EXPECT_EQ(transcript.text(), buffer);
    }
    EXPECT_EQ(transcript.text(), appendTerminalText(QString(), chunks.join(QString()))) << "no sequence was cut apart";
    // The cursor up takes the "two" line away and "replaced" comes in its place. The backspace
    // then removes the line end behind "end", so the x lands on that same line.
    EXPECT_EQ(transcript.text(), "start\nreplaced\nendx");
    // The huge count on a long transcript stops when nothing is left (were it to loop, the test would hang).
    TerminalTranscript big(QString("line\n").repeated(1000));
    // Each step up takes one line, so 1000 steps empty this text and the remaining count must be
    // given up.
    big.append(esc + "[2000000000A");
    EXPECT_EQ(big.text(), "");
}

// A shown copy kept up to date by the changes alone (what a text view does with them) reads as the transcript,
// with each CR LF pair as one line break.
TEST(TerminalText, ChangesBringAShownCopyUpToDate) {
    // The chunks mix removals across CR LF pairs with plain additions. After "a\r\nb\r\nc\n" the
    // cursor goes up two lines: that is five characters of the transcript, "b\r\nc\n", but four of
    // the shown copy, where the pair is one line break. The removed count has to be in the shown
    // copy's measure.
    const QStringList chunks{"start\n" + frame + " one",
                             "\r" + frame + " two\r\n",
                             esc + "[1A",
                             esc + "[2Kreplaced\n",
                             "a\r\nb\r\nc\n",
                             esc + "[2A",
                             "end\n",
                             "\bx\b\b",
                             "\r\n",
                             "",
                             esc + "[31mred" + esc + "[0m",
                             esc + "[2J",
                             "after clear\r\n",
                             esc + "[1A" + esc + "[1A",
                             "last"};
    TerminalTranscript transcript;
    QString shown;
    int cleared = 0;
    for (const QString& chunk : chunks) {
        transcript.append(chunk);
        const TranscriptChange change = transcript.takeChange();
        // The order matters for whoever applies a change: clear first, then cut from the end, then
        // append. Appending before the cut would remove the new text instead of the old.
        if (change.cleared) {
            shown.clear();
            ++cleared;
        }
        // QString::chop empties the string when asked for more than it holds, so a count that is
        // too large could pass unnoticed without this check.
        ASSERT_LE(change.removed, shown.size()) << chunk.toStdString();
        shown.chop(change.removed);
        shown += change.appended;
        EXPECT_EQ(shown, QString(transcript.text()).replace("\r\n", "\n")) << chunk.toStdString();
    }
    EXPECT_EQ(cleared, 0) << "an erased display is a removal, not a new transcript";
    // The transcript holds the unfinished "last" at this point. The verbatim text continues that
    // line, and its CR LF still reaches the shown copy as one line break.
    transcript.appendVerbatim(QStringLiteral("note\r\n"));
    shown += transcript.takeChange().appended;
    EXPECT_TRUE(shown.endsWith("lastnote\n"));
    // Taking a change also resets it, so a second take with nothing appended in between is empty.
    // A view that drops a taken change cannot get it again.
    EXPECT_TRUE(transcript.takeChange().isEmpty());
    transcript.clear();
    const TranscriptChange fresh = transcript.takeChange();
    EXPECT_TRUE(fresh.cleared);
    EXPECT_TRUE(fresh.appended.isEmpty());
}

TEST(DeployStepTracker, FollowsSpinnerLinesAndNeverGoesBackAStage) {
    // One tracker is fed throughout, so each expectation depends on the feeds before it. feed
    // answers with the new state when the step changed and with nothing when it did not.
    CloudDeployStepTracker tracker;
    EXPECT_EQ(tracker.current(), (State{"Connecting to Quandor Cloud…", Stage::preparing, std::nullopt}));
    EXPECT_EQ(tracker.feed(frame + " 0:42 Build running\n"),
              (State{"Building your application…", Stage::building, "0:42"}));
    EXPECT_EQ(tracker.feed(frame + " 0:42 Build running\n"), std::nullopt) << "the same step again";
    // An unfinished line waits; a CR finishes it.
    EXPECT_EQ(tracker.feed(frame + " 0:50 Build succeeded."), std::nullopt);
    // The unfinished text is kept between feeds, because a chunk may end in the middle of a line.
    // It is read as a step only once its line end arrives.
    EXPECT_EQ(tracker.partialLine(), frame + " 0:50 Build succeeded.");
    EXPECT_EQ(tracker.feed(QStringLiteral("\r")),
              (State{"Build complete — preparing the release…", Stage::releasing, "0:50"}));
    EXPECT_EQ(tracker.partialLine(), "");
    // An activity after the release began keeps the later stage.
    EXPECT_EQ(tracker.feed(esc + "[2K" + frame + " Fetching deployment\r\n"),
              (State{"Checking deployment status…", Stage::releasing, std::nullopt}));
    // The last spinner line of a chunk wins; lines that are no spinner line change nothing.
    EXPECT_EQ(tracker.feed(frame + " 1:01 Deployment running\n" + frame + " 1:02 Deployment succeeded!\nplain text\n"),
              (State{"Finishing up…", Stage::releasing, "1:02"}));
    // The state reached before stays as it is. A plain line yields no answer and does not take the
    // tracker back to its start.
    EXPECT_EQ(tracker.feed(QStringLiteral("no spinner\n")), std::nullopt);
}

TEST(DeployStepTracker, SpinnerLinesTable) {
    // A row is parsed without any history, so its stage comes from that line alone. Colour
    // sequences and extra spaces around the frame do not matter, and the time may have two or
    // three parts. A time does not make a line known: "1:05 Queued" gives nothing, while
    // "Deployment queued" is a recognised step.
    const std::vector<std::pair<QString, std::optional<State>>> cases{
        {frame + " Fetching token...", State{"Checking your account…", Stage::preparing, std::nullopt}},
        {frame + " Uploading files.", State{"Uploading files…", Stage::preparing, std::nullopt}},
        {esc + "[36m" + frame + esc + "[0m  Waiting for site to be ready…",
         State{"Waiting for your site to come online…", Stage::preparing, std::nullopt}},
        {frame + " 2:03 Pending", State{"Waiting for the build to start…", Stage::building, "2:03"}},
        {frame + " 1:02:03 Deployment queued", State{"Preparing the release…", Stage::releasing, "1:02:03"}},
        {frame + " 1:05 Queued", std::nullopt},
        {frame + " abc", std::nullopt},
        {frame + "    ab ", std::nullopt},
        {"* Fetching token", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [line, expected] : cases) EXPECT_EQ(parseSpinnerLine(line), expected) << line.toStdString();
    // The punctuation is cut before the spaces, in one pass. With spaces at the very end there is
    // no punctuation to cut, so the marks stay. In "Done …!." the marks go first and then the
    // space in front of them.
    EXPECT_EQ(trimStatusPunctuation("Done.!…  "), "Done.!…") << "only trailing punctuation, then the spaces";
    EXPECT_EQ(trimStatusPunctuation("Done …!."), "Done");
    // The stage numbers end at 2. A number beyond them gives no stage rather than the nearest one.
    EXPECT_EQ(cloudDeployStage(2), Stage::releasing);
    EXPECT_EQ(cloudDeployStage(3), std::nullopt);
}

// A run as the CLI prints it: spinner redraws, a framed failure, JSON events and the final lines.
const QString failedRun = esc + "[?25l" + frame + " Fetching application\r" + frame + " 0:12 Build running\n" +
                          "{\"event\":\"build\",\"status\":\"running\"}\n" + "╭──────────────╮\r\n" + esc +
                          "[31m✘ Deployment failed:" + esc + "[0m Composer install failed \n" +
                          "│   missing ext-intl\n" + "╰──────────────╯\n" + "│ not part of it\n";

TEST(DeployRunEnd, FailureDurationAddressAndEmptinessOfWholeTranscripts) {
    // The reason begins behind the marker and goes on in the framed line below it. Colours, the
    // frame's bar and surplus spaces are removed and the two parts are joined with one space. The
    // line after the bottom border is not read.
    EXPECT_EQ(cloudDeployFailureMessage(failedRun), "Composer install failed missing ext-intl");
    // A JSON reason wins over later marker lines; an error event comes next.
    EXPECT_EQ(cloudDeployFailureMessage("{\"failure_reason\":\"Out of memory\"}\n" + failedRun), "Out of memory");
    // The event whose error is false comes later in the text but does not replace the one that is
    // true.
    EXPECT_EQ(cloudDeployFailureMessage(
                  failedRun + "{\"error\":true,\"message\":\"Token expired\"}\n{\"error\":false,\"message\":\"x\"}\n"),
              "Token expired");
    // The flag has to be a JSON boolean. The text "yes" does not count, so the reading falls back
    // to the marker line.
    EXPECT_EQ(cloudDeployFailureMessage(failedRun + "{\"error\":\"yes\",\"message\":\"not an error flag\"}\n"),
              "Composer install failed missing ext-intl");
    // The last marker line is the one read.
    EXPECT_EQ(cloudDeployFailureMessage("Deployment failed: first\n\nDeployment failed: second\n"), "second");
    EXPECT_EQ(cloudDeployFailureMessage("Deployment failed:\n\n"), std::nullopt) << "a marker without a reason";
    EXPECT_EQ(cloudDeployFailureMessage(""), std::nullopt);
    // The failure marker is matched with its capital letter, unlike the "Shipped:" prefix of the
    // address reading, which a row further down accepts in lower case.
    EXPECT_EQ(cloudDeployFailureMessage("deployment failed: lower case\n"), std::nullopt);

    // With several completed lines the last one gives the duration, and the spaces around the time
    // are dropped.
    EXPECT_EQ(cloudDeployDuration("Deployment completed in 0:59\nDeployment completed in  2:05 \n"), "2:05");
    EXPECT_EQ(cloudDeployDuration(esc + "[32mDeployment completed in 1:02:03" + esc + "[0m"), "1:02:03");
    EXPECT_EQ(cloudDeployDuration("Deployment completed in no time"), std::nullopt);

    // The last address wins here too. Bullets, frame bars, check marks and the "Shipped:" prefix
    // in front of it are not part of it, while the path behind the host is kept.
    EXPECT_EQ(cloudDeployedURL("Shipped: https://blog.example.app\n│ ✔  https://second.example.app/path\n"),
              "https://second.example.app/path");
    EXPECT_EQ(cloudDeployedURL(" • shipped:  http://blog.example.app \n│ https://has a space\nftp://other.example\n"),
              "http://blog.example.app")
        << "a line with a space or another scheme is passed over";
    // A scheme with no host behind it is not taken as an address.
    EXPECT_EQ(cloudDeployedURL("https://\nnothing here\n"), std::nullopt);

    // Escape sequences, frame characters and white space all count as nothing. Output made of
    // these alone is empty although its string is not, so a plain length check cannot replace this
    // call.
    EXPECT_TRUE(cloudOutputIsEmpty(esc + "[2J" + " \n│ ╭╰\r\n\t" + esc + "]0;t\x07"));
    EXPECT_FALSE(cloudOutputIsEmpty("│ x ╰"));

    // Only lines that parse as JSON objects count. The array [1] is valid JSON but no event, and
    // U+2028 ends a line just as \n does, which is why the last two objects come out separately.
    const auto events = cloudJSONEventLines("{\"a\":1}\n  {\"b\":2}  \n{not json}\n[1]\n{\"c\":3}\u2028{\"d\":4}");
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0], Json::parse(R"({"a":1})"));
    EXPECT_EQ(events[1], Json::parse(R"({"b":2})"));
    EXPECT_EQ(events[3], Json::parse(R"({"d":4})"));
}

TEST(PromptPayload, OnlyTheShownTextsAreCleaned) {
    const std::string red = "\x1b[31m", reset = "\x1b[0m";
    // Colour codes stand in every kind of field, so the checks below can tell the texts a person
    // reads from the data. The identifier, the default and an option's value must stay byte for
    // byte, or they would no longer match what the CLI sent.
    Json payload{{"label", red + "Region" + reset},
                 {"hint", "\x1b]8;;x\x07hint"},
                 {"yes", red + "Yes"},
                 {"placeholder", 5},
                 {"requestId", red + "r1"},
                 {"default", red + "d"},
                 {"options", Json::array({Json{{"label", red + "EU" + reset}, {"value", red + "eu"}}, red + "raw"})}};
    const Json cleaned = cleanPromptPayload(payload);
    EXPECT_EQ(cleaned["label"], "Region");
    EXPECT_EQ(cleaned["hint"], "hint");
    EXPECT_EQ(cleaned["yes"], "Yes");
    // A shown field of another type than text is passed on with its type unchanged.
    EXPECT_EQ(cleaned["placeholder"], 5);
    EXPECT_EQ(cleaned["requestId"], payload["requestId"]);
    EXPECT_EQ(cleaned["default"], payload["default"]);
    EXPECT_EQ(cleaned["options"][0], (Json{{"label", "EU"}, {"value", red + "eu"}}));
    // An option given as bare text is its own value as well as its label, so it stays uncleaned.
    EXPECT_EQ(cleaned["options"][1], red + "raw");
    // A payload that is no object has no named fields and comes back as it was.
    EXPECT_EQ(cleanPromptPayload(Json::array({1})), Json::array({1}));
    // A broken sequence in front of a whole one: removing the whole one must not join the broken one to the text
    // behind it into a new sequence.
    EXPECT_EQ(cleanPromptPayload(Json{{"label", "\x1b[31\x1b[31mRegion"}})["label"], "[31Region");
    EXPECT_EQ(cleanPromptPayload(Json{{"label", "end\x1b"}})["label"], "end");
}

}  // namespace

// The dictation button and the language row under the offscreen platform, with a speech service the test speaks
// for.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QTest>

#include "app/studio/ai/views/DictationControls.h"
#include "platform/defaults/UserDefaults.h"

namespace plix {
namespace {

using Kind = DictationService::State::Kind;

// A speech service without audio: start() and stop() only write down the call and publish a state,
// and the test supplies recording, errors and words through publish() and say().
class SpokenDictation : public DictationService {
public:
    State current;
    // Borrowed from the fixture; it has to be set before start() or stop(), which write through
    // it.
    QStringList* calls = nullptr;

    State state() const override { return current; }
    QString transcript() const override { return {}; }
    float level() const override { return 0; }
    bool isAvailable() const override { return true; }
    // Recorded as one line, such as "start en_US mic2"; without a device the last word is
    // "default".
    void start(const QString& locale, const std::optional<QString>& device) override {
        *calls << "start " + locale + " " + device.value_or("default");
        // Stays at preparing until the test publishes recording, so the state between the two can
        // be checked.
        publish({Kind::preparing});
    }
    void stop() override {
        *calls << "stop";
        publish({Kind::idle});
    }
    QList<AudioInputDevice> inputDevices() const override { return {}; }
    std::optional<QString> defaultInputDeviceId() const override { return std::nullopt; }
    // The state is stored before the callback, so a listener that reads state() already gets the
    // new one.
    void publish(State state) {
        current = state;
        if (onState) onState(state);
    }
    // Does not look at the state, so words can also arrive after a stop.
    void say(const QString& text) {
        if (onTranscript) onTranscript(text);
    }
};

// A space is added only between two non-empty parts and only if the prompt does not already end in
// a blank or line break: "build a" gains one, "build a\n" does not, and an empty transcript leaves
// "build a" without a trailing space.
TEST(DictationButtonTest, TheTranscriptIsMergedAfterThePromptOfTheStart) {
    struct Case {
        const char *base, *transcript, *merged;
    };
    for (const Case& c :
         {Case{"build a", "todo app", "build a todo app"}, Case{"build a ", "todo app", "build a todo app"},
          Case{"build a\n", "todo app", "build a\ntodo app"}, Case{"", "todo app", "todo app"},
          Case{"build a", "", "build a"}, Case{"", "", ""}})
        EXPECT_EQ(DictationButton::mergedPrompt(c.base, c.transcript), c.merged) << c.base << "|" << c.transcript;
}

class DictationButtonRun : public ::testing::Test {
protected:
    // Both stored choices must be there before the press; they come back in the recorded "start
    // en_US mic2".
    void SetUp() override {
        platform::UserDefaults::standard().set("ai_dictation_language", "en_US");
        platform::UserDefaults::standard().set("ai_dictation_input_device", "mic2");
        button = std::make_unique<DictationButton>(
            DictationButton::Prompt{[this] { return prompt; }, [this](const QString& text) { prompt = text; }}, [this] {
                auto made = std::make_unique<SpokenDictation>();
                made->calls = &calls;
                // Ownership goes out with the returned pointer; this raw one is only for the test
                // to speak through, and must not be used once the button is gone.
                service = made.get();
                return made;
            });
        button->show();
    }
    // The defaults are shared by the whole process, so a value left here would reach later tests.
    void TearDown() override {
        platform::UserDefaults::standard().remove("ai_dictation_language");
        platform::UserDefaults::standard().remove("ai_dictation_input_device");
    }
    std::unique_ptr<DictationButton> button;
    SpokenDictation* service = nullptr;
    QString prompt;
    QStringList calls;
};

TEST_F(DictationButtonRun, APressDictatesIntoThePromptUntilTheNextPressAndTypingMeanwhileIsReplaced) {
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(button->symbol(), "mic.fill");
    EXPECT_EQ(button->toolTip(), "Dictate your prompt");
    prompt = "build a";
    QTest::mouseClick(button.get(), Qt::LeftButton);
    EXPECT_EQ(calls, QStringList{"start en_US mic2"});
    EXPECT_EQ(button->symbol(), "");  // the progress indicator
    EXPECT_EQ(button->toolTip(), "Preparing dictation…");
    service->say("todo");
    EXPECT_EQ(prompt, "build a todo");
    service->publish({Kind::recording});
    EXPECT_EQ(button->symbol(), "stop.fill");
    EXPECT_EQ(button->toolTip(), "Stop dictation");
    prompt += " typed";
    service->say("todo app");
    EXPECT_EQ(prompt, "build a todo app");
    QTest::mouseClick(button.get(), Qt::LeftButton);
    EXPECT_EQ(calls.last(), "stop");
    EXPECT_EQ(button->symbol(), "mic.fill");
    // Words that come after the stop leave the prompt alone.
    service->say("todo app with tags");
    EXPECT_EQ(prompt, "build a todo app");

    // A new start begins from the prompt as it is then; an empty transcript gives it back exactly.
    QTest::mouseClick(button.get(), Qt::LeftButton);
    EXPECT_EQ(button->basePrompt(), "build a todo app");
    service->say("");
    EXPECT_EQ(prompt, "build a todo app");
    // Pressed while preparing: stopped.
    QTest::mouseClick(button.get(), Qt::LeftButton);
    EXPECT_EQ(calls, (QStringList{"start en_US mic2", "stop", "start en_US mic2", "stop"}));
}

TEST_F(DictationButtonRun, AnErrorIsTheHelpTextAndTheButtonGoingEndsARun) {
    QTest::mouseClick(button.get(), Qt::LeftButton);
    service->publish({Kind::error, "No microphone input is available."});
    EXPECT_EQ(button->toolTip(), "No microphone input is available.");
    EXPECT_EQ(button->symbol(), "mic.fill");
    EXPECT_EQ(button->foreground(), QColor(255, 149, 0));
    prompt = "now";
    QTest::mouseClick(button.get(), Qt::LeftButton);
    EXPECT_EQ(button->basePrompt(), "now");
    // Two starts and no stop: the error had already ended the first run, so this press began a new
    // one.
    EXPECT_EQ(calls.size(), 2);
    // The host's flag: no reaction.
    button->setHostDisabled(true);
    QTest::mouseClick(button.get(), Qt::LeftButton);
    EXPECT_EQ(calls.size(), 2);
    // Removed while it runs: the run is stopped, the microphone closed.
    button.reset();
    EXPECT_EQ(calls.last(), "stop");
    EXPECT_EQ(calls.size(), 3);
}

TEST(DictationLanguageRowTest, TheRecognisersLanguagesFollowTheSystemDefaultAndAChoiceIsStored) {
    platform::UserDefaults::standard().remove("ai_dictation_language");
    {
        DictationLanguageRow row(QString(), {});
        // The languages are filled in on showing: one entry before, two after.
        EXPECT_EQ(row.picker()->count(), 1);
        row.show();
        ASSERT_EQ(row.picker()->count(), 2);
        EXPECT_EQ(row.picker()->itemText(0), "System Default");
        EXPECT_EQ(row.picker()->itemText(1), "English (United States)");
        EXPECT_EQ(row.picker()->currentIndex(), 0);
        EXPECT_EQ(row.picker()->width(), 200);
        row.picker()->setCurrentIndex(1);
        // setCurrentIndex() does not emit activated, which Qt keeps for a user's choice, so the
        // test emits it.
        emit row.picker()->activated(1);
        EXPECT_EQ(platform::UserDefaults::standard().string("ai_dictation_language"), QString("en_US"));
        emit row.picker()->activated(0);
        EXPECT_EQ(platform::UserDefaults::standard().string("ai_dictation_language"), QString(""));
    }
    // A stored language the recogniser lacks is still shown as chosen (dictating in it says why it cannot).
    DictationLanguageRow stored("de_DE", {});
    stored.show();
    EXPECT_EQ(stored.picker()->currentText(), "German (Germany)");
    // The order follows the shown names, not the codes: English, French, German (Austria), German
    // (Germany), which puts fr_FR before de_AT.
    EXPECT_EQ(DictationLanguageRow::sortedByDisplayName({"fr_FR", "de_DE", "en_US", "de_AT"}),
              (QStringList{"en_US", "fr_FR", "de_AT", "de_DE"}));
    platform::UserDefaults::standard().remove("ai_dictation_language");
}

}  // namespace
}  // namespace plix

/*
 * Tests how states, levels and spoken text travel from a speech service through the host's
 * dictation controller to a site's browser. The fixture builds the host around a fake service; a
 * test starts or stops dictation by id, directly or by a browser message, and makes the fake
 * publish through its callbacks. What the host then writes is read back from recording sockets as
 * short strings and compared in order. Work passes through the host's queue, so reads drain it
 * first, and frames left from attaching a browser are discarded before the first comparison.
 */
#include <gtest/gtest.h>

#include "app/foundation/Analytics.h"
#include "app/studio/host/DevtoolsDictation.h"
#include "app/studio/host/tests/HostFixture.h"
#include "app/studio/host/tests/SidecarFixture.h"
#include "platform/defaults/UserDefaults.h"

namespace plix {
namespace {

using hosttest::Host;
using hosttest::RecordingSocket;
using Json = platform::json::Value;
using Kind = DictationService::State::Kind;

// A speech service the test speaks for; stop publishes level 0 and idle at once, as the real one does.
class FakeDictation : public DictationService {
public:
    State current;
    float currentLevel = 0;
    bool available = true;
    QStringList calls;
    QList<AudioInputDevice> devices{{"mic1", "Built-in", "builtIn"}, {"mic2", "Headset", "usb"}};

    State state() const override { return current; }
    QString transcript() const override { return {}; }
    float level() const override { return currentLevel; }
    bool isAvailable() const override { return available; }
    // Publishes preparing before it returns, so the service side adds one such state per start. An
    // absent device is logged as "default", which gives "start de_DE default".
    void start(const QString& locale, const std::optional<QString>& device) override {
        calls << "start " + locale + " " + device.value_or("default");
        publish({Kind::preparing});
    }
    void stop() override {
        calls << "stop";
        // Level 0 goes out before the state changes. After recording it therefore reaches the
        // browser ahead of the final transcript and idle; with idle first, the dictation would
        // already be over.
        speak(0);
        publish({Kind::idle});
    }
    QList<AudioInputDevice> inputDevices() const override { return devices; }
    std::optional<QString> defaultInputDeviceId() const override { return QString("mic2"); }

    void publish(State state) {
        // Stored before the callback runs, so a listener that asks for state() reads the new one.
        current = state;
        if (onState) onState(state);
    }
    void say(const QString& text) {
        // transcript() stays empty in this fake, so the callback is the one way text leaves it; a
        // final transcript has to come from what the listener heard last.
        if (onTranscript) onTranscript(text);
    }
    void speak(float level) {
        currentLevel = level;
        if (onLevel) onLevel(level);
    }
};

class Dictation : public Host {
protected:
    void SetUp() override {
        // Stored defaults can outlast a test, so both keys are put in a known state: the fake is
        // then started with de_DE and no device id.
        platform::UserDefaults::standard().remove("ai_dictation_input_device");
        platform::UserDefaults::standard().set("ai_dictation_language", "de_DE");
        // Has to come before Host::SetUp, which copies this pointer into the host's options; set
        // later, the host would be made without speech.
        dictation = std::make_shared<DictationServices>([] { return std::make_unique<FakeDictation>(); });
        Host::SetUp();
        controller = &host->dictation();
        // The cast holds because the factory above makes nothing but FakeDictation. The pointer is
        // borrowed: the factory gives the object away in a unique_ptr.
        fake = static_cast<FakeDictation*>(&controller->service());
    }

    // What reached the browser since the last call, compactly: "state preparing", "transcript hi final".
    QStringList heard(RecordingSocket& socket) {
        drain();
        QStringList out;
        // Takes the frames and leaves the socket empty, so the next call reports only what came
        // after this one.
        for (const std::string& text : std::exchange(socket.texts, {})) {
            const Json m = Json::parse(text);
            const std::string type = m.value("type", "");
            if (!type.starts_with("dictation.")) continue;
            const QString id = QString::fromStdString(m.value("dictationId", ""));
            // For id d1, text "hello" and final true give "d1 transcript hello final". A state
            // appends its message if it has one, and a level frame without a level would read -1.
            if (type == "dictation.state")
                out << id + " state " + QString::fromStdString(m.value("state", "")) +
                           (m.contains("message") ? " " + QString::fromStdString(m["message"].get<std::string>())
                                                  : QString());
            else if (type == "dictation.transcript")
                out << id + " transcript " + QString::fromStdString(m.value("text", "")) +
                           (m.value("final", false) ? " final" : "");
            else if (type == "dictation.level")
                out << id + " level " + QString::number(m.value("level", -1.0));
            else
                out << QString::fromStdString(m.dump());
        }
        return out;
    }

    FakeDictation* fake = nullptr;
    DevtoolsDictationController* controller = nullptr;
};

TEST_F(Dictation, PartialTranscriptsAndLevelsThenTheFinalTranscriptOnStopAndNoneOnCancel) {
    auto a = browser("a.test");
    heard(*a);
    controller->start("d1", session("a"));
    fake->speak(0.7f);  // not yet recording: dropped
    fake->say("he");  // preparing: sent
    fake->publish({Kind::recording});
    fake->speak(0.5f);
    fake->say("hello");
    controller->stop("d1", true);
    EXPECT_EQ(fake->calls, (QStringList{"start de_DE default", "stop"}));
    // Preparing comes twice: the fake publishes it once per start, the other one is the host's.
    // The last partial text is repeated as the final transcript, after the service's level 0 and
    // before idle.
    EXPECT_EQ(heard(*a), (QStringList{"d1 state preparing", "d1 state preparing", "d1 transcript he",
                                      "d1 state recording", "d1 level 0.5", "d1 transcript hello", "d1 level 0",
                                      "d1 transcript hello final", "d1 state idle"}));
    EXPECT_FALSE(controller->isActive());
    // The fake can still call back after the end; such text must not reach the browser.
    fake->say("late");
    EXPECT_TRUE(heard(*a).isEmpty());

    controller->start("d2", session("a"));
    fake->publish({Kind::recording});
    controller->stop("d2", false);
    EXPECT_EQ(heard(*a), (QStringList{"d2 state preparing", "d2 state preparing", "d2 state recording", "d2 level 0",
                                      "d2 state idle"}));

    // Stopped before any speech: an empty final transcript.
    controller->start("d3", session("a"));
    controller->stop("d3", true);
    // mid(2) skips the two preparing states. No level 0 appears, unlike after recording: the
    // service was still preparing when stopped, and levels pass only during recording.
    EXPECT_EQ(heard(*a).mid(2), (QStringList{"d3 transcript  final", "d3 state idle"}));
}

TEST_F(Dictation, ASecondSitesStartEndsTheFirstAndAStaleStopChangesNothing) {
    auto a = browser("a.test");
    auto b = browser("b.test");
    heard(*a);
    heard(*b);
    controller->start("A1", session("a"));
    fake->publish({Kind::recording});
    fake->say("first words");
    heard(*a);
    controller->start("B1", session("b"));
    // A1 is told idle before the service is stopped and again when the stop publishes idle. In
    // between, the words heard so far go out as final, so the takeover loses no text.
    EXPECT_EQ(heard(*a),
              (QStringList{"A1 state idle", "A1 level 0", "A1 transcript first words final", "A1 state idle"}));
    EXPECT_EQ(heard(*b), (QStringList{"B1 state preparing", "B1 state preparing"}));
    // This id no longer names the running dictation. The single "stop" was logged when B1 took
    // over; a second one would mean that A1 had ended B1's dictation.
    controller->stop("A1", true);
    EXPECT_EQ(fake->calls.count("stop"), 1);
    EXPECT_TRUE(controller->isActive());
    // An error ends the dictation as idle does, but the browser gets the state with its message
    // and no final transcript.
    fake->publish({Kind::error, "The microphone went away."});
    EXPECT_EQ(heard(*b), (QStringList{"B1 state error The microphone went away."}));
    EXPECT_FALSE(controller->isActive());
}

// Through a session's browser messages: devices and their choice, an empty start id, a system without speech.
TEST_F(Dictation, BrowserCommandsListAndStoreDevicesAndASystemWithoutSpeechSaysSo) {
    auto a = browser("a.test");
    heard(*a);
    auto send = [&](const Json& message) {
        // Expects an empty socket: with an older frame still there the wait would end at once and
        // the test could read the wrong reply.
        onQueue([&] { handleDictationMessage(message, sessions.value("a"), host); });
        ASSERT_TRUE(sidecartest::waitFor(
            [&] {
                drain();
                return !a->texts.isEmpty();
            },
            20000));
    };
    send({{"type", "dictation.device.set"}, {"deviceId", "mic1"}});
    drain();
    Json devices = Json::parse(a->texts.takeLast());
    // isDefault follows the service's default device, mic2, and selectedId the stored choice,
    // mic1; choosing a device does not move the default.
    EXPECT_EQ(devices, Json::parse(R"({"type":"dictation.devices","devices":[
        {"id":"mic1","name":"Built-in","kind":"builtIn","isDefault":false},
        {"id":"mic2","name":"Headset","kind":"usb","isDefault":true}],"selectedId":"mic1"})"));
    EXPECT_EQ(platform::UserDefaults::standard().string("ai_dictation_input_device"), "mic1");
    send({{"type", "dictation.device.set"}, {"deviceId", ""}});
    drain();
    // Clearing the choice removes the key from the defaults, so a later start names no device.
    EXPECT_TRUE(Json::parse(a->texts.takeLast())["selectedId"].is_null());
    EXPECT_FALSE(platform::UserDefaults::standard().contains("ai_dictation_input_device"));

    // Only a start with an id is counted; nothing leaves for the collector during the test.
    AnalyticsClient::shared().start({QUrl("http://127.0.0.1:9/"), 1000, std::chrono::hours(1)});
    fake->available = false;
    // Both starts run in one queue task, so both have been handled once the queue is drained; the
    // check below then shows that x alone was answered.
    onQueue([&] {
        handleDictationMessage({{"type", "dictation.start"}, {"dictationId", ""}}, sessions.value("a"), host);
        handleDictationMessage({{"type", "dictation.start"}, {"dictationId", "x"}}, sessions.value("a"), host);
    });
    ASSERT_TRUE(sidecartest::waitFor(
        [&] {
            drain();
            return !a->texts.isEmpty();
        },
        20000));
    EXPECT_EQ(heard(*a), QStringList{"x state error " + dictationUnavailableText});
    // The refused start left nothing to stop: the fake has logged neither a start nor a stop in
    // this whole test.
    controller->stop("x", true);
    EXPECT_TRUE(fake->calls.isEmpty());
    QStringList events;
    for (const AnalyticsEvent& event : AnalyticsClient::shared().queuedEvents()) events << event.name;
    // One event for two starts; x counts although speech was unavailable.
    EXPECT_EQ(events.count("devtools_dictation_start"), 1);
}

}  // namespace
}  // namespace plix

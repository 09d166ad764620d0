#include <gtest/gtest.h>

#include <QFile>
#include <QLocale>
#include <QTest>

#include <cstring>

#include <cmath>
#include <vector>

#include "app/studio/ai/dictation/AudioInputDevices.h"
#include "app/studio/ai/dictation/DictationService.h"
#include "app/studio/ai/dictation/SpeechRecognizer.h"
#include "app/studio/ai/tests/SoundServer.h"
#include "app/studio/host/DevtoolsDictation.h"
#include "app/studio/host/tests/HostFixture.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

using Kind = DictationService::State::Kind;
using testing::SoundServer;
using testing::speechSample;
using testing::waitUntil;

std::vector<std::int16_t> samplesOf(const QString& rawFile) {
    QFile file(rawFile);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    std::vector<std::int16_t> samples(std::size_t(bytes.size()) / 2);
    std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
    return samples;
}

QString stateText(const DictationService::State& state) {
    switch (state.kind) {
    case Kind::idle: return "idle";
    case Kind::preparing: return "preparing";
    case Kind::recording: return "recording";
    case Kind::error: return "error: " + state.message;
    }
    return {};
}

// What one service published.
struct Watched {
    QStringList states;
    QList<float> levels;
    QStringList transcripts;
    void watch(DictationService& service) {
        service.onState = [this](const DictationService::State& state) { states << stateText(state); };
        service.onLevel = [this](float level) { levels << level; };
        service.onTranscript = [this](const QString& text) { transcripts << text; };
    }
};

TEST(DictationLevel, TheMeterReadsDecibelsAndFallsSlowly) {
    struct Case {
        double rms;
        float level;
    };
    for (const Case& c : {Case{0, 0}, Case{0.000001, 0}, Case{0.003, 0}, Case{0.01, 0.2f}, Case{0.1, 0.6f},
                          Case{std::sqrt(0.5), 0.9398f}, Case{1, 1}, Case{2, 1}})
        EXPECT_NEAR(normalizedLevel(c.rms), c.level, 0.0005) << c.rms;
    EXPECT_NEAR(smoothedLevel(0.5f, 0.2f), 0.41f, 1e-6);
    EXPECT_FLOAT_EQ(smoothedLevel(0.5f, 0.8f), 0.8f);
    EXPECT_FLOAT_EQ(smoothedLevel(0, 0), 0);
}

TEST(DictationLocale, OnlyUSEnglishIsUnderstoodAndAnyOtherLanguageIsNamed) {
    for (const char* accepted : {"en_US", "en-US", "en", "C", "C.UTF-8", "POSIX", ""})
        EXPECT_EQ(usEnglishLocale(accepted), QString("en_US")) << accepted;
    for (const char* refused : {"de_DE", "en_GB", "fr", "xx_YY", "de"})
        EXPECT_EQ(usEnglishLocale(refused), std::nullopt) << refused;
    EXPECT_EQ(unsupportedLocaleText("de_DE"),
              "Dictation understands only US English on this system, not German (Germany).");
    EXPECT_EQ(unsupportedLocaleText("en_GB"),
              "Dictation understands only US English on this system, not English (United Kingdom).");
    EXPECT_EQ(unsupportedLocaleText("xx_YY"), "Dictation understands only US English on this system, not xx_YY.");
}

TEST(DictationDevices, TheKindComesFromTheBusThenTheClass) {
    struct Case {
        const char *bus, *deviceClass, *kind;
    };
    for (const Case& c :
         {Case{"usb", "sound", "usb"}, Case{"bluetooth", "sound", "bluetooth"}, Case{"pci", "sound", "builtin"},
          Case{"platform", "", "builtin"}, Case{"", "", "virtual"}, Case{"", "abstract", "virtual"},
          Case{"", "sound", "other"}, Case{"firewire", "sound", "other"}})
        EXPECT_EQ(audioInputKind(c.bus, c.deviceClass), c.kind) << c.bus << "/" << c.deviceClass;
}

// The recogniser on the recorded samples alone: segments end at silence and are joined with one blank.
TEST(SpeechRecognizerTest, FinalSegmentsAreJoinedWithOneBlank) {
    SpeechRecognizer recognizer(SpeechRecognizer::defaultModelFolder());
    ASSERT_TRUE(recognizer.isLoaded());
    std::vector<std::int16_t> speech = samplesOf(speechSample("goforward.raw"));
    ASSERT_FALSE(speech.empty());
    const std::vector<std::int16_t> silence(16000, 0);
    speech.insert(speech.end(), silence.begin(), silence.end());
    const std::vector<std::int16_t> more = samplesOf(speechSample("something.raw"));
    speech.insert(speech.end(), more.begin(), more.end());
    QStringList heard;
    for (std::size_t at = 0; at < speech.size(); at += 1600)
        if (auto text = recognizer.feed(speech.data() + at, std::min<std::size_t>(1600, speech.size() - at)))
            heard << *text;
    if (auto text = recognizer.finish()) heard << *text;
    EXPECT_EQ(recognizer.transcript(), "go forward ten meters go somewhere and do something");
    EXPECT_EQ(recognizer.finalSegments(), 2);
    // The words show while they are spoken, before their segment ends.
    EXPECT_GT(heard.size(), 3) << heard.join(" | ").toStdString();
    EXPECT_TRUE(heard.contains("go forward ten meters")) << heard.join(" | ").toStdString();
}

class DictationOnServer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.isRunning()) << server.log().toStdString(); }
    bool recordingOf(const QStringList& expected) {
        QStringList now;
        const bool met = waitUntil([&] { return (now = server.recordingClients()) == expected; }, 20000);
        if (!met) ADD_FAILURE() << "recording clients: " << now.join(",").toStdString();
        return met;
    }
    SoundServer server;
};

TEST_F(DictationOnServer, TheVirtualMicrophoneIsTheDefaultAndWhatItHearsIsTranscribed) {
    const AudioInputDeviceList list = listAudioInputDevices();
    EXPECT_EQ(list.server, AudioInputDeviceList::Server::answered);
    // The null output's monitor is a source too, and left out.
    EXPECT_EQ(list.devices, (QList<AudioInputDevice>{{"plix_test_mic", "Test Microphone", "virtual"}}));
    EXPECT_EQ(list.defaultUniqueId, QString("plix_test_mic"));

    OnDeviceDictationService service;
    EXPECT_EQ(service.inputDevices(), list.devices);
    EXPECT_EQ(service.defaultInputDeviceId(), list.defaultUniqueId);
    EXPECT_TRUE(service.isAvailable());
    Watched seen;
    seen.watch(service);
    service.start("en_US", QString("plix_test_mic"));
    ASSERT_TRUE(waitUntil([&] { return service.state().kind == Kind::recording; }))
        << seen.states.join(",").toStdString();
    ASSERT_TRUE(recordingOf({"Plix"}));
    ASSERT_TRUE(server.speak(speechSample("goforward.raw")));
    ASSERT_TRUE(waitUntil([&] { return service.transcript() == "go forward ten meters"; }))
        << service.transcript().toStdString() << " / " << seen.transcripts.join("|").toStdString();
    // The silence after the words ends their segment while the microphone is still open.
    EXPECT_TRUE(waitUntil([&] { return service.finalSegments() == 1; }));
    service.stop();
    EXPECT_EQ(seen.states, (QStringList{"preparing", "recording", "idle"}));
    EXPECT_EQ(service.level(), 0);
    // Speech moved the meter; the stop set it back to 0.
    ASSERT_FALSE(seen.levels.isEmpty());
    EXPECT_GT(*std::max_element(seen.levels.begin(), seen.levels.end()), 0.4f);
    EXPECT_EQ(seen.levels.last(), 0);
    EXPECT_FALSE(service.hasEngine());
    EXPECT_TRUE(recordingOf({}));
}

TEST_F(DictationOnServer, FailedAndAbandonedRunsLeaveNoRecordingStream) {
    // A language other than US English is an error, never a silent fallback; the microphone is not opened.
    {
        OnDeviceDictationService service;
        Watched seen;
        seen.watch(service);
        service.start("de_DE", std::nullopt);
        ASSERT_TRUE(waitUntil([&] { return service.state().kind == Kind::error; }));
        EXPECT_EQ(seen.states, (QStringList{"preparing", "error: " + unsupportedLocaleText("de_DE")}));
        EXPECT_FALSE(service.hasEngine());
        EXPECT_TRUE(recordingOf({}));
        // A new start from the error begins afresh.
        service.start("en_US", std::nullopt);
        ASSERT_TRUE(waitUntil([&] { return service.state().kind == Kind::recording; }));
        service.start("en_US", std::nullopt);  // running: nothing changes
        EXPECT_EQ(seen.states.size(), 4);
        service.stop();
        EXPECT_TRUE(recordingOf({}));
    }
    // A device that is gone records from the default microphone.
    {
        OnDeviceDictationService service;
        service.start("en_US", QString("unplugged_mic"));
        ASSERT_TRUE(waitUntil([&] { return service.state().kind == Kind::recording; }));
        ASSERT_TRUE(server.speak(speechSample("goforward.raw")));
        EXPECT_TRUE(waitUntil([&] { return service.transcript() == "go forward ten meters"; }))
            << service.transcript().toStdString();
        service.stop();
        EXPECT_TRUE(recordingOf({}));
    }
    // The owner goes mid-run, while recording and while still preparing: the stream goes with it.
    {
        auto service = std::make_unique<OnDeviceDictationService>();
        service->start("en_US", std::nullopt);
        ASSERT_TRUE(waitUntil([&] { return service->state().kind == Kind::recording; }));
        ASSERT_TRUE(recordingOf({"Plix"}));
        service.reset();
        EXPECT_TRUE(recordingOf({}));
        service = std::make_unique<OnDeviceDictationService>();
        service->start("en_US", std::nullopt);
        service->stop();
        service.reset();
        // Whatever the abandoned start reached, nothing records once it has given up.
        QTest::qWait(1500);
        EXPECT_TRUE(recordingOf({}));
    }
}

TEST(DictationWithoutServer, NoSoundServerMeansDictationIsNotAvailable) {
    const QByteArray previous = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", ("unix:" + testing::makeTempDir("nopulse") + "/native").c_str());
    OnDeviceDictationService service;
    Watched seen;
    seen.watch(service);
    EXPECT_FALSE(service.isAvailable());
    EXPECT_TRUE(service.inputDevices().isEmpty());
    EXPECT_EQ(service.defaultInputDeviceId(), std::nullopt);
    service.start("en_US", std::nullopt);
    EXPECT_EQ(seen.states, QStringList{"error: " + dictationUnavailableText});
    EXPECT_FALSE(service.hasEngine());
    // Nor without the model, whatever the server.
    OnDeviceDictationService modelless({QString::fromStdString(testing::makeTempDir("nomodel"))});
    EXPECT_FALSE(modelless.isAvailable());
    if (previous.isEmpty())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", previous);
}

// The Studio widget's bridge with the real service: the browser hears the states, the level and the words.
TEST_F(DictationOnServer, TheStudioBridgeStreamsARealDictationToTheWidget) {
    auto session = std::make_shared<hosttest::RecordingSession>("a");
    auto socket = std::make_shared<hosttest::RecordingSocket>();
    session->subscribers.append(socket);
    DevtoolsDictationController controller(std::make_unique<OnDeviceDictationService>(),
                                           [](std::function<void()> work) { work(); });
    platform::UserDefaults::standard().set("ai_dictation_language", "en_US");
    platform::UserDefaults::standard().remove("ai_dictation_input_device");
    const auto heard = [&] {
        QStringList out;
        for (const std::string& text : socket->texts) {
            const hosttest::Json m = hosttest::Json::parse(text);
            const std::string type = m.value("type", "");
            if (type == "dictation.state")
                out << QString::fromStdString("state " + m.value("state", ""));
            else if (type == "dictation.level")
                out << "level";
            else if (type == "dictation.transcript")
                out << QString::fromStdString("transcript " + m.value("text", "") +
                                              (m.value("final", false) ? " final" : ""));
        }
        out.removeDuplicates();
        return out;
    };
    controller.start("d1", session);
    ASSERT_TRUE(waitUntil([&] { return heard().contains("state recording"); })) << heard().join(",").toStdString();
    ASSERT_TRUE(server.speak(speechSample("goforward.raw")));
    ASSERT_TRUE(waitUntil([&] { return heard().contains("transcript go forward ten meters"); }))
        << heard().join(",").toStdString();
    controller.stop("d1", true);
    const QStringList all = heard();
    EXPECT_TRUE(all.contains("level")) << all.join(",").toStdString();
    EXPECT_EQ(all.mid(all.indexOf("transcript go forward ten meters final")),
              (QStringList{"transcript go forward ten meters final", "state idle"}))
        << all.join(",").toStdString();
    EXPECT_EQ(all.mid(0, 2), (QStringList{"state preparing", "state recording"})) << all.join(",").toStdString();
    EXPECT_TRUE(recordingOf({}));
    platform::UserDefaults::standard().remove("ai_dictation_language");
}

}  // namespace
}  // namespace plix

// "session.ready" tells the widget whether it may offer dictation: what the application's speech service says of
// the machine at that moment, with the real service against a private sound server and without one.
#include "app/studio/ai/DictationService.h"
#include "app/studio/ai/tests/SoundServer.h"
#include "app/studio/host/DictationService.h"
#include "app/studio/session/tests/WidgetSessions.h"

namespace {

using namespace plix;
using namespace plix::sessiontest;
using plix::sidecartest::waitFor;

class DictationReady : public StudioSessions {
protected:
    void SetUp() override {
        StudioSessions::SetUp();
        DictationService::installFactory([] { return std::make_unique<OnDeviceDictationService>(); });
    }
    void TearDown() override {
        DictationService::installFactory({});
        StudioSessions::TearDown();
    }
    // The "dictation" member of the first "session.ready" a new widget of the site hears.
    platform::json::Value dictationOfNewWidget(const QString& site) {
        auto page = widget(site);
        if (!waitFor([&] { return page->count("session.ready") >= 1; })) return nullptr;
        return page->first("session.ready").value("dictation", platform::json::Value());
    }
};

TEST_F(DictationReady, SupportedFollowsTheSoundServerAndTheModel) {
    makeRepository(parked1 + "/shop");
    {
        plix::testing::SoundServer sound;
        ASSERT_TRUE(sound.isRunning()) << sound.log().toStdString();
        EXPECT_EQ(dictationOfNewWidget("shop"), (platform::json::Value{{"supported", true}}));
    }
    // The server has gone: the next widget is told so; the session itself was not restarted.
    const QByteArray previous = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", ("unix:" + plix::testing::makeTempDir("nopulse") + "/native").c_str());
    EXPECT_EQ(dictationOfNewWidget("shop"), (platform::json::Value{{"supported", false}}));
    if (previous.isEmpty()) qunsetenv("PULSE_SERVER");
    else qputenv("PULSE_SERVER", previous);

    // A sound server without the recogniser's model is no dictation either.
    plix::testing::SoundServer sound;
    ASSERT_TRUE(sound.isRunning());
    const QString noModel = QString::fromStdString(plix::testing::makeTempDir("nomodel"));
    DictationService::installFactory([noModel] { return std::make_unique<OnDeviceDictationService>(OnDeviceDictationService::Setup{noModel}); });
    EXPECT_EQ(dictationOfNewWidget("shop"), (platform::json::Value{{"supported", false}}));
}

}  // namespace

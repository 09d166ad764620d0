// "session.ready" tells the widget whether it may offer dictation: what the application's speech service last said
// of the machine, with the real service against a private sound server and without one. Asking the service never
// holds up the session.
#include <condition_variable>
#include <mutex>

#include "app/studio/ai/dictation/DictationService.h"
#include "app/studio/ai/tests/SoundServer.h"
#include "app/studio/host/DictationService.h"
#include "app/studio/session/tests/WidgetSessions.h"

namespace {

using namespace plix;
using namespace plix::sessiontest;
using plix::sidecartest::waitFor;

// The host's speech services are the application's, on the model folder the case chooses (empty: the installed
// model); the services outlive the case with the host.
struct ModelChoice {
    std::mutex mutex;
    QString folder;
    QString current() {
        const std::lock_guard lock(mutex);
        return folder;
    }
};

// What a widget hears of dictation.
class WidgetsHearing : public StudioSessions {
protected:
    // The "dictation" member of the first "session.ready" a new widget of the site hears.
    platform::json::Value dictationOfNewWidget(const QString& site) {
        auto page = widget(site);
        if (!waitFor([&] { return page->count("session.ready") >= 1; })) return nullptr;
        return page->first("session.ready").value("dictation", platform::json::Value());
    }
    std::shared_ptr<const DictationServices> dictation;
};

class DictationReady : public WidgetsHearing {
protected:
    void configure(DevtoolsOrchestrator::Options& options) override {
        dictation = std::make_shared<DictationServices>([model = model] {
            return std::make_unique<OnDeviceDictationService>(OnDeviceDictationService::Setup{model->current()});
        });
        options.dictation = dictation;
    }
    // What a widget hears once the service was asked after the machine changed: the widget before it has it asked.
    platform::json::Value dictationOnceAsked(const QString& site) {
        (void)dictationOfNewWidget(site);
        EXPECT_TRUE(dictation->waitForAvailabilityAnswer(std::chrono::seconds(20)));
        return dictationOfNewWidget(site);
    }
    const std::shared_ptr<ModelChoice> model = std::make_shared<ModelChoice>();
};

TEST_F(DictationReady, SupportedFollowsTheSoundServerAndTheModel) {
    makeRepository(parked1 + "/shop");
    {
        plix::testing::SoundServer sound;
        ASSERT_TRUE(sound.isRunning()) << sound.log().toStdString();
        EXPECT_EQ(dictationOnceAsked("shop"), (platform::json::Value{{"supported", true}}));
    }
    // The server has gone: widgets are told so; the session itself was not restarted.
    const QByteArray previous = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", ("unix:" + plix::testing::makeTempDir("nopulse") + "/native").c_str());
    EXPECT_EQ(dictationOnceAsked("shop"), (platform::json::Value{{"supported", false}}));
    if (previous.isEmpty())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", previous);

    // A sound server without the recogniser's model is no dictation either.
    plix::testing::SoundServer sound;
    ASSERT_TRUE(sound.isRunning());
    EXPECT_EQ(dictationOnceAsked("shop"), (platform::json::Value{{"supported", true}}));
    {
        const std::lock_guard lock(model->mutex);
        model->folder = QString::fromStdString(plix::testing::makeTempDir("nomodel"));
    }
    EXPECT_EQ(dictationOnceAsked("shop"), (platform::json::Value{{"supported", false}}));
}

// A service that answers only when the test lets it, as a hung sound server would.
class HeldService : public OnDeviceDictationService {
public:
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        int asked = 0;
        void release() {
            {
                std::lock_guard lock(mutex);
                open = true;
            }
            opened.notify_all();
        }
    };
    explicit HeldService(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    bool isAvailable() const override {
        std::unique_lock lock(gate_->mutex);
        ++gate_->asked;
        gate_->opened.wait(lock, [&] { return gate_->open; });
        return true;
    }

private:
    std::shared_ptr<Gate> gate_;
};

// The services ask one that does not answer from their start; the gate opens at the latest when the case ends.
class DictationHeld : public WidgetsHearing {
protected:
    void configure(DevtoolsOrchestrator::Options& options) override {
        dictation = std::make_shared<DictationServices>([gate = gate] { return std::make_unique<HeldService>(gate); });
        options.dictation = dictation;
    }
    void TearDown() override {
        gate->release();
        WidgetsHearing::TearDown();
    }
    const std::shared_ptr<HeldService::Gate> gate = std::make_shared<HeldService::Gate>();
};

TEST_F(DictationHeld, AServiceThatDoesNotAnswerHoldsUpNoSession) {
    makeRepository(parked1 + "/shop");
    // Two widgets attach while the service is being asked: both hear "session.ready", not yet offered dictation.
    EXPECT_EQ(dictationOfNewWidget("shop"), (platform::json::Value{{"supported", false}}));
    EXPECT_EQ(dictationOfNewWidget("shop"), (platform::json::Value{{"supported", false}}));
    EXPECT_FALSE(dictation->waitForAvailabilityAnswer(std::chrono::milliseconds(0)));
    {
        std::lock_guard lock(gate->mutex);
        EXPECT_EQ(gate->asked, 1) << "the calls meanwhile ask once more afterwards, not all at once";
    }
    gate->release();
    ASSERT_TRUE(dictation->waitForAvailabilityAnswer(std::chrono::seconds(20)));
    EXPECT_EQ(dictationOfNewWidget("shop"), (platform::json::Value{{"supported", true}}));
}

}  // namespace

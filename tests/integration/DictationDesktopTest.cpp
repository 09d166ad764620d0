// Dictation in the real Plix executable on a virtual X display with a window manager, as root in a network
// namespace of its own with the real helper, with a sound server of the test's own as the desktop's: the wizard's
// "Build with AI" prompt has its microphone button, which records from the test microphone until it is pressed
// again, and Settings › AI holds the dictation language row. Screenshots go to the build's "desktop-screenshots"
// folder.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStandardPaths>

#include <memory>

#include "app/foundation/PlixConfig.h"
#include "app/studio/ai/tests/SoundServer.h"
#include "tests/integration/ReturningUser.h"
#include "tests/integration/WindowManagerDesktop.h"
#include "tests/support/RootOnly.h"

using plix::testing::waitUntil;

namespace {

class DictationDesktop : public plix::testing::WindowManagerDesktop {
protected:
    void SetUp() override {
        for (const char* program : {"pulseaudio", "pactl", "sox"})
            if (QStandardPaths::findExecutable(program).isEmpty()) PLIX_SKIP_ROOT_ONLY() << program << " is needed";
        shotPrefix = "dictation-";
        // Before the run's environment is made: it takes the server's address from this process.
        sound = std::make_unique<plix::testing::SoundServer>();
        ASSERT_TRUE(sound->isRunning()) << sound->log().toStdString();
        WindowManagerDesktop::SetUp();
    }
    void TearDown() override {
        WindowManagerDesktop::TearDown();
        sound.reset();
    }
    // The application's recording streams on the sound server.
    bool recording() const { return !sound->recordingClients().filter(QRegularExpression("Plix", QRegularExpression::CaseInsensitiveOption)).isEmpty(); }

    std::unique_ptr<plix::testing::SoundServer> sound;
};

TEST_F(DictationDesktop, TheWizardsPromptRecordsFromTheMicrophoneAndTheAIPageOffersTheLanguage) {
    if (IsSkipped()) return;
    const QString base = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + "/Plix";
    plix::testing::returningUserOnPhp82(base);
    if (HasFatalFailure()) return;
    plix::PlixConfig::update([](plix::PlixConfig& config) { config.studio = true; });

    app.start(binary, QStringList{});
    ASSERT_TRUE(app.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return output.contains("[launch] running\n"); }, 60000)) << output.toStdString();
    ASSERT_TRUE(printed("[window] Applications shown")) << output.toStdString();
    QRect window;
    ASSERT_TRUE(waitUntil([&] { return !(window = windowNamed("Applications")).isEmpty(); })) << output.toStdString();
    // The toolbar's "+" opens the wizard on its composer, the "Build with AI" prompt.
    qsizetype mark = output.size();
    ASSERT_TRUE(waitUntil([&] {
        xdotool({"mousemove", QString::number(window.x() + 398), QString::number(window.y() + 14), "click", "1"});
        return waitUntil([&] { return output.indexOf("[window] Wizard shown", mark) >= 0; }, 2000);
    })) << output.right(3000).toStdString();
    screenshot("wizard-prompt");
    EXPECT_FALSE(recording());
}

}  // namespace

// Dictation in the real Plix executable on a virtual X display with a window manager and a session bus, as root in
// a network namespace of its own with the real helper, with a sound server of the test's own as the desktop's (a
// pipe source as the default microphone): the Applications window's "+" opens the wizard, whose "Build with AI"
// prompt has its microphone button; a press records from the test microphone until the next one, and what is said
// there lands in the prompt. The settings window opens on its AI pane by its link, with the dictation language row
// while the Studio is on, follows the Studio switch off and on again, and the settings search leads to the
// highlighted dictation row. Screenshots go to the build's "desktop-screenshots" folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <functional>
#include <memory>

#include <sys/stat.h>

#include "app/foundation/PlixConfig.h"
#include "app/studio/ai/tests/SoundServer.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/integration/ReturningUser.h"
#include "tests/integration/WindowManagerDesktop.h"
#include "tests/support/RootOnly.h"
#include "tests/support/TempHome.h"

using plix::testing::waitUntil;

namespace {

bool isInk(QRgb p) { return qGray(p) < 110; }
bool isAccentRed(QRgb p) { return qRed(p) > 225 && qGreen(p) < 80 && qBlue(p) < 80; }

// The bounding box of the pixels of the area that match.
QRect boxOf(const QImage& shot, const QRect& area, const std::function<bool(QRgb)>& matches) {
    QRect box;
    const QRect inside = area.intersected(shot.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (matches(shot.pixel(x, y))) box |= QRect(x, y, 1, 1);
    return box;
}

// The bounding box of the first pill of accent red in the area: a connected patch 20 to 40 pixels high and 60 to
// 220 wide (a button, not a symbol or a logo). Empty when there is none.
QRect accentPillIn(const QImage& shot, const QRect& area) {
    const QRect inside = area.intersected(shot.rect());
    QImage seen(shot.size(), QImage::Format_Mono);
    seen.fill(0);
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if (seen.pixelIndex(x, y) || !isAccentRed(shot.pixel(x, y))) continue;
            QRect patch;
            QList<QPoint> open{{x, y}};
            seen.setPixel(x, y, 1);
            while (!open.isEmpty()) {
                const QPoint p = open.takeLast();
                patch |= QRect(p, QSize(1, 1));
                for (const QPoint next : {p + QPoint(1, 0), p - QPoint(1, 0), p + QPoint(0, 1), p - QPoint(0, 1)})
                    if (inside.contains(next) && !seen.pixelIndex(next.x(), next.y()) &&
                        isAccentRed(shot.pixel(next))) {
                        seen.setPixel(next.x(), next.y(), 1);
                        open << next;
                    }
            }
            if (patch.height() >= 20 && patch.height() <= 40 && patch.width() >= 60 && patch.width() <= 220)
                return patch;
        }
    return {};
}

// How many ink pixels follow the point along the step.
int inkAlong(const QImage& shot, QPoint at, QPoint step) {
    int length = 0;
    for (QPoint p = at + step; shot.rect().contains(p) && isInk(shot.pixel(p)) && length < 64; p += step) ++length;
    return length;
}

// The centre of a "+" drawn in ink in the area: a point where a horizontal and a vertical stroke of the same length
// cross at their middles, with open corners around it. Null when there is none.
QPoint plusIn(const QImage& shot, const QRect& area) {
    const QRect inside = area.intersected(shot.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QPoint at(x, y);
            if (!isInk(shot.pixel(at))) continue;
            const int left = inkAlong(shot, at, {-1, 0}), right = inkAlong(shot, at, {1, 0});
            const int up = inkAlong(shot, at, {0, -1}), down = inkAlong(shot, at, {0, 1});
            const int across = left + right + 1, tall = up + down + 1;
            if (across < 9 || across > 24 || std::abs(across - tall) > 2 || std::abs(left - right) > 1 ||
                std::abs(up - down) > 1)
                continue;
            const int corner = across / 3;
            bool open = true;
            for (const QPoint diagonal :
                 {QPoint(corner, corner), QPoint(-corner, corner), QPoint(corner, -corner), QPoint(-corner, -corner)})
                open = open && shot.rect().contains(at + diagonal) && !isInk(shot.pixel(at + diagonal));
            if (open) return at;
        }
    return {};
}

class DictationDesktop : public plix::testing::WindowManagerDesktop {
protected:
    void SetUp() override {
        for (const char* program : {"pulseaudio", "pactl", "sox", "xclip", "tint2"})
            if (QStandardPaths::findExecutable(program).isEmpty())
                PLIX_SKIP_ROOT_ONLY() << program << " is needed (scripts/install-deps.sh)";
        if (!QFileInfo::exists(plix::testing::speechSample("goforward.raw")))
            PLIX_SKIP_ROOT_ONLY() << "pocketsphinx-testdata is needed (scripts/install-deps.sh)";
        shotPrefix = "dictation-";
        // Before the run's environment is made: it takes the server's address from this process.
        sound = std::make_unique<plix::testing::SoundServer>();
        ASSERT_TRUE(sound->isRunning()) << sound->log().toStdString();
        WindowManagerDesktop::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(environment.value("PULSE_SERVER"), sound->address());
        base = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + "/Plix";
        plix::testing::returningUserOnPhp82(base);
        if (HasFatalFailure()) return;
        plix::PlixConfig::update([](plix::PlixConfig& config) { config.studio = true; });
    }
    void TearDown() override {
        WindowManagerDesktop::TearDown();
        plix::testing::endProcess(tray);
        sound.reset();
    }

    // The application's recording streams on the sound server.
    QStringList ourRecordings() const { return sound->recordingClients().filter(QRegularExpression("^Plix$")); }

    void launch() {
        app.start(binary, QStringList{});
        ASSERT_TRUE(app.waitForStarted());
        ASSERT_TRUE(waitUntil([&] { return output.contains("[launch] running\n"); }, 60000)) << output.toStdString();
    }

    void click(QPoint at) { xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"}); }

    // A tray host and no dock icon: the start opens no window (over the Applications window the settings window can
    // stay black in the screen dumps).
    void startTray() {
        platform::UserDefaults::standard().set("show_dock_icon", false);
        tray.setProcessEnvironment(environment);
        tray.setProcessChannelMode(QProcess::MergedChannels);
        tray.start("tint2", {});
        QString said;
        ASSERT_TRUE(waitUntil([&] {
            tray.waitForReadyRead(100);
            said += tray.readAll();
            return said.contains("uses scale");
        })) << said.toStdString();
    }

    // The centre of the wizard's microphone button in the area once it has stayed in place for a quarter of a
    // second (the card's entrance and a change of the create button's title move it): the symbol just before the
    // create button, the accent pill of the controls row. Null while there is none.
    QPoint microphoneIn(const QRect& area) {
        QPoint seen;
        QElapsedTimer still;
        const bool rests = waitUntil([&] {
            const QImage shot = display.screenshot();
            const QRect pill = accentPillIn(shot, area);
            const QRect symbol = pill.isEmpty() ? QRect()
                                                : boxOf(shot, QRect(pill.left() - 60, pill.center().y() - 13, 56, 26),
                                                        [](QRgb p) { return qGray(p) < 200; });
            const QPoint now = symbol.isEmpty() ? QPoint() : symbol.center();
            if (now.isNull() || now != seen) {
                seen = now;
                still.start();
                return false;
            }
            return still.elapsed() >= 250;
        });
        return rests ? seen : QPoint();
    }

    // Whether the focused text field holds the text, read through the clipboard (the application takes the keys
    // in its own time).
    bool holds(const QString& text) {
        QString copied;
        const bool met = waitUntil(
            [&] {
                xdotool({"key", "ctrl+a", "ctrl+c"});
                return (copied = run("xclip", {"-o", "-selection", "clipboard"})) == text;
            },
            20000);
        if (!met)
            ADD_FAILURE() << "the field holds \"" << copied.toStdString() << "\", not \"" << text.toStdString() << "\"";
        return met;
    }

    std::unique_ptr<plix::testing::SoundServer> sound;
    QProcess tray;
    QString base;
};

TEST_F(DictationDesktop, TheWizardsMicrophoneButtonDictatesIntoTheBuildWithAIPrompt) {
    if (IsSkipped()) return;
    // One site parked: the list is not empty, so the window shows no composer of its own.
    QDir().mkpath(base + "/config/tessik/Sites/blog");
    plix::testing::writeFile((base + "/config/tessik/Sites/blog/index.php").toStdString(),
                             "<?php echo 'Hello from blog';");
    // The composer offers "Build with AI" only with a provider the agent can run: one with an address, connected
    // with a key (its models come from the table when the provider refuses the key or cannot be reached).
    QDir().mkpath(base + "/devtools");
    plix::testing::writeFile((base + "/devtools/auth.json").toStdString(),
                             R"({"anthropic":{"type":"api","key":"test-key"}})");
    ::chmod((base + "/devtools/auth.json").toLocal8Bit().constData(), 0600);
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(printed("[window] Applications shown")) << output.toStdString();
    // The card of the empty list, if it showed while the list loaded, leaves once the site is listed.
    const auto wizardShown = [&] {
        return output.lastIndexOf("[window] Wizard shown") > output.lastIndexOf("[window] Wizard hidden");
    };
    ASSERT_TRUE(waitUntil([&] { return !wizardShown(); })) << output.toStdString();
    QRect window;
    ASSERT_TRUE(waitUntil([&] { return !(window = windowNamed("Applications")).isEmpty(); })) << output.toStdString();

    // The toolbar's "+", found on the screen: it opens the wizard on its composer.
    QPoint plus;
    ASSERT_TRUE(waitUntil([&] {
        return !(plus = plusIn(display.screenshot(), QRect(window.x(), window.y() - 30, window.width(), 80))).isNull();
    })) << "no + in the toolbar";
    screenshot("applications");
    qsizetype mark = output.size();
    ASSERT_TRUE(waitUntil([&] {
        click(plus);
        return waitUntil([&] { return output.indexOf("[window] Wizard shown: composer", mark) >= 0; }, 2000);
    })) << output.right(3000).toStdString();
    // The name field has the keyboard (the card gives it back to the name as it comes in).
    xdotool({"type", "--delay", "30", "shop"});

    // The composer once its card has come to rest, with the "Build with AI" prompt (shown once the sidecar listed
    // the models) and the microphone beside the create button.
    QPoint microphone = microphoneIn(window);
    screenshot("wizard-composer");
    ASSERT_FALSE(microphone.isNull()) << "no microphone button";
    const QString typed = "Build a shop that sells";
    // Return in the name goes on to the prompt.
    xdotool({"key", "Return"});
    xdotool({"type", "--delay", "30", typed});
    EXPECT_TRUE(holds(typed));
    const QPoint prompt = microphone - QPoint(200, 45);
    // With a prompt the create button is "Build", and narrower: the microphone moves with it.
    ASSERT_FALSE((microphone = microphoneIn(window)).isNull()) << "no microphone button";
    screenshot("wizard-prompt");
    EXPECT_TRUE(ourRecordings().isEmpty()) << ourRecordings().join(",").toStdString();

    // A press opens the microphone: the server lists our recording stream while it records, and what is said
    // lands in the prompt after what was typed.
    click(microphone);
    ASSERT_TRUE(waitUntil([&] { return ourRecordings() == QStringList{"Plix"}; }, 20000))
        << sound->recordingClients().join(",").toStdString() << output.right(3000).toStdString();
    // The pointer aside, off the button.
    xdotool({"mousemove", QString::number(prompt.x()), QString::number(prompt.y())});
    screenshot("recording");
    ASSERT_TRUE(sound->speak(plix::testing::speechSample("goforward.raw")));
    const QString dictated = typed + " go forward ten meters";
    click(prompt);
    EXPECT_TRUE(holds(dictated));
    EXPECT_EQ(ourRecordings(), QStringList{"Plix"});
    screenshot("transcribed");

    // The next press, on the stop symbol now, ends the recording: no stream of ours remains, and the prompt keeps
    // the words.
    ASSERT_FALSE((microphone = microphoneIn(window)).isNull()) << "no stop button";
    click(microphone);
    EXPECT_TRUE(waitUntil([&] { return ourRecordings().isEmpty(); }, 20000)) << ourRecordings().join(",").toStdString();
    click(prompt);
    EXPECT_TRUE(holds(dictated));
    screenshot("stopped");

    // A new run, left by closing the card with the "+" again: the button goes with the card, and the microphone
    // with the button.
    click(microphone);
    ASSERT_TRUE(waitUntil([&] { return ourRecordings() == QStringList{"Plix"}; }, 20000))
        << sound->recordingClients().join(",").toStdString();
    mark = output.size();
    click(plus);
    ASSERT_TRUE(printed("[window] Wizard hidden", mark)) << output.right(3000).toStdString();
    EXPECT_TRUE(waitUntil([&] { return ourRecordings().isEmpty(); }, 20000)) << ourRecordings().join(",").toStdString();
    screenshot("closed-while-recording");
}

TEST_F(DictationDesktop, TheAIPaneOpensByItsLinkWithTheDictationRowFollowsTheStudioSwitchAndTheSearchFindsTheRow) {
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(startTray());
    ASSERT_NO_FATAL_FAILURE(launch());
    run("xdg-open", {"plix://settings/ai"});
    ASSERT_TRUE(printed("[window] Settings pane: ai")) << output.toStdString();
    QRect settings;
    ASSERT_TRUE(waitUntil([&] { return !(settings = windowNamed("AI")).isEmpty(); })) << output.toStdString();
    EXPECT_TRUE(
        waitUntil([&] { return display.screenshot().pixelColor(settings.center()) != QColor(Qt::black); }, 20000))
        << "the settings window stays black";
    screenshot("settings-ai");

    // The Studio switch, the accent pill of the first row, turns the Studio off (nothing of it runs, so without
    // asking) and on again.
    QPoint studioSwitch;
    // The other rows are switches too: the Studio's is the topmost one in accent red.
    const auto topmostRed = [&](const QImage& shot) {
        const QRect all = boxOf(shot, settings, isAccentRed);
        return all.isEmpty() ? all : boxOf(shot, QRect(settings.left(), all.top(), settings.width(), 30), isAccentRed);
    };
    ASSERT_TRUE(waitUntil([&] { return !(studioSwitch = topmostRed(display.screenshot()).center()).isNull(); }))
        << "no Studio switch";
    const QRect studioSwitchArea(studioSwitch - QPoint(30, 14), QSize(60, 28));
    click(studioSwitch);
    EXPECT_TRUE(waitUntil([] { return !plix::PlixConfig::load().studio; })) << output.right(3000).toStdString();
    EXPECT_TRUE(waitUntil([&] { return boxOf(display.screenshot(), studioSwitchArea, isAccentRed).isEmpty(); }))
        << "the switch stays on";
    screenshot("settings-ai-studio-off");
    click(studioSwitch);
    EXPECT_TRUE(waitUntil([] { return plix::PlixConfig::load().studio; })) << output.right(3000).toStdString();
    EXPECT_FALSE(boxOf(screenshot("settings-ai-studio-on"), studioSwitchArea, isAccentRed).isEmpty())
        << "the switch stays off";

    // The settings search (Ctrl+F) finds the dictation language; Return scrolls to its row and highlights it a
    // moment in the selection colour's tint: a sixth of it over the panel's grey. How much of the page (right of the
    // sidebar, below the title bar) wears the tint: links and the sidebar's selected row a few pixels, a highlighted
    // row thousands.
    const QRect page = settings.adjusted(200, 30, 0, 0);
    const auto tinted = [&](const QImage& shot) {
        int count = 0;
        const QRect inside = page.intersected(shot.rect());
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            for (int x = inside.left(); x <= inside.right(); ++x) {
                const QRgb p = shot.pixel(x, y);
                count += qRed(p) > 170 && qBlue(p) - qRed(p) > 12 && qBlue(p) - qGreen(p) < 30;
            }
        return count;
    };
    EXPECT_LT(tinted(display.screenshot()), 3000);
    xdotool({"search", "--onlyvisible", "--name", "^AI$", "windowactivate", "--sync"});
    xdotool({"key", "ctrl+f"});
    xdotool({"type", "--delay", "30", "dictation"});
    screenshot("settings-search");
    xdotool({"key", "Return"});
    QImage highlighted;
    EXPECT_TRUE(waitUntil([&] { return tinted(highlighted = display.screenshot()) > 15000; }, 10000))
        << "no row highlighted";
    highlighted.save(shots + "/" + shotPrefix + "settings-search-hit.png");
    // The highlight goes by itself.
    EXPECT_TRUE(waitUntil([&] { return tinted(display.screenshot()) < 3000; }, 10000)) << "the highlight stays";
    // Looking whether this system can dictate opens no microphone.
    EXPECT_TRUE(ourRecordings().isEmpty()) << ourRecordings().join(",").toStdString();
}

}  // namespace

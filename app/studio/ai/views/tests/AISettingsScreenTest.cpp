// Settings → AI under the offscreen platform: the rows with the Studio off and on, the switches' fields and events,
// the MCP row with the companion tool, the Studio switch's confirmation, and screenshots.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QTest>

#include "app/foundation/Analytics.h"
#include "app/foundation/DevtoolsSwitchParts.h"
#include "app/dumps/views/DumpSettingsScreen.h"
#include "app/foundation/AppState.h"
#include "app/foundation/DevtoolsSwitch.h"
#include "app/foundation/tests/SharedStateForTests.h"
#include "app/settings/SettingsSearchHighlighter.h"
#include "app/studio/ai/views/StudioSwitch.h"
#include "app/onboarding/pieces/WhatsNewComponents.h"
#include "app/base/Paths.h"
#include "app/studio/ai/McpRegistration.h"
#include "app/studio/ai/views/AIProvidersView.h"
#include "app/studio/ai/views/AISettingsScreen.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/EventLoopWait.h"

namespace plix {
namespace {

using A = SettingsSearchAnchor;
using testing::waitUntil;
// No Studio work to name when the switch turns off, and no dictation on this system.
const auto noWork = [](const std::function<void(QStringList)>& answer) { answer({}); };
const auto cannotDictate = [] { return false; };

void screenshot(QWidget& widget, const char* name) {
    widget.grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/") + name + QStringLiteral(".png"));
}

QStringList eventsNamed(const QString& name) {
    QStringList found;
    for (const AnalyticsEvent& event : AnalyticsClient::shared().queuedEvents())
        if (event.name == name) {
            QStringList pairs;
            for (auto it = event.properties.begin(); it != event.properties.end(); ++it)
                pairs << it.key() + "=" + it.value();
            found << pairs.join(",");
        }
    return found;
}

// Stands for the tool updater; the other Studio parts do nothing here.
struct RecordedUpdater : StudioClientSteps {
    QStringList calls;
    void reconnectClients() override {}
    void startToolUpdater() override { calls << "start"; }
    void stopToolUpdater() override { calls << "stop"; }
    void closeClients() override {}
    void closeStudioSockets() override {}
};

class AIPage : public ::testing::Test {
protected:
    void SetUp() override {
        // Nothing leaves for the collector during the test.
        AnalyticsClient::shared().start({QUrl("http://127.0.0.1:9/"), 1000, std::chrono::hours(1)});
        setDevtoolsSwitchCacheForTesting(false);
        // The shared state's switch reaches the same clients as the page.
        steps = plix::testing::sharedStateLinks().studioClients;
        plix::testing::sharedStateLinks().studioClients = &recorded;
        platform::UserDefaults::standard().remove("check_devtools_updates");
    }
    void TearDown() override {
        plix::testing::sharedStateLinks().studioClients = steps;
        StudioSwitch::confirmTurnOff = nullptr;
    }
    StudioClientSteps* steps = nullptr;
    RecordedUpdater recorded;
    QStringList& updater = recorded.calls;
};

TEST_F(AIPage, WithTheStudioOffOnlyTheStudioMcpAndRuntimeContextRowsShow) {
    AppState::shared().setStudioEnabled(false);
    AIScreen page(AppState::shared(), {[] {}, noWork, cannotDictate, recorded});
    page.resize(800, 900);
    page.show();
    QStringList shown;
    for (A anchor : {A::aiStudio, A::aiBadge, A::aiMcp, A::aiRuntimeContext, A::aiAutoStart, A::aiAgentNotifications,
                     A::aiToolUpdates, A::aiDictation, A::aiProviders, A::aiFreeModels})
        if (page.isShown(anchor)) shown << rawValue(anchor);
    EXPECT_EQ(shown, (QStringList{"aiStudio", "aiMcp", "aiRuntimeContext"}));
    EXPECT_EQ(page.shownDividers(), 2);
    EXPECT_EQ(page.providersPanel(), nullptr);
    // Unset, the tool-update default reads on.
    EXPECT_TRUE(page.keepToolsUpdated());
    screenshot(page, "ai-page-studio-off");

    // On at once, with every row but dictation (this system cannot dictate here) and the providers panel.
    QTest::mouseClick(page.row(A::aiStudio)->findChild<StudioSwitch*>()->toggle(), Qt::LeftButton);
    EXPECT_TRUE(AppState::shared().studioEnabled());
    shown.clear();
    for (A anchor : {A::aiStudio, A::aiBadge, A::aiMcp, A::aiRuntimeContext, A::aiAutoStart, A::aiAgentNotifications,
                     A::aiToolUpdates, A::aiDictation, A::aiProviders, A::aiFreeModels})
        if (page.isShown(anchor)) shown << rawValue(anchor);
    EXPECT_EQ(shown, (QStringList{"aiStudio", "aiBadge", "aiMcp", "aiRuntimeContext", "aiAutoStart",
                                  "aiAgentNotifications", "aiToolUpdates", "aiProviders", "aiFreeModels"}));
    EXPECT_EQ(page.shownDividers(), 6);
    EXPECT_TRUE(page.toolUpdateSwitch()->isChecked());
    EXPECT_EQ(eventsNamed("studio_toggled").last(), "enabled=1,source=settings,stopped_work=0");
    ai::AIProvidersView* first = page.providersView();
    ASSERT_NE(first, nullptr);
    SettingsSearchHighlighter::shared().highlight(A::aiAutoStart);
    QTest::qWait(400);
    screenshot(page, "ai-page-studio-on-highlighted");

    // Off again with nothing running; on again: a new provider list with a model of its own.
    QTest::mouseClick(page.row(A::aiStudio)->findChild<StudioSwitch*>()->toggle(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([] { return !AppState::shared().studioEnabled(); }));
    EXPECT_EQ(eventsNamed("studio_toggled").last(), "enabled=0,source=settings,stopped_work=0");
    EXPECT_EQ(page.providersPanel(), nullptr);
    AppState::shared().setStudioEnabled(true);
    ASSERT_NE(page.providersView(), nullptr);
    EXPECT_NE(page.providersView(), first);
    // Where the system can dictate, the dictation row shows too, with the Studio on only.
    AIScreen dictating(AppState::shared(), {[] {}, noWork, [] { return true; }, recorded});
    dictating.resize(800, 900);
    dictating.show();
    EXPECT_TRUE(dictating.isShown(A::aiDictation));
    AppState::shared().setStudioEnabled(false);
    EXPECT_FALSE(dictating.isShown(A::aiDictation));
}

TEST_F(AIPage, TheSwitchesSetTheirFieldsAndRecordTheirEvents) {
    AppState::shared().setStudioEnabled(true);
    AIScreen page(AppState::shared(), {[] {}, noWork, cannotDictate, recorded});
    page.show();
    const bool badge = AppState::shared().studioBadgeEnabled();
    QTest::mouseClick(page.badgeSwitch(), Qt::LeftButton);
    EXPECT_EQ(AppState::shared().studioBadgeEnabled(), !badge);
    QTest::mouseClick(page.badgeSwitch(), Qt::LeftButton);
    EXPECT_EQ(AppState::shared().studioBadgeEnabled(), badge);
    EXPECT_EQ(eventsNamed("studio_badge_toggled").mid(eventsNamed("studio_badge_toggled").size() - 2),
              (QStringList{QString("enabled=%1,source=settings").arg(badge ? 0 : 1),
                           QString("enabled=%1,source=settings").arg(badge ? 1 : 0)}));

    const bool autoStart = AppState::shared().devServerAutoStartEnabled();
    QTest::mouseClick(page.autoStartSwitch(), Qt::LeftButton);
    EXPECT_EQ(platform::UserDefaults::standard().object("devtools.autostart.default").toBool(), !autoStart);
    EXPECT_EQ(eventsNamed("dev_autostart_default_toggled").last(), QString("enabled=%1").arg(autoStart ? 0 : 1));
    QTest::mouseClick(page.autoStartSwitch(), Qt::LeftButton);

    const bool notify = AppState::shared().agentCompletionNotificationsEnabled();
    QTest::mouseClick(page.notificationSwitch(), Qt::LeftButton);
    EXPECT_EQ(platform::UserDefaults::standard().object("agent_completion_notifications").toBool(), !notify);
    QTest::mouseClick(page.notificationSwitch(), Qt::LeftButton);

    ASSERT_NE(page.freeModelsSwitch(), nullptr);
    const bool free = AppState::shared().freeModelsEnabled();
    QTest::mouseClick(page.freeModelsSwitch(), Qt::LeftButton);
    EXPECT_EQ(platform::UserDefaults::standard().object("ai_free_models").toBool(), !free);
    EXPECT_EQ(eventsNamed("free_models_toggled").last(), QString("enabled=%1").arg(free ? 0 : 1));
    QTest::mouseClick(page.freeModelsSwitch(), Qt::LeftButton);

    // The tool updates: the default and the updater follow the switch, on a change only (the Studio's own start
    // of the updater, when it was switched on, is not the page's).
    updater.clear();
    QTest::mouseClick(page.toolUpdateSwitch(), Qt::LeftButton);
    EXPECT_EQ(platform::UserDefaults::standard().object("check_devtools_updates"), QVariant(false));
    QTest::mouseClick(page.toolUpdateSwitch(), Qt::LeftButton);
    EXPECT_EQ(platform::UserDefaults::standard().object("check_devtools_updates"), QVariant(true));
    EXPECT_EQ(updater, (QStringList{"stop", "start"}));
    // Hidden rows keep their values.
    AppState::shared().setStudioEnabled(false);
    AppState::shared().setStudioEnabled(true);
    EXPECT_TRUE(page.toolUpdateSwitch()->isChecked());
    AppState::shared().setStudioEnabled(false);
}

// Every row of the page, the runtime context's two included, has the same switch and no check box; those two set
// their settings from a click.
TEST_F(AIPage, EveryRowUsesTheSameSwitchAndTheRuntimeContextSwitchesSetTheirSettings) {
    AppState::shared().setStudioEnabled(true);
    AppState::shared().setInterceptDumps(false);
    AppState::shared().setWatchViaCLI(false);
    AIScreen page(AppState::shared(), {[] {}, noWork, cannotDictate, recorded});
    page.resize(800, 900);
    page.show();
    EXPECT_TRUE(page.findChildren<QCheckBox*>().isEmpty());
    QWidget* anchored = page.row(A::aiRuntimeContext);
    ASSERT_NE(anchored, nullptr);
    auto* row = qobject_cast<RuntimeContextSettingsRow*>(anchored);
    if (!row) row = anchored->findChild<RuntimeContextSettingsRow*>();
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(qobject_cast<WhatsNewSwitch*>(row->captureSwitch()));
    EXPECT_EQ(row->captureSwitch()->size(), page.badgeSwitch()->size());
    EXPECT_EQ(row->captureSwitch()->accessibleName(), "Give agents runtime context");

    QTest::mouseClick(row->captureSwitch(), Qt::LeftButton);
    EXPECT_TRUE(AppState::shared().interceptDumps());
    EXPECT_TRUE(row->captureSwitch()->isChecked());
    ASSERT_TRUE(row->commandLineLine()->isVisible());
    QTest::mouseClick(row->commandLineSwitch(), Qt::LeftButton);
    EXPECT_TRUE(AppState::shared().watchViaCLI());
    screenshot(page, "ai-page-runtime-context-on");
    // A change made elsewhere shows on the switches.
    AppState::shared().setWatchViaCLI(false);
    EXPECT_FALSE(row->commandLineSwitch()->isChecked());
    QTest::mouseClick(row->captureSwitch(), Qt::LeftButton);
    EXPECT_FALSE(AppState::shared().interceptDumps());
    EXPECT_FALSE(row->commandLineLine()->isVisible());
    AppState::shared().setStudioEnabled(false);
}

TEST_F(AIPage, TurningTheStudioOffWithRunningWorkAsksFirst) {
    AppState::shared().setStudioEnabled(true);
    std::function<void(QStringList)> pendingAnswer;
    StudioSettingsRow row([&](std::function<void(QStringList)> answer) { pendingAnswer = std::move(answer); });
    row.show();
    QStringList asked;
    bool confirm = false;
    StudioSwitch::confirmTurnOff = [&](QWidget*, const QString& message) {
        asked << message;
        return confirm;
    };
    const qsizetype events = eventsNamed("studio_toggled").size();
    QTest::mouseClick(row.studioSwitch()->toggle(), Qt::LeftButton);
    // While the check runs a spinner stands in place of the switch and the Studio is still on.
    EXPECT_TRUE(row.studioSwitch()->isAsking());
    EXPECT_TRUE(row.studioSwitch()->toggle()->isHidden());
    EXPECT_TRUE(AppState::shared().studioEnabled());
    pendingAnswer({"1 agent run", "the dev servers of a and b"});
    EXPECT_EQ(asked, QStringList{"This stops 1 agent run and the dev servers of a and b."});
    // Cancel: on, nothing recorded.
    EXPECT_TRUE(AppState::shared().studioEnabled());
    EXPECT_TRUE(row.studioSwitch()->toggle()->isChecked());
    EXPECT_EQ(eventsNamed("studio_toggled").size(), events);
    // A second attempt asks again, with the new list; Turn Off.
    confirm = true;
    QTest::mouseClick(row.studioSwitch()->toggle(), Qt::LeftButton);
    pendingAnswer({"2 terminals"});
    EXPECT_EQ(asked.last(), "This stops 2 terminals.");
    EXPECT_FALSE(AppState::shared().studioEnabled());
    EXPECT_EQ(eventsNamed("studio_toggled").last(), "enabled=0,source=settings,stopped_work=1");
}

// The MCP row with the companion command-line tool and two coding agents of the test's home folder: the status
// read when shown, the spinner while the tool installs or uninstalls, and the switch at what the status then says.
TEST_F(AIPage, TheMcpRowRegistersGloballyThroughTheCommandLineTool) {
    const QString bin = Paths::ensuredFolder("bin", Paths::shared().baseDir);
    QFile::remove(bin + "plix");
    ASSERT_TRUE(QFile::link(QStringLiteral(PLIX_TOOL), bin + "plix"));
    QDir().mkpath(QDir::homePath() + "/.claude");
    QDir().mkpath(QDir::homePath() + "/.cursor");
    McpRegistration& registration = McpRegistration::shared();
    McpSettingsRow row(registration);
    row.show();
    ASSERT_TRUE(waitUntil([&] { return registration.lastRefresh().has_value() && !registration.isUpdatingGlobal(); }));
    EXPECT_FALSE(row.toggle()->isChecked());
    EXPECT_FALSE(row.errorLine()->isVisibleTo(&row));
    for (const bool install : {true, false}) {
        QTest::mouseClick(row.toggle(), Qt::LeftButton);
        EXPECT_TRUE(row.spinner()->isVisibleTo(&row));
        EXPECT_TRUE(row.toggle()->isHidden());
        ASSERT_TRUE(waitUntil([&] { return !registration.isUpdatingGlobal(); }));
        EXPECT_FALSE(row.spinner()->isVisibleTo(&row));
        EXPECT_EQ(registration.globalAgents(), (install ? QStringList{"Claude Code", "Cursor"} : QStringList{}));
        EXPECT_EQ(row.toggle()->isChecked(), install);
        EXPECT_FALSE(row.errorLine()->isVisibleTo(&row)) << row.errorLine()->text().toStdString();
    }
    // A tool that does not answer: the switch stays at the status and the tool's text shows in red below.
    QFile::remove(bin + "plix");
    QFile script(bin + "plix");
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nexit 1\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QTest::mouseClick(row.toggle(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !registration.isUpdatingGlobal(); }));
    EXPECT_FALSE(row.toggle()->isChecked());
    EXPECT_TRUE(row.errorLine()->isVisibleTo(&row));
    EXPECT_EQ(row.errorLine()->text(), McpRegistration::noAnswerText);
    screenshot(row, "ai-mcp-row-error");
}

}  // namespace
}  // namespace plix

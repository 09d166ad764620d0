// Dev-server auto-start: the stored choices and their migration from the per-kind keys, and what the host does with
// a change: the stop or re-arm of the site's dev stack, its dev-ensure marker, the notification and the widgets'
// "autostart.status".
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <chrono>
#include <filesystem>

#include "app/base/DefaultNotificationCenter.h"
#include "app/foundation/PlixConfig.h"
#include "app/studio/host/DevServerAutoStart.h"
#include "app/studio/host/tests/HostFixture.h"
#include "app/studio/host/tests/SidecarFixture.h"
#include "app/workspaces/WorkspaceRegistry.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

using hosttest::Host;
using hosttest::RecordingSocket;
using Mode = DevServerAutoStartMode;
using Json = platform::json::Value;
using sidecartest::waitFor;

// No file is created here, so a store opened on this path starts empty and has not been migrated.
QString freshDefaultsFile() { return QString::fromStdString(plix::testing::makeTempDir("defaults")) + "/plix.plist"; }

TEST(DevServerAutoStartChoices, ReadingFallsBackAndTheMigrationFoldsTheOldKindsOnce) {
    platform::UserDefaults defaults(freshDefaultsFile());
    EXPECT_TRUE(devServerAutoStartDefault(defaults)) << "an empty store";
    EXPECT_EQ(storedDevServerAutoStartMode("shop", defaults), Mode::followDefault);
    EXPECT_TRUE(effectiveDevServerAutoStart("shop", defaults));
    defaults.set("devtools.autostart.default", QString("false"));
    EXPECT_TRUE(devServerAutoStartDefault(defaults)) << "a text is not a Bool";
    // An unusable text reads as followDefault instead of failing. "ON" differs from the stored
    // form "on" only in case, so the match is case-sensitive.
    for (const QString& stored : {QString("ON"), QString("default"), QString("")}) {
        defaults.set("devtools.autostart.site.shop", stored);
        EXPECT_EQ(storedDevServerAutoStartMode("shop", defaults), Mode::followDefault) << stored.toStdString();
    }
    EXPECT_EQ(devServerAutoStartModeFromRaw("On"), std::nullopt);
    EXPECT_EQ(devServerAutoStartModeFromRaw("default"), Mode::followDefault);

    platform::UserDefaults old(freshDefaultsFile());
    // One Bool false among a site's kinds is enough to make the site "off". shop has dev false and
    // vite true and becomes "off"; blog has just a true and gets no entry; api holds a text, which
    // does not count as false; the entry with an empty site name is dropped and creates no choice.
    old.set("devtools.autostart.dev.shop", false);
    old.set("devtools.autostart.vite.shop", true);
    old.set("devtools.autostart.vite.blog", true);
    old.set("devtools.autostart.vite.api", QString("false"));
    old.set("devtools.autostart.vite.", false);
    old.set("devtools.autostart.default", false);
    migrateDevServerAutoStartKeys(old);
    QStringList keys = old.keys();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"devtools.autostart.default", "devtools.autostart.migrated",
                                 "devtools.autostart.site.shop"}));
    EXPECT_EQ(old.string("devtools.autostart.site.shop"), "off");
    EXPECT_EQ(old.object("devtools.autostart.default"), QVariant(false)) << "neither prefix matches";
    // The marker key left by the first run turns the second into a no-op, so this later entry
    // keeps its old name. It still counts, because legacyAutoStartDisabled reads the per-kind
    // entries.
    old.set("devtools.autostart.dev.late", false);
    migrateDevServerAutoStartKeys(old);
    EXPECT_TRUE(old.contains("devtools.autostart.dev.late")) << "once per store";
    EXPECT_TRUE(legacyAutoStartDisabled("late", old));

    // The digest is the file name of a site's dev-ensure marker, so its lower-case hex form must
    // not change; the marker path checked further down ends in the same value.
    EXPECT_EQ(md5Hex("blog"), "126ac9f6149081eb0e97c2e939eaad52");
    EXPECT_EQ(md5Hex("bløg").size(), 32);
    EXPECT_EQ(md5Hex("bløg"), md5Hex("bløg"));
}

// The result says whether the site's stored mode changed, not whether an entry was written.
TEST(DevServerAutoStartChoices, TheOlderPerKindSwitchStoresOffAndBack) {
    platform::UserDefaults defaults(freshDefaultsFile());
    EXPECT_TRUE(setLegacyAutoStartKind("vite", false, "shop", defaults));
    EXPECT_EQ(storedDevServerAutoStartMode("shop", defaults), Mode::off);
    // The mode is off already, yet the call still records dev as false, and that entry decides the
    // next call: switching vite on leaves one false behind, so the site stays off. Once dev is
    // true as well, no false is left and the site follows the default again.
    EXPECT_FALSE(setLegacyAutoStartKind("dev", false, "shop", defaults)) << "off already";
    EXPECT_FALSE(setLegacyAutoStartKind("vite", true, "shop", defaults)) << "the dev entry still says false";
    EXPECT_TRUE(setLegacyAutoStartKind("dev", true, "shop", defaults));
    EXPECT_EQ(storedDevServerAutoStartMode("shop", defaults), Mode::followDefault);
    const QStringList before = defaults.keys();
    EXPECT_FALSE(setLegacyAutoStartKind("queue", false, "shop", defaults));
    EXPECT_EQ(defaults.keys(), before);
    // With no default stored the site was effectively on before, yet going from followDefault to
    // on is reported as enabled: the result follows the choice, not just the effective state.
    EXPECT_EQ(setDevServerAutoStartMode(Mode::on, "shop", defaults), DevServerAutoStartChange::enabled);
    EXPECT_FALSE(defaults.contains("devtools.autostart.dev.shop")) << "a choice removes the old entries";
    EXPECT_FALSE(defaults.contains("devtools.autostart.vite.shop"));
}

// The orchestrator with the standard store, the Studio switch on, and a marker file for the site.
class AutoStart : public Host {
protected:
    // The cases share one process-wide store, so entries left by an earlier case would change the
    // mode a site starts from. The prefix covers the default, the per-site and the per-kind keys.
    void SetUp() override {
        Host::SetUp();
        setDevtoolsSwitchCacheForTesting(true);
        for (const QString& key : defaults.keys())
            if (key.startsWith("devtools.autostart.")) defaults.remove(key);
    }
    void TearDown() override {
        setDevtoolsSwitchCacheForTesting(false);
        // The change notices the host posted to the main thread are delivered now, not into the next case.
        drain();
        QCoreApplication::sendPostedEvents();
    }
    // An empty file will do, since the cases check just whether it exists. A failed ASSERT leaves
    // this helper, not the case that called it.
    void writeMarker(const QString& key) {
        const QString marker = DevtoolsOrchestrator::devEnsureMarkerPath(key);
        QDir().mkpath(QFileInfo(marker).absolutePath());
        QFile file(marker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
};

// The table holds all 18 combinations of default, old mode and new mode. A stop comes where the
// site was effectively on and ends up off; a re-arm comes where the mode changes and the new one
// is effectively on, even if the old one was too. So with the default on, followDefault to on
// re-arms, while with the default off, followDefault to off does nothing, as the site was off
// already.
TEST_F(AutoStart, EachChangeStopsReArmsOrLeavesTheDevStack) {
    EXPECT_TRUE(DevtoolsOrchestrator::devEnsureMarkerPath("blog").endsWith(
        "/config/tessik/dev-ensure/126ac9f6149081eb0e97c2e939eaad52"));
    enum Effect { none, stop, rearm };
    const struct {
        bool defaultOn;
        Mode from, to;
        Effect effect;
    } table[] = {
        {true, Mode::followDefault, Mode::followDefault, none},
        {true, Mode::followDefault, Mode::on, rearm},
        {true, Mode::followDefault, Mode::off, stop},
        {true, Mode::on, Mode::followDefault, rearm},
        {true, Mode::on, Mode::on, none},
        {true, Mode::on, Mode::off, stop},
        {true, Mode::off, Mode::followDefault, rearm},
        {true, Mode::off, Mode::on, rearm},
        {true, Mode::off, Mode::off, none},
        {false, Mode::followDefault, Mode::followDefault, none},
        {false, Mode::followDefault, Mode::on, rearm},
        {false, Mode::followDefault, Mode::off, none},
        {false, Mode::on, Mode::followDefault, stop},
        {false, Mode::on, Mode::on, none},
        {false, Mode::on, Mode::off, stop},
        {false, Mode::off, Mode::followDefault, none},
        {false, Mode::off, Mode::on, rearm},
        {false, Mode::off, Mode::off, none},
    };
    auto shop = session("shop");
    // Each row overwrites these with the session's own running totals, so after the last row they
    // must equal the table's 4 stop rows and 6 rearm rows.
    int stops = 0, rearms = 0;
    for (const auto& c : table) {
        const std::string row = std::to_string(c.defaultOn) + " " + devServerAutoStartRawValue(c.from).toStdString() +
                                " -> " + devServerAutoStartRawValue(c.to).toStdString();
        defaults.set("devtools.autostart.default", c.defaultOn);
        // The starting mode goes straight into the store, past the host, so that applying c.to is
        // the one change the row measures. The marker is written anew because a re-arm deletes it.
        storeDevServerAutoStartMode(c.from, "shop", defaults);
        writeMarker("shop");
        // The pools' workers see a marker removed by plix.json's status, dated an hour back here.
        plix::testing::writeFile(PlixConfig::filePath().toStdString(), "{}");
        // A touch sets a time near now, a full hour from this one, so the comparison does not
        // depend on the file system's clock resolution.
        const auto anHourAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
        std::filesystem::last_write_time(PlixConfig::filePath().toStdString(), anHourAgo);
        QStringList calls;
        // The failed connection attempts reset the session meanwhile: its worktree is set again each time.
        onQueue([&] {
            shop->worktreeId = "w1";
            shop->calls.clear();
            // The host name in mixed case has to be reduced to "shop", the name under which the
            // session, the marker and the stored choice are looked up.
            host->applyDevServerAutoStart(c.to, "Shop.TEST");
            calls = shop->calls;
            stops = shop->recordedAutoStartStops;
            rearms = shop->recordedAutoStartRearms;
        });
        EXPECT_EQ(calls.contains("stopDevStack"), c.effect == stop) << row;
        EXPECT_EQ(calls.contains("rearmDevStack"), c.effect == rearm) << row;
        EXPECT_EQ(QFile::exists(DevtoolsOrchestrator::devEnsureMarkerPath("shop")), c.effect != rearm) << row;
        EXPECT_EQ(std::filesystem::last_write_time(PlixConfig::filePath().toStdString()) != anHourAgo,
                  c.effect == rearm)
            << row;
        EXPECT_EQ(plix::testing::readFile(PlixConfig::filePath().toStdString()), "{}") << row;
        EXPECT_EQ(storedDevServerAutoStartMode("shop", defaults), c.to) << row;
    }
    QFile::remove(PlixConfig::filePath());
    EXPECT_EQ(stops, 4);
    EXPECT_EQ(rearms, 6);
}

// Three sites are switched off. The first gets a session, with the stop held back until its
// worktree is known; for the other two the choice is stored but no session may appear.
TEST_F(AutoStart, AStopCreatesTheSessionWithTheStudioOnButNeverForTheBuildSiteOrWithTheStudioOff) {
    QStringList calls;
    bool pending = false;
    onQueue([&] {
        host->applyDevServerAutoStart(Mode::off, "blog.test");
        // This check guards the lookups after it, which dereference the session. On failure it
        // leaves just the lambda, and the comparisons below then fail on the empty list.
        ASSERT_TRUE(sessions.contains("blog"));
        calls = sessions["blog"]->calls;
        pending = sessions["blog"]->pendingAutoStartStop;
    });
    // No worktree yet: the stop waits, and the session resolves its repository first.
    EXPECT_EQ(calls, (QStringList{"runs off", "stopDevStack", "resolveRepository"}));
    EXPECT_TRUE(pending);

    onQueue([&] {
        host->applyDevServerAutoStart(Mode::off, "__plix-build__.test");
        EXPECT_FALSE(sessions.contains("__plix-build__"));
    });
    EXPECT_EQ(defaults.string("devtools.autostart.site.__plix-build__"), "off") << "stored all the same";

    setDevtoolsSwitchCacheForTesting(false);
    onQueue([&] {
        host->applyDevServerAutoStart(Mode::off, "docs");
        EXPECT_FALSE(sessions.contains("docs"));
    });
    EXPECT_EQ(defaults.string("devtools.autostart.site.docs"), "off");
}

// First one site's choice changes, then the default. A site change names the site and reaches its
// own widgets; a default change names none and reaches the widgets of both sites.
TEST_F(AutoStart, ChangesAreAnnouncedToTheInspectorAndTheWidgets) {
    auto widget = browser("shop.test");
    auto other = browser("blog.test");
    onQueue([&] {
        widget->texts.clear();
        other->texts.clear();
    });
    // A spy records just what is emitted after it exists, so it must be made before the change.
    QSignalSpy posted(&DefaultNotificationCenter::shared(), &DefaultNotificationCenter::posted);
    host->setDevServerAutoStart(Mode::off, "Shop.test");
    drain();
    drain();
    ASSERT_TRUE(waitFor([&] { return !posted.isEmpty(); }));
    EXPECT_EQ(posted[0][0].toString(), "PlixDevServerAutoStartChanged");
    EXPECT_EQ(posted[0][1].toMap(), (QVariantMap{{"site", "shop"}}));
    // Read on the queue, which writes to the sockets.
    const auto statuses = [this](const RecordingSocket& socket) {
        QList<Json> out;
        onQueue([&] {
            for (const std::string& text : socket.texts)
                if (Json m = Json::parse(text); m.value("type", "") == "autostart.status") out.append(m);
        });
        return out;
    };
    const auto calledOn = [this](const QString& key, const QString& call) {
        bool called = false;
        onQueue([&] { called = sessions[key]->calls.contains(call); });
        return called;
    };
    ASSERT_EQ(statuses(*widget).size(), 1);
    // "enabled" is the effective state: the default is on, but the site's own "off" wins over it.
    EXPECT_EQ(statuses(*widget)[0],
              (Json{{"type", "autostart.status"}, {"mode", "off"}, {"default", true}, {"enabled", false}}));
    EXPECT_TRUE(statuses(*other).isEmpty()) << "only the site that changed";

    // The default: no user information, every session's widgets; only the followers are re-armed.
    posted.clear();
    // Written past the host, so blog gets its own choice without a message; the two statuses
    // counted for it at the end come from the two default changes.
    defaults.set("devtools.autostart.site.blog", QString("on"));
    onQueue([&] {
        sessions["shop"]->calls.clear();
        sessions["blog"]->calls.clear();
    });
    defaults.set("devtools.autostart.default", false);
    host->setDevServerAutoStartDefault(false);
    drain();
    drain();
    EXPECT_FALSE(calledOn("shop", "rearmDevStack")) << "turning the default off leaves what runs";
    defaults.set("devtools.autostart.default", true);
    // shop still holds the "off" from the first part. Unless it is removed, the site does not
    // follow the default, and turning that on would not re-arm it.
    defaults.remove("devtools.autostart.site.shop");
    host->setDevServerAutoStartDefault(true);
    drain();
    drain();
    EXPECT_TRUE(calledOn("shop", "rearmDevStack"));
    EXPECT_FALSE(calledOn("blog", "rearmDevStack")) << "blog has a choice of its own";
    ASSERT_TRUE(waitFor([&] { return posted.size() >= 2; }));
    EXPECT_EQ(posted[0][0].toString(), "PlixDevServerAutoStartChanged");
    EXPECT_TRUE(posted[0][1].toMap().isEmpty());
    EXPECT_EQ(statuses(*other).size(), 2);
    EXPECT_EQ(statuses(*other).last(),
              (Json{{"type", "autostart.status"}, {"mode", "on"}, {"default", true}, {"enabled", true}}));
}

// Each update compares the saved registry with the hosts known so far: a new host copies its
// parent's stored choice, and one that has gone loses its entries. The registry must therefore be
// saved before the update.
TEST_F(AutoStart, ANewWorkspaceTakesItsParentsChoiceAndLosesItsEntriesWhenItGoes) {
    defaults.set("devtools.autostart.site.shop", QString("off"));
    auto record = [](const QString& site, const QString& parent) {
        SiteWorkspace workspace;
        workspace.name = site;
        workspace.site = site;
        workspace.parentSite = parent;
        workspace.path = "/w/" + site;
        return workspace;
    };
    WorkspaceRegistry::save({record("shop-feature", "shop"), record("Blog-x.test", "blog")});
    onQueue([&] { host->updateKnownWorkspaceHosts(); });
    EXPECT_EQ(defaults.string("devtools.autostart.site.shop-feature"), "off");
    EXPECT_FALSE(defaults.contains("devtools.autostart.site.blog-x"))
        << "blog follows the default, so does its workspace";
    EXPECT_EQ(host->knownWorkspaceHosts(), (QSet<QString>{"shop-feature", "blog-x"}));
    // Both names reduce to "a" and the first record wins, so the map keeps "p", reduced from
    // "P.test", and drops "q".
    EXPECT_EQ(workspaceHostMap({record("a", "P.test"), record("A.TEST", "q")}), (QMap<QString, QString>{{"a", "p"}}));

    // One false and one true show that the clean-up goes by the site's name, not by the value
    // stored.
    defaults.set("devtools.autostart.dev.shop-feature", false);
    defaults.set("devtools.autostart.vite.shop-feature", true);
    WorkspaceRegistry::save({record("Blog-x.test", "blog")});
    onQueue([&] { host->updateKnownWorkspaceHosts(); });
    for (const char* key : {"devtools.autostart.site.shop-feature", "devtools.autostart.dev.shop-feature",
                            "devtools.autostart.vite.shop-feature"})
        EXPECT_FALSE(defaults.contains(key)) << key;
    EXPECT_EQ(defaults.string("devtools.autostart.site.shop"), "off");
    WorkspaceRegistry::save({});
}

}  // namespace
}  // namespace plix

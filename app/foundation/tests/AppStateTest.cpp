/*
 * Drives AppState against a defaults file in a temporary folder and the saved PlixConfig, with a
 * recorder in place of the components it talks to. A case sets values, then compares the getters,
 * the stored files, the emitted signals and the recorder's list of calls; a second state built
 * from the same files shows what survives a restart. Tables of switches and shared fields run one
 * check over many members. The shared fields go through the same table as the application's
 * process, as the windows' process and as mirrored values, which differ in what is stored,
 * forwarded and announced.
 */
#include "app/foundation/AppState.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPalette>
#include <QSignalSpy>
#include <QThread>
#include <cmath>
#include <limits>
#include <thread>

#include "app/foundation/DevtoolsSwitch.h"
#include "app/foundation/DevtoolsSwitchParts.h"
#include "app/foundation/NodeVersionProbe.h"
#include "app/base/Paths.h"
#include "app/foundation/PlixConfig.h"
#include "app/foundation/ServiceRestarter.h"
#include "app/foundation/tests/SharedStateForTests.h"
#include "app/foundation/WorkspaceSource.h"
#include "platform/defaults/UserDefaults.h"
#include "app/process/tests/ShellTestSupport.h"
#include "tests/support/TempHome.h"

using namespace plix;

namespace {

// Records what the state passes on to the components above it: the parts it asks for, and its signals to them
// once it follows a state.
struct LinkRecorder : ServiceRestarter, WorkspaceSource, DevtoolsSidecarSteps, StudioClientSteps {
    // Signals and sidecar steps land in one list in the order they arrive, so a comparison also
    // checks their sequence.
    QStringList calls;
    QStringList restarted;
    // An empty list stands for a readable registry without workspaces; an empty optional would
    // mean that it cannot be read.
    std::optional<QList<WorkspaceSites>> workspaces = QList<WorkspaceSites>{};

    // The probe runs on a thread of its own, which may outlast a case: the process's probe answers it.
    AppState::Links links() { return {*this, plix::testing::sharedStateLinks(), *this, {*this, *this}}; }

    // Called after the state is built, so whatever its constructor emits is not recorded. The
    // connections hold this recorder by pointer; as a member of the fixture it outlives the states
    // that are local to a case.
    void follow(AppState& state) {
        auto record = [this](const char* name) { return [this, name] { calls << QString::fromLatin1(name); }; };
        QObject::connect(&state, &AppState::dumpCaptureChanged, record("dumpsStatus"));
        QObject::connect(&state, &AppState::offeredModelsChanged, record("rebuildModels"));
        QObject::connect(&state, &AppState::modelCapabilitiesChanged, record("modelCapabilities"));
        QObject::connect(&state, &AppState::workspaceBaseFromOriginSaved, record("workspaceLists"));
        QObject::connect(&state, &AppState::devServerAutoStartDefaultSaved,
                         [this](bool on) { calls << (on ? "autoStart:on" : "autoStart:off"); });
        QObject::connect(&state, &AppState::sitesReloadWanted, record("reloadSites"));
    }

    bool restartServiceForcibly(const QString& name) override {
        restarted << name;
        return true;
    }
    std::optional<QList<WorkspaceSites>> loadWorkspaces() override { return workspaces; }
    // Each step records its name, the switch as it reads it then and the saved configuration's "studio".
    void step(const char* name) {
        // With the switch and the file both off, stopUpdater is recorded as
        // "stopUpdater:off:saved-off". A step that ran before the switch or the file changed would
        // show the old word in its place.
        calls << QStringLiteral("%1:%2:%3")
                     .arg(QString::fromLatin1(name), devtoolsSwitchEnabled() ? "on" : "off",
                          PlixConfig::load().studio ? "saved-on" : "saved-off");
    }
    void listDevtoolsService() override { step("listService"); }
    void reconnectClients() override { step("reconnectClients"); }
    void startToolUpdater() override { step("startUpdater"); }
    void stopToolUpdater() override { step("stopUpdater"); }
    void closeClients() override { step("closeClients"); }
    void closeStudioSockets() override { step("closeSockets"); }
    void releaseDevtoolsService() override { step("releaseService"); }
};

struct AppStateTest : ::testing::Test {
    QString defaultsPath = QString::fromStdString(plix::testing::makeTempDir("defaults")) + "/d.plist";
    platform::UserDefaults defaults{defaultsPath};
    LinkRecorder links;
    // Owns the defaults of the later starts until the case ends, so that they outlive the states
    // handed out by restarted().
    std::vector<std::unique_ptr<platform::UserDefaults>> kept;

    // A later start of the application: fresh defaults read from the same file.
    std::unique_ptr<AppState> restarted() {
        kept.push_back(std::make_unique<platform::UserDefaults>(defaultsPath));
        return std::make_unique<AppState>(*kept.back(), links.links());
    }

    // Puts both the command-line and the FPM file in place as stubs. The digits come without a
    // dot: "84" is the version whose pool is restarted under the name FPM-8.4.
    void installPhp(const QString& digits) {
        QString bin = Paths::ensuredFolder("bin", Paths::shared().baseDir);
        for (const QString& name : {QString("php") + digits, QString("php") + digits + "-fpm"}) {
            plix::testing::writeFile((bin + name).toStdString(), "#!/bin/sh\n");
        }
    }
};

using BoolGetter = bool (AppState::*)() const;
using BoolSetter = void (AppState::*)(bool);
// One row per switch kept in the defaults. The pointers to members let a single loop call the
// getter and the setter of each row.
struct DefaultSwitch {
    const char* key;
    BoolGetter get;
    BoolSetter set;
    bool initial;
    bool lenient = false;  // read with the platform's Boolean conversion ("YES" is true)
};
const DefaultSwitch defaultSwitches[] = {
    {"debugModeEnabled", &AppState::debugModeEnabled, &AppState::setDebugModeEnabled, false, true},
    {"dumps_preserve_payloads", &AppState::preservePayloads, &AppState::setPreservePayloads, false},
    {"show_dock_icon", &AppState::showDockIcon, &AppState::setShowDockIcon, true},
    {"show_sites_without_driver", &AppState::showSitesWithoutDriver, &AppState::setShowSitesWithoutDriver, false, true},
    {"ai_free_models", &AppState::freeModelsEnabled, &AppState::setFreeModelsEnabled, true},
    {"devtools.autostart.default", &AppState::devServerAutoStartEnabled, &AppState::setDevServerAutoStartEnabled, true},
    {"agent_completion_notifications", &AppState::agentCompletionNotificationsEnabled,
     &AppState::setAgentCompletionNotificationsEnabled, true},
};

// The same idea for switches kept in the configuration file; stored picks the matching field out
// of a freshly loaded configuration, so the check does not rely on the state's own getter.
struct ConfigSwitch {
    const char* name;
    BoolGetter get;
    BoolSetter set;
    bool initial;
    bool (*stored)(const PlixConfig&);
};
const ConfigSwitch configSwitches[] = {
    {"dumps", &AppState::interceptDumps, &AppState::setInterceptDumps, false,
     [](const PlixConfig& c) { return c.dumps; }},
    {"watchViaCLI", &AppState::watchViaCLI, &AppState::setWatchViaCLI, false,
     [](const PlixConfig& c) { return c.watchViaCLI; }},
    {"showDumpsInPage", &AppState::showDumpsInPage, &AppState::setShowDumpsInPage, false,
     [](const PlixConfig& c) { return c.showDumpsInPage; }},
    {"showNewDumpsOnTop", &AppState::showNewDumpsOnTop, &AppState::setShowNewDumpsOnTop, false,
     [](const PlixConfig& c) { return c.showNewDumpsOnTop; }},
    {"aiAssistant.enabled", &AppState::studioBadgeEnabled, &AppState::setStudioBadgeEnabled, true,
     [](const PlixConfig& c) { return c.aiAssistant.enabled; }},
    {"aiAssistant.workspaceBaseFromOrigin", &AppState::workspaceBaseFromOrigin, &AppState::setWorkspaceBaseFromOrigin,
     true, [](const PlixConfig& c) { return c.aiAssistant.workspaceBaseFromOrigin; }},
};

// The fields the windows' process shares: a value to hand in (as JSON brings it), what the state then shows, where
// the application's handler stores it (in the defaults or the configuration; neither for a field only the windows
// keep), what the handler tells the components, and values of other types.
struct SharedCase {
    const char* name;
    QVariant initial;
    QVariant value;
    QVariant shown;
    const char* defaultsKey;
    bool (*config)(const PlixConfig&);
    QStringList calls;
    QVariantList wrong;

    // A row with neither a defaults key nor a configuration reader is a field that nothing stores;
    // storedValue must not be called for it.
    bool stored() const { return defaultsKey || config; }
    QVariant storedValue(const platform::UserDefaults& defaults) const {
        if (config) return config(PlixConfig::load());
        QVariant value = defaults.object(defaultsKey);
        // The defaults return an array as a list of variants, while the expected value is a string
        // list. Without the conversion the two would compare as different types.
        return value.typeId() == QMetaType::QVariantList ? QVariant(value.toStringList()) : value;
    }
};
bool dumpsSwitch(const PlixConfig& c) { return c.dumps; }
bool dumpsInPage(const PlixConfig& c) { return c.showDumpsInPage; }
bool newDumpsOnTop(const PlixConfig& c) { return c.showNewDumpsOnTop; }
bool watchesViaCLI(const PlixConfig& c) { return c.watchViaCLI; }
const QList<SharedCase>& sharedCases() {
    const double inf = std::numeric_limits<double>::infinity();
    // Handed in as queries, cache and shown as cache, queries: the state sorts the names, so the
    // two lists differ on purpose.
    const QVariantList handedKinds{"queries", "cache"};
    const QStringList shownKinds{"cache", "queries"};
    // Three ways to be wrong: a ready string list in place of a list of variants, a single text,
    // and a list with a number among its entries.
    const QVariantList badKinds{QStringList{"dumps", "views"}, QString("dumps"), QVariantList{"dumps", qint64(1)}};
    static const QList<SharedCase> cases{
        {"keepMailsOnTop", false, true, true, nullptr, nullptr, {}, {QString("true"), qint64(1)}},
        {"keepDumpsOnTop", false, true, true, nullptr, nullptr, {}, {1.0, QVariant()}},
        {"preservePayloads", false, true, true, "dumps_preserve_payloads", nullptr, {"dumpsStatus"}, {QString("yes")}},
        {"minimumQueryDuration", 0.0, 2.5, 2.5, nullptr, nullptr, {}, {true, QString("2.5"), std::nan(""), inf}},
        {"interceptDumps", false, true, true, nullptr, dumpsSwitch, {"dumpsStatus"}, {QString("on")}},
        {"showDumpsInPage", false, true, true, nullptr, dumpsInPage, {}, {qint64(0)}},
        {"hiddenDumpKinds", QStringList{}, handedKinds, shownKinds, "dumps_hidden_kinds", nullptr, {}, badKinds},
        {"showNewDumpsOnTop", false, true, true, nullptr, newDumpsOnTop, {}, {QString("false")}},
        {"payloadFilter", "", "select", "select", nullptr, nullptr, {}, {qint64(5), QByteArray("a"), QStringList{"a"}}},
        {"watchViaCLI", false, true, true, nullptr, watchesViaCLI, {}, {1.0}},
    };
    return cases;
}

// The files the application writes, as they are now (absent ones as nothing).
std::pair<std::optional<std::string>, std::optional<std::string>> writtenFiles(const QString& defaultsPath) {
    // An absent file gives an empty optional and not an empty text, so a comparison of two
    // snapshots also notices a file that was newly created.
    auto read = [](const QString& path) -> std::optional<std::string> {
        if (!QFile::exists(path)) return std::nullopt;
        return plix::testing::readFile(path.toStdString());
    };
    return {read(defaultsPath), read(PlixConfig::filePath())};
}

// Web-server reloads asked for (without a running web server each prints that it has no PID file).
int nginxReloads(const std::string& output) {
    // Counts the messages in captured standard output, so a case must capture around the setters
    // it wants to judge; the count covers everything since the capture began.
    int count = 0;
    for (size_t at = output.find("nginx reload: "); at != std::string::npos;
         at = output.find("nginx reload: ", at + 1)) {
        ++count;
    }
    return count;
}

}  // namespace

TEST_F(AppStateTest, UserDefaultSwitchesRoundTripAsBooleansAndOtherTypesGiveTheDefault) {
    AppState state(defaults, links.links());
    for (const auto& sw : defaultSwitches) {
        EXPECT_EQ((state.*sw.get)(), sw.initial) << sw.key;
        (state.*sw.set)(!sw.initial);
        QVariant stored = defaults.object(sw.key);
        // The type is checked before the value, because toBool() would also accept a stored number
        // or text.
        EXPECT_EQ(stored.typeId(), QMetaType::Bool) << sw.key;
        EXPECT_EQ(stored.toBool(), !sw.initial) << sw.key;
    }
    auto later = restarted();
    for (const auto& sw : defaultSwitches) {
        // The pointer is taken out with get() because unique_ptr has no operator for pointers to
        // members.
        EXPECT_EQ((later.get()->*sw.get)(), !sw.initial) << sw.key;
    }

    // A number or a text is not a Boolean: a Boolean default keeps its default, the two read as Booleans
    // convert it as the platform does.
    for (const auto& sw : defaultSwitches) {
        // Each wrong value converts to the opposite of the initial one: 0 where the switch starts
        // true, "YES" where it starts false. Any conversion would therefore show in the getter.
        defaults.set(sw.key, sw.initial ? QVariant(qint64(0)) : QVariant(QStringLiteral("YES")));
    }
    auto mistyped = restarted();
    for (const auto& sw : defaultSwitches) {
        // The two lenient rows start false and turn true through "YES"; the others ignore the
        // value and keep their default.
        EXPECT_EQ((mistyped.get()->*sw.get)(), sw.lenient ? !sw.initial : sw.initial) << sw.key;
    }
}

TEST_F(AppStateTest, ConfigurationSwitchesRoundTripThroughTheFile) {
    AppState state(defaults, links.links());
    for (const auto& sw : configSwitches) {
        EXPECT_EQ((state.*sw.get)(), sw.initial) << sw.name;
        (state.*sw.set)(!sw.initial);
        EXPECT_EQ(sw.stored(PlixConfig::load()), !sw.initial) << sw.name;
    }
    auto later = restarted();
    for (const auto& sw : configSwitches) {
        EXPECT_EQ((later.get()->*sw.get)(), !sw.initial) << sw.name;
    }
    // Loads before it saves, so the switches written above stay in the file and only the duration
    // changes.
    PlixConfig config = PlixConfig::load();
    config.minimumQueryDuration = 5;
    PlixConfig::save(config);
    EXPECT_EQ(restarted()->minimumQueryDuration(), 5.0);
}

TEST_F(AppStateTest, DetectBreakpointsWritesDebugAndStartsTrueAgain) {
    AppState state(defaults, links.links());
    EXPECT_TRUE(state.detectBreakpoints());
    state.setDetectBreakpoints(false);
    PlixConfig config = PlixConfig::load();
    // Turning breakpoint detection off also writes debug as true; the setter changes two fields of
    // the file.
    EXPECT_TRUE(config.debug);
    EXPECT_FALSE(config.detectBreakpoints);
    // The file says false at this point, yet a new state starts with true: the stored value is not
    // taken over at start.
    EXPECT_TRUE(restarted()->detectBreakpoints());
}

TEST_F(AppStateTest, SiteGroupsAreWrittenBackAtStartAndInvalidGroupsReplaced) {
    {
        AppState state(defaults, links.links());
        // Nothing is stored yet, so the state supplies the Favorites group and writes it, together
        // with an empty collapsed list, while it is being built.
        EXPECT_EQ(state.customSiteGroups(), (SiteGroups{{"Favorites", {}}}));
        EXPECT_EQ(defaults.object("custom_site_groups").toMap(), (QVariantMap{{"Favorites", QVariantList{}}}));
        EXPECT_EQ(defaults.object("collapsed_site_groups").toList(), QVariantList{});

        state.setCustomSiteGroup("Work", {"shop", "blog"});
        // A set has no order of its own; the names are stored sorted, which keeps the written list
        // the same from run to run.
        state.setCollapsedSiteGroups({"Work", "Favorites"});
        EXPECT_EQ(defaults.stringList("collapsed_site_groups"), (QStringList{"Favorites", "Work"}));
    }
    auto later = restarted();
    EXPECT_EQ(later->customSiteGroups(), (SiteGroups{{"Favorites", {}}, {"Work", {"shop", "blog"}}}));
    EXPECT_EQ(later->collapsedSiteGroups(), (QSet<QString>{"Favorites", "Work"}));

    // One number among the sites makes the whole value invalid: the Work group is lost with its
    // valid "shop" entry, and only the supplied Favorites group remains.
    defaults.set("custom_site_groups", QVariantMap{{"Work", QVariantList{"shop", qint64(3)}}});
    EXPECT_EQ(restarted()->customSiteGroups(), (SiteGroups{{"Favorites", {}}}));
    // The restarted state wrote through a defaults object of its own, so this one has to read the
    // file again before it can see the replacement.
    defaults.reload();
    EXPECT_EQ(defaults.object("custom_site_groups").toMap(), (QVariantMap{{"Favorites", QVariantList{}}}));
}

TEST_F(AppStateTest, HiddenDumpKindsAreStoredSortedAndUnknownNamesSkipped) {
    AppState state(defaults, links.links());
    state.setHiddenDumpKinds({DumpDisplayKind::dumps, DumpDisplayKind::cache});
    EXPECT_EQ(defaults.stringList("dumps_hidden_kinds"), (QStringList{"cache", "dumps"}));
    // "views" is no known kind and is dropped, while the other two entries are kept. A list with
    // an unknown name is thus still used, unlike a group map with a wrong entry.
    defaults.set("dumps_hidden_kinds", QVariantList{"queries", "views", "http"});
    EXPECT_EQ(restarted()->hiddenDumpKinds(), (QSet<DumpDisplayKind>{DumpDisplayKind::queries, DumpDisplayKind::http}));
}

TEST_F(AppStateTest, CaptureSwitchWritesAndRestartsTheInstalledFpmPoolsOncePerChange) {
    installPhp("84");
    installPhp("74");
    AppState state(defaults, links.links());
    links.follow(state);
    QSignalSpy changed(&state, &AppState::interceptDumpsChanged);
    state.setInterceptDumps(false);  // the value it already holds: announced, nothing written or restarted
    EXPECT_EQ(changed.size(), 1);
    EXPECT_TRUE(links.restarted.isEmpty());
    EXPECT_TRUE(links.calls.isEmpty());
    EXPECT_FALSE(QFile::exists(PlixConfig::filePath()));
    state.setInterceptDumps(true);
    EXPECT_TRUE(PlixConfig::load().dumps);
    // One restart per installed pool, 8.4 ahead of 7.4.
    EXPECT_EQ(links.restarted, (QStringList{"FPM-8.4", "FPM-7.4"}));
    EXPECT_EQ(links.calls, QStringList{"dumpsStatus"});
    // Setting true a second time leaves the count at two; switching off restarts both pools again
    // and brings it to four.
    state.setInterceptDumps(true);
    EXPECT_EQ(links.restarted.size(), 2);
    state.setInterceptDumps(false);
    EXPECT_FALSE(PlixConfig::load().dumps);
    EXPECT_EQ(links.restarted.size(), 4);
}

TEST_F(AppStateTest, SyncWithConfigTakesTheFilesValueWithoutWritingOrRestarting) {
    installPhp("84");
    AppState state(defaults, links.links());
    links.follow(state);
    QSignalSpy changed(&state, &AppState::interceptDumpsChanged);
    state.syncInterceptDumpsWithConfig();  // file absent: both false
    EXPECT_EQ(changed.size(), 0);
    EXPECT_TRUE(links.calls.isEmpty());

    PlixConfig config = PlixConfig::load();
    config.dumps = true;
    PlixConfig::save(config);
    // The bytes are kept and not the parsed configuration, so that even a rewrite with equal
    // values but another layout would be noticed.
    QByteArray before = QByteArray::fromStdString(plix::testing::readFile(PlixConfig::filePath().toStdString()));
    state.syncInterceptDumpsWithConfig();
    EXPECT_TRUE(state.interceptDumps());
    EXPECT_EQ(changed.size(), 1);
    // The flag must be down once the sync has returned, or later changes by the user could be
    // taken for values that came from the file.
    EXPECT_FALSE(state.isShowingConfiguredDumps());
    EXPECT_EQ(links.calls, QStringList{"dumpsStatus"});
    // The capture status is announced after a sync, but the installed pool is not restarted; that
    // is what sets a sync apart from the setter.
    EXPECT_TRUE(links.restarted.isEmpty());
    EXPECT_EQ(QByteArray::fromStdString(plix::testing::readFile(PlixConfig::filePath().toStdString())), before);
}

TEST_F(AppStateTest, ChangeHandlersReachTheirComponentsOnlyWhenTheValueChanges) {
    AppState state(defaults, links.links());
    links.follow(state);
    ::testing::internal::CaptureStdout();
    // Counts the general change signal. The six setters below get the value they already hold and
    // must still announce it, six signals in all, without reaching a component or creating the
    // configuration file.
    QSignalSpy willChange(&state, &AppState::objectWillChange);
    state.setPreservePayloads(false);
    state.setFreeModelsEnabled(true);
    state.setDevServerAutoStartEnabled(true);
    state.setShowDumpsInPage(false);
    state.setStudioBadgeEnabled(true);
    state.setStudioEnabled(true);
    EXPECT_TRUE(links.calls.isEmpty()) << links.calls.join(",").toStdString();
    EXPECT_EQ(willChange.size(), 6);  // published all the same
    EXPECT_FALSE(QFile::exists(PlixConfig::filePath()));

    state.setPreservePayloads(true);
    state.setFreeModelsEnabled(false);
    state.setDevServerAutoStartEnabled(false);
    // This setter and the next one receive the value the state already holds, true and false, and
    // their signals are expected all the same. An unchanged value silences the handlers checked
    // above, but not these two.
    state.setWorkspaceBaseFromOrigin(true);
    state.setShowSitesWithoutDriver(false);
    EXPECT_EQ(links.calls, (QStringList{"dumpsStatus", "rebuildModels", "modelCapabilities", "autoStart:off",
                                        "workspaceLists", "reloadSites"}));

    EXPECT_EQ(nginxReloads(::testing::internal::GetCapturedStdout()), 0);

    ::testing::internal::CaptureStdout();
    links.calls.clear();
    // The badge switch reaches the web server and no recorded component: the call list stays empty
    // while one reload is printed.
    state.setStudioBadgeEnabled(false);
    EXPECT_TRUE(links.calls.isEmpty());
    EXPECT_EQ(nginxReloads(::testing::internal::GetCapturedStdout()), 1);
    EXPECT_FALSE(PlixConfig::load().aiAssistant.enabled);
}

TEST_F(AppStateTest, DeveloperToolsSwitchWritesStudioAndSwitchesTheStudioParts) {
    AppState state(defaults, links.links());
    links.follow(state);
    EXPECT_TRUE(state.studioEnabled());
    ::testing::internal::CaptureStdout();
    state.setStudioEnabled(false);
    EXPECT_FALSE(PlixConfig::load().studio);
    // Every step already reads the switch as off and the file as saved, so both must change before
    // the first step runs. The models are rebuilt last, after the service is released.
    EXPECT_EQ(links.calls,
              (QStringList{"stopUpdater:off:saved-off", "closeClients:off:saved-off", "closeSockets:off:saved-off",
                           "releaseService:off:saved-off", "rebuildModels"}));
    // Switching off removes the web server's include file, and switching on writes it again. The
    // captured output spans both changes, hence two reloads at the end.
    EXPECT_FALSE(QFile::exists(Paths::shared().baseDir + "/config/nginx/studio/plix-studio.conf"));
    links.calls.clear();
    state.setStudioEnabled(true);
    EXPECT_TRUE(PlixConfig::load().studio);
    EXPECT_EQ(links.calls, (QStringList{"listService:on:saved-on", "reconnectClients:on:saved-on",
                                        "startUpdater:on:saved-on", "rebuildModels"}));
    EXPECT_TRUE(QFile::exists(Paths::shared().baseDir + "/config/nginx/studio/plix-studio.conf"));
    EXPECT_EQ(nginxReloads(::testing::internal::GetCapturedStdout()), 2);

    // The value it has already: nothing at all, not even a configuration write.
    links.calls.clear();
    // The file is removed first so that any write by the next call, even one with equal content,
    // would bring it back and be seen.
    QFile::remove(PlixConfig::filePath());
    applyDevtoolsSwitch(true, {links, links});
    EXPECT_TRUE(links.calls.isEmpty());
    EXPECT_FALSE(QFile::exists(PlixConfig::filePath()));
}

TEST_F(AppStateTest, StudioBadgeLookupPrefersTheLongestMatchingSiteKey) {
    PlixConfig config;
    config.aiAssistant.enabled = true;
    config.aiAssistant.disabledSites = {"shop.test"};
    config.aiAssistant.enabledSites = {"api.shop.test"};
    PlixConfig::save(config);
    AppState state(defaults, links.links());
    // Both shop.test (off) and api.shop.test (on) match this name; the longer key decides, so the
    // badge is on.
    EXPECT_TRUE(state.isStudioBadgeEnabled("api.shop.test"));
    EXPECT_FALSE(state.isStudioBadgeEnabled("shop.test"));
    // No key of its own, so the lookup falls back to the parent shop.test, which is off.
    EXPECT_FALSE(state.isStudioBadgeEnabled("blog.shop.test"));
    // Surrounding spaces, capitals and the final dot are removed before the lookup, which makes
    // this shop.test again.
    EXPECT_FALSE(state.isStudioBadgeEnabled(" Shop.Test. "));
    // Ending in the same letters is not enough: a key matches whole labels, so myshop.test is no
    // sub-domain of shop.test and gets the general switch. A name that cannot be a key gets it as
    // well.
    EXPECT_TRUE(state.isStudioBadgeEnabled("myshop.test"));
    EXPECT_TRUE(state.isStudioBadgeEnabled("no key!"));
    // The general switch decides only for sites without a matching key: other.test turns off,
    // while api.shop.test keeps its own entry.
    state.setStudioBadgeEnabled(false);
    EXPECT_FALSE(state.isStudioBadgeEnabled("other.test"));
    EXPECT_TRUE(state.isStudioBadgeEnabled("api.shop.test"));
}

TEST_F(AppStateTest, SetStudioBadgeModeStoresTheListsWithTheWorkspacesOfTheSite) {
    PlixConfig config;
    config.aiAssistant.enabledSites = {"shop-feature", "Bad Entry!", "blog"};
    config.aiAssistant.disabledSites = {"Shop"};
    PlixConfig::save(config);
    // The parent is written as "Shop." to show that it is normalised like a site name:
    // shop-feature belongs to shop, and blog-x to blog.
    links.workspaces = QList<WorkspaceSites>{{"shop-feature", "Shop."}, {"blog-x", "blog"}};
    defaults.set(studioBadgeFailureNoticesKey, QVariantList{"shop", "shop-feature", "blog"});
    AppState state(defaults, links.links());
    QSignalSpy disabledChanged(&state, &AppState::studioBadgeDisabledSitesChanged);

    ::testing::internal::CaptureStdout();
    state.setStudioBadgeMode(StudioBadgeMode::followDefault, "shop");
    PlixConfig stored = PlixConfig::load();
    // Following the default removes shop from the disabled list and its workspace shop-feature
    // from the enabled one. blog belongs to another site and stays, and so does the entry that is
    // no valid key.
    EXPECT_EQ(stored.aiAssistant.enabledSites, (QStringList{"Bad Entry!", "blog"}));
    EXPECT_EQ(stored.aiAssistant.disabledSites, QStringList{});
    EXPECT_EQ(state.studioBadgeEnabledSites(), stored.aiAssistant.enabledSites);
    EXPECT_EQ(disabledChanged.size(), 1);
    // The notices of the site and of its workspace are cleared together; the notice of blog is not
    // touched.
    EXPECT_EQ(defaults.stringList(studioBadgeFailureNoticesKey), QStringList{"blog"});
    EXPECT_TRUE(QFile::exists(Paths::shared().baseDir + "/config/nginx/studio/plix-studio.conf"));

    // Same mode again, a workspace site, a site without a key: nothing happens.
    state.setStudioBadgeMode(StudioBadgeMode::followDefault, "shop");
    // blog-x is a workspace and follows blog, so it cannot be given a mode of its own. The single
    // reload counted below comes from the first change alone.
    state.setStudioBadgeMode(StudioBadgeMode::off, "blog-x");
    state.setStudioBadgeMode(StudioBadgeMode::off, "not a key");
    EXPECT_EQ(nginxReloads(::testing::internal::GetCapturedStdout()), 1);

    // The key is stored in lower case. blog moves from the enabled to the disabled list, so it is
    // never in both.
    state.setStudioBadgeMode(StudioBadgeMode::off, "Blog");
    EXPECT_EQ(PlixConfig::load().aiAssistant.disabledSites, QStringList{"blog"});
    EXPECT_EQ(PlixConfig::load().aiAssistant.enabledSites, QStringList{"Bad Entry!"});
    EXPECT_EQ(defaults.stringList(studioBadgeFailureNoticesKey), QStringList{"blog"});  // off keeps the notice
}

TEST_F(AppStateTest, AppearanceThemeSetsLightOrDarkAndOtherwiseFollowsTheSystem) {
    // Taken before any theme is applied, as the reference that following the system must lead back
    // to.
    const QPalette system = QGuiApplication::palette();
    AppState::applyAppearanceTheme("dark");
    // Lightness runs from 0 to 255, so the limits ask for a clearly dark window with clearly light
    // text without fixing exact colours.
    EXPECT_LT(QGuiApplication::palette().color(QPalette::Window).lightness(), 100);
    EXPECT_GT(QGuiApplication::palette().color(QPalette::WindowText).lightness(), 200);
    for (const char* follow : {"auto", ""}) {
        // Sets a palette first, so that following the system has something to undo; without it the
        // checks below would hold even if the call did nothing.
        AppState::applyAppearanceTheme("light");
        EXPECT_GT(QGuiApplication::palette().color(QPalette::Window).lightness(), 200);
        AppState::applyAppearanceTheme(follow);
        // Qt raises this attribute when an application sets its own palette. It has to be down
        // again, or later changes of the system's colours would not come through.
        EXPECT_FALSE(QCoreApplication::testAttribute(Qt::AA_SetPalette)) << follow;
        EXPECT_EQ(QGuiApplication::palette(), system) << follow;
    }
}

TEST_F(AppStateTest, DefaultNodeVersionArrivesFromTheBackgroundProbe) {
    // Static because the probe is called on a thread of its own, which may still be running when
    // the case has ended.
    static struct FixedProbe : NodeVersionProbe {
        QString defaultNodeVersion() override { return QStringLiteral("v22.11.0"); }
    } probe;
    AppState state(defaults, {links, probe, links, {links, links}});
    QSignalSpy changed(&state, &AppState::defaultNodeVersionChanged);
    state.startDefaultNodeVersionProbe();
    // The answer may arrive before the wait starts, in which case no further signal would come;
    // the value is therefore looked at first.
    ASSERT_TRUE(state.defaultNodeVersion() == "v22.11.0" || changed.wait(10000));
    EXPECT_EQ(state.defaultNodeVersion(), "v22.11.0");
}

TEST_F(AppStateTest, SyncFromAnotherThreadMovesItselfToTheMainThread) {
    AppState state(defaults, links.links());
    PlixConfig config = PlixConfig::load();
    config.dumps = true;
    PlixConfig::save(config);
    QThread* seenOn = nullptr;
    // Connected without a context object, so the function runs on the thread that emits the
    // signal, and this is what the case wants to learn.
    QObject::connect(&state, &AppState::interceptDumpsChanged, [&] { seenOn = QThread::currentThread(); });
    // The thread has ended before the value is checked. The change can only arrive through work
    // handed to the main thread, which is why the next line waits for it.
    std::thread([&] { state.syncInterceptDumpsWithConfig(); }).join();
    ASSERT_TRUE(plix::testing::waitUntil([&] { return state.interceptDumps(); }, 10000));
    EXPECT_EQ(seenOn, QCoreApplication::instance()->thread());
    EXPECT_TRUE(links.restarted.isEmpty());
}

TEST_F(AppStateTest, SwitchingASiteOnAppendsItsKeySortedAndClearsItsFailureNotice) {
    PlixConfig config;
    config.aiAssistant.enabled = false;
    config.aiAssistant.enabledSites = {"shop.test"};
    config.aiAssistant.disabledSites = {"zeta.test", "alpha.test"};
    PlixConfig::save(config);
    defaults.set(studioBadgeFailureNoticesKey, QVariantList{"zeta.test", "shop.test"});
    AppState state(defaults, links.links());
    EXPECT_FALSE(state.isStudioBadgeEnabled("zeta.test"));

    // Spaces, capitals and the final dot go, leaving zeta.test. The key leaves the disabled list
    // and joins the enabled one behind shop.test; alpha.test stays where it was.
    state.setStudioBadgeMode(StudioBadgeMode::on, " Zeta.Test.");
    EXPECT_EQ(PlixConfig::load().aiAssistant.enabledSites, (QStringList{"shop.test", "zeta.test"}));
    EXPECT_EQ(PlixConfig::load().aiAssistant.disabledSites, QStringList{"alpha.test"});
    EXPECT_TRUE(state.isStudioBadgeEnabled("zeta.test"));
    // A sub-domain takes over the entry of its parent, while other.test has no entry and follows
    // the general switch, which is off here.
    EXPECT_TRUE(state.isStudioBadgeEnabled("www.zeta.test"));
    EXPECT_FALSE(state.isStudioBadgeEnabled("other.test"));
    // Switching a site on clears its notice; shop.test was already on and keeps its own.
    EXPECT_EQ(defaults.stringList(studioBadgeFailureNoticesKey), QStringList{"shop.test"});
}

TEST_F(AppStateTest, ShutdownSummaryPhrasesAndTheFreeModelsPreference) {
    // Covers singular and plural, negative counts taken as zero, and site names joined in the
    // order given: b before a is not sorted. Up to three sites are named; a fourth turns the
    // phrase into a count.
    const struct {
        int agents, terminals;
        QStringList sites, phrases;
    } cases[] = {
        {0, 0, {}, {}},
        {1, 0, {}, {"1 agent run"}},
        {3, 1, {}, {"3 agent runs", "1 terminal"}},
        {0, 2, {"shop"}, {"2 terminals", "the dev server of shop"}},
        {-1, -4, {"b", "a"}, {"the dev servers of b and a"}},
        {0, 0, {"a", "b", "c"}, {"the dev servers of a, b and c"}},
        {0, 0, {"a", "b", "c", "d"}, {"4 dev servers"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(devtoolsShutdownSummary(c.agents, c.terminals, c.sites), c.phrases)
            << c.agents << c.sites.join(",").toStdString();

    EXPECT_TRUE(freeModelsEnabled());
    // freeModelsEnabled() takes no defaults object, so the value goes into the standard defaults
    // and not into the fixture's. A text such as "no" is not converted and leaves the answer at
    // true.
    platform::UserDefaults::standard().set(QStringLiteral("ai_free_models"), QStringLiteral("no"));
    EXPECT_TRUE(freeModelsEnabled()) << "not a Boolean";
    platform::UserDefaults::standard().set(QStringLiteral("ai_free_models"), false);
    EXPECT_FALSE(freeModelsEnabled());
}

TEST_F(AppStateTest, SharedFieldsAreSetThroughTheirHandlersAndPublishedByName) {
    // One installed pool makes the restart visible that the interceptDumps row causes.
    installPhp("84");
    QStringList names;
    for (const auto& c : sharedCases()) names << c.name;
    // The names must match the table in number and order, so a new shared field needs a row in
    // sharedCases() as well.
    EXPECT_EQ(AppState::sharedFieldNames(), names);

    AppState state(defaults, links.links());
    links.follow(state);
    QSignalSpy shared(&state, &AppState::sharedFieldChanged);
    for (const auto& c : sharedCases()) {
        EXPECT_EQ(state.sharedField(c.name), c.initial) << c.name;
        links.calls.clear();
        // Cleared for each row after the initial value is read, so that exactly one announcement
        // per set value can be asked for.
        shared.clear();
        ASSERT_TRUE(state.setSharedField(c.name, c.value)) << c.name;
        EXPECT_EQ(state.sharedField(c.name), c.shown) << c.name;
        if (c.stored()) {
            EXPECT_EQ(c.storedValue(defaults), c.shown) << c.name;
        }
        EXPECT_EQ(links.calls, c.calls) << c.name;
        ASSERT_EQ(shared.size(), 1) << c.name;
        EXPECT_EQ(shared[0][0].toString(), c.name);
        EXPECT_EQ(shared[0][1], c.shown) << c.name;
    }
    // One restart over the whole loop: no other row may touch the pools.
    EXPECT_EQ(links.restarted, QStringList{"FPM-8.4"});
    EXPECT_EQ(state.hiddenDumpKinds(), (QSet<DumpDisplayKind>{DumpDisplayKind::queries, DumpDisplayKind::cache}));

    auto later = restarted();
    for (const auto& c : sharedCases()) {
        // Fields without storage start afresh in a later state, so only the stored ones are
        // compared.
        if (c.stored()) {
            EXPECT_EQ(later->sharedField(c.name), c.shown) << c.name;
        }
    }
}

TEST_F(AppStateTest, InTheWindowsProcessSettersPublishAndForwardButStoreNothing) {
    installPhp("84");
    AppState state(defaults, links.links());
    links.follow(state);
    QList<std::pair<QString, QVariant>> forwarded;
    // Setting this function makes the state act as the one in the windows' process: changes are
    // handed to it and are not stored here.
    state.forwardChange = [&](const QString& name, const QVariant& value) { forwarded.append({name, value}); };
    // Taken after the state is built, because building one already writes the site groups back to
    // the defaults.
    const auto before = writtenFiles(defaultsPath);
    QSignalSpy shared(&state, &AppState::sharedFieldChanged);
    QSignalSpy kindsShown(&state, &AppState::hiddenDumpKindsChanged);
    for (const auto& c : sharedCases()) {
        ASSERT_TRUE(state.setSharedField(c.name, c.value)) << c.name;
        EXPECT_EQ(state.sharedField(c.name), c.shown) << c.name;
        ASSERT_FALSE(forwarded.isEmpty()) << c.name;
        // The forwarded value is the one the state shows and not the one handed in: the dump kinds
        // travel sorted and as a string list.
        EXPECT_EQ(forwarded.last(), std::make_pair(QString(c.name), c.shown));
        EXPECT_EQ(shared.last(), (QVariantList{QString(c.name), c.shown}));
        if (c.stored()) {
            // The value in storage must still differ from the shown one, which proves that the
            // setter did not write it on the way.
            EXPECT_NE(c.storedValue(defaults), c.shown) << c.name << " is stored";
        }
    }
    EXPECT_EQ(forwarded.size(), sharedCases().size());
    EXPECT_EQ(shared.size(), sharedCases().size());
    EXPECT_EQ(kindsShown.size(), 1);

    // The setters the windows call directly forward the same way.
    state.setPayloadFilter("insert");
    // The table left this field true, so this is a real change; it still causes no restart and no
    // status call in this process.
    state.setInterceptDumps(false);
    EXPECT_EQ(forwarded.mid(forwarded.size() - 2),
              (QList<std::pair<QString, QVariant>>{{"payloadFilter", QString("insert")}, {"interceptDumps", false}}));
    EXPECT_TRUE(links.calls.isEmpty()) << links.calls.join(",").toStdString();
    EXPECT_TRUE(links.restarted.isEmpty());
    EXPECT_EQ(writtenFiles(defaultsPath), before);
}

TEST_F(AppStateTest, MirroredValuesArePublishedOnceAndNeitherStoredNorForwarded) {
    installPhp("84");
    // Mirrored values behave alike in both processes. Nothing is stored in the first round, so the
    // second starts from the initial values again.
    for (bool windowsProcess : {false, true}) {
        AppState state(defaults, links.links());
        links.follow(state);
        QList<std::pair<QString, QVariant>> forwarded;
        if (windowsProcess) {
            state.forwardChange = [&](const QString& name, const QVariant& value) { forwarded.append({name, value}); };
        }
        const auto before = writtenFiles(defaultsPath);
        QSignalSpy shared(&state, &AppState::sharedFieldChanged);
        for (const auto& c : sharedCases()) {
            shared.clear();
            ASSERT_TRUE(state.mirrorSharedField(c.name, c.value)) << c.name;
            EXPECT_EQ(state.sharedField(c.name), c.shown) << c.name;
            EXPECT_EQ(shared.size(), 1) << c.name;
            // The echo of a value held already.
            ASSERT_TRUE(state.mirrorSharedField(c.name, c.shown)) << c.name;
            EXPECT_EQ(shared.size(), 1) << c.name;
        }
        EXPECT_TRUE(forwarded.isEmpty()) << windowsProcess;
        EXPECT_TRUE(links.calls.isEmpty()) << links.calls.join(",").toStdString();
        EXPECT_TRUE(links.restarted.isEmpty());
        EXPECT_EQ(writtenFiles(defaultsPath), before) << windowsProcess;

        // What the windows set after a mirrored value is forwarded again.
        state.setKeepMailsOnTop(false);
        EXPECT_EQ(forwarded.size(), windowsProcess ? 1 : 0);
    }
}

TEST_F(AppStateTest, SharedFieldsRefuseOtherNamesAndValuesOfOtherTypes) {
    AppState state(defaults, links.links());
    links.follow(state);
    const auto before = writtenFiles(defaultsPath);
    QSignalSpy willChange(&state, &AppState::objectWillChange);
    // An empty name, a name that is not shared, one with the wrong capital and a real property of
    // the state that is not among the shared fields: all four must be refused by the getter and
    // both setters.
    for (const char* name : {"", "optionKeyPressed", "KeepMailsOnTop", "detectBreakpoints"}) {
        EXPECT_FALSE(state.sharedField(name).isValid()) << name;
        EXPECT_FALSE(state.setSharedField(name, true)) << name;
        EXPECT_FALSE(state.mirrorSharedField(name, true)) << name;
    }
    for (const auto& c : sharedCases()) {
        // There is no lenient reading here: 1.0 is refused for a Boolean, true and "2.5" for a
        // duration, and so are the two numbers that are not finite.
        for (const QVariant& wrong : c.wrong) {
            EXPECT_FALSE(state.setSharedField(c.name, wrong)) << c.name << " " << wrong.typeName();
            EXPECT_FALSE(state.mirrorSharedField(c.name, wrong)) << c.name << " " << wrong.typeName();
        }
        EXPECT_EQ(state.sharedField(c.name), c.initial) << c.name;
    }
    EXPECT_TRUE(state.detectBreakpoints());
    // A refused value is turned down before anything is announced, so not even the general change
    // signal may appear.
    EXPECT_EQ(willChange.size(), 0);
    EXPECT_TRUE(links.calls.isEmpty());
    EXPECT_EQ(writtenFiles(defaultsPath), before);

    // A whole number of seconds comes from JSON as an integer.
    EXPECT_TRUE(state.setSharedField("minimumQueryDuration", qint64(3)));
    EXPECT_EQ(state.minimumQueryDuration(), 3.0);
}

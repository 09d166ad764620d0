/*
 * Holds the application's observable settings, loads them from the user defaults and PlixConfig,
 * and writes changes back. Setters go through assign, which announces the value and tells whether
 * it differed; many then store it or start follow-up work such as service restarts. Some fields
 * are also shared by name through a table: setSharedField runs the full setter, while
 * mirrorSharedField just takes the value over. Their announcements come out again as
 * sharedFieldChanged and, when forwardChange is set, go to it as well; setters of shared fields
 * then skip their own storing. makeShared may run once, and shared needs its result.
 */
#include "app/foundation/AppState.h"

#include <QGuiApplication>
#include <QPalette>
#include <QPointer>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

#include "app/foundation/DevtoolsSwitch.h"
#include "app/foundation/NodeVersionProbe.h"
#include "app/php/records/RuntimeCatalogue.h"
#include "app/foundation/ServerConfiguration.h"
#include "app/foundation/PlixConfig.h"
#include "app/foundation/ServiceRestarter.h"
#include "app/foundation/ServiceSignals.h"
#include "app/foundation/WorkspaceSource.h"
#include "app/studio/badge/StudioBadge.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Dispatch.h"

namespace plix {

namespace {

// A Boolean default counts only when it is stored as a Boolean.
bool booleanDefault(const platform::UserDefaults& defaults, const QString& key, bool fallback) {
    // A stored number 1 or the text "true" gives the fallback, as an invalid variant does.
    QVariant value = defaults.object(key);
    return value.typeId() == QMetaType::Bool ? value.toBool() : fallback;
}

// loadSiteGroups accepts a group only as a QVariantList of strings, so lists are turned into that
// form before they are stored.
QVariantList stringsVariant(const QStringList& list) {
    QVariantList result;
    for (const auto& text : list) {
        result << text;
    }
    return result;
}

// Works on its own copy. It gives the items of a QSet, whose iteration order is not fixed, a
// stable order for storing.
QStringList sorted(QStringList list) {
    std::sort(list.begin(), list.end());
    return list;
}

// The shared fields' values as JSON carries them (sharedVariant) and back (sharedValue: false for a value of
// another type).
QVariant sharedVariant(bool value) { return value; }
QVariant sharedVariant(double value) { return value; }
QVariant sharedVariant(const QString& value) { return value; }
QVariant sharedVariant(const QSet<DumpDisplayKind>& kinds) { return storedNames(kinds); }

bool sharedValue(const QVariant& variant, bool& value) {
    if (variant.typeId() != QMetaType::Bool) {
        return false;
    }
    value = variant.toBool();
    return true;
}

bool sharedValue(const QVariant& variant, double& value) {
    switch (variant.typeId()) {
    // A whole number read from JSON arrives as an integer.
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    // The value is written before the check, so a caller must not use it when false comes back;
    // infinity and NaN are refused.
    case QMetaType::Double: value = variant.toDouble(); return std::isfinite(value);
    default: return false;
    }
}

bool sharedValue(const QVariant& variant, QString& value) {
    if (variant.typeId() != QMetaType::QString) {
        return false;
    }
    value = variant.toString();
    return true;
}

bool sharedValue(const QVariant& variant, QSet<DumpDisplayKind>& value) {
    if (variant.typeId() != QMetaType::QStringList && variant.typeId() != QMetaType::QVariantList) {
        return false;
    }
    // Gathered apart from the output: one item that is no text or no known kind refuses the whole
    // list and leaves value as it was. Repeated names collapse into one.
    QSet<DumpDisplayKind> kinds;
    for (const QVariant& item : variant.toList()) {
        std::optional<DumpDisplayKind> kind;
        if (item.typeId() == QMetaType::QString) {
            kind = dumpDisplayKind(item.toString());
        }
        if (!kind) {
            return false;
        }
        kinds.insert(*kind);
    }
    value = kinds;
    return true;
}

}  // namespace

// One row of the table of shared fields. The functions are plain pointers without state of their
// own, so the AppState comes in as an argument and one table serves every instance.
struct AppState::SharedField {
    QString name;
    QVariant (*get)(const AppState&);
    // Both false for a value of another type.
    bool (*set)(AppState&, const QVariant&);
    // Takes the value without running the setter, so none of the setter's storing or restarts
    // happen.
    bool (*mirror)(AppState&, const QVariant&);
    // Publishes the field's every change as sharedFieldChanged.
    void (*follow)(AppState&, const SharedField&);
};

// Builds a row from three member pointers: the field, its setter and its change signal. T is the
// field's plain type and picks the sharedVariant and sharedValue overloads, so a field of a new
// type needs both before it can be listed.
template <auto Field, auto Setter, auto Changed>
AppState::SharedField AppState::sharedEntry(const char* name) {
    using T = std::remove_cvref_t<decltype(std::declval<AppState&>().*Field)>;
    return {
        QString::fromLatin1(name),
        [](const AppState& state) { return sharedVariant(state.*Field); },
        [](AppState& state, const QVariant& variant) {
            T value{};
            if (!sharedValue(variant, value)) {
                return false;
            }
            (state.*Setter)(value);
            return true;
        },
        [](AppState& state, const QVariant& variant) {
            T value{};
            if (!sharedValue(variant, value)) {
                return false;
            }
            // assign announces equal values too; this check keeps a mirrored value that is already
            // in place silent.
            if (!(state.*Field == value)) {
                state.assign(state.*Field, value, Changed);
            }
            return true;
        },
        [](AppState& state, const SharedField& field) {
            // The row is captured by reference and must outlive the connection, which holds
            // because follow is called with rows of the static table. With the state as context,
            // the connection ends when the state is destroyed.
            connect(&state, Changed, &state, [&state, &field] { state.publishShared(field); });
        },
    };
}

// Built on first use and constant afterwards, so pointers and references to its rows stay valid;
// sharedFieldNamed, mirroring_ and the connections made by follow depend on that. A field missing
// here cannot be reached by name and is not forwarded.
const QList<AppState::SharedField>& AppState::sharedFields() {
    static const QList<SharedField> fields{
        sharedEntry<&AppState::keepMailsOnTop_, &AppState::setKeepMailsOnTop, &AppState::keepMailsOnTopChanged>(
            "keepMailsOnTop"),
        sharedEntry<&AppState::keepDumpsOnTop_, &AppState::setKeepDumpsOnTop, &AppState::keepDumpsOnTopChanged>(
            "keepDumpsOnTop"),
        sharedEntry<&AppState::preservePayloads_, &AppState::setPreservePayloads, &AppState::preservePayloadsChanged>(
            "preservePayloads"),
        sharedEntry<&AppState::minimumQueryDuration_, &AppState::setMinimumQueryDuration,
                    &AppState::minimumQueryDurationChanged>("minimumQueryDuration"),
        sharedEntry<&AppState::interceptDumps_, &AppState::setInterceptDumps, &AppState::interceptDumpsChanged>(
            "interceptDumps"),
        sharedEntry<&AppState::showDumpsInPage_, &AppState::setShowDumpsInPage, &AppState::showDumpsInPageChanged>(
            "showDumpsInPage"),
        sharedEntry<&AppState::hiddenDumpKinds_, &AppState::setHiddenDumpKinds, &AppState::hiddenDumpKindsChanged>(
            "hiddenDumpKinds"),
        sharedEntry<&AppState::showNewDumpsOnTop_, &AppState::setShowNewDumpsOnTop,
                    &AppState::showNewDumpsOnTopChanged>("showNewDumpsOnTop"),
        sharedEntry<&AppState::payloadFilter_, &AppState::setPayloadFilter, &AppState::payloadFilterChanged>(
            "payloadFilter"),
        sharedEntry<&AppState::watchViaCLI_, &AppState::setWatchViaCLI, &AppState::watchViaCLIChanged>("watchViaCLI"),
    };
    return fields;
}

const QStringList& AppState::sharedFieldNames() {
    static const QStringList names = [] {
        QStringList list;
        for (const auto& field : sharedFields()) {
            list << field.name;
        }
        return list;
    }();
    return names;
}

const AppState::SharedField* AppState::sharedFieldNamed(const QString& name) {
    for (const auto& field : sharedFields()) {
        if (field.name == name) {
            return &field;
        }
    }
    return nullptr;
}

// An unknown name gives an invalid QVariant.
QVariant AppState::sharedField(const QString& name) const {
    const SharedField* field = sharedFieldNamed(name);
    return field ? field->get(*this) : QVariant();
}

// False means an unknown name or a value of the wrong type. An equal value still returns true,
// because the result tells whether it was accepted and not whether it changed.
bool AppState::setSharedField(const QString& name, const QVariant& value) {
    const SharedField* field = sharedFieldNamed(name);
    return field && field->set(*this, value);
}

bool AppState::mirrorSharedField(const QString& name, const QVariant& value) {
    const SharedField* field = sharedFieldNamed(name);
    if (!field) {
        return false;
    }
    // The mark stays set while the change signal runs, so publishShared can tell a mirrored value
    // from a local change. The previous mark is kept and put back, because a slot may mirror
    // another field in the meantime.
    const SharedField* outer = std::exchange(mirroring_, field);
    bool taken = field->mirror(*this, value);
    mirroring_ = outer;
    return taken;
}

void AppState::publishShared(const SharedField& field) {
    const QVariant value = field.get(*this);
    emit sharedFieldChanged(field.name, value);
    // Without the mark, a mirrored value would be sent straight back out. The test is for this
    // very field: if a slot changes keepDumpsOnTop while payloadFilter is being mirrored, the
    // former is still forwarded.
    if (forwardChange && mirroring_ != &field) {
        forwardChange(field.name, value);
    }
}

namespace {
AppState* sharedState = nullptr;
}  // namespace

AppState& AppState::shared() {
    // The hook is expected to call makeShared, hence the second check of the pointer below.
    if (!sharedState && makeSharedOnFirstUse) makeSharedOnFirstUse();
    if (!sharedState) qFatal("The application state was asked for before the composition root made it");
    return *sharedState;
}

AppState& AppState::makeShared(platform::UserDefaults& defaults, Links links) {
    // References handed out earlier would go on pointing at the first state while new callers got
    // the second.
    if (sharedState) qFatal("The application state was made twice");
    sharedState = new AppState(defaults, links);
    return *sharedState;
}

// The fields are set directly and not through their setters, so loading them announces nothing,
// writes nothing back and restarts no service.
AppState::AppState(platform::UserDefaults& defaults, Links links) : defaults_(defaults), links_(links) {
    debugModeEnabled_ = defaults_.boolean(QStringLiteral("debugModeEnabled"));
    logFontSize_ = 12;
    preservePayloads_ = booleanDefault(defaults_, QStringLiteral("dumps_preserve_payloads"), false);
    showDockIcon_ = booleanDefault(defaults_, QStringLiteral("show_dock_icon"), true);
    showSitesWithoutDriver_ = defaults_.boolean(QStringLiteral("show_sites_without_driver"));
    customSiteGroups_ = {{QStringLiteral("Favorites"), {}}};

    minimumQueryDuration_ = PlixConfig::load().minimumQueryDuration;
    interceptDumps_ = PlixConfig::load().dumps;
    studioEnabled_ = devtoolsSwitchEnabled();
    freeModelsEnabled_ = booleanDefault(defaults_, QStringLiteral("ai_free_models"), true);
    devServerAutoStartEnabled_ = booleanDefault(defaults_, QStringLiteral("devtools.autostart.default"), true);
    const PlixConfig config = PlixConfig::load();
    studioBadgeEnabled_ = config.aiAssistant.enabled;
    studioBadgeEnabledSites_ = config.aiAssistant.enabledSites;
    studioBadgeDisabledSites_ = config.aiAssistant.disabledSites;
    agentCompletionNotificationsEnabled_ =
        booleanDefault(defaults_, QStringLiteral("agent_completion_notifications"), true);
    workspaceBaseFromOrigin_ = config.aiAssistant.workspaceBaseFromOrigin;
    watchViaCLI_ = config.watchViaCLI;
    showDumpsInPage_ = config.showDumpsInPage;
    hiddenDumpKinds_ = loadHiddenDumpKinds(defaults_);
    showNewDumpsOnTop_ = PlixConfig::load().showNewDumpsOnTop;
    detectBreakpoints_ = true;

    // Connected after the fields are loaded; from here on an announcement of a shared field
    // reaches publishShared.
    for (const auto& field : sharedFields()) {
        field.follow(*this, field);
    }
    // Runs the setters, so the groups and the collapsed names are also written back to the
    // defaults here.
    loadSiteGroups();
}

void AppState::startDefaultNodeVersionProbe() {
    // Taken out of links_ beforehand, so the worker does not reach through a state that may be
    // gone by then. The probe itself has to outlive the call.
    NodeVersionProbe* probe = &links_.nodeVersionProbe;
    // The answer may come after the state went (a state of a test, a window's).
    platform::dispatch::globalAsync([state = QPointer<AppState>(this), probe] {
        // Runs on a background queue because the probe may block; the result goes back to the main
        // thread, where the pointer to the state is checked and the setter called.
        QString version = probe->defaultNodeVersion();
        platform::dispatch::mainAsync([state, version] {
            if (state) state->setDefaultNodeVersion(version);
        });
    });
}

void AppState::loadSiteGroups() {
    SiteGroups groups{{QStringLiteral("Favorites"), {}}};
    QVariant stored = defaults_.object(QStringLiteral("custom_site_groups"));
    if (stored.typeId() == QMetaType::QVariantMap) {
        // Filled separately, so that a single entry of the wrong type discards the stored groups
        // as a whole and Favorites alone remains. An empty stored map is valid and gives no
        // groups, not even Favorites.
        SiteGroups read;
        bool valid = true;
        const QVariantMap map = stored.toMap();
        for (auto it = map.cbegin(); it != map.cend() && valid; ++it) {
            if (it.value().typeId() != QMetaType::QVariantList) {
                valid = false;
                break;
            }
            QStringList sites;
            for (const auto& item : it.value().toList()) {
                if (item.typeId() != QMetaType::QString) {
                    valid = false;
                    break;
                }
                sites << item.toString();
            }
            read.insert(it.key(), sites);
        }
        if (valid) {
            groups = read;
        }
    }
    setCustomSiteGroups(groups);

    QStringList collapsed = defaults_.stringList(QStringLiteral("collapsed_site_groups")).value_or(QStringList());
    setCollapsedSiteGroups(QSet<QString>(collapsed.begin(), collapsed.end()));
}

// Works in a fixed order: objectWillChange while the old value is still in place, then the write,
// then the change signal with the new value. Both signals go out for an equal value as well. The
// result tells whether the value differed, which setters use to skip writes and restarts.
template <typename T, typename Signal>
bool AppState::assign(T& field, const T& value, Signal changed) {
    emit objectWillChange();
    bool differs = !(field == value);
    field = value;
    emit(this->*changed)(field);
    return differs;
}

void AppState::writeDefault(const QString& key, const QVariant& value) { defaults_.set(key, value); }

void AppState::setDebugModeEnabled(bool value) {
    assign(debugModeEnabled_, value, &AppState::debugModeEnabledChanged);
    writeDefault(QStringLiteral("debugModeEnabled"), value);
}

// Not stored: the constructor starts again at 12.
void AppState::setLogFontSize(int value) { assign(logFontSize_, value, &AppState::logFontSizeChanged); }

void AppState::setDefaultNodeVersion(const QString& value) {
    assign(defaultNodeVersion_, value, &AppState::defaultNodeVersionChanged);
}

void AppState::setKeepMailsOnTop(bool value) { assign(keepMailsOnTop_, value, &AppState::keepMailsOnTopChanged); }

void AppState::setKeepDumpsOnTop(bool value) { assign(keepDumpsOnTop_, value, &AppState::keepDumpsOnTopChanged); }

void AppState::setOptionKeyPressed(bool value) { assign(optionKeyPressed_, value, &AppState::optionKeyPressedChanged); }

void AppState::setPreservePayloads(bool value) {
    // assign stands first in the condition, so the value is set and announced even when
    // forwardChange keeps the rest from running.
    if (assign(preservePayloads_, value, &AppState::preservePayloadsChanged) && !forwardChange) {
        writeDefault(QStringLiteral("dumps_preserve_payloads"), value);
        emit dumpCaptureChanged();
    }
}

void AppState::setShowDockIcon(bool value) {
    assign(showDockIcon_, value, &AppState::showDockIconChanged);
    writeDefault(QStringLiteral("show_dock_icon"), value);
}

void AppState::setShowSitesWithoutDriver(bool value) {
    assign(showSitesWithoutDriver_, value, &AppState::showSitesWithoutDriverChanged);
    // Asked for on every set, even when the value stays the same.
    emit sitesReloadWanted();
    writeDefault(QStringLiteral("show_sites_without_driver"), value);
}

void AppState::setCustomSiteGroups(const SiteGroups& value) {
    assign(customSiteGroups_, value, &AppState::customSiteGroupsChanged);
    QVariantMap stored;
    for (auto it = value.cbegin(); it != value.cend(); ++it) {
        stored.insert(it.key(), stringsVariant(it.value()));
    }
    writeDefault(QStringLiteral("custom_site_groups"), stored);
}

void AppState::setCustomSiteGroup(const QString& group, const QStringList& sites) {
    // Changes a copy and passes the whole map on, so that the change is announced and stored like
    // any other. An existing group of that name is replaced, a new one added.
    SiteGroups groups = customSiteGroups_;
    groups.insert(group, sites);
    setCustomSiteGroups(groups);
}

void AppState::setCollapsedSiteGroups(const QSet<QString>& value) {
    assign(collapsedSiteGroups_, value, &AppState::collapsedSiteGroupsChanged);
    // Sorted, so the same set is stored as the same list whatever order the QSet yields.
    writeDefault(QStringLiteral("collapsed_site_groups"),
                 stringsVariant(sorted(QStringList(value.begin(), value.end()))));
}

void AppState::setPayloadFilter(const QString& value) {
    assign(payloadFilter_, value, &AppState::payloadFilterChanged);
}

void AppState::setMinimumQueryDuration(double value) {
    assign(minimumQueryDuration_, value, &AppState::minimumQueryDurationChanged);
}

void AppState::setInterceptDumps(bool value) {
    // Every set is announced; only a change is written and restarts the pools.
    if (!assign(interceptDumps_, value, &AppState::interceptDumpsChanged) || forwardChange) {
        return;
    }
    emit dumpCaptureChanged();
    // The value came from the config during syncInterceptDumpsWithConfig, so writing it back and
    // restarting the pools is left out. The signals above have already gone out.
    if (isShowingConfiguredDumps_) {
        return;
    }
    PlixConfig::update([value](PlixConfig& config) { config.dumps = value; });
    // The pools follow the config write, so that one reading the config as it starts finds the new
    // value. Versions that are not installed are passed over.
    for (const PhpVersion* version : RuntimeCatalogue::phpVersions()) {
        if (version->isInstalled()) {
            links_.restarter.restartServiceForcibly(QStringLiteral("FPM-") + version->version());
        }
    }
}

void AppState::setStudioEnabled(bool value) {
    // switchDevtools runs only for a real change, and the signals below follow only when it
    // returns true.
    if (assign(studioEnabled_, value, &AppState::studioEnabledChanged) &&
        switchDevtools(value, links_.devtoolsSwitch)) {
        emit offeredModelsChanged();
        publishDevtoolsSwitch();
    }
}

void AppState::setFreeModelsEnabled(bool value) {
    if (assign(freeModelsEnabled_, value, &AppState::freeModelsEnabledChanged)) {
        writeDefault(QStringLiteral("ai_free_models"), value);
        emit offeredModelsChanged();
        emit modelCapabilitiesChanged();
    }
}

void AppState::setDevServerAutoStartEnabled(bool value) {
    // Setting the same value again is announced by assign but neither stored nor passed on as
    // saved.
    if (assign(devServerAutoStartEnabled_, value, &AppState::devServerAutoStartEnabledChanged)) {
        writeDefault(QStringLiteral("devtools.autostart.default"), value);
        emit devServerAutoStartDefaultSaved(value);
    }
}

void AppState::setStudioBadgeEnabled(bool value) {
    if (assign(studioBadgeEnabled_, value, &AppState::studioBadgeEnabledChanged)) {
        PlixConfig::update([value](PlixConfig& config) { config.aiAssistant.enabled = value; });
        // The order matters: the config first, then the snippet, then the reload, since nginx
        // reads its files again only when reloaded.
        ServerConfiguration::writeStudioNginxSnippet();
        reloadNginx();
    }
}

void AppState::setStudioBadgeEnabledSites(const QStringList& value) {
    // Announces without storing; setStudioBadgeMode has already written the lists to the config
    // when it calls this.
    assign(studioBadgeEnabledSites_, value, &AppState::studioBadgeEnabledSitesChanged);
}

void AppState::setStudioBadgeDisabledSites(const QStringList& value) {
    assign(studioBadgeDisabledSites_, value, &AppState::studioBadgeDisabledSitesChanged);
}

void AppState::setAgentCompletionNotificationsEnabled(bool value) {
    assign(agentCompletionNotificationsEnabled_, value, &AppState::agentCompletionNotificationsEnabledChanged);
    writeDefault(QStringLiteral("agent_completion_notifications"), value);
}

void AppState::setWorkspaceBaseFromOrigin(bool value) {
    assign(workspaceBaseFromOrigin_, value, &AppState::workspaceBaseFromOriginChanged);
    PlixConfig::update([value](PlixConfig& config) { config.aiAssistant.workspaceBaseFromOrigin = value; });
    emit workspaceBaseFromOriginSaved();
}

void AppState::setWatchViaCLI(bool value) {
    assign(watchViaCLI_, value, &AppState::watchViaCLIChanged);
    // With forwardChange set, the value has already gone out through publishShared during assign,
    // and the config is left alone.
    if (forwardChange) {
        return;
    }
    PlixConfig::update([value](PlixConfig& config) { config.watchViaCLI = value; });
}

void AppState::setShowDumpsInPage(bool value) {
    // An equal value is not written again, unlike in setWatchViaCLI, which writes on every set.
    if (assign(showDumpsInPage_, value, &AppState::showDumpsInPageChanged) && !forwardChange) {
        PlixConfig::update([value](PlixConfig& config) { config.showDumpsInPage = value; });
    }
}

void AppState::setHiddenDumpKinds(const QSet<DumpDisplayKind>& value) {
    if (assign(hiddenDumpKinds_, value, &AppState::hiddenDumpKindsChanged) && !forwardChange) {
        saveHiddenDumpKinds(defaults_, value);
    }
}

void AppState::setShowNewDumpsOnTop(bool value) {
    assign(showNewDumpsOnTop_, value, &AppState::showNewDumpsOnTopChanged);
    if (forwardChange) {
        return;
    }
    PlixConfig::update([value](PlixConfig& config) { config.showNewDumpsOnTop = value; });
}

void AppState::setDetectBreakpoints(bool value) {
    assign(detectBreakpoints_, value, &AppState::detectBreakpointsChanged);
    // Either value also sets debug to true in the config.
    PlixConfig::update([value](PlixConfig& config) {
        config.debug = true;
        config.detectBreakpoints = value;
    });
}

void AppState::syncInterceptDumpsWithConfig() {
    // A call from another thread queues itself on the main thread and returns before anything is
    // compared. The state must live on the main thread, or the queued call would end up here
    // again.
    if (QThread::currentThread() != thread()) {
        platform::dispatch::mainAsync([this] { syncInterceptDumpsWithConfig(); });
        return;
    }
    bool configured = PlixConfig::load().dumps;
    // Needed because the setter would announce an equal value too.
    if (configured == interceptDumps_) {
        return;
    }
    // Raised just around the setter: listeners hear of the new value, but the config it came from
    // is not rewritten and the pools are not restarted.
    isShowingConfiguredDumps_ = true;
    setInterceptDumps(configured);
    isShowingConfiguredDumps_ = false;
}

void AppState::applyAppearanceTheme(const QString& theme) {
    if (theme == u"light") {
        QGuiApplication::setPalette(QPalette(QColor(0xef, 0xef, 0xef), QColor(0xef, 0xef, 0xef)));
    } else if (theme == u"dark") {
        // This constructor derives the remaining roles from the button and window colours; the
        // background of input fields and the text colours are then set explicitly.
        QPalette dark(QColor(0x35, 0x35, 0x35), QColor(0x2b, 0x2b, 0x2b));
        dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
        dark.setColor(QPalette::Text, Qt::white);
        dark.setColor(QPalette::WindowText, Qt::white);
        dark.setColor(QPalette::ButtonText, Qt::white);
        QGuiApplication::setPalette(dark);
    } else {
        // A palette that sets no role resolves to the platform theme's and stops overriding it.
        QGuiApplication::setPalette(QPalette());
    }
}

bool AppState::isStudioBadgeEnabled(const QString& site) const {
    auto key = normaliseBadgeSiteKey(site);
    // A name that yields no key cannot have a rule of its own, so the general switch decides.
    if (!key) {
        return studioBadgeEnabled_;
    }
    return studioBadgeOnFor(*key, studioBadgeEnabled_,
                            studioBadgeRules(studioBadgeEnabledSites_, studioBadgeDisabledSites_));
}

void AppState::setStudioBadgeMode(StudioBadgeMode mode, const QString& site) {
    auto key = normaliseBadgeSiteKey(site);
    // A mode that already applies ends here, before the registry is read, the config written or
    // nginx reloaded.
    if (!key || studioBadgeMode(*key, studioBadgeEnabledSites_, studioBadgeDisabledSites_) == mode) {
        return;
    }
    QStringList related;
    // An unreadable registry counts as one without workspaces: the mode is then set for the site
    // alone.
    const QList<WorkspaceSites> workspaces = links_.workspaces.loadWorkspaces().value_or(QList<WorkspaceSites>());
    // Checked in full before anything is collected or written, so a call for a workspace changes
    // nothing.
    for (const auto& workspace : workspaces) {
        if (workspace.site == *key) {
            return;  // a workspace follows its parent site
        }
    }
    for (const auto& workspace : workspaces) {
        // Both sides are compared as normalised keys. For a site "shop" that is the parent of
        // "shop-a" and "shop-b", related holds those two, and they are passed on together with the
        // site.
        if (normaliseBadgeSiteKey(workspace.parentSite) == key) {
            related << workspace.site;
        }
    }
    QStringList enabled, disabled;
    // The new lists are worked out from those in the config at that moment, not from the members,
    // so entries written there in the meantime are kept. The callback fills enabled and disabled
    // by reference, so update has to run it before returning.
    PlixConfig::update([&](PlixConfig& config) {
        std::tie(enabled, disabled) = studioBadgeListsAfterSetting(mode, *key, related, config.aiAssistant.enabledSites,
                                                                   config.aiAssistant.disabledSites);
        // The stored lists are kept sorted.
        std::sort(enabled.begin(), enabled.end());
        std::sort(disabled.begin(), disabled.end());
        config.aiAssistant.enabledSites = enabled;
        config.aiAssistant.disabledSites = disabled;
    });
    // The members follow once the config is written; these setters only announce.
    setStudioBadgeEnabledSites(enabled);
    setStudioBadgeDisabledSites(disabled);
    if (mode != StudioBadgeMode::off) {
        // Covers the workspaces as well as the site, since the mode was set for them together.
        clearStudioBadgeFailureNotices(related + QStringList{*key}, defaults_);
    }
    // Written after the config and before the reload, as in setStudioBadgeEnabled.
    ServerConfiguration::writeStudioNginxSnippet();
    reloadNginx();
}

}  // namespace plix

#pragma once
// The application-wide observable state: preferences kept in the user defaults, mirrors of switches of the
// configuration file, and transient flags of windows and menus. Assigning a field announces the coming change
// (objectWillChange), publishes the new value (its own signal) and then runs the field's handler, which stores
// the value and passes it on. Used on the main thread only.
//
// The Mail and Insights windows run in a process of their own, which never writes the user's files: there the
// fields those windows set are published at once but handed to forwardChange, and the application, the one writer,
// sets them with setSharedField and sends its values back to be mirrored.
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>

#include "app/dumps/kinds/DumpDisplayKind.h"
#include "app/foundation/DevtoolsSwitchParts.h"
#include "app/studio/badge/StudioBadgeMode.h"

namespace platform {
class UserDefaults;
}

namespace plix {

class NodeVersionProbe;
class ServiceRestarter;
class WorkspaceSource;

using SiteGroups = QMap<QString, QStringList>;

class AppState : public QObject {
    Q_OBJECT
public:
    // What the state reaches in the rooms above it, given by whoever makes it.
    struct Links {
        // The FPM pools restart when interception changes.
        ServiceRestarter& restarter;
        // Asked once, off the main thread, for the default Node version.
        NodeVersionProbe& nodeVersionProbe;
        // A workspace's badge follows its parent site.
        WorkspaceSource& workspaces;
        // What the Studio switch turns on and off.
        DevtoolsSwitchParts devtoolsSwitch;
    };

    // The one the composition root made with makeShared; asking before that ends the process.
    static AppState& shared();
    // Called once by the composition root (or a test's fixture); the state is kept until the process ends.
    static AppState& makeShared(platform::UserDefaults& defaults, Links links);
    // Test and benchmark programs, which have no composition root, make it here on its first use
    // (app/foundation/tests/SharedStateForTests.h); none in the application.
    static inline AppState* (*makeSharedOnFirstUse)() = nullptr;
    AppState(platform::UserDefaults& defaults, Links links);

    const Links& links() const { return links_; }
    // Asks the probe, off the main thread, for the default Node version; the application does at its start.
    void startDefaultNodeVersionProbe();

    bool debugModeEnabled() const { return debugModeEnabled_; }
    void setDebugModeEnabled(bool value);
    int logFontSize() const { return logFontSize_; }
    void setLogFontSize(int value);
    QString defaultNodeVersion() const { return defaultNodeVersion_; }
    void setDefaultNodeVersion(const QString& value);
    bool keepMailsOnTop() const { return keepMailsOnTop_; }
    void setKeepMailsOnTop(bool value);
    bool keepDumpsOnTop() const { return keepDumpsOnTop_; }
    void setKeepDumpsOnTop(bool value);
    bool optionKeyPressed() const { return optionKeyPressed_; }
    void setOptionKeyPressed(bool value);
    bool preservePayloads() const { return preservePayloads_; }
    void setPreservePayloads(bool value);
    bool showDockIcon() const { return showDockIcon_; }
    void setShowDockIcon(bool value);
    bool showSitesWithoutDriver() const { return showSitesWithoutDriver_; }
    void setShowSitesWithoutDriver(bool value);
    SiteGroups customSiteGroups() const { return customSiteGroups_; }
    void setCustomSiteGroups(const SiteGroups& value);
    QSet<QString> collapsedSiteGroups() const { return collapsedSiteGroups_; }
    void setCollapsedSiteGroups(const QSet<QString>& value);
    QString payloadFilter() const { return payloadFilter_; }
    void setPayloadFilter(const QString& value);
    double minimumQueryDuration() const { return minimumQueryDuration_; }
    void setMinimumQueryDuration(double value);
    bool interceptDumps() const { return interceptDumps_; }
    void setInterceptDumps(bool value);
    bool studioEnabled() const { return studioEnabled_; }
    void setStudioEnabled(bool value);
    bool freeModelsEnabled() const { return freeModelsEnabled_; }
    void setFreeModelsEnabled(bool value);
    bool devServerAutoStartEnabled() const { return devServerAutoStartEnabled_; }
    void setDevServerAutoStartEnabled(bool value);
    bool studioBadgeEnabled() const { return studioBadgeEnabled_; }
    void setStudioBadgeEnabled(bool value);
    QStringList studioBadgeEnabledSites() const { return studioBadgeEnabledSites_; }
    void setStudioBadgeEnabledSites(const QStringList& value);
    QStringList studioBadgeDisabledSites() const { return studioBadgeDisabledSites_; }
    void setStudioBadgeDisabledSites(const QStringList& value);
    bool agentCompletionNotificationsEnabled() const { return agentCompletionNotificationsEnabled_; }
    void setAgentCompletionNotificationsEnabled(bool value);
    bool workspaceBaseFromOrigin() const { return workspaceBaseFromOrigin_; }
    void setWorkspaceBaseFromOrigin(bool value);
    bool watchViaCLI() const { return watchViaCLI_; }
    void setWatchViaCLI(bool value);
    bool showDumpsInPage() const { return showDumpsInPage_; }
    void setShowDumpsInPage(bool value);
    QSet<DumpDisplayKind> hiddenDumpKinds() const { return hiddenDumpKinds_; }
    void setHiddenDumpKinds(const QSet<DumpDisplayKind>& value);
    bool showNewDumpsOnTop() const { return showNewDumpsOnTop_; }
    void setShowNewDumpsOnTop(bool value);
    bool detectBreakpoints() const { return detectBreakpoints_; }
    void setDetectBreakpoints(bool value);

    // One group changed in place: the whole map is assigned.
    void setCustomSiteGroup(const QString& group, const QStringList& sites);

    // Guard of the capture switch's handler; not published.
    bool isShowingConfiguredDumps() const { return isShowingConfiguredDumps_; }
    void setIsShowingConfiguredDumps(bool value) { isShowingConfiguredDumps_ = value; }

    // Makes interceptDumps equal the configuration's "dumps" without writing the file or restarting FPM pools.
    // From another thread it moves itself to the main thread.
    void syncInterceptDumpsWithConfig();
    // "light", "dark"; anything else follows the system.
    static void applyAppearanceTheme(const QString& theme);
    // Whether the Studio badge shows on a site (name or host).
    bool isStudioBadgeEnabled(const QString& site) const;
    // Stores a site's badge choice in the configuration file.
    void setStudioBadgeMode(StudioBadgeMode mode, const QString& site);

    // The fields the windows' process shares, by their names here.
    static const QStringList& sharedFieldNames();
    // The value as JSON carries it (a Boolean, a number, a text; the hidden dump kinds as their sorted stored
    // names); invalid for a name that is not shared.
    QVariant sharedField(const QString& name) const;
    // A change the windows' process asks for, made through the field's setter so that its handler runs. False, and
    // nothing changed, for a name not shared or a value of another type.
    bool setSharedField(const QString& name, const QVariant& value);
    // The application's value arriving in the windows' process: published only when it differs from the value held
    // (the echo of the process's own change is not published again); neither stored nor forwarded.
    bool mirrorSharedField(const QString& name, const QVariant& value);
    // Set in the windows' process: the shared fields' setters publish the value and hand it here instead of running
    // their handlers.
    std::function<void(const QString& name, const QVariant& value)> forwardChange;

signals:
    void objectWillChange();
    void debugModeEnabledChanged(bool value);
    void logFontSizeChanged(int value);
    void defaultNodeVersionChanged(const QString& value);
    void keepMailsOnTopChanged(bool value);
    void keepDumpsOnTopChanged(bool value);
    void optionKeyPressedChanged(bool value);
    void preservePayloadsChanged(bool value);
    void showDockIconChanged(bool value);
    void showSitesWithoutDriverChanged(bool value);
    void customSiteGroupsChanged(const SiteGroups& value);
    void collapsedSiteGroupsChanged(const QSet<QString>& value);
    void payloadFilterChanged(const QString& value);
    void minimumQueryDurationChanged(double value);
    void interceptDumpsChanged(bool value);
    void studioEnabledChanged(bool value);
    void freeModelsEnabledChanged(bool value);
    void devServerAutoStartEnabledChanged(bool value);
    void studioBadgeEnabledChanged(bool value);
    void studioBadgeEnabledSitesChanged(const QStringList& value);
    void studioBadgeDisabledSitesChanged(const QStringList& value);
    void agentCompletionNotificationsEnabledChanged(bool value);
    void workspaceBaseFromOriginChanged(bool value);
    void watchViaCLIChanged(bool value);
    void showDumpsInPageChanged(bool value);
    void hiddenDumpKindsChanged(const QSet<DumpDisplayKind>& value);
    void showNewDumpsOnTopChanged(bool value);
    void detectBreakpointsChanged(bool value);
    // Each publication of a shared field, in every process.
    void sharedFieldChanged(const QString& name, const QVariant& value);

    // What the components above the state follow, each sent once the change is stored.
    // Interception or payload keeping changed: the Studio sessions push the dumps status.
    void dumpCaptureChanged();
    // The free-models switch or the Studio switch changed: the model picker rebuilds its list of offered models.
    void offeredModelsChanged();
    // The free-models switch changed: the Studio sessions hear of the model capabilities.
    void modelCapabilitiesChanged();
    // The new default of the dev servers' automatic start was written.
    void devServerAutoStartDefaultSaved(bool enabled);
    // "workspaceBaseFromOrigin" was written: the Studio sessions get their workspace lists again.
    void workspaceBaseFromOriginSaved();
    // The sites list should reload (it queues the reload); the command-line tool and the wizard ask for it too.
    void sitesReloadWanted();
    // The bootstrap wrote the site tool's configuration: what nginx knows of the sites follows.
    void siteFoldersChanged();

private:
    struct SharedField;
    static const QList<SharedField>& sharedFields();
    static const SharedField* sharedFieldNamed(const QString& name);
    template <auto Field, auto Setter, auto Changed>
    static SharedField sharedEntry(const char* name);
    void publishShared(const SharedField& field);

    template <typename T, typename Signal>
    bool assign(T& field, const T& value, Signal changed);
    void writeDefault(const QString& key, const QVariant& value);
    void loadSiteGroups();

    platform::UserDefaults& defaults_;
    Links links_;
    bool debugModeEnabled_ = false;
    int logFontSize_ = 0;
    QString defaultNodeVersion_;
    bool keepMailsOnTop_ = false;
    bool keepDumpsOnTop_ = false;
    bool optionKeyPressed_ = false;
    bool preservePayloads_ = false;
    bool showDockIcon_ = false;
    bool showSitesWithoutDriver_ = false;
    SiteGroups customSiteGroups_;
    QSet<QString> collapsedSiteGroups_;
    QString payloadFilter_;
    double minimumQueryDuration_ = 0;
    bool interceptDumps_ = false;
    bool studioEnabled_ = false;
    bool freeModelsEnabled_ = false;
    bool devServerAutoStartEnabled_ = false;
    bool studioBadgeEnabled_ = false;
    QStringList studioBadgeEnabledSites_;
    QStringList studioBadgeDisabledSites_;
    bool agentCompletionNotificationsEnabled_ = false;
    bool workspaceBaseFromOrigin_ = false;
    bool watchViaCLI_ = false;
    bool showDumpsInPage_ = false;
    QSet<DumpDisplayKind> hiddenDumpKinds_;
    bool showNewDumpsOnTop_ = false;
    bool detectBreakpoints_ = false;

    bool isShowingConfiguredDumps_ = false;
    // The shared field being mirrored, whose publication is not forwarded.
    const SharedField* mirroring_ = nullptr;
};

}  // namespace plix

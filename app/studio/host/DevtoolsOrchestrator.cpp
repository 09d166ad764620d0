#include "app/studio/host/DevtoolsOrchestrator.h"

#include <QFile>
#include <QFileInfo>

#include "app/foundation/DefaultNotificationCenter.h"
#include "app/foundation/TessikConfig.h"
#include "app/foundation/ResourceFiles.h"
#include "app/sites/TessikSiteLoader.h"
#include "app/studio/handlers/CommandLineChecks.h"
#include "app/studio/handlers/DevtoolsContracts.h"
#include "app/studio/host/WorkspaceTool.h"
#include "platform/defaults/UserDefaults.h"

namespace plix {

namespace {

const QString deleteFallbackMessage =
    QStringLiteral("Plix couldn't remove the workspace. Check the Plix log for details.");

bool hasRecordFor(const QString& site) {
    const auto records = WorkspaceRegistry::load();
    if (!records) return false;
    for (const SiteWorkspace& record : *records)
        if (record.site == site) return true;
    return false;
}

}  // namespace

QString studioSiteKey(const QString& host) {
    QString key = host.toLower();
    if (key.endsWith(QLatin1String(".test"))) key.chop(5);
    return key;
}

void DevtoolsOrchestrator::startPromptBuild(const QString& siteHost, const QString& prompt,
                                            const std::optional<QString>& agent, const std::optional<QString>& model,
                                            const QString& pageAddress) {
    const QString key = studioSiteKey(siteHost);
    StudioSession& session = sessions_[key];
    session.siteKey = key;
    if (!session.pageAddress) session.pageAddress = pageAddress;
    session.isBuild = true;
    session.pendingPrompts.append({prompt, agent.value_or(QString()), model});
    printLine(QStringLiteral("[PlixDevtools] prompt build for ") + key);
}

void DevtoolsOrchestrator::setDevServerAutoStart(DevServerAutoStartMode mode, const QString& site) {
    queue_.async([this, mode, site] {
        platform::UserDefaults& defaults = platform::UserDefaults::standard();
        const QString key = studioSiteKey(site);
        const bool wasOn = effectiveDevServerAutoStart(key, defaults);
        const bool changed = storedDevServerAutoStartMode(key, defaults) != mode;
        storeDevServerAutoStartMode(mode, key, defaults);
        const bool isOn = effectiveDevServerAutoStart(key, defaults);
        if (wasOn && !isOn && developerToolsSwitchIsOn() && key != QLatin1String("__plix-build__")) {
            StudioSession& session = sessions_[key];
            session.siteKey = key;
            // No sidecar is connected here, so the stop waits in the session.
            session.pendingDevStop = true;
            printLine(QStringLiteral("[PlixDevtools] dev auto-start off, stopping the dev stack of ") + key);
        }
        if (isOn && changed) {
            if (auto found = sessions_.find(key); found != sessions_.end()) found->pendingDevStop = false;
            QFile::remove(TessikConfig::folder() + QStringLiteral("dev-ensure/") + key);
        }
        DefaultNotificationCenter::shared().post(devServerAutoStartChangedNotification, {{QStringLiteral("site"), key}});
    });
}

std::optional<StudioSession> DevtoolsOrchestrator::session(const QString& siteKey) const {
    const auto found = sessions_.constFind(siteKey);
    if (found == sessions_.cend()) return std::nullopt;
    return *found;
}

DevtoolsOrchestrator::DevtoolsOrchestrator() : queue_(QStringLiteral("de.tarvimox.plix.devtools")) {}

DevtoolsOrchestrator& DevtoolsOrchestrator::shared() {
    static DevtoolsOrchestrator* host = new DevtoolsOrchestrator();
    return *host;
}

void DevtoolsOrchestrator::requestWorkspaceCreate(const QString& parentSite, const QJsonObject& request,
                                                  bool openStudio, const std::optional<QString>& databaseMode) {
    Q_UNUSED(request);
    Q_UNUSED(openStudio);
    platform::dispatch::globalAsync([parentSite, databaseMode] {
        const std::shared_ptr<TessikSite> site = TessikSiteLoader().findSiteNamed(parentSite);
        std::optional<QString> error;
        QString output;
        if (!site) {
            error = QStringLiteral("Plix couldn't find the site ") + parentSite + QLatin1Char('.');
        } else {
            output = runWorkspaceTool(workspaceCreateArguments(databaseMode), site->path());
            error = extractCLIError(output);
        }
        if (error) {
            printLine(QStringLiteral("[PlixDevtools] workspace create for ") + parentSite + QStringLiteral(" failed: ") +
                      output);
            DefaultNotificationCenter::shared().post(
                QString::fromLatin1(workspaceCreateFailedNotification),
                {{QStringLiteral("site"), parentSite}, {QStringLiteral("message"), *error}});
        } else {
            DefaultNotificationCenter::shared().post(QString::fromLatin1(workspacesChangedNotification));
        }
    });
}

void DevtoolsOrchestrator::deleteWorkspace(const QString& site) {
    const auto records = WorkspaceRegistry::load();
    std::optional<SiteWorkspace> record;
    if (records)
        for (const SiteWorkspace& candidate : *records)
            if (candidate.site == site) record = candidate;
    if (!record) {
        printLine(QStringLiteral("[PlixDevtools] deleteWorkspace: no registry entry for ") + site);
        return;
    }
    printLine(QStringLiteral("[PlixDevtools] deleteWorkspace ") + site);
    platform::dispatch::globalAsync([this, site] {
        const QString output = runWorkspaceTool(workspacetool::deleteArguments(site));
        queue_.async([site, output] {
            if (!hasRecordFor(site)) {
                DefaultNotificationCenter::shared().post(QString::fromLatin1(workspacesChangedNotification));
                return;
            }
            printLine(QStringLiteral("[PlixDevtools] deleteWorkspace ") + site + QStringLiteral(" failed: ") + output);
            const QString message = extractCLIError(output).value_or(deleteFallbackMessage);
            DefaultNotificationCenter::shared().post(QString::fromLatin1(workspaceDeleteFailedNotification),
                                                     {{QStringLiteral("host"), site}, {QStringLiteral("message"), message}});
        });
    });
}

WorkspaceInfo fetchWorkspaceInfo(const QString& folder) {
    const bool project = QFileInfo::exists(folder + QStringLiteral("/.git/worktrees")) ||
                         QFileInfo::exists(folder + QStringLiteral("/plix.yml")) ||
                         QFileInfo::exists(folder + QStringLiteral("/plix.local.yml"));
    if (!project) return {};
    return WorkspaceInfo::parse(runWorkspaceTool(workspacetool::infoArguments(folder), folder));
}

}  // namespace plix

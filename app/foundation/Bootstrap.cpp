// The start-up sequence that lays out the web-server, resolver and PHP configuration and then ensures the helper.
#include <QDir>
#include <QFileInfo>
#include <QMetaType>

#include "app/foundation/AppState.h"
#include "app/helperclient/HelperInstallation.h"
#include "app/php/records/PhpVersion.h"
#include "app/foundation/Bootstrap.h"
#include "app/helperclient/HelperSetup.h"
#include "app/php/records/PhpConfiguration.h"
#include "app/php/records/RuntimeCatalogue.h"
#include "app/foundation/ServerConfiguration.h"
#include "app/process/ShellStartup.h"
#include "app/foundation/ToolCopier.h"
#include "platform/defaults/UserDefaults.h"
#include "app/foundation/Logging.h"

namespace plix {

namespace {
const QString kOnboardingCompleted = QStringLiteral("onboarding_completed");
}  // namespace

void Bootstrap::writeConfiguration() const {
    qCInfo(lcFoundation, "Starting initialize method");
    // Until onboarding installs PHP, the distribution's versions are what a first start can run.
    for (const QString& version : linkDistributionPhpVersions())
        qCInfo(lcFoundation).noquote() << QStringLiteral("Linked the distribution's PHP ") + version;
    qCInfo(lcFoundation, "Copying Nginx config");
    ServerConfiguration::writeNginxSiteConfig();
    ServerConfiguration::followSitesToolPorts();
    qCInfo(lcFoundation, "Copying base Nginx config");
    ServerConfiguration::writeNginxBaseConfig();
    qCInfo(lcFoundation, "Copying error pages");
    // Goes before the app servers' start: when the pages are written, this call also hands those
    // servers the API port and the pages' folder, through writeWebServerPieces.
    writeErrorPages();
    appServers_.start();
    ServerConfiguration::writeStudioNginxSnippet();
    ServerConfiguration::writeDatabaseManagerSite();
    qCInfo(lcFoundation, "Copying DnsMasq config");
    ServerConfiguration::writeDnsmasqConfig();
    qCInfo(lcFoundation, "Copying Fpm config");
    PhpConfiguration::writeFpmConfig(RuntimeCatalogue::preferredPhpVersion());
    qCInfo(lcFoundation, "Copying debug Fpm config");
    PhpConfiguration::writeDebugFpmConfig(RuntimeCatalogue::preferredPhpVersion());
    qCInfo(lcFoundation, "Copying Tessik config");
    ServerConfiguration::writeSitesToolConfig();
    // Sent only after the site tool's configuration is written, since its listeners act on what
    // that says. AppState::makeShared must have run by now, as shared() otherwise ends the
    // process.
    emit AppState::shared().siteFoldersChanged();
    qCInfo(lcFoundation).noquote() << QStringLiteral("Copying PHP config for version ") +
                                          RuntimeCatalogue::preferredPhpVersion();
    PhpConfiguration::writePhpConfiguration(RuntimeCatalogue::preferredPhpVersion());
    // Only the log line belongs here: the callers ensure the helper once this returns, so calling
    // this method alone installs none.
    qCInfo(lcFoundation, "Ensuring helper tool is installed");
}

void Bootstrap::writeErrorPages() const {
    // Both values come from the one write, so the app servers' pieces carry the same API port as
    // the pages. When it yields nothing, their step is skipped.
    if (const auto written = ServerConfiguration::writeErrorPages())
        appServers_.writeWebServerPieces(written->apiPort, written->folder);
}

void Bootstrap::linkBundledBinaries() const { ToolCopier::linkBundledBinaries(prepareSidecarTools_); }

void Bootstrap::initialize(const std::function<void()>& configurationWritten,
                           const std::function<void()>& finishLaunchAfterHelper) const {
    writeConfiguration();
    configurationWritten();
    // The callback is captured by copy, so it stays valid should the helper's answer come after
    // this method has returned. The result is dropped: the launch goes on whether or not the
    // helper was installed.
    HelperSetup::ensureHelperTool(helperDialogs_, [finishLaunchAfterHelper](bool) { finishLaunchAfterHelper(); });
}

void Bootstrap::initializeFromOnboarding(const std::function<void(bool, const QString&)>& completion) const {
    writeConfiguration();
    installHelperForOnboarding(completion);
}

bool Bootstrap::isOnboardingCompleted() {
    auto& defaults = platform::UserDefaults::standard();
    const QVariant stored = defaults.object(kOnboardingCompleted);
    // Only a stored Boolean decides. A stored false returns false without a look at the helper,
    // while a value of another type, such as the text "true", counts as none and falls through to
    // the checks below.
    if (stored.isValid() && stored.typeId() == QMetaType::Bool) return stored.toBool();
    if (HelperInstallationCache::shared().status(false).installed || ShellStartup::hasSudoersEntry()) {
        // Stored so that later calls end at the check above, even if the helper or the sudoers
        // entry has since gone.
        defaults.set(kOnboardingCompleted, true);
        return true;
    }
    // Nothing is stored here, so the next call looks for both again.
    return false;
}

bool Bootstrap::hasTessikConfigFolder() {
    // False for a missing path or a plain file; a symbolic link to a folder counts as one.
    return QFileInfo(QDir::homePath() + QStringLiteral("/.config/tessik")).isDir();
}

}  // namespace plix

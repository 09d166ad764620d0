// The start-up sequence that lays out the web-server, resolver and PHP configuration and then ensures the helper.
#include <QDir>
#include <QFileInfo>
#include <QMetaType>

#include "app/foundation/AppLinks.h"
#include "app/foundation/HelperInstallation.h"
#include "app/foundation/PhpVersion.h"
#include "app/foundation/Plix.h"
#include "app/base/ResourceFiles.h"
#include "platform/defaults/UserDefaults.h"

namespace plix {

namespace {

// Both start-up routes share these steps. The closing line about the helper announces work that is
// left to the caller, so a caller has to go on to the helper right after this returns.
void writeConfiguration() {
    printLine(QStringLiteral("Starting initialize method"));
    // Until onboarding installs PHP, the distribution's versions are what a first start can run.
    for (const QString& version : linkDistributionPhpVersions())
        printLine(QStringLiteral("Linked the distribution's PHP ") + version);
    printLine(QStringLiteral("Copying Nginx config"));
    Plix::writeNginxSiteConfig();
    printLine(QStringLiteral("Copying base Nginx config"));
    Plix::writeNginxBaseConfig();
    printLine(QStringLiteral("Copying error pages"));
    Plix::writeErrorPages();
    // The hook may be unset, in which case this step is skipped and the sequence goes on.
    if (Plix::startAppServerManager) Plix::startAppServerManager();
    Plix::writeStudioNginxSnippet();
    Plix::writeDatabaseManagerSite();
    printLine(QStringLiteral("Copying DnsMasq config"));
    Plix::writeDnsmasqConfig();
    printLine(QStringLiteral("Copying Fpm config"));
    Plix::writeFpmConfig(Plix::preferredPhpVersion());
    printLine(QStringLiteral("Copying debug Fpm config"));
    Plix::writeDebugFpmConfig(Plix::preferredPhpVersion());
    printLine(QStringLiteral("Copying Tessik config"));
    Plix::writeSitesToolConfig();
    if (const auto& changed = AppLinks::shared().siteFoldersChanged) changed();
    printLine(QStringLiteral("Copying PHP config for version ") + Plix::preferredPhpVersion());
    Plix::writePhpConfiguration(Plix::preferredPhpVersion());
    printLine(QStringLiteral("Ensuring helper tool is installed"));
}

const QString kOnboardingCompleted = QStringLiteral("onboarding_completed");

}  // namespace

// The configuration is written before the helper is looked at. The callback is only handed on
// here, so ensureHelperTool decides when it runs.
void Plix::initialize(const std::function<void()>& finishLaunchAfterHelper) {
    writeConfiguration();
    ensureHelperTool(finishLaunchAfterHelper);
}

void Plix::initializeFromOnboarding(const std::function<void(bool, const QString&)>& completion) {
    writeConfiguration();
    installHelperForOnboarding(completion);
}

// A stored boolean settles the answer, even a stored false with a helper installed. With no value,
// or one of another type, an installed helper or a sudoers entry counts as proof of an earlier
// onboarding.
bool Plix::isOnboardingCompleted() {
    auto& defaults = platform::UserDefaults::standard();
    const QVariant stored = defaults.object(kOnboardingCompleted);
    if (stored.isValid() && stored.typeId() == QMetaType::Bool) return stored.toBool();
    if (HelperInstallationCache::shared().status(false).installed || hasSudoersEntry()) {
        // Storing the positive answer lets later calls return at the first check. A negative one
        // is not stored, so the next call looks for the helper again.
        defaults.set(kOnboardingCompleted, true);
        return true;
    }
    return false;
}

// A symbolic link to a folder counts as well; a plain file of that name does not.
bool Plix::hasTessikConfigFolder() {
    return QFileInfo(QDir::homePath() + QStringLiteral("/.config/tessik")).isDir();
}

}  // namespace plix

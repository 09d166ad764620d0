// What the host does when a site's dev-server auto-start choice or the default changes: a dev stack that auto-start
// started is stopped, a site turned on is re-armed (its dev-ensure marker removed, so the next page request may start
// it again), and the change reaches the inspector and the Studio browsers.
#include <QFile>

#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>

#include "app/base/DefaultNotificationCenter.h"
#include "app/base/Paths.h"
#include "app/foundation/PlixConfig.h"
#include "app/studio/handlers/CommandLineChecks.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "platform/defaults/UserDefaults.h"

namespace plix {
namespace {

// plix.json's times set to now, as touch sets them, and nothing else changed: the pools' workers keep what they found
// of a site's marker until the file's status changes. The fine clock, not the kernel's coarse one that stamps a
// write, so that a touch right after a save still changes the file's time. Nothing is made without a file.
void touchConfiguration() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const timespec times[2] = {now, now};
    ::utimensat(AT_FDCWD, QFile::encodeName(PlixConfig::filePath()).constData(), times, 0);
}

}  // namespace

QString DevtoolsOrchestrator::devEnsureMarkerPath(const QString& siteKey) {
    const QString config = Paths::ensuredFolder(QStringLiteral("config"), Paths::shared().baseDir);
    const QString tessik = Paths::ensuredFolder(QStringLiteral("tessik"), config);
    return tessik + QStringLiteral("dev-ensure/") + md5Hex(siteKey);
}

void DevtoolsOrchestrator::setDevServerAutoStart(DevServerAutoStartMode mode, const QString& site) {
    std::weak_ptr<DevtoolsOrchestrator> weak = weak_from_this();
    queue_.async([weak, mode, site] {
        if (auto self = weak.lock()) self->applyDevServerAutoStart(mode, site);
    });
}

void DevtoolsOrchestrator::setDevServerAutoStartDefault(bool enabled) {
    std::weak_ptr<DevtoolsOrchestrator> weak = weak_from_this();
    queue_.async([weak, enabled] {
        if (auto self = weak.lock()) self->rearmDefaultFollowers(enabled);
    });
    announceDevServerAutoStartChange(std::nullopt);
}

void DevtoolsOrchestrator::applyDevServerAutoStart(DevServerAutoStartMode mode, const QString& site) {
    const QString key = studioSiteKey(site);
    switch (setDevServerAutoStartMode(mode, key, platform::UserDefaults::standard())) {
    case DevServerAutoStartChange::disabled:
        // With the Studio off a running stack is left alone; the choice still counts from now on.
        if (developerToolsSwitchIsOn() && key != buildSiteKey) {
            auto session = sessionForSite(key);
            connectSidecar();
            session->stopAutoStartedDevStack();
        }
        break;
    case DevServerAutoStartChange::enabled: rearmSiteAutoStart(key); break;
    case DevServerAutoStartChange::none: break;
    }
    announceDevServerAutoStartChange(site);
}

void DevtoolsOrchestrator::rearmSiteAutoStart(const QString& siteKey) {
    if (auto session = existingSession(siteKey)) session->rearmDevAutoStart();
    QFile::remove(devEnsureMarkerPath(siteKey));
    touchConfiguration();
}

void DevtoolsOrchestrator::rearmDefaultFollowers(bool enabled) {
    // Turning the default off leaves running processes alone.
    if (!enabled) return;
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    for (const QString& key : sessionOrder_) {
        migrateDevServerAutoStartKeys(defaults);
        const QString choice = defaults.string(devServerAutoStartSitePrefix + key).value_or(QString());
        if (choice == QLatin1String("on") || choice == QLatin1String("off")) continue;
        rearmSiteAutoStart(key);
    }
}

void DevtoolsOrchestrator::announceDevServerAutoStartChange(const std::optional<QString>& site) {
    const std::optional<QString> key = site ? std::optional(studioSiteKey(*site)) : std::nullopt;
    DefaultNotificationCenter::shared().post(devServerAutoStartChangedNotification,
                                             key ? QVariantMap{{QStringLiteral("site"), *key}} : QVariantMap{});
    std::weak_ptr<DevtoolsOrchestrator> weak = weak_from_this();
    queue_.async([weak, key] {
        auto self = weak.lock();
        if (!self) return;
        if (key) {
            if (auto session = self->existingSession(*key)) session->sendAutoStartStatus();
            return;
        }
        for (const QString& each : self->sessionOrder_) self->sessions_.value(each)->sendAutoStartStatus();
    });
}

}  // namespace plix

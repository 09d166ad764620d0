#include "app/studio/host/DevServerAutoStart.h"

#include <QCryptographicHash>
#include <QVariantMap>

#include "app/studio/handlers/StudioAnalytics.h"
#include "platform/defaults/UserDefaults.h"

namespace plix {

namespace {

// The legacy kinds, in the order their prefixes are tried.
const QString legacyPrefixes[] = {QStringLiteral("devtools.autostart.dev."),
                                  QStringLiteral("devtools.autostart.vite.")};

bool isBool(const QVariant& value) { return value.typeId() == QMetaType::Bool; }

bool effectiveValue(DevServerAutoStartMode mode, platform::UserDefaults& defaults) {
    switch (mode) {
    case DevServerAutoStartMode::on: return true;
    case DevServerAutoStartMode::off: return false;
    case DevServerAutoStartMode::followDefault: break;
    }
    return devServerAutoStartDefault(defaults);
}

void removeLegacyEntries(const QString& siteKey, platform::UserDefaults& defaults) {
    for (const QString& prefix : legacyPrefixes) defaults.remove(prefix + siteKey);
}

}  // namespace

QString devServerAutoStartRawValue(DevServerAutoStartMode mode) {
    switch (mode) {
    case DevServerAutoStartMode::on: return QStringLiteral("on");
    case DevServerAutoStartMode::off: return QStringLiteral("off");
    case DevServerAutoStartMode::followDefault: break;
    }
    return QStringLiteral("default");
}

void trackAutostartSiteSet(DevServerAutoStartMode mode) {
    sendStudioEvent(QStringLiteral("dev_autostart_site_set"),
                    {{QStringLiteral("mode"), devServerAutoStartRawValue(mode)},
                     {QStringLiteral("source"), QStringLiteral("studio")}});
}

std::optional<DevServerAutoStartMode> devServerAutoStartModeFromRaw(const QString& raw) {
    if (raw == QLatin1String("default")) return DevServerAutoStartMode::followDefault;
    if (raw == QLatin1String("on")) return DevServerAutoStartMode::on;
    if (raw == QLatin1String("off")) return DevServerAutoStartMode::off;
    return std::nullopt;
}

bool devServerAutoStartDefault(platform::UserDefaults& defaults) {
    const QVariant value = defaults.object(devServerAutoStartDefaultKey);
    return isBool(value) ? value.toBool() : true;
}

void migrateDevServerAutoStartKeys(platform::UserDefaults& defaults) {
    const QVariant migrated = defaults.object(devServerAutoStartMigratedKey);
    if (isBool(migrated) && migrated.toBool()) return;
    // Set first: a second migration running meanwhile makes the same writes, never a loop.
    defaults.set(devServerAutoStartMigratedKey, true);
    QVariantMap snapshot;
    for (const QString& key : defaults.keys()) snapshot.insert(key, defaults.object(key));
    for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
        for (const QString& prefix : legacyPrefixes) {
            if (!it.key().startsWith(prefix)) continue;
            const QString site = it.key().mid(prefix.size());
            if (isBool(it.value()) && !it.value().toBool() && !site.isEmpty())
                storeDevServerAutoStartMode(DevServerAutoStartMode::off, site, defaults);
            defaults.remove(it.key());
            break;
        }
    }
}

DevServerAutoStartMode storedDevServerAutoStartMode(const QString& siteKey, platform::UserDefaults& defaults) {
    migrateDevServerAutoStartKeys(defaults);
    const QString stored = defaults.string(devServerAutoStartSitePrefix + siteKey).value_or(QString());
    if (stored == QLatin1String("on")) return DevServerAutoStartMode::on;
    if (stored == QLatin1String("off")) return DevServerAutoStartMode::off;
    return DevServerAutoStartMode::followDefault;
}

bool effectiveDevServerAutoStart(const QString& siteKey, platform::UserDefaults& defaults) {
    return effectiveValue(storedDevServerAutoStartMode(siteKey, defaults), defaults);
}

void storeDevServerAutoStartMode(DevServerAutoStartMode mode, const QString& siteKey,
                                 platform::UserDefaults& defaults) {
    if (mode == DevServerAutoStartMode::followDefault)
        defaults.remove(devServerAutoStartSitePrefix + siteKey);
    else
        defaults.set(devServerAutoStartSitePrefix + siteKey, devServerAutoStartRawValue(mode));
}

DevServerAutoStartChange setDevServerAutoStartMode(DevServerAutoStartMode mode, const QString& siteKey,
                                                   platform::UserDefaults& defaults) {
    migrateDevServerAutoStartKeys(defaults);
    const DevServerAutoStartMode old = storedDevServerAutoStartMode(siteKey, defaults);
    const bool wasOn = effectiveValue(old, defaults);
    removeLegacyEntries(siteKey, defaults);
    storeDevServerAutoStartMode(mode, siteKey, defaults);
    const DevServerAutoStartMode stored = storedDevServerAutoStartMode(siteKey, defaults);
    const bool changed = stored != old;
    switch (stored) {
    case DevServerAutoStartMode::off:
        return wasOn ? DevServerAutoStartChange::disabled : DevServerAutoStartChange::none;
    case DevServerAutoStartMode::on:
        return changed ? DevServerAutoStartChange::enabled : DevServerAutoStartChange::none;
    case DevServerAutoStartMode::followDefault: break;
    }
    const bool defaultOn = devServerAutoStartDefault(defaults);
    if (!defaultOn) return wasOn ? DevServerAutoStartChange::disabled : DevServerAutoStartChange::none;
    return changed ? DevServerAutoStartChange::enabled : DevServerAutoStartChange::none;
}

bool legacyAutoStartDisabled(const QString& siteKey, platform::UserDefaults& defaults) {
    for (const QString& prefix : legacyPrefixes) {
        const QVariant value = defaults.object(prefix + siteKey);
        if (isBool(value) && !value.toBool()) return true;
    }
    return false;
}

bool setLegacyAutoStartKind(const QString& kind, bool enabled, const QString& siteKey,
                            platform::UserDefaults& defaults) {
    if (kind != QLatin1String("dev") && kind != QLatin1String("vite")) return false;
    migrateDevServerAutoStartKeys(defaults);
    const DevServerAutoStartMode current = storedDevServerAutoStartMode(siteKey, defaults);
    const bool wasDisabled = legacyAutoStartDisabled(siteKey, defaults);
    defaults.set(QStringLiteral("devtools.autostart.") + kind + QLatin1Char('.') + siteKey, enabled);
    DevServerAutoStartMode next = current;
    if (legacyAutoStartDisabled(siteKey, defaults))
        next = DevServerAutoStartMode::off;
    else if (current == DevServerAutoStartMode::off && wasDisabled)
        next = DevServerAutoStartMode::followDefault;
    if (next == current) return false;
    storeDevServerAutoStartMode(next, siteKey, defaults);
    return true;
}

QSet<QString> reconcileWorkspaceAutoStart(const QSet<QString>& previousSites,
                                          const QMap<QString, QString>& parentBySite,
                                          platform::UserDefaults& defaults) {
    const QSet<QString> current(parentBySite.keyBegin(), parentBySite.keyEnd());
    const QSet<QString> removed = previousSites - current;
    const QSet<QString> added = current - previousSites;
    for (const QString& site : removed) {
        migrateDevServerAutoStartKeys(defaults);
        removeLegacyEntries(site, defaults);
        defaults.remove(devServerAutoStartSitePrefix + site);
    }
    for (const QString& site : added)
        setDevServerAutoStartMode(storedDevServerAutoStartMode(parentBySite.value(site), defaults), site, defaults);
    return removed + added;
}

QString md5Hex(const QString& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

}  // namespace plix

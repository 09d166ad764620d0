#include "app/studio/host/DevServerAutoStart.h"

#include <QRegularExpression>

#include "platform/defaults/UserDefaults.h"

namespace plix {

namespace {

const QString siteKeyPrefix = QStringLiteral("devtools.autostart.site.");
const QString migratedKey = QStringLiteral("devtools.autostart.migrated");

void migrateLegacyKeys(platform::UserDefaults& defaults) {
    if (defaults.boolean(migratedKey)) return;
    defaults.set(migratedKey, true);
    static const QRegularExpression legacy(QStringLiteral("^devtools\\.autostart\\.(dev|vite)\\.(.+)$"));
    for (const QString& key : defaults.keys()) {
        const auto match = legacy.match(key);
        if (!match.hasMatch()) continue;
        const QVariant value = defaults.object(key);
        if (value.typeId() == QMetaType::Bool && !value.toBool()) defaults.set(siteKeyPrefix + match.captured(2), QStringLiteral("off"));
        defaults.remove(key);
    }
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

DevServerAutoStartMode storedDevServerAutoStartMode(const QString& siteKey, platform::UserDefaults& defaults) {
    migrateLegacyKeys(defaults);
    const QString stored = defaults.string(siteKeyPrefix + siteKey).value_or(QString());
    if (stored == QLatin1String("on")) return DevServerAutoStartMode::on;
    if (stored == QLatin1String("off")) return DevServerAutoStartMode::off;
    return DevServerAutoStartMode::followDefault;
}

bool effectiveDevServerAutoStart(const QString& siteKey, platform::UserDefaults& defaults) {
    switch (storedDevServerAutoStartMode(siteKey, defaults)) {
        case DevServerAutoStartMode::on: return true;
        case DevServerAutoStartMode::off: return false;
        case DevServerAutoStartMode::followDefault: break;
    }
    return defaults.contains(devServerAutoStartDefaultKey) ? defaults.boolean(devServerAutoStartDefaultKey) : true;
}

void storeDevServerAutoStartMode(DevServerAutoStartMode mode, const QString& siteKey, platform::UserDefaults& defaults) {
    migrateLegacyKeys(defaults);
    defaults.remove(QStringLiteral("devtools.autostart.dev.") + siteKey);
    defaults.remove(QStringLiteral("devtools.autostart.vite.") + siteKey);
    if (mode == DevServerAutoStartMode::followDefault) defaults.remove(siteKeyPrefix + siteKey);
    else defaults.set(siteKeyPrefix + siteKey, devServerAutoStartRawValue(mode));
}

}  // namespace plix

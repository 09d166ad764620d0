#pragma once
// A site's choice of whether the Studio starts its dev command (or Vite and Tuln) when the site is opened: stored
// per site key under "devtools.autostart.site.", following "devtools.autostart.default" (true when absent) unless
// set. The per-kind keys of earlier versions ("devtools.autostart.dev.<key>", "devtools.autostart.vite.<key>")
// are folded into it once per defaults store. Every function takes the store it works on; none takes a lock, each
// single read or write of the store is atomic.
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

namespace platform {
class UserDefaults;
}

namespace plix {

enum class DevServerAutoStartMode { followDefault, on, off };

// What a stored change means for the running processes: the effective value went from on to off (disabled), or it
// is on and the stored choice changed (enabled).
enum class DevServerAutoStartChange { none, disabled, enabled };

// "default", "on", "off".
QString devServerAutoStartRawValue(DevServerAutoStartMode mode);
// The usage event of a site's choice changed in the Studio.
void trackAutostartSiteSet(DevServerAutoStartMode mode);
// Exactly those three texts, case-sensitive.
std::optional<DevServerAutoStartMode> devServerAutoStartModeFromRaw(const QString& raw);

inline const QString devServerAutoStartChangedNotification = QStringLiteral("PlixDevServerAutoStartChanged");
inline const QString devServerAutoStartDefaultKey = QStringLiteral("devtools.autostart.default");
inline const QString devServerAutoStartSitePrefix = QStringLiteral("devtools.autostart.site.");
inline const QString devServerAutoStartMigratedKey = QStringLiteral("devtools.autostart.migrated");

// The Bool under "devtools.autostart.default"; true when absent or of another type.
bool devServerAutoStartDefault(platform::UserDefaults& defaults);

// Once per store: a false legacy entry of a site becomes its choice "off"; every legacy entry goes.
void migrateDevServerAutoStartKeys(platform::UserDefaults& defaults);

// The stored choice of the key (migrating first): "on", "off", anything else or nothing following the default.
DevServerAutoStartMode storedDevServerAutoStartMode(const QString& siteKey, platform::UserDefaults& defaults);

// Whether the dev server starts for the key: the choice, or the default.
bool effectiveDevServerAutoStart(const QString& siteKey, platform::UserDefaults& defaults);

// Writes "on" or "off", or removes the entry for followDefault. No migration, no notification.
void storeDevServerAutoStartMode(DevServerAutoStartMode mode, const QString& siteKey, platform::UserDefaults& defaults);

// The one way a caller changes a site's choice: the legacy entries removed, the choice stored, and what it means.
DevServerAutoStartChange setDevServerAutoStartMode(DevServerAutoStartMode mode, const QString& siteKey,
                                                   platform::UserDefaults& defaults);

// The site's legacy dev or vite entry holds the Bool false.
bool legacyAutoStartDisabled(const QString& siteKey, platform::UserDefaults& defaults);

// The widget's older per-kind switch ("dev" or "vite"); whether the stored choice changed. Another kind writes
// nothing.
bool setLegacyAutoStartKind(const QString& kind, bool enabled, const QString& siteKey,
                            platform::UserDefaults& defaults);

// The workspace sites that came or went since previousSites: a gone one loses its three entries, a new one takes
// its parent's choice. Returns both sets together.
QSet<QString> reconcileWorkspaceAutoStart(const QSet<QString>& previousSites,
                                          const QMap<QString, QString>& parentBySite, platform::UserDefaults& defaults);

// 32 lower-case hexadecimal digits of the MD5 digest of the text's UTF-8 bytes.
QString md5Hex(const QString& text);

}  // namespace plix

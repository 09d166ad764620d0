#pragma once
// A site's choice of whether the Studio starts its dev command (or Vite and Tuln) when the site is opened: stored
// per site key under "devtools.autostart.site.", following "devtools.autostart.default" (true when absent) unless
// set. The per-tool keys of earlier versions are folded into it once per defaults store.
#include <QString>

namespace platform {
class UserDefaults;
}

namespace plix {

enum class DevServerAutoStartMode { followDefault, on, off };

// "default", "on", "off".
QString devServerAutoStartRawValue(DevServerAutoStartMode mode);

inline const QString devServerAutoStartChangedNotification = QStringLiteral("PlixDevServerAutoStartChanged");
inline const QString devServerAutoStartDefaultKey = QStringLiteral("devtools.autostart.default");

// The stored choice of the key: "on", "off", anything else or nothing following the default. Migrates the legacy
// keys first, once per store: a false "devtools.autostart.dev.<key>" or "devtools.autostart.vite.<key>" becomes
// "off" for the key, and every legacy key goes.
DevServerAutoStartMode storedDevServerAutoStartMode(const QString& siteKey, platform::UserDefaults& defaults);

// Whether the dev server starts for the key: the choice, or the application-wide default.
bool effectiveDevServerAutoStart(const QString& siteKey, platform::UserDefaults& defaults);

// Stores the choice for the key ("on", "off", removed for followDefault) with the key's legacy keys removed.
void storeDevServerAutoStartMode(DevServerAutoStartMode mode, const QString& siteKey, platform::UserDefaults& defaults);

}  // namespace plix

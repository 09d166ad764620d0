#include "app/shell/SettingsRouting.h"

namespace plix {

std::optional<SettingsNavigationLocation> settingsLocationFor(const QString& pane) {
    if (pane == QStringLiteral("sites")) return std::nullopt;
    if (pane == QStringLiteral("integrations"))
        return SettingsNavigationLocation{QStringLiteral("general"), GeneralSettingsDestination::integrations, {}, {}};
    if (pane == QStringLiteral("mails")) return SettingsNavigationLocation{featurePagesPane, {}, FeatureSettingsPage::mail, {}};
    if (pane == QStringLiteral("dumps")) return SettingsNavigationLocation{featurePagesPane, {}, FeatureSettingsPage::insights, {}};
    if (pane == QStringLiteral("debug")) return SettingsNavigationLocation{featurePagesPane, {}, FeatureSettingsPage::debugger, {}};
    const QString runtimes = QStringLiteral("runtimes");
    if (pane == runtimes) return SettingsNavigationLocation{runtimes, {}, {}, {}};
    if (pane == QStringLiteral("php")) return SettingsNavigationLocation{runtimes, {}, {}, RuntimeSettingsDestination::php};
    if (pane == QStringLiteral("rust")) return SettingsNavigationLocation{runtimes, {}, {}, RuntimeSettingsDestination::rust};
    if (pane == QStringLiteral("go")) return SettingsNavigationLocation{runtimes, {}, {}, RuntimeSettingsDestination::go};
    if (pane == QStringLiteral("nvm")) return SettingsNavigationLocation{runtimes, {}, {}, RuntimeSettingsDestination::node};
    return SettingsNavigationLocation{pane, {}, {}, {}};
}

}  // namespace plix

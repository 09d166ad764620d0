/*
 * Translates a pane name into a settings location through exact, case-sensitive comparisons, the
 * first match returning. A location names a pane and at most one destination within it, the other
 * fields staying {}.
 */
#include "app/shell/SettingsRouting.h"

namespace plix {

std::optional<SettingsNavigationLocation> settingsLocationFor(const QString& pane) {
    // The one name that yields no location, so a caller has to test the result before using it.
    if (pane == QStringLiteral("sites")) return std::nullopt;
    if (pane == QStringLiteral("integrations"))
        return SettingsNavigationLocation{QStringLiteral("general"), GeneralSettingsDestination::integrations, {}, {}};
    // The feature pages by their pane's name and by the destination's own ("mail", "dumps", "debugger").
    if (pane == QStringLiteral("mails") || pane == QStringLiteral("mail"))
        return SettingsNavigationLocation{featurePagesPane, {}, FeatureSettingsPage::mail, {}};
    if (pane == QStringLiteral("dumps"))
        return SettingsNavigationLocation{featurePagesPane, {}, FeatureSettingsPage::insights, {}};
    if (pane == QStringLiteral("debug") || pane == QStringLiteral("debugger"))
        return SettingsNavigationLocation{featurePagesPane, {}, FeatureSettingsPage::debugger, {}};
    const QString runtimes = QStringLiteral("runtimes");
    // The bare name opens the pane without choosing a runtime; the names below add one, as "nvm"
    // does with node.
    if (pane == runtimes) return SettingsNavigationLocation{runtimes, {}, {}, {}};
    if (pane == QStringLiteral("php"))
        return SettingsNavigationLocation{runtimes, {}, {}, RuntimeSettingsDestination::php};
    if (pane == QStringLiteral("rust"))
        return SettingsNavigationLocation{runtimes, {}, {}, RuntimeSettingsDestination::rust};
    if (pane == QStringLiteral("go"))
        return SettingsNavigationLocation{runtimes, {}, {}, RuntimeSettingsDestination::go};
    if (pane == QStringLiteral("nvm"))
        return SettingsNavigationLocation{runtimes, {}, {}, RuntimeSettingsDestination::node};
    // Other names, an empty one included, pass through as the pane itself: "general" gives
    // {"general", {}, {}, {}}, and an unknown name still gives a location.
    return SettingsNavigationLocation{pane, {}, {}, {}};
}

}  // namespace plix

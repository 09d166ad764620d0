#include "app/shell/SettingsRouting.h"

namespace plix {

QStringList settingsPanes() {
    return {QStringLiteral("general"), QStringLiteral("runtimes"), QStringLiteral("ai"),      QStringLiteral("ravlin"),
            QStringLiteral("mails"),   QStringLiteral("dumps"),    QStringLiteral("debug"),   QStringLiteral("services"),
            featurePagesPane,          QStringLiteral("shortcut"), QStringLiteral("advanced"), QStringLiteral("about")};
}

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

void SettingsNavigationHistory::navigate(const SettingsNavigationLocation& location) {
    if (position_ >= 0 && entries_[position_] == location) return;
    entries_.resize(position_ + 1);
    entries_.append(location);
    position_ = entries_.size() - 1;
}

std::optional<SettingsNavigationLocation> SettingsNavigationHistory::back() {
    if (position_ <= 0) return std::nullopt;
    return entries_[--position_];
}

std::optional<SettingsNavigationLocation> SettingsNavigationHistory::forward() {
    if (position_ + 1 >= entries_.size()) return std::nullopt;
    return entries_[++position_];
}

}  // namespace plix

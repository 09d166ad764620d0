#pragma once
// A place in the settings window: a pane and, for the panes that have them, the sub-page shown inside it.
#include <QString>

#include <optional>

namespace plix {

enum class GeneralSettingsDestination { integrations };
enum class FeatureSettingsPage { mail, insights, debugger };
enum class RuntimeSettingsDestination { php, rust, go, node };

// The pane that hosts the Mail, Insights and Debugger pages.
inline const QString featurePagesPane = QStringLiteral("features");

struct SettingsNavigationLocation {
    QString pane;
    std::optional<GeneralSettingsDestination> general;
    std::optional<FeatureSettingsPage> feature;
    std::optional<RuntimeSettingsDestination> runtime;
    bool operator==(const SettingsNavigationLocation&) const = default;
};

}  // namespace plix

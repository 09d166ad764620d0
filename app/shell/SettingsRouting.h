#pragma once
// Where a request for a place in the settings leads: the pane and the destinations inside it, and the
// navigation history those requests are recorded in.
#include <QList>
#include <QString>
#include <QStringList>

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

// The panes of the settings window in their order.
QStringList settingsPanes();

// The location a pane text leads to; "sites" is no settings place and gives none.
std::optional<SettingsNavigationLocation> settingsLocationFor(const QString& pane);

// Back and forward through the places visited. While a step is replayed, isApplying is set, so that the request
// the replay makes is not recorded again.
class SettingsNavigationHistory {
public:
    void navigate(const SettingsNavigationLocation& location);
    std::optional<SettingsNavigationLocation> back();
    std::optional<SettingsNavigationLocation> forward();
    bool isApplying() const { return applying_; }
    void setApplying(bool applying) { applying_ = applying; }
    const QList<SettingsNavigationLocation>& entries() const { return entries_; }
    qsizetype position() const { return position_; }

private:
    QList<SettingsNavigationLocation> entries_;
    qsizetype position_ = -1;
    bool applying_ = false;
};

}  // namespace plix

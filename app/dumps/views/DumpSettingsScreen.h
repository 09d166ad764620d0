#pragma once
// Settings → Insights: one sentence on what the Insights window captures, the runtime-context row that leads to
// the AI settings, the documentation button and "Show Insights". The runtime-context switch itself lives in the
// AI pane (RuntimeContextSettingsRow).
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <functional>

#include "app/settings/SettingsNavigationLocation.h"
#include "app/onboarding/pieces/WhatsNewComponents.h"
#include "platform/ui/SettingsNavigator.h"

namespace plix {

class AppState;
struct SettingsPane;

// The fixed address of the row's link, which opens the Insights window.
inline const QString runtimeContextWindowURL = QStringLiteral("plix-runtime-context://open-window");

class DumpSettingsContent : public QWidget {
    Q_OBJECT
public:
    // settings opens the AI pane from "AI Settings…".
    explicit DumpSettingsContent(platform::ui::SettingsNavigator& settings, QWidget* parent = nullptr);
    QPushButton* aiSettingsButton() const { return aiSettings_; }
    QPushButton* learnButton() const { return learn_; }
    QPushButton* showInsightsButton() const { return showInsights_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QPushButton *aiSettings_, *learn_, *showInsights_;
};

// The Insights page; shown in its own pane ("dumps") or as the Insights page of the feature pages.
QWidget* makeDumpSettingsScreen(AppState& appState, platform::ui::SettingsNavigator& settings,
                                const QString& activeItem, const SettingsNavigationLocation& location);
// The pane "dumps": title "Insights".
SettingsPane makeInsightsSettingsPane(platform::ui::SettingsNavigator& settings);

class RuntimeContextSettingsRow : public QWidget {
    Q_OBJECT
public:
    explicit RuntimeContextSettingsRow(AppState& appState, QWidget* parent = nullptr);
    WhatsNewSwitch* captureSwitch() const { return capture_; }
    WhatsNewSwitch* commandLineSwitch() const { return cli_; }
    QWidget* commandLineLine() const { return cliLine_; }
    QLabel* description() const { return description_; }
    // The description's links: the row's own opens the Insights window; any other goes to the desktop.
    static bool handleRuntimeContextLink(const QString& url);

private:
    void refresh();
    AppState& appState_;
    WhatsNewSwitch *capture_, *cli_;
    QWidget* cliLine_;
    QLabel* description_;
};

// The feature pages' pane with its Insights page shown when the settings navigation leads there, the pane's own
// page otherwise.
SettingsPane withFeatureInsightsPage(SettingsPane features, platform::ui::SettingsNavigator& settings);

}  // namespace plix

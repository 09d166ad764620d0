#pragma once
// Settings → AI: the Studio switch and everything around the coding agents. The page holds almost no state: each
// switch shows and sets a field of AppState (whose handlers do the work) or a user default, and the rows that
// only matter while the Studio is on leave the page, with their dividers, while it is off. Each row carries its
// search anchor.
#include <QList>
#include <QPointer>
#include <QWidget>

#include "app/settings/SettingsSearchAnchor.h"
#include "app/studio/ai/views/StudioSwitch.h"
#include "app/base/RequiredFunction.h"

class QLabel;
class QProgressBar;

namespace plix {

class WhatsNewSwitch;

class AppState;
class McpRegistration;
class StudioClientSteps;
struct SettingsPane;

namespace ai {
class AIProvidersView;
}

// "Use Plix in your coding agents (MCP)": on while any agent has the server registered globally; a spinner while
// the command-line tool installs or uninstalls, and its error text below in red.
class McpSettingsRow : public QWidget {
    Q_OBJECT
public:
    explicit McpSettingsRow(McpRegistration& registration, QWidget* parent = nullptr);
    WhatsNewSwitch* toggle() const { return switch_; }
    QProgressBar* spinner() const { return spinner_; }
    QLabel* errorLine() const { return error_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    McpRegistration& registration_;
    WhatsNewSwitch* switch_;
    QProgressBar* spinner_;
    QLabel* error_;
};

// "Plix Studio": the Studio switch of the settings.
// What the AI pane asks of the Studio host: the models again after a provider change, and the work running now; and
// of the Studio switch's clients: the tool updater started or stopped with its switch.
struct AIPaneParts {
    plix::RequiredFunction<void()> refreshStudioModels;
    StudioSwitch::RunningWork runningWork;
    // Whether this system can dictate, asked now (it takes a moment): the dictation row shows only then.
    plix::RequiredFunction<bool()> dictationAvailable;
    StudioClientSteps& studioClients;
};

class StudioSettingsRow : public QWidget {
    Q_OBJECT
public:
    explicit StudioSettingsRow(StudioSwitch::RunningWork runningWork, QWidget* parent = nullptr);
    StudioSwitch* studioSwitch() const { return switch_; }

private:
    StudioSwitch* switch_;
};

class AIScreen : public QWidget {
    Q_OBJECT
public:
    AIScreen(AppState& appState, AIPaneParts parts, QWidget* parent = nullptr);

    // The row of an anchor, or none while it is not on the page.
    QWidget* row(SettingsSearchAnchor anchor) const;
    bool isShown(SettingsSearchAnchor anchor) const;
    WhatsNewSwitch* badgeSwitch() const { return badge_; }
    WhatsNewSwitch* autoStartSwitch() const { return autoStart_; }
    WhatsNewSwitch* notificationSwitch() const { return notifications_; }
    WhatsNewSwitch* toolUpdateSwitch() const { return toolUpdates_; }
    WhatsNewSwitch* freeModelsSwitch() const { return freeModels_; }
    bool keepToolsUpdated() const { return keepToolsUpdated_; }
    ai::AIProvidersView* providersView() const { return providers_; }
    QWidget* providersPanel() const { return providersPanel_; }
    // The dividers of the main panel that show now.
    int shownDividers() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void setKeepToolsUpdated(bool on);

    AppState& appState_;
    const AIPaneParts parts_;
    bool keepToolsUpdated_;
    struct Row {
        SettingsSearchAnchor anchor;
        QWidget* anchored;
        QWidget* divider;  // before it; none for the first
        bool studioOnly;
    };
    QList<Row> rows_;
    WhatsNewSwitch *badge_, *autoStart_, *notifications_, *toolUpdates_, *freeModels_;
    QWidget* mainPanel_;
    QWidget* providersPanel_ = nullptr;
    ai::AIProvidersView* providers_ = nullptr;  // in the providers panel
    QWidget* providersSlot_;
};

// The page in its frame, and the pane "ai" of the settings window.
QWidget* makeAISettingsScreen(const AIPaneParts& parts);
SettingsPane makeAISettingsPane(AIPaneParts parts);

}  // namespace plix

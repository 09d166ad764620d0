#pragma once
// The scrolling content of one site's inspector and the owner of its view state: the site's preview across the
// top (9/16 of the column's width high), then the site's sections in their fixed order and the button that
// unlinks or deletes the site. The state lives as long as the view, that is while the site stays selected.
#include <QHash>
#include <QMap>
#include <QFrame>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "app/integrations/CloudDeployController.h"
#include "app/services/DatabaseCredentials.h"
#include "platform/ui/SettingsNavigator.h"

class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace plix {

class AgentActivityStore;
class InspectorDeployControls;
enum class InspectorQuickAction;
class AppState;
class DevtoolsOrchestrator;
class McpRegistration;
class ModelPickerStore;
class RavlinShareController;
class SitePreviewView;
class SiteWorkspacesStore;
class SitesViewModel;
class TessikSite;

// The provider last chosen per site folder, for this run of the application only.
QHash<QString, DeployProvider>& rememberedDeployProviders();

class SiteInspectorGeneralView : public QWidget {
    Q_OBJECT
public:
    // What the sections share of the inspector's state, with their values when the view is made.
    struct State {
        bool showDeployPopover = false;
        std::optional<DeployProvider> chosenDeployProvider;
        bool deploymentExpanded = false;
        bool ostrelConfirmVisible = false;
        QString selectedOstrelDomain;
        int deploymentScrollRequest = 0;
        bool showSharePopover = false;
        QString aiPrompt;
        bool aiPromptFocused = false;
        bool aiRunInWorkspace = false;
        std::optional<QString> aiFeedback;
        QUuid aiFeedbackID = QUuid::createUuid();
        QString aiWorkspaceDatabase;  // user default "workspaceDatabaseMode"
        QString selectedModel;  // aiAssistant.defaultModel of the configuration file
        std::optional<DatabaseCredentials> databaseCredentials;
    };

    // Where the inspector's actions leave the application; tests catch them here.
    struct Handlers {
        std::function<void(const QUrl&)> openUrl;  // the default browser
        std::function<void(const QString& path)> revealInFinder;  // the file viewer, the item selected
        std::function<void(const QString& event, const QMap<QString, QString>& properties)> track;
    };
    static Handlers& handlers();

    SiteInspectorGeneralView(std::shared_ptr<TessikSite> site, SitesViewModel& viewModel,
                             platform::ui::SettingsNavigator& settings, DevtoolsOrchestrator& studio,
                             QWidget* parent = nullptr);
    ~SiteInspectorGeneralView() override;

    const std::shared_ptr<TessikSite>& site() const { return site_; }
    // The same site, listed anew: the sections are rebuilt from it, the state stays.
    void setSite(std::shared_ptr<TessikSite> site);
    State& state() { return state_; }

    SitesViewModel& viewModel() const { return viewModel_; }
    // What the sections lead to the settings panes with.
    platform::ui::SettingsNavigator& settingsNavigator() const { return settings_; }
    // The Studio host the prompt, the Studio section and the workspaces reach.
    DevtoolsOrchestrator& studio() const { return studio_; }
    AppState& appState() const { return appState_; }
    AgentActivityStore& agentActivity() const { return agentActivity_; }
    RavlinShareController& shareController() const { return shareController_; }
    ModelPickerStore& modelStore() const { return modelStore_; }
    McpRegistration& mcpRegistration() const { return mcpRegistration_; }
    OstrelDeployController& ostrelController() const { return ostrelController_; }
    // Made on first use and kept as long as the view.
    CloudDeployController& deployController();
    SiteWorkspacesStore& workspaceStore();
    bool hasDeployController() const { return deployController_ != nullptr; }
    bool hasWorkspaceStore() const { return workspaceStore_ != nullptr; }

    QWidget* previewHeader() const { return header_; }
    SitePreviewView* preview() const { return preview_; }
    QWidget* sectionStack() const { return stack_; }
    QPushButton* deleteButton() const { return delete_; }
    QScrollArea* scrollArea() const { return scroll_; }
    // Scrolls the general block (scroll identity "deployment") to the top.
    void requestDeploymentScroll();

    // The general block's actions.
    void openInBrowser();
    void copyURL();
    void share();
    void revealInFinder(const QString& path);
    bool isQuickActionAvailable(InspectorQuickAction action) const;
    void performQuickAction(InspectorQuickAction action);
    QPushButton* shareButton() const { return share_; }
    InspectorDeployControls* deployControls() const { return deploy_; }
    // The open share popover, none while closed.
    QFrame* sharePopover() const { return sharePopover_; }

    // The wait before the prompt field takes the focus when the view comes on screen.
    static inline int promptFocusDelayMs = 300;

signals:
    // The prompt field should take the keyboard focus.
    void promptFocusRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildSections();
    QWidget* makeGeneralBlock();
    QWidget* makeFolderRow(const QString& path, const QString& label, QWidget* parent);
    void updateShareButton();
    // The popover on the site's share controller, started unless it runs already.
    void presentShare();
    void syncSharePopover();
    void pressDelete();
    void scrollToDeployment();

    std::shared_ptr<TessikSite> site_;
    SitesViewModel& viewModel_;
    platform::ui::SettingsNavigator& settings_;
    DevtoolsOrchestrator& studio_;
    AppState& appState_;
    AgentActivityStore& agentActivity_;
    RavlinShareController& shareController_;
    ModelPickerStore& modelStore_;
    // The models' link stays open while a view offers them.
    std::shared_ptr<void> modelWatch_;
    McpRegistration& mcpRegistration_;
    OstrelDeployController& ostrelController_;
    std::unique_ptr<CloudDeployController> deployController_;
    std::unique_ptr<SiteWorkspacesStore> workspaceStore_;
    State state_;

    QScrollArea* scroll_;
    QWidget* header_;
    SitePreviewView* preview_ = nullptr;
    QWidget* stack_;
    QVBoxLayout* stackLayout_;
    QPushButton* delete_ = nullptr;
    QPushButton* share_ = nullptr;
    InspectorDeployControls* deploy_ = nullptr;
    QPointer<QFrame> sharePopover_;
};

}  // namespace plix

#pragma once
// The Ostrel panel of one site: connect an account, link the site (the detected one or through the account,
// organisation, server and site pickers), confirm a deployment, follow it, open its log, unlink. It keeps only the
// values of one presentation; the lasting state is the site's OstrelDeployController, and every render picks one
// of seven screens from the two. It never closes itself: it asks its caller through onClose.
#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/integrations/DeployControllers.h"
#include "platform/ui/SettingsNavigator.h"

class QComboBox;
class QPushButton;
class QVBoxLayout;

namespace plix {

enum class OstrelManageIntent { linkChoice, linkFlow, unlink };

enum class OstrelPopoverScreen {
    deploymentStatus,
    deployConfirmation,
    connectAccount,
    manualLink,
    linkedSite,
    detectedSite,
    linkOptions
};

class OstrelDeployPopover : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> onClose;
        std::function<void()> onDeployStarted;
        std::function<void(const QString& domain)> onShowDeploymentInformation;
    };
    // Opening a web address; tests put a stand-in here.
    static inline std::function<void(const QUrl&)> openURL;

    // settings brings Settings → Integrations up to reconnect the account.
    OstrelDeployPopover(OstrelDeployController& controller, platform::ui::SettingsNavigator& settings,
                        bool confirmDeploy, const std::optional<QString>& selectedDomain,
                        std::optional<OstrelManageIntent> manageIntent, Actions actions, QWidget* parent = nullptr);

    OstrelPopoverScreen currentScreen() const;
    std::optional<OstrelRemoteLink> activeLink() const;
    std::optional<OstrelRemoteLink> currentLink() const;
    void reconcileActiveDomain();
    void handleAppear();

    // The controls' actions.
    void startConnect();
    void refreshAfterConnect();
    void deployActiveLink();
    void unlinkSite(const OstrelRemoteLink& link);
    void showDeploymentInformation();
    void acceptDetectedSite(const DetectedOstrelSite& site);
    void detectAutomatically();
    void openDeploymentLog();
    void finishDeployment();
    void setManualMode(bool on);

    // The manual link flow.
    void beginLinkFlow();
    std::shared_ptr<Integration> selectedAccount() const;
    void loadOrganizations();
    void loadServers();
    void loadSites();
    void applyLoadFailure(const std::optional<OstrelError>& error, const QString& stepText);
    void linkSelectedSite();
    void reconnectInSettings();
    // The pickers: a choice equal to the current one does nothing.
    void chooseAccount(const QUuid& id);
    void chooseOrganization(const QString& slug);
    void chooseServer(std::optional<qint64> id);
    void chooseSite(std::optional<qint64> id);

    const QString& activeDomain() const { return activeDomain_; }
    bool manualMode() const { return manualMode_; }
    bool connecting() const { return connecting_; }
    // Why the last sign-in this popover began failed; cleared by the next one.
    const std::optional<QString>& connectError() const { return connectError_; }
    bool detectionRequested() const { return detectionRequested_; }
    const IntegrationList& accounts() const { return accounts_; }
    const QList<OstrelOrganization>& organizations() const { return organizations_; }
    const QList<OstrelServer>& servers() const { return servers_; }
    const QList<OstrelSiteOption>& sites() const { return sites_; }
    const std::optional<QUuid>& selectedAccountId() const { return selectedAccountId_; }
    const QString& selectedOrgSlug() const { return selectedOrgSlug_; }
    std::optional<qint64> selectedServerId() const { return selectedServerId_; }
    std::optional<qint64> selectedSiteId() const { return selectedSiteId_; }
    bool linkLoading() const { return linkLoading_; }
    const std::optional<QString>& linkError() const { return linkError_; }
    bool needsReconnect() const { return needsReconnect_; }

    // Builds the screen now (renders are otherwise coalesced on the next turn of the event loop).
    void render();
    // The button or picker with that text or name on the shown screen, for tests and the desktop run.
    QPushButton* button(const QString& text) const;
    QComboBox* picker(const QString& name) const;
    static QString screenName(OstrelPopoverScreen screen);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void scheduleRender();
    void controllerChanged();
    void signInFailed(const QString& reason);
    QWidget* buildScreen(OstrelPopoverScreen screen);
    QWidget* buildManualLink();
    void buildDeploymentStatus(QWidget* page, QVBoxLayout* column);
    void buildDeployConfirmation(QWidget* page, QVBoxLayout* column);
    void buildConnectAccount(QWidget* page, QVBoxLayout* column);
    void buildLinkedSite(QWidget* page, QVBoxLayout* column);
    void buildDetectedSite(QWidget* page, QVBoxLayout* column);
    void buildLinkOptions(QWidget* page, QVBoxLayout* column);

    OstrelDeployController& controller_;
    platform::ui::SettingsNavigator& settings_;
    bool confirmDeploy_;
    std::optional<QString> selectedDomain_;
    std::optional<OstrelManageIntent> manageIntent_;
    Actions actions_;

    QString activeDomain_;
    bool manualMode_ = false;
    bool connecting_ = false;
    std::optional<QString> connectError_;
    bool detectionRequested_ = false;
    IntegrationList accounts_;
    QList<OstrelOrganization> organizations_;
    QList<OstrelServer> servers_;
    QList<OstrelSiteOption> sites_;
    std::optional<QUuid> selectedAccountId_;
    QString selectedOrgSlug_;
    std::optional<qint64> selectedServerId_;
    std::optional<qint64> selectedSiteId_;
    bool linkLoading_ = false;
    std::optional<QString> linkError_;
    bool needsReconnect_ = false;

    bool appeared_ = false;
    std::optional<OstrelPopoverScreen> shownScreen_;
    bool renderPending_ = false;
    bool wasConnected_ = false;
    QList<OstrelRemoteLink> seenLinks_;
    QVBoxLayout* frame_;
    QPointer<QWidget> screen_;
};

}  // namespace plix

#pragma once
// The end of the inspector's general block: one deploy button for the service that applies to the site, the switch
// between the two services when both are connected, the popover through which the service's dialog runs, and the
// collapsible "Deployment" area once the site is linked.
#include <QList>
#include <QFrame>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

#include "app/integrations/CloudDeployController.h"
#include "app/integrations/views/SiteDeploymentSection.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace plix {

class InspectorDisclosureHeading;
class SiteInspectorGeneralView;

// What the inspector reads of the two controllers.
struct DeployState {
    bool cloudConnected = false;
    bool cloudLinked = false;
    QString cloudDeployedURL;
    DeployPhase cloudPhase = DeployPhase::idle;
    bool cloudHasLink = false;
    std::optional<QString> cloudLinkSummary;
    bool ostrelConnected = false;
    QList<OstrelRemoteLink> ostrelLinks;
    DeployPhase ostrelPhase = DeployPhase::idle;

    static DeployState of(const CloudDeployController& cloud, const OstrelDeployController& ostrel);
    bool cloudIsConnected() const;
    bool ostrelIsConnected() const;
    bool hasDeployment() const;
    // The site is linked to a service: the deploy button takes the prominent style.
    bool isLinked() const { return cloudHasLink || !ostrelLinks.isEmpty(); }
};

DeployProvider activeDeployProvider(const DeployState& state, std::optional<DeployProvider> chosen);
QString deployButtonTitle(DeployProvider provider, const DeployState& state);
std::optional<QString> deploymentSummary(DeployProvider provider, const DeployState& state,
                                         const QString& selectedOstrelDomain);

class InspectorDeployControls : public QWidget {
    Q_OBJECT
public:
    InspectorDeployControls(SiteInspectorGeneralView& general, QWidget* parent = nullptr);

    DeployState deployState() const;
    DeployProvider activeProvider() const;
    void deploy();
    void chooseDeployProvider(DeployProvider provider);
    void showDeploymentInformation(const QString& domain);
    void setDeploymentExpanded(bool expanded);

    QPushButton* deployButton() const { return button_; }
    QWidget* providerSwitch() const { return switch_; }
    QWidget* deploymentArea() const { return area_; }
    QLabel* summaryLabel() const { return summary_; }
    // The expanded area's section, none while collapsed.
    SiteDeploymentSection* deploymentSection() const { return section_; }
    // The open popover's content, none while closed.
    QWidget* popoverContent() const;
    // Whether the button is drawn prominent (linked) rather than with a capsule border.
    bool prominent() const { return prominent_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    void syncPopover();
    void closePopover();
    SiteInspectorGeneralView& general_;
    QVBoxLayout* column_;
    QPushButton* button_ = nullptr;
    QWidget* switch_ = nullptr;
    QWidget* area_ = nullptr;
    QLabel* summary_ = nullptr;
    QPointer<QFrame> popover_;
    QPointer<SiteDeploymentSection> section_;
    bool prominent_ = false;
};

}  // namespace plix

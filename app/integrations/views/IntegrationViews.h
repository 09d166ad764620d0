#pragma once
// The views the site inspector shows of deployment: the deployment services'
// popovers, the switch between the two services and the deployment details. They show their controller's state;
// the services' own sign-in and deployment dialogs come with their integrations.
#include <QFrame>
#include <QString>
#include <QWidget>

#include <functional>

#include "app/integrations/DeployControllers.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace plix {

class DeployProviderSwitch : public QWidget {
    Q_OBJECT
public:
    DeployProviderSwitch(DeployProvider active, std::function<void(DeployProvider)> select, QWidget* parent = nullptr);
    QPushButton* button(DeployProvider provider) const;

private:
    QPushButton* cloud_;
    QPushButton* ostrel_;
};

class CloudDeployPopover : public QWidget {
    Q_OBJECT
public:
    // The raw-output switch is the caller's flag (user default "cloudDeployShowRawOutput").
    CloudDeployPopover(CloudDeployController& controller, std::function<bool()> showRawOutput,
                       std::function<void(bool)> setShowRawOutput, std::function<void()> dismiss, QWidget* parent = nullptr);
    QString statusText() const;

private:
    void refresh();
    CloudDeployController& controller_;
    QLabel* status_;
};

class OstrelDeployPopover : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> onClose;
        std::function<void()> onDeployStarted;
        std::function<void(const QString& domain)> onShowDeploymentInformation;
    };
    OstrelDeployPopover(OstrelDeployController& controller, bool confirmDeploy, const QString& selectedDomain, Actions actions,
                        QWidget* parent = nullptr);
    QString statusText() const;

private:
    QLabel* status_;
};

class SiteDeploymentSection : public QWidget {
    Q_OBJECT
public:
    SiteDeploymentSection(CloudDeployController& cloud, OstrelDeployController& ostrel, DeployProvider provider,
                          const QString& selectedDomain, QWidget* parent = nullptr);
};

// The service's colour (sRGB, opacity 1).
QColor deployBrandColor(DeployProvider provider);
// The service's template artwork, "SmallOstrelIcon" or "QuandorCloudIcon", in the colour.
QPixmap deployProviderIcon(DeployProvider provider, int size, const QColor& color);

}  // namespace plix

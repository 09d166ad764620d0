#pragma once
// The views the site inspector shows of deployment: the Ostrel popover, the switch between the two services and
// the deployment details (the cloud popover is CloudDeployPopover). They show their controller's state.
#include <QFrame>
#include <QString>
#include <QWidget>

#include <functional>

#include "app/integrations/CloudDeployController.h"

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

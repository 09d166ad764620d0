#pragma once
// The switch between the two deployment services and their artwork (the popovers are CloudDeployPopover and
// OstrelDeployPopover, the details SiteDeploymentSection).
#include <QFrame>
#include <QString>
#include <QWidget>

#include <functional>

#include "app/integrations/CloudDeployController.h"

class QPushButton;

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

// The service's colour (sRGB, opacity 1).
QColor deployBrandColor(DeployProvider provider);
// The service's template artwork, "SmallOstrelIcon" or "QuandorCloudIcon", in the colour.
QPixmap deployProviderIcon(DeployProvider provider, int size, const QColor& color);

}  // namespace plix

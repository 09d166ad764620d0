/*
 * Builds a row of two checkable icon buttons, one per deployment service, and supplies the colour
 * and icon by which each service is shown. The constructor marks the active service, and a click
 * hands the service of that button to the given callback; the switch keeps no selection of its own
 * beyond the checked state of its buttons.
 */
#include "app/integrations/views/IntegrationViews.h"

#include <QHBoxLayout>
#include <QPushButton>

#include "platform/ui/TemplateImage.h"

namespace plix {

QColor deployBrandColor(DeployProvider provider) {
    return provider == DeployProvider::ostrel ? QColor::fromRgbF(0.10f, 0.71f, 0.62f)
                                              : QColor::fromRgbF(0.f, 0.34f, 1.f);
}

QPixmap deployProviderIcon(DeployProvider provider, int size, const QColor& color) {
    const QString path = provider == DeployProvider::ostrel ? QStringLiteral(":/inspector/SmallOstrelIcon.svg")
                                                            : QStringLiteral(":/inspector/QuandorCloudIcon.svg");
    return platform::ui::templateImage(path, size, color, 2);
}

DeployProviderSwitch::DeployProviderSwitch(DeployProvider active, std::function<void(DeployProvider)> select,
                                           QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("DeployProviderSwitch"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto make = [&](DeployProvider provider, const QString& help) {
        auto* button = new QPushButton(this);
        // Must come before setChecked, which has no effect on a button that is not checkable.
        button->setCheckable(true);
        button->setChecked(provider == active);
        button->setIcon(QIcon(deployProviderIcon(provider, 14, deployBrandColor(provider))));
        button->setToolTip(help);
        button->setFixedSize(30, 30);
        // Callback and provider are captured by value, since the connection outlives the
        // constructor's arguments.
        connect(button, &QPushButton::clicked, this, [select, provider] { select(provider); });
        row->addWidget(button);
        return button;
    };
    cloud_ = make(DeployProvider::cloud, QStringLiteral("Quandor Cloud"));
    ostrel_ = make(DeployProvider::ostrel, QStringLiteral("Quandor Ostrel"));
}

QPushButton* DeployProviderSwitch::button(DeployProvider provider) const {
    return provider == DeployProvider::ostrel ? ostrel_ : cloud_;
}

}  // namespace plix

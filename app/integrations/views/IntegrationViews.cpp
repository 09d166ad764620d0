#include "app/integrations/views/IntegrationViews.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ui/TemplateImage.h"

namespace plix {

namespace {

QLabel* caption(const QString& text, QWidget* parent, bool headline = false) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(headline ? 13 : 11);
    if (headline) font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

QHBoxLayout* buttonRow(QVBoxLayout* column) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    column->addLayout(row);
    return row;
}

QString phaseText(DeployPhase phase) {
    switch (phase) {
        case DeployPhase::connecting: return QStringLiteral("Signing in…");
        case DeployPhase::deploying: return QStringLiteral("Deploying…");
        case DeployPhase::finished: return QStringLiteral("Deployed.");
        case DeployPhase::failed: return QStringLiteral("The deployment failed.");
        case DeployPhase::idle: break;
    }
    return {};
}

}  // namespace

QColor deployBrandColor(DeployProvider provider) {
    return provider == DeployProvider::ostrel ? QColor::fromRgbF(0.10f, 0.71f, 0.62f) : QColor::fromRgbF(0.f, 0.34f, 1.f);
}

QPixmap deployProviderIcon(DeployProvider provider, int size, const QColor& color) {
    const QString path = provider == DeployProvider::ostrel ? QStringLiteral(":/inspector/SmallOstrelIcon.svg")
                                                            : QStringLiteral(":/inspector/QuandorCloudIcon.svg");
    return platform::ui::templateImage(path, size, color, 2);
}

DeployProviderSwitch::DeployProviderSwitch(DeployProvider active, std::function<void(DeployProvider)> select, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("DeployProviderSwitch"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto make = [&](DeployProvider provider, const QString& help) {
        auto* button = new QPushButton(this);
        button->setCheckable(true);
        button->setChecked(provider == active);
        button->setIcon(QIcon(deployProviderIcon(provider, 14, deployBrandColor(provider))));
        button->setToolTip(help);
        button->setFixedSize(30, 30);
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

OstrelDeployPopover::OstrelDeployPopover(OstrelDeployController& controller, bool confirmDeploy, const QString& selectedDomain,
                                         Actions actions, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("OstrelDeployPopover"));
    setMinimumWidth(320);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(8);
    column->addWidget(caption(QStringLiteral("Quandor Ostrel"), this, true));
    QString text = phaseText(controller.phase());
    if (text.isEmpty()) {
        if (controller.links().isEmpty())
            text = controller.connected() ? QStringLiteral("This site is not linked to an Ostrel site yet.")
                                          : QStringLiteral("No Ostrel account is connected.");
        else if (confirmDeploy)
            text = QStringLiteral("Deploy %1?").arg(selectedDomain.isEmpty() ? controller.links().first().siteDomain : selectedDomain);
    }
    status_ = caption(text, this);
    column->addWidget(status_);
    for (const OstrelRemoteLink& link : controller.links()) {
        auto* button = new QPushButton(link.siteDomain, this);
        button->setFlat(true);
        connect(button, &QPushButton::clicked, this, [show = actions.onShowDeploymentInformation, domain = link.siteDomain] {
            if (show) show(domain);
        });
        column->addWidget(button);
    }
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    connect(close, &QPushButton::clicked, this, [onClose = actions.onClose] {
        if (onClose) onClose();
    });
    buttonRow(column)->addWidget(close);
}

QString OstrelDeployPopover::statusText() const { return status_->text(); }

SiteDeploymentSection::SiteDeploymentSection(CloudDeployController& cloud, OstrelDeployController& ostrel, DeployProvider provider,
                                             const QString& selectedDomain, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("SiteDeploymentSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    if (provider == DeployProvider::cloud) {
        if (const auto summary = cloud.linkSummary()) column->addWidget(caption(QStringLiteral("Application: ") + *summary, this));
        if (!cloud.deployedURL().isEmpty()) column->addWidget(caption(QStringLiteral("URL: ") + cloud.deployedURL(), this));
        if (const QString phase = phaseText(cloud.phase()); !phase.isEmpty()) column->addWidget(caption(phase, this));
    } else {
        for (const OstrelRemoteLink& link : ostrel.links())
            column->addWidget(caption((link.siteDomain == selectedDomain ? QStringLiteral("● ") : QStringLiteral("○ ")) + link.siteDomain, this));
        if (const QString phase = phaseText(ostrel.phase()); !phase.isEmpty()) column->addWidget(caption(phase, this));
    }
}

}  // namespace plix

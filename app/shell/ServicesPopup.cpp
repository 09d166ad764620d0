#include "app/shell/ServicesPopup.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/foundation/ResourceFiles.h"
#include "app/services/ServicesManager.h"
#include "app/sites/TessikSiteLoader.h"

namespace plix {

namespace {

void clear(QVBoxLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

QString stateColour(ServiceStatus status) {
    switch (status) {
        case ServiceStatus::active: return QStringLiteral("#2e9d45");
        case ServiceStatus::error: return QStringLiteral("#d33a2c");
        case ServiceStatus::inactive: break;
    }
    return QStringLiteral("#8a8a8a");
}

}  // namespace

ServicesPopup::ServicesPopup(ServicesManager& manager, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint), manager_(manager) {
    setObjectName(QStringLiteral("ServicesPopup"));
    setWindowTitle(QStringLiteral("Plix"));
    auto* layout = new QVBoxLayout(this);
    auto* servicesTitle = new QLabel(QStringLiteral("<b>Services</b>"), this);
    layout->addWidget(servicesTitle);
    services_ = new QVBoxLayout;
    layout->addLayout(services_);
    layout->addWidget(new QLabel(QStringLiteral("<b>Sites</b>"), this));
    sites_ = new QVBoxLayout;
    layout->addLayout(sites_);
    layout->addStretch();
    connect(&manager_, &ServicesManager::servicesChanged, this, &ServicesPopup::refresh);
    refresh();
}

void ServicesPopup::refresh() {
    clear(services_);
    for (Service* service : manager_.services()) {
        if (!service->isVisible()) continue;
        auto* row = new QLabel(this);
        auto paint = [row, service] {
            row->setText(QStringLiteral("<span style='color:%1'>●</span> %2: %3")
                             .arg(stateColour(service->status()), service->name.toHtmlEscaped(),
                                  statusText(service->status())));
            row->setProperty("line", service->name + QStringLiteral(": ") + statusText(service->status()));
        };
        paint();
        connect(service, &Service::statusChanged, row, [this, row, service, paint] {
            paint();
            if (isVisible()) printLine(QStringLiteral("[window] ServicesPopup row: ") + row->property("line").toString());
        });
        services_->addWidget(row);
    }
    clear(sites_);
    TessikSiteLoader loader;
    const auto sites = loader.allSites();
    if (sites.isEmpty()) sites_->addWidget(new QLabel(QStringLiteral("No sites yet."), this));
    for (const auto& site : sites) {
        auto* button = new QPushButton(site->site(), this);
        button->setFlat(true);
        const QUrl url(site->url());
        connect(button, &QPushButton::clicked, this, [url] { QDesktopServices::openUrl(url); });
        sites_->addWidget(button);
    }
    adjustSize();
}

QStringList ServicesPopup::serviceLines() const {
    QStringList lines;
    for (int i = 0; i < services_->count(); ++i) {
        if (QWidget* row = services_->itemAt(i)->widget()) lines.append(row->property("line").toString());
    }
    return lines;
}

}  // namespace plix

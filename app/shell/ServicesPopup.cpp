#include "app/shell/ServicesPopup.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

#include <unistd.h>

#include "app/api/InternalAPIServer.h"
#include "app/foundation/AppState.h"
#include "app/services/ExtraService.h"
#include "app/services/OwnPorts.h"
#include "app/services/PlixDevtools.h"
#include "app/services/ServiceConnection.h"
#include "app/services/ServicesManager.h"
#include "app/services/views/ServicesListViews.h"
#include "app/sites/TessikSiteLoader.h"
#include "platform/net/LoopbackListen.h"
#include "platform/net/SocketOwner.h"
#include "platform/ui/Symbols.h"
#include "app/shell/Logging.h"

namespace plix {

namespace {

void clear(QVBoxLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

}  // namespace

ServicesPopup::ServicesPopup(ServicesManager& manager, InternalAPIServer& internalApi, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), manager_(manager), internalApi_(internalApi) {
    setObjectName(QStringLiteral("ServicesPopup"));
    setWindowTitle(QStringLiteral("Plix"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::StyledPanel);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    content_ = new QWidget(scroll_);
    auto* layout = new QVBoxLayout(content_);
    auto* servicesTitle = new QLabel(QStringLiteral("<b>Services</b>"), content_);
    layout->addWidget(servicesTitle);
    services_ = new QVBoxLayout;
    layout->addLayout(services_);
    notes_ = new QVBoxLayout;
    layout->addLayout(notes_);
    layout->addWidget(new QLabel(QStringLiteral("<b>Sites</b>"), content_));
    sites_ = new QVBoxLayout;
    layout->addLayout(sites_);
    layout->addStretch();
    scroll_->setWidget(content_);
    outer->addWidget(scroll_);
    connect(&manager_, &ServicesManager::servicesChanged, this, &ServicesPopup::refresh);
    connect(&internalApi_, &InternalAPIServer::portConflictChanged, this, &ServicesPopup::refresh);
    refresh();
}

QRect ServicesPopup::placement(const QSize& wanted, const QRect& anchor, const QRect& area) {
    // Beside the icon, never over it (a click on it must reach it): on the side with more room, which is above a
    // tray at the bottom and below one at the top; a list longer than that room scrolls.
    const int above = std::clamp(anchor.top() - area.top(), 0, area.height());
    const int below = std::clamp(area.top() + area.height() - (anchor.bottom() + 1), 0, area.height());
    const bool up = above >= below;
    const int room = up ? above : below;
    // Without room on either side (the icon in the middle of a tiny area) the whole area is used.
    const int height = std::min(wanted.height(), room >= 100 ? room : area.height());
    const QSize size(std::min(wanted.width(), area.width()), height);
    const int x =
        std::clamp(anchor.center().x() - size.width() / 2, area.left(), area.left() + area.width() - size.width());
    const int y = std::clamp(up ? anchor.top() - size.height() : anchor.bottom() + 1, area.top(),
                             area.top() + area.height() - size.height());
    return QRect(QPoint(x, y), size);
}

void ServicesPopup::popUp(const QRect& anchor) {
    refresh();
    const QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(anchor.topLeft(), sizeHint());
    // What the rows want, with room for the frame and a scroll bar should the area be too small.
    QSize wanted = content_->sizeHint() + QSize(2 * scroll_->frameWidth(), 2 * scroll_->frameWidth());
    if (wanted.height() > area.height()) wanted.rwidth() += scroll_->verticalScrollBar()->sizeHint().width();
    setGeometry(placement(wanted, anchor, area));
    show();
}

void ServicesPopup::hideEvent(QHideEvent* event) {
    qCInfo(lcShell, "[window] ServicesPopup hidden");
    QWidget::hideEvent(event);
}

void ServicesPopup::refresh() {
    clear(services_);
    for (Service* service : manager_.services()) {
        if (!service->isVisible()) continue;
        auto* row = new ServiceView(service, content_);
        connect(service, &Service::statusChanged, row, [this, row] {
            if (isVisible()) qCInfo(lcShell).noquote() << QStringLiteral("[window] ServicesPopup row: ") + row->line();
        });
        // A window the row opens takes the input the popup holds: the popup goes first.
        for (QToolButton* button : {row->connectButton(), row->logsButton()})
            if (button) connect(button, &QToolButton::clicked, this, &QWidget::close);
        services_->addWidget(row);
    }
    clear(notes_);
    for (const QString& note : portNotes()) {
        auto* row = new QWidget(content_);
        row->setObjectName(QStringLiteral("PortNote"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 2, 0, 2);
        auto* icon = new QLabel(row);
        icon->setPixmap(platform::ui::symbolPixmap(QStringLiteral("exclamationmark.triangle.fill"), 16,
                                                   QColor(0xd9, 0x7a, 0x00), devicePixelRatioF()));
        line->addWidget(icon, 0, Qt::AlignTop);
        auto* text = new QLabel(note, row);
        // A long note (the mail ports' advice) wraps as in the Mail window, not the popup as wide as the screen.
        text->setWordWrap(true);
        text->setMaximumWidth(noteWidth);
        line->addWidget(text, 1);
        notes_->addWidget(row);
    }
    if (AppState::shared().optionKeyPressed()) {
        auto* internalApi = new InternalApiServiceView(internalApi_, content_);
        connect(internalApi->logsButton(), &QToolButton::clicked, this, &QWidget::close);
        services_->addWidget(internalApi);
    }
    clear(sites_);
    TessikSiteLoader loader;
    const auto sites = loader.allSites();
    if (sites.isEmpty()) sites_->addWidget(new QLabel(QStringLiteral("No sites yet."), content_));
    for (const auto& site : sites) {
        // Named by its address, as the cards and the command line name it.
        const QUrl url(site->url());
        auto* button = new QPushButton(url.host().isEmpty() ? site->site() : url.host(), content_);
        button->setFlat(true);
        connect(button, &QPushButton::clicked, this, [this, url] {
            close();
            QDesktopServices::openUrl(url);
        });
        sites_->addWidget(button);
    }
}

QStringList ServicesPopup::portNotes() const {
    QStringList notes;
    // The usual ports another account's Plix holds, and where ours listen instead.
    for (const MovedPort& held : usualPortsOfOtherAccounts(usualPorts)) notes.append(held.notice());
    if (const QString advice = mailPortsAdvice(usualPorts); !advice.isEmpty()) notes.append(advice);
    const auto said = [&notes](const QString& note) {
        for (const QString& present : notes)
            if (present.startsWith(note)) return true;
        return false;
    };
    if (const QString api = internalApi_.portConflict(); !api.isEmpty() && !said(api)) notes.append(api);
    // The sidecar learns of a taken port by itself and tries again; the kernel tells whose listener holds it.
    for (Service* service : manager_.services()) {
        if (!qobject_cast<PlixDevtools*>(service) || !service->isVisible() || !service->isStarted()) continue;
        bool valid = false;
        const uint port = DevtoolsSettings::current().port.toUInt(&valid);
        if (!valid || port == 0 || port > 65535) continue;
        // On either address: one on [::1] beside the sidecar's own on 127.0.0.1 counts too.
        if (const QString note = QStringLiteral("Port %1 is in use by another account").arg(port);
            platform::net::LoopbackListen::forBind().heldByAnotherAccount(quint16(port)) && !said(note))
            notes.append(note);
    }
    // A database server is not started on a port another account holds, on either loopback address.
    for (Service* service : manager_.services()) {
        const auto* extra = qobject_cast<ExtraService*>(service);
        if (!extra || !service->isVisible() || service->status() != ServiceStatus::error ||
            !isDatabaseServer(extra->storedService))
            continue;
        bool valid = false;
        const uint port = extra->storedService.port.toUInt(&valid);
        if (!valid || port == 0 || port > 65535 ||
            !platform::net::LoopbackListen::forBind().heldByAnotherAccount(quint16(port)))
            continue;
        const QString note = QStringLiteral("Port %1 is in use by another account").arg(port);
        if (!said(note)) notes.append(note);
    }
    return notes;
}

QStringList ServicesPopup::serviceLines() const {
    QStringList lines;
    for (int i = 0; i < services_->count(); ++i) {
        if (auto* row = qobject_cast<ServiceView*>(services_->itemAt(i)->widget())) lines.append(row->line());
    }
    return lines;
}

}  // namespace plix

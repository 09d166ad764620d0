#include "app/services/views/ServicesListViews.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/api/InternalAPIServer.h"
#include "app/foundation/AppState.h"
#include "app/services/ExtraService.h"
#include "app/services/ServicesManager.h"
#include "app/services/views/ServiceLogWindow.h"
#include "app/services/views/ServiceStatusDot.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/WidgetKit.h"

namespace plix {

namespace {

QToolButton* rowButton(const QString& symbol, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedSize(32, 32);
    button->setIcon(QIcon(platform::ui::symbolPixmap(symbol, 12, parent->palette().color(QPalette::WindowText), 2)));
    button->setIconSize(QSize(12, 12));
    button->setProperty("symbol", symbol);
    return button;
}

QHBoxLayout* rowLayout(QWidget* row) {
    auto* layout = new QHBoxLayout(row);
    layout->setSpacing(0);
    layout->setContentsMargins(8, 0, 8, 0);
    return layout;
}

QLabel* titleLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setMinimumWidth(70);
    label->setContentsMargins(6, 0, 0, 0);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return label;
}

}  // namespace

ServiceView::ServiceView(Service* service, QWidget* parent) : QWidget(parent), service_(service) {
    setObjectName(QStringLiteral("ServiceView"));
    QHBoxLayout* layout = rowLayout(this);
    dot_ = new ObservedServiceStatusDot(service, differentiateWithoutColor(), ServiceStatusDot::Look::list, this);
    layout->addWidget(dot_, 0, Qt::AlignVCenter);
    title_ = titleLabel(service->name, this);
    // What keeps the service from running when no click here helps, in red under its name.
    reason_ = new QLabel(this);
    reason_->setObjectName(QStringLiteral("ServiceStatusReason"));
    reason_->setTextFormat(Qt::PlainText);
    reason_->setWordWrap(true);
    reason_->setContentsMargins(6, 0, 0, 0);
    reason_->setStyleSheet(QStringLiteral("QLabel { color: rgb(215, 38, 38); }"));
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(0);
    texts->addWidget(title_);
    texts->addWidget(reason_);
    layout->addLayout(texts, 1);
    const auto showReason = [this] {
        const QString reason = service_ ? service_->statusReason() : QString();
        reason_->setText(reason);
        reason_->setVisible(!reason.isEmpty());
    };
    showReason();
    connect(service, &Service::statusChanged, this, showReason);
    auto* extra = qobject_cast<ExtraService*>(service);
    if (extra && !extra->storedService.connectionURL().isEmpty()) {
        connect_ = rowButton(QStringLiteral("bolt.fill"), this);
        connect_->setToolTip(QStringLiteral("Connect"));
        connect(connect_, &QToolButton::clicked, this, [this] {
            // After the click has been handled, as a task on the main actor.
            QTimer::singleShot(0, this, [this] { connectToService(qobject_cast<ExtraService*>(service_.data())); });
        });
        layout->addWidget(connect_);
    }
    logs_ = rowButton(QStringLiteral("doc.text.magnifyingglass"), this);
    connect(logs_, &QToolButton::clicked, this,
            [this] { QTimer::singleShot(0, this, [this] { openServiceLogsWindow(service_); }); });
    layout->addWidget(logs_);
}

QString ServiceView::title() const { return title_->text(); }

QString ServiceView::line() const {
    if (!service_) return {};
    const QString reason = service_->statusReason();
    return service_->name + QStringLiteral(": ") + statusText(service_->status()) +
           (reason.isEmpty() ? QString() : QStringLiteral(" (") + reason + QLatin1Char(')'));
}

InternalApiServiceView::InternalApiServiceView(InternalAPIServer& internalApi, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("InternalApiServiceView"));
    QHBoxLayout* layout = rowLayout(this);
    dot_ = new ServiceStatusDot(internalApi.status(), differentiateWithoutColor(), ServiceStatusDot::Look::list, this);
    connect(&internalApi, &InternalAPIServer::statusChanged, dot_,
            [this](ServiceStatus status) { dot_->setStatus(status); });
    layout->addWidget(dot_, 0, Qt::AlignVCenter);
    layout->addWidget(titleLabel(QStringLiteral("Internal API"), this));
    logs_ = rowButton(QStringLiteral("doc.text.magnifyingglass"), this);
    connect(logs_, &QToolButton::clicked, this, [this, &internalApi] {
        QTimer::singleShot(0, this, [&internalApi] { openInternalApiLogsWindow(internalApi); });
    });
    layout->addWidget(logs_);
}

ServicesView::ServicesView(ServicesManager& manager, AppState& appState, InternalAPIServer& internalApi,
                           QWidget* parent)
    : QWidget(parent), manager_(manager), appState_(appState), internalApiServer_(internalApi) {
    setObjectName(QStringLiteral("ServicesView"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    const platform::ui::ScrollColumn scroll = platform::ui::scrollColumn(this);
    column_ = scroll.column;
    column_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    outer->addWidget(scroll.area);
    connect(&manager_, &ServicesManager::servicesChanged, this, &ServicesView::rebuild);
    connect(&appState_, &AppState::optionKeyPressedChanged, this, &ServicesView::rebuild);
    rebuild();
}

void ServicesView::rebuild() {
    QWidget* content = column_->parentWidget();
    while (QLayoutItem* item = column_->takeAt(0)) {
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    internalApi_ = nullptr;
    for (Service* service : manager_.services()) {
        if (service->isVisible()) column_->addWidget(new ServiceView(service, content));
    }
    if (appState_.optionKeyPressed()) {
        internalApi_ = new InternalApiServiceView(internalApiServer_, content);
        column_->addWidget(internalApi_);
    }
}

QList<ServiceView*> ServicesView::rows() const {
    QList<ServiceView*> rows;
    for (int i = 0; i < column_->count(); ++i) {
        if (auto* row = qobject_cast<ServiceView*>(column_->itemAt(i)->widget())) rows << row;
    }
    return rows;
}

ExtraServiceEmptyView::ExtraServiceEmptyView(Binding<bool> showingSheet, QWidget* parent)
    : QWidget(parent), showingSheet_(std::move(showingSheet)) {
    setObjectName(QStringLiteral("ExtraServiceEmptyView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 0, 16, 0);
    column->addStretch();
    auto* title = new QLabel(QStringLiteral("Services"), this);
    QFont titleFont = title->font();
    titleFont.setPixelSize(50);
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    auto* text = new QLabel(QStringLiteral("Plix can create and manage additional services for your local development "
                                           "environment, like databases, queues, search engines, and more."),
                            this);
    QFont textFont = text->font();
    textFont.setPixelSize(16);
    textFont.setWeight(QFont::Light);
    text->setFont(textFont);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    text->setMaximumWidth(600);
    auto* centred = new QHBoxLayout;
    centred->addStretch(0);
    centred->addWidget(text, 1);
    centred->addStretch(0);
    column->addLayout(centred);
    column->addSpacing(12);
    auto* add = new QPushButton(QStringLiteral("Add Service"), this);
    add->setObjectName(QStringLiteral("addServiceButton"));
    add->setIcon(QIcon(platform::ui::symbolPixmap(QStringLiteral("plus"), 14, Qt::white, 2)));
    QFont addFont = add->font();
    addFont.setWeight(QFont::Medium);
    add->setFont(addFont);
    // The brand red, sRGB 0.976 / 0.2 / 0.169.
    add->setStyleSheet(
        QStringLiteral("QPushButton { background-color: rgb(249, 51, 43); color: white; border: none;"
                       " border-radius: 6px; padding: 6px 14px; }"));
    connect(add, &QPushButton::clicked, this,
            [this] { QTimer::singleShot(0, this, [this] { showingSheet_.set(!showingSheet_.get()); }); });
    column->addWidget(add, 0, Qt::AlignHCenter);
    column->addStretch();
}

}  // namespace plix

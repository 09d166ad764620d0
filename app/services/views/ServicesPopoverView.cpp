#include "app/services/views/ServicesPopoverView.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/services/ExtraService.h"
#include "app/services/ServiceViewModel.h"
#include "app/services/ServicesManager.h"
#include "app/services/views/ServiceRunControls.h"
#include "app/services/views/ServiceStatusDot.h"
#include "app/services/views/ServiceViewSettings.h"
#include "app/services/views/ServicesListPanel.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/WidgetKit.h"

namespace plix {

namespace {

QColor secondaryText(const QWidget& w) { return w.palette().color(QPalette::PlaceholderText); }

QLabel* label(const QString& text, const QFont& font, QWidget* parent, bool secondary = false) {
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    if (secondary) {
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, secondaryText(*l));
        l->setPalette(pal);
    }
    return l;
}

QFont sized(const QFont& base, qreal points, QFont::Weight weight = QFont::Normal) {
    QFont f = base;
    f.setPointSizeF(points * 0.75);
    f.setWeight(weight);
    return f;
}

QWidget* divider(int inset, QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(inset, 0, inset, 0);
    auto* line = new QFrame(holder);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    QPalette pal = line->palette();
    pal.setColor(QPalette::WindowText, secondaryText(*line).lighter(150));
    line->setPalette(pal);
    row->addWidget(line);
    return holder;
}

}  // namespace

// --- Row -----------------------------------------------------------------------------------------------------

ServicesPopoverRow::ServicesPopoverRow(StoredService storedService, ServicesManager& manager, ServiceViewModel& model,
                                       QWidget* parent)
    : QWidget(parent), stored_(std::move(storedService)), manager_(manager), model_(model) {
    setObjectName(QStringLiteral("ServicesPopoverRow"));
    setMinimumHeight(44);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(14, 0, 14, 0);
    line->setSpacing(10);
    indicatorFrame_ = new QWidget(this);
    indicatorFrame_->setFixedWidth(14);
    new QHBoxLayout(indicatorFrame_);
    indicatorFrame_->layout()->setContentsMargins(0, 0, 0, 0);
    line->addWidget(indicatorFrame_);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* name = label(stored_.name, sized(font(), 12, QFont::Medium), this);
    name->setObjectName(QStringLiteral("name"));
    text->addWidget(name);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    auto* detail = label(QStringLiteral("v") + stored_.version + QStringLiteral(" · Port ") + stored_.port,
                         sized(mono, 10), this, true);
    detail->setObjectName(QStringLiteral("detail"));
    text->addWidget(detail);
    auto* refusal = new ServiceRefusalLabel(stored_, manager_, this);
    refusal->setFont(sized(font(), 10));
    text->addWidget(refusal);
    line->addLayout(text, 1);
    line->addSpacing(8);
    line->addStretch();
    auto* run = new ServiceRunButton(stored_, false, manager_, model_, this);
    run->setFixedWidth(52);
    QFont small = run->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    run->setFont(small);
    runButton_ = run;
    line->addWidget(run);
    connect(&manager_, &ServicesManager::servicesChanged, this, &ServicesPopoverRow::refreshIndicator);
    connect(&model_, &ServiceViewModel::updatingServiceChanged, this, &ServicesPopoverRow::refreshIndicator);
    refreshIndicator();
}

QString ServicesPopoverRow::indicatorKind() const { return indicatorKind_; }

void ServicesPopoverRow::refreshIndicator() {
    const auto& updating = model_.updatingService();
    ExtraService* running = runningObject(manager_, stored_);
    const QString kind = updating && updating->id == stored_.id ? QStringLiteral("progress")
                         : running                              ? QStringLiteral("dot")
                                                                : QStringLiteral("none");
    // A dot of the same running service follows its status by itself.
    if (kind == indicatorKind_ && (kind != QLatin1String("dot") || indicator_->property("pid") == running->pid)) return;
    delete indicator_;
    indicatorKind_ = kind;
    if (kind == QLatin1String("progress")) {
        indicator_ = platform::ui::spinner(QSize(14, 6), indicatorFrame_);
    } else if (kind == QLatin1String("dot")) {
        indicator_ = new ObservedServiceStatusDot(running, differentiateWithoutColor(), ServiceStatusDot::Look::list,
                                                  indicatorFrame_);
        indicator_->setProperty("pid", running->pid);
    } else {
        indicator_ = new ServiceStatusDot(std::nullopt, differentiateWithoutColor(), ServiceStatusDot::Look::list,
                                          indicatorFrame_);
    }
    indicatorFrame_->layout()->addWidget(indicator_);
}

QStringList ServicesPopoverRow::contextMenuEntries() const {
    if (stored_.connectionURL().isEmpty()) return {};
    return {QStringLiteral("Copy Connection URL")};
}

void ServicesPopoverRow::copyConnectionURL() const {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(stored_.connectionURL());
}

void ServicesPopoverRow::contextMenuEvent(QContextMenuEvent* event) {
    // A record without a connection URL has an empty menu: nothing opens.
    if (contextMenuEntries().isEmpty()) return;
    QMenu menu(this);
    connect(menu.addAction(QStringLiteral("Copy Connection URL")), &QAction::triggered, this,
            &ServicesPopoverRow::copyConnectionURL);
    menu.exec(event->globalPos());
}

// --- Panel ---------------------------------------------------------------------------------------------------

ServicesPopoverView::ServicesPopoverView(std::function<void()> dismiss, ServiceViewModel& model,
                                         ServicesManager& manager, platform::ui::SettingsNavigator& settings,
                                         QWidget* parent)
    : QWidget(parent), dismiss_(std::move(dismiss)), model_(model), manager_(manager), settings_(settings) {
    setObjectName(QStringLiteral("ServicesPopoverView"));
    setFixedWidth(320);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    column_->setSizeConstraint(QLayout::SetFixedSize);
    connect(&model_, &ServiceViewModel::storedServicesChanged, this, &ServicesPopoverView::scheduleRebuild);
    rebuild();
}

void ServicesPopoverView::scheduleRebuild() {
    if (rebuildPending_) return;
    rebuildPending_ = true;
    // A row's own button may have caused the change: the old rows go once its handler has returned.
    QTimer::singleShot(0, this, [this] {
        if (rebuildPending_) rebuild();
    });
}

void ServicesPopoverView::rebuild() {
    rebuildPending_ = false;
    if (body_) {
        column_->removeWidget(body_);
        body_->hide();
        body_->deleteLater();
    }
    body_ = new QWidget(this);
    body_->setFixedWidth(320);
    auto* body = new QVBoxLayout(body_);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    column_->addWidget(body_);
    scroll_ = nullptr;
    empty_ = headerAdd_ = emptyAdd_ = manage_ = nullptr;
    const QList<StoredService> records = servicesInDisplayOrder(model_);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(14, 12, 14, 8);
    header->addWidget(label(QStringLiteral("Services"), sized(font(), 13, QFont::DemiBold), body_));
    header->addStretch();
    if (!records.isEmpty()) {
        auto* add = new QToolButton(body_);
        add->setObjectName(QStringLiteral("headerAdd"));
        add->setAutoRaise(true);
        add->setIcon(
            QIcon(platform::ui::symbolPixmap(QStringLiteral("plus"), 14, palette().color(QPalette::ButtonText))));
        add->setToolTip(QStringLiteral("Add Service"));
        add->setAccessibleName(QStringLiteral("Add Service"));
        connect(add, &QToolButton::clicked, this, &ServicesPopoverView::addService);
        header->addWidget(add);
        headerAdd_ = add;
    }
    body->addLayout(header);

    if (records.isEmpty()) {
        auto* empty = new QWidget(body_);
        empty->setObjectName(QStringLiteral("emptyState"));
        auto* stack = new QVBoxLayout(empty);
        stack->setContentsMargins(24, 8, 24, 20);
        stack->setSpacing(8);
        auto* symbol = new QLabel(empty);
        symbol->setPixmap(platform::ui::symbolPixmap(QStringLiteral("server.rack"), 28, secondaryText(*this)));
        stack->addWidget(symbol, 0, Qt::AlignHCenter);
        auto* title = label(QStringLiteral("No services yet"), sized(font(), 13, QFont::DemiBold), empty);
        stack->addWidget(title, 0, Qt::AlignHCenter);
        auto* hint = label(QStringLiteral("Add databases, caches, queues and search engines for your apps."),
                           sized(font(), 12), empty, true);
        hint->setWordWrap(true);
        hint->setAlignment(Qt::AlignCenter);
        stack->addWidget(hint);
        stack->addSpacing(4);
        auto* add = new QPushButton(QStringLiteral("Add Service"), empty);
        add->setObjectName(QStringLiteral("emptyAdd"));
        add->setIcon(
            QIcon(platform::ui::symbolPixmap(QStringLiteral("plus"), 14, palette().color(QPalette::ButtonText))));
        add->setDefault(true);
        connect(add, &QPushButton::clicked, this, &ServicesPopoverView::addService);
        stack->addWidget(add, 0, Qt::AlignHCenter);
        body->addWidget(empty);
        empty_ = empty;
        emptyAdd_ = add;
        return;
    }

    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("rows"));
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (i > 0) rows->addWidget(divider(14, list));
        rows->addWidget(new ServicesPopoverRow(records[i], manager_, model_, list));
    }
    if (records.size() < 8) {
        list->setParent(body_);
        body->addWidget(list);
    } else {
        QScrollArea* scroll = platform::ui::scrollArea(body_);
        scroll->setObjectName(QStringLiteral("scroll"));
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        scroll->setWidget(list);
        scroll->setFixedHeight(308);
        body->addWidget(scroll);
        scroll_ = scroll;
    }
    body->addWidget(divider(0, body_));
    auto* manage = new QPushButton(QStringLiteral("Manage Services…"), body_);
    manage->setObjectName(QStringLiteral("manage"));
    manage->setFlat(true);
    manage->setCursor(Qt::PointingHandCursor);
    manage->setFont(sized(font(), 12));
    QPalette link = manage->palette();
    link.setColor(QPalette::ButtonText, palette().color(QPalette::Link));
    manage->setPalette(link);
    connect(manage, &QPushButton::clicked, this, &ServicesPopoverView::manageServices);
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(14, 10, 14, 10);
    footer->addWidget(manage);
    footer->addStretch();
    body->addLayout(footer);
    manage_ = manage;
}

QList<ServicesPopoverRow*> ServicesPopoverView::rows() const {
    return body_ ? body_->findChildren<ServicesPopoverRow*>() : QList<ServicesPopoverRow*>{};
}

void ServicesPopoverView::manageServices() {
    if (dismiss_) dismiss_();
    settings_.openSettings(QStringLiteral("services"));
}

void ServicesPopoverView::addService() {
    model_.setPendingAddServiceSheet(true);
    manageServices();
}

}  // namespace plix

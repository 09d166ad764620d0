/*
 * Lists the stored services in cards, one per category, and keeps the list in step with the model,
 * the manager and the shared selection. A change of records, of the updating service, of the
 * manager's services or of the localhost server rebuilds all cards, while a change of selection
 * only recolours the existing rows and may scroll. A click on a row goes to the shared selection,
 * whose signal comes back to the panel. Rows hold copies of their records and can be deleted by
 * any rebuild, so deferred work must find them again by identifier.
 */
#include "app/services/views/ServicesListPanel.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "app/services/ExtraService.h"
#include "app/services/ServiceViewModel.h"
#include "app/services/ServiceKinds.h"
#include "app/services/ServicesManager.h"
#include "app/services/views/DetailBlocks.h"
#include "app/services/views/ServiceRunControls.h"
#include "app/services/views/ServiceStatusDot.h"
#include "platform/ui/WidgetKit.h"

namespace plix {

// A type without a known kind serves as its own category, so its services still appear, under a
// heading with the raw type.
QString serviceCategoryName(const QString& type) {
    const ServiceKind* kind = serviceKind(type);
    return kind ? kind->category : type;
}

QMap<QString, QList<StoredService>> groupStoredServicesByCategory(const QList<StoredService>& services) {
    QMap<QString, QList<StoredService>> groups;
    // Appending keeps the stored order within a category, and types that share a category name
    // land in one group.
    for (const StoredService& service : services) groups[serviceCategoryName(service.type.rawValue)].append(service);
    return groups;
}

QList<QPair<QString, QList<StoredService>>> serviceGroups(const QList<StoredService>& services) {
    // QMap orders its keys by code units, as the platform's plain string comparison does: capitals first.
    const QMap<QString, QList<StoredService>> grouped = groupStoredServicesByCategory(services);
    QList<QPair<QString, QList<StoredService>>> groups;
    for (auto it = grouped.begin(); it != grouped.end(); ++it) groups.append({it.key(), it.value()});
    return groups;
}

// Flattens the same groups the panel shows, so both orders agree. Records stored as B1, A1, B2,
// with A and B their categories, come out as A1, B1, B2.
QList<StoredService> servicesInDisplayOrder(const ServiceViewModel& model) {
    QList<StoredService> ordered;
    for (const auto& group : serviceGroups(model.storedServices())) ordered += group.second;
    return ordered;
}

// The row takes a snapshot: name, version, port and badge are set here once, and the panel makes a
// new row when they change. The body must read stored_, since the parameter has been moved from.
ServiceListRow::ServiceListRow(StoredService storedService, bool isSelected, ServiceSelection& selection,
                               ServicesManager& manager, ServiceViewModel& model, QWidget* parent)
    : QWidget(parent),
      stored_(std::move(storedService)),
      isSelected_(isSelected),
      selection_(selection),
      manager_(manager),
      model_(model) {
    setObjectName(QStringLiteral("ServiceListRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(10);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = new QLabel(stored_.name, this);
    QFont nameFont = name->font();
    nameFont.setPixelSize(12);
    name->setFont(nameFont);
    texts->addWidget(name);
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 2, 0, 0);
    line->setSpacing(4);
    const bool dwc = differentiateWithoutColor();
    const auto& updating = model_.updatingService();
    // An update under way takes precedence over the status dot, even if the service has a running
    // object.
    if (updating && updating->id == stored_.id) {
        indicator_ = platform::ui::spinner(QSize(16, 8), this);
        indicator_->setObjectName(QStringLiteral("updateSpinner"));
    } else if (ExtraService* running = runningObject(manager_, stored_)) {
        // This dot follows the service by itself, so a status change needs no rebuild of the list.
        indicator_ = new ObservedServiceStatusDot(running, dwc, ServiceStatusDot::Look::card, this);
    } else {
        indicator_ = new ServiceStatusDot(std::nullopt, dwc, ServiceStatusDot::Look::card, this);
    }
    line->addWidget(indicator_, 0, Qt::AlignVCenter);
    // Version "8.0" on port "3306" reads "v8.0 Port: 3306".
    detail_ = new QLabel(QStringLiteral("v") + stored_.version + QStringLiteral(" Port: ") + stored_.port, this);
    detail_->setFont(monospacedFont(10));
    detail_->setForegroundRole(QPalette::PlaceholderText);
    line->addWidget(detail_);
    // The manager picks at most one record out of all the stored ones, and only the row with that
    // identifier gets the badge.
    if (const auto localhost = manager_.localhostMysqlService(model_.storedServices());
        localhost && localhost->id == stored_.id) {
        auto* badge = new QLabel(QStringLiteral("localhost"), this);
        badge->setObjectName(QStringLiteral("localhostBadge"));
        badge->setToolTip(QStringLiteral("PHP's \"localhost\" reaches this server"));
        badge->setFont(monospacedFont(10));
        badge->setStyleSheet(
            QStringLiteral("QLabel { border: 1px solid palette(mid); border-radius: 3px; "
                           "padding: 0 3px; }"));
        line->addWidget(badge);
    }
    line->addStretch();
    texts->addLayout(line);
    texts->addWidget(new ServiceRefusalLabel(stored_, manager_, this));
    row->addLayout(texts, 1);
    row->addStretch();
    run_ = new ServiceRunButton(stored_, false, manager_, model_, this);
    run_->setFixedWidth(64);
    row->addWidget(run_);
}

// Changes the highlight only. The child widgets stay as they are, so a repaint is enough.
void ServiceListRow::setSelected(bool selected) {
    if (isSelected_ == selected) return;
    isSelected_ = selected;
    update();
}

QString ServiceListRow::detailText() const { return detail_->text(); }

void ServiceListRow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // The deferred call captures a copy of the record and the selection's address, not the
        // row, which may be deleted before the call runs. With the selection as context object,
        // the call is dropped if the selection itself goes first.
        const StoredService chosen = stored_;
        ServiceSelection* selection = &selection_;
        // The panel rebuilds its rows on the change: not while this row's event is being handled.
        QTimer::singleShot(0, selection, [selection, chosen] { selection->setSelectedService(chosen); });
    }
    QWidget::mousePressEvent(event);
}

void ServiceListRow::contextMenuEvent(QContextMenuEvent* event) {
    // Created without a parent so that a rebuild which deletes this row does not take the open
    // menu with it. The menu deletes itself on closing instead.
    auto* menu = new ServiceContextMenu(stored_, selection_, model_, manager_, nullptr);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void ServiceListRow::paintEvent(QPaintEvent*) {
    if (!isSelected_) return;
    QPainter painter(this);
    QColor accent = palette().color(QPalette::Highlight);
    // Mostly transparent, so the tint lies over the card's background without hiding it.
    accent.setAlphaF(0.12);
    painter.fillRect(rect(), accent);
}

ServicesGroupCard::ServicesGroupCard(QString groupName, QList<StoredService> services, ServiceSelection& selection,
                                     ServicesManager& manager, ServiceViewModel& model, QWidget* parent)
    : QWidget(parent), groupName_(std::move(groupName)) {
    setObjectName(QStringLiteral("ServicesGroupCard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* heading = new QLabel(groupName_, this);
    heading->setObjectName(QStringLiteral("heading"));
    // The heading may be a raw type string, and without this QLabel would render text that looks
    // like markup as rich text.
    heading->setTextFormat(Qt::PlainText);
    QFont headingFont = heading->font();
    headingFont.setPixelSize(12);
    headingFont.setWeight(QFont::Medium);
    heading->setFont(headingFont);
    heading->setContentsMargins(8, 6, 8, 6);
    column->addWidget(heading);
    auto* card = new DetailCard(this);
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    const auto& selected = selection.selectedService();
    for (qsizetype i = 0; i < services.size(); ++i) {
        // Selection is matched by identifier alone, so a record edited under the same identifier
        // comes back highlighted after a rebuild.
        rows->addWidget(new ServiceListRow(services[i], selected && selected->id == services[i].id, selection, manager,
                                           model, card));
        // Dividers go between rows only: three services get two, a single one gets none.
        if (i + 1 < services.size()) rows->addWidget(detailDivider(card));
    }
    column->addWidget(card);
}

// The search is recursive because the rows are children of the inner card, not of this widget.
QList<ServiceListRow*> ServicesGroupCard::rows() const { return findChildren<ServiceListRow*>(); }

int ServicesGroupCard::dividerCount() const { return int(findChildren<QFrame*>(QStringLiteral("divider")).size()); }

ServicesListPanel::ServicesListPanel(ServiceSelection& selection, ServiceViewModel& model, ServicesManager& manager,
                                     QWidget* parent)
    : QWidget(parent), selection_(selection), model_(model), manager_(manager) {
    setObjectName(QStringLiteral("ServicesListPanel"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    const platform::ui::ScrollColumn scroll = platform::ui::scrollColumn(this);
    scroll_ = scroll.area;
    column_ = scroll.column;
    column_->setContentsMargins(0, 0, 0, 2);
    column_->setSpacing(12);
    outer->addWidget(scroll_);
    connect(&model_, &ServiceViewModel::storedServicesChanged, this, &ServicesListPanel::rebuild);
    connect(&model_, &ServiceViewModel::updatingServiceChanged, this, &ServicesListPanel::rebuild);
    connect(&manager_, &ServicesManager::servicesChanged, this, &ServicesListPanel::rebuild);
    connect(&manager_, &ServicesManager::localhostMysqlServiceChanged, this, &ServicesListPanel::rebuild);
    // Rows are updated in place here. Scrolling comes last and acts only if the selected
    // identifier differs from the previous one.
    connect(&selection_, &ServiceSelection::selectedServiceChanged, this, [this] {
        const auto& selected = selection_.selectedService();
        for (ServicesGroupCard* card : cards()) {
            for (ServiceListRow* row : card->rows())
                row->setSelected(selected && selected->id == row->storedService().id);
        }
        scrollToSelection();
    });
    // Needs the scroll area and the column set above. The new rows take their highlight from the
    // current selection, and no scrolling is requested here.
    rebuild();
}

// Deletes every card at once, without deleteLater, so it must not run inside an event handler of
// one of its rows. Pointers to rows or cards do not survive it.
void ServicesListPanel::rebuild() {
    QWidget* content = scroll_->widget();
    // Read before the cards go, because the scroll bar's range can shrink with the content and
    // pull the value down.
    const int scrolled = scroll_->verticalScrollBar()->value();
    while (QLayoutItem* item = column_->takeAt(0)) {
        // The trailing stretch has no widget, so this deletes null for it, which does nothing. The
        // layout item is separate from its widget and needs its own delete.
        delete item->widget();
        delete item;
    }
    for (const auto& [name, records] : serviceGroups(model_.storedServices()))
        column_->addWidget(new ServicesGroupCard(name, records, selection_, manager_, model_, content));
    column_->addStretch();
    // New rows for the same records stay where the reader had scrolled to.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // setValue clamps to the current range, so the pending layout requests had to be delivered
    // first for the range to match the new content.
    scroll_->verticalScrollBar()->setValue(scrolled);
}

void ServicesListPanel::scrollToSelection() {
    const auto& selected = selection_.selectedService();
    const std::optional<QUuid> id = selected ? std::optional(selected->id) : std::nullopt;
    // An edit of the selected record also signals a selection change, but its identifier is the
    // same and the reader's position is kept. Clearing the selection stores an empty identifier,
    // so choosing the same record again scrolls once more.
    const bool changed = id != lastSelectedId_;
    lastSelectedId_ = id;
    if (!id || !changed) return;
    // After the new rows are laid out.
    QTimer::singleShot(0, this, [this, target = *id] {
        // Looked up only now, by identifier, since a rebuild may have replaced the row in the
        // meantime. The record may also have no row, and then nothing scrolls.
        ServiceListRow* found = row(target);
        if (!found) return;
        // The cards were just made: their layout and the scroll area's size of its content are still pending.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QPoint centre = found->mapTo(scroll_->widget(), found->rect().center());
        QScrollBar* bar = scroll_->verticalScrollBar();
        // Puts the row's centre in the middle of the viewport: a centre at 500 in a viewport 300
        // high gives 350. Near either end the scroll bar clamps the value, and the row sits off
        // centre.
        bar->setValue(centre.y() - scroll_->viewport()->height() / 2);
    });
}

QList<ServicesGroupCard*> ServicesListPanel::cards() const {
    QList<ServicesGroupCard*> cards;
    for (int i = 0; i < column_->count(); ++i) {
        // Walks the layout, so the cards come in display order. The trailing stretch has no widget
        // and is skipped by the cast.
        if (auto* card = qobject_cast<ServicesGroupCard*>(column_->itemAt(i)->widget())) cards << card;
    }
    return cards;
}

// Returns null when no row shows the identifier. The pointer is good only until the next rebuild.
ServiceListRow* ServicesListPanel::row(const QUuid& id) const {
    for (ServicesGroupCard* card : cards()) {
        for (ServiceListRow* row : card->rows()) {
            if (row->storedService().id == id) return row;
        }
    }
    return nullptr;
}

}  // namespace plix

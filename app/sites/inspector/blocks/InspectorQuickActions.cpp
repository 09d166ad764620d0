/*
 * Shows a row of up to four action tiles, with a "More" tile for the other available actions, and
 * lets the user choose and reorder them. The choice is one comma-separated text in the user
 * defaults, and the row's lists are derived from it on each call. Changes by menu or drag go
 * through store(), which writes the text and then emits a signal shared by the rows, so that each
 * rebuilds itself. During a drag the row holds the dragged action, and the tiles the pointer
 * enters ask the row to move it.
 */
#include "app/sites/inspector/blocks/InspectorQuickActions.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "platform/defaults/UserDefaults.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/WidgetKit.h"

namespace plix {

namespace {

// raw is the name used in the stored row and in drag data, so changing one makes existing stored
// rows lose that action.
struct ActionTexts {
    const char* raw;
    const char* title;
    const char* image;
    const char* help;
};

// The action's integer value is the index, so the table needs an entry for each enum value, in the
// enum's order.
const ActionTexts& texts(InspectorQuickAction action) {
    static const ActionTexts table[] = {
        {"studio", "Studio", "sparkles", "Open in Plix Studio"},
        {"editor", "Editor", "curlybraces", "Open in Editor"},
        {"terminal", "Terminal", "terminal", "Open in Terminal"},
        {"gondal", "Gondal", "hammer", "Open Gondal"},
        {"database", "Database", "cylinder.split.1x2", "Open Database"},
        {"browser", "Browser", "safari", "Open in Browser"},
        {"finder", "Files", "folder", "Show in File Manager"},
        {"profiler", "Profiler", "gauge.with.dots.needle.67percent", "Open Profiler"},
    };
    return table[static_cast<int>(action)];
}

// Every row of the application shows a change made in any of them at once.
class StoredRowSignal : public QObject {
    Q_OBJECT
public:
    // Made on first use and never deleted, so it outlives any row connected to it.
    static StoredRowSignal& shared() {
        static StoredRowSignal* hub = new StoredRowSignal();
        return *hub;
    }
signals:
    void changed();
};

}  // namespace

// This order is also the one of the "Show in Row" items and of the actions under "More".
const QList<InspectorQuickAction>& InspectorQuickActions::allCases() {
    using A = InspectorQuickAction;
    static const QList<A> all{A::studio,   A::editor,  A::terminal, A::gondal,
                              A::database, A::browser, A::finder,   A::profiler};
    return all;
}

// One more than the row shows: with all five available, browser goes under "More", and it moves up
// as soon as one of the other four is not available.
const QList<InspectorQuickAction>& InspectorQuickActions::defaultOrder() {
    using A = InspectorQuickAction;
    static const QList<A> order{A::studio, A::terminal, A::gondal, A::database, A::browser};
    return order;
}

QString InspectorQuickActions::rawValue(InspectorQuickAction action) { return QString::fromLatin1(texts(action).raw); }
QString InspectorQuickActions::title(InspectorQuickAction action) { return QString::fromLatin1(texts(action).title); }
QString InspectorQuickActions::systemImage(InspectorQuickAction action) {
    return QString::fromLatin1(texts(action).image);
}
QString InspectorQuickActions::helpText(InspectorQuickAction action) { return QString::fromLatin1(texts(action).help); }

// The match is exact, including case; unknown text gives nullopt, which lets storedActions() skip
// it.
std::optional<InspectorQuickAction> InspectorQuickActions::fromRawValue(const QString& text) {
    for (InspectorQuickAction action : allCases())
        if (text == QLatin1String(texts(action).raw)) return action;
    return std::nullopt;
}

// isAvailable must be set, because the first rebuild() already calls it; perform is called on a
// click or from the "More" menu.
InspectorQuickActionRow::InspectorQuickActionRow(IsAvailable isAvailable, Perform perform, QWidget* parent)
    : QWidget(parent), isAvailable_(std::move(isAvailable)), perform_(std::move(perform)) {
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(6);
    connect(&StoredRowSignal::shared(), &StoredRowSignal::changed, this, &InspectorQuickActionRow::rebuild);
    rebuild();
}

// The default order applies only while no value is stored, written in the same format as a stored
// one: "studio,terminal,gondal,database,browser".
QString InspectorQuickActionRow::storedRow() const {
    QStringList defaults;
    for (InspectorQuickAction action : InspectorQuickActions::defaultOrder())
        defaults << InspectorQuickActions::rawValue(action);
    return platform::UserDefaults::standard()
        .string(QString::fromLatin1(defaultsKey))
        .value_or(defaults.join(QLatin1Char(',')));
}

// Unknown names and repeats are dropped and the first position counts:
// "terminal,other,editor,terminal" gives terminal, editor. The result may hold actions that are
// not available now; they keep their place for when they are.
QList<InspectorQuickAction> InspectorQuickActionRow::storedActions() const {
    QList<InspectorQuickAction> actions;
    for (const QString& piece : storedRow().split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const auto action = InspectorQuickActions::fromRawValue(piece);
        if (action && !actions.contains(*action)) actions << *action;
    }
    return actions;
}

// Availability is checked before the cut to four, so an unavailable action takes no place. With
// the default order and no studio, the row is terminal, gondal, database, browser.
QList<InspectorQuickAction> InspectorQuickActionRow::visibleActions() const {
    QList<InspectorQuickAction> shown;
    for (InspectorQuickAction action : storedActions())
        if (isAvailable_(action)) shown << action;
    return shown.mid(0, 4);
}

// Covers both the actions the user left out and the stored ones beyond the fourth place, so each
// available action can be reached from the row or from "More".
QList<InspectorQuickAction> InspectorQuickActionRow::overflowActions() const {
    const QList<InspectorQuickAction> shown = visibleActions();
    QList<InspectorQuickAction> rest;
    for (InspectorQuickAction action : InspectorQuickActions::allCases())
        if (isAvailable_(action) && !shown.contains(action)) rest << action;
    return rest;
}

// The value is written before the signal goes out, because each row reads it again in rebuild().
// This row is rebuilt the same way, so callers need not do it themselves.
void InspectorQuickActionRow::store(const QList<InspectorQuickAction>& actions) {
    QStringList raw;
    for (InspectorQuickAction action : actions) raw << InspectorQuickActions::rawValue(action);
    platform::UserDefaults::standard().set(QString::fromLatin1(defaultsKey), raw.join(QLatin1Char(',')));
    emit StoredRowSignal::shared().changed();
}

bool InspectorQuickActionRow::isShown(InspectorQuickAction action) const { return visibleActions().contains(action); }

// Removed first in either case, so switching on an action that is already stored moves it to the
// end rather than adding it twice.
void InspectorQuickActionRow::setShown(InspectorQuickAction action, bool on) {
    QList<InspectorQuickAction> actions = storedActions();
    actions.removeAll(action);
    if (on) actions << action;
    store(actions);
}

// A shown action can be switched off at any time; another can be switched on only while a place is
// free. With three or fewer visible, no available stored action is being cut off, so one added at
// the end does appear.
bool InspectorQuickActionRow::canToggle(InspectorQuickAction action) const {
    return isShown(action) || visibleActions().size() <= 3;
}

void InspectorQuickActionRow::resetToDefault() { store(InspectorQuickActions::defaultOrder()); }

// Works on the stored list, hidden actions included, and does nothing unless both actions are in
// it. With studio, terminal, gondal, moving studio onto gondal gives terminal, gondal, studio;
// moving gondal onto studio gives gondal, studio, terminal.
void InspectorQuickActionRow::move(InspectorQuickAction from, InspectorQuickAction to) {
    QList<InspectorQuickAction> actions = storedActions();
    const qsizetype source = actions.indexOf(from);
    const qsizetype target = actions.indexOf(to);
    if (source < 0 || target < 0) return;
    // Where `to` was: after it when coming from before, in its place when coming from after.
    const qsizetype destination = source < target ? target + 1 : target;
    actions.insert(destination, from);
    // The insertion comes first, so the old entry has shifted by one if the new one went in at or
    // before it. In the first example above, the copy goes in at 3 and index 0 is removed; in the
    // second, it goes in at 0 and index 3 is removed.
    actions.removeAt(source < destination ? source : source + 1);
    store(actions);
}

QList<InspectorQuickActionTile*> InspectorQuickActionRow::tiles() const {
    QList<InspectorQuickActionTile*> ordered;
    for (InspectorQuickAction action : visibleActions())
        if (auto tile = tiles_.value(action)) ordered << tile;
    return ordered;
}

// Fills both the row's context menu and the submenu under "More". The check marks are set before
// the connection, so building the menu stores nothing.
void InspectorQuickActionRow::addCustomizeItems(QMenu* menu) {
    menu->addSection(QStringLiteral("Show in Row"));
    for (InspectorQuickAction action : InspectorQuickActions::allCases()) {
        if (!isAvailable_(action)) continue;
        QAction* toggle = menu->addAction(InspectorQuickActions::title(action));
        toggle->setCheckable(true);
        toggle->setChecked(isShown(action));
        toggle->setEnabled(canToggle(action));
        connect(toggle, &QAction::toggled, this, [this, action](bool on) { setShown(action, on); });
    }
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Reset to Default")), &QAction::triggered, this,
            &InspectorQuickActionRow::resetToDefault);
}

void InspectorQuickActionRow::contextMenuEvent(QContextMenuEvent* event) {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    addCustomizeItems(menu);
    menu->popup(event->globalPos());
}

void InspectorQuickActionRow::rebuild() {
    // Tiles are reused and only re-laid out, so a tile being dragged survives the reordering it causes.
    const QList<InspectorQuickAction> shown = visibleActions();
    while (layout_->count() > 0) delete layout_->takeAt(0);
    // Removes tiles whose action is no longer shown, along with entries whose tile is already
    // gone. Tiles are hidden at once but deleted later, since a rebuild can start inside a tile's
    // own event handler.
    for (auto it = tiles_.begin(); it != tiles_.end();) {
        if (!it.value() || !shown.contains(it.key())) {
            if (it.value()) {
                it.value()->hide();
                it.value()->deleteLater();
            }
            it = tiles_.erase(it);
        } else {
            ++it;
        }
    }
    for (InspectorQuickAction action : shown) {
        // The lookup adds an empty entry for a new action, and the reference lets the new tile be
        // stored straight into it.
        QPointer<InspectorQuickActionTile>& tile = tiles_[action];
        if (!tile) {
            tile = new InspectorQuickActionTile(InspectorQuickActions::title(action),
                                                InspectorQuickActions::systemImage(action), this);
            // Having an action is what makes a tile draggable and a target for reordering; the
            // "More" tile has none.
            tile->action = action;
            tile->setToolTip(InspectorQuickActions::helpText(action));
            connect(tile, &QPushButton::clicked, this, [this, action] { perform_(action); });
        }
        layout_->addWidget(tile, 1);
    }
    const QList<InspectorQuickAction> rest = overflowActions();
    if (rest.isEmpty()) {
        delete more_;
        more_ = nullptr;
        moreMenu_ = nullptr;
        return;
    }
    if (!more_) {
        more_ = new InspectorQuickActionTile(QStringLiteral("More"), QStringLiteral("ellipsis"), this);
        more_->setAcceptDrops(false);
        moreMenu_ = new QMenu(more_);
        auto* menu = moreMenu_;
        // Filled again each time it opens, so it follows availability and stored choices that
        // changed since the last time.
        connect(menu, &QMenu::aboutToShow, this, [this, menu] {
            menu->clear();
            for (InspectorQuickAction action : overflowActions())
                connect(menu->addAction(InspectorQuickActions::helpText(action)), &QAction::triggered, this,
                        [this, action] { perform_(action); });
            menu->addSeparator();
            addCustomizeItems(menu->addMenu(QStringLiteral("Customize Row")));
        });
        more_->setMenu(moreMenu_);
    }
    // Added after the tiles to the emptied layout, so it is always last; the equal stretch factors
    // share the width evenly.
    layout_->addWidget(more_, 1);
}

InspectorQuickActionTile::InspectorQuickActionTile(const QString& title, const QString& systemImage, QWidget* parent)
    : QPushButton(parent), title_(title) {
    setAcceptDrops(true);
    setFlat(true);
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(4, 7, 4, 7);
    stack->setSpacing(3);
    auto* icon = new QLabel(this);
    icon->setAlignment(Qt::AlignCenter);
    icon->setFixedHeight(18);
    icon->setPixmap(platform::ui::symbolPixmap(systemImage, 15, palette().color(QPalette::Highlight), 2));
    QLabel* text = platform::ui::secondaryLabel(title, this, 10);
    text->setTextFormat(Qt::PlainText);
    text->setAlignment(Qt::AlignCenter);
    text->setMinimumWidth(1);
    // Presses, moves and hovering over the symbol or title have to reach the button itself, which
    // handles clicks and drags.
    for (QLabel* label : {icon, text}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
    stack->addWidget(icon);
    stack->addWidget(text);
    setMinimumHeight(7 + 18 + 3 + QFontMetrics(text->font()).height() + 7);
}

// Null when the tile's parent is not a row; the drag handlers check for that.
InspectorQuickActionRow* InspectorQuickActionTile::row() const {
    return qobject_cast<InspectorQuickActionRow*>(parentWidget());
}

// Draws the whole background without the base class, so no native button frame appears. Pressed
// takes precedence over hovered.
void InspectorQuickActionTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(isDown() ? 0.12 : hovered_ ? 0.08 : 0.05);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    painter.fillPath(shape, fill);
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        painter.drawPath(shape);
    }
}

void InspectorQuickActionTile::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QPushButton::enterEvent(event);
}

void InspectorQuickActionTile::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QPushButton::leaveEvent(event);
}

void InspectorQuickActionTile::mousePressEvent(QMouseEvent* event) {
    pressPosition_ = event->position().toPoint();
    QPushButton::mousePressEvent(event);
}

// Stays an ordinary button press until the pointer has moved the platform's drag distance with the
// left button held. A tile without an action never starts a drag.
void InspectorQuickActionTile::mouseMoveEvent(QMouseEvent* event) {
    if (!action || !(event->buttons() & Qt::LeftButton) ||
        (event->position().toPoint() - pressPosition_).manhattanLength() < QApplication::startDragDistance()) {
        QPushButton::mouseMoveEvent(event);
        return;
    }
    // Ends the press first, so the drag does not finish as a click and the picture grabbed below
    // does not show the tile pressed.
    setDown(false);
    if (InspectorQuickActionRow* owner = row()) owner->dragged = action;
    auto* drag = new QDrag(this);
    auto* data = new QMimeData();
    data->setText(InspectorQuickActions::rawValue(*action));
    drag->setMimeData(data);
    drag->setPixmap(grab());
    // Returns only when the drag is over; meanwhile other tiles receive their drag events and may
    // reorder the row around this one. The drag object owns the data.
    drag->exec(Qt::MoveAction);
}

// The reordering happens as the pointer enters a tile, not on the drop, and each step is stored at
// once. The moved action comes from the row, not from the dragged text, so text from elsewhere
// moves nothing while the row has no dragged action. Entering the dragged tile itself changes
// nothing.
void InspectorQuickActionTile::dragEnterEvent(QDragEnterEvent* event) {
    if (!event->mimeData()->hasText()) return;
    event->acceptProposedAction();
    InspectorQuickActionRow* owner = row();
    if (owner && action && owner->dragged && *owner->dragged != *action) owner->move(*owner->dragged, *action);
}

void InspectorQuickActionTile::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasText()) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    }
}

// The order is already stored by the time of the drop, so only the row's note of the dragged
// action is cleared.
void InspectorQuickActionTile::dropEvent(QDropEvent* event) {
    if (InspectorQuickActionRow* owner = row()) owner->dragged.reset();
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

}  // namespace plix

#include "InspectorQuickActions.moc"

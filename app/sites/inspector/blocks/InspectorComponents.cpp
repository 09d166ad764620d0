/*
 * Builds the cards, headings, rows, buttons and popovers that inspector sections are put together
 * from. The rows share two helpers, one for plain-text secondary labels and one that lays out a
 * title beside a control, and they adopt the controls callers pass in. State stays with the
 * caller: the folding heading asks for its flag through a callback whenever it redraws, while a
 * switch reads it once when it is made. The popover places itself beside its anchor before it is
 * shown, and reports its dismissal when it is hidden.
 */
#include "app/sites/inspector/blocks/InspectorComponents.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScreen>
#include <QTransform>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "platform/ui/Symbols.h"
#include "app/sites/inspector/blocks/Logging.h"
#include "platform/ui/WidgetKit.h"
#include "platform/ui/Switch.h"

namespace plix {

namespace {

QFont sized(QFont font, int pixels, QFont::Weight weight = QFont::Normal) {
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

// Font sizes in pixels, as sized() takes them.
constexpr int caption = 10, caption2 = 9, callout = 12;

// Plain text, so a title or message that happens to contain markup is shown literally.
QLabel* secondaryLabel(const QString& text, int pixels, QWidget* parent) {
    QLabel* label = platform::ui::secondaryLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    // Normal weight even under a bold parent.
    label->setFont(sized(label->font(), pixels));
    return label;
}

// Installs the layout on the row, which must not have one yet, and makes the control the row's
// child. The title's fixed width makes a long title wrap instead of pushing the control, and the
// stretch between them takes up the spare width.
QHBoxLayout* labelledRow(QWidget* row, QLabel* title, QWidget* control) {
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    title->setWordWrap(true);
    title->setFixedWidth(118);
    layout->addWidget(title, 0, Qt::AlignLeft | Qt::AlignVCenter);
    layout->addStretch();
    control->setParent(row);
    layout->addWidget(control, 0, Qt::AlignRight | Qt::AlignVCenter);
    return layout;
}

}  // namespace

QWidget* inspectorSpinner(const QString& name, QWidget* parent) {
    QProgressBar* bar = platform::ui::spinner(QSize(36, 8), parent);
    bar->setObjectName(name);
    return bar;
}

InspectorSection::InspectorSection(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("InspectorSection"));
    content_ = new QVBoxLayout(this);
    content_->setContentsMargins(12, 12, 12, 12);
    content_->setSpacing(10);
    content_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// The color is read from the palette at each paint, so a changed palette shows with the next
// repaint.
void InspectorSection::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(shape, palette().color(QPalette::Base));
}

InspectorSectionHeading::InspectorSectionHeading(const QString& title, QWidget* parent) : QLabel(title, parent) {
    setObjectName(QStringLiteral("InspectorSectionHeading"));
    setTextFormat(Qt::PlainText);
    setFont(sized(font(), caption, QFont::DemiBold));
    setForegroundRole(QPalette::PlaceholderText);
}

// Both callbacks must be set, since they are called without a check: isExpanded_ already runs in
// the refresh() at the end of this constructor. The count is fixed for the heading's lifetime; a
// new count needs a new heading.
InspectorDisclosureHeading::InspectorDisclosureHeading(const QString& title, qint64 count,
                                                       std::function<bool()> isExpanded,
                                                       std::function<void(bool)> setExpanded, QWidget* parent)
    : QPushButton(parent),
      title_(title),
      count_(count),
      isExpanded_(std::move(isExpanded)),
      setExpanded_(std::move(setExpanded)) {
    setFlat(true);
    setStyleSheet(QStringLiteral("QPushButton { border: none; text-align: left; padding: 0; }"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new InspectorSectionHeading(title_, this));
    badge_ = secondaryLabel(QString(), caption2, this);
    QFont digits = badge_->font();
    digits.setStyleHint(QFont::Monospace);
    badge_->setFont(digits);
    badge_->setContentsMargins(5, 1, 5, 1);
    badge_->setStyleSheet(QStringLiteral("background: rgba(128, 128, 128, 0.12); border-radius: 6px;"));
    row->addWidget(badge_);
    chevron_ = new QLabel(this);
    row->addWidget(chevron_);
    row->addStretch();
    // The flag is read again after it is written, so the heading shows what the caller really
    // stored, even if it kept the old value. The heading has to survive the setExpanded_ call,
    // because refresh() follows it.
    connect(this, &QPushButton::clicked, this, [this] {
        setExpanded_(!isExpanded_());
        refresh();
    });
    refresh();
}

QSize InspectorDisclosureHeading::sizeHint() const { return layout()->sizeHint().expandedTo(QPushButton::sizeHint()); }

QSize InspectorDisclosureHeading::minimumSizeHint() const { return layout()->minimumSize(); }

// The badge tells how much is hidden, so it appears only while folded: a count of 3 shows "3"
// folded and nothing when open, and a count of 0 shows nothing either way.
void InspectorDisclosureHeading::refresh() {
    const bool open = isExpanded_();
    const bool badge = !open && count_ >= 1;
    badge_->setText(badge ? QString::asprintf("%lld", static_cast<long long>(count_)) : QString());
    badge_->setVisible(badge);
    const QPixmap right =
        platform::ui::symbolPixmap(QStringLiteral("chevron.right"), 8, palette().color(QPalette::PlaceholderText), 2);
    // One symbol serves both states: a quarter turn clockwise makes the right-pointing chevron
    // point down.
    chevron_->setPixmap(open ? right.transformed(QTransform().rotate(90)) : right);
    // Kept as a property because the direction cannot be read back from a pixmap;
    // chevronPointsDown() answers from it.
    chevron_->setProperty("down", open);
    const QString help = (open ? QStringLiteral("Collapse ") : QStringLiteral("Expand ")) + title_;
    setToolTip(help);
    setAccessibleName(help);
}

// Visibility is asked relative to the heading, so the answer holds even while the heading itself
// is not on screen.
QString InspectorDisclosureHeading::badgeText() const { return badge_->isVisibleTo(this) ? badge_->text() : QString(); }

bool InspectorDisclosureHeading::chevronPointsDown() const { return chevron_->property("down").toBool(); }

InspectorDescribedRow::InspectorDescribedRow(const QString& title, const QString& description, QWidget* control,
                                             QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    QLabel* label = secondaryLabel(title, callout, this);
    label->setWordWrap(true);
    row->addWidget(label, 1);
    control->setParent(this);
    row->addWidget(control, 0, Qt::AlignRight | Qt::AlignVCenter);
    column->addLayout(row);
    // The description itself is the lookup key for tr(), which takes UTF-8; without a translation
    // it is shown as passed in.
    QLabel* text = secondaryLabel(tr(description.toUtf8().constData()), caption, this);
    text->setWordWrap(true);
    column->addWidget(text);
}

InspectorPickerRow::InspectorPickerRow(const QString& title, QWidget* content, QWidget* parent)
    : QWidget(parent), content_(content) {
    setObjectName(QStringLiteral("InspectorPickerRow"));
    title_ = secondaryLabel(title, callout, this);
    labelledRow(this, title_, content);
}

QString InspectorPickerRow::title() const { return title_->text(); }

namespace {

// Made without a parent, because InspectorToggleRow calls this before its base class is
// constructed; labelledRow() then gives the switch its row as parent. The checked state is set
// before the connection, so the starting value is not written back through setOn. isOn is read
// only here, so a later change of the flag elsewhere does not move the switch.
platform::ui::Switch* toggle(const QString& title, std::function<bool()> isOn, std::function<void(bool)> setOn) {
    auto* box = new platform::ui::Switch(nullptr, platform::ui::Switch::mini);
    box->setAccessibleName(title);
    box->setChecked(isOn());
    QObject::connect(box, &QAbstractButton::toggled, box, [setOn = std::move(setOn)](bool on) { setOn(on); });
    return box;
}

}  // namespace

InspectorToggleRow::InspectorToggleRow(const QString& title, std::function<bool()> isOn,
                                       std::function<void(bool)> setOn, QWidget* parent)
    : InspectorPickerRow(title, toggle(title, std::move(isOn), std::move(setOn)), parent) {}

// The symbol and title are labels laid out inside the button, whose own text stays empty; this is
// what lets fitTitle() shrink the title by itself. An empty action is allowed and makes a click do
// nothing.
InspectorActionButton::InspectorActionButton(const QString& title, const QString& systemImage,
                                             std::function<void()> action, QWidget* parent)
    : QPushButton(parent), title_(title), systemImage_(systemImage) {
    setMinimumHeight(30);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(7);
    auto* icon = new QLabel(this);
    icon->setFixedWidth(16);
    icon->setPixmap(platform::ui::symbolPixmap(systemImage, 13, palette().color(QPalette::ButtonText), 2));
    row->addWidget(icon);
    label_ = new QLabel(this);
    label_->setTextFormat(Qt::PlainText);
    row->addWidget(label_, 1);
    connect(this, &QPushButton::clicked, this, [action = std::move(action)] {
        if (action) action();
    });
    fitTitle();
}

// Qt lays out the children before this handler runs, so label_ already has its new width when the
// title is fitted.
void InspectorActionButton::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    fitTitle();
}

void InspectorActionButton::fitTitle() {
    // One line: shrink down to 80 % of the font size, then cut.
    const int room = std::max(0, label_->width());
    QFont font = this->font();
    // A font set in pixels reports a point size of -1; 10 then serves as the full size.
    const qreal full = font.pointSizeF() > 0 ? font.pointSizeF() : 10;
    // Half-point steps, largest first. A full size of 10 tries 10, 9.5, 9, 8.5 and 8 and stops at
    // the first that fits; if none does, the title stays at 8 and is cut below.
    for (qreal size = full; size >= full * 0.8; size -= 0.5) {
        font.setPointSizeF(size);
        if (QFontMetrics(font).horizontalAdvance(title_) <= room) break;
    }
    if (font.pointSizeF() < full * 0.8) font.setPointSizeF(full * 0.8);
    label_->setFont(font);
    // Before the first layout the label may have no width. The huge limit then keeps the title
    // whole instead of cutting it to nothing, and the next resize fits it properly.
    label_->setText(QFontMetrics(font).elidedText(title_, Qt::ElideRight, room > 0 ? room : 1 << 20));
}

// actions may be null; the extra gap is added only together with them. A given widget becomes a
// child of the notice.
InspectorUnavailableView::InspectorUnavailableView(const QString& symbol, const QString& title, const QString& message,
                                                   QWidget* actions, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(8);
    auto* icon = new QLabel(this);
    icon->setPixmap(platform::ui::symbolPixmap(symbol, 11, palette().color(QPalette::PlaceholderText), 2));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(1);
    column->addWidget(secondaryLabel(title, callout, this));
    QLabel* text = secondaryLabel(message, caption, this);
    text->setWordWrap(true);
    column->addWidget(text);
    if (actions) {
        column->addSpacing(6);
        actions->setParent(this);
        column->addWidget(actions, 0, Qt::AlignLeft);
    }
    row->addLayout(column, 1);
}

// Deletes itself once closed, so a caller that keeps the pointer must expect it to go away. It is
// also a child of the anchor and is destroyed with it at the latest.
InspectorPopover::InspectorPopover(QWidget* anchor, QWidget* content, std::function<void()> dismissed)
    : QFrame(anchor, Qt::Popup), content_(content), dismissed_(std::move(dismissed)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    content->setParent(this);
    layout->addWidget(content);
}

InspectorPopover* InspectorPopover::present(QWidget* anchor, QWidget* content, std::function<void()> dismissed) {
    return present(anchor, anchor->rect(), content, std::move(dismissed));
}

InspectorPopover* InspectorPopover::present(QWidget* owner, const QRect& anchor, QWidget* content,
                                            std::function<void()> dismissed) {
    auto* popover = new InspectorPopover(owner, content, std::move(dismissed));
    // Sized before it is shown, because the placement below needs the final width and height.
    popover->adjustSize();
    // Centered under the anchor with a small gap. For an anchor of 100 by 20 at the owner's origin
    // and a popover 200 wide, the point is (49 - 100, 19 + 4), or (-51, 23), in the owner's
    // coordinates.
    QPoint at = owner->mapToGlobal(QPoint(anchor.center().x() - popover->width() / 2, anchor.bottom() + 4));
    // Kept on the owner's screen, as a menu would be.
    if (const QScreen* screen = owner->screen()) {
        const QRect room = screen->availableGeometry();
        // The inner max keeps the upper bound from falling under the lower one, which std::clamp
        // does not allow. A popover wider than the screen therefore starts at its left edge.
        at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - popover->width())));
        // Above the anchor when it does not fit below; on the screen either way, so its buttons stay reachable.
        if (at.y() + popover->height() > room.bottom() + 1) {
            // QRect::bottom() is the last row inside, hence the + 1 in these sums. On a screen
            // with rows 0 to 1079, a popover 300 high at 900 would end at 1200, past 1080. With
            // its anchor's top at 876 it moves to 876 - 4 - 300 = 572. If that were above the
            // screen, it would be set against the bottom edge instead, but never higher than the
            // top.
            const int above = owner->mapToGlobal(QPoint(0, anchor.top() - 4)).y() - popover->height();
            at.setY(above >= room.top() ? above : std::max(room.top(), room.bottom() + 1 - popover->height()));
        }
    }
    popover->move(at);
    popover->show();
    return popover;
}

void InspectorPopover::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    // Its keyboard goes to the popover from here on; desktop runs wait for this line before they type.
    if (!content_->objectName().isEmpty())
        qCInfo(lcSitesInspectorBlocks).noquote() << QStringLiteral("[window] Popover shown: ") + content_->objectName();
}

// The callback is taken out of dismissed_ before it runs, so a second hide event finds nothing to
// call. close() comes last because hiding alone does not trigger the deletion on close; the
// callback must therefore not delete the popover directly.
void InspectorPopover::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    if (auto dismissed = std::exchange(dismissed_, nullptr)) dismissed();
    close();
}

}  // namespace plix

/*
 * Builds a row of capsule-shaped filter buttons from the view model's state and paints them by
 * hand, along with the level tag drawn in table rows. A button subclass supplies a list of items,
 * a fill and a border; the shared base measures, paints and hit-tests from them. A click runs the
 * action given at construction, which changes the view model and not the button. The model's
 * changed signal leads back to refresh, which compares a snapshot with the last one and, if they
 * differ, replaces the chips and the toggle with new ones.
 */
#include "app/logs/views/LevelFilterBar.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "app/logs/LogViewerViewModel.h"
#include "app/logs/views/LogEntryExport.h"
#include "app/logs/views/LogViewStyle.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/WidgetKit.h"

namespace plix {

using namespace logstyle;

int totalCount(const QList<LevelCount>& counts) {
    int total = 0;
    for (const LevelCount& count : counts) total += count.count;
    return total;
}

// QSet::remove reports whether the level was present, so one call both tests and removes. With
// {error} selected, toggling warning gives {error, warning}, and toggling error then gives
// {warning}. Taking out the last level leaves the empty set, for which the bar lights its "All"
// chip.
QSet<QString> toggledLevels(const QSet<QString>& selected, const QString& level) {
    QSet<QString> result = selected;
    if (!result.remove(level)) result.insert(level);
    return result;
}

// ---- capsule buttons ----

namespace {
// sizeHint adds the insets on both sides and paintEvent starts drawing at insetX, so measuring and
// painting have to share these values.
constexpr int insetX = 9;
constexpr int insetY = 4;
}  // namespace

// Dots and symbols are square, so their size is their width. A text with a limit of 160 takes 90
// when it measures 90, and 160 when it measures 240.
int CapsuleButton::itemWidth(const Item& item) const {
    if (item.kind != Item::Kind::text) return item.size;
    const int width = QFontMetrics(item.font).horizontalAdvance(item.text);
    return item.maxWidth > 0 ? std::min(width, item.maxWidth) : width;
}

QSize CapsuleButton::sizeHint() const {
    int width = 0;
    int height = 0;
    const QList<Item> all = items();
    for (const Item& item : all) {
        width += itemWidth(item);
        height = std::max(height, item.kind == Item::Kind::text ? QFontMetrics(item.font).height() : item.size);
    }
    // Gaps lie between items, one fewer than there are items; the max keeps an empty list from
    // subtracting a gap. Items 7, 30 and 14 wide with a spacing of 5 give 51 + 10 = 61, and 79
    // with the insets.
    width += spacing_ * std::max<int>(0, int(all.size()) - 1);
    return {width + 2 * insetX, height + 2 * insetY};
}

// Limits clicks to the painted shape. On an 80 by 20 button the corner radius is 10, so a press at
// (0, 0) lies about 14 from the corner's centre and misses.
bool CapsuleButton::hitButton(const QPoint& pos) const {
    QPainterPath capsule;
    const QRectF r = rect();
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    return capsule.contains(pos);
}

void CapsuleButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintCapsule(painter, QRectF(rect()), fill(), border());
    int x = insetX;
    const int centre = height() / 2;
    for (const Item& item : items()) {
        // The same measure as in sizeHint, so a row painted at the hinted size ends at the right
        // inset.
        const int width = itemWidth(item);
        if (item.kind == Item::Kind::dot) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(item.color);
            painter.drawEllipse(QRectF(x, centre - item.size / 2.0, item.size, item.size));
        } else if (item.kind == Item::Kind::symbol) {
            // For a symbol item the text field holds the symbol's name. The device pixel ratio is
            // passed along so the pixmap can be rendered for the screen's density.
            const QPixmap symbol = platform::ui::symbolPixmap(item.text, item.size, item.color, devicePixelRatioF());
            painter.drawPixmap(x, centre - item.size / 2, symbol);
        } else {
            QFont font = item.font;
            font.setStrikeOut(item.struckThrough);
            painter.setFont(font);
            painter.setPen(item.color);
            // Only a text wider than its limit is cut: its own measured width always fits.
            const QFontMetrics metrics(font);
            const bool tooWide = item.maxWidth > 0 && metrics.horizontalAdvance(item.text) > item.maxWidth;
            const QString text = tooWide ? metrics.elidedText(item.text, Qt::ElideRight, width) : item.text;
            // Text shown whole gets two spare pixels, because drawText clips to its rectangle. The
            // spare pixels are not part of the advance to the next item.
            painter.drawText(QRect(x, 0, tooWide ? width : width + 2, height()), Qt::AlignLeft | Qt::AlignVCenter,
                             text);
        }
        x += width + spacing_;
    }
}

// A chip without a colour has no dot and takes the accent colour as its tint; the bar builds "All"
// that way. The active state is fixed at construction, so a change of selection needs a new chip.
LevelFilterChip::LevelFilterChip(QString title, int count, std::optional<QColor> color, bool isActive,
                                 std::function<void()> action, QWidget* parent)
    : CapsuleButton(parent), title_(std::move(title)), count_(count), color_(std::move(color)), isActive_(isActive) {
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(title_);
    connect(this, &QAbstractButton::clicked, this, [action] {
        if (action) action();
    });
}

QColor LevelFilterChip::tint() const { return color_ ? *color_ : accent(palette()); }

QList<CapsuleButton::Item> LevelFilterChip::items() const {
    QList<Item> list;
    if (color_) list.append({Item::Kind::dot, {}, {}, *color_, false, 0, 7});
    list.append({Item::Kind::text, title_, systemFont(11, Weight::medium), primary(palette())});
    // Digits of equal width make the chip's width depend on how many digits the count has, not on
    // which ones.
    list.append({Item::Kind::text, QString::number(count_), monospacedDigitFont(11), secondary(palette())});
    return list;
}

QColor LevelFilterChip::fill() const {
    return isActive_ ? withAlpha(tint(), 0.18) : withAlpha(primary(palette()), 0.05);
}
QColor LevelFilterChip::border() const { return isActive_ ? withAlpha(tint(), 0.5) : QColor(Qt::transparent); }

ExcludeFilterChip::ExcludeFilterChip(QString pattern, std::function<void()> action, QWidget* parent)
    : CapsuleButton(parent), pattern_(std::move(pattern)) {
    setCursor(Qt::PointingHandCursor);
    // The tooltip carries the whole pattern, since the chip itself may show it cut short.
    setToolTip(QStringLiteral("Hidden: “") + pattern_ + QStringLiteral("” — click to show these entries again"));
    setAccessibleName(pattern_);
    connect(this, &QAbstractButton::clicked, this, [action] {
        if (action) action();
    });
}

QList<CapsuleButton::Item> ExcludeFilterChip::items() const {
    const QColor colour = secondary(palette());
    // The pattern is struck through and limited to 160 pixels. The "×" is a painted text item and
    // not a button of its own: a click anywhere in the capsule runs the action.
    return {{Item::Kind::symbol, QStringLiteral("eye.slash"), {}, colour, false, 0, 11},
            {Item::Kind::text, pattern_, systemFont(11, Weight::medium), colour, true, 160},
            {Item::Kind::text, QStringLiteral("×"), systemFont(11, Weight::semibold), colour}};
}

QColor ExcludeFilterChip::fill() const { return withAlpha(primary(palette()), 0.05); }
QColor ExcludeFilterChip::border() const { return withAlpha(primary(palette()), 0.15); }

GroupToggle::GroupToggle(bool isOn, std::function<void()> action, QWidget* parent)
    : CapsuleButton(parent), isOn_(isOn) {
    spacing_ = 4;
    setCursor(Qt::PointingHandCursor);
    // The button holds no checked state of its own. isOn_ comes from the model at construction,
    // and a click just runs the action; the new state appears when the bar builds a new toggle.
    setCheckable(false);
    setToolTip(QStringLiteral("Collapse identical entries into one row with a count"));
    setAccessibleName(QStringLiteral("Group"));
    connect(this, &QAbstractButton::clicked, this, [action] {
        if (action) action();
    });
}

QList<CapsuleButton::Item> GroupToggle::items() const {
    const QColor colour = isOn_ ? accent(palette()) : primary(palette());
    return {{Item::Kind::symbol, QStringLiteral("rectangle.compress.vertical"), {}, colour, false, 0, 12},
            {Item::Kind::text, QStringLiteral("Group"), systemFont(11, Weight::medium), colour}};
}

QColor GroupToggle::fill() const {
    return isOn_ ? withAlpha(accent(palette()), 0.18) : withAlpha(primary(palette()), 0.05);
}
QColor GroupToggle::border() const { return isOn_ ? withAlpha(accent(palette()), 0.5) : QColor(Qt::transparent); }

// ---- badge ----

namespace {
// One font for measuring and painting, so the width computed in sizeHint matches the text drawn in
// paint.
QFont badgeFont() { return systemFont(10, Weight::semibold); }
}  // namespace

// The 12 is the 6 pixels of padding that paint leaves on either side of the text. A word 38 wide
// gives a badge 50 wide.
QSize LevelBadge::sizeHint() const {
    const QFontMetrics metrics(badgeFont());
    return {metrics.horizontalAdvance(capitalizedLevel(level)) + 12, metrics.height() + 3};
}

void LevelBadge::paint(QPainter& painter, const QRect& cell, const QPalette& palette, bool selected) const {
    const QColor colour = levelQColor(level);
    const QString text = capitalizedLevel(level);
    const QSize size = sizeHint();
    // A narrow column shrinks the badge. With a hint of 50 and a cell of 40 the capsule is 40 wide
    // and the text is elided to 28.
    const int width = std::min(size.width(), cell.width());
    // The capsule is centred vertically in the cell: a badge 16 high in a row of 24 starts 4 below
    // the cell's top.
    const QRectF capsule(cell.left(), cell.top() + (cell.height() - size.height()) / 2.0, width, size.height());
    // On a selected row the level's colour may be the selection's own: the capsule takes the selection's text
    // colour, so the level's word stands out from both, and the level keeps its colour.
    paintCapsule(painter, capsule,
                 selected ? withAlpha(palette.color(QPalette::HighlightedText), 0.92) : withAlpha(colour, 0.14));
    // The painter belongs to the caller, so the font and pen set here are undone before returning.
    painter.save();
    painter.setFont(badgeFont());
    painter.setPen(colour);
    // Cut only when the column is narrower than the badge: the whole text's own width is not "too wide".
    const QString shown =
        width < size.width() ? QFontMetrics(badgeFont()).elidedText(text, Qt::ElideRight, width - 12) : text;
    painter.drawText(capsule.adjusted(6, 0, -6, 0), Qt::AlignCenter, shown);
    painter.restore();
}

// ---- bar ----

namespace {

// The chips in lines as wide as the bar gives: one that does not fit starts the next line, so none is cut.
class ChipFlow : public QLayout {
public:
    explicit ChipFlow(QWidget* parent) : QLayout(parent) {}
    // Deletes the layout items and not the chips: the widgets belong to their parent. The loop
    // ends when takeAt returns null on the emptied list.
    ~ChipFlow() override {
        while (QLayoutItem* item = takeAt(0)) delete item;
    }
    void addItem(QLayoutItem* item) override { items_.append(item); }
    int count() const override { return int(items_.size()); }
    // QList::value gives null for an index out of range, which is how QLayout's contract marks the
    // end of the items.
    QLayoutItem* itemAt(int index) const override { return items_.value(index); }
    QLayoutItem* takeAt(int index) override {
        return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // A dry run of the same arrangement that setGeometry performs, so the height promised for a
    // width is the height the chips then use.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    // All on one line.
    QSize sizeHint() const override {
        QSize line;
        for (QLayoutItem* item : items_)
            line = {line.width() + (line.width() > 0 ? spacing() : 0) + item->sizeHint().width(),
                    std::max(line.height(), item->sizeHint().height())};
        return line.grownBy(contentsMargins());
    }
    // One chip a line.
    QSize minimumSize() const override {
        QSize widest;
        for (QLayoutItem* item : items_) widest = widest.expandedTo(item->sizeHint());
        return widest.grownBy(contentsMargins());
    }
    void setGeometry(const QRect& rect) override {
        // The base class records the rectangle that geometry() reports; arrange then moves the
        // chips.
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }

private:
    // The height the chips take at the rect's width; placed there when asked.
    int arrange(const QRect& rect, bool place) const {
        const QRect area = rect.marginsRemoved(contentsMargins());
        int x = area.x(), y = area.y(), line = 0;
        for (QLayoutItem* item : items_) {
            const QSize size = item->sizeHint();
            // The first test keeps a chip that is wider than the whole area on its line, where
            // wrapping would just leave a blank line above it. With the area from 10 to 190, a
            // spacing of 6 and chips 60 wide, the first two start at 10 and 76; the third would
            // run from 142 to 202, so it wraps back to 10.
            if (x > area.x() && x + size.width() > area.x() + area.width()) {
                x = area.x();
                y += line + spacing();
                line = 0;
            }
            if (place) item->setGeometry(QRect(QPoint(x, y), size));
            x += size.width() + spacing();
            line = std::max(line, size.height());
        }
        // Top of the last line plus its height, measured from the rectangle's own top. Two lines
        // of chips 20 high with a spacing of 6 and no vertical margins give 26 + 20 = 46.
        return y + line - rect.y() + contentsMargins().bottom();
    }
    QList<QLayoutItem*> items_;
};

}  // namespace

// The bar keeps a reference to the view model and the chips' actions keep a pointer to it, so the
// model has to outlive them.
LevelFilterBar::LevelFilterBar(LogViewerViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), layout_(new QHBoxLayout(this)) {
    // The toggle stays at the right of the first line of chips.
    layout_->setContentsMargins(0, 7, 10, 7);
    layout_->setSpacing(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(&viewModel_, &LogViewerViewModel::changed, this, &LevelFilterBar::refresh);
    // The signal covers later changes; this call builds the chips for the state the model already
    // has.
    refresh();
}

// Searches the current container alone, so old chips waiting for deletion are not returned. The
// "All" chip is among the results, created first.
QList<LevelFilterChip*> LevelFilterBar::levelChips() const {
    return chips_ ? chips_->findChildren<LevelFilterChip*>(Qt::FindDirectChildrenOnly) : QList<LevelFilterChip*>();
}

QList<ExcludeFilterChip*> LevelFilterBar::excludeChips() const {
    return chips_ ? chips_->findChildren<ExcludeFilterChip*>(Qt::FindDirectChildrenOnly) : QList<ExcludeFilterChip*>();
}

void LevelFilterBar::refresh() {
    Shown now{viewModel_.levelCounts(), viewModel_.selectedLevels(), viewModel_.excludePatterns(),
              viewModel_.groupDuplicates()};
    // shown_ is empty before the first call and so compares unequal, which makes the first build
    // happen. Later, a change signal that leaves these four values alike keeps the existing
    // widgets.
    if (shown_ == now) return;
    shown_ = now;

    // Chips are rebuilt whole: they are a handful, and a click may be the reason for the rebuild.
    auto* chips = new QWidget(this);
    chips->setAutoFillBackground(false);
    auto* row = new ChipFlow(chips);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(6);
    LogViewerViewModel* model = &viewModel_;
    // An empty selection means no level filter: "All" is lit when the set is empty, and its click
    // assigns the empty set.
    row->addWidget(new LevelFilterChip(
        QStringLiteral("All"), totalCount(now.counts), std::nullopt, now.selected.isEmpty(),
        [model] { model->setSelectedLevels({}); }, chips));
    for (const LevelCount& count : now.counts) {
        const QString level = count.level;
        // The action reads the selection at the time of the click and toggles its level in that.
        // It captures the level by value, as the loop's variables are gone by then.
        row->addWidget(new LevelFilterChip(
            capitalizedLevel(level), count.count, levelQColor(level), now.selected.contains(level),
            [model, level] { model->setSelectedLevels(toggledLevels(model->selectedLevels(), level)); }, chips));
    }
    for (const QString& pattern : now.patterns)
        row->addWidget(new ExcludeFilterChip(
            pattern, [model, pattern] { model->removeExcludePattern(pattern); }, chips));
    // The old chips may be running the click that got here; they go once it has returned.
    if (chips_) {
        layout_->removeWidget(chips_);
        chips_->hide();
        chips_->deleteLater();
    }
    chips_ = chips;
    // Index 0 puts the chips before the toggle, and the stretch gives them the width that the
    // toggle leaves.
    layout_->insertWidget(0, chips, 1);

    if (groupToggle_) {
        layout_->removeWidget(groupToggle_);
        groupToggle_->hide();
        groupToggle_->deleteLater();
    }
    // The toggle is replaced on each rebuild too, so a pointer taken from groupToggle() should not
    // be kept across model changes.
    groupToggle_ = new GroupToggle(
        now.grouping, [model] { model->setGroupDuplicates(!model->groupDuplicates()); }, this);
    layout_->addWidget(groupToggle_, 0, Qt::AlignTop);
}

}  // namespace plix

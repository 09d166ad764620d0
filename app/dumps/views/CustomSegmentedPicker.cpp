/*
 * Draws the row of segments that filters the dumps by kind, each with its live count, and the
 * colour popup a right click opens. A left click travels from the segment's chosen signal to the
 * picker, which marks one segment and reports the change. A click on a swatch goes from the popup
 * to the segment, which stores the colour in the configuration and sends it over the link. Counts
 * are not kept here: segments ask the link whenever they measure, paint or handle a click, and the
 * picker refreshes them when payloads, hidden kinds or the query threshold change.
 */
#include "app/dumps/views/CustomSegmentedPicker.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include "app/foundation/AppState.h"
#include "app/foundation/PlixConfig.h"
#include "app/dumps/views/InsightsServerLink.h"
#include "platform/ui/NamedColor.h"

namespace plix {

using platform::ui::NamedColor;

namespace {

// The configured colour of a kind; a name that is no system colour shows as none.
NamedColor configuredColor(const QString& kind, const PlixConfig& config) {
    return platform::ui::systemColor(PlixConfig::colorNameForKind(kind, config)).value_or(platform::ui::clearColor());
}

// Lightness runs from 0 to 255, so a window colour in the lower half counts as dark.
bool darkScheme(const QWidget* widget) { return widget->palette().color(QPalette::Window).lightness() < 128; }

// One swatch: a filled circle with a faint outline, larger and ticked under the pointer, ticked when chosen.
class ColorPickerMenuColor : public QWidget {
public:
    // The swatch keeps no selection of its own but asks chosen at each painting, so it only has to
    // be repainted when the choice moves. The body reads color_ because the parameter has been
    // moved from.
    ColorPickerMenuColor(NamedColor color, std::function<bool()> chosen, std::function<void()> clicked, QWidget* parent)
        : QWidget(parent), color_(std::move(color)), chosen_(std::move(chosen)), clicked_(std::move(clicked)) {
        setFixedSize(20, 20);
        setCursor(Qt::PointingHandCursor);
        setToolTip(color_.name);
        setAccessibleName(color_.name);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The widget stays at 20 by 20 and only the circle grows, from 15 with a margin of 2.5 on
        // each side, so hovering never shifts the row.
        const qreal size = hovering_ ? 20 : 15;
        const QRectF circle((width() - size) / 2, (height() - size) / 2, size, size);
        painter.setBrush(color_.color);
        painter.setPen(QPen(QColor(0, 0, 0, 26), 1));
        // The outline is drawn centred on its path; half a pixel of inset keeps its full width
        // inside the circle's box.
        painter.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
        if (hovering_ || chosen_()) {
            QFont font = painter.font();
            font.setPointSizeF(7.5);
            font.setBold(true);
            painter.setFont(font);
            painter.setPen(Qt::white);
            painter.drawText(circle, Qt::AlignCenter, QStringLiteral("✓"));
        }
    }
    void enterEvent(QEnterEvent*) override {
        hovering_ = true;
        update();
    }
    void leaveEvent(QEvent*) override {
        hovering_ = false;
        update();
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Only a release inside the swatch counts, so dragging off it before letting go cancels
        // the click.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) clicked_();
    }

private:
    NamedColor color_;
    std::function<bool()> chosen_;
    std::function<void()> clicked_;
    bool hovering_ = false;
};

}  // namespace

QList<NamedColor> colorPickerColors() {
    QList<NamedColor> colors;
    // Each name here must be known to systemColor, since its result is dereferenced unchecked.
    for (const char* name : {"red", "orange", "yellow", "green", "blue", "purple", "gray"})
        colors.append(*platform::ui::systemColor(QString::fromLatin1(name)));
    return colors;
}

ColorPickerMenu::ColorPickerMenu(std::optional<NamedColor> selected, QList<NamedColor> colors, QWidget* parent)
    : QFrame(parent, Qt::Popup), selected_(std::move(selected)), colors_(std::move(colors)) {
    setObjectName(QStringLiteral("ColorPickerMenu"));
    // Closing deletes the popup, so nobody may use a plain pointer to it after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 5, 8, 5);
    row->setSpacing(5);
    for (int i = 0; i < colors_.size(); ++i) {
        // The callbacks capture this, which holds because the swatches are children and are
        // destroyed with the menu. They find their colour by index, so the order of colors_ must
        // not change afterwards.
        row->addWidget(new ColorPickerMenuColor(
            colors_[i], [this, i] { return selected_ == colors_[i]; }, [this, i] { clickSwatch(i); }, this));
    }
    // 25 is a swatch of 20 and its gap of 5, 16 the two side margins: seven colours give 191,
    // while six would give 166 and are raised to 170.
    setFixedSize(std::max(170, int(colors_.size()) * 25 + 16), 30);
}

void ColorPickerMenu::clickSwatch(int index) {
    if (index < 0 || index >= colors_.size()) return;
    // A click on the colour already chosen takes it back to none.
    selected_ = selected_ == colors_[index] ? platform::ui::clearColor() : colors_[index];
    update();
    // The old and the new choice both have to redraw their tick, and each swatch paints itself.
    // The popup stays open, so another colour can be tried.
    for (QWidget* child : findChildren<QWidget*>()) child->update();
    emit selectedColorChanged(*selected_);
}

CustomSegmentedPickerOption::CustomSegmentedPickerOption(const QString& label, const QString& option,
                                                         InsightsServerLink& link, QWidget* parent)
    : QWidget(parent), label_(label), option_(option), link_(link) {
    setObjectName(QStringLiteral("Segment") + option);
    setAttribute(Qt::WA_Hover);
    QFont small = font();
    small.setPixelSize(12);
    setFont(small);
    // A fixed policy makes the layout use exactly the size hint, so the width follows the text.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// A label "Queries" with three payloads reads "Queries (3)"; the width therefore changes with the
// count.
QString CustomSegmentedPickerOption::text() const {
    return label_ + QStringLiteral(" (") + QString::number(count()) + ')';
}

int CustomSegmentedPickerOption::count() const { return link_.payloadCount(option_); }

// Changes the look only and emits nothing, so the picker can mark all its segments without
// starting another round of signals.
void CustomSegmentedPickerOption::setSelected(bool selected) {
    selected_ = selected;
    update();
}

QSize CustomSegmentedPickerOption::sizeHint() const {
    // 18 and 4 are twice the insets of 9 and 2 that paintEvent takes off before it draws the text;
    // change them together or the label is cut.
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 18, metrics.height() + 4};
}

void CustomSegmentedPickerOption::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int n = count();
    if (selected_ || hovering_) {
        QColor shade = darkScheme(this) ? QColor(Qt::white) : QColor(Qt::black);
        // Being chosen outweighs being hovered, so a chosen segment keeps its stronger shade under
        // the pointer.
        shade.setAlphaF(selected_ ? 0.09 : 0.05);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(path, shade);
    }
    // Full ink needs both a choice and at least one payload. An empty segment is drawn in the
    // placeholder colour at half its opacity, even when chosen.
    QColor ink = palette().color(n > 0 && selected_ ? QPalette::WindowText : QPalette::PlaceholderText);
    if (n < 1) ink.setAlphaF(ink.alphaF() * 0.5);
    painter.setPen(ink);
    painter.drawText(rect().adjusted(9, 2, -9, -2), Qt::AlignCenter, text());
    // The sizes follow the counts.
    if (sizeHint() != size()) updateGeometry();
}

void CustomSegmentedPickerOption::mousePressEvent(QMouseEvent* event) {
    // A right click opens the colours and nothing else: no context menu.
    if (event->button() == Qt::RightButton) {
        rightClicked();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void CustomSegmentedPickerOption::mouseReleaseEvent(QMouseEvent* event) {
    // An empty segment cannot be clicked into choice, though one chosen earlier stays so when its
    // count falls to 0.
    if (event->button() == Qt::LeftButton && count() >= 1) emit chosen(option_);
    QWidget::mouseReleaseEvent(event);
}

void CustomSegmentedPickerOption::enterEvent(QEnterEvent* event) {
    if (count() >= 1) {
        hovering_ = true;
        update();
    }
    QWidget::enterEvent(event);
}

void CustomSegmentedPickerOption::leaveEvent(QEvent* event) {
    if (count() >= 1) {
        hovering_ = false;
        update();
    }
    QWidget::leaveEvent(event);
}

void CustomSegmentedPickerOption::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Read at each showing rather than once at construction, so a colour changed in the
    // configuration meanwhile is the one the popup ticks.
    selectedColor_ = configuredColor(kind(), PlixConfig::load());
}

void CustomSegmentedPickerOption::rightClicked() {
    // This option stands for no single kind, so there is no colour to set for it.
    if (option_ == QLatin1String("All")) return;
    if (popover_) popover_->close();
    popover_ = new ColorPickerMenu(selectedColor_, colorPickerColors(), this);
    connect(popover_, &ColorPickerMenu::selectedColorChanged, this, &CustomSegmentedPickerOption::setSelectedColor);
    // Above the segment, its arrow edge at the bottom.
    const QPoint below = mapToGlobal(QPoint(width() / 2, 0));
    // The size is fixed in the menu's constructor, so it is known before the popup is shown. With
    // a height of 30 its top lands 34 pixels above the segment, centred on it.
    popover_->move(below.x() - popover_->width() / 2, below.y() - popover_->height() - 4);
    popover_->show();
}

void CustomSegmentedPickerOption::setSelectedColor(const NamedColor& color) {
    selectedColor_ = color;
    // Loaded afresh so that saving writes back the current settings with just this colour changed,
    // not an older state.
    PlixConfig config = PlixConfig::load();
    // Without a real change nothing is written or sent.
    if (configuredColor(kind(), config) == color) return;
    // The colour is stored by its description, the same text that goes over the link, and must be
    // set before the save.
    PlixConfig::setColorNameForKind(kind(), color.description(), config);
    PlixConfig::save(config);
    link_.sendColor(kind(), color.description());
}

CustomSegmentedPicker::CustomSegmentedPicker(const QStringList& options, const QHash<QString, QString>& labels,
                                             InsightsServerLink& link, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("CustomSegmentedPicker"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 3, 0, 3);
    row->setSpacing(5);
    for (const QString& option : options) {
        // An option without a label shows its own name. The picker is the parent and so owns the
        // segments, while segments_ only points to them.
        auto* segment = new CustomSegmentedPickerOption(labels.value(option, option), option, link, this);
        connect(segment, &CustomSegmentedPickerOption::chosen, this, &CustomSegmentedPicker::setSelectedOption);
        segments_.append(segment);
        row->addWidget(segment);
    }
    // Takes up the spare width, so the segments stay together at the start of the row.
    row->addStretch(1);
    // Every change of the kept payloads, of the hidden kinds or of the query threshold changes the counts.
    auto redraw = [this] {
        for (CustomSegmentedPickerOption* segment : segments_) {
            // The layout has to ask for the size hint again, since a count going from 9 to 10
            // widens the text; a repaint alone would leave the old width.
            segment->updateGeometry();
            segment->update();
        }
    };
    // With this as the context, the connection ends with the picker and redraw never runs on a
    // destroyed one.
    connect(&link, &InsightsServerLink::storedPayloadsChanged, this, redraw);
    connect(&AppState::shared(), &AppState::hiddenDumpKindsChanged, this, redraw);
    connect(&AppState::shared(), &AppState::minimumQueryDurationChanged, this, redraw);
}

// Null for an option that has no segment, so the caller has to check.
CustomSegmentedPickerOption* CustomSegmentedPicker::segment(const QString& option) const {
    for (CustomSegmentedPickerOption* s : segments_)
        if (s->option() == option) return s;
    return nullptr;
}

void CustomSegmentedPicker::setSelectedOption(const QString& option) {
    // The marks are set before the test for a change, so a repeated call still puts them right but
    // emits nothing. An option without a segment unmarks all of them and is reported all the same.
    for (CustomSegmentedPickerOption* s : segments_) s->setSelected(s->option() == option);
    if (selected_ == option) return;
    // Stored before the signal, so a listener that calls back with the same option stops at the
    // test above instead of looping.
    selected_ = option;
    emit selectedOptionChanged(option);
}

}  // namespace plix

/*
 * Draws the service catalogue's picker: logos, selectable cards, a segmented category control and
 * a sideways scrolling row of cards. The row turns a list of services into cards on a strip inside
 * a scroll area, and the paging functions, which are pure arithmetic, tell it where to scroll and
 * which edges hide cards. Scroll, resize and rebuild all end in updateEdges, which sets the fades
 * and page buttons. Services, selection and leading card are matched by type string, not by
 * pointer, so they can outlive a reloaded catalogue. A click on a card goes back to the owner
 * through onSelect_.
 */
#include "app/services/views/ServiceCards.h"

#include <QEnterEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/services/ServiceKinds.h"
#include "app/services/views/ServiceLogoArtwork.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/WidgetKit.h"

namespace plix {

namespace {

// Judges the look by the window colour itself: a lightness below 128 of 255 counts as dark.
bool isDark(const QWidget& widget) { return widget.palette().color(QPalette::Window).lightness() < 128; }

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(alpha);
    return color;
}

QColor white(double alpha) { return withAlpha(Qt::white, alpha); }
QColor black(double alpha) { return withAlpha(Qt::black, alpha); }

QPainterPath rounded(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// A soft shadow as a few widening, fading copies of the shape below it.
void drawShadow(QPainter& painter, const QRectF& rect, double radius, const QColor& color, double blur, double offset) {
    // A fully transparent colour would cost several draws with no visible result.
    if (color.alphaF() <= 0) return;
    // The saved state brings back the caller's pen and brush. Callers stroke outlines with
    // drawPath afterwards, and a leftover shadow brush would fill those shapes.
    painter.save();
    painter.setPen(Qt::NoPen);
    // At least one step, so a blur below 1 does not divide by zero.
    const int steps = std::max(1, int(blur));
    // Goes from the widest copy to the narrowest, so the overlap is densest near the shape. A blur
    // of 3 gives copies grown by 3, 2 and 1 px in width and height, each with 0.4 of the colour's
    // alpha (1 / 3 * 1.2).
    for (int i = steps; i >= 1; --i) {
        const double spread = blur * i / steps;
        painter.setBrush(withAlpha(color, color.alphaF() / steps * 1.2));
        painter.drawPath(rounded(rect.translated(0, offset).adjusted(-spread / 2, -spread / 2, spread / 2, spread / 2),
                                 radius + spread / 2));
    }
    painter.restore();
}

}  // namespace

QString categoryTitle(AvailableServiceCategory category) {
    switch (category) {
    case AvailableServiceCategory::database: return QStringLiteral("Database");
    case AvailableServiceCategory::cacheAndQueue: return QStringLiteral("Cache & Queue");
    case AvailableServiceCategory::broadcasting: return QStringLiteral("Broadcasting");
    case AvailableServiceCategory::search: return QStringLiteral("Search");
    case AvailableServiceCategory::storage: return QStringLiteral("Storage");
    }
    // Reached only by a value outside the enumerators above.
    return {};
}

namespace serviceCardPaging {

// At rest contentMinX equals the margin. The one pixel of slack keeps rounding from showing a
// fade: scrolled by 1 px nothing counts as hidden, by 2 px it does.
bool hiddenOnLeadingSide(double contentMinX) { return contentMinX < margin - 1; }

// The mirror case: the last card's right edge may pass the trailing margin by one pixel before it
// counts as hidden.
bool hiddenOnTrailingSide(double contentMaxX, double viewportWidth) { return contentMaxX > viewportWidth - margin + 1; }

// How many whole cards fit between the margins. The last card needs no gap after it, so one
// spacing is added to let every card count as a full stride. A row too narrow for one card still
// pages by 1.
int pageSize(double viewportWidth) {
    return std::max(1, int(std::floor((viewportWidth - 2 * margin + cardSpacing) / cardStride)));
}

// The nearest card to the leading margin, by rounding the scrolled distance to whole strides;
// overscroll to the left gives 0.
int currentIndex(double contentMinX) { return std::max(0, int(std::round((margin - contentMinX) / cardStride))); }

// Moves by one page of cards and clamps to the ends. With 5 cards, a page of 4 and index 2,
// forward aims at 6 and gives 4, while back aims at -2 and gives 0. Without cards there is no
// target, and the clamp would have an upper bound below its lower one.
std::optional<int> pageTarget(double contentMinX, double viewportWidth, int count, bool forward) {
    if (count <= 0) return std::nullopt;
    const int page = pageSize(viewportWidth);
    const int target = currentIndex(contentMinX) + (forward ? page : -page);
    return std::clamp(target, 0, count - 1);
}

// The full strip including both margins; three cards have two gaps between them. No cards leave
// just the margins, since the formula would subtract a gap.
double contentWidth(int count) {
    if (count <= 0) return 2 * margin;
    return 2 * margin + count * cardWidth + (count - 1) * cardSpacing;
}

QList<FadeStop> edgeFadeStops(double viewportWidth, bool hiddenLeading, bool hiddenTrailing) {
    // The fade is 32 px wide as a share of the width, at most half so the two sides do not cross:
    // 640 px gives stops at 0, 0.05, 0.95 and 1, while 40 px would give 0.8 and is cut to 0.5. A
    // width of 0 skips the division.
    const double f = viewportWidth > 0 ? std::min(32 / viewportWidth, 0.5) : 0;
    return {{0, hiddenLeading ? 0.0 : 1.0}, {f, 1}, {1 - f, 1}, {1, hiddenTrailing ? 0.0 : 1.0}};
}

}  // namespace serviceCardPaging

// MARK: logo

namespace {
// The cache keeps the renderers, so callers must not delete the result. An asset whose artwork
// cannot be parsed is cached as well, and logoRect then sees an empty default size.
QSvgRenderer* rendererOf(const QString& asset) {
    // Parsed once per asset on first use; only the main thread paints.
    static QHash<QString, QSvgRenderer*> renderers;
    auto found = renderers.find(asset);
    if (found != renderers.end()) return *found;
    auto* renderer = new QSvgRenderer(ServiceLogoView::logoArtwork(asset));
    renderers.insert(asset, renderer);
    return renderer;
}
}  // namespace

ServiceLogoView::ServiceLogoView(const QString& type, QWidget* parent) : QWidget(parent), type_(type) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ServiceLogoView::setType(const QString& type) {
    if (type_ == type) return;
    type_ = type;
    update();
}

// An unknown type gives an empty name, which leads logoRect to an empty rectangle and paintEvent
// to the fallback symbol.
QString ServiceLogoView::logoAssetName(const QString& type) {
    const ServiceKind* kind = serviceKind(type);
    return kind ? kind->logoAsset : QString();
}

double ServiceLogoView::logoScale(const QString& type) {
    const ServiceKind* kind = serviceKind(type);
    return kind ? kind->logoScale : 1.0;
}

QByteArray ServiceLogoView::logoArtwork(const QString& assetName) { return serviceLogoArtwork().value(assetName); }

// Fits the artwork into the bounds with its proportions kept, then scales it about the centre.
// Artwork of 100 x 50 in 40 x 32 becomes 40 x 20; a scale of 0.5 makes that 20 x 10, placed at
// (10, 11). An empty result means there is nothing to draw.
QRectF ServiceLogoView::logoRect(const QString& type, const QRectF& bounds) {
    const QString asset = logoAssetName(type);
    if (asset.isEmpty()) return {};
    QSizeF size = rendererOf(asset)->defaultSize();
    if (size.isEmpty()) return {};
    size.scale(bounds.size(), Qt::KeepAspectRatio);
    size *= logoScale(type);
    return QRectF(bounds.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

void ServiceLogoView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF target = logoRect(type_, rect());
    if (!target.isEmpty()) {
        rendererOf(logoAssetName(type_))->render(&painter, target);
        return;
    }
    // The generic box symbol is rendered at the device pixel ratio to stay sharp, and centred by
    // its logical size of 22.
    const QPixmap symbol = platform::ui::symbolPixmap(QStringLiteral("shippingbox"), 22,
                                                      palette().color(QPalette::PlaceholderText), devicePixelRatioF());
    painter.drawPixmap(QPointF((width() - 22) / 2.0, (height() - 22) / 2.0), symbol);
}

// MARK: card

ServiceCardLabel::ServiceCardLabel(const AvailableService& service, QWidget* parent) : QWidget(parent) {
    // The label covers the whole card, so mouse events are passed on to the button beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(122, 108);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 14, 8, 10);
    layout->setSpacing(0);
    auto* logoFrame = new QWidget(this);
    logoFrame->setFixedSize(44, 44);
    logo_ = new ServiceLogoView(service.type, logoFrame);
    // Centres the 40 x 32 logo in its 44 x 44 frame, with 2 px left and right and 6 px above and
    // below.
    logo_->setGeometry(2, 6, 40, 32);
    layout->addWidget(logoFrame, 0, Qt::AlignHCenter);
    layout->addSpacing(8);
    title_ = new QLabel(service.label, this);
    QFont titleFont = title_->font();
    titleFont.setPixelSize(12);
    titleFont.setWeight(QFont::Medium);
    title_->setFont(titleFont);
    title_->setAlignment(Qt::AlignHCenter);
    layout->addWidget(title_);
    layout->addSpacing(2);
    version_ = new QLabel(this);
    QFont versionFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    versionFont.setPixelSize(10);
    version_->setFont(versionFont);
    version_->setAlignment(Qt::AlignHCenter);
    QPalette secondary = version_->palette();
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
    version_->setPalette(secondary);
    const QString version = service.displayVersion();
    // The room is the card's 122 px less the 8 px layout margins on both sides. Eliding in the
    // middle keeps the start and end of a long version readable.
    version_->setText(QFontMetrics(versionFont).elidedText(version, Qt::ElideMiddle, 122 - 16));
    version_->setToolTip(version);
    // The label's own text may be shortened, so versionText() reads the full version from this
    // property.
    version_->setProperty("fullText", version);
    layout->addWidget(version_);
    layout->addStretch();
}

QString ServiceCardLabel::title() const { return title_->text(); }
QString ServiceCardLabel::versionText() const { return version_->property("fullText").toString(); }

ServiceCard::ServiceCard(const AvailableService& service, QWidget* parent)
    : QAbstractButton(parent), type_(service.type), label_(new ServiceCardLabel(service, this)) {
    setFixedSize(122, 108);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(service.label);
    // Focus comes by keyboard only, so a click does not bring up the focus ring.
    setFocusPolicy(Qt::TabFocus);
}

// The painting follows selected_, while the checkable and checked flags carry the state to
// accessibility. Checkable has to be set first, because setChecked does nothing on a button that
// is not checkable.
void ServiceCard::setSelected(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    // Read out as the chosen element.
    setCheckable(selected);
    setChecked(selected);
    update();
}

// Works out the whole appearance from the state passed in, without touching the widget. The base
// colours are translucent white, so the window shows through in both looks. Hovering only
// brightens the base: in the dark look its top goes from 0.10 to 0.13, in the light look just the
// bottom changes. The tint stays unset unless the card is selected.
ServiceCard::Look ServiceCard::look(bool dark, bool selected, bool hovered, bool pressed, bool enabled,
                                    const QColor& accent) {
    Look look{};
    if (dark) {
        look.baseTop = white(hovered ? 0.13 : 0.10);
        look.baseBottom = white(hovered ? 0.07 : 0.04);
        if (selected) look.tint = std::pair{withAlpha(accent, 0.28), withAlpha(accent, 0.12)};
        look.highlight = white(0.12);
        look.border = selected ? accent : white(0.10);
        look.shadow = selected ? withAlpha(accent, 0.45) : black(0.30);
    } else {
        look.baseTop = white(0.95);
        look.baseBottom = white(hovered ? 0.80 : 0.50);
        if (selected) look.tint = std::pair{withAlpha(accent, 0.10), withAlpha(accent, 0.02)};
        look.highlight = white(0.90);
        look.border = selected ? accent : black(0.09);
        look.shadow = selected ? withAlpha(accent, 0.30) : black(0.10);
    }
    look.borderWidth = selected ? 1.5 : 0.5;
    look.shadowRadius = selected ? 9 : 6;
    look.shadowOffset = selected ? 5 : 4;
    look.checkMark = selected;
    look.opacity = enabled ? 1.0 : 0.5;
    look.scale = pressed ? 0.97 : 1.0;
    return look;
}

// Paints from back to front: shadow, base, tint, inner highlight, border, check mark, focus ring.
// The order matters because most layers are translucent.
void ServiceCard::paintEvent(QPaintEvent*) {
    const Look l =
        look(isDark(*this), selected_, hovered_, isDown(), isEnabled(), palette().color(QPalette::Highlight));
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(l.opacity);
    const QPointF centre = QRectF(rect()).center();
    // Scales about the card's centre instead of its top left corner. Pressed, at 0.97, the left
    // edge moves from 0 to 1.83 and the right edge moves in by as much.
    painter.translate(centre);
    painter.scale(l.scale, l.scale);
    painter.translate(-centre);
    // The shadow needs room below and around; the card inset leaves it.
    const QRectF card = QRectF(rect()).adjusted(3, 2, -3, -7);
    const double radius = 16;
    drawShadow(painter, card, radius, l.shadow, l.shadowRadius / 2, l.shadowOffset / 2);
    const QPainterPath shape = rounded(card, radius);
    QLinearGradient base(card.topLeft(), card.bottomLeft());
    base.setColorAt(0, l.baseTop);
    base.setColorAt(1, l.baseBottom);
    painter.fillPath(shape, base);
    if (l.tint) {
        QLinearGradient tint(card.topLeft(), card.bottomLeft());
        tint.setColorAt(0, l.tint->first);
        tint.setColorAt(1, l.tint->second);
        painter.fillPath(shape, tint);
    }
    // Ends at half the card's height, so the bright inner line fades out before the lower half.
    QLinearGradient highlight(card.topLeft(), QPointF(card.left(), card.center().y()));
    highlight.setColorAt(0, l.highlight);
    highlight.setColorAt(1, withAlpha(l.highlight, 0));
    painter.setPen(QPen(QBrush(highlight), 1));
    painter.drawPath(rounded(card.adjusted(1, 1, -1, -1), radius - 1));
    painter.setPen(QPen(l.border, l.borderWidth));
    // A stroke is centred on its path, so insetting by half its width keeps it within the card.
    // Selected, the 1.5 px border is inset by 0.75 and its radius drops to 15.25 to stay parallel
    // to the edge.
    painter.drawPath(
        rounded(card.adjusted(l.borderWidth / 2, l.borderWidth / 2, -l.borderWidth / 2, -l.borderWidth / 2),
                radius - l.borderWidth / 2));
    if (l.checkMark) {
        // A 15 px circle, 6 px from the card's top and right edges.
        const QRectF mark(card.right() - 6 - 15, card.top() + 6, 15, 15);
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette().color(QPalette::Highlight));
        painter.drawEllipse(mark);
        painter.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath tick;
        tick.moveTo(mark.left() + 4, mark.center().y());
        tick.lineTo(mark.left() + 6.5, mark.bottom() - 4.5);
        tick.lineTo(mark.right() - 3.8, mark.top() + 4.5);
        // The circle's brush is still set here and would fill the open tick path.
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(tick);
    }
    if (hasFocus()) {
        painter.setPen(QPen(withAlpha(palette().color(QPalette::Highlight), 0.6), 2));
        painter.drawPath(rounded(card.adjusted(-1, -1, 1, 1), radius + 1));
    }
}

// Hover is tracked by hand for look(), so entering and leaving each ask for a repaint.
void ServiceCard::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ServiceCard::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void ServiceCard::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) update();
    QAbstractButton::changeEvent(event);
}

// MARK: category picker

CategoryPicker::CategoryPicker(AvailableServiceCategory selection, QWidget* parent)
    : QWidget(parent), selection_(selection), markerAnimation_(new QPropertyAnimation(this, "markerPosition", this)) {
    setFixedHeight(28);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Category"));
    setAccessibleDescription(categoryTitle(selection));
    // The animation drives the marker's position in units of segments, not pixels, so a resize
    // needs no new target. OutBack runs slightly past the target before settling.
    markerAnimation_->setDuration(250);
    markerAnimation_->setEasingCurve(QEasingCurve::OutBack);
    moveMarker(false);
}

QRectF CategoryPicker::segmentRect(int index) const { return segmentRectAt(index); }

// Takes fractional positions for a marker between two segments. With five categories in a 504 px
// wide picker a segment is 100 px wide, so position 1.5 starts at x = 152. The 2 px inset on all
// sides is the track's border.
QRectF CategoryPicker::segmentRectAt(double position) const {
    const double count = allAvailableServiceCategories().size();
    const double width = (this->width() - 4) / count;
    return QRectF(2 + position * width, 2, width, 24);
}

// Sets the choice without emitting a signal, so an owner can mirror its state here without being
// called back. The marker slides only when the picker can be seen.
void CategoryPicker::setSelection(AvailableServiceCategory selection) {
    if (selection_ == selection) return;
    selection_ = selection;
    setAccessibleDescription(categoryTitle(selection));
    moveMarker(isVisible());
}

// The path for user input: mouse and keyboard come through here. The signal is emitted even when
// the category was already chosen.
void CategoryPicker::select(AvailableServiceCategory category) {
    setSelection(category);
    emit selected(category);
}

void CategoryPicker::moveMarker(bool animated) {
    const double target = allAvailableServiceCategories().indexOf(selection_);
    // A running slide would go on overwriting the position, so it is stopped before a jump or a
    // new start.
    markerAnimation_->stop();
    if (!animated) {
        setMarkerPosition(target);
        return;
    }
    // Starts from where the marker is now, so a choice made in mid-slide carries on without a
    // jump.
    markerAnimation_->setStartValue(markerPosition_);
    markerAnimation_->setEndValue(target);
    markerAnimation_->start();
}

void CategoryPicker::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const auto& categories = allAvailableServiceCategories();
    for (int i = 0; i < categories.size(); ++i)
        if (segmentRect(i).contains(event->position())) select(categories[i]);
}

// The arrows stop at the first and last category instead of wrapping round. An arrow with nowhere
// to go falls through to QWidget like other unhandled keys.
void CategoryPicker::keyPressEvent(QKeyEvent* event) {
    const auto& categories = allAvailableServiceCategories();
    const int index = categories.indexOf(selection_);
    if (event->key() == Qt::Key_Left && index > 0)
        select(categories[index - 1]);
    else if (event->key() == Qt::Key_Right && index + 1 < categories.size())
        select(categories[index + 1]);
    else
        QWidget::keyPressEvent(event);
}

void CategoryPicker::paintEvent(QPaintEvent*) {
    const bool dark = isDark(*this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(rounded(rect(), 8), dark ? white(0.07) : black(0.06));
    const QRectF marker_ = markerRect();
    // The shadow lies under the pill and over the track. With a blur of 1 it is a single copy,
    // moved down by 1 px.
    drawShadow(painter, marker_, 6, dark ? black(0.30) : black(0.12), 1, 1);
    const QPainterPath pill = rounded(marker_, 6);
    painter.fillPath(pill, dark ? white(0.20) : QColor(Qt::white));
    painter.setPen(QPen(dark ? black(0.25) : black(0.08), 0.5));
    // The quarter-pixel inset keeps the 0.5 px outline inside the pill, and the radius shrinks
    // with it.
    painter.drawPath(rounded(marker_.adjusted(0.25, 0.25, -0.25, -0.25), 5.75));
    if (hasFocus()) {
        painter.setPen(QPen(withAlpha(palette().color(QPalette::Highlight), 0.6), 2));
        painter.drawPath(rounded(marker_.adjusted(-1, -1, 1, 1), 7));
    }
    const auto& categories = allAvailableServiceCategories();
    for (int i = 0; i < categories.size(); ++i) {
        // Follows the selection, not the marker, so the new label is emphasised at once while the
        // marker is still sliding.
        const bool chosen = categories[i] == selection_;
        QFont font = this->font();
        font.setPixelSize(12);
        font.setWeight(chosen ? QFont::Medium : QFont::Normal);
        painter.setFont(font);
        painter.setPen(palette().color(chosen ? QPalette::WindowText : QPalette::PlaceholderText));
        const QRectF segment = segmentRect(i);
        painter.drawText(
            segment, Qt::AlignCenter | Qt::TextSingleLine,
            QFontMetrics(font).elidedText(categoryTitle(categories[i]), Qt::ElideRight, int(segment.width()) - 4));
    }
}

// MARK: card row

// The edge fades: the row's background laid over the cards where the mask would hide them.
class ServiceCardRowFade : public QWidget {
public:
    // Lies over the cards, so it has to let clicks and hovering through to them.
    explicit ServiceCardRowFade(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }
    void setStops(const QList<serviceCardPaging::FadeStop>& stops) {
        // Scrolling sets the stops on every step; equal ones return early and cause no repaint.
        if (stops_ == stops) return;
        stops_ = stops;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const QColor background = parentWidget()->palette().color(QPalette::Window);
        QLinearGradient gradient(0, 0, width(), 0);
        bool any = false;
        for (const auto& stop : stops_) {
            // Turns the mask round: where a card should have opacity 0 the background is laid on
            // fully, and where it should have 1 nothing is added.
            gradient.setColorAt(stop.position, withAlpha(background, 1 - stop.opacity));
            any = any || stop.opacity < 1;
        }
        if (any) QPainter(this).fillRect(rect(), gradient);
    }

private:
    QList<serviceCardPaging::FadeStop> stops_;
};

namespace {
QToolButton* pageButton(const QString& symbol, const QString& accessibleName, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setFixedSize(26, 26);
    button->setAccessibleName(accessibleName);
    button->setToolTip(accessibleName);
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(
        QIcon(platform::ui::symbolPixmap(symbol, 11, parent->palette().color(QPalette::PlaceholderText), 2)));
    button->setIconSize({11, 11});
    button->setStyleSheet(
        QStringLiteral("QToolButton { border-radius: 13px; border: 0.5px solid rgba(128,128,128,60);"
                       " background: palette(button); }"));
    // Starts hidden; updateEdges shows the button once cards are hidden on its side.
    button->hide();
    return button;
}
}  // namespace

ServiceCardRow::ServiceCardRow(std::function<void(AvailableService*)> onSelect, QWidget* parent)
    : QWidget(parent), onSelect_(std::move(onSelect)) {
    setFixedHeight(148);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The strip keeps the size rebuild() gives it, which is what makes it wider than the viewport
    // and scrollable.
    scroll_->setWidgetResizable(false);
    // The row's own background shows through; the cards keep the window's palette (and its light or dark look).
    scroll_->viewport()->setBackgroundRole(QPalette::Window);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setAutoFillBackground(false);
    strip_ = new QWidget;
    strip_->setAutoFillBackground(false);
    scroll_->setWidget(strip_);
    scroll_->viewport()->installEventFilter(this);
    // The handler uses the animation, the fade and the page buttons, which are created further
    // down, so the scroll value must not change before then.
    connect(scroll_->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        // Scrolling by hand moves the scroll position binding.
        if (scrollAnimation_->state() != QAbstractAnimation::Running && !cards_.isEmpty()) {
            // During an animation leadingType_ already names the destination and must not follow
            // the steps in between. The check for cards keeps the clamp's upper bound from falling
            // to -1.
            const int index =
                std::clamp(int(std::round(value / serviceCardPaging::cardStride)), 0, int(cards_.size()) - 1);
            leadingType_ = cards_[index]->type();
        }
        updateEdges();
    });
    scrollAnimation_ = new QPropertyAnimation(scroll_->horizontalScrollBar(), "value", this);
    scrollAnimation_->setDuration(350);
    scrollAnimation_->setEasingCurve(QEasingCurve::OutCubic);

    empty_ = new QWidget(this);
    auto* emptyLayout = new QHBoxLayout(empty_);
    emptyLayout->setSpacing(6);
    emptyLayout->addStretch();
    spinner_ = platform::ui::spinner(QSize(40, 8), empty_);
    emptyLayout->addWidget(spinner_);
    emptyLabel_ = new QLabel(empty_);
    QFont font = emptyLabel_->font();
    font.setPixelSize(12);
    emptyLabel_->setFont(font);
    QPalette secondary = emptyLabel_->palette();
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
    emptyLabel_->setPalette(secondary);
    emptyLayout->addWidget(emptyLabel_);
    emptyLayout->addStretch();

    fade_ = new ServiceCardRowFade(this);
    previous_ = pageButton(QStringLiteral("chevron.left"), QStringLiteral("Previous services"), this);
    next_ = pageButton(QStringLiteral("chevron.right"), QStringLiteral("More services"), this);
    connect(previous_, &QToolButton::clicked, this, [this] { scrollByPage(false); });
    connect(next_, &QToolButton::clicked, this, [this] { scrollByPage(true); });
    // Comes last because it touches the placeholder, the fade and both page buttons.
    rebuild();
}

// Entries must not be null, since their types are read directly. The old types are collected
// before the list is replaced, skipping entries that have gone. If the types and their order are
// unchanged, the scroll position is kept.
void ServiceCardRow::setServices(const QList<AvailableService*>& services) {
    QStringList before, after;
    for (const auto& service : services_)
        if (service) before << service->type;
    for (AvailableService* service : services) after << service->type;
    services_.clear();
    for (AvailableService* service : services) services_ << service;
    rebuild();
    if (before != after || !leadingType_) syncLeadingType();
}

// Remembers just the type, so the selection holds when the entries are replaced. It marks the card
// but does not scroll to it.
void ServiceCardRow::setSelection(const AvailableService* selection) {
    selectionType_ = selection ? selection->type : QString();
    for (ServiceCard* card : cards_) card->setSelected(card->type() == selectionType_);
}

void ServiceCardRow::setLoading(bool loading) {
    if (loading_ == loading) return;
    loading_ = loading;
    rebuild();
}

// Asks isHidden() and not isVisible(), so the answer is right even while the row itself is not on
// screen.
QString ServiceCardRow::emptyText() const { return empty_->isHidden() ? QString() : emptyLabel_->text(); }

bool ServiceCardRow::showsSpinner() const { return !empty_->isHidden() && !spinner_->isHidden(); }

// Brings cards, marks and placeholder in line with the current state. Cards are recreated only
// when the list of types differs, so a change of loading state or a reload with the same types
// leaves them in place.
void ServiceCardRow::rebuild() {
    QStringList types;
    for (ServiceCard* card : cards_) types << card->type();
    QStringList wanted;
    for (const auto& service : services_)
        if (service) wanted << service->type;
    if (types != wanted) {
        qDeleteAll(cards_);
        cards_.clear();
        for (const auto& service : services_) {
            if (!service) continue;
            auto* card = new ServiceCard(*service, strip_);
            // The entry is looked up at the click: a catalogue reload hands in new entries of the same types (the
            // cards stay) and releases the old ones.
            connect(card, &QAbstractButton::clicked, this, [this, type = service->type] {
                if (AvailableService* entry = serviceOfType(type); entry && onSelect_) onSelect_(entry);
            });
            // The number of cards so far is the new card's index. The 108 px card at y = 20 leaves
            // 20 px below it in the 148 px strip, room for its shadow.
            card->move(int(serviceCardPaging::margin + cards_.size() * serviceCardPaging::cardStride), 20);
            // A child added to a parent that is already visible stays hidden until it is shown.
            card->show();
            cards_ << card;
        }
        strip_->resize(int(serviceCardPaging::contentWidth(int(cards_.size()))), 148);
    }
    for (ServiceCard* card : cards_) card->setSelected(!selectionType_.isEmpty() && card->type() == selectionType_);
    const bool empty = cards_.isEmpty();
    scroll_->setVisible(!empty);
    empty_->setVisible(empty);
    // The spinner sits inside the placeholder, so loading shows only while there are no cards.
    spinner_->setVisible(loading_);
    emptyLabel_->setText(loading_ ? QStringLiteral("Loading services…") : QStringLiteral("No services available"));
    updateEdges();
}

AvailableService* ServiceCardRow::serviceOfType(const QString& type) const {
    for (const auto& service : services_)
        if (service && service->type == type) return service;
    return nullptr;
}

// Brings the selected card to the front if it is in the list, otherwise the first card; without
// cards the leading type is cleared.
void ServiceCardRow::syncLeadingType() {
    QStringList types;
    for (ServiceCard* card : cards_) types << card->type();
    if (types.contains(selectionType_))
        setLeadingType(selectionType_);
    else if (!types.isEmpty())
        setLeadingType(types.first());
    else
        setLeadingType(std::nullopt);
}

// Scrolls so that the card of this type leads the row. An empty type clears the memory without
// scrolling, and a type that has no card is remembered but moves nothing.
void ServiceCardRow::setLeadingType(const std::optional<QString>& type, bool animated) {
    leadingType_ = type;
    if (!type) return;
    int index = -1;
    for (int i = 0; i < cards_.size(); ++i)
        if (cards_[i]->type() == *type) index = i;
    if (index < 0) return;
    QScrollBar* bar = scroll_->horizontalScrollBar();
    // The range as the scroll area sets it once laid out; a hidden row has not been yet.
    bar->setRange(0, std::max(0, int(serviceCardPaging::contentWidth(int(cards_.size())) - viewportWidth())));
    // Near the end a card cannot reach the leading edge: 1000 px of content in a 600 px row
    // scrolls to 400 at most, so a card at 500 stops there.
    const int target = std::min(bar->maximum(), int(index * serviceCardPaging::cardStride));
    scrollAnimation_->stop();
    if (animated) {
        scrollAnimation_->setStartValue(bar->value());
        scrollAnimation_->setEndValue(target);
        scrollAnimation_->start();
    } else {
        bar->setValue(target);
        // Setting the value runs the scroll handler, which derives the leading card from the
        // position. When the target was cut short that can be an earlier card, so the requested
        // type is put back.
        leadingType_ = type;
    }
}

// The scroll area fills the row and has no frame or bars, so the row's own width stands in for the
// viewport's, even before the scroll area is laid out.
double ServiceCardRow::viewportWidth() const { return width(); }

// The first card's left edge as seen in the row: the margin at rest, and less by each pixel
// scrolled.
double ServiceCardRow::contentMinX() const {
    return serviceCardPaging::margin - scroll_->horizontalScrollBar()->value();
}

bool ServiceCardRow::hiddenOnLeadingSide() const {
    return !cards_.isEmpty() && serviceCardPaging::hiddenOnLeadingSide(contentMinX());
}

bool ServiceCardRow::hiddenOnTrailingSide() const {
    if (cards_.isEmpty()) return false;
    // The last card's right edge: both margins are taken off because contentMinX already starts at
    // the first card.
    const double maxX =
        contentMinX() + serviceCardPaging::contentWidth(int(cards_.size())) - 2 * serviceCardPaging::margin;
    return serviceCardPaging::hiddenOnTrailingSide(maxX, viewportWidth());
}

// Counts from the current scroll position, so a click during an animation pages from where the
// strip is at that moment.
void ServiceCardRow::scrollByPage(bool forward) {
    const auto target = serviceCardPaging::pageTarget(contentMinX(), viewportWidth(), int(cards_.size()), forward);
    if (!target) return;
    setLeadingType(cards_[*target]->type(), isVisible());
}

void ServiceCardRow::updateEdges() {
    const bool leading = hiddenOnLeadingSide();
    const bool trailing = hiddenOnTrailingSide();
    previous_->setVisible(leading);
    next_->setVisible(trailing);
    fade_->setStops(serviceCardPaging::edgeFadeStops(viewportWidth(), leading, trailing));
    // Stacking matters: the fade has to cover the cards, and the buttons have to lie above the
    // fade.
    fade_->raise();
    previous_->raise();
    next_->raise();
}

// The children overlap, so they are placed by hand instead of by a layout. The 26 px buttons sit 6
// px from the sides and centred in height, at y = 61 in the 148 px row. The edges come last
// because they depend on the new width.
void ServiceCardRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    scroll_->setGeometry(rect());
    empty_->setGeometry(rect());
    fade_->setGeometry(rect());
    previous_->move(6, (height() - 26) / 2);
    next_->move(width() - 6 - 26, (height() - 26) / 2);
    updateEdges();
}

// Only watches the viewport's resizes; the event itself goes on to the base class.
bool ServiceCardRow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize) updateEdges();
    return QWidget::eventFilter(watched, event);
}

}  // namespace plix

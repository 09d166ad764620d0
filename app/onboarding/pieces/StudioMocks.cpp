/*
 * Draws the Studio illustrations with QPainter, working out positions from font metrics and motion
 * from a time in seconds. The widgets are thin shells: a timer merely asks for a repaint, and the
 * paint event reads the clock and draws that moment from scratch. As no animation state is kept
 * between frames, a late or dropped tick cannot make a picture drift. Badge widths are summed in
 * one place and drawn item by item in another, so the gaps in both must be changed together.
 * Several helpers leave their pen and brush set on the painter, and callers set their own before
 * drawing on.
 */
#include "app/onboarding/pieces/StudioMocks.h"

#include <QFontDatabase>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/settings/SettingsPageComponents.h"
#include "app/onboarding/pieces/OnboardingStyle.h"

namespace plix {

namespace mockDrawing {

// The curve is flat at both ends, so a movement starts and stops gently: 0.25 gives 0.0625 × 2.5 =
// 0.156, and 0.5 gives 0.5.
double smoothstep(double x) {
    const double u = std::clamp(x, 0.0, 1.0);
    return u * u * (3 - 2 * u);
}

QFont uiFont(qreal points, QFont::Weight weight) { return settingsFont(QFont(), points, weight); }

// The size is set in pixels despite the parameter's name, so the text does not grow with the
// screen's DPI setting.
QFont monoFont(qreal points, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(qRound(points));
    font.setWeight(weight);
    return font;
}

qreal textWidth(const QFont& font, const QString& text) { return QFontMetricsF(font).horizontalAdvance(text); }

// Leaves the painter without a pen, so a caller must set one before it draws text.
void fillRounded(QPainter& painter, const QRectF& rect, qreal radius, const QColor& fill) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(rect, radius, radius);
}

// Must be drawn before the shape it belongs to, because the rings are filled and cover the shape's
// area. They overlap, which makes the shadow darkest near the edge. With spread 2.5 and opacity
// 0.07 they grow by 2.5, 5, 7.5 and 10 at opacities 0.07, 0.056, 0.042 and 0.028.
void paintSoftShadow(QPainter& painter, const QRectF& rect, qreal radius, qreal offsetY, qreal spread, double opacity) {
    for (int ring = 0; ring < 4; ++ring) {
        const qreal grow = spread * (ring + 1);
        fillRounded(painter, rect.adjusted(-grow, -grow + offsetY, grow, grow + offsetY), radius + grow,
                    onboardingInk(opacity * (1 - 0.2 * ring)));
    }
}

}  // namespace mockDrawing

namespace {

using namespace studioMockColors;
using namespace mockDrawing;

// The product mark: the red square with the initial, then the name at the badge's font; its width.
qreal productMarkWidth(qreal square, const QFont& font) { return square + 4 + textWidth(font, QStringLiteral("Plix")); }

// The point is the middle of the tile's left edge, so the mark lines up with text centred on the
// same height. The font's size is read with pixelSize(), which Qt gives as -1 for a font sized in
// points.
void paintProductMark(QPainter& painter, QPointF leftCentre, qreal square, const QFont& font) {
    const QRectF tile(leftCentre.x(), leftCentre.y() - square / 2, square, square);
    fillRounded(painter, tile, 3, onboardingAccent);
    painter.setFont(uiFont(8, QFont::Bold));
    painter.setPen(Qt::white);
    painter.drawText(tile, Qt::AlignCenter, QStringLiteral("P"));
    painter.setFont(settingsFont(font, font.pixelSize(), QFont::DemiBold));
    // The box is just roomy space for the alignment: 40 high around the centre line, it centres
    // the name vertically.
    const QRectF name(tile.right() + 4, leftCentre.y() - 20, 200, 40);
    painter.drawText(name, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Plix"));
}

// The dark badge with "Edit with" and the product mark; where its next item starts.
qreal paintEditWith(QPainter& painter, const QRectF& box, qreal radius, const QFont& font, qreal inset, qreal spacing,
                    qreal mark) {
    fillRounded(painter, box, radius, badgeDark);
    qreal x = box.left() + inset;
    painter.setFont(font);
    painter.setPen(onboardingInk(0.85, Qt::white));
    painter.drawText(QRectF(x, box.top(), 200, box.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Edit with"));
    x += textWidth(font, QStringLiteral("Edit with")) + spacing;
    painter.setPen(Qt::white);
    paintProductMark(painter, {x, box.center().y()}, mark, font);
    // The same terms, in the same order, are summed in devtoolsBadgeSize() and in the edit badge's
    // paintAt(); a gap changed here alone would put the later items out of place.
    return x + productMarkWidth(mark, font) + spacing + 2;
}

}  // namespace

using namespace mockDrawing;

double illustrationClockNow() {
    // An empty function means the real clock is used.
    if (illustrationClock) return illustrationClock();
    static const qint64 epoch2001 = QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    return double(QDateTime::currentMSecsSinceEpoch() - epoch2001) / 1000.0;
}

ClockDrivenView::ClockDrivenView(int intervalMs, QWidget* parent) : QWidget(parent) {
    // Qt's default coarse timer may be off by about 5 %, which would show in motion at 33 ms.
    ticks_.setInterval(intervalMs);
    ticks_.setTimerType(Qt::PreciseTimer);
    // update() has several overloads; this picks the one without arguments, which schedules a
    // repaint of the whole widget.
    connect(&ticks_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    // Clicks pass through the picture to whatever lies beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ClockDrivenView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Starting a running timer restarts it, so a repeated show event does not add a second one.
    ticks_.start();
}

void ClockDrivenView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    ticks_.stop();
}

QPainterPath cursorShapePath(const QRectF& rect) {
    static constexpr std::array<QPointF, 7> outline{QPointF(0, 0),      QPointF(0, 17),    QPointF(4, 13.5),
                                                    QPointF(7.5, 20.5), QPointF(10.5, 19), QPointF(7, 12.5),
                                                    QPointF(12.5, 12.5)};
    // The outline's largest coordinates are 12.5 and 20.5, so dividing by them makes it fill the
    // rectangle. For 13 × 21 the lowest point (7.5, 20.5) becomes (7.8, 21).
    const qreal sx = rect.width() / 12.5, sy = rect.height() / 20.5;
    QPainterPath path;
    path.moveTo(0, 0);
    for (std::size_t i = 1; i < outline.size(); ++i) path.lineTo(outline[i].x() * sx, outline[i].y() * sy);
    path.closeSubpath();
    return path;
}

void paintPointerGlyph(QPainter& painter, QPointF topLeft) {
    // The 12.5 × 20.5 shape drawn 13 × 21, centred in its frame.
    const QPainterPath path = cursorShapePath(QRectF(0, 0, 13, 21));
    painter.save();
    painter.translate(topLeft);
    // The 3-pixel line is centred on the outline. The black fill drawn afterwards covers its inner
    // half, which leaves a white rim of 1.5 pixels; in the opposite order the rim would eat into
    // the arrow.
    QPen rim(Qt::white, 3, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin);
    rim.setMiterLimit(10);
    painter.setPen(rim);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawPath(path);
    painter.restore();
}

// Gaps between circles are fixed at 5 whatever the height: with x = 20 and height 10 they start at
// 20, 35 and 50.
void paintWindowControlDots(QPainter& painter, qreal x, qreal centreY, qreal height) {
    static const QColor colours[] = {QColor::fromRgbF(1.0f, 0.37f, 0.34f), QColor::fromRgbF(1.0f, 0.74f, 0.18f),
                                     QColor::fromRgbF(0.16f, 0.78f, 0.25f)};
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 3; ++i) {
        painter.setBrush(colours[i]);
        painter.drawEllipse(QRectF(x + i * (height + 5), centreY - height / 2, height, height));
    }
}

// The pointer rests at (-150, -90) until 0.7 s, glides for 1.1 s and stays at (-58, -8) from 1.8 s
// on. Halfway, at 1.25 s, it is at (-104, -49).
QPointF editBadgePointerOffset(double elapsed) {
    const double p = smoothstep((elapsed - 0.7) / 1.1);
    return {92 * p - 150, 82 * p - 90};
}

// The press begins at 1.95 s, shortly after the pointer has arrived, and lasts 0.35 s. Half a sine
// wave takes the scale from 1 down to 0.9 at 2.125 s and back; outside that span it is exactly 1.
double editBadgePressScale(double elapsed) {
    const double h = (elapsed - 1.95) / 0.35;
    return h > 0 && h < 1 ? 1 - 0.1 * std::sin(std::numbers::pi * h) : 1.0;
}

// The index shifts the phase by 0.9 per bar, so the swell travels along the row, and the second,
// faster sine keeps it from looking regular. The factor stays within 0.25 and 1.25: a weight of 28
// moves between 7 and 35 at most, while a weight of 7 could fall to 1.75 and is held at 4.
double dictationBarHeight(int index, double weight, double clock) {
    const double i = index;
    return std::max(
        4.0, weight * (0.75 + 0.35 * std::sin(0.9 * i + 3.4 * clock) + 0.15 * std::sin(5.9 * clock + 1.7 * 0.9 * i)));
}

QString viteLogLine(double clock) {
    // Each line lasts 1.8 s; at clock 4.0 the slot is 2, the third line.
    const long slot = long(std::floor(clock / 1.8));
    // The double remainder keeps the index valid before the clock's zero: slot -1 gives 3, not -1.
    // The 4 must match the length of viteLogLines.
    return QString::fromLatin1(viteLogLines[std::size_t(((slot % 4) + 4) % 4)]);
}

void paintTolvaneDevMock(QPainter& painter, const QRectF& rect, bool showsStudioButton, double clock) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Rows that do not fit are cut at the panel's edge; the restore at the end lifts the clip
    // again.
    painter.setClipRect(rect);
    painter.fillRect(rect, panelDark);
    // Header: the command, and "Stop" in its outline at the right.
    const QFont command = monoFont(11, QFont::Medium), stop = uiFont(10, QFont::Medium);
    const qreal headerHeight = QFontMetricsF(command).height() + 18;
    const QRectF header(rect.left(), rect.top(), rect.width(), headerHeight);
    painter.fillRect(header, headerDark);
    painter.setFont(command);
    painter.setPen(onboardingInk(0.78, Qt::white));
    painter.drawText(header.adjusted(12, 0, -12, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("php tolvane dev"));
    const qreal stopWidth = textWidth(stop, QStringLiteral("Stop")) + 16, stopHeight = QFontMetricsF(stop).height() + 6;
    const QRectF stopBox(header.right() - 12 - stopWidth, header.center().y() - stopHeight / 2, stopWidth, stopHeight);
    painter.setFont(stop);
    painter.setPen(onboardingInk(0.7, Qt::white));
    painter.drawText(stopBox, Qt::AlignCenter, QStringLiteral("Stop"));
    painter.setPen(QPen(onboardingInk(0.18, Qt::white), 1));
    painter.setBrush(Qt::NoBrush);
    // Moving the frame in by half a pixel puts the 1-pixel line inside the box and on whole pixels
    // at normal scale.
    painter.drawRoundedRect(stopBox.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    painter.fillRect(QRectF(rect.left(), header.bottom(), rect.width(), 1), onboardingInk(0.06, Qt::white));

    // The processes, each a green dot, its name in 52 points and its last log line cut to the rest of the row.
    struct Process {
        const char* name;
        QString line;
    };
    const Process processes[] = {{"Sorvan", QStringLiteral("INFO Starting server on 0.0.0.0:8080")},
                                 {"Queue", QStringLiteral("INFO Processing jobs from the [default] queue")},
                                 {"Logs", QStringLiteral("POST: /_virel/browser-logs \u2022 Authenticated")},
                                 {"Vite", viteLogLine(clock)}};
    const QFont name = uiFont(11, QFont::DemiBold), log = monoFont(10);
    const qreal rowHeight = QFontMetricsF(name).height();
    // Skips the 1-pixel line under the header, then leaves 10 pixels of padding.
    qreal y = header.bottom() + 1 + 10;
    for (const Process& process : processes) {
        const qreal centre = y + rowHeight / 2;
        painter.setPen(Qt::NoPen);
        painter.setBrush(runningGreen);
        painter.drawEllipse(QRectF(rect.left() + 12, centre - 3, 6, 6));
        painter.setFont(name);
        painter.setPen(onboardingInk(0.9, Qt::white));
        const QRectF nameBox(rect.left() + 12 + 6 + 8, y, 52, rowHeight);
        painter.drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter, QString::fromLatin1(process.name));
        painter.setFont(log);
        painter.setPen(onboardingInk(0.38, Qt::white));
        // Starts 86 from the panel's left and ends 12 before its right, so a panel 300 wide leaves
        // 202 for the log text.
        const QRectF logBox(nameBox.right() + 8, y, rect.right() - 12 - nameBox.right() - 8, rowHeight);
        painter.drawText(logBox, Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetricsF(log).elidedText(process.line, Qt::ElideRight, logBox.width()));
        y += rowHeight + 9;
    }
    // Placed from the bottom edge and painted last, so in a short panel the button covers the
    // lower rows.
    if (showsStudioButton) {
        const QFont button = uiFont(11, QFont::DemiBold);
        const qreal height = QFontMetricsF(button).height() + 16;
        const QRectF box(rect.left() + 10, rect.bottom() - 10 - height, rect.width() - 20, height);
        fillRounded(painter, box, 8, headerDark);
        painter.setFont(button);
        painter.setPen(onboardingInk(0.88, Qt::white));
        painter.drawText(box, Qt::AlignCenter, QStringLiteral("Open in Plix Studio"));
    }
    painter.restore();
}

// The terms follow the items in paintDevtoolsBadge(): text, product mark, check disc and cross,
// with their gaps. The 24 is the inset of 12 at both ends, and the 16 is 8 above and below.
QSizeF devtoolsBadgeSize() {
    const QFont font = uiFont(12);
    const QFontMetricsF metrics(font);
    const qreal content = textWidth(font, QStringLiteral("Edit with")) + 8 + productMarkWidth(14, font) + 8 + 2 +
                          QFontMetricsF(uiFont(11, QFont::DemiBold)).height() + 8 + 2 +
                          textWidth(font, QStringLiteral("\u00d7"));
    return {content + 24, std::max(metrics.height(), 14.0) + 16};
}

void paintDevtoolsBadge(QPainter& painter, QPointF centre) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QSizeF size = devtoolsBadgeSize();
    const QRectF capsule(centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height());
    paintSoftShadow(painter, capsule, size.height() / 2, 4, 2.5, 0.07);
    const QFont font = uiFont(12);
    qreal x = paintEditWith(painter, capsule, size.height() / 2, font, 12, 8, 14);
    // The running check: a green disc with a dark tick.
    const qreal check = QFontMetricsF(uiFont(11, QFont::DemiBold)).height();
    const QRectF disc(x, capsule.center().y() - check / 2, check, check);
    painter.setPen(Qt::NoPen);
    painter.setBrush(runningGreen);
    painter.drawEllipse(disc.adjusted(1, 1, -1, -1));
    painter.setPen(QPen(badgeDark, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Offsets are shares of the disc's size with y pointing down. For a disc of 13 the tick runs
    // from (-2.86, 0) through its low bend (-0.65, 2.34) to (3.12, -2.08).
    const QPointF tick[] = {disc.center() + QPointF(-check * 0.22, 0),
                            disc.center() + QPointF(-check * 0.05, check * 0.18),
                            disc.center() + QPointF(check * 0.24, -check * 0.16)};
    // A polyline is only stroked, so the green brush still set does not fill the tick.
    painter.drawPolyline(tick, 3);
    x += check + 8 + 2;
    painter.setFont(font);
    painter.setPen(onboardingInk(0.4, Qt::white));
    painter.drawText(QRectF(x, capsule.top(), 40, capsule.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("\u00d7"));
    painter.restore();
}

WhatsNewEditBadgeMock::WhatsNewEditBadgeMock(double start, QWidget* parent)
    : ClockDrivenView(33, parent), start_(start) {}

void WhatsNewEditBadgeMock::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The script plays once: long after the start the pointer stays at its goal, and a start still
    // in the future shows the opening position.
    paintAt(painter, illustrationClockNow() - start_);
}

// Takes the time as an argument, so any moment can be drawn without the clock. Positions come from
// the widget's own size, so the painter must use its coordinates.
void WhatsNewEditBadgeMock::paintAt(QPainter& painter, double elapsed) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), Qt::white);
    // The page skeleton at the top left.
    struct Bar {
        qreal width, height, radius, opacity;
    };
    qreal y = 16;
    for (const Bar& bar :
         {Bar{68, 10, 3, 0.10}, Bar{130, 6, 2.5, 0.05}, Bar{104, 6, 2.5, 0.05}, Bar{118, 6, 2.5, 0.05}}) {
        fillRounded(painter, QRectF(16, y, bar.width, bar.height), bar.radius, onboardingInk(bar.opacity));
        // Puts the bars at y = 16, 33, 46 and 59.
        y += bar.height + 7;
    }
    // The badge, 10 from the bottom and trailing edges, pressed about its centre.
    const QFont font = uiFont(10);
    const qreal content = textWidth(font, QStringLiteral("Edit with")) + 6 + productMarkWidth(13, font) + 6 + 2 +
                          textWidth(font, QStringLiteral("\u00d7"));
    const QSizeF badge(content + 20, std::max(QFontMetricsF(font).height(), 13.0) + 14);
    const QRectF box(width() - 10 - badge.width(), height() - 10 - badge.height(), badge.width(), badge.height());
    painter.save();
    const qreal scale = editBadgePressScale(elapsed);
    // Moving the centre to the origin before scaling, and back after it, shrinks the badge in
    // place; a bare scale would also pull it towards the widget's top left corner.
    painter.translate(box.center());
    painter.scale(scale, scale);
    painter.translate(-box.center());
    paintSoftShadow(painter, box, 9, 3, 2, 0.06);
    const qreal x = paintEditWith(painter, box, 9, font, 10, 6, 13);
    painter.setFont(font);
    painter.setPen(onboardingInk(0.4, Qt::white));
    painter.drawText(QRectF(x, box.top(), 40, box.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("\u00d7"));
    // Ends the scaling before the pointer is drawn, which keeps its size during the press.
    painter.restore();
    // The pointer, from its bottom-trailing place moved by the script's offset.
    const QPointF offset = editBadgePointerOffset(elapsed);
    // The tip ends 71 from the right edge and 29 from the bottom: in a 300 × 160 view, at (229,
    // 131).
    paintPointerGlyph(painter, QPointF(width() - 13, height() - 21) + offset);
}

WhatsNewDictationMock::WhatsNewDictationMock(QWidget* parent) : ClockDrivenView(33, parent) {}

QSize WhatsNewDictationMock::sizeHint() const {
    const int bars = int(dictationBarWeights.size());
    // With 14 bars this is 169 × 66. The bars count as 3 wide here, though they are painted 2.5
    // wide, because the hint is in whole pixels.
    return {22 + 30 + 14 + bars * 3 - 3 + bars * 3 + 22, 18 + 30 + 18};
}

void WhatsNewDictationMock::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The margins make room for the shadow, whose widest ring grows by 6 and sits 6 lower: it
    // reaches 12 below the pill, 6 to the sides and not above its top.
    const QRectF pill = QRectF(rect()).adjusted(8, 4, -8, -12);
    paintSoftShadow(painter, pill, 12, 6, 1.5, 0.03);
    fillRounded(painter, pill, 12, Qt::white);
    // Set after the shadow, which lies outside the pill and would be cut off.
    painter.setClipRect(pill);
    const qreal centreY = pill.center().y();
    const QRectF mic(pill.left() + 22, centreY - 15, 30, 30);
    painter.setPen(Qt::NoPen);
    painter.setBrush(onboardingAccent);
    painter.drawEllipse(mic);
    // The microphone: a capsule on a stand.
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(mic.center().x() - 3, mic.top() + 7, 6, 10), 3, 3);
    painter.setPen(QPen(Qt::white, 1.4));
    painter.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from the right: half a turn
    // from 180° draws the lower half, a cup under the capsule.
    painter.drawArc(QRectF(mic.center().x() - 5, mic.top() + 10, 10, 10), 180 * 16, 180 * 16);
    painter.drawLine(QPointF(mic.center().x(), mic.top() + 20), QPointF(mic.center().x(), mic.top() + 23));
    // Read once per picture, so that all bars show the same moment.
    const double clock = illustrationClockNow();
    qreal x = mic.right() + 14;
    painter.setPen(Qt::NoPen);
    painter.setBrush(onboardingInk(0.35));
    for (int i = 0; i < int(dictationBarWeights.size()); ++i) {
        // Half the height goes above the centre line and half below, so bars grow both ways.
        const qreal h = dictationBarHeight(i, dictationBarWeights[std::size_t(i)], clock);
        painter.drawRoundedRect(QRectF(x, centreY - h / 2, 2.5, h), 1.25, 1.25);
        x += 2.5 + 3;
    }
}

// Only the Vite line moves, and it changes every 1.8 s, so a repaint every 1.6 s is enough to skip
// no line while the timer keeps time.
WhatsNewTolvaneDevMock::WhatsNewTolvaneDevMock(bool showsStudioButton, QWidget* parent)
    : ClockDrivenView(1600, parent), showsStudioButton_(showsStudioButton) {}

void WhatsNewTolvaneDevMock::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintTolvaneDevMock(painter, rect(), showsStudioButton_, illustrationClockNow());
}

// The picture does not depend on the clock, so this is a plain widget without a timer.
WhatsNewDevtoolsBadge::WhatsNewDevtoolsBadge(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Adds 12 around the capsule, where the shadow is painted.
QSize WhatsNewDevtoolsBadge::sizeHint() const { return (devtoolsBadgeSize() + QSizeF(24, 24)).toSize(); }

void WhatsNewDevtoolsBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintDevtoolsBadge(painter, QRectF(rect()).center());
}

}  // namespace plix

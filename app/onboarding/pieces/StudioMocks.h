#pragma once
// The drawn mock-ups of the Studio features: the mouse pointer, the "Edit with" badge on a page, the dictation
// pill, the framework's dev command in a dark panel and the Studio badge. Each picture is a pure function of the
// time it is drawn for; the moving ones are redrawn by one timer per view, about 30 times a second, only while
// the view is on screen.
#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>

class QPainter;

namespace plix {

// The drawing helpers the mock-ups share.
namespace mockDrawing {
double smoothstep(double x);  // x·x·(3 − 2x) of x limited to 0…1
QFont uiFont(qreal points, QFont::Weight weight = QFont::Normal);
QFont monoFont(qreal points, QFont::Weight weight = QFont::Normal);
qreal textWidth(const QFont& font, const QString& text);
void fillRounded(QPainter& painter, const QRectF& rect, qreal radius, const QColor& fill);
// A soft shadow under a rounded rectangle: four widening rings, moved down by offsetY.
void paintSoftShadow(QPainter& painter, const QRectF& rect, qreal radius, qreal offsetY, qreal spread, double opacity);
}  // namespace mockDrawing

// Seconds since 1 January 2001 00:00:00 UTC: the clock every illustration reads. Tests set their own.
double illustrationClockNow();
inline std::function<double()> illustrationClock;

// A view whose picture follows the clock: it repaints every interval while it is visible and stops when hidden.
class ClockDrivenView : public QWidget {
    Q_OBJECT
public:
    explicit ClockDrivenView(int intervalMs, QWidget* parent = nullptr);
    bool isTicking() const { return ticks_.isActive(); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer ticks_;
};

// The pointer outline in a 12.5 × 20.5 design grid, scaled into the rectangle; it starts at (0, 0), not at the
// rectangle's origin.
QPainterPath cursorShapePath(const QRectF& rect);
// The black arrow with its white rim, in the 13 × 21 frame at the top-left point.
void paintPointerGlyph(QPainter& painter, QPointF topLeft);
// The three window-control circles, the first one's left edge at x, centred on y, each `height` across.
void paintWindowControlDots(QPainter& painter, qreal x, qreal centreY, qreal height);

namespace studioMockColors {
inline const QColor badgeDark = QColor::fromRgbF(0.13f, 0.13f, 0.14f);
inline const QColor panelDark = QColor::fromRgbF(0.11f, 0.11f, 0.13f);
inline const QColor headerDark = QColor::fromRgbF(0.16f, 0.16f, 0.18f);
inline const QColor runningGreen = QColor::fromRgbF(0.3f, 0.85f, 0.5f);
}  // namespace studioMockColors

// The edit-badge script at an elapsed time.
QPointF editBadgePointerOffset(double elapsed);
double editBadgePressScale(double elapsed);
// A dictation bar's height at the clock time.
inline constexpr std::array<double, 14> dictationBarWeights{7, 13, 9, 18, 24, 15, 28, 20, 12, 22, 16, 9, 14, 7};
double dictationBarHeight(int index, double weight, double clock);
// The Vite log line shown at the clock time, and the dev processes above it.
inline constexpr std::array<const char*, 4> viteLogLines{"SSR welcome 30ms", "page reload /resources/css/app.css",
                                                         "SSR dashboard 22ms", "hmr update /resources/js/app.js"};
QString viteLogLine(double clock);

// The dev command's panel in the rectangle, the Vite line of that clock time.
void paintTolvaneDevMock(QPainter& painter, const QRectF& rect, bool showsStudioButton, double clock);
// The Studio badge's size, and the badge drawn with its centre at the point.
QSizeF devtoolsBadgeSize();
void paintDevtoolsBadge(QPainter& painter, QPointF centre);

class WhatsNewEditBadgeMock : public ClockDrivenView {
    Q_OBJECT
public:
    // The script starts at `start` (clock seconds).
    explicit WhatsNewEditBadgeMock(double start, QWidget* parent = nullptr);
    void paintAt(QPainter& painter, double elapsed);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double start_;
};

class WhatsNewDictationMock : public ClockDrivenView {
    Q_OBJECT
public:
    explicit WhatsNewDictationMock(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
};

class WhatsNewTolvaneDevMock : public ClockDrivenView {
    Q_OBJECT
public:
    explicit WhatsNewTolvaneDevMock(bool showsStudioButton, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool showsStudioButton_;
};

class WhatsNewDevtoolsBadge : public QWidget {
    Q_OBJECT
public:
    explicit WhatsNewDevtoolsBadge(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
};

}  // namespace plix

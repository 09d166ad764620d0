/*
 * Turns level names, palette roles and point sizes into the colours and fonts the views draw with,
 * and paints the capsule shape. No function keeps state between calls. The faded text colours are
 * made from primary() through withAlpha(), and the fonts all pass through sized().
 */
#include "app/logs/views/LogViewStyle.h"

#include <QFontDatabase>

#include "app/logs/StackTrace.h"
#include "platform/ui/NamedColor.h"

namespace plix::logstyle {

QColor levelQColor(const QString& level) {
    const char* name = "gray";
    switch (levelColor(level)) {
    case LevelColor::red: name = "red"; break;
    case LevelColor::orange: name = "orange"; break;
    case LevelColor::blue: name = "blue"; break;
    case LevelColor::grey: name = "gray"; break;
    }
    // The lookup is dereferenced directly, so each name above has to be one that systemColor
    // knows.
    return platform::ui::systemColor(QString::fromLatin1(name))->color;
}

QColor withAlpha(QColor color, double opacity) {
    // The factor scales the alpha the colour already has: 0.5 at opacity 0.3 gives 0.15.
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

QColor primary(const QPalette& palette) { return palette.color(QPalette::WindowText); }
QColor secondary(const QPalette& palette) { return withAlpha(primary(palette), 0.55); }
QColor tertiary(const QPalette& palette) { return withAlpha(primary(palette), 0.3); }
QColor accent(const QPalette& palette) { return palette.color(QPalette::Highlight); }

namespace {
QFont sized(QFont font, double points, Weight weight) {
    font.setPointSizeF(points);
    font.setWeight(weight == Weight::semibold ? QFont::DemiBold
                   : weight == Weight::medium ? QFont::Medium
                                              : QFont::Normal);
    return font;
}
}  // namespace

QFont systemFont(double points, Weight weight) { return sized(QFont(), points, weight); }
QFont monospacedFont(double points, Weight weight) {
    return sized(QFontDatabase::systemFont(QFontDatabase::FixedFont), points, weight);
}
// The desktop's sans fonts (DejaVu, Cantarell, Noto) set their digits in one width already.
QFont monospacedDigitFont(double points, Weight weight) { return systemFont(points, weight); }

void paintCapsule(QPainter& painter, const QRectF& rect, const QColor& fill, const QColor& border) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal radius = rect.height() / 2;
    // A border of alpha 0, the default, means no outline at all.
    painter.setPen(border.alpha() ? QPen(border, 1) : Qt::NoPen);
    painter.setBrush(fill);
    // Half a pixel in on each side keeps the outline, 1 wide and centred on the path, within rect.
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.restore();
}

}  // namespace plix::logstyle

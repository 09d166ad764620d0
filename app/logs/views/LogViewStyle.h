#pragma once
// The few drawing rules the log window's views share: level colours, role colours, fonts in points and the
// capsule tags and chips.
#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPalette>
#include <QString>

namespace plix::logstyle {

// The colour of a log level, the same in badges, chips and dots.
QColor levelQColor(const QString& level);
QColor withAlpha(QColor color, double opacity);
QColor primary(const QPalette& palette);
QColor secondary(const QPalette& palette);
QColor tertiary(const QPalette& palette);
QColor accent(const QPalette& palette);

enum class Weight { regular, medium, semibold };
QFont systemFont(double points, Weight weight = Weight::regular);
QFont monospacedFont(double points, Weight weight = Weight::regular);
// The system font with digits of one width, as counts and times are set.
QFont monospacedDigitFont(double points, Weight weight = Weight::regular);

// A capsule (fully rounded rectangle) with an optional 1-point border.
void paintCapsule(QPainter& painter, const QRectF& rect, const QColor& fill, const QColor& border = Qt::transparent);

}  // namespace plix::logstyle

/*
 * Small factories for recurring widgets, each returning a Qt object already set up. A widget made
 * with a parent belongs to it; with a null parent the caller owns it. Colours given as a palette
 * role follow a palette change, while those given as a QColor stay fixed.
 */
#include "platform/ui/WidgetKit.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

namespace platform::ui {

QFrame* divider(QWidget* parent, Qt::Orientation orientation, std::optional<QPalette::ColorRole> role) {
    auto* line = new QFrame(parent);
    line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    // A plain frame draws in the foreground role's colour; a sunken one is shaded from other
    // palette colours, so the role needs Plain to show.
    if (role) {
        line->setFrameShadow(QFrame::Plain);
        line->setForegroundRole(*role);
    } else {
        line->setFrameShadow(QFrame::Sunken);
    }
    return line;
}

QWidget* hairline(const QColor& color, QWidget* parent, Qt::Orientation orientation) {
    auto* line = new QWidget(parent);
    if (orientation == Qt::Horizontal)
        line->setFixedHeight(1);
    else
        line->setFixedWidth(1);
    // A bare QWidget paints no background by itself; this makes it fill with the Window colour set
    // below.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, color);
    line->setPalette(palette);
    return line;
}

QLabel* secondaryLabel(const QString& text, QWidget* parent, int pixelSize) {
    auto* label = new QLabel(text, parent);
    if (pixelSize > 0) {
        QFont font = label->font();
        font.setPixelSize(pixelSize);
        label->setFont(font);
    }
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QProgressBar* spinner(QSize size, QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    // A minimum and maximum of 0 put the bar in its busy state, which shows activity and no
    // progress.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(size);
    return bar;
}

QScrollArea* scrollArea(QWidget* parent) {
    auto* area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return area;
}

ScrollColumn scrollColumn(QWidget* parent) {
    QScrollArea* area = scrollArea(parent);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The layout must already be on content when setWidget() is called; from here the area owns
    // content.
    area->setWidget(content);
    return {area, content, column};
}

QPixmap circlePixmap(int side, const QColor& color, qreal ratio) {
    // A side of 10 at ratio 2 gives 20 × 20 real pixels, while the painter still works in 0 to 10.
    QPixmap pixmap(QSize(side, side) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(0, 0, side, side));
    return pixmap;
}

}  // namespace platform::ui

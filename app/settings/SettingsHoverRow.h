#pragma once
// A sidebar row that repaints as the pointer enters and leaves it, over the same rounded wash: the pane rows and
// the search results share it.
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

namespace plix {

class SettingsHoverRow : public QWidget {
public:
    explicit SettingsHoverRow(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_Hover); }

protected:
    bool hovering() const { return hovering_; }
    bool isDark() const { return palette().color(QPalette::Window).lightness() < 128; }
    // The accent when selected, else a faint tint under the pointer, else nothing.
    void paintBackground(QPainter& painter, bool selected) const {
        QColor fill = Qt::transparent;
        if (selected)
            fill = QColor(0, 122, 255, 178);
        else if (hovering_)
            fill = isDark() ? QColor(255, 255, 255, 13) : QColor(0, 0, 0, 13);
        if (fill.alpha() == 0) return;
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 7, 7);
        painter.fillPath(path, fill);
    }
    void enterEvent(QEnterEvent*) override {
        hovering_ = true;
        update();
    }
    void leaveEvent(QEvent*) override {
        hovering_ = false;
        update();
    }

private:
    bool hovering_ = false;
};

}  // namespace plix

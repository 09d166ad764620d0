#pragma once
// A sidebar row that repaints as the pointer enters and leaves it; the pane rows and the search results share it.
#include <QWidget>

namespace plix {

class SettingsHoverRow : public QWidget {
public:
    explicit SettingsHoverRow(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_Hover); }

protected:
    bool hovering() const { return hovering_; }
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

#pragma once
// An on/off switch: a rounded track with a round knob that sits at the trailing end while on. A checkable button,
// so a click, Space and setChecked work as on any check box.
#include <QAbstractButton>
#include <QColor>
#include <QSize>
#include <optional>

namespace platform::ui {

class Switch : public QAbstractButton {
    Q_OBJECT
public:
    // The mini size of inspector rows.
    static constexpr QSize mini{26, 15};
    explicit Switch(QWidget* parent = nullptr, QSize size = {38, 22});
    // The track's colour while on (the palette's highlight unless set) and while off (the text colour, faint).
    void setTrackColors(const QColor& on, const QColor& off);
    QSize sizeHint() const override { return size_; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSize size_;
    std::optional<QColor> on_, off_;
};

}  // namespace platform::ui

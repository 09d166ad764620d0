#pragma once
// The kind filter of the Insights window: one segment per option with the number of kept payloads it shows, only
// selectable while that number is not zero; a right click on a kind's segment opens a popover of seven colour
// swatches, and the chosen colour is saved in the configuration and sent to the page at once.
#include <QFrame>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <optional>

#include "platform/ui/NamedColor.h"

namespace plix {

class InsightsServerLink;

// Seven swatches in a row; a click on the chosen one clears the colour, any other chooses it.
class ColorPickerMenu : public QFrame {
    Q_OBJECT
public:
    ColorPickerMenu(std::optional<platform::ui::NamedColor> selected, QList<platform::ui::NamedColor> colors,
                    QWidget* parent = nullptr);
    const QList<platform::ui::NamedColor>& colors() const { return colors_; }
    const std::optional<platform::ui::NamedColor>& selectedColor() const { return selected_; }
    // What a click on the swatch at that index does.
    void clickSwatch(int index);

signals:
    void selectedColorChanged(const platform::ui::NamedColor& color);

private:
    std::optional<platform::ui::NamedColor> selected_;
    QList<platform::ui::NamedColor> colors_;
};

// red, orange, yellow, green, blue, purple, gray.
QList<platform::ui::NamedColor> colorPickerColors();

class CustomSegmentedPickerOption : public QWidget {
    Q_OBJECT
public:
    CustomSegmentedPickerOption(const QString& label, const QString& option, InsightsServerLink& link,
                                QWidget* parent = nullptr);
    QString option() const { return option_; }
    QString text() const;
    int count() const;
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    bool isHovering() const { return hovering_; }
    const std::optional<platform::ui::NamedColor>& selectedColor() const { return selectedColor_; }
    // The colour chosen in the popover: saved and sent when it differs from the stored one.
    void setSelectedColor(const platform::ui::NamedColor& color);
    // The colour popover while it is shown.
    ColorPickerMenu* popover() const { return popover_; }
    // A right click: the popover, for every option but "All".
    void rightClicked();
    QSize sizeHint() const override;

signals:
    void chosen(const QString& option);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QString kind() const { return option_.toLower(); }

    QString label_, option_;
    InsightsServerLink& link_;
    bool selected_ = false;
    bool hovering_ = false;
    std::optional<platform::ui::NamedColor> selectedColor_;
    QPointer<ColorPickerMenu> popover_;
};

class CustomSegmentedPicker : public QWidget {
    Q_OBJECT
public:
    CustomSegmentedPicker(const QStringList& options, const QHash<QString, QString>& labels, InsightsServerLink& link,
                          QWidget* parent = nullptr);
    QString selectedOption() const { return selected_; }
    void setSelectedOption(const QString& option);
    QList<CustomSegmentedPickerOption*> segments() const { return segments_; }
    CustomSegmentedPickerOption* segment(const QString& option) const;

signals:
    void selectedOptionChanged(const QString& option);

private:
    QList<CustomSegmentedPickerOption*> segments_;
    QString selected_;
};

}  // namespace plix

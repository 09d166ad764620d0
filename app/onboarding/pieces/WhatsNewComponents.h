#pragma once
// The small pieces of the What's New screens that onboarding uses too: the red badge, the step header (badge,
// large title, description in a column of fixed width), the toggle panel, and the Studio choice built on it.
#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <functional>

#include "platform/ui/Switch.h"

namespace plix {

// A flag owned by the caller, read and written through these two.
struct BoolBinding {
    std::function<bool()> get;
    std::function<void(bool)> set;
};

class WhatsNewBadge : public QWidget {
    Q_OBJECT
public:
    explicit WhatsNewBadge(const QString& text, QWidget* parent = nullptr);
    QString text() const { return text_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};

class WhatsNewStepHeader : public QWidget {
    Q_OBJECT
public:
    WhatsNewStepHeader(const QString& badge, const QString& title, const QString& description, int width,
                       QWidget* parent = nullptr);
};

// A 360-wide column, leading-aligned with 22 between its items, that starts with the step header.
QWidget* stepHeaderColumn(QWidget* parent, const QString& badge, const QString& title, const QString& description);

// The switch of the toggle panels.
// The switch in the onboarding's red.
class WhatsNewSwitch : public platform::ui::Switch {
    Q_OBJECT
public:
    explicit WhatsNewSwitch(QWidget* parent = nullptr);
};

// The row of the toggle panels and the Studio page's settings: the title over the subtitle, at least 12 of space
// and the control, 16 apart, inset by the margins; the control is named after the title.
void layOutToggleRow(QWidget* row, const QString& title, const QString& subtitle, QWidget* control,
                     const QMargins& margins);

class WhatsNewTogglePanel : public QWidget {
    Q_OBJECT
public:
    WhatsNewTogglePanel(const QString& title, const QString& subtitle, BoolBinding isOn, QWidget* parent = nullptr);
    WhatsNewSwitch* toggle() const { return switch_; }
    // Shows the value the binding holds now (the panel keeps none of its own).
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    BoolBinding isOn_;
    WhatsNewSwitch* switch_;
};

// Whether to turn Plix Studio on; the flag is the page owner's.
class StudioChoicePanel : public QWidget {
    Q_OBJECT
public:
    explicit StudioChoicePanel(BoolBinding keepStudio, QWidget* parent = nullptr);
    WhatsNewTogglePanel* panel() const { return panel_; }

private:
    WhatsNewTogglePanel* panel_;
};

}  // namespace plix

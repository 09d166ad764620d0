#pragma once
// The two frames every settings pane is drawn in: the sidebar on the left and the page on the right. The padded
// page has a header (back and forward, title, an optional trailing accessory) over a scrolling column that
// brings a search highlight into view; the unpadded one leaves layout and scrolling to its content. Each frame
// seeds the navigation history with its place whenever it is shown.
#include <QList>
#include <QString>
#include <QWidget>

#include "app/settings/SettingsNavigationLocation.h"

class QHBoxLayout;
class QScrollArea;
class QToolButton;

namespace plix {

class SettingsNavigationHistory;
class SettingsPanel;

class SettingsHistoryControl : public QWidget {
    Q_OBJECT
public:
    explicit SettingsHistoryControl(SettingsNavigationHistory& history, QWidget* parent = nullptr);
    QToolButton* backButton() const { return back_; }
    QToolButton* forwardButton() const { return forward_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    SettingsNavigationHistory& history_;
    QToolButton *back_, *forward_;
};

// The padded content column: items 20 apart, 15 leading, 20 trailing, 10 above.
class SettingsScreenWrapper : public QWidget {
    Q_OBJECT
public:
    explicit SettingsScreenWrapper(const QList<QWidget*>& content, QWidget* parent = nullptr);
};

// What both frames share: the sidebar at the left of a row and the place seeded into the history when shown.
class SettingsPageFrame : public QWidget {
    Q_OBJECT
public:
    SettingsPanel* sidebar() const { return sidebar_; }
    QSize sizeHint() const override { return {QWidget::sizeHint().width(), 600}; }

protected:
    SettingsPageFrame(const QString& activeItem, const SettingsNavigationLocation& location, QWidget* parent);
    void showEvent(QShowEvent* event) override;
    QHBoxLayout* row() const { return row_; }

private:
    SettingsNavigationLocation location_;
    QHBoxLayout* row_;
    SettingsPanel* sidebar_;
};

class SettingsPageView : public SettingsPageFrame {
    Q_OBJECT
public:
    SettingsPageView(const QList<QWidget*>& content, QWidget* titlebarTrailing, const QString& title,
                     const QString& activeItem, const SettingsNavigationLocation& historyLocation,
                     QWidget* parent = nullptr);
    SettingsHistoryControl* historyControl() const { return historyControl_; }
    QScrollArea* scrollArea() const { return scroll_; }

private:
    SettingsHistoryControl* historyControl_;
    QScrollArea* scroll_;
};

class SettingsPageViewWithoutPadding : public SettingsPageFrame {
    Q_OBJECT
public:
    SettingsPageViewWithoutPadding(const QList<QWidget*>& content, QWidget* toolbar, const QString& activeItem,
                                   QWidget* parent = nullptr);
};

}  // namespace plix

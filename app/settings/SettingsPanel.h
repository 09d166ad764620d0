#pragma once
// The left-hand sidebar of every settings page: the search box and the pane rows with their gradient icon
// tiles. It never selects a pane itself: a click or an arrow key posts "ShowSettingsPanel" on the next turn of
// the main loop, and the row of the page's own pane is drawn as selected.
#include <QColor>
#include <QIcon>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

#include "app/settings/SettingsHoverRow.h"

namespace plix {

class SettingsSidebarSearch;

// Eight, six or three hexadecimal digits with an optional leading number sign; anything else gives none.
std::optional<QColor> colorFromHexString(const QString& text);

struct SettingsItem {
    QString label;
    QString icon;  // a platform symbol, used when image is empty
    QString image;  // an artwork resource of ours, drawn as a template
    QString paneIdentifier;
    bool bottomSpacing = false;
};

// The fixed rows, in their order.
QList<SettingsItem> settingsItems();
// The two colours (top, bottom) of a row's icon tile, chosen by its label.
QList<QColor> gradientColors(const QString& label);
// The artwork or symbol of an item, white, at size × size.
QPixmap settingsItemIcon(const SettingsItem& item, int size);
// Where an arrow key leads from the pane shown: key Down or Up, wrapping at both ends; empty for other keys.
std::optional<QString> arrowKeyTarget(const QString& activeItem, int key);

class CustomTabItem : public SettingsHoverRow {
    Q_OBJECT
public:
    CustomTabItem(const SettingsItem& item, bool isActive, QWidget* parent = nullptr);
    const QString& paneIdentifier() const { return item_.paneIdentifier; }
    bool isActive() const { return active_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    QSize sizeHint() const override;

private:
    SettingsItem item_;
    bool active_;
    QPixmap icon_;  // drawn once: rows repaint on every hover
    bool pressed_ = false;
};

class SettingsPanel : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPanel(const QString& activeItem, QWidget* parent = nullptr);
    const QString& activeItem() const { return activeItem_; }
    QList<CustomTabItem*> rows() const { return rows_; }
    SettingsSidebarSearch* search() const { return search_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // Takes the keyboard when its page is shown, so the arrow keys move between panes at once.
    void showEvent(QShowEvent* event) override;

private:
    QString activeItem_;
    QList<CustomTabItem*> rows_;
    SettingsSidebarSearch* search_;
};

// Posts "ShowSettingsPanel" for the pane on the next turn of the main loop.
void postShowSettingsPanelLater(const QString& pane);

}  // namespace plix

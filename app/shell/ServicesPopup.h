#pragma once
// The live list of services with their states and the served sites, shown when the tray item is activated: a
// tray menu exported over D-Bus cannot hold a live view, a window can. It is a popup: it grabs the pointer and the
// keyboard (so it needs no window manager), and a click elsewhere or Escape (Qt's own for a popup) closes it.
#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace plix {

class ServicesManager;

class ServicesPopup : public QWidget {
    Q_OBJECT
public:
    explicit ServicesPopup(ServicesManager& manager, QWidget* parent = nullptr);

    // Rebuilds the rows from the manager's list and the sites on disk.
    void refresh();
    // "Nginx: active" per service, in list order.
    QStringList serviceLines() const;
    // Refreshes, then shows the popup near the point, whole within the available area of the point's screen: a
    // list taller than that area scrolls.
    void popUp(const QPoint& near);
    // The size and top-left corner the popup takes near the point, within the area.
    static QRect placement(const QSize& wanted, const QPoint& near, const QRect& area);

protected:
    void hideEvent(QHideEvent* event) override;

private:
    ServicesManager& manager_;
    QScrollArea* scroll_;
    QWidget* content_;
    QVBoxLayout* services_;
    QVBoxLayout* sites_;
};

}  // namespace plix

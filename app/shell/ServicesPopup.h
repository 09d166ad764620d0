#pragma once
// The live list of services with their states and the served sites, shown when the tray item is activated: a
// tray menu exported over D-Bus cannot hold a live view, a window can.
#include <QWidget>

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

private:
    ServicesManager& manager_;
    QVBoxLayout* services_;
    QVBoxLayout* sites_;
};

}  // namespace plix

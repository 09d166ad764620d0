#pragma once
// The live list of services with their states and the served sites, shown when the tray item is activated: a
// tray menu exported over D-Bus cannot hold a live view, a window can. It is a popup: it grabs the pointer and the
// keyboard (so it needs no window manager), and a click elsewhere or Escape (Qt's own for a popup) closes it.
#include <QWidget>

#include "app/services/OwnPorts.h"

class QScrollArea;
class QVBoxLayout;

namespace plix {

class InternalAPIServer;
class ServicesManager;

class ServicesPopup : public QWidget {
    Q_OBJECT
public:
    ServicesPopup(ServicesManager& manager, InternalAPIServer& internalApi, QWidget* parent = nullptr);

    // Rebuilds the rows from the manager's list and the sites on disk.
    void refresh();
    // "Nginx: active" per listed service, in list order; each row has its logs button and, for a database-like
    // service, its connect button.
    QStringList serviceLines() const;
    // "Port 2304 is in use by another account": what keeps the internal API, the devtools sidecar or a database
    // server (one that could not start) from their ports, in that order; shown under the services.
    QStringList portNotes() const;
    // The usual ports the notes are about.
    UsualPorts usualPorts;
    // The widest the popup grows for its notes, which wrap at its width.
    static constexpr int noteWidth = 420;
    // Refreshes, then shows the popup beside the anchor (the tray icon, or the pointer), whole within the available
    // area of the anchor's screen: a list taller than the room there scrolls.
    void popUp(const QRect& anchor);
    // Where the popup goes for the size it wants beside the anchor, within the area.
    static QRect placement(const QSize& wanted, const QRect& anchor, const QRect& area);

protected:
    void hideEvent(QHideEvent* event) override;

private:
    ServicesManager& manager_;
    InternalAPIServer& internalApi_;
    QScrollArea* scroll_;
    QWidget* content_;
    QVBoxLayout* services_;
    QVBoxLayout* notes_;
    QVBoxLayout* sites_;
};

}  // namespace plix

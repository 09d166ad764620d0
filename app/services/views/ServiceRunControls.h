#pragma once
// What every list of stored services shows for one record: the Start/Stop button and the right-click menu (edit,
// folders, clone, tool links, connection URL, update, force quit, delete). They act through the manager and the view
// model.
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "app/services/StoredService.h"
#include "app/services/views/ServiceViewSettings.h"

class QAction;
class QPushButton;

namespace plix {

class ExtraService;
class ServiceViewModel;
class ServicesManager;

// How the views open a folder or a web address; the desktop's default application unless replaced (tests).
void openServiceAddress(const QString& address);
inline std::function<void(const QString&)> serviceAddressOpener;

// The folder of the record's build, <base>/shared/services/<type>/<version>/, its parents created.
QString binariesDirectory(const StoredService& stored);

// "Stop" for a running extra service: its removal from the manager's list stops it.
class RunningServiceRunButton : public QWidget {
    Q_OBJECT
public:
    RunningServiceRunButton(ExtraService* service, bool prominentStop, ServicesManager& manager,
                            QWidget* parent = nullptr);
    QPushButton* button() const { return button_; }

private:
    QPointer<ExtraService> service_;
    QPushButton* button_;
};

// A listed service that ended with an error or was refused its start ("Port 3307 is in use by another account",
// "Stopped with exit status 1: …"): nothing of it runs.
bool stoppedByError(const ExtraService& service);
// Its server runs, or its start waits for a stale process to end.
bool isRunning(const ExtraService& service);

// "Stop" while the record's listed service runs (or its start waits for a stale process), else "Start": a listed
// service that is not running (ended, refused, listed at launch and not started yet) is started again by it.

class ServiceRunButton : public QWidget {
    Q_OBJECT
public:
    ServiceRunButton(StoredService storedService, bool prominentStop, ServicesManager& manager, ServiceViewModel& model,
                     QWidget* parent = nullptr);
    // The button shown now: "Start" or "Stop".
    QPushButton* button() const;
    void refresh();

private:
    void start();

    const StoredService stored_;
    const bool prominentStop_;
    ServicesManager& manager_;
    ServiceViewModel& model_;
    QPushButton* start_ = nullptr;
    RunningServiceRunButton* running_ = nullptr;
    QPointer<ExtraService> followed_;
};

// Why the record's listed service is not running, in red and as plain text (a server's own words may be in it);
// hidden while there is no reason. Follows the list and
// the service's status.
class ServiceRefusalLabel : public QLabel {
    Q_OBJECT
public:
    ServiceRefusalLabel(StoredService storedService, ServicesManager& manager, QWidget* parent = nullptr);
    void refresh();

private:
    const StoredService stored_;
    ServicesManager& manager_;
    QPointer<ExtraService> followed_;
};

// The right-click menu of a stored record.
class ServiceContextMenu : public QMenu {
    Q_OBJECT
public:
    ServiceContextMenu(StoredService service, ServiceSelection& selection, ServiceViewModel& model,
                       ServicesManager& manager, QWidget* parent = nullptr);

    // The entry of that text (the separators have none), or none.
    QAction* entry(const QString& text) const;
    // The texts of the entries in order, "-" for a divider.
    QStringList entryTexts() const;

    // The entries' work, callable without showing the menu.
    void clone();
    void forceQuit();
    void deleteService();

private:
    const StoredService service_;
    QPointer<ServiceSelection> selection_;
    ServiceViewModel& model_;
    ServicesManager& manager_;
};

}  // namespace plix

#pragma once
// The log windows of the services: one per title ("<name> logs", "Internal API logs"), found again by that title
// while it stays open, each holding the log pane of its service or of the internal API server.
#include <QPointer>
#include <QWidget>

namespace plix {

class ExtraService;
class InternalAPIServer;
class Service;
class ServiceLogContentView;

class ServiceLogWindow : public QWidget {
    Q_OBJECT
public:
    // The log of one service: a privileged service's is asked of the helper, any other's is its `logs`.
    explicit ServiceLogWindow(Service* service);
    // The internal API server's log.
    explicit ServiceLogWindow(InternalAPIServer& server);

    // The whole text the pane was given.
    QString text() const;
    ServiceLogContentView* pane() const { return pane_; }

private:
    void setUp(const QString& title);
    ServiceLogContentView* pane_ = nullptr;
};

// Opens the window of the service, or brings the open one of the same title to the front.
ServiceLogWindow* openServiceLogsWindow(Service* service);
ServiceLogWindow* openInternalApiLogsWindow(InternalAPIServer& internalApi);
// The open top-level window of that title, if any.
QWidget* findWindowTitled(const QString& title);

// Opens an extra service in the desktop database client when one is installed, else in the web database manager.
void connectToService(ExtraService* service);

}  // namespace plix

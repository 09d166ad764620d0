#pragma once
// The log windows of the services: one per title ("<name> logs", "Internal API logs"), found again by that title
// while it stays open, showing the log text read-only and following it as it grows.
#include <QPointer>
#include <QWidget>

class QPlainTextEdit;

namespace plix {

class ExtraService;
class InternalAPIServer;
class Service;

class ServiceLogWindow : public QWidget {
    Q_OBJECT
public:
    // The log of one service: a privileged service's is asked of the helper, any other's is its `logs`.
    explicit ServiceLogWindow(Service* service);
    // The internal API server's log.
    explicit ServiceLogWindow(InternalAPIServer& server);

    QString text() const;

private:
    void setUp(const QString& title);
    void show(const QString& text);
    QPlainTextEdit* view_;
};

// Opens the window of the service, or brings the open one of the same title to the front.
ServiceLogWindow* openServiceLogsWindow(Service* service);
ServiceLogWindow* openInternalApiLogsWindow();
// The open top-level window of that title, if any.
QWidget* findWindowTitled(const QString& title);

// Opens an extra service in the desktop database client when one is installed, else in the web database manager.
void connectToService(ExtraService* service);

}  // namespace plix

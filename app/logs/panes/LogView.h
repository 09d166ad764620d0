#pragma once
// The two panes the Services list opens: one service's log (for a service the privileged helper runs, the
// helper's copy, fetched on opening and on reload), and the internal API server's log.
#include <QPointer>
#include <QWidget>

namespace plix {

class InternalAPIServer;
class Service;
class ServiceLogContentView;

class LogView : public QWidget {
    Q_OBJECT
public:
    explicit LogView(Service* service, QWidget* parent = nullptr);

    ServiceLogContentView* pane() const { return pane_; }
    bool isPrivileged() const { return privileged_; }
    const QString& privilegedLogs() const { return privilegedLogs_; }
    bool isRefreshing() const { return isRefreshing_; }
    // Fetches the helper's copy again, off the main thread; nothing for another kind of service.
    void refreshPrivilegedLogs();

signals:
    // A fetch from the helper was applied.
    void privilegedLogsFetched();

private:
    void setRefreshing(bool refreshing);

    QPointer<Service> service_;
    bool privileged_;
    QString privilegedLogs_;
    bool isRefreshing_ = false;
    ServiceLogContentView* pane_;
};

class InternalApiLogView : public QWidget {
    Q_OBJECT
public:
    explicit InternalApiLogView(InternalAPIServer& internalApi, QWidget* parent = nullptr);
    ServiceLogContentView* pane() const { return pane_; }

private:
    ServiceLogContentView* pane_;
};

}  // namespace plix

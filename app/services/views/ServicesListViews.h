#pragma once
// The compact list of the running services that the tray popup shows, its two kinds of row, and the empty state of
// the Services settings page. The views change nothing but the windows they open.
#include <QPointer>
#include <QWidget>

#include "app/services/views/ServiceViewSettings.h"

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace plix {

class AppState;
class InternalAPIServer;
class Service;
class ServicesManager;
class ServiceStatusDot;

// One row: status, title, for database-like extra services a connect button, and a logs button.
class ServiceView : public QWidget {
    Q_OBJECT
public:
    explicit ServiceView(Service* service, QWidget* parent = nullptr);

    Service* service() const { return service_; }
    QString title() const;
    ServiceStatusDot* statusDot() const { return dot_; }
    // None when the service has no connection URL.
    QToolButton* connectButton() const { return connect_; }
    QToolButton* logsButton() const { return logs_; }
    // "<name>: <status>", what the row says in words, with the status reason in brackets when there is one.
    QString line() const;

private:
    QPointer<Service> service_;
    ServiceStatusDot* dot_;
    QLabel* title_;
    QLabel* reason_;
    QToolButton* connect_ = nullptr;
    QToolButton* logs_;
};

// The row of the internal API server, shown while the Alt key is held.
class InternalApiServiceView : public QWidget {
    Q_OBJECT
public:
    explicit InternalApiServiceView(InternalAPIServer& internalApi, QWidget* parent = nullptr);
    ServiceStatusDot* statusDot() const { return dot_; }
    QToolButton* logsButton() const { return logs_; }

private:
    ServiceStatusDot* dot_;
    QToolButton* logs_;
};

// The rows of the manager's listed services in list order, then the internal API row while Alt is held.
class ServicesView : public QWidget {
    Q_OBJECT
public:
    ServicesView(ServicesManager& manager, AppState& appState, InternalAPIServer& internalApi,
                 QWidget* parent = nullptr);

    QList<ServiceView*> rows() const;
    InternalApiServiceView* internalApiRow() const { return internalApi_; }
    void rebuild();

private:
    ServicesManager& manager_;
    AppState& appState_;
    InternalAPIServer& internalApiServer_;
    QVBoxLayout* column_;
    InternalApiServiceView* internalApi_ = nullptr;
};

// The empty Services page: a title, what the page is for, and "Add Service", which flips the bound flag.
class ExtraServiceEmptyView : public QWidget {
    Q_OBJECT
public:
    explicit ExtraServiceEmptyView(Binding<bool> showingSheet, QWidget* parent = nullptr);

private:
    Binding<bool> showingSheet_;
};

}  // namespace plix

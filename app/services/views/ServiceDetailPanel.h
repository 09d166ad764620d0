#pragma once
// The right-hand pane of the Services settings page: the selected stored service's name, port and start switch,
// edited in place and saved without a Save button, its folders, documentation, clients, dashboard and log window,
// its .env lines and, while it runs, its recent output.
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

#include "app/services/SiteEnvDialect.h"
#include "app/services/StoredService.h"
#include "app/services/views/ServiceViewSettings.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace plix {

class DetailSection;
class ExternalApp;
class ServiceEnvironmentSection;
class ServiceLogsSection;
class ServiceViewModel;
class ServicesManager;

// The client applications offered for the record: the kind's preferred one alone when it is installed, else the
// installed ones of its list, in order.
QList<std::shared_ptr<ExternalApp>> availableClientApps(const StoredService& service);

class ServiceConfigurationSection : public QWidget {
    Q_OBJECT
public:
    enum class Field { name, port };
    // How long the fields wait after the last edit before they save.
    static constexpr int commitDelayMs = 600;

    ServiceConfigurationSection(StoredService service, ServiceViewModel& model, QWidget* parent = nullptr);

    // The record shown now; another id reloads every field, a changed stored value only its own field.
    void setService(const StoredService& service);
    const StoredService& service() const { return service_; }
    bool hasChanges() const;
    void scheduleCommit();
    void commitChanges();
    bool hasPendingCommit() const { return pending_.isActive(); }

    QLineEdit* nameField() const { return name_; }
    QLineEdit* portField() const { return port_; }
    QCheckBox* autoStartSwitch() const { return autoStart_; }
    QLabel* versionLabel() const { return version_; }
    QPushButton* dataDirectoryButton() const { return dataDirectory_; }
    QPushButton* binariesDirectoryButton() const { return binariesDirectory_; }

protected:
    // A section that goes off screen drops its pending save.
    void hideEvent(QHideEvent* event) override;

private:
    void load(bool name, bool port, bool autoStart);
    void portEdited(const QString& text);

    StoredService service_;
    ServiceViewModel& model_;
    QTimer pending_;
    bool loading_ = false;
    QLineEdit* name_;
    QLineEdit* port_;
    QCheckBox* autoStart_;
    QLabel* version_;
    QPushButton* dataDirectory_;
    QPushButton* binariesDirectory_;
};

class ServiceActionsSection : public QWidget {
    Q_OBJECT
public:
    ServiceActionsSection(const StoredService& service, ServicesManager& manager, QWidget* parent = nullptr);
    // The titles of the rows in order.
    QStringList rowTitles() const;
    // The button of the row of that title, or none.
    QPushButton* button(const QString& rowTitle) const;

private:
    DetailSection* section_;
};

class ServiceDetailPanel : public QWidget {
    Q_OBJECT
public:
    ServiceDetailPanel(ServiceSelection& selection, ServicesManager& manager, ServiceViewModel& model,
                       QWidget* parent = nullptr);

    // The runtimes the environment section offers; the tool chains found on this machine unless replaced (tests).
    static inline std::function<QList<SiteEnvDialect>()> runtimeDetector;

    // None while nothing is selected.
    ServiceConfigurationSection* configuration() const { return configuration_; }
    ServiceActionsSection* actions() const { return actions_; }
    ServiceEnvironmentSection* environment() const { return environment_; }
    ServiceLogsSection* logs() const { return logs_; }
    QLabel* placeholder() const { return placeholder_; }
    void redraw();

private:
    ServiceSelection& selection_;
    ServicesManager& manager_;
    ServiceViewModel& model_;
    QScrollArea* scroll_;
    QLabel* placeholder_ = nullptr;
    ServiceConfigurationSection* configuration_ = nullptr;
    ServiceActionsSection* actions_ = nullptr;
    ServiceEnvironmentSection* environment_ = nullptr;
    ServiceLogsSection* logs_ = nullptr;
    QWidget* column_ = nullptr;
    // The running object the logs section was made for.
    QPointer<QObject> logsFor_;
    std::optional<QList<SiteEnvDialect>> runtimes_;
};

}  // namespace plix

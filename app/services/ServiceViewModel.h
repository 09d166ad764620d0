#pragma once
// The one observable model behind the services screens: the catalogue of installable builds (the product's
// catalogue host and the distribution's installed servers), the stored services, the add/edit sheet's form and the
// progress of an install from it. Lives on the main thread; every published field has its own change signal.
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

#include "app/base/RequiredFunction.h"
#include "app/foundation/ChildFetch.h"
#include "app/helperclient/HelperInstallation.h"
#include "app/services/AvailableService.h"
#include "app/services/StoredService.h"

namespace plix {

// The user default holding the catalogue host's base address ("https://…"; http only on loopback).
inline const QString serviceCatalogueDefaultsKey = QStringLiteral("serviceCatalogueAPIURL");

// The port a text names: the whole text a decimal number 1…65535, optionally after "+"; anything else names none
// (0 too: a server told port 0 listens on a random one).
std::optional<std::uint16_t> portValue(const QString& text);
// The port as it is stored: its plain decimal digits ("+3306" and "03306" are 3306); the text itself when it is no port.
QString storedPortText(const QString& text);

// An application-modal alert of the services screens: a check that failed, or a question before a destructive
// action (whose first button performs it).
struct ServiceAlert {
    QString messageText;
    QString informativeText;
    AlertStyle style = AlertStyle::critical;
    QStringList buttons{QStringLiteral("OK")};
    bool operator==(const ServiceAlert&) const = default;
};

// Shows an alert on the main thread and gives the index of the button chosen. Without a display the last button
// answers, so nothing destructive happens unasked.
using ServiceAlertPresenter = RequiredFunction<int(const ServiceAlert&)>;

// The peering port of a typesense record that has none, and where the search for a free one starts.
inline const QString typesenseDefaultPeeringPort = QStringLiteral("8107");

// Rewrites the main configuration file of a cloned data folder (by type: my.cnf, postmaster.opts, redis.conf,
// valkey.conf, mongod.conf) so that the source's id text and port stand as the clone's. The port is replaced only
// where no digit touches it, and never inside the clone's id. A missing file is left alone; the error when the file
// could not be read or written (a clone left with the source's would use its port and files).
std::expected<void, QString> rewriteClonedServiceConfig(const QString& sourceId, const QString& cloneId,
                                                        const QString& sourcePort, const QString& clonePort,
                                                        const QString& type, const QString& cloneFolder);
// Removes the file that ties a data folder to one running server (auto.cnf, postmaster.pid, mongod.lock).
void removeStaleClonedFiles(const QString& type, const QString& cloneFolder);

class ServiceViewModel : public QObject {
    Q_OBJECT
public:
    struct Parts {
        ServiceAlertPresenter presentAlert;
    };

    // The one model of the services screens, reached from every room that lists or installs services. The
    // composition root gives its parts once with makeShared; the model is made on the first shared() (the launch's
    // listing of the services, after the migrations), since making it reads services.plist and asks the catalogue,
    // which the Mail and Insights windows' process never does. Asking before the parts were given ends the process.
    static ServiceViewModel& shared();
    static void makeShared(Parts parts);
    // Every field at its initial value, then the first catalogue request (latest versions only), then the stored
    // services are read.
    explicit ServiceViewModel(Parts parts, QObject* parent = nullptr);
    ~ServiceViewModel() override;

    // The largest catalogue answer read (bytes).
    static inline qint64 maximumCatalogueBytes = 8 << 20;

    // Published fields.
    const QString& name() const { return name_; }
    void setName(const QString& value);
    AvailableServiceCategory selectedCategory() const { return selectedCategory_; }
    // Stores the tab, then selects its first entry.
    void setSelectedCategory(AvailableServiceCategory value);
    AvailableService* selectedService() const { return selectedService_; }
    void setSelectedService(AvailableService* value);
    const QString& port() const { return port_; }
    void setPort(const QString& value);
    const std::optional<QString>& suggestedPort() const { return suggestedPort_; }
    void setSuggestedPort(const std::optional<QString>& value);
    bool autoStart() const { return autoStart_; }
    void setAutoStart(bool value);
    bool securedProxy() const { return securedProxy_; }
    void setSecuredProxy(bool value);
    const QList<AvailableService*>& availableServices() const { return availableServices_; }
    bool isFetchingAvailableServices() const { return isFetchingAvailableServices_; }
    const QList<StoredService>& storedServices() const { return storedServices_; }
    void setStoredServices(const QList<StoredService>& value);
    bool pendingAddServiceSheet() const { return pendingAddServiceSheet_; }
    void setPendingAddServiceSheet(bool value);
    const std::optional<StoredService>& editingService() const { return editingService_; }
    // Stores the record, then loads it into the form.
    void setEditingService(const std::optional<StoredService>& value);
    const std::optional<StoredService>& updatingService() const { return updatingService_; }
    void setUpdatingService(const std::optional<StoredService>& value);
    bool installing() const { return installing_; }
    void setInstalling(bool value);
    bool initializing() const { return initializing_; }
    void setInitializing(bool value);
    bool initialized() const { return initialized_; }
    void setInitialized(bool value);
    double downloadProgress() const { return downloadProgress_; }
    void setDownloadProgress(double value);
    const std::optional<StoredService>& recentlyStoredService() const { return recentlyStoredService_; }
    void setRecentlyStoredService(const std::optional<StoredService>& value);

    QUuid availableServicesRequestID() const { return availableServicesRequestID_; }
    std::optional<bool> availableServicesRequestOnlyLatestVersions() const { return requestOnlyLatest_; }

    // Reads <base>/config/services.plist; a missing or unreadable file prints the error and keeps the list.
    void loadStoredServices();
    // Gives every typesense record without a valid peering port the first free one from 8107 upward.
    bool assignMissingPeeringPorts();
    // Writes the whole list; a failure prints "Failed to persist stored services: " and the error.
    void saveStoredServices();
    // The ports the stored records take, leaving out one record; typesense peering ports when asked.
    QSet<std::uint16_t> portsInUse(const std::optional<QUuid>& leaveOut, bool includePeeringPorts) const;

    // Asks the catalogue host (and looks for the distribution's servers); the answer arrives later on the main
    // thread. The same kind of request in flight is not sent again; the other kind supersedes it.
    void fetchAvailableServices(bool onlyLatestVersions);
    // One object of the answer, or none for a type that is not a service kind.
    static AvailableService* parseAvailableService(const QJsonValue& value, QObject* parent = nullptr);
    QList<AvailableService*> servicesInSelectedCategory() const;
    void selectFirstServiceInCategory();
    void refreshSelectedService();
    void loadEditForm();
    void resetAddForm();
    // Proposes a free port for the selected entry's default port; the probe runs off the main thread.
    void refreshSuggestedPort();
    bool isUsingSuggestedPort() const { return suggestedPort_ && *suggestedPort_ == port_; }

    // Shows the alert with the presenter the model was given; the index of the button chosen.
    int showAlert(const ServiceAlert& alert) const { return parts_.presentAlert(alert); }
    // The alerts of the form checks; `settingsPage` picks the settings page's wording of the invalid port.
    static ServiceAlert nameTakenAlert(const QString& name);
    static ServiceAlert invalidPortAlert(const QString& port, bool settingsPage);
    static ServiceAlert portInUseAlert(const QString& port);
    static ServiceAlert deleteQuestion(const QString& name);

    // Adding and editing.
    // Sets `name` to the selected entry's label, made unique among the stored names.
    void suggestName();
    // The first port from 8107 that no stored record (but the one left out) takes, that differs from the given
    // port and on which nothing listens; "8107" when there is none. Probes: call it off the main thread.
    QString suggestPeeringPort(const QString& port, const std::optional<QUuid>& leaveOut) const;
    // The add/edit sheet's checks in order (name, port text, port availability); the first failure shows its
    // alert and gives false.
    bool validateServiceForm();
    // The sheet's confirm action: the checks, then the edit's save or the install of the selected entry.
    void submitServiceForm();
    // The install started from the sheet: the entry's build (download, extraction or the distribution's links),
    // then registerInstalledService. A failed install is told in an alert and ends the sheet's progress.
    void installSelectedService(AvailableService* entry, const QString& name, const QString& port);
    // Stores a record for the installed entry with the form's options, sets it up off the main thread and starts
    // it when the form asks. A set-up that fails removes the record and its folders again and is told in an alert;
    // the completion gets whether the service was added.
    void registerInstalledService(AvailableService* entry, const QString& name, const QString& port,
                                  std::function<void(bool)> completion = {});
    // Saves the edit sheet into its record and restarts the running service with it.
    void saveEditedService();
    // The settings page's save of name, port and start option; true when saved. A changed name or port restarts
    // the running service.
    bool editService(const StoredService& record, const QString& name, const QString& port, bool autoStart);
    // Asks first; then the record leaves the list and the file, its running service is stopped, and once it has
    // ended the folders the record owns are removed (never the shared build or the tool links).
    void deleteService(const StoredService& record);

    // Installing by type and version, and updating.
    using InstallCompletion = std::function<void(std::optional<StoredService> record, std::optional<QString> message)>;
    // The catalogue entry of the type (the exact version, else the first whose version begins with it and "."),
    // named "<label> (<version>)" (or with "/<port>"), on the port or the entry's default one; installed, stored,
    // set up and started. The completion runs exactly once: the record, or the message of the failure.
    void installService(const QString& type, const std::optional<QString>& version, std::optional<std::uint16_t> port,
                        InstallCompletion completion, std::function<void(double)> progress = {});
    // The default port of the first catalogue entry of the type.
    std::optional<std::uint16_t> defaultPort(const QString& type) const;
    // Stops the running service, waits until it has ended, runs its kind's update step off the main thread and
    // starts it again, keeping the update's output above the new log. A service that is not running is only
    // updated.
    void updateService(const StoredService& record);

    // Cloning.
    // "<base> (clone)", else "(clone 2)" … "(clone 1000)", else a random suffix; a clone's own suffix is dropped.
    QString cloneName(const QString& sourceName) const;
    // The first port after the source's that no stored record takes (peering ports included) and on which nothing
    // listens. Probes: call it off the main thread.
    std::optional<std::uint16_t> clonePort(const StoredService& source) const;
    // A new record of the source's type and version whose data folder starts as a copy of the source's. A running
    // source is stopped for the copy (a live database copy is corrupt) and started again afterwards. Without a
    // port the clone takes clonePort. A port another record takes is refused. Blocks: call it off the main thread
    // (on the main thread it waits in a local event loop).
    std::expected<StoredService, QString> cloneService(const StoredService& source, const QString& name,
                                                       const std::optional<QString>& port, bool start);

signals:
    void nameChanged();
    void selectedCategoryChanged();
    void selectedServiceChanged();
    void portChanged();
    void suggestedPortChanged();
    void autoStartChanged();
    void securedProxyChanged();
    void availableServicesChanged();
    void isFetchingAvailableServicesChanged();
    void storedServicesChanged();
    void pendingAddServiceSheetChanged();
    void editingServiceChanged();
    void updatingServiceChanged();
    void installingChanged();
    void initializingChanged();
    void initializedChanged();
    void downloadProgressChanged();
    void recentlyStoredServiceChanged();

private:
    void setFetching(bool value);
    // The peering-port search and the clone's port over a set of ports in use, so that a caller off the main
    // thread can pass a copy taken there.
    static QString freePeeringPort(QSet<std::uint16_t> used, const QString& port);
    static std::optional<std::uint16_t> firstPortAfter(const StoredService& source, const QSet<std::uint16_t>& used);
    // Takes a record whose set-up failed out of the list and the file again, and removes its folders.
    void dropFailedRecord(const StoredService& record);
    void requestCatalogue(const QUuid& request, bool onlyLatestVersions);
    void catalogueAnswered(const QUuid& request, const std::expected<ChildAnswer, QString>& fetched);
    // Sets availableServices from the distribution's builds and the catalogue host's entries.
    void publishCatalogue();
    AvailableService* placeholder();
    bool isListed(const AvailableService* entry) const;
    void releaseIfUnused(AvailableService* entry);

    Parts parts_;
    QUuid availableServicesRequestID_ = QUuid::createUuid();
    std::optional<bool> requestOnlyLatest_;
    int portSuggestionGeneration_ = 0;

    QString name_;
    AvailableServiceCategory selectedCategory_ = AvailableServiceCategory::database;
    AvailableService* selectedService_ = nullptr;
    QString port_;
    std::optional<QString> suggestedPort_;
    bool autoStart_ = true;
    bool securedProxy_ = true;
    QList<AvailableService*> availableServices_;
    bool isFetchingAvailableServices_ = false;
    QList<StoredService> storedServices_;
    bool pendingAddServiceSheet_ = false;
    std::optional<StoredService> editingService_;
    std::optional<StoredService> updatingService_;
    bool installing_ = false;
    bool initializing_ = false;
    bool initialized_ = false;
    double downloadProgress_ = 0;
    std::optional<StoredService> recentlyStoredService_;

    QList<AvailableService*> remoteEntries_;
    QList<AvailableService*> distributionEntries_;
    // Entries of earlier answers, released once a new catalogue is published.
    QList<AvailableService*> retiring_;
};

}  // namespace plix

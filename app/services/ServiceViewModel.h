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
#include <optional>

#include "app/services/AvailableService.h"
#include "app/services/StoredService.h"

class QNetworkReply;

namespace plix {

// The user default holding the catalogue host's base address ("https://…"; http only on loopback).
inline const QString serviceCatalogueDefaultsKey = QStringLiteral("serviceCatalogueAPIURL");

// The port a text names: the whole text a decimal number 0…65535, optionally after "+" ("-" only before zeros,
// giving 0); anything else names none.
std::optional<std::uint16_t> portValue(const QString& text);

class ServiceViewModel : public QObject {
    Q_OBJECT
public:
    static ServiceViewModel& shared();
    // Every field at its initial value, then the first catalogue request (latest versions only), then the stored
    // services are read.
    explicit ServiceViewModel(QObject* parent = nullptr);
    ~ServiceViewModel() override;

    // The types the catalogue may offer, and their display order inside a tab (unlisted types rank 11).
    static const QStringList& supportedServiceTypes();
    static const QStringList& serviceTypeOrder();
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
    // One object of the answer, or none for a type outside supportedServiceTypes.
    static AvailableService* parseAvailableService(const QJsonValue& value, QObject* parent = nullptr);
    QList<AvailableService*> servicesInSelectedCategory() const;
    void selectFirstServiceInCategory();
    void refreshSelectedService();
    void loadEditForm();
    void resetAddForm();
    // Proposes a free port for the selected entry's default port; the probe runs off the main thread.
    void refreshSuggestedPort();
    bool isUsingSuggestedPort() const { return suggestedPort_ && *suggestedPort_ == port_; }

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
    void requestCatalogue(const QUuid& request, bool onlyLatestVersions);
    void catalogueAnswered(const QUuid& request, QNetworkReply* reply);
    // Sets availableServices from the distribution's builds and the catalogue host's entries.
    void publishCatalogue();
    AvailableService* placeholder();
    bool isListed(const AvailableService* entry) const;
    void releaseIfUnused(AvailableService* entry);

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

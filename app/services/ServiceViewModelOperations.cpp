// The view model's operations on the stored services: the form checks and their alerts, adding from the sheet or
// by type and version, editing, deleting and updating. Published state changes on the main thread; set-up tools,
// probes and update steps run on the shared pool.
#include <QCoreApplication>
#include <QPointer>

#include <memory>

#include "app/services/ExtraService.h"
#include "app/services/LocalPortProbes.h"
#include "app/services/ServiceKinds.h"
#include "app/services/ServiceViewModel.h"
#include "app/services/ServicesManager.h"
#include "platform/dispatch/Dispatch.h"
#include "app/services/Logging.h"

namespace plix {

namespace {

// The record's service when it is started; one only listed at launch is not.
ExtraService* runningService(const StoredService& record) {
    auto* service = qobject_cast<ExtraService*>(ServicesManager::shared().firstServiceWithPid(record.idText()));
    return service && service->isStarted() ? service : nullptr;
}

// A set-up object made off the main thread is handed to the main thread to go: its runner reports there.
void releaseOnMain(std::unique_ptr<ExtraService> service) {
    if (!service) return;
    ExtraService* released = service.release();
    if (QCoreApplication::instance()) released->moveToThread(QCoreApplication::instance()->thread());
    released->deleteLater();
}

// The first-time set-up of an added record on a fresh object: initializeService, unlinkTools, linkTools.
SetupResult setUpRecord(const StoredService& record) {
    std::unique_ptr<ExtraService> service = record.makeService();
    if (!service) return {};
    SetupResult result = service->initializeService();
    if (result) {
        service->unlinkTools();
        service->linkTools();
    }
    releaseOnMain(std::move(service));
    return result;
}

// Starts the record's service unless one runs: the check and the start are one main-thread step.
void startUnlessRunning(const StoredService& record) {
    platform::dispatch::mainAsync([record] { record.startUnlessRunning(); });
}

void printQueuedSaveFailure(const QList<StoredService>& records) {
    if (auto written = writeStoredServices(storedServicesFilePath(), records); !written)
        qCInfo(lcServices).noquote() << written.error();
}

// Kills the listed service's process group at once and starts it (again) with the updated record.
void restartWith(const StoredService& record) {
    auto* running = qobject_cast<ExtraService*>(ServicesManager::shared().firstServiceWithPid(record.idText()));
    if (!running) return;
    running->storedService = record;
    running->name = record.name;
    QPointer<ExtraService> guarded(running);
    running->cancelPendingLaunch();
    running->process->forceStop([guarded] {
        if (guarded) guarded->start();
    });
}

}  // namespace

ServiceAlert ServiceViewModel::nameTakenAlert(const QString& name) {
    return {QStringLiteral("The name \"%1\" is already taken").arg(name),
            QStringLiteral("Please choose a different name for your service."),
            AlertStyle::critical,
            {QStringLiteral("OK")}};
}

ServiceAlert ServiceViewModel::invalidPortAlert(const QString& port, bool settingsPage) {
    return {QStringLiteral("The port ") + port + QStringLiteral(" is invalid"),
            settingsPage ? QStringLiteral("Please choose a valid port for your service.")
                         : QStringLiteral("Please enter a valid port number for your service."),
            AlertStyle::critical,
            {QStringLiteral("OK")}};
}

ServiceAlert ServiceViewModel::portInUseAlert(const QString& port) {
    return {QStringLiteral("The port ") + port + QStringLiteral(" is already in use"),
            QStringLiteral("Please choose a different port for your service."),
            AlertStyle::critical,
            {QStringLiteral("OK")}};
}

ServiceAlert ServiceViewModel::deleteQuestion(const QString& name) {
    return {QStringLiteral("Are you sure you want to delete the service \"%1\"?").arg(name),
            QStringLiteral("This action cannot be undone."),
            AlertStyle::warning,
            {QStringLiteral("Delete"), QStringLiteral("Cancel")}};
}

void ServiceViewModel::suggestName() {
    const QString label = selectedService_->label;
    QSet<QString> names;
    for (const StoredService& record : storedServices_) names.insert(record.name);
    if (!names.contains(label)) {
        setName(label);
        return;
    }
    const QString version = selectedService_->version;
    const QString candidate = version.isEmpty() ? label : label + QLatin1Char(' ') + version;
    if (!names.contains(candidate)) {
        setName(candidate);
        return;
    }
    for (qint64 n = 1;; ++n) {
        const QString numbered = QStringLiteral("%1 (%2)").arg(candidate, QString::number(n));
        if (!names.contains(numbered)) {
            setName(numbered);
            return;
        }
    }
}

QString ServiceViewModel::suggestPeeringPort(const QString& port, const std::optional<QUuid>& leaveOut) const {
    return freePeeringPort(portsInUse(leaveOut, true), port);
}

QString ServiceViewModel::freePeeringPort(QSet<std::uint16_t> used, const QString& port) {
    if (auto own = portValue(port)) used.insert(*own);
    const auto free = firstFreeLocalPort(8107, 57429, used);
    return free ? QString::number(*free) : typesenseDefaultPeeringPort;
}

bool ServiceViewModel::validateServiceForm() {
    const std::optional<QString> editedName = editingService_ ? std::optional(editingService_->name) : std::nullopt;
    for (const StoredService& record : storedServices_) {
        if (editedName && record.name == *editedName) continue;
        if (record.name == name_) {
            showAlert(nameTakenAlert(name_));
            return false;
        }
    }
    const std::optional<std::uint16_t> port = portValue(port_);
    if (!port) {
        showAlert(invalidPortAlert(port_, false));
        return false;
    }
    const QSet<std::uint16_t> used =
        portsInUse(editingService_ ? std::optional(editingService_->id) : std::nullopt, true);
    bool clash = false;
    if (editingService_ && hasPeeringPort(editingService_->type.rawValue)) {
        clash = portValue(editingService_->peeringPort.value_or(typesenseDefaultPeeringPort)) == port;
    }
    const bool acceptable = !clash && !used.contains(*port);
    // The service's own server may listen on its unchanged port: only a changed one is probed.
    const bool changed = !editingService_ || port_ != editingService_->port;
    if (!(changed ? acceptable && isLocalPortFree(*port) : acceptable)) {
        showAlert(portInUseAlert(port_));
        return false;
    }
    return true;
}

void ServiceViewModel::submitServiceForm() {
    if (!validateServiceForm()) return;
    if (editingService_) {
        saveEditedService();
        return;
    }
    setInstalling(true);
    QPointer<AvailableService> entry(selectedService_);
    const QString name = name_, port = storedPortText(port_);
    QPointer<ServiceViewModel> self(this);
    // The entry is a main-thread object: the install is started there, its work runs off the main thread.
    platform::dispatch::mainAsync([self, entry, name, port] {
        if (!self) return;
        if (!entry) {
            self->setInstalling(false);
            return;
        }
        self->installSelectedService(entry, name, port);
    });
}

void ServiceViewModel::installSelectedService(AvailableService* entry, const QString& name, const QString& port) {
    if (entry->isInstalled()) {
        qCInfo(lcServices, "Service already installed.");
        registerInstalledService(entry, name, port);
        return;
    }
    QPointer<ServiceViewModel> self(this);
    QPointer<AvailableService> guarded(entry);
    const QString label = entry->label;
    entry->install(
        [self, guarded, name, port, label](bool installed) {
            if (!self) return;
            if (installed && guarded) {
                self->registerInstalledService(guarded, name, port);
                return;
            }
            // Told, not left as endless progress: the sheet can be confirmed again.
            self->setInstalling(false);
            self->setDownloadProgress(0);
            self->showAlert({QStringLiteral("Failed to download ") + label,
                             QStringLiteral("The service could not be installed. Check your connection and try again."),
                             AlertStyle::critical,
                             {QStringLiteral("OK")}});
        },
        [self](double fraction) {
            platform::dispatch::mainAsync([self, fraction] {
                if (self) self->setDownloadProgress(fraction);
            });
        });
}

void ServiceViewModel::registerInstalledService(AvailableService* entry, const QString& name, const QString& port,
                                                std::function<void(bool)> completion) {
    QPointer<ServiceViewModel> self(this);
    platform::dispatch::mainAsync([self] {
        if (!self) return;
        self->setInstalling(false);
        self->setInitializing(true);
    });
    StoredService record;
    record.id = QUuid::createUuid();
    record.type = {entry->type};
    record.name = name;
    record.port = port;
    if (hasPeeringPort(entry->type)) record.peeringPort = suggestPeeringPort(port, std::nullopt);
    record.autoStart = autoStart_;
    record.secure = securedProxy_;
    record.version = entry->version;
    record.source = entry->source;
    record.dataPath = StoredService::defaultDataPath(record.id, record.type);

    platform::dispatch::mainAsync([self, record] {
        if (!self) return;
        self->storedServices_.append(record);
        emit self->storedServicesChanged();
        printQueuedSaveFailure(self->storedServices_);
    });
    platform::dispatch::globalAsync([self, record, completion = std::move(completion)] {
        const SetupResult setUp = setUpRecord(record);
        if (!setUp) {
            platform::dispatch::mainAsync([self, record, message = setUp.error()] {
                if (!self) return;
                self->dropFailedRecord(record);
                self->setInitializing(false);
                self->setInstalling(false);
                self->showAlert({QStringLiteral("%1 could not be set up").arg(record.name),
                                 message,
                                 AlertStyle::critical,
                                 {QStringLiteral("OK")}});
            });
            // Answered on the main thread, after the record is listed (or dropped again): a caller that asks
            // for the services next finds what it was told.
            if (completion) platform::dispatch::mainAsync([completion] { completion(false); });
            return;
        }
        if (record.autoStart) startUnlessRunning(record);
        if (completion) platform::dispatch::mainAsync([completion] { completion(true); });
        platform::dispatch::mainAsync([self, record] {
            if (!self) return;
            self->setName(QString());
            self->setPort(QString());
            self->setSecuredProxy(true);
            self->setAutoStart(true);
            self->setInitializing(false);
            self->setInstalling(false);
            self->setInitialized(true);
            self->setRecentlyStoredService(record);
        });
    });
}

void ServiceViewModel::dropFailedRecord(const StoredService& record) {
    QList<StoredService> kept;
    for (const StoredService& stored : storedServices_)
        if (stored.id != record.id) kept << stored;
    setStoredServices(kept);
    saveStoredServices();
    record.deleteFiles();
}

void ServiceViewModel::saveEditedService() {
    if (!editingService_) return;
    StoredService copy = *editingService_;
    copy.name = name_;
    copy.port = storedPortText(port_);
    copy.autoStart = autoStart_;
    if (hasPeeringPort(copy.type.rawValue) && !(copy.peeringPort && portValue(*copy.peeringPort)))
        copy.peeringPort = suggestPeeringPort(port_, copy.id);
    QPointer<ServiceViewModel> self(this);
    // Found again by id when the step runs: the list may have changed in between.
    platform::dispatch::mainAsync([self, copy] {
        if (!self) return;
        for (StoredService& stored : self->storedServices_) {
            if (stored.id != copy.id) continue;
            stored = copy;
            emit self->storedServicesChanged();
            printQueuedSaveFailure(self->storedServices_);
            return;
        }
    });
    restartWith(copy);
    setEditingService(std::nullopt);
}

bool ServiceViewModel::editService(const StoredService& record, const QString& name, const QString& port,
                                   bool autoStart) {
    if (name.isEmpty() || port.isEmpty()) return false;
    const std::optional<std::uint16_t> value = portValue(port);
    if (!value) {
        showAlert(invalidPortAlert(port, true));
        return false;
    }
    for (const StoredService& other : storedServices_) {
        if (other.id != record.id && other.name == name) {
            showAlert(nameTakenAlert(name));
            return false;
        }
    }
    if (port != record.port && !isLocalPortFree(*value)) {
        showAlert(portInUseAlert(port));
        return false;
    }
    for (StoredService& stored : storedServices_) {
        if (stored.id != record.id) continue;
        const QString portText = QString::number(*value);
        const bool restartNeeded = name != stored.name || portText != stored.port;
        stored.name = name;
        stored.port = portText;
        stored.autoStart = autoStart;
        const StoredService updated = stored;
        emit storedServicesChanged();
        saveStoredServices();
        if (restartNeeded) restartWith(updated);
        return true;
    }
    return false;
}

void ServiceViewModel::deleteService(const StoredService& record) {
    if (showAlert(deleteQuestion(record.name)) != 0) return;
    QList<StoredService> kept;
    for (const StoredService& stored : storedServices_)
        if (stored.id != record.id) kept << stored;
    setStoredServices(kept);
    saveStoredServices();
    // The folders go only once the server has ended: a stopping database still writes into them.
    if (ExtraService* running = runningService(record)) {
        running->stopThen([record] { record.deleteFiles(); });
        return;
    }
    record.deleteFiles();
}

void ServiceViewModel::installService(const QString& type, const std::optional<QString>& version,
                                      std::optional<std::uint16_t> port, InstallCompletion completion,
                                      std::function<void(double)> progress) {
    auto fail = [&completion](const QString& message) { completion(std::nullopt, message); };
    QList<AvailableService*> candidates;
    for (AvailableService* entry : availableServices_)
        if (entry->type == type) candidates << entry;
    AvailableService* chosen = nullptr;
    if (version) {
        for (AvailableService* entry : candidates)
            if (!chosen && entry->version == *version) chosen = entry;
        for (AvailableService* entry : candidates)
            if (!chosen && entry->version.startsWith(*version + QLatin1Char('.'))) chosen = entry;
        if (!chosen) return fail(QStringLiteral("Plix doesn't offer %1 %2.").arg(type, *version));
    } else {
        if (candidates.isEmpty()) return fail(QStringLiteral("No installable service for type ") + type);
        chosen = candidates.first();
    }
    if (port && *port == 0) return fail(invalidPortAlert(QStringLiteral("0"), true).messageText);
    if (!port) port = portValue(chosen->defaultPort);
    if (!port) return fail(QStringLiteral("Service has no valid default port"));
    const QString portText = QString::number(*port);
    const QString label = chosen->label, entryVersion = chosen->version;
    QString name = QStringLiteral("%1 (%2)").arg(label, entryVersion);
    auto taken = [this](const QString& candidate) {
        return std::any_of(storedServices_.begin(), storedServices_.end(),
                           [&candidate](const StoredService& record) { return record.name == candidate; });
    };
    if (taken(name)) {
        const QString first = name;
        name = QStringLiteral("%1 (%2/%3)").arg(label, entryVersion, portText);
        if (taken(name)) return fail(QStringLiteral("Service name %1 is already in use").arg(first));
    }
    if (!isLocalPortFree(*port)) return fail(QStringLiteral("Port %1 is already in use").arg(portText));

    QPointer<ServiceViewModel> self(this);
    auto continuation = [self, completion, name, portText, label, type = chosen->type, entryVersion,
                         source = chosen->source](bool installed) {
        if (!self) return completion(std::nullopt, QStringLiteral("Service view model deallocated"));
        if (!installed) return completion(std::nullopt, QStringLiteral("Failed to download ") + label);
        StoredService record;
        record.id = QUuid::createUuid();
        record.type = {type};
        record.name = name;
        record.port = portText;
        record.autoStart = true;
        record.secure = false;
        record.version = entryVersion;
        record.source = source;
        platform::dispatch::mainAsync([self, record, completion] {
            if (!self) return completion(std::nullopt, QStringLiteral("Service view model deallocated"));
            self->storedServices_.append(record);
            emit self->storedServicesChanged();
            printQueuedSaveFailure(self->storedServices_);
            self->setRecentlyStoredService(record);
            platform::dispatch::globalAsync([self, record, completion] {
                if (const SetupResult setUp = setUpRecord(record); !setUp) {
                    // Nothing half-made stays behind a failure the caller is told of.
                    platform::dispatch::mainAsync([self, record] {
                        if (self) self->dropFailedRecord(record);
                    });
                    return completion(std::nullopt, setUp.error());
                }
                startUnlessRunning(record);
                completion(record, std::nullopt);
            });
        });
    };
    if (chosen->isInstalled()) {
        qCInfo(lcServices, "Service already installed.");
        continuation(true);
        return;
    }
    chosen->install(continuation, std::move(progress));
}

std::optional<std::uint16_t> ServiceViewModel::defaultPort(const QString& type) const {
    for (const AvailableService* entry : availableServices_)
        if (entry->type == type) return portValue(entry->defaultPort);
    return std::nullopt;
}

void ServiceViewModel::updateService(const StoredService& record) {
    QPointer<ServiceViewModel> self(this);
    auto finished = [self] {
        platform::dispatch::mainAsync([self] {
            if (self) self->setUpdatingService(std::nullopt);
        });
    };
    platform::dispatch::mainAsync([self, record, finished] {
        if (!self) return;
        self->setUpdatingService(record);
        QPointer<ExtraService> running(runningService(record));
        if (!running) {
            platform::dispatch::globalAsync([record, finished] {
                std::unique_ptr<ExtraService> fresh = record.makeService();
                if (fresh) fresh->update();
                releaseOnMain(std::move(fresh));
                finished();
            });
            return;
        }
        // The new build starts only once the old server has ended: started at once it would meet the old one.
        running->stopThen([running, record, finished] {
            if (!running) return finished();
            // The update step runs on an object of its own off the main thread; its output joins the log.
            platform::dispatch::globalAsync([running, record, finished] {
                std::unique_ptr<ExtraService> fresh = record.makeService();
                QString output;
                if (fresh) {
                    fresh->update();
                    output = fresh->logs();
                }
                releaseOnMain(std::move(fresh));
                platform::dispatch::mainAsync([running, output, finished] {
                    if (running) {
                        const QString before = running->logs() + output;
                        running->setLogs(QString());
                        running->killStaleProcessThenLaunch();
                        running->setLogs(before + QLatin1Char('\n') + running->logs());
                    }
                    finished();
                });
            });
        });
    });
}

}  // namespace plix

/*
 * Keeps the catalogue, the stored records and the add/edit form in one object on the main thread,
 * where setters write the fields and emit their signals. A catalogue fetch runs from
 * fetchAvailableServices through a background search for installed builds to requestCatalogue and
 * catalogueAnswered, and publishCatalogue joins both sources into the visible list. Work that
 * leaves the main thread comes back with a request id or a generation number, and a result whose
 * number is no longer current is dropped. Catalogue entries are raw pointers shared by the
 * selection and the lists, so they are deleted through releaseIfUnused after the lists have
 * changed.
 */
#include "app/services/ServiceViewModel.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <algorithm>
#include <utility>

#include "PlixBuildInfo.h"
#include "app/foundation/AppState.h"
#include "app/foundation/ServiceAddress.h"
#include "app/services/DistributionServices.h"
#include "app/services/LocalPortProbes.h"
#include "app/services/ServiceKinds.h"
#include "app/services/UpdateRequests.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/host/Host.h"
#include "app/services/Logging.h"

namespace plix {

// The installation's identifier, the one the update check sends too; made once.
QString deviceIdentifier() {
    auto& defaults = platform::UserDefaults::standard();
    QString device = defaults.string(QStringLiteral("device_id")).value_or(QString());
    // An empty stored value counts as missing and is replaced, so the identifier returned is not
    // blank.
    if (device.isEmpty()) {
        device = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        defaults.set(QStringLiteral("device_id"), device);
    }
    return device;
}

// Reads loosely typed flags: "Y", "Yes" and 2 are true, while "on", 0, null, an array and a
// missing key are false.
bool jsonBool(const QJsonValue& value) {
    if (value.isBool()) return value.toBool();
    if (value.isDouble()) return value.toDouble() != 0;
    if (value.isString()) {
        const QString text = value.toString().toLower();
        return text == "true" || text == "y" || text == "t" || text == "yes" || text == "1";
    }
    return false;
}

namespace {

// Lets a field arrive as a number or as text: a port sent as 3306 or as "3306" gives "3306" both
// ways. Null, arrays, objects and missing keys give an empty text.
QString jsonText(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::String: return value.toString();
    case QJsonValue::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double number = value.toDouble();
        if (number == double(qint64(number)) && std::abs(number) < 9e15) return QString::number(qint64(number));
        // Seventeen significant digits let the text be read back as the same double.
        return QString::number(number, 'g', 17);
    }
    default: return {};
    }
}

int typeRank(const QString& type) {
    // The catalogue's types are shown in the kinds' order inside a tab; an unknown one after them.
    const qsizetype rank = serviceKindTypes().indexOf(type);
    // An unknown type has index -1, which would sort it first; the number of kinds puts it last
    // instead.
    return rank < 0 ? int(serviceKinds().size()) : int(rank);
}

// Writes and signals only on a real change, so a listener that sets the same value again starts no
// loop. The field is written before the signal, so slots already read the new value.
template <typename T, typename Signal>
void assign(ServiceViewModel* model, T& field, const T& value, Signal signal) {
    if (field == value) return;
    field = value;
    emit(model->*signal)();
}

// Records compare by id, port, peering port and name only; a published record changes whenever any field does.
bool sameRecord(const std::optional<StoredService>& a, const std::optional<StoredService>& b) {
    if (a.has_value() != b.has_value()) return false;
    // Two empty values are the same, so clearing a record twice signals once.
    if (!a) return true;
    return *a == *b && a->type == b->type && a->autoStart == b->autoStart && a->secure == b->secure &&
           a->version == b->version && a->source == b->source && a->dataPath == b->dataPath;
}

}  // namespace

// Reads the text digit by digit after one optional sign: "+3306" and "03306" give 3306, while "",
// "+", " 80", "80a" and "-5" give none.
std::optional<std::uint16_t> portValue(const QString& text) {
    QStringView digits(text);
    bool negative = false;
    if (digits.startsWith('+') || digits.startsWith('-')) {
        negative = digits.startsWith('-');
        digits = digits.mid(1);
    }
    if (digits.isEmpty()) return std::nullopt;
    unsigned value = 0;
    for (QChar c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + unsigned(c.unicode() - '0');
        // Checked after each digit, so "65536" is refused at its last digit and a very long text
        // can't overflow the value.
        if (value > 65535) return std::nullopt;
    }
    // Port 0 asks the system for any free port: nobody could find the service there.
    if (negative || value == 0) return std::nullopt;
    return std::uint16_t(value);
}

QString storedPortText(const QString& text) {
    const auto port = portValue(text);
    return port ? QString::number(*port) : text;
}

namespace {
// A static inside a function is built on first use, whatever order the program's globals start in.
// It stays filled after the model is made, so makeShared can still refuse a second call then.
std::optional<ServiceViewModel::Parts>& sharedParts() {
    static std::optional<ServiceViewModel::Parts> parts;
    return parts;
}
}  // namespace

ServiceViewModel& ServiceViewModel::shared() {
    // The initialiser runs once, on the first call, and the object is not deleted at exit. The
    // model gets a copy of the parts.
    static auto* instance = [] {
        if (!sharedParts()) qFatal("The services' model was asked for before the composition root gave its parts");
        return new ServiceViewModel(*sharedParts());
    }();
    return *instance;
}

void ServiceViewModel::makeShared(Parts parts) {
    if (sharedParts()) qFatal("The services' model was given its parts twice");
    sharedParts().emplace(std::move(parts));
}

ServiceViewModel::ServiceViewModel(Parts parts, QObject* parent) : QObject(parent), parts_(std::move(parts)) {
    // Set before anything else, because refreshSelectedService and refreshSuggestedPort
    // dereference the selection without a check. The fetch below only queues its work, so the
    // stored services are read before its first result is handled on the main thread.
    selectedService_ = placeholder();
    fetchAvailableServices(true);
    loadStoredServices();
}

ServiceViewModel::~ServiceViewModel() = default;

// Gives a new blank entry, owned by the model, for when no catalogue entry can be selected. Once
// another entry is selected, setSelectedService hands it to releaseIfUnused.
AvailableService* ServiceViewModel::placeholder() { return new AvailableService(this); }

void ServiceViewModel::setName(const QString& value) { assign(this, name_, value, &ServiceViewModel::nameChanged); }

void ServiceViewModel::setSelectedCategory(AvailableServiceCategory value) {
    // No comparison with the old tab here: choosing the same tab again still selects its first
    // entry, which resetAddForm relies on.
    selectedCategory_ = value;
    emit selectedCategoryChanged();
    selectFirstServiceInCategory();
}

void ServiceViewModel::setSelectedService(AvailableService* value) {
    if (selectedService_ == value) return;
    AvailableService* previous = selectedService_;
    // The new pointer must be stored before the old entry is released, since releaseIfUnused
    // spares whatever is selected. Listeners are told in between, while the old entry still
    // exists.
    selectedService_ = value;
    emit selectedServiceChanged();
    releaseIfUnused(previous);
}

bool ServiceViewModel::isListed(const AvailableService* entry) const {
    // The two source lists are asked as well as the published one: publishCatalogue leaves
    // duplicates out of availableServices_, but remoteEntries_ still holds them.
    return availableServices_.contains(entry) || remoteEntries_.contains(entry) || distributionEntries_.contains(entry);
}

// A placeholder or an entry of an earlier catalogue goes once nothing uses it; a running install keeps it.
void ServiceViewModel::releaseIfUnused(AvailableService* entry) {
    if (!entry || entry == selectedService_ || isListed(entry)) return;
    if (entry->downloading()) {
        connect(
            entry, &AvailableService::downloadingChanged, this,
            [this, entry](bool downloading) {
                // The whole check runs again when the download ends, because the entry may have
                // been selected in the meantime.
                if (!downloading) releaseIfUnused(entry);
            },
            Qt::SingleShotConnection);
        return;
    }
    // Deletion waits for the event loop, so a slot or signal of this entry that is still running
    // can finish.
    entry->deleteLater();
}

void ServiceViewModel::setPort(const QString& value) { assign(this, port_, value, &ServiceViewModel::portChanged); }

void ServiceViewModel::setSuggestedPort(const std::optional<QString>& value) {
    assign(this, suggestedPort_, value, &ServiceViewModel::suggestedPortChanged);
}

void ServiceViewModel::setAutoStart(bool value) {
    assign(this, autoStart_, value, &ServiceViewModel::autoStartChanged);
}

void ServiceViewModel::setSecuredProxy(bool value) {
    assign(this, securedProxy_, value, &ServiceViewModel::securedProxyChanged);
}

void ServiceViewModel::setStoredServices(const QList<StoredService>& value) {
    // Stored and signalled without a comparison: equality of records ignores fields such as the
    // type and the start option, so a change in those would go unnoticed.
    storedServices_ = value;
    emit storedServicesChanged();
}

void ServiceViewModel::setPendingAddServiceSheet(bool value) {
    assign(this, pendingAddServiceSheet_, value, &ServiceViewModel::pendingAddServiceSheetChanged);
}

void ServiceViewModel::setEditingService(const std::optional<StoredService>& value) {
    // Setting the same record again reloads the form and drops what was typed. Setting none leaves
    // the form's values as they are.
    editingService_ = value;
    emit editingServiceChanged();
    loadEditForm();
}

void ServiceViewModel::setUpdatingService(const std::optional<StoredService>& value) {
    if (sameRecord(updatingService_, value)) return;
    updatingService_ = value;
    emit updatingServiceChanged();
}

void ServiceViewModel::setInstalling(bool value) {
    assign(this, installing_, value, &ServiceViewModel::installingChanged);
}

void ServiceViewModel::setInitializing(bool value) {
    assign(this, initializing_, value, &ServiceViewModel::initializingChanged);
}

void ServiceViewModel::setInitialized(bool value) {
    assign(this, initialized_, value, &ServiceViewModel::initializedChanged);
}

void ServiceViewModel::setDownloadProgress(double value) {
    assign(this, downloadProgress_, value, &ServiceViewModel::downloadProgressChanged);
}

void ServiceViewModel::setRecentlyStoredService(const std::optional<StoredService>& value) {
    if (sameRecord(recentlyStoredService_, value)) return;
    recentlyStoredService_ = value;
    emit recentlyStoredServiceChanged();
}

void ServiceViewModel::setFetching(bool value) {
    assign(this, isFetchingAvailableServices_, value, &ServiceViewModel::isFetchingAvailableServicesChanged);
}

void ServiceViewModel::loadStoredServices() {
    // No file yet is no services yet, nothing to report.
    if (!QFileInfo::exists(storedServicesFilePath())) return;
    auto read = readStoredServices(storedServicesFilePath());
    if (!read) {
        qCInfo(lcServices).noquote() << read.error();
        return;
    }
    // The list must be in place first, since assignMissingPeeringPorts works on storedServices_.
    // The file is written back only when a port was added.
    setStoredServices(*read);
    if (assignMissingPeeringPorts()) saveStoredServices();
}

bool ServiceViewModel::assignMissingPeeringPorts() {
    // Holds both the service ports and the valid peering ports of all records, so a new peering
    // port collides with neither. Only the records are looked at; nothing is probed here.
    QSet<std::uint16_t> used = portsInUse(std::nullopt, true);
    bool changed = false;
    QList<StoredService> records = storedServices_;
    for (StoredService& record : records) {
        if (!hasPeeringPort(record.type.rawValue)) continue;
        // A text that names no port, such as "abc" or "0", is treated like a missing one and
        // replaced.
        if (record.peeringPort && portValue(*record.peeringPort)) continue;
        // The counter is wider than a port so that it can pass 65535 and end the loop; a 16-bit
        // one would wrap to 0. With 8107 taken by a record, the first record in need gets 8108 and
        // the next one 8109, if those are free.
        for (std::uint32_t candidate = 8107; candidate <= 65535; ++candidate) {
            if (used.contains(std::uint16_t(candidate))) continue;
            record.peeringPort = QString::number(candidate);
            used.insert(std::uint16_t(candidate));
            changed = true;
            break;
        }
    }
    // The records were changed in a copy, so listeners get one signal for all new ports and none
    // when nothing changed.
    if (changed) setStoredServices(records);
    return changed;
}

void ServiceViewModel::saveStoredServices() {
    // A failed write is only logged; the list in memory keeps its changes.
    if (auto written = writeStoredServices(storedServicesFilePath(), storedServices_); !written) {
        qCInfo(lcServices).noquote() << QStringLiteral("Failed to persist stored services: ") + written.error();
    }
}

QSet<std::uint16_t> ServiceViewModel::portsInUse(const std::optional<QUuid>& leaveOut, bool includePeeringPorts) const {
    QSet<std::uint16_t> ports;
    for (const StoredService& record : storedServices_) {
        // Leaving a record out lets its own port count as free, for instance while that record is
        // being edited. Texts that name no port add nothing to the set.
        if (leaveOut && record.id == *leaveOut) continue;
        if (auto port = portValue(record.port)) ports.insert(*port);
        if (includePeeringPorts && hasPeeringPort(record.type.rawValue) && record.peeringPort) {
            if (auto peering = portValue(*record.peeringPort)) ports.insert(*peering);
        }
    }
    return ports;
}

void ServiceViewModel::fetchAvailableServices(bool onlyLatestVersions) {
    // A repeat of the running request is dropped, but asking for all versions while only the
    // latest are being fetched starts a new request.
    if (isFetchingAvailableServices_ && requestOnlyLatest_ == onlyLatestVersions) return;
    const QUuid request = QUuid::createUuid();
    // The new id makes the steps of an older request return early once they are back on the main
    // thread.
    availableServicesRequestID_ = request;
    requestOnlyLatest_ = onlyLatestVersions;
    setFetching(true);
    // The distribution's servers are asked for their versions off the main thread, then the catalogue host.
    QPointer<ServiceViewModel> self(this);
    // The system root is read here, on the calling thread, and copied into the task. The task
    // carries the model only as a guarded pointer and looks at it back on the main thread.
    platform::dispatch::globalAsync([self, request, onlyLatestVersions, root = helper::SystemRoot::fromEnvironment()] {
        QList<DistributionBuild> builds = findDistributionBuilds(root);
        platform::dispatch::mainAsync([self, request, onlyLatestVersions, builds = std::move(builds)] {
            // A superseded request leaves the fetching flag alone, since it now belongs to the
            // newer one. The old entries are set aside rather than deleted, because
            // availableServices_ shows them until publishCatalogue runs.
            if (!self || self->availableServicesRequestID_ != request) return;
            self->retiring_ += self->distributionEntries_;
            self->distributionEntries_.clear();
            for (const DistributionBuild& build : builds)
                self->distributionEntries_ << makeAvailableService(build, self);
            self->requestCatalogue(request, onlyLatestVersions);
        });
    });
}

void ServiceViewModel::requestCatalogue(const QUuid& request, bool onlyLatestVersions) {
    auto address = serviceAddress(serviceCatalogueDefaultsKey);
    if (!address) {
        // No catalogue service is set: the list is what the distribution offers, and nothing was asked.
        setFetching(false);
        // Cleared together with the flag, so that no kind of request counts as running.
        requestOnlyLatest_.reset();
        publishCatalogue();
        return;
    }
    QUrl url = *address;
    // The route is added to the address's own path: a base path of "/x" gives "/x/api/services/"
    // and the platform key.
    url.setPath(url.path() + QStringLiteral("/api/services/") +
                QString::fromStdString(platform::host::servicePlatformKey()));
    // The flag is turned round: latest versions only is sent as "all=false".
    url.setQuery(QStringLiteral("all=") + (onlyLatestVersions ? QStringLiteral("false") : QStringLiteral("true")));
    // In the fetch child: the TLS library and the proxy lookup do not stay in the application after a look.
    const ChildRequest get{.url = url.toString(QUrl::FullyEncoded),
                           .headers = {{"X-Plix-Version", PLIX_VERSION},
                                       {"X-OS-Version", QByteArray::fromStdString(platform::host::osVersion())},
                                       {"X-Plix-Debug-Mode", AppState::shared().debugModeEnabled() ? "true" : "false"},
                                       {"X-Plix-Device-ID", deviceIdentifier().toUtf8()}},
                           .transferTimeoutMs = 60000,
                           .limit = maximumCatalogueBytes};
    fetchInChildAsync(get, this, [this, request](const std::expected<ChildAnswer, QString>& fetched) {
        catalogueAnswered(request, fetched);
    });
}

void ServiceViewModel::catalogueAnswered(const QUuid& request, const std::expected<ChildAnswer, QString>& fetched) {
    // Checked again, because another request may have started during the download; its flag and
    // lists must not be touched.
    if (availableServicesRequestID_ != request) return;
    setFetching(false);
    requestOnlyLatest_.reset();
    // A failure still publishes: the fresh distribution builds appear beside the remote entries of
    // the last good answer, and the retired entries are released.
    auto failed = [this](const QString& reason) {
        qCInfo(lcServices).noquote() << QStringLiteral("Unable to fetch available services: ") + reason;
        publishCatalogue();
    };
    // Refused before the status and the body are looked at, so an oversized answer is not parsed.
    if (fetched && fetched->overLimit)
        return failed(QStringLiteral("the answer is larger than %1 bytes").arg(maximumCatalogueBytes));
    const std::expected<int, QString> answered = answeredStatus(fetched);
    if (!answered) return failed(answered.error());
    const int status = *answered;
    if (!isSuccessStatus(status)) return failed(QStringLiteral("the API answered HTTP %1").arg(status));
    const QByteArray& body = fetched->body;
    if (body.isEmpty()) {
        if (status == 204 || status == 205) return failed(QStringLiteral("the API returned no data"));
        return failed(QStringLiteral("the API returned an empty answer"));
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return failed(QStringLiteral("the answer is not JSON: ") + error.errorString());
    // Reached only with valid JSON, so a failed fetch doesn't empty the remote list. The old
    // entries stay alive until the new list is published.
    retiring_ += remoteEntries_;
    remoteEntries_.clear();
    // A root that is not an array reads as an empty one and gives no remote entries.
    for (const QJsonValue& value : document.array()) {
        if (AvailableService* entry = parseAvailableService(value, this)) remoteEntries_ << entry;
    }
    publishCatalogue();
    // During an install the selection stays on the entry being installed, even if the new
    // catalogue no longer has it.
    if (!installing_ && !initializing_) refreshSelectedService();
}

void ServiceViewModel::publishCatalogue() {
    // Distribution builds come first and win: a remote entry that matches one of them is left out
    // of the published list.
    QList<AvailableService*> entries = distributionEntries_;
    for (AvailableService* entry : remoteEntries_) {
        const bool duplicate = std::any_of(distributionEntries_.begin(), distributionEntries_.end(),
                                           [entry](const AvailableService* own) { return own->sameEntry(*entry); });
        if (!duplicate) entries << entry;
    }
    // The list is replaced and signalled before the retired entries are released, so listeners can
    // let go of the old pointers first.
    availableServices_ = entries;
    emit availableServicesChanged();
    // The entries of earlier answers go only now that no list holds them.
    for (AvailableService* entry : std::exchange(retiring_, {})) releaseIfUnused(entry);
}

AvailableService* ServiceViewModel::parseAvailableService(const QJsonValue& value, QObject* parent) {
    const QJsonObject object = value.toObject();
    const QString type = jsonText(object.value("type"));
    // Checked before the entry is made, so a refused type leaves no object behind. The result
    // belongs to the given parent.
    if (!serviceKind(type)) return nullptr;
    auto* entry = new AvailableService(parent);
    entry->type = type;
    entry->label = jsonText(object.value("label"));
    entry->version = jsonText(object.value("version"));
    entry->defaultPort = jsonText(object.value("default_port"));
    for (const QJsonValue& category : object.value("categories").toArray()) entry->categories << jsonText(category);
    entry->source = jsonText(object.value("download_path"));
    entry->isAvailableForEveryone = jsonBool(object.value("is_available"));
    // A checksum that cannot be one still guards the download: nothing can match it.
    if (const QString sha = jsonText(object.value("sha256")); !sha.isEmpty()) entry->sha256 = sha.toLower().toLatin1();
    return entry;
}

QList<AvailableService*> ServiceViewModel::servicesInSelectedCategory() const {
    const QSet<QString> keys = catalogueKeys(selectedCategory_);
    QList<AvailableService*> entries;
    // An entry is added once even when several of its categories belong to the tab.
    for (AvailableService* entry : availableServices_) {
        if (std::any_of(entry->categories.begin(), entry->categories.end(),
                        [&keys](const QString& category) { return keys.contains(category); }))
            entries << entry;
    }
    // Stable, so entries of one type keep the published order, with distribution builds before
    // remote ones.
    std::stable_sort(entries.begin(), entries.end(), [](const AvailableService* a, const AvailableService* b) {
        return typeRank(a->type) < typeRank(b->type);
    });
    return entries;
}

void ServiceViewModel::selectFirstServiceInCategory() {
    const QList<AvailableService*> entries = servicesInSelectedCategory();
    // An empty tab selects a fresh placeholder, so the selection does not keep showing an entry of
    // another tab.
    setSelectedService(entries.isEmpty() ? placeholder() : entries.first());
}

// Moves the selection to the new catalogue in steps of likeness: the same build, then the first
// entry of the same type, then the first of the tab, then a placeholder.
void ServiceViewModel::refreshSelectedService() {
    const QList<AvailableService*> entries = servicesInSelectedCategory();
    for (AvailableService* entry : entries) {
        if (entry->sameEntry(*selectedService_)) {
            // The same build of the new answer replaces the old object only when the old one is gone from it.
            if (!entries.contains(selectedService_)) setSelectedService(entry);
            return;
        }
    }
    // Reached when the selected build is gone from the tab; staying with its type keeps the user
    // on the same kind of service.
    for (AvailableService* entry : entries) {
        if (entry->type == selectedService_->type) {
            setSelectedService(entry);
            return;
        }
    }
    setSelectedService(entries.isEmpty() ? placeholder() : entries.first());
}

void ServiceViewModel::loadEditForm() {
    // Closing the editor sets no record, and the form then keeps its values.
    if (!editingService_) return;
    setName(editingService_->name);
    setPort(editingService_->port);
    setAutoStart(editingService_->autoStart);
}

void ServiceViewModel::resetAddForm() {
    setName(QString());
    setPort(QString());
    // Also selects the first database entry, or a placeholder when there is none. The port stays
    // empty until refreshSuggestedPort or a caller fills it.
    setSelectedCategory(AvailableServiceCategory::database);
    setAutoStart(true);
    setSecuredProxy(true);
    setInstalling(false);
    setInitializing(false);
    setInitialized(false);
    setDownloadProgress(0);
    setRecentlyStoredService(std::nullopt);
}

void ServiceViewModel::refreshSuggestedPort() {
    const QString defaultPort = selectedService_->defaultPort;
    // Raised before the early return below, so a probe still running for an earlier entry is
    // dropped even when this entry has no usable port.
    const int generation = ++portSuggestionGeneration_;
    setPort(defaultPort);
    setSuggestedPort(std::nullopt);
    const auto start = portValue(defaultPort);
    // A default that names no port stays in the field as it is, without a probe or a suggestion.
    if (!start) return;
    // Copied on the main thread, so the background probe does not read storedServices_ while it
    // may change.
    const QSet<std::uint16_t> used = portsInUse(std::nullopt, true);
    QPointer<ServiceViewModel> self(this);
    QPointer<AvailableService> entry(selectedService_);
    platform::dispatch::globalAsync([self, entry, generation, defaultPort, used, first = *start] {
        // The span reaches exactly to port 65535: from 3306 it covers 65536 - 3306 = 62230 ports.
        const auto free = firstFreeLocalPort(first, 65536 - std::int64_t(first), used);
        platform::dispatch::mainAsync([self, entry, generation, defaultPort, free] {
            // The result counts only if nothing moved on meanwhile: no newer probe, the same entry
            // still alive and selected, and the field still holding the default. A port typed
            // during the probe is therefore kept.
            if (!self || self->portSuggestionGeneration_ != generation || !entry || self->selectedService_ != entry ||
                self->port_ != defaultPort)
                return;
            if (!free) {
                self->setPort(defaultPort);
                self->setSuggestedPort(std::nullopt);
                return;
            }
            const QString text = QString::number(*free);
            self->setPort(text);
            // A suggestion is published only when it differs from the default. If 3306 is taken
            // and 3307 is free, both the field and the suggestion become "3307"; if 3306 is free,
            // there is no suggestion.
            self->setSuggestedPort(text == defaultPort ? std::nullopt : std::optional<QString>(text));
        });
    });
}

}  // namespace plix

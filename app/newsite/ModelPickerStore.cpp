/*
 * Turns the sidecar's provider catalogue into a sorted list of offered models and switches the
 * configured default after a provider connects. Link callbacks arrive on the client's thread and
 * are posted to the main thread, where the store's state is touched. An opened link, an auth or
 * configuration update or a provider notice leads to requestProviders; the answer passes through
 * handleMessage, applyCatalog and setEntries to applyJustConnected. A newly connected provider's
 * id waits in a set until a list reports that provider as connected.
 */
#include "app/newsite/ModelPickerStore.h"
#include "app/newsite/ModelPickerProviderChanges.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/foundation/AppState.h"
#include "app/foundation/DevtoolsSwitch.h"
#include "app/foundation/PlixConfig.h"
#include "app/newsite/ModelPickerClient.h"
#include "app/newsite/SitesSettings.h"
#include "app/services/PlixDevtools.h"
#include "platform/dispatch/Dispatch.h"

namespace plix {

namespace {

const QString providersListAction = QStringLiteral("opencode.providers.list");

// The sidecar's values as the store reads them: text from strings, numbers and flags, else empty.
QString textOf(const QJsonValue& value) {
    if (value.isString()) return value.toString();
    if (value.isBool()) return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.isDouble()) {
        const double number = value.toDouble();
        // Below 9.0e15 a double holds whole numbers exactly, so 3.0 becomes "3" and the cast
        // cannot overflow; 0.5 or anything larger is written with up to 17 significant digits
        // instead.
        if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 9.0e15)
            return QString::number(qint64(number));
        return QString::number(number, 'g', 17);
    }
    return {};
}

std::optional<QString> stringOf(const QJsonValue& value) {
    if (value.isString()) return value.toString();
    return std::nullopt;
}

// Flags count as 1 and 0, but text gives none: a cost of "0" written as a string does not make a
// model free.
std::optional<double> numberOf(const QJsonValue& value) {
    if (value.isDouble()) return value.toDouble();
    if (value.isBool()) return value.toBool() ? 1.0 : 0.0;
    return std::nullopt;
}

}  // namespace

namespace {
ModelPickerStore* sharedStore = nullptr;
}  // namespace

ModelPickerStore& ModelPickerStore::shared() {
    platform::dispatch::assertMainThread();
    if (!sharedStore) {
        const DevtoolsSettings settings = DevtoolsSettings::current();
        bool valid = false;
        // The range is checked before narrowing to 16 bits: 70000 would otherwise wrap to port
        // 4464. Text that is no number, 0 and anything above 65535 fall back to 4421.
        const uint port = settings.port.toUInt(&valid);
        // The sidecar refuses a client without its token.
        sharedStore = new ModelPickerStore(settings.host, valid && port > 0 && port <= 65535 ? quint16(port) : 4421,
                                           nullptr, PlixDevtools::accessToken());
        // Filters the kept catalogue again, so a change of the free-models setting shows without
        // asking the sidecar. The extra signal goes out even when the resulting list is equal and
        // setEntries stays silent.
        connect(&AppState::shared(), &AppState::offeredModelsChanged, sharedStore, [] {
            sharedStore->applyCatalog(sharedStore->catalog(), sharedStore->connected());
            emit sharedStore->changed();
        });
        followProviderChanges(*sharedStore);
        // The link's thread ends with the application, before the statics it uses go.
        qAddPostRoutine([] { delete std::exchange(sharedStore, nullptr); });
    }
    return *sharedStore;
}

ModelPickerStore::ModelPickerStore(const QString& host, quint16 port, QObject* parent,
                                   const std::optional<QString>& token)
    : QObject(parent), host_(host), port_(port), token_(token) {
    start();
}

ModelPickerStore::~ModelPickerStore() {
    // Closes the link and waits for its queue: no handler runs after this.
    client_.reset();
}

void ModelPickerStore::setEntries(const QList<ModelPickerEntry>& entries) {
    if (entries == entries_) return;
    entries_ = entries;
    emit entriesChanged();
}

void ModelPickerStore::start() {
    // The flag stays set after the link is closed; watch reads it to tell that it may open the
    // link again.
    if (started_) return;
    started_ = true;
    openLink();
}

void ModelPickerStore::openLink() {
    client_ = std::make_unique<ModelPickerClient>(host_, port_, token_);
    // The handlers run on the client's thread, so they only carry this guarded pointer along and
    // test it in the block on the main thread. A block still queued when the store is deleted
    // finds it null.
    const QPointer<ModelPickerStore> self(this);
    client_->onStatusChange = [self](const ModelPickerClient::ConnectionStatus& status) {
        if (status.kind != ModelPickerClient::ConnectionStatus::Kind::open) return;
        platform::dispatch::mainAsync([self] {
            if (self) self->handleOpened();
        });
    };
    client_->onMessage = [self](const QJsonValue& message) {
        platform::dispatch::mainAsync([self, message] {
            if (self) self->handleMessage(message);
        });
    };
    client_->connect();
}

// The returned pointer is null and serves only for its deleter, which runs once its last copy
// goes; copies of one hold therefore count once. With two holds the count goes 2, 1, 0 and the
// link closes at 0. A link opened by start without any hold stays until a first hold has come and
// gone.
std::shared_ptr<void> ModelPickerStore::watch() {
    ++watchers_;
    if (started_ && !client_) openLink();
    const QPointer<ModelPickerStore> self(this);
    return {nullptr, [self](void*) {
                // Closes the link and waits for its thread: no handler of it runs afterwards.
                if (self && --self->watchers_ == 0) self->client_.reset();
            }};
}

QJsonObject ModelPickerStore::providersRequestMessage(const QString& requestId) {
    return QJsonObject{{"type", providersListAction}, {"connectedOnly", true}, {"requestId", requestId}};
}

void ModelPickerStore::requestProviders() {
    const auto id = providersRequest_.begin(clock());
    if (!id) return;
    const bool sent = client_ && client_->send(providersRequestMessage(*id));
    // Nothing went out: the next occasion asks again.
    if (!sent && providersRequest_.requestId == id) clearRequest();
}

void ModelPickerStore::noteProviderConnected(const QString& providerId) {
    if (providerId.isEmpty()) return;
    justConnected_.insert(providerId);
    // Frees the gate, so the new request goes out even if one is outstanding; the older answer may
    // not know the new provider yet and is then dropped by its id.
    clearRequest();
    requestProviders();
}

void ModelPickerStore::clearRequest() {
    providersRequest_.requestId.reset();
    providersRequest_.requestedAt.reset();
}

bool ModelPickerStore::endRequest(const QJsonValue& requestId) { return providersRequest_.finish(stringOf(requestId)); }

void ModelPickerStore::handleOpened() {
    // A request sent over the lost link gets no answer on this one; left in place, it would hold
    // back the new request until the gate's time runs out.
    clearRequest();
    requestProviders();
}

void ModelPickerStore::handleMessage(const QJsonValue& value) {
    const QJsonObject message = value.toObject();
    const QString type = textOf(message.value("type"));
    // With no request outstanding, a list is applied whatever id it bears; otherwise the ids must
    // match, which also ends the request.
    if (type == QLatin1String("opencode.providers")) {
        // An answer to an earlier request is dropped.
        if (providersRequest_.requestId && !endRequest(message.value("requestId"))) return;
        QSet<QString> connectedIds;
        for (const QJsonValue& id : message.value("connected").toArray()) connectedIds.insert(textOf(id));
        applyCatalog(message.value("all").toArray(), connectedIds);
    } else if (type == QLatin1String("opencode.error")) {
        // Only ends the matching request, so that the next occasion can ask; the current list
        // stays and nothing is retried here.
        if (textOf(message.value("action")) == providersListAction) endRequest(message.value("requestId"));
    } else if (type == QLatin1String("opencode.auth.updated")) {
        const QString providerId = textOf(message.value("providerId"));
        // An update for a provider already in the last list, such as a renewed login, must not
        // touch the default model. Before the first list the set is empty, so any named provider
        // counts as new.
        if (!providerId.isEmpty() && !connected_.contains(providerId)) justConnected_.insert(providerId);
        clearRequest();
        requestProviders();
    } else if (type == QLatin1String("opencode.config.updated")) {
        clearRequest();
        requestProviders();
    }
}

void ModelPickerStore::applyCatalog(const QJsonArray& providers, const QSet<QString>& connectedIds) {
    // The handler in shared passes the store's own catalogue and connected set by reference, so
    // neither may be cleared before it has been read.
    catalog_ = providers;
    const bool freeModels = freeModelsEnabled();
    QList<ModelPickerEntry> list;
    QSet<QString> seen;
    for (const QJsonValue& providerValue : providers) {
        const QJsonObject provider = providerValue.toObject();
        const QString providerId = textOf(provider.value("id"));
        const QString providerName = stringOf(provider.value("name")).value_or(providerId);
        const bool isConnected = connectedIds.contains(providerId);
        const QJsonObject models = provider.value("models").toObject();
        for (auto it = models.begin(); it != models.end(); ++it) {
            const QString key = it.key();
            const QJsonObject model = it.value().toObject();
            const std::optional<QString> name = stringOf(model.value("name"));
            const QJsonObject cost = model.value("cost").toObject();
            const auto input = numberOf(cost.value("input")), output = numberOf(cost.value("output"));
            // Both prices must be present and zero: a model without cost data is not taken as
            // free.
            const bool costsNothing = input && output && *input == 0 && *output == 0;
            // Stays false for a connected provider other than "opencode", even at zero cost: such
            // a model passes the free-models switch and can become the default.
            bool free = false;
            if (providerId == QLatin1String("opencode")) {
                // The coding agent's own provider lists models that cost nothing without an account.
                free = costsNothing || key.toLower().contains(QLatin1String("free")) ||
                       name.value_or(QString()).toLower().contains(QLatin1String("free"));
                if (!free && !isConnected) continue;
            } else if (!isConnected) {
                // The sidecar lists a provider without a key only while it serves its free models so, as the
                // Studio offers them.
                if (!costsNothing) continue;
                free = true;
            }
            if (free && !freeModels) continue;
            // The id joins provider and key, as in "opencode:acme/m1", and is what the
            // configuration stores as default. Provider "a/b" with key "c" and provider "a" with
            // key "b/c" would give the same id; the first one stays.
            const QString id = QStringLiteral("opencode:") + providerId + QLatin1Char('/') + key;
            if (seen.contains(id)) continue;
            seen.insert(id);
            list.append({id, name.value_or(key), providerId, providerName, free});
        }
    }
    sortModels(list);
    setEntries(list);
    // Must come before applyJustConnected, which needs the new list and the new set together.
    connected_ = connectedIds;
    applyJustConnected();
}

void ModelPickerStore::applyJustConnected() {
    // A copy, since the loop removes ids from the original.
    const QSet<QString> waiting = justConnected_;
    for (const QString& providerId : waiting) {
        if (!connected_.contains(providerId)) continue;
        // Removed before a model is looked for: the wait ends even if the provider has no paid
        // model or the default stays. A provider not yet reported as connected keeps waiting for a
        // later list.
        justConnected_.remove(providerId);
        // Loaded anew for each provider, so that a switch made for one counts when the next is
        // judged: its paid model then stays the default.
        const QString current = PlixConfig::load().aiAssistant.defaultModel;
        const auto preferred = defaultModelForProvider(entries_, current, providerId);
        if (!preferred) continue;
        PlixConfig::update([&](PlixConfig& config) { config.aiAssistant.defaultModel = *preferred; });
        emit defaultModelSwitchesChanged(++defaultModelSwitches_);
    }
}

void ModelPickerStore::sortModels(QList<ModelPickerEntry>& entries) {
    // UTF-16 order puts characters past U+FFFF before U+E000…U+FFFF; code points do not. Keys are made once.
    const auto key = [](const QString& text) { return text.normalized(QString::NormalizationForm_C).toUcs4(); };
    struct Keyed {
        QList<uint> provider, label;
        ModelPickerEntry entry;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(size_t(entries.size()));
    for (ModelPickerEntry& entry : entries)
        keyed.push_back({key(entry.providerName), key(entry.label), std::move(entry)});
    // Compares numbers, not letters: "Zeta" comes before "alpha", as Z is 90 and a is 97.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.provider != b.provider) return a.provider < b.provider;
        return a.label < b.label;
    });
    // The old elements have been moved from and hold nothing of use, so they go before the sorted
    // ones return.
    entries.clear();
    for (Keyed& item : keyed) entries.append(std::move(item.entry));
}

std::optional<QString> ModelPickerStore::defaultModelForProvider(const QList<ModelPickerEntry>& entries,
                                                                 const QString& configuredDefault,
                                                                 const QString& providerId) {
    const auto candidate = std::find_if(entries.begin(), entries.end(), [&](const ModelPickerEntry& entry) {
        return entry.providerId == providerId && !entry.free;
    });
    if (candidate == entries.end()) return std::nullopt;
    // A configured default missing from the list, for example because its provider is gone, is
    // replaced just like a free one.
    const auto configured = std::find_if(entries.begin(), entries.end(),
                                         [&](const ModelPickerEntry& entry) { return entry.id == configuredDefault; });
    if (configured != entries.end() && !configured->free) return std::nullopt;
    return candidate->id;
}

QString defaultModelID(const QList<ModelPickerEntry>& entries) {
    for (const ModelPickerEntry& entry : entries)
        if (!entry.free) return entry.id;
    return entries.isEmpty() ? QString() : entries.first().id;
}

QStringList ModelPickerStore::modelIds() const {
    QStringList ids;
    for (const ModelPickerEntry& entry : entries_) ids << entry.id;
    return ids;
}

// Ids come in order of first appearance. Two providers with the same name can have their models
// interleaved, so each id is looked up in the whole result rather than compared with the previous
// one.
QStringList ModelPickerStore::providerIds() const {
    QStringList ids;
    for (const ModelPickerEntry& entry : entries_)
        if (!ids.contains(entry.providerId)) ids << entry.providerId;
    return ids;
}

QString ModelPickerStore::providerName(const QString& providerId) const {
    for (const ModelPickerEntry& entry : entries_)
        if (entry.providerId == providerId) return entry.providerName;
    return providerId;
}

QStringList ModelPickerStore::modelIds(const QString& providerId) const {
    QStringList ids;
    for (const ModelPickerEntry& entry : entries_)
        if (entry.providerId == providerId) ids << entry.id;
    return ids;
}

// An id not in the list comes back as its own label, so a configured model that is no longer
// offered still has a text to show.
QString ModelPickerStore::label(const QString& modelId) const {
    for (const ModelPickerEntry& entry : entries_)
        if (entry.id == modelId) return entry.label;
    return modelId;
}

}  // namespace plix

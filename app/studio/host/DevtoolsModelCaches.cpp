// The models and OpenCode provider caches that every session shares, asked of the sidecar once.
#include <QString>

#include "app/foundation/DevtoolsSwitch.h"
#include "app/foundation/PlixConfig.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/studio/host/Logging.h"

namespace plix {

namespace {

using Json = platform::json::Value;
// Provider lists younger than this are answered from the cache; at exactly 30 s the sidecar is
// asked again.
constexpr std::chrono::milliseconds providersCacheAge{30'000};
constexpr std::chrono::milliseconds modelsRetryDelay{2'000};
// Empty answers one to ten each schedule another request, about 20 s of waiting in all; the
// eleventh schedules none.
constexpr int modelsRetryLimit = 10;
// Put before a model's key in the "opencode" provider, this gives the id used in the models list:
// key "abc" becomes "opencode:opencode/abc". Both filters rely on the two forms matching.
const std::string openCodePrefix = "opencode:opencode/";

// Anything but an array under the key, or a value that is no object, reads as an empty array, so
// callers can loop without checks.
Json arrayOf(const Json& object, const char* key) {
    if (!object.is_object()) return Json::array();
    auto found = object.find(key);
    return found != object.end() && found->is_array() ? *found : Json::array();
}

std::optional<QString> requestIdOf(const Json& message) {
    if (!message.is_object() || !message.contains("requestId") || !message["requestId"].is_string())
        return std::nullopt;
    return QString::fromStdString(message["requestId"].get<std::string>());
}

// A plain substring test that ignores case: "X-Free" and "freedom" both match.
bool containsFree(const std::string& text) {
    return QString::fromStdString(text).toLower().contains(QLatin1String("free"));
}

// Integer 0 and 0.0 both count; null, a missing price or the string "0" do not.
bool isZero(const Json& value) { return value.is_number() && value.get<double>() == 0.0; }

}  // namespace

// Builds the message from a raw sidecar answer without changing it. The free-model filter is
// applied here and not when caching, so the same cached answer can be built again after the
// setting changes.
Json DevtoolsOrchestrator::makeModelsMessage(const Json& result) const {
    Json models = arrayOf(result, "models");
    if (!freeModelsEnabled()) {
        Json kept = Json::array();
        for (const Json& model : models) {
            if (model.is_string()) {
                const std::string id = model.get<std::string>();
                // This set is filled by handleProvidersResult and is empty until providers have
                // answered. The name test below catches free models by their id alone in the
                // meantime. Entries that are not strings pass both.
                if (freeOpenCodeModelIds_.contains(QString::fromStdString(id))) continue;
                if (id.rfind(openCodePrefix, 0) == 0 && containsFree(id)) continue;
            }
            kept.push_back(model);
        }
        models = kept;
    }
    // Capabilities are passed on whole, including those of models filtered out above; names are
    // cut down to the kept models.
    Json message{{"type", "models"}, {"models", models}};
    if (result.is_object() && result.contains("modelCapabilities") && result["modelCapabilities"].is_array())
        message["capabilities"] = result["modelCapabilities"];
    // The names a picker shows, for the models kept.
    if (const Json given = result.is_object() ? result.value("names", Json(nullptr)) : Json(nullptr);
        given.is_object()) {
        Json names = Json::object();
        for (const Json& model : models)
            if (model.is_string() && given.contains(model.get<std::string>()) &&
                given[model.get<std::string>()].is_string())
                names[model.get<std::string>()] = given[model.get<std::string>()];
        message["names"] = names;
    }
    // The picker starts on the default the user chose last, in whichever site or origin that was.
    message["defaultModel"] = PlixConfig::load().aiAssistant.defaultModel.toStdString();
    return message;
}

// Gives an empty object while nothing is cached. The filter works on a copy, so the cache keeps
// the free models and turning the setting on again needs no new request.
Json DevtoolsOrchestrator::makeProvidersMessage() const {
    const Json payload = cachedOpenCodeProviders_.value_or(Json::object());
    if (freeModelsEnabled() || payload.empty() || !payload.contains("all") || !payload["all"].is_array())
        return payload;
    Json result = payload;
    for (Json& provider : result["all"]) {
        if (!provider.is_object() || provider.value("id", Json(nullptr)) != "opencode" ||
            !provider.contains("models") || !provider["models"].is_object())
            continue;
        // Only the provider with id "opencode" is thinned out. Its models are collected into a new
        // object, so nothing is erased from the one being iterated.
        Json models = Json::object();
        for (auto it = provider["models"].begin(); it != provider["models"].end(); ++it)
            if (!freeOpenCodeModelIds_.contains(QString::fromStdString(openCodePrefix + it.key())))
                models[it.key()] = it.value();
        provider["models"] = models;
    }
    return result;
}

void DevtoolsOrchestrator::requestModels(bool refreshProviders) {
    if (refreshProviders) invalidateProvidersCache();
    client_->connect();
    // A refresh asks the providers again instead of the sidecar's kept lists.
    Json request{{"type", "models.list"}};
    if (refreshProviders) request["refresh"] = true;
    // The flag is set only when the request really went out; otherwise a later empty answer nobody
    // refreshed for would be allowed to clear the cache.
    if (sendToSidecar(request) && refreshProviders) modelsRefreshAsked_ = true;
}

// Accepts a models answer, or keeps the cache when an empty one arrives unexpectedly. An empty
// answer replaces a filled cache only after a refresh or a provider change; with nothing cached it
// is accepted and sent out like any other.
void DevtoolsOrchestrator::handleModelsResult(const Json& message) {
    const Json models = arrayOf(message, "models");
    const std::size_t cached = cachedModels_ ? arrayOf(*cachedModels_, "models").size() : 0;
    // The providers asked again (a Refresh, a provider change) may answer none: a model server that stopped
    // answering offers no model any more.
    const bool askedAgain = std::exchange(modelsRefreshAsked_, false);
    // The order of the tests matters: the provider-change flag is used up only when an empty
    // answer meets a filled cache. In the other cases the accepting path below clears it.
    if (models.empty() && cached > 0 && !std::exchange(modelsAfterProviderChange_, false) && !askedAgain) {
        // A sidecar still starting its agent answers empty: keep what is known and ask again a few times.
        ++emptyModelsRetries_;
        qCInfo(lcStudioHost).noquote() << QStringLiteral(
                                              "[PlixDevtools] models.result came back empty while the cache holds ") +
                                              QString::number(cached) +
                                              QStringLiteral(" models; keeping the cache (retry ") +
                                              QString::number(emptyModelsRetries_) + QStringLiteral(")");
        if (emptyModelsRetries_ <= modelsRetryLimit)
            after(modelsRetryDelay, [](DevtoolsOrchestrator& self) {
                // Sent without "refresh" and without setting modelsRefreshAsked_, so another empty
                // answer is again held against the cache.
                self.sendToSidecar(Json{{"type", "models.list"}});
            });
        return;
    }
    emptyModelsRetries_ = 0;
    modelsAfterProviderChange_ = false;
    // The raw answer is cached, not the filtered message, so rebroadcastModels can apply the
    // settings of its own time.
    cachedModels_ = message;
    const Json built = makeModelsMessage(message);
    broadcastToSessions(built);
    sendToDashboard(built);
}

// A null session stands for the dashboard. A fresh cache answers at once; otherwise the asker is
// noted as waiting and one fetch serves them all.
void DevtoolsOrchestrator::requestOpenCodeProviders(const std::shared_ptr<DevtoolsSessionOperations>& session) {
    if (cachedOpenCodeProviders_ && cachedOpenCodeProvidersAt_ &&
        options_.now() - *cachedOpenCodeProvidersAt_ < providersCacheAge) {
        if (session)
            session->sendJSON(makeProvidersMessage());
        else
            sendToDashboard(makeProvidersMessage());
        return;
    }
    if (session) {
        // A session that asks twice before the answer is listed once and so gets one reply.
        if (!openCodeProvidersWaiters_.contains(session)) openCodeProvidersWaiters_.append(session);
    } else {
        dashboardWaitingForProviders_ = true;
    }
    fetchOpenCodeProviders();
}

void DevtoolsOrchestrator::fetchOpenCodeProviders() {
    // Without a waiter nothing is asked, which lets invalidateProvidersCache call this
    // unconditionally.
    if (openCodeProvidersWaiters_.isEmpty() && !dashboardWaitingForProviders_) return;
    const std::optional<QString> id = openCodeProvidersRequest_.begin(options_.now());
    // When the gate hands out no id nothing is sent, and the waiters stay listed for a later
    // result or error.
    if (!id) return;
    const bool sent = sendToSidecar(
        Json{{"type", "opencode.providers.list"}, {"connectedOnly", true}, {"requestId", id->toStdString()}});
    if (sent) {
        after(ai::OpenCodeProviderRequestGate::openFor, [id = *id](DevtoolsOrchestrator& self) {
            // The timer is not cancelled when an answer arrives. It compares ids instead, so it
            // does nothing once its request has been answered or replaced.
            if (self.openCodeProvidersRequest_.requestId != id) return;
            self.failProvidersRequest(Json{{"type", "opencode.error"},
                                           {"action", "opencode.providers.list"},
                                           {"requestId", id.toStdString()},
                                           {"error", "OpenCode provider discovery timed out. Please retry."}});
        });
        return;
    }
    // No socket: the waiters stay, and the next open asks again.
    if (openCodeProvidersRequest_.requestId == id) openCodeProvidersRequest_ = {};
    client_->connect();
}

// Ends the pending request with an error, from the sidecar or from the timeout, and passes it to
// those waiting. An error whose id the gate does not accept is ignored, and the cached providers
// stay as they are.
void DevtoolsOrchestrator::failProvidersRequest(const Json& message) {
    if (!openCodeProvidersRequest_.finish(requestIdOf(message))) return;
    if (!message.is_object()) return;
    // The list is emptied before the first send, so a session that asks again while being told
    // joins a new list and not the one being walked.
    for (const auto& session : std::exchange(openCodeProvidersWaiters_, {})) session->sendJSON(message);
    if (dashboardWaitingForProviders_) sendToDashboard(message);
    dashboardWaitingForProviders_ = false;
}

void DevtoolsOrchestrator::handleProvidersResult(const Json& message) {
    const std::optional<QString> id = requestIdOf(message);
    if (id) {
        // An answer to a request that has since been replaced, for example by
        // invalidateProvidersCache, is dropped here. One without an id cannot be matched, so it is
        // accepted and ends whatever is pending.
        if (openCodeProvidersRequest_.requestId != id) return;
        openCodeProvidersRequest_ = {};
    } else {
        openCodeProvidersRequest_ = {};
    }
    QSet<QString> connected;
    for (const Json& entry : arrayOf(message, "connected"))
        if (entry.is_string()) connected.insert(QString::fromStdString(entry.get<std::string>()));
    Json payload = message.is_object() ? message : Json::object();
    const Json all = arrayOf(message, "all");
    // The list is reduced only when it is an array made up of objects; a single odd entry leaves
    // it in the payload as received.
    bool allObjects = message.is_object() && message.contains("all") && message["all"].is_array();
    for (const Json& provider : all) allObjects = allObjects && provider.is_object();
    if (allObjects) {
        Json reduced = Json::array();
        for (const Json& provider : all) {
            const Json providerId = provider.value("id", Json(nullptr));
            if (!providerId.is_string()) continue;
            const QString name = QString::fromStdString(providerId.get<std::string>());
            // "opencode" stays even when not connected: with connected ["a"] and providers a, b
            // and opencode, a and opencode remain.
            if (connected.contains(name) || name == QLatin1String("opencode")) reduced.push_back(provider);
        }
        payload["all"] = reduced;
    }
    QSet<QString> free;
    for (const Json& provider : all) {
        if (!provider.is_object() || provider.value("id", Json(nullptr)) != "opencode") continue;
        const Json models = provider.value("models", Json(nullptr));
        if (!models.is_object()) continue;
        for (auto it = models.begin(); it != models.end(); ++it) {
            const Json& model = it.value();
            const Json cost = model.is_object() ? model.value("cost", Json(nullptr)) : Json(nullptr);
            // Both prices must be present and zero; a model with input 0 and no output price is
            // not free by cost, though its key or name can still make it so.
            const bool zeroCost = cost.is_object() && isZero(cost.value("input", Json(nullptr))) &&
                                  isZero(cost.value("output", Json(nullptr)));
            const Json name = model.is_object() ? model.value("name", Json(nullptr)) : Json(nullptr);
            if (zeroCost || containsFree(it.key()) || (name.is_string() && containsFree(name.get<std::string>())))
                free.insert(QString::fromStdString(openCodePrefix + it.key()));
        }
    }
    // Must be stored before makeProvidersMessage runs below, which reads both this set and the
    // cached payload.
    freeOpenCodeModelIds_ = free;
    cachedOpenCodeProviders_ = payload;
    cachedOpenCodeProvidersAt_ = options_.now();
    const Json built = makeProvidersMessage();
    const auto waiters = std::exchange(openCodeProvidersWaiters_, {});
    dashboardWaitingForProviders_ = false;
    // Waiting sessions get the answer alone; with none waiting it goes to every session. The
    // dashboard receives it in both cases, so its waiting flag can be cleared beforehand.
    if (waiters.isEmpty())
        broadcastToSessions(built);
    else
        for (const auto& session : waiters) session->sendJSON(built);
    sendToDashboard(built);
}

void DevtoolsOrchestrator::invalidateProvidersCache() {
    cachedOpenCodeProviders_.reset();
    cachedOpenCodeProvidersAt_.reset();
    // The pending request is forgotten before fetching, so its late answer no longer matches and
    // waiters are served by a new request. With nobody waiting, the next requestOpenCodeProviders
    // does the asking.
    openCodeProvidersRequest_ = {};
    fetchOpenCodeProviders();
}

// Builds both messages again from the raw caches under the current settings, without asking the
// sidecar. A cache not yet filled is left out, so nobody receives an empty list in its place.
void DevtoolsOrchestrator::rebroadcastModels() {
    std::vector<Json> messages;
    if (cachedModels_) messages.push_back(makeModelsMessage(*cachedModels_));
    if (cachedOpenCodeProviders_) messages.push_back(makeProvidersMessage());
    for (const Json& message : messages) broadcastToSessions(message);
    for (const Json& message : messages) sendToDashboard(message);
}

}  // namespace plix

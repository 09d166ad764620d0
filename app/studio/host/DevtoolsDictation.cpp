/*
 * Carries dictation between browser sessions and one speech service. A JSON command comes in
 * through handleDictationMessage, which picks out its strings and hops to the main thread, where
 * dispatch runs it against the service. Answers come back through the callbacks set in the
 * constructor, which turn states, transcripts and levels into JSON and queue them for the session
 * that asked. The shared active_ joins both directions: start sets it before the service starts,
 * and a callback that finds it empty sends nothing.
 */
#include "app/studio/host/DevtoolsDictation.h"

#include <mutex>

#include "app/foundation/Analytics.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/studio/host/DevtoolsSessionOperations.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Dispatch.h"

namespace plix {

namespace {

const char* stateName(DictationService::State::Kind kind) {
    switch (kind) {
    case DictationService::State::Kind::idle: return "idle";
    case DictationService::State::Kind::preparing: return "preparing";
    case DictationService::State::Kind::recording: return "recording";
    case DictationService::State::Kind::error: return "error";
    }
    // Reached only by a value outside the enumerators, which then reads as idle.
    return "idle";
}

}  // namespace

// The callbacks hold a bare this and live in a service the controller owns, so moving the
// controller would leave them pointing at the old object.
DevtoolsDictationController::DevtoolsDictationController(std::unique_ptr<DictationService> service, Hop toSessions)
    : service_(std::move(service)), toSessions_(std::move(toSessions)) {
    lastState_ = service_->state();
    service_->onState = [this](const DictationService::State& state) {
        // A repeated state is dropped, so the browser gets one message per change.
        if (lastState_ == state) return;
        lastState_ = state;
        stateChanged(state);
    };
    service_->onTranscript = [this](const QString& text) { transcriptChanged(text); };
    service_->onLevel = [this](float level) { levelChanged(level); };
}

void DevtoolsDictationController::send(const Json& message, const std::shared_ptr<DevtoolsSessionOperations>& session) {
    if (!session) return;
    // The lambda copies the message and the shared pointer, because it may run after the caller's
    // references are gone.
    toSessions_([message, session] { session->sendJSON(message); });
}

void DevtoolsDictationController::sendState(const Active& active, const char* state,
                                            const std::optional<QString>& message) {
    Json body{{"type", "dictation.state"}, {"dictationId", active.dictationId.toStdString()}, {"state", state}};
    if (message) body["message"] = message->toStdString();
    send(body, active.session);
}

void DevtoolsDictationController::start(const QString& dictationId,
                                        const std::shared_ptr<DevtoolsSessionOperations>& session) {
    if (active_) {
        sendState(*active_, "idle");
        // The service's stop publishes level 0 and idle at once: the old dictation ends through them.
        service_->stop();
    }
    // Set before the service starts, since whatever it reports is addressed through active_.
    // Clearing the transcript keeps the previous dictation's words out of this one's final
    // message.
    active_ = Active{session, dictationId, true};
    lastTranscript_.clear();
    if (!service_->isAvailable()) {
        sendState(*active_, "error", dictationUnavailableText);
        active_.reset();
        return;
    }
    sendState(*active_, "preparing");
    service_->start(dictationLanguage(platform::UserDefaults::standard()),
                    preferredDictationInputDevice(platform::UserDefaults::standard()));
}

void DevtoolsDictationController::stop(const QString& dictationId, bool deliverTranscript) {
    // The id must match, so a late stop for a dictation already replaced does not end the newer
    // one.
    if (!active_ || active_->dictationId != dictationId) return;
    // Stored before the stop, because the idle state that the stop brings about reads it.
    active_->deliverTranscript = deliverTranscript;
    service_->stop();
}

void DevtoolsDictationController::stateChanged(const DictationService::State& state) {
    if (!active_) return;
    using Kind = DictationService::State::Kind;
    switch (state.kind) {
    case Kind::preparing:
    case Kind::recording: sendState(*active_, stateName(state.kind)); return;
    case Kind::error:
        // An error ends the dictation without a final transcript; the browser keeps just the
        // partial texts sent so far.
        sendState(*active_, "error", state.message);
        active_.reset();
        return;
    case Kind::idle: {
        // Emptied before sending, so a callback arriving meanwhile finds no dictation; the copy
        // still holds the session and id.
        const Active ended = *std::exchange(active_, std::nullopt);
        if (ended.deliverTranscript)
            send(Json{{"type", "dictation.transcript"},
                      {"dictationId", ended.dictationId.toStdString()},
                      {"text", lastTranscript_.toStdString()},
                      {"final", true}},
                 ended.session);
        // Idle follows the final transcript, so the browser has the text before it sees the end.
        // After a cancel, idle comes alone.
        sendState(ended, "idle");
        return;
    }
    }
}

void DevtoolsDictationController::transcriptChanged(const QString& text) {
    using Kind = DictationService::State::Kind;
    // The service's own state decides, not lastState_: a text that arrives once the service is
    // idle or failed must not replace the one kept for the final message.
    const Kind kind = service_->state().kind;
    if (!active_ || (kind != Kind::recording && kind != Kind::preparing)) return;
    lastTranscript_ = text;
    send(Json{{"type", "dictation.transcript"},
              {"dictationId", active_->dictationId.toStdString()},
              {"text", text.toStdString()},
              {"final", false}},
         active_->session);
}

void DevtoolsDictationController::levelChanged(float level) {
    // Stricter than for transcripts: a level during preparing is dropped as well.
    if (!active_ || service_->state().kind != DictationService::State::Kind::recording) return;
    send(
        Json{
            {"type", "dictation.level"}, {"dictationId", active_->dictationId.toStdString()}, {"level", double(level)}},
        active_->session);
}

DevtoolsDictationController::Json DevtoolsDictationController::makeDevicesMessage() const {
    const std::optional<QString> fallback = service_->defaultInputDeviceId();
    Json devices = Json::array();
    for (const DictationService::AudioInputDevice& device : service_->inputDevices())
        devices.push_back(Json{{"id", device.uniqueId.toStdString()},
                               {"name", device.name.toStdString()},
                               {"kind", device.kind.toStdString()},
                               {"isDefault", fallback && *fallback == device.uniqueId}});
    // The stored preference is not compared with the list here, so selectedId can name a device
    // that is not in it.
    const std::optional<QString> selected = preferredDictationInputDevice(platform::UserDefaults::standard());
    return Json{{"type", "dictation.devices"},
                {"devices", std::move(devices)},
                {"selectedId", selected ? Json(selected->toStdString()) : Json(nullptr)}};
}

void DevtoolsDictationController::dispatch(const std::weak_ptr<DevtoolsSessionOperations>& weak, const QString& type,
                                           const std::optional<QString>& deviceId, const QString& dictationId) {
    platform::dispatch::assertMainThread();
    const std::shared_ptr<DevtoolsSessionOperations> session = weak.lock();
    // The session may have closed while the command waited for the main thread; the command is
    // then dropped.
    if (!session) return;
    if (type == QLatin1String("dictation.devices.list")) return send(makeDevicesMessage(), session);
    if (type == QLatin1String("dictation.device.set")) {
        setPreferredDictationInputDevice(deviceId, platform::UserDefaults::standard());
        return send(makeDevicesMessage(), session);
    }
    if (type == QLatin1String("dictation.start")) {
        // A missing or non-string id arrives here as empty, and such a start is ignored before it
        // is counted.
        if (dictationId.isEmpty()) return;
        AnalyticsClient::shared().capture(QStringLiteral("devtools_dictation_start"));
        return start(dictationId, session);
    }
    if (type == QLatin1String("dictation.stop")) return stop(dictationId, true);
    if (type == QLatin1String("dictation.cancel")) return stop(dictationId, false);
}

void handleDictationMessage(const platform::json::Value& message, std::weak_ptr<DevtoolsSessionOperations> session,
                            std::weak_ptr<DevtoolsOrchestrator> host) {
    const auto text = [&](const char* key) -> std::optional<QString> {
        if (!message.is_object()) return std::nullopt;
        const auto found = message.find(key);
        if (found == message.end() || !found->is_string()) return std::nullopt;
        return QString::fromStdString(found->get<std::string>());
    };
    // The strings are copied out before the hop, as the message is just a reference. A missing
    // deviceId stays apart from an empty one.
    const QString type = text("type").value_or(QString());
    const QString dictationId = text("dictationId").value_or(QString());
    const std::optional<QString> deviceId = text("deviceId");
    platform::dispatch::mainAsync([session = std::move(session), host = std::move(host), type, deviceId, dictationId] {
        if (const auto studio = host.lock()) studio->dictation().dispatch(session, type, deviceId, dictationId);
    });
}

}  // namespace plix

// Payload intake: single form payloads and dump batches are queued on the intake queue, kept for the Dumps page
// (on the main thread), pushed to the pages on "/ws", filed with the Studio and handed to the insights pipeline.
#include "app/api/PayloadIntake.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "app/api/ApiReplies.h"
#include "app/dumps/kinds/DumpDisplayKind.h"
#include "app/dumps/store/DevtoolsDumpStore.h"
#include "app/foundation/AppState.h"
#include "app/insights/InsightsPipeline.h"
#include "app/foundation/PlixConfig.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Dispatch.h"

namespace plix {
namespace {

using platform::http::Request;
using platform::http::Response;
using platform::http::WebSocketPtr;

// What a kept text takes in memory.
std::size_t storedSize(const QString& text) { return static_cast<std::size_t>(text.size()) * sizeof(QChar); }

// The log entry the dump loader records for a run that ended in a fatal error.
bool isPhpFatal(const JsonValue& dump) {
    if (!dump.is_object() || dump.value("payload_type", JsonValue("")) != JsonValue("log")) return false;
    const JsonValue data = dump.value("data", JsonValue::object());
    const JsonValue context = data.is_object() ? data.value("context", JsonValue::object()) : JsonValue::object();
    return context.is_object() && context.value("fatal", JsonValue(nullptr)).is_string();
}

}  // namespace

std::optional<platform::json::ParseError> ReadPayloads::add(std::string text) {
    std::optional<platform::json::ParseError> error;
    // A text parsed here is parsed once: the parse finds its depth too. A larger one is only scanned for its depth
    // here and parsed on the parse queue, while this thread reads the next call.
    const bool inPlace = bytes + text.size() <= parsedInPlaceBytes;
    const bool parse = inPlace || platform::json::mayNestDeeperThan(text);
    objects.push_back(parse ? payloadObject(text, &error) : std::nullopt);
    parsed.push_back(parse);
    bytes += text.size();
    kept.append(QString::fromStdString(text));
    frames.push_back(framed ? WebSocketPayload::encodedPayload(text, web ? std::nullopt : std::optional(true))
                            : std::string());
    texts.push_back(std::move(text));
    return error == platform::json::ParseError::tooDeep ? error : std::nullopt;
}

void ReadPayloads::parseAll() {
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (!parsed[i]) {
            objects[i] = payloadObject(texts[i]);
            parsed[i] = true;
        }
}

bool ReadPayloads::allParsed() const { return std::find(parsed.begin(), parsed.end(), false) == parsed.end(); }

PayloadIntake::PayloadIntake(RouteGroupLink link, SessionRegistry<WebSocketPtr>& pages, InsightsPipeline& insights,
                             const std::shared_ptr<StudioHost>& studioHost)
    : link_(std::move(link)), pages_(pages), studioHost_(studioHost) {
    insightsSubmit = [&insights](InsightsBatch batch, const QDateTime& receivedAt) {
        insights.ingest(std::move(batch), std::chrono::system_clock::time_point(
                                              std::chrono::milliseconds(receivedAt.toMSecsSinceEpoch())));
    };
    minimumQueryDuration = PlixConfig::load().minimumQueryDuration;
    studioDumpRecorder = [this](std::vector<JsonValue>& objects, bool web, bool preserve) {
        auto filed = DevtoolsDumpStore::shared().take(objects, web, preserve);
        // The Studio's pages get copies of their own, and only while a page is open.
        std::shared_ptr<StudioHost> host = studioHost_;
        std::vector<std::pair<std::string, JsonValue>> captured;
        // A run's fatal error is the error of the page it answered, whether or not a page is open now.
        if (host)
            for (const auto& result : filed)
                if (result && isPhpFatal(result->second)) host->deliverPhpFatal(result->second);
        if (host && host->wantsCapturedDumps())
            for (const auto& result : filed)
                if (result) captured.push_back(*result);
        std::vector<std::optional<JsonValue>> stored;
        stored.reserve(filed.size());
        for (auto& result : filed) stored.push_back(result ? std::optional(std::move(result->second)) : std::nullopt);
        if (!captured.empty()) host->deliverCapturedDumps(std::move(captured));
        return stored;
    };
    AppState& state = AppState::shared();
    preservePayloads_ = state.preservePayloads();
    connect(&state, &AppState::preservePayloadsChanged, this, [this](bool value) { preservePayloads_ = value; });
}

PayloadIntake::~PayloadIntake() { payloadIntake.drain(); }

void PayloadIntake::addRoutes(const AddRoute& add) {
    add("GET", "/dumps", [this](Request& request) { return keptPayloads(request); });
    add("POST", "/payload", [this](Request& request) { return singlePayload(request); });
    add("POST", "/payloads", [this](Request& request) { return payloadBatch(request); });
}

void PayloadIntake::setStoredPayloads(QList<StoredPayload> payloads) {
    storedPayloads_ = std::move(payloads);
    emit storedPayloadsChanged();
}

Response PayloadIntake::keptPayloads(Request&) {
    const QSet<DumpDisplayKind> hidden = loadHiddenDumpKinds(platform::UserDefaults::standard());
    QStringList texts;
    platform::dispatch::mainSync(*link_.gate, [&] {
        for (const StoredPayload& payload : storedPayloads_)
            if (payload.info.isVisible(hidden)) texts.append(payload.json);
    });
    platform::json::Value array = platform::json::Value::array();
    for (const QString& text : texts) array.push_back(text.toStdString());
    Response response = api::rawJsonReply(200, array, api::HeaderSet::B, QStringLiteral("[]"));
    response.body = platform::json::encodePretty(array).value_or("[]");
    return response;
}

bool PayloadIntake::queueIngestion(ReadPayloads payloads, QString requestID,
                                   std::optional<DumpRequestEnvelope> envelope, bool fromBatch) {
    const std::size_t bytes = payloads.bytes;
    // A flood the intake cannot keep up with is refused instead of growing without bound.
    if (intakeBacklog_.fetch_add(bytes) + bytes > intakeBacklogLimit && intakeBacklog_.load() != bytes) {
        intakeBacklog_.fetch_sub(bytes);
        return false;
    }
    const QDateTime receivedAt = QDateTime::currentDateTimeUtc();
    // A page's batch was parsed as it was read: it goes to the intake queue in one hand-over.
    if (payloads.allParsed()) {
        payloadIntake.async([this, payloads = std::move(payloads), requestID = std::move(requestID),
                             envelope = std::move(envelope), fromBatch, receivedAt, bytes]() mutable {
            ingestParsed(std::move(payloads), requestID, envelope, fromBatch, receivedAt);
            intakeBacklog_.fetch_sub(bytes);
        });
        return true;
    }
    // The ingestion is queued now, so that calls keep the order they came in; the parse runs ahead of it.
    struct Parsing {
        std::mutex lock;
        std::condition_variable changed;
        bool done = false;
        ReadPayloads payloads;
    };
    auto parsing = std::make_shared<Parsing>();
    parsing->payloads = std::move(payloads);
    payloadParse.async([parsing] {
        parsing->payloads.parseAll();
        std::lock_guard guard(parsing->lock);
        parsing->done = true;
        parsing->changed.notify_all();
    });
    payloadIntake.async([this, parsing, requestID = std::move(requestID), envelope = std::move(envelope), fromBatch,
                         receivedAt, bytes]() mutable {
        {
            std::unique_lock guard(parsing->lock);
            parsing->changed.wait(guard, [&] { return parsing->done; });
        }
        ingestParsed(std::move(parsing->payloads), requestID, envelope, fromBatch, receivedAt);
        intakeBacklog_.fetch_sub(bytes);
    });
    return true;
}

Response PayloadIntake::singlePayload(Request& request) {
    const QHash<QString, QString> form = api::formFields(request);
    // Checked here, on the connection's thread, so that a text refused for its depth is answered as such.
    ReadPayloads payloads;
    payloads.framed = !pages_.snapshot().isEmpty();
    const std::optional<platform::json::ParseError> error =
        payloads.add(form.value(QStringLiteral("json")).toStdString());
    if (error == platform::json::ParseError::tooDeep)
        return api::badRequestText("The payload is " + QString::fromStdString(platform::json::describe(*error)) + ".");
    if (!queueIngestion(std::move(payloads), form.value(QStringLiteral("request_id")), std::nullopt, false))
        return Response::empty(503);
    return api::textReply(QStringLiteral("success"));
}

Response PayloadIntake::payloadBatch(Request& request) {
    auto batch = DumpPayloadBatch::decode(request.body);
    if (!batch) return api::badRequestText(QString::fromStdString(DumpPayloadBatch::message(batch.error())));
    const std::size_t accepted = batch->payloads.size();
    if (batch->payloads.empty() && !batch->request) return api::jsonObjectReply({{"accepted", 0}});
    // Payload texts are kept exactly as posted: the loader sends JSON, in which a "+" is a plus sign. They are
    // checked here, on the connection's thread; a batch with a payload nested too deeply is refused whole, so that
    // its sender learns why and keeps it.
    ReadPayloads payloads;
    payloads.web = isWebRequest(batch->request);
    payloads.framed = !pages_.snapshot().isEmpty();
    payloads.texts.reserve(accepted);
    payloads.kept.reserve(static_cast<qsizetype>(accepted));
    payloads.frames.reserve(accepted);
    payloads.objects.reserve(accepted);
    for (std::string& text : batch->payloads) {
        const std::optional<platform::json::ParseError> error = payloads.add(std::move(text));
        if (error == platform::json::ParseError::tooDeep)
            return api::badRequestText(QStringLiteral("Payload %1 is %2; nothing of the batch was taken.")
                                           .arg(payloads.objects.size())
                                           .arg(QString::fromStdString(platform::json::describe(*error))));
    }
    if (!queueIngestion(std::move(payloads), QString::fromStdString(batch->requestID.value_or(std::string())),
                        std::move(batch->request), true))
        return Response::empty(503);
    return api::jsonObjectReply({{"accepted", accepted}});
}

void PayloadIntake::ingestPayload(const QStringList& texts, const QString& requestID,
                                  const std::optional<DumpRequestEnvelope>& envelope, bool fromBatch,
                                  const QDateTime& receivedAt) {
    ReadPayloads payloads;
    payloads.web = isWebRequest(envelope);
    for (const QString& text : texts) payloads.add(text.toStdString());
    ingestParsed(std::move(payloads), requestID, envelope, fromBatch, receivedAt);
}

void PayloadIntake::ingestParsed(ReadPayloads payloads, const QString& requestID,
                                 const std::optional<DumpRequestEnvelope>& envelope, bool fromBatch,
                                 const QDateTime& receivedAt) {
    // What the connection's thread left: the objects and their kinds.
    payloads.parseAll();
    std::vector<std::optional<JsonValue>>& objects = payloads.objects;
    const std::size_t count = payloads.texts.size();
    const QStringList texts = std::move(payloads.kept);
    QList<DumpPayloadInfo> infos;
    infos.reserve(static_cast<qsizetype>(count));
    for (std::size_t i = 0; i < count; ++i)
        infos.append(DumpPayloadInfo::fromPayload(objects[i] ? &*objects[i] : nullptr));
    const bool web = payloads.web;
    const bool preserve = preservePayloads_.load();
    std::vector<std::optional<JsonValue>> filed(objects.size());

    if (count > 0) {
        QPointer<PayloadIntake> self(this);
        platform::dispatch::mainAsync([self, texts, infos, web, requestID] {
            if (self) self->storePayloads(texts, infos, web, requestID);
        });
        const QSet<DumpDisplayKind> hidden = loadHiddenDumpKinds(platform::UserDefaults::standard());
        if (web && requestID != windowRequestID) {
            windowRequestID = requestID;
            if (!preserve) {
                bool allHidden = true;
                for (const DumpPayloadInfo& info : infos)
                    allHidden = allHidden && info.kind && hidden.contains(*info.kind);
                if (allHidden)
                    for (const WebSocketPtr& page : pages_.snapshot()) page->sendText(std::string("clearAll"));
            }
        }
        // The frames of the call go to each page in one hand-over, in order.
        const auto sessions = pages_.snapshot();
        if (!sessions.isEmpty()) {
            std::vector<std::string> frames;
            frames.reserve(count);
            for (std::size_t i = 0; i < count; ++i) {
                if (!infos[qsizetype(i)].isVisible(hidden)) continue;
                // A page that came after the texts were read gets frames made here.
                if (!payloads.framed)
                    payloads.frames[i] =
                        WebSocketPayload::encodedPayload(payloads.texts[i], web ? std::nullopt : std::optional(true));
                frames.push_back(std::move(payloads.frames[i]));
            }
            for (qsizetype s = 0; s < sessions.size(); ++s)
                sessions[s]->sendTexts(s + 1 < sessions.size() ? frames : std::move(frames));
        }
        if (studioDumpRecorder) {
            // Lent to the store and taken back: the objects are moved, never copied; those it filed it keeps, and
            // their stored dumps stand in for them below.
            std::vector<JsonValue> parsed;
            std::vector<std::size_t> positions;
            for (std::size_t i = 0; i < objects.size(); ++i)
                if (objects[i]) {
                    parsed.push_back(std::move(*objects[i]));
                    positions.push_back(i);
                }
            auto results = studioDumpRecorder(parsed, web, preserve);
            for (std::size_t i = 0; i < positions.size(); ++i) objects[positions[i]] = std::move(parsed[i]);
            for (std::size_t i = 0; i < results.size() && i < positions.size(); ++i)
                filed[positions[i]] = std::move(results[i]);
        }
    }

    if (!fromBatch || !insightsSubmit) return;
    insightsSubmit(insightsBatchOf(requestID.toStdString(), envelope, std::move(objects), std::move(filed),
                                   static_cast<std::int64_t>(count), static_cast<std::int64_t>(payloads.bytes)),
                   receivedAt);
}

void PayloadIntake::storePayloads(const QStringList& texts, const QList<DumpPayloadInfo>& infos, bool web,
                                  const QString& requestID) {
    const bool preserve = AppState::shared().preservePayloads();
    QList<StoredPayload> list = storedPayloads_;
    std::size_t bytes = 0;
    for (const StoredPayload& payload : list) bytes += storedSize(payload.json);
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (web && requestID != lastRequestID && !preserve) {
            list.clear();
            bytes = 0;
        }
        list.append({texts[i], infos[i]});
        bytes += storedSize(texts[i]);
        if (web) lastRequestID = requestID;
        // The oldest go first; the newest payload stays even when it alone is past the byte cap (the route's body
        // limit bounds it).
        while (!list.isEmpty() &&
               (list.size() > maxStoredPayloads || (list.size() > 1 && bytes > maxStoredPayloadBytes))) {
            bytes -= storedSize(list.first().json);
            list.removeFirst();
        }
    }
    setStoredPayloads(std::move(list));
    if (debugSession) debugSession->append(texts);
}

int PayloadIntake::payloadCount(const QString& kindLabel) const {
    platform::dispatch::assertMainThread();
    const AppState& state = AppState::shared();
    const QSet<DumpDisplayKind> hidden = state.hiddenDumpKinds();
    std::optional<DumpDisplayKind> kind;
    if (kindLabel != u"All") {
        kind = dumpDisplayKindFromLabel(kindLabel);
        if (!kind || hidden.contains(*kind)) return 0;
    }
    int count = 0;
    for (const StoredPayload& payload : storedPayloads_) {
        const bool taken = kind ? payload.info.isKind(*kind) : payload.info.isVisible(hidden);
        if (taken && payload.info.passesQueryThreshold(state.minimumQueryDuration())) ++count;
    }
    return count;
}

bool PayloadIntake::hasVisiblePayloads() const {
    platform::dispatch::assertMainThread();
    const QSet<DumpDisplayKind> hidden = AppState::shared().hiddenDumpKinds();
    for (const StoredPayload& payload : storedPayloads_)
        if (payload.info.isVisible(hidden)) return true;
    return false;
}

void PayloadIntake::startDebugSession() {
    if (debugSession) {
        debugSession->payloads.clear();
        return;
    }
    const AppState& state = AppState::shared();
    debugSession = DebugCaptureSession{state.interceptDumps(), state.watchViaCLI(), maxStoredPayloads, {}};
}

}  // namespace plix

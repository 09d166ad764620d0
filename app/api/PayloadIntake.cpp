// Payload intake: single form payloads and dump batches are queued on the intake queue, kept for the Dumps page
// (on the main thread), pushed to the pages on "/ws", filed with the Studio and handed to the insights pipeline.
#include <QCoreApplication>
#include <QPointer>

#include "app/api/ApiReplies.h"
#include "app/api/InternalAPIServer.h"
#include "app/foundation/AppState.h"
#include "app/foundation/PlixConfig.h"
#include "platform/defaults/UserDefaults.h"

namespace plix {
namespace {

using platform::http::Request;
using platform::http::Response;

std::size_t utf8Size(const QStringList& texts) {
    std::size_t bytes = 0;
    for (const QString& text : texts) bytes += static_cast<std::size_t>(text.toUtf8().size());
    return bytes;
}

// The shortest decimal text of a double that reads back the same, with ".0" for whole numbers (0.5, 100.0).
QString shortestDecimal(double value) {
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (!text.contains('.') && !text.contains('e') && !text.contains("inf") && !text.contains("nan")) text += ".0";
    return text;
}

}  // namespace

bool InternalAPIServer::queueIngestion(QStringList texts, QString requestID, std::optional<DumpRequestEnvelope> envelope,
                                       bool fromBatch) {
    const std::size_t bytes = utf8Size(texts);
    // A flood the intake cannot keep up with is refused instead of growing without bound.
    if (intakeBacklog_.fetch_add(bytes) + bytes > intakeBacklogLimit && intakeBacklog_.load() != bytes) {
        intakeBacklog_.fetch_sub(bytes);
        return false;
    }
    const QDateTime receivedAt = QDateTime::currentDateTimeUtc();
    payloadIntake.async([this, texts = std::move(texts), requestID = std::move(requestID), envelope = std::move(envelope),
                         fromBatch, receivedAt, bytes] {
        ingestPayload(texts, requestID, envelope, fromBatch, receivedAt);
        intakeBacklog_.fetch_sub(bytes);
    });
    return true;
}

Response InternalAPIServer::singlePayload(Request& request) {
    const QHash<QString, QString> form = api::formFields(request);
    if (!queueIngestion({form.value(QStringLiteral("json"))}, form.value(QStringLiteral("request_id")), std::nullopt, false))
        return Response::empty(503);
    return api::textReply(QStringLiteral("success"));
}

Response InternalAPIServer::payloadBatch(Request& request) {
    auto batch = DumpPayloadBatch::decode(request.body);
    if (!batch) return api::badRequestText(QString::fromStdString(DumpPayloadBatch::message(batch.error())));
    const std::size_t accepted = batch->payloads.size();
    if (batch->payloads.empty() && !batch->request) return api::jsonObjectReply({{"accepted", 0}});
    // Payload texts are kept exactly as posted: the loader sends JSON, in which a "+" is a plus sign.
    QStringList texts;
    texts.reserve(static_cast<qsizetype>(accepted));
    for (const std::string& text : batch->payloads) texts.append(QString::fromStdString(text));
    if (!queueIngestion(std::move(texts), QString::fromStdString(batch->requestID.value_or(std::string())),
                        std::move(batch->request), true))
        return Response::empty(503);
    return api::jsonObjectReply({{"accepted", accepted}});
}

void InternalAPIServer::ingestPayload(const QStringList& texts, const QString& requestID,
                                      const std::optional<DumpRequestEnvelope>& envelope, bool fromBatch,
                                      const QDateTime& receivedAt) {
    std::vector<std::optional<JsonValue>> objects;
    objects.reserve(static_cast<std::size_t>(texts.size()));
    QList<DumpPayloadInfo> infos;
    infos.reserve(texts.size());
    for (const QString& text : texts) {
        const QByteArray bytes = text.toUtf8();
        JsonValue parsed = JsonValue::parse(bytes.begin(), bytes.end(), nullptr, false);
        if (!parsed.is_discarded() && parsed.is_object()) objects.emplace_back(std::move(parsed));
        else objects.emplace_back(std::nullopt);
        infos.append(DumpPayloadInfo::fromPayload(objects.back() ? &*objects.back() : nullptr));
    }
    const bool web = isWebRequest(envelope);
    const bool preserve = preservePayloads_.load();
    std::vector<std::optional<JsonValue>> filed(objects.size());

    if (!texts.isEmpty()) {
        QPointer<InternalAPIServer> self(this);
        platform::dispatch::mainAsync([self, texts, infos, web, requestID] {
            if (self) self->storePayloads(texts, infos, web, requestID);
        });
        const QSet<DumpDisplayKind> hidden = loadHiddenDumpKinds(platform::UserDefaults::standard());
        if (web && requestID != windowRequestID) {
            windowRequestID = requestID;
            if (!preserve) {
                bool allHidden = true;
                for (const DumpPayloadInfo& info : infos) allHidden = allHidden && info.kind && hidden.contains(*info.kind);
                if (allHidden) pushText(QStringLiteral("clearAll"));
            }
        }
        const auto sessions = connectedSessions.snapshot();
        for (qsizetype i = 0; i < texts.size(); ++i) {
            if (!infos[i].isVisible(hidden) || sessions.isEmpty()) continue;
            const std::string frame =
                WebSocketPayload{QStringLiteral("payload"), texts[i], web ? std::nullopt : std::optional(true)}.encoded();
            for (const auto& session : sessions) session->sendText(frame);
        }
        if (studioDumpRecorder) {
            std::vector<JsonValue> parsed;
            std::vector<std::size_t> positions;
            for (std::size_t i = 0; i < objects.size(); ++i)
                if (objects[i]) {
                    parsed.push_back(*objects[i]);
                    positions.push_back(i);
                }
            auto results = studioDumpRecorder(parsed, web, preserve);
            for (std::size_t i = 0; i < results.size() && i < positions.size(); ++i) filed[positions[i]] = std::move(results[i]);
        }
    }

    if (!fromBatch || !insightsSubmit) return;
    InsightsBatch batch;
    batch.requestID = requestID.toStdString();
    batch.envelope = envelope;
    batch.count = texts.size();
    batch.bytes = static_cast<std::int64_t>(utf8Size(texts));
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (!objects[i]) continue;
        JsonValue dump = filed[i] ? std::move(*filed[i]) : std::move(*objects[i]);
        std::optional<std::int64_t> sequence = dumpSequence(dump);
        batch.payloads.push_back({sequence, std::move(dump)});
    }
    insightsSubmit(std::move(batch), receivedAt);
}

void InternalAPIServer::storePayloads(const QStringList& texts, const QList<DumpPayloadInfo>& infos, bool web,
                                      const QString& requestID) {
    const bool preserve = AppState::shared().preservePayloads();
    QList<StoredPayload> list = storedPayloads_;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (web && requestID != lastRequestID && !preserve) list.clear();
        list.append({texts[i], infos[i]});
        if (web) lastRequestID = requestID;
        if (list.size() > maxStoredPayloads) list.removeFirst();
    }
    setStoredPayloads(std::move(list));
    if (debugSession) debugSession->append(texts);
}

int InternalAPIServer::payloadCount(const QString& kindLabel) const {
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

bool InternalAPIServer::hasVisiblePayloads() const {
    const QSet<DumpDisplayKind> hidden = AppState::shared().hiddenDumpKinds();
    for (const StoredPayload& payload : storedPayloads_)
        if (payload.info.isVisible(hidden)) return true;
    return false;
}

void InternalAPIServer::startDebugSession() {
    if (debugSession) {
        debugSession->payloads.clear();
        return;
    }
    const AppState& state = AppState::shared();
    debugSession = DebugCaptureSession{state.interceptDumps(), state.watchViaCLI(), maxStoredPayloads, {}};
}

void InternalAPIServer::clearAll() { pushText(QStringLiteral("clearAll")); }
void InternalAPIServer::preserveLogs() { pushText(QStringLiteral("preserveLogs")); }
void InternalAPIServer::sendReverse() { pushText(QStringLiteral("reverse")); }

void InternalAPIServer::increaseFontSize() {
    pushText(QStringLiteral("increaseFontSize"));
    PlixConfig::update([](PlixConfig& config) { config.dumpFontSize += 1; });
}

void InternalAPIServer::decreaseFontSize() {
    pushText(QStringLiteral("decreaseFontSize"));
    PlixConfig::update([](PlixConfig& config) { config.dumpFontSize = std::max<qint64>(config.dumpFontSize - 1, 6); });
}

void InternalAPIServer::sendColor(const QString& kind, const QString& color) {
    pushText("color:" + kind + ':' + color);
}

void InternalAPIServer::sendMinQueryDuration(double value) { pushText("minQueryDuration:" + shortestDecimal(value)); }

void InternalAPIServer::sendPayloadFilter(const QString& text) {
    pushText("payloadFilter:" + text);
    AppState::shared().setPayloadFilter(text);
}

}  // namespace plix

#pragma once
// The payload intake of the internal API server: single form payloads ("/payload") and dump batches
// ("/payloads") queued on the intake queue, kept for the Dumps page ("/dumps", on the main thread), pushed to the
// pages on "/ws" (whose sessions the server keeps), filed with the Studio and handed to the insights pipeline.
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/ApiRouteGroup.h"
#include "app/api/SessionRegistry.h"
#include "app/dumps/DebugCaptureSession.h"
#include "app/dumps/DumpPayloadInfo.h"
#include "app/insights/InsightsBatch.h"
#include "app/studio/host/StudioHost.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/http/HttpServer.h"

namespace plix {

class InsightsPipeline;

// One kept payload of the Dumps page: its text and what its kind and query time are.
struct StoredPayload {
    QString json;
    DumpPayloadInfo info;
};

// The payload texts of one call as the connection's thread read them: each checked there for a nesting past the
// bound (so that such a text is refused to its sender), and parsed once: there, for the first `parsedInPlaceBytes`
// of the call (a page's batch is parsed whole as it is read), else on the parse queue ahead of the intake queue,
// unless the depth check had to parse it already. The connection's thread also makes the texts the Dumps page
// keeps and, while a page is connected, the frames that push them, so that the intake queue is left the work that
// must keep its order.
struct ReadPayloads {
    std::vector<std::string> texts;  // UTF-8, as posted
    QStringList kept;  // the same as the Dumps page keeps them
    // One per text, made while a page was connected; empty otherwise (made on the intake queue when needed).
    std::vector<std::string> frames;
    // One per text: its object, nothing for a text that is not one; only where `parsed` is set.
    std::vector<std::optional<JsonValue>> objects;
    std::vector<bool> parsed;
    std::size_t bytes = 0;  // of the texts
    bool web = true;
    bool framed = false;  // whether frames are made

    // Takes one text; the parse error when it is nested too deeply.
    std::optional<platform::json::ParseError> add(std::string text);
    // Parses what is not parsed yet.
    void parseAll();
    bool allParsed() const;

    static constexpr std::size_t parsedInPlaceBytes = std::size_t(64) << 10;
};

class PayloadIntake : public QObject {
    Q_OBJECT
public:
    // The pages are the server's "/ws" sessions. The pipeline takes every batch the intake decodes; the Studio
    // host (the server's slot, read at each call) gets copies of the dumps it files while a page of it is open.
    PayloadIntake(RouteGroupLink link, SessionRegistry<platform::http::WebSocketPtr>& pages, InsightsPipeline& insights,
                  const std::shared_ptr<StudioHost>& studioHost);
    // Accepted payloads are still ingested, while everything the intake touches is there.
    ~PayloadIntake() override;

    void addRoutes(const AddRoute& add);

    const QList<StoredPayload>& storedPayloads() const { return storedPayloads_; }
    void setStoredPayloads(QList<StoredPayload> payloads);
    int maxStoredPayloads = 1000;
    // Cap of the memory the kept texts take (two bytes per UTF-16 unit); past it the oldest go first.
    std::size_t maxStoredPayloadBytes = std::size_t(64) << 20;
    QString lastRequestID;  // main thread
    QString windowRequestID;  // intake queue
    double minimumQueryDuration = 0;
    std::optional<DebugCaptureSession> debugSession;  // main thread

    // All payload ingestion runs here, one call at a time.
    platform::dispatch::SerialQueue payloadIntake{QStringLiteral("plix.payload-intake")};
    // The payload texts of each call are parsed here, in the order of the calls, while the intake queue files the
    // call before; each call's ingestion waits for its own texts. Touches nothing but those texts.
    platform::dispatch::SerialQueue payloadParse{QStringLiteral("plix.payload-parse")};
    // Bytes of posted payloads queued and not yet ingested; beyond the cap intake answers 503.
    std::size_t intakeBacklogLimit = std::size_t(256) << 20;

    // Intake queue. Stores the texts (on the main queue), pushes the visible ones to the pages, files them with
    // the Studio and hands a batch to the insights pipeline.
    void ingestPayload(const QStringList& texts, const QString& requestID,
                       const std::optional<DumpRequestEnvelope>& envelope, bool fromBatch, const QDateTime& receivedAt);
    // Main thread. "All" or a kind's label, counting what is visible and passes the query threshold.
    int payloadCount(const QString& kindLabel) const;
    bool hasVisiblePayloads() const;
    void startDebugSession();

    // The Studio's dump store: files the payload objects that name a site, one result per object (the stored
    // dump with its "id", or nothing). It may move out the objects it files; the others it leaves as they were.
    // The application's store by default; unset, nothing is filed.
    std::function<std::vector<std::optional<JsonValue>>(std::vector<JsonValue>& objects, bool web, bool preserve)>
        studioDumpRecorder;
    // Where each decoded batch goes: the pipeline's intake; tests record the batches here instead.
    std::function<void(InsightsBatch batch, QDateTime receivedAt)> insightsSubmit;

signals:
    void storedPayloadsChanged();

private:
    platform::http::Response keptPayloads(platform::http::Request& request);
    platform::http::Response singlePayload(platform::http::Request& request);
    platform::http::Response payloadBatch(platform::http::Request& request);
    // Queues the ingestion of texts already read (one object or nothing per text) unless the backlog is full.
    bool queueIngestion(ReadPayloads payloads, QString requestID, std::optional<DumpRequestEnvelope> envelope,
                        bool fromBatch);
    // ingestPayload after its texts were read.
    void ingestParsed(ReadPayloads payloads, const QString& requestID,
                      const std::optional<DumpRequestEnvelope>& envelope, bool fromBatch, const QDateTime& receivedAt);
    void storePayloads(const QStringList& texts, const QList<DumpPayloadInfo>& infos, bool web,
                       const QString& requestID);

    RouteGroupLink link_;
    SessionRegistry<platform::http::WebSocketPtr>& pages_;
    const std::shared_ptr<StudioHost>& studioHost_;
    QList<StoredPayload> storedPayloads_;
    std::atomic<bool> preservePayloads_{false};  // AppState's switch, readable on the intake queue
    std::atomic<std::size_t> intakeBacklog_{0};
};

}  // namespace plix

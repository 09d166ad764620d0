#pragma once
// Lets a CLI run by the application ask its questions of the application: each run has a session token naming its
// site; a question is offered to the run's native handler, or else to the site's Studio session, and the CLI's HTTP
// request waits until one of them answers, the run is cancelled or the time-out passes. Waiting questions are known
// by session token and request id, so one run can neither answer nor displace another's. Every table is read and
// written under one lock, which is never held while waiting, signalling or running a handler.
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/json/JsonEncoder.h"

namespace plix {

class PromptBridge {
public:
    using Json = platform::json::Value;

    struct NativeHandlers {
        // Whether the handler takes the question (it then answers through answer()).
        std::function<bool(const Json& payload)> onPrompt;
        std::function<void(qint64 exitCode, std::optional<QString> reason)> onExit;
    };

    enum class Offer { none, accepted, declined };

    // Questions one session may have waiting at once; more are answered cancelled at once.
    static constexpr int maxPendingPerSession = 8;

    static PromptBridge& shared();

    // {"value": null, "cancelled": true}
    static Json cancelledAnswer();

    void registerSession(const QString& token, const QString& site,
                         std::optional<NativeHandlers> handlers = std::nullopt);
    // Cancels the session's waiting questions, then forgets the session.
    void endSession(const QString& token);
    std::optional<QString> siteForSession(const QString& token);
    std::optional<NativeHandlers> nativeHandlers(const QString& token);

    // The table is read under the lock; the handler runs after it is released, on the caller's thread.
    Offer offerToNativeHandler(const QString& token, const Json& payload);
    // Files the question under its session and request id, then runs deliver (outside the lock: it hands the
    // question to whoever answers, who may answer at once), then waits on the steady clock. The cancelled answer
    // when deliver returns false, when the session already has its most questions waiting, when the time-out
    // passes, when a later question of the session takes the same id, or when no answer was stored.
    Json awaitAnswer(
        const QString& requestID, const QString& token, const Json& payload, std::chrono::milliseconds timeout,
        const std::function<bool()>& deliver = [] { return true; });
    // Stores {"value", "cancelled"} for a question of that session that waits, and wakes it; false (and nothing
    // changes) when no question of that session waits under the id.
    bool answer(const QString& token, const QString& requestID, const std::optional<Json>& value, bool cancelled);
    // Answers every waiting question of the session with the cancelled answer.
    void cancelPending(const QString& token);
    // The payload of a waiting question of the session (the first one met when there are several).
    std::optional<Json> pendingPayload(const QString& token);
    // Request ids of the session's waiting questions.
    QStringList pendingRequests(const QString& token);

private:
    struct Pending {
        QString token;
        Json payload;
        std::optional<Json> response;
        std::condition_variable answered;
    };
    using Key = QPair<QString, QString>;  // session token, request id

    std::mutex lock_;
    QMap<QString, QString> sessionTokens_;
    QMap<QString, NativeHandlers> nativeHandlers_;
    QMap<Key, std::shared_ptr<Pending>> pending_;
};

}  // namespace plix

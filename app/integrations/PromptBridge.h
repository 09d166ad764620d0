#pragma once
// Lets a CLI run by the application ask its questions of the application: each run has a session token naming its
// site; a prompt is offered to the run's native handler, or else to the site's Studio session, and the CLI's HTTP
// request waits until one of them answers or the time-out passes. Every map is read and written under one lock,
// which is never held while waiting or while a handler runs.
#include <QMap>
#include <QString>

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
        // Whether the handler takes the prompt (it then answers through answer()).
        std::function<bool(const Json& payload)> onPrompt;
        std::function<void(std::optional<qint64> exitCode, std::optional<QString> reason)> onExit;
    };

    enum class Offer { none, accepted, declined };

    static PromptBridge& shared();

    // {"value": null, "cancelled": true}
    static Json cancelledAnswer();

    void registerSession(const QString& token, const QString& site, std::optional<NativeHandlers> handlers = std::nullopt);
    void unregisterSession(const QString& token);
    std::optional<QString> siteForSession(const QString& token);
    std::optional<NativeHandlers> nativeHandlers(const QString& token);

    Offer offerToNativeHandler(const QString& token, const Json& payload);
    // Files the prompt under its request id, then runs deliver (outside the lock: it hands the prompt to whoever
    // answers, who may answer at once), then waits for the answer. The cancelled answer when deliver returns
    // false, when the time-out passes, or when no answer was stored.
    Json awaitAnswer(const QString& requestID, const QString& token, const Json& payload, std::chrono::milliseconds timeout,
                     const std::function<bool()>& deliver = [] { return true; });
    // Stores the answer of a waiting prompt and wakes its request; false when no prompt waits under that id.
    bool answer(const QString& requestID, const Json& response);
    // Request ids of the prompts waiting now.
    QStringList pendingRequests();

private:
    struct Pending {
        QString token;
        Json payload;
        std::optional<Json> response;
        std::condition_variable answered;
    };

    std::mutex lock_;
    QMap<QString, QString> sessionTokens_;
    QMap<QString, NativeHandlers> nativeHandlers_;
    QMap<QString, std::shared_ptr<Pending>> pending_;
};

}  // namespace plix

#pragma once
// The browser widget's dictation: the Studio host's one controller owns the speech service, runs one
// dictation at a time (a new start ends the previous one, whichever site it was for) and streams its state, level
// and transcripts to the browsers of the session that asked. Its fields live on the main thread; every message
// to the browsers is queued onto the host's queue, where the session's browsers live, in order.
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "app/studio/host/DictationService.h"
#include "platform/json/JsonEncoder.h"
#include "app/base/RequiredFunction.h"

namespace plix {

class DevtoolsOrchestrator;
class DevtoolsSessionOperations;

class DevtoolsDictationController {
public:
    using Json = platform::json::Value;
    using Hop = plix::RequiredFunction<void(std::function<void()>)>;
    // The service and the hop onto the sessions' queue.
    DevtoolsDictationController(std::unique_ptr<DictationService> service, Hop toSessions);

    DictationService& service() { return *service_; }
    void start(const QString& dictationId, const std::shared_ptr<DevtoolsSessionOperations>& session);
    void stop(const QString& dictationId, bool deliverTranscript);
    Json makeDevicesMessage() const;
    // A browser's "dictation.*" command of the session, on the main thread.
    void dispatch(const std::weak_ptr<DevtoolsSessionOperations>& session, const QString& type,
                  const std::optional<QString>& deviceId, const QString& dictationId);
    bool isActive() const { return active_.has_value(); }

private:
    struct Active {
        std::shared_ptr<DevtoolsSessionOperations> session;
        QString dictationId;
        bool deliverTranscript = true;
    };
    void send(const Json& message, const std::shared_ptr<DevtoolsSessionOperations>& session);
    void sendState(const Active& active, const char* state, const std::optional<QString>& message = std::nullopt);
    void stateChanged(const DictationService::State& state);
    void transcriptChanged(const QString& text);
    void levelChanged(float level);

    std::unique_ptr<DictationService> service_;
    Hop toSessions_;
    std::optional<DictationService::State> lastState_;
    std::optional<Active> active_;
    QString lastTranscript_;
};

// A session's "dictation.*" message, on the host's queue: the command goes to the host's controller on the main
// thread, for as long as the session and the host live.
void handleDictationMessage(const platform::json::Value& message, std::weak_ptr<DevtoolsSessionOperations> session,
                            std::weak_ptr<DevtoolsOrchestrator> host);

}  // namespace plix

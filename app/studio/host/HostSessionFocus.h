#pragma once
// A click on "Agent finished" brings the conversation forward in the site's open Studio, and one on a waiting
// question the site's open Studio window to it: the host looks on its own queue.
#include "app/foundation/StudioSessionFocus.h"
#include "app/studio/host/DevtoolsOrchestrator.h"

namespace plix {

class HostSessionFocus final : public StudioSessionFocus {
public:
    explicit HostSessionFocus(DevtoolsOrchestrator& host) : host_(host) {}
    void focusStudioSession(const QString& site, const std::optional<QString>& sessionId,
                            std::function<void(bool)> completion) override {
        DevtoolsOrchestrator& host = host_;
        host.queue().async([&host, site, sessionId, completion = std::move(completion)] {
            host.focusAgentSession(site, sessionId, completion);
        });
    }
    void showStudioWindow(const QString& site, const QString& conversation,
                          std::function<void(bool)> completion) override {
        DevtoolsOrchestrator& host = host_;
        host.queue().async([&host, site, conversation, completion = std::move(completion)] {
            host.showStudioWindows(site, conversation, completion);
        });
    }

private:
    DevtoolsOrchestrator& host_;
};

}  // namespace plix

/*
 * Adapts one orchestrator to the two host interfaces, so that callers of either share the same
 * sessions and queue. The object keeps shared ownership of the orchestrator from construction on
 * and holds no other state. Short calls are answered inline here; the others are defined in the
 * source file.
 */
#pragma once
// The Studio host as the internal API server and the log viewer reach it: every call goes to the orchestrator's
// entry points, which hop onto its queue.
#include <memory>

#include "app/studio/host/StudioHost.h"
#include "app/studio/host/StudioPromptHost.h"
#include "app/studio/host/DevtoolsOrchestrator.h"

namespace plix {

class DevtoolsStudioHost : public StudioHost, public StudioPromptHost {
public:
    // The orchestrator must already be owned by a shared_ptr: shared_from_this() throws
    // std::bad_weak_ptr for one on the stack or still in its constructor.
    explicit DevtoolsStudioHost(DevtoolsOrchestrator& orchestrator) : orchestrator_(orchestrator.shared_from_this()) {}

    void widgetConnected(const platform::http::WebSocketPtr& session, const QString& site, StudioPower power) override;
    void widgetMessage(const platform::http::WebSocketPtr& session, const std::string& text) override;
    void widgetDisconnected(const platform::http::WebSocketPtr& session) override;
    bool ensureDevServer(const QString& site) override;
    void receiveAIContext(const QString& site, const Json& context) override;
    void receiveAIContextDetails(const QString& site, const Json& error, const Json& request,
                                 const Json& context) override;
    void forwardCLIPrompt(const QString& site, const Json& payload) override;
    void forwardCLIExit(const QString& site, std::optional<qint64> exitCode, std::optional<QString> reason) override;
    void recordBadgeFailure(const QString& host, const QString& reason) override;
    std::pair<std::optional<Json>, std::optional<Json>> latestSiteError(const QString& site) override;
    Json processStatus(const QString& site) override;
    Json allProcessStatus() override;
    std::optional<Json> controlProcess(const QString& site, const QString& process, bool start) override;
    Json processOutput(const QString& site, const QString& process, int lines) override;
    void broadcastSiteInfo() override;
    // The answer depends only on whether a browser is attached, so it can change between this call
    // and deliverCapturedDumps.
    bool wantsCapturedDumps() override { return orchestrator_->hasAttachedBrowsers(); }
    // Taken by value and moved on, so a caller that moves its vector in hands the dumps over
    // without a copy.
    void deliverCapturedDumps(std::vector<std::pair<std::string, Json>> dumps) override {
        orchestrator_->deliverCapturedDumps(std::move(dumps));
    }
    void deliverPhpFatal(const Json& entry) override { orchestrator_->deliverPhpFatal(entry); }

    platform::dispatch::SerialQueue& queue() override { return orchestrator_->queue(); }
    void sendPromptForSite(const QString& site, const QString& prompt, const QString& agent,
                           const std::optional<QString>& model, const QString& url) override;

private:
    // Set from a live reference and not reassigned here, which is why the methods use it without a
    // null check. It also keeps the orchestrator alive for as long as this object exists.
    std::shared_ptr<DevtoolsOrchestrator> orchestrator_;
};

}  // namespace plix

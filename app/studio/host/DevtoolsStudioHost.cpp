/*
 * Hands the Studio calls of its class to the orchestrator, mostly with their arguments as they
 * came. The exceptions are small conversions made on the way: the two CLI calls turn the site into
 * its key first, and a prompt's empty agent name becomes no agent. A badge failure does not reach
 * the orchestrator at all; it is logged and posted from here. No state is changed in this class,
 * so results and side effects come from the calls made.
 */
#include "app/studio/host/DevtoolsStudioHost.h"

#include "app/foundation/StudioBadgeFailure.h"
#include "app/studio/host/Logging.h"

namespace plix {

void DevtoolsStudioHost::widgetConnected(const platform::http::WebSocketPtr& session, const QString& site,
                                         StudioPower power) {
    orchestrator_->attachBrowser(session, site, power);
}

void DevtoolsStudioHost::widgetMessage(const platform::http::WebSocketPtr& session, const std::string& text) {
    orchestrator_->handleBrowserMessage(session, text);
}

void DevtoolsStudioHost::widgetDisconnected(const platform::http::WebSocketPtr& session) {
    orchestrator_->detachBrowser(session);
}

bool DevtoolsStudioHost::ensureDevServer(const QString& site) { return orchestrator_->ensureDevServer(site); }

void DevtoolsStudioHost::receiveAIContext(const QString& site, const Json& context) {
    orchestrator_->deliverPageContext(site, context);
}

void DevtoolsStudioHost::receiveAIContextDetails(const QString& site, const Json& error, const Json& request,
                                                 const Json& context) {
    orchestrator_->deliverPageError(site, error, request, context);
}

// Unlike the calls that pass the site as given, this one and forwardCLIExit address the relay by
// studioSiteKey(site), so both reach the same key for the same site.
void DevtoolsStudioHost::forwardCLIPrompt(const QString& site, const Json& payload) {
    orchestrator_->relayToSite(studioSiteKey(site), payload);
}

// Both values stay optional down to the relay, so a missing exit code is not mistaken for exit
// code 0.
void DevtoolsStudioHost::forwardCLIExit(const QString& site, std::optional<qint64> exitCode,
                                        std::optional<QString> reason) {
    orchestrator_->relayCloudShipEnd(studioSiteKey(site), exitCode, reason);
}

void DevtoolsStudioHost::recordBadgeFailure(const QString& host, const QString& reason) {
    // noquote() keeps the line free of added quotation marks: host "shop.test" with reason
    // "timeout" ends in "failed on shop.test (timeout)".
    qCInfo(lcStudioHost).noquote() << QStringLiteral("[PlixDevtools] Studio badge failed on ") + host +
                                          QStringLiteral(" (") + reason + QLatin1Char(')');
    postStudioBadgeFailure(host, reason);
}

std::pair<std::optional<DevtoolsStudioHost::Json>, std::optional<DevtoolsStudioHost::Json>>
DevtoolsStudioHost::latestSiteError(const QString& site) {
    return orchestrator_->latestSiteError(site);
}

DevtoolsStudioHost::Json DevtoolsStudioHost::processStatus(const QString& site) {
    return orchestrator_->processReport(site);
}

DevtoolsStudioHost::Json DevtoolsStudioHost::allProcessStatus() { return orchestrator_->allProcessReports(); }

std::optional<DevtoolsStudioHost::Json> DevtoolsStudioHost::controlProcess(const QString& site, const QString& process,
                                                                           bool start) {
    return orchestrator_->controlProcess(site, process, start);
}

DevtoolsStudioHost::Json DevtoolsStudioHost::processOutput(const QString& site, const QString& process, int lines) {
    return orchestrator_->processOutput(site, process, lines);
}

void DevtoolsStudioHost::broadcastSiteInfo() { orchestrator_->broadcastSiteInfo(); }

void DevtoolsStudioHost::sendPromptForSite(const QString& site, const QString& prompt, const QString& agent,
                                           const std::optional<QString>& model, const QString& url) {
    // Only the agent is converted: "" becomes nullopt, while a model that holds an empty string is
    // passed on as that empty string.
    orchestrator_->startFreshPrompt(site, prompt, agent.isEmpty() ? std::nullopt : std::optional(agent), model, url);
}

}  // namespace plix

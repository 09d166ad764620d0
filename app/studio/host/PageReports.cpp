// Requests about a site that reach the host from outside its browsers: a prompt into a fresh conversation (the log
// viewer's fix request) and the new widget version. The page reports themselves live with the orchestrator's
// relays.
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/studio/host/Logging.h"

namespace plix {

void DevtoolsOrchestrator::startFreshPrompt(const QString& site, const QString& prompt,
                                            const std::optional<QString>& agent, const std::optional<QString>& model,
                                            const std::optional<QString>& previewAddress) {
    const QString key = studioSiteKey(site);
    auto session = sessionForSite(key);
    connectSidecar();
    if (previewAddress && !previewAddress->isEmpty() && !session->previewBaseUrl)
        session->previewBaseUrl = previewAddress;
    session->pendingFreshConversation = true;
    // Kept by the session until the sidecar has opened the new conversation.
    session->pendingPrompts.append({prompt, agent.value_or(QString()), model});
    // The queue moves once the worktree is there: start the way to it.
    if (!session->worktreeId) session->resolveRepository();
    qCInfo(lcStudioHost).noquote() << QStringLiteral("[PlixDevtools] fresh prompt for ") + key;
}

void DevtoolsOrchestrator::broadcastBundleVersion(const QString& version) {
    std::weak_ptr<DevtoolsOrchestrator> weak = weak_from_this();
    queue_.async([weak, version] {
        if (auto self = weak.lock())
            self->broadcastToSessions(Json{{"type", "devtools.bundle"}, {"version", version.toStdString()}});
    });
}

}  // namespace plix

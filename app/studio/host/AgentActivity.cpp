// Which sites have a busy coding agent, for the sites window, the inspector and the build dashboard, and whether
// anything would be cut off by replacing the sidecar or switching the Studio off.
#include <algorithm>

#include "app/sites/AgentActivityStore.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "platform/dispatch/Dispatch.h"

namespace plix {

namespace {

using namespace std::chrono_literals;
// Passed to syncFor by the three queries below, which read the sessions on the orchestrator's
// queue.
constexpr auto queryLimit = 10s;

}  // namespace

// The store is updated later, on the main queue, so it may still hold the old flag when this
// returns. The block holds its own copies of both arguments.
void DevtoolsOrchestrator::publishProjectActivity(const QString& site, bool busy) {
    platform::dispatch::mainAsync([site, busy] { AgentActivityStore::shared().setBusy(busy, site); });
    sendToDashboard(Json{{"type", "project.activity"}, {"site", site.toStdString()}, {"busy", busy}});
}

// A prompt that is still waiting counts as work even while no agent runs. Without sessions the
// answer stays false.
bool DevtoolsOrchestrator::hasAgentWork() {
    bool answer = false;
    queue_.syncFor(
        [&] {
            for (const auto& session : sessions_)
                answer = answer || session->agentRunning || !session->pendingPrompts.isEmpty();
        },
        queryLimit);
    return answer;
}

// Wider than hasAgentWork: a session with a subscriber and an idle agent counts here but not
// there.
bool DevtoolsOrchestrator::hasAttachedSessions() {
    bool answer = false;
    queue_.syncFor(
        [&] {
            for (const auto& session : sessions_)
                answer = answer || !session->subscribers.isEmpty() || !session->pendingPrompts.isEmpty() ||
                         session->agentRunning;
        },
        queryLimit);
    return answer;
}

// Processes are counted one by one, sites once per session. A session that owns both its dev stack
// and its Vite server adds 2 to studioProcesses but one entry to devServerSites.
DevtoolsOrchestrator::ActivitySummary DevtoolsOrchestrator::activitySummary() {
    ActivitySummary summary;
    queue_.syncFor(
        [&] {
            for (const auto& session : sessions_) {
                if (session->agentRunning || !session->pendingPrompts.isEmpty()) ++summary.busySessions;
                summary.studioProcesses +=
                    int(session->devStack.ownsRunningInstance) + int(session->vite.ownsRunningInstance) +
                    int(session->tulnOwnsRunningInstance) + int(session->queueOwnsRunningInstance);
                if (session->devStack.ownsRunningInstance || session->vite.ownsRunningInstance)
                    summary.devServerSites.append(session->site);
            }
            // Sorting makes the list independent of the order in which the sessions are stored.
            std::sort(summary.devServerSites.begin(), summary.devServerSites.end());
        },
        queryLimit);
    return summary;
}

}  // namespace plix

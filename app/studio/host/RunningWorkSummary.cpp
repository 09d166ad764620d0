#include "app/studio/host/RunningWorkSummary.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <memory>

#include "app/foundation/DevtoolsSwitch.h"
#include "app/services/PlixDevtools.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "platform/dispatch/Dispatch.h"

namespace plix {

QStringList runningWorkPhrases(int busySessions, int studioProcesses, const QStringList& devServerSites,
                               const std::optional<DevtoolsHelperProbe>& sidecar) {
    int agents = busySessions;
    int terminals = 0;
    // A sidecar that answers in a form it does not support counts as silent.
    if (sidecar && sidecar->kind == DevtoolsHelperProbe::Kind::status && sidecar->status) {
        agents = std::max(agents, static_cast<int>(sidecar->status->runningAgents));
        // The dev stacks of the sessions run in the sidecar's terminals too; they are named as dev servers.
        terminals = std::max(0, static_cast<int>(sidecar->status->ptys) - studioProcesses);
    }
    return devtoolsShutdownSummary(agents, terminals, devServerSites);
}

void runningWorkSummary(DevtoolsOrchestrator& studio, std::function<void(QStringList)> answer) {
    // The orchestrator's query waits for its queue, which may be waiting for the main thread: asked from the pool.
    platform::dispatch::globalAsync([&studio, answer = std::move(answer)]() mutable {
        const DevtoolsOrchestrator::ActivitySummary activity = studio.activitySummary();
        platform::dispatch::mainAsync([answer = std::move(answer), activity]() mutable {
            struct Pending {
                std::function<void(QStringList)> answer;
                DevtoolsOrchestrator::ActivitySummary activity;
                void finish(const std::optional<DevtoolsHelperProbe>& probe) {
                    if (!answer) return;
                    std::exchange(answer, nullptr)(runningWorkPhrases(activity.busySessions, activity.studioProcesses,
                                                                      activity.devServerSites, probe));
                }
            };
            auto pending = std::make_shared<Pending>(Pending{std::move(answer), activity});
            QTimer::singleShot(3000, [pending] { pending->finish(std::nullopt); });
            PlixDevtools::probeHelperStatus([pending](DevtoolsHelperProbe probe) { pending->finish(probe); });
        });
    });
}

}  // namespace plix

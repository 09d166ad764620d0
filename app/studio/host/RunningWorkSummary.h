#pragma once
// What switching the Studio off would stop, as the switch's confirmation names it: agent runs, terminals and the
// dev servers of the Studio's sessions, and the sidecar's own counts when its status answers within 3 s.
#include <QStringList>

#include <functional>
#include <optional>

namespace plix {

class DevtoolsOrchestrator;
struct DevtoolsHelperProbe;

// The phrases from the sessions' activity and the sidecar's probe (none: it did not answer in time).
QStringList runningWorkPhrases(int busySessions, int studioProcesses, const QStringList& devServerSites,
                               const std::optional<DevtoolsHelperProbe>& sidecar);

// Asks the orchestrator (off the main thread) and the sidecar; answers on the main thread, never fails.
void runningWorkSummary(DevtoolsOrchestrator& studio, std::function<void(QStringList)> answer);

}  // namespace plix

// The dumps the application captured, handed to the Studio sessions of their sites.
#include "app/dumps/store/DevtoolsDumpStore.h"
#include "app/studio/host/DevtoolsOrchestrator.h"

namespace plix {

void DevtoolsOrchestrator::deliverCapturedDumps(std::vector<std::pair<std::string, Json>> dumps) {
    if (dumps.empty()) return;
    auto batch = std::make_shared<const std::vector<std::pair<std::string, Json>>>(std::move(dumps));
    queueAsync([batch](DevtoolsOrchestrator& self) {
        for (const QString& key : self.sessionOrder_) {
            const auto& session = self.sessions_.value(key);
            // A session without pages would send nothing: its folder need not be looked at.
            if (session->subscribers.isEmpty()) continue;
            session->resolveSitePath();
            if (!session->sitePath) continue;
            const std::string folder = DevtoolsDumpStore::normalizedSitePath(session->sitePath->toStdString());
            QList<Json> own;
            for (const auto& [site, dump] : *batch)
                if (site == folder) own.append(dump);
            if (!own.isEmpty()) session->broadcastDumps(own);
        }
    });
}

}  // namespace plix

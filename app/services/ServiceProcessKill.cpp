#include "app/services/ServiceProcessKill.h"

#include <QPointer>

#include <memory>

#include "app/base/Paths.h"
#include "app/helperclient/HelperClient.h"
#include "app/services/ServicesManager.h"
#include "app/services/ExtraService.h"
#include "app/services/PlixDevtools.h"
#include "app/services/PrivilegedService.h"
#include "app/foundation/ServiceSignals.h"
#include "app/services/ServiceViewModel.h"
#include "platform/dispatch/Dispatch.h"
#include "app/services/Logging.h"

namespace plix {

QStringList serviceProcessNames() {
    // The coding agent is ended by its executable (PlixDevtools::killCodingAgent), not by what names its path.
    Paths::ensuredFolder(QStringLiteral("tools"), Paths::ensuredFolder(QStringLiteral("bin"), Paths::shared().baseDir));
    QStringList names = {QStringLiteral("php-fpm"), QStringLiteral("php80-fpm"), QStringLiteral("php74-fpm"),
                         QStringLiteral("mailserver"), QStringLiteral("plix-devtools-helper")};
    for (const StoredService& stored : ServiceViewModel::shared().storedServices()) {
        if (auto service = stored.makeService()) names += service->serverBinaries();
    }
    return names;
}

QStringList helperServiceProcessNames() {
    // The web server's workers name only "nginx" in their command line; the resolver is one process.
    return {QStringLiteral("nginx"), DnsMasq::executablePath()};
}

void forceKillServiceProcesses(std::function<void()> completion) {
    ServicesManager::shared().parts().closeAllStudioSessions();
    // Ended on purpose: the runs that end now are not logged or shown as failed.
    for (Service* service : ServicesManager::shared().services())
        if (service->process->isRunning()) service->process->expectEnd();
    // The local kill and the helper's, then the end of every service's run: a start before that would find the old
    // process holding its socket, or its PID file.
    auto left = std::make_shared<int>(2);
    auto oneDone = [left, completion = std::move(completion)] {
        if (--*left > 0 || !completion) return;
        QList<QPointer<Service>> services;
        for (Service* service : ServicesManager::shared().services()) services << service;
        auto waiting = std::make_shared<qsizetype>(services.size() + 1);
        auto stopped = [waiting, completion] {
            if (--*waiting == 0) completion();
        };
        for (const QPointer<Service>& service : services) {
            if (!service) continue;
            // One whose process no name matched is ended by its runner.
            if (service->process->isRunning()) service->process->forceStop();
            service->whenStopped(stopped);
        }
        stopped();
    };
    killProcessesByName(serviceProcessNames(), oneDone);
    PlixDevtools::killCodingAgent({});
    HelperClient::shared().send(
        appProcessRoute, processCommandMessage(byNameKillCommand(helperServiceProcessNames())),
        [oneDone](std::expected<helper::AllowedCommandReply, XpcError> reply) {
            qCInfo(lcServices).noquote() << QStringLiteral("KillAll response: ") + describeResult(reply);
            platform::dispatch::mainAsync([oneDone] {
                for (const QString& name : {QStringLiteral("Nginx"), QStringLiteral("DNSMasq")}) {
                    if (Service* service = ServicesManager::shared().firstServiceNamed(name)) {
                        service->setStatus(ServiceStatus::inactive);
                    }
                }
                oneDone();
            });
        });
}

}  // namespace plix

#include "app/services/ServiceProcessKill.h"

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

void forceKillServiceProcesses() {
    ServicesManager::shared().parts().closeAllStudioSessions();
    killProcessesByName(serviceProcessNames());
    PlixDevtools::killCodingAgent({});
    HelperClient::shared().send(
        appProcessRoute, processCommandMessage(byNameKillCommand(helperServiceProcessNames())),
        [](std::expected<helper::AllowedCommandReply, XpcError> reply) {
            qCInfo(lcServices).noquote() << QStringLiteral("KillAll response: ") + describeResult(reply);
            platform::dispatch::mainAsync([] {
                for (const QString& name : {QStringLiteral("Nginx"), QStringLiteral("DNSMasq")}) {
                    if (Service* service = ServicesManager::shared().firstServiceNamed(name)) {
                        service->setStatus(ServiceStatus::inactive);
                    }
                }
            });
        });
}

}  // namespace plix

#include "app/services/Mailservice.h"

#include <QFileInfo>
#include <QPointer>

#include "app/base/Paths.h"
#include "app/foundation/PlixConfig.h"
#include "platform/dispatch/Dispatch.h"
#include "app/services/Logging.h"

namespace plix {

QString Mailservice::executablePath() {
    const QString bin = Paths::ensuredFolder(QStringLiteral("bin"), Paths::shared().baseDir);
    return Paths::ensuredFolder(QStringLiteral("tools"), bin) + QStringLiteral("mailserver");
}

QString Mailservice::attachmentFolder() {
    return Paths::ensuredFolder(QStringLiteral("mail"),
                                Paths::ensuredFolder(QStringLiteral("Log"), Paths::shared().baseDir));
}

QString Mailservice::sendmailCommand() {
    auto quoted = [](QString text) { return '\'' + text.replace('\'', QStringLiteral("'\\''")) + '\''; };
    return quoted(executablePath()) + QStringLiteral(" --sendmail ") +
           quoted(QStringLiteral("--attachmentStorage=") + attachmentFolder()) + QStringLiteral(" -t -i");
}

QString Mailservice::launchCommand() {
    const PlixConfig config = PlixConfig::load();
    const QString attachments = attachmentFolder();
    return QLatin1Char('"') + executablePath() + QStringLiteral("\" --port=") + QString::number(config.smtpPort) +
           QStringLiteral(" --attachmentStorage=\"") + attachments + QStringLiteral("\" --websocketPort=") +
           QString::number(config.apiPort);
}

void Mailservice::failLaunch(const QString& reason) {
    const QString message = reason + '\n';
    qCInfo(lcServices).noquote() << QStringLiteral("Process ") + name + QStringLiteral(" failed: ") + reason;
    // After the start's clearing of the log, which is queued on the main thread too.
    platform::dispatch::mainAsync([self = QPointer<Mailservice>(this), message] {
        if (!self) return;
        self->appendLogs(message);
        self->setStatus(ServiceStatus::error);
        postServiceChange();
    });
}

void Mailservice::launch() {
    const QString program = executablePath();
    if (!QFileInfo(program).isExecutable()) {
        // The companion is installed by the tool updater; until it is there, say which program is missing.
        failLaunch(QStringLiteral("The mail server is not installed: ") + program + QStringLiteral(" is missing"));
        return;
    }
    setWaitsForApiServer(false);
    if (const QString problem = apiServerProblem_(); !problem.isEmpty()) {
        setWaitsForApiServer(true);
        failLaunch(QStringLiteral("The mail server is not started: ") + problem);
        return;
    }
    if (auto ran = process->run(launchCommand()); !ran)
        qCInfo(lcServices).noquote() << "Failed to start " + name + ": " + ran.error().message;
    writePidFile();
}

void Mailservice::stop() {
    setWaitsForApiServer(false);
    Service::stop();
}

}  // namespace plix

#include "app/helperclient/HelperClient.h"

#include <QFileInfo>
#include <QUrl>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "app/base/Paths.h"
#include "app/base/ProcessEnvironment.h"
#include "app/helperclient/Logging.h"

namespace plix {

namespace {

[[noreturn]] void packagingFault(const QString& issue) {
    qCCritical(lcHelperclient,
               "One or more property list configuration issues exist. Please check the PropertyListModifier script "
               "is run as part of the build process for both the app and helper tool targets. This script will "
               "automatically create all of the necessary configurations.\nIssue: %s",
               issue.toUtf8().constData());
    std::abort();
}

helper::SharedConstants applicationSharedConstants() {
    auto info = helper::ownEmbeddedPropertyList(helper::kInfoPropertyListSection);
    if (!info) {
        packagingFault(info.error().description());
    }
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    auto constants = helper::SharedConstants::forApplication(*info, executable, helper::SystemRoot::fromEnvironment());
    if (!constants) {
        packagingFault(constants.error().description());
    }
    return *constants;
}

QString optionalText(const std::optional<QString>& text) {
    return text ? QLatin1Char('"') + *text + QLatin1Char('"') : QStringLiteral("nil");
}

}  // namespace

namespace {
std::mutex sharedHelperLock;
std::atomic<HelperClient*> sharedHelper{nullptr};
}  // namespace

HelperClient& HelperClient::shared() {
    if (HelperClient* helper = sharedHelper.load(std::memory_order_acquire)) return *helper;
    std::lock_guard guard(sharedHelperLock);
    if (HelperClient* helper = sharedHelper.load(std::memory_order_relaxed)) return *helper;
    auto* helper = new HelperClient(clientOptions(applicationSharedConstants()));
    sharedHelper.store(helper, std::memory_order_release);
    return *helper;
}

platform::xpc::ClientOptions HelperClient::clientOptions(const helper::SharedConstants& constants) {
    platform::xpc::ClientOptions options;
    options.socketPath = constants.messageSocketLocation.toStdString();
    options.requiredServerUid = 0;
    options.timeoutMilliseconds = kReplyTimeLimitMs;
    return options;
}

platform::xpc::XpcClient HelperClient::clientFor(const platform::xpc::RouteDeclaration& route) const {
    platform::xpc::ClientOptions options = client.options();
    if (route.name == appProcessRoute.declaration().name && options.timeoutMilliseconds > 0) {
        options.timeoutMilliseconds = std::max(options.timeoutMilliseconds, kRootCommandReplyTimeLimitMs);
    }
    return platform::xpc::XpcClient(std::move(options));
}

helper::AllowedCommandMessage processCommandMessage(const QString& command) {
    return helper::AllowedCommandMessage::standard({command, std::nullopt, std::nullopt});
}

helper::MonitorProcessCommandMessage monitorProcessMessage(const QString& name, const QString& command) {
    const QUrl bin = QUrl::fromLocalFile(Paths::ensuredFolder(QStringLiteral("bin"), Paths::shared().baseDir));
    return {helper::MonitorProcessCommand{name, command, bin, processEnvironmentDictionary()}};
}

helper::MonitorProcessCommandMessage stopMonitoredProcessMessage(const QString& name, const QString& command) {
    helper::MonitorProcessCommandMessage message = monitorProcessMessage(name, command);
    message.standardCommand.environment.clear();
    return message;
}

helper::ProcessLogCommandMessage processLogMessage(const QString& name) { return {helper::ProcessLogCommand{name}}; }

helper::SetPortCommandMessage setPortMessage(qint64 port) { return {helper::SetPortCommand{port}}; }

QString byNameKillCommand(const QStringList& names) {
    QString command = QStringLiteral("exec ");
    for (const QString& name : names) {
        command += QStringLiteral("ps aux | grep '[") + name.left(1) + QStringLiteral("]") + name.mid(1) +
                   QStringLiteral("' | awk '{print $2}' | xargs sudo /bin/kill -9; ");
    }
    command.chop(2);
    return command;
}

QString describeReply(const helper::AllowedCommandReply& reply) {
    return QStringLiteral("AllowedCommandReply(terminationStatus: %1, standardOutput: %2, standardError: %3)")
        .arg(reply.terminationStatus)
        .arg(optionalText(reply.standardOutput), optionalText(reply.standardError));
}

QString describeReply(const helper::MonitorProcessReply& reply) {
    return QStringLiteral("MonitorProcessReply(status: %1, isSuccessful: %2, output: %3, pid: %4)")
        .arg(reply.status)
        .arg(reply.isSuccessful ? QStringLiteral("true") : QStringLiteral("false"), optionalText(reply.output),
             reply.pid ? QString::number(*reply.pid) : QStringLiteral("nil"));
}

QString describeReply(const helper::SetPortCommandMessageReply& reply) {
    return QStringLiteral("SetPortCommandMessageReply(log: %1)").arg(optionalText(reply.log));
}

QString describeReply(const helper::ProcessLogCommandMessageReply& reply) {
    return QStringLiteral("ProcessLogCommandMessageReply(log: \"%1\")").arg(reply.log);
}

QString describeError(const XpcError& error) { return QString::fromStdString(platform::xpc::describe(error)); }

}  // namespace plix

// The test mains call this, when it is linked in, around each test: the next shared() reads the socket's place from
// that test's system root. The old client stays allocated: a send under way may still use it.
extern "C" void plix_test_forget_helper_client() {
    std::lock_guard guard(plix::sharedHelperLock);
    plix::sharedHelper.store(nullptr, std::memory_order_release);
}

#pragma once
// A message server standing in for the helper on its socket below a private system root: it records what the
// application sends, really kills the process groups it is asked to, and answers monitor requests with a reply the
// test sets. The client trusts only a socket served by root, so the fixture needs root.
#include <gtest/gtest.h>

#include <QDir>
#include <QStringList>

#include <csignal>
#include <mutex>
#include <optional>

#include <unistd.h>

#include "helper/messages/HelperRoutes.h"
#include "platform/xpc/XpcServer.h"
#include "tests/support/RootOnly.h"
#include "tests/support/TempHome.h"

namespace plix::testing {

class FakeHelper : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            PLIX_SKIP_ROOT_ONLY() << "needs root: the client trusts only a helper socket served by root";
        // The test mains make the helper client read the socket's place again for every test.
        root = QString::fromStdString(makeTempDir("sys"));
        QDir().mkpath(root + "/run");
        ::setenv("PLIX_SYSTEM_ROOT", root.toLocal8Bit().constData(), 1);
        auto fd = platform::xpc::listenOnPath((root + "/run/de.tarvimox.plix.helper.sock").toStdString());
        ASSERT_TRUE(fd);
        server = std::make_unique<platform::xpc::XpcServer>(
            *fd, [](const platform::xpc::PeerCredentials&) -> std::expected<void, std::string> { return {}; });
        using platform::xpc::HandlerError;
        server->registerRoute(helper::processRoute,
                              [this](const helper::AllowedCommandMessage& message,
                                     const auto&) -> std::expected<helper::AllowedCommandReply, HandlerError> {
                                  const QString command = message.command.customCommand.value_or(QString());
                                  {
                                      std::lock_guard lock(mutex);
                                      commands.append(command);
                                  }
                                  const QString groupKill = QStringLiteral("exec /bin/kill -9 -");
                                  if (command.startsWith(groupKill))
                                      ::kill(-command.mid(groupKill.size()).toInt(), SIGKILL);
                                  return helper::AllowedCommandReply{0, QString(), QString()};
                              });
        server->registerRoute(helper::monitorProcessRoute,
                              [this](const helper::MonitorProcessCommandMessage& message,
                                     const auto&) -> std::expected<helper::MonitorProcessReply, HandlerError> {
                                  std::lock_guard lock(mutex);
                                  monitored.append(message.standardCommand);
                                  if (launchRefusal) return std::unexpected(*launchRefusal);
                                  return launchReply;
                              });
        server->registerRoute(
            helper::stopMonitoredProcessRoute,
            [this](const helper::MonitorProcessCommandMessage& message,
                   const auto&) -> std::expected<helper::MonitorProcessReply, HandlerError> {
                std::lock_guard lock(mutex);
                stopped.append(message.standardCommand);
                return helper::MonitorProcessReply{1, false, QStringLiteral("Process not found"), std::nullopt};
            });
        server->registerRoute(
            helper::processLogRoute,
            [this](const helper::ProcessLogCommandMessage& message,
                   const auto&) -> std::expected<helper::ProcessLogCommandMessageReply, HandlerError> {
                std::lock_guard lock(mutex);
                return helper::ProcessLogCommandMessageReply{
                    processLog.value_or("log of " + message.standardCommand.name)};
            });
        server->start();
    }
    void TearDown() override {
        if (server) server->stop();
    }
    QStringList received() {
        std::lock_guard lock(mutex);
        return commands;
    }
    QList<helper::MonitorProcessCommand> monitorRequests() {
        std::lock_guard lock(mutex);
        return monitored;
    }
    QList<helper::MonitorProcessCommand> stopRequests() {
        std::lock_guard lock(mutex);
        return stopped;
    }

    QString root;
    std::unique_ptr<platform::xpc::XpcServer> server;
    std::mutex mutex;
    QStringList commands;
    QList<helper::MonitorProcessCommand> monitored;
    QList<helper::MonitorProcessCommand> stopped;
    helper::MonitorProcessReply launchReply{0, true, QString(), 4242};
    // When set, monitor requests are refused with it (as the helper refuses another account's service).
    std::optional<platform::xpc::HandlerError> launchRefusal;
    // The collected output the helper answers with, when set; else "log of <name>".
    std::optional<QString> processLog;
};

}  // namespace plix::testing

#pragma once
// A notification server of our own on a private session bus, for tests of what reaches the desktop.
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QThread>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "tests/support/TempHome.h"

namespace platform::notify {

// The notification server's side, on a connection and thread of its own (the client's calls block).
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString appName;
        uint replacesId;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };
    QList<Call> calls;
    QList<uint> closedByClient;

public slots:
    uint Notify(const QString& appName, uint replacesId, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int) {
        calls.append({appName, replacesId, summary, body, actions, hints});
        return replacesId != 0 ? replacesId : 100 + calls.size();
    }
    void CloseNotification(uint id) {
        closedByClient.append(id);
        emit NotificationClosed(id, 3);
    }

signals:
    void ActionInvoked(uint id, const QString& actionKey);
    void NotificationClosed(uint id, uint reason);
};

// A private session bus for one test. Its configuration is its own, not the system's session one: that one reads
// the desktop's service folders, and a notification daemon's activation file there would answer for the server a
// test leaves out.
class PrivateBus {
public:
    PrivateBus() {
        QString folder = QString::fromStdString(plix::testing::makeTempDir("bus"));
        serviceFolder = folder + QStringLiteral("/services");
        QDir().mkpath(serviceFolder);
        const QString config = folder + QStringLiteral("/bus.conf");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) return;
        file.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <servicedir>%2</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                       .arg(folder.toHtmlEscaped(), serviceFolder.toHtmlEscaped())
                       .toUtf8());
        file.close();
        daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config,
                                                      QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (daemon_.waitForReadyRead(10000)) {
            address = QString::fromUtf8(daemon_.readLine()).trimmed();
        }
    }
    ~PrivateBus() {
        daemon_.kill();
        daemon_.waitForFinished();
    }
    QString address;
    // The only folder of activation files the bus reads.
    QString serviceFolder;

private:
    QProcess daemon_;
};

struct DBusFixture : ::testing::Test {
    void SetUp() override {
        ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start";
        QDBusConnection serverConnection = QDBusConnection::connectToBus(bus.address, QStringLiteral("server"));
        ASSERT_TRUE(
            serverConnection.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        ASSERT_TRUE(serverConnection.registerService(QStringLiteral("org.freedesktop.Notifications")));
        serverThread.start();
        server.moveToThread(&serverThread);
        client =
            std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus.address, QStringLiteral("client")));
        ASSERT_TRUE(client->isConnected());
    }
    void TearDown() override {
        serverThread.quit();
        serverThread.wait();
        QDBusConnection::disconnectFromBus(QStringLiteral("server"));
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    }
    // Signals of the server, sent from its thread.
    void serverEmits(std::function<void()> emitter) {
        QMetaObject::invokeMethod(&server, std::move(emitter), Qt::BlockingQueuedConnection);
    }

    PrivateBus bus;
    QThread serverThread;
    FakeNotificationServer server;
    std::unique_ptr<QDBusConnection> client;
};

}  // namespace platform::notify

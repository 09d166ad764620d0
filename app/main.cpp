// The Plix application: one instance per user; every start lays out the configuration and ensures the helper
// before anything else runs.
#include <QApplication>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QStandardPaths>

#include <cstdio>
#include <unistd.h>

#include "app/foundation/HelperInstallation.h"
#include "app/foundation/Plix.h"
#include "app/foundation/ResourceFiles.h"
#include "app/foundation/ScriptingCommands.h"
#include "app/sites/SiteModelLinks.h"

namespace {

QString instanceName() { return QStringLiteral("plix-instance-%1").arg(::getuid()); }

// A second start hands its arguments (a plix:// address) to the running one. It must come before the bootstrap:
// the bootstrap's stale-process handling would otherwise stop the first instance's web server and FPM.
bool handedToRunningInstance(const QStringList& arguments) {
    QLocalSocket socket;
    socket.connectToServer(instanceName());
    if (!socket.waitForConnected(1000)) return false;
    socket.write(arguments.join(QLatin1Char('\n')).toUtf8() + '\n');
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    return true;
}

void presentAlert(const QString& title, const QString& message, int style) {
    QMessageBox box(style == int(plix::AlertStyle::critical)    ? QMessageBox::Critical
                    : style == int(plix::AlertStyle::warning) ? QMessageBox::Warning
                                                               : QMessageBox::Information,
                    title, message, QMessageBox::Ok);
    box.exec();
}

// What the launch does once the helper question is settled.
void finishLaunchAfterHelper() {
    plix::Plix::linkBundledBinaries();
    plix::printLine(QStringLiteral("Plix is running"));
}

}  // namespace

int main(int argc, char** argv) {
    // Without a display (a server, CI) the application still runs its services.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    application.setApplicationName(QStringLiteral("Plix"));
    application.setQuitOnLastWindowClosed(false);

    QStringList arguments = application.arguments().mid(1);
    if (handedToRunningInstance(arguments)) return 0;
    QLocalServer instance;
    instance.setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(instanceName());
    if (!instance.listen(instanceName())) {
        plix::printLine(QStringLiteral("Failed to listen for other instances: ") + instance.errorString());
    }
    QObject::connect(&instance, &QLocalServer::newConnection, &instance, [&instance] {
        while (QLocalSocket* peer = instance.nextPendingConnection()) {
            QObject::connect(peer, &QLocalSocket::readyRead, peer, [peer] {
                for (const QByteArray& line : peer->readAll().split('\n')) {
                    if (!line.isEmpty()) plix::printLine(QStringLiteral("Opened by another start: ") + QString::fromUtf8(line));
                }
            });
            QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        }
    });

    // The command-line tool and the helper reach the application here.
    auto scripting = plix::startScriptingServer();
    plix::Plix::alertPresenter = presentAlert;
    plix::installSiteModelLinks();
    if (plix::Plix::isOnboardingCompleted()) {
        plix::Plix::initialize(finishLaunchAfterHelper);
    } else {
        plix::Plix::initializeFromOnboarding([](bool) { finishLaunchAfterHelper(); });
    }
    return application.exec();
}

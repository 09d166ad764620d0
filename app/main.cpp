// The Plix application: one instance per user; every start lays out the configuration and ensures the helper
// before anything else runs.
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QStandardPaths>

#include <cstdio>
#include <unistd.h>

#include "app/api/InternalAPIServer.h"
#include "app/foundation/HelperInstallation.h"
#include "app/foundation/Plix.h"
#include "app/foundation/ResourceFiles.h"
#include "app/foundation/ScriptingCommands.h"
#include "app/php/PhpUpdates.h"
#include "app/SingleInstance.h"
#include "app/sites/SiteModelLinks.h"

namespace {

void presentAlert(const QString& title, const QString& message, int style) {
    // Without a display nobody could dismiss a box: the alert goes to the terminal.
    if (QGuiApplication::platformName() == QStringLiteral("offscreen")) {
        plix::printLine(title + QStringLiteral(": ") + message);
        return;
    }
    QMessageBox box(style == int(plix::AlertStyle::critical)    ? QMessageBox::Critical
                    : style == int(plix::AlertStyle::warning) ? QMessageBox::Warning
                                                               : QMessageBox::Information,
                    title, message, QMessageBox::Ok);
    box.exec();
}

// What the launch does once the helper question is settled.
void finishLaunchAfterHelper() {
    plix::Plix::linkBundledBinaries();
    plix::InternalAPIServer::shared().start();
    plix::startPhpUpdateChecks();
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

    // A second start hands its arguments to the running one. This comes before the bootstrap: the bootstrap's
    // stale-process handling would otherwise stop the first instance's web server and FPM.
    if (plix::handToRunningInstance(plix::instanceName(), application.arguments().mid(1))) return 0;
    plix::InstanceServer instance;
    if (auto listening = instance.listen(plix::instanceName()); !listening) {
        plix::printLine(QStringLiteral("Failed to listen for other instances: ") + listening.error());
    }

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

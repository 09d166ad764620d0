/*
 * Builds the start commands and first-time setup of two object stores and a PHP broadcasting
 * server. Each launchCommand checks the install path, sets the dashboard address and returns the
 * command, or none when a precondition fails. The stores take their keys from
 * LocalServiceCredentials, and the same secret is reported by givenSecrets. Setup registers an
 * HTTPS proxy for secure records. Proxy and site registration run on detached threads whose
 * results are only logged, while composer runs to its end before the caller goes on.
 */
#include "app/services/ObjectStoreServices.h"

#include <QDir>

#include <thread>

#include "app/base/Paths.h"
#include "app/php/records/PhpConfiguration.h"
#include "app/process/Shell.h"
#include "app/services/ServiceConnection.h"
#include "platform/host/Host.h"
#include "app/services/Logging.h"

namespace plix {

namespace {

QString binTool(const QString& name) {
    // The name is appended directly, so the folder is expected to end with a slash.
    return Paths::ensuredFolder(QStringLiteral("bin"), Paths::shared().baseDir) + name;
}

// Prints what a background run of one of our own tools said.
void runInBackground(QString program, QStringList arguments, std::optional<QString> directory = std::nullopt) {
    // The thread is detached and may outlive the caller, so it owns copies of everything it uses
    // and refers to no service object.
    std::thread([program = std::move(program), arguments = std::move(arguments), directory = std::move(directory)] {
        const ProgramRun run = runProgramToEnd(program, arguments, directory);
        if (!run.launched)
            qCInfo(lcServices).noquote() << QStringLiteral("Failed to launch quiet process: ") + run.errors;
        qCInfo(lcServices).noquote() << run.output;
        qCInfo(lcServices).noquote() << run.errors;
    }).detach();
}

// The port after the record's (9000's when the record's is not a number).
int nextPort(const QString& port) {
    // "9000" gives 9001, and so does text that is not a number, since toInt's failure selects the
    // default before 1 is added.
    bool numeric = false;
    const int value = port.toInt(&numeric, 10);
    return (numeric ? value : 9000) + 1;
}

// Part of the MinIO program's file name, so only a build for this machine's architecture is found.
QString machine() { return QString::fromStdString(platform::host::machineName()); }

// Used both for linking the site and for the dashboard address, which must name the same host.
const QString dashboardSite = QStringLiteral("sorvan-dashboard.plix.test");

}  // namespace

void startSecureProxy(const StoredService& service) {
    // The "--" ends the options, so a host that begins with a dash is still read as a host. TLS
    // ends at the proxy, which reaches the service over plain HTTP on loopback.
    runInBackground(binTool(QStringLiteral("plix")),
                    {QStringLiteral("proxy"), QStringLiteral("--secure"), QStringLiteral("--"), service.secureHost(),
                     QStringLiteral("http://127.0.0.1:") + service.port});
}

// MinIO

QStringList MinIO::serverBinaries() const { return installedPaths({QStringLiteral("minio-") + machine()}); }

// value(0) gives an empty string when no program is installed, where indexing an empty list would
// be invalid.
QString MinIO::serverExecutable() const { return serverBinaries().value(0); }

// The dashboard names the API port here, unlike RustFS, whose dashboard names the console port.
// For a record at 9000 the API and dashboard address use 9000 and the console listens on 9001.
std::optional<ServiceCommand> MinIO::launchCommand() {
    const std::optional<QString> install = checkedInstallPath();
    if (!install) return std::nullopt;
    // One address only: its lines and its dashboard name 127.0.0.1, which "localhost" would not be first.
    dashboard = QStringLiteral("http://") + firstHostPort(storedService.port);
    // Serves as HOME and as the last argument, which is the folder MinIO stores its objects in.
    const QString config = storedService.configPath();
    // The keys go into the environment rather than the arguments, which other users can commonly
    // read in the process list.
    const LocalServiceCredentials keys = LocalServiceCredentials::current();
    // The console is pinned next to the API on loopback: left to itself it takes a random port on every interface.
    return ServiceCommand{
        serverExecutable(),
        {QStringLiteral("server"), QStringLiteral("--config-dir"), *install, QStringLiteral("--address"),
         firstHostPort(storedService.port), QStringLiteral("--console-address"),
         firstHostPort(QString::number(nextPort(storedService.port))), config},
        QMap<QString, QString>{{QStringLiteral("HOME"), config},
                               {QStringLiteral("MINIO_ROOT_USER"), keys.objectStoreAccessKey},
                               {QStringLiteral("MINIO_ROOT_PASSWORD"), keys.objectStoreSecretKey}},
        std::nullopt};
}

// Must name the same secret that launchCommand hands to the server, so change the two together.
QStringList MinIO::givenSecrets() const { return {LocalServiceCredentials::current().objectStoreSecretKey}; }

// Reports success whatever becomes of the proxy, which is registered in the background and has no
// way to return a failure here.
SetupResult MinIO::initializeService() {
    if (storedService.secure.value_or(false)) startSecureProxy(storedService);
    return {};
}

// RustFS

QStringList RustFS::serverBinaries() const { return installedPaths({QStringLiteral("rustfs")}); }

QString RustFS::serverExecutable() const { return serverBinaries().value(0); }

// Both the dashboard and the console argument take their port from here, so they cannot differ.
int RustFS::consolePort() const { return nextPort(storedService.port); }

std::optional<ServiceCommand> RustFS::launchCommand() {
    // The install path is only checked, since no argument needs it. An invalid one still prevents
    // the start.
    if (!checkedInstallPath()) return std::nullopt;
    const int console = consolePort();
    dashboard = QStringLiteral("http://") + firstHostPort(QString::number(console));
    const QString config = storedService.configPath();
    // The command names this folder just as "data", which resolves against the working directory
    // given as the command's last value. It is made beforehand so that the server finds it.
    QDir().mkpath(config + QStringLiteral("data"));
    const LocalServiceCredentials keys = LocalServiceCredentials::current();
    return ServiceCommand{serverExecutable(),
                          {QStringLiteral("server"), QStringLiteral("--address"), firstHostPort(storedService.port),
                           QStringLiteral("--console-enable"), QStringLiteral("--console-address"),
                           firstHostPort(QString::number(console)), QStringLiteral("data")},
                          QMap<QString, QString>{{QStringLiteral("HOME"), config},
                                                 {QStringLiteral("RUSTFS_ACCESS_KEY"), keys.objectStoreAccessKey},
                                                 {QStringLiteral("RUSTFS_SECRET_KEY"), keys.objectStoreSecretKey}},
                          config};
}

QStringList RustFS::givenSecrets() const { return {LocalServiceCredentials::current().objectStoreSecretKey}; }

// As with MinIO, the result does not depend on the proxy, whose outcome is only logged.
SetupResult RustFS::initializeService() {
    if (storedService.secure.value_or(false)) startSecureProxy(storedService);
    return {};
}

// Sorvan

QStringList Sorvan::serverBinaries() const { return installedPaths({QStringLiteral("tolvane")}); }

// Drops the reason when no PHP fits and returns an empty string. phpBinary does the same search
// but reports the reason, so launchCommand uses that one.
QString Sorvan::serverExecutable() const {
    return PhpConfiguration::phpBinaryForVersionRange(QStringLiteral("8.2"), QStringLiteral("8.5")).value_or(QString());
}

std::optional<QString> Sorvan::phpBinary() {
    auto found = PhpConfiguration::phpBinaryForVersionRange(QStringLiteral("8.2"), QStringLiteral("8.5"));
    if (found) return *found;
    // A search error with a message goes to the application log and the service's own log, where
    // the user sees why nothing started. One without a message leaves only a general line in the
    // application log.
    if (!found.error().message.isEmpty()) {
        qCInfo(lcServices).noquote() << found.error().message;
        appendLogs(QStringLiteral("\n") + found.error().message + QStringLiteral("\n"));
    } else {
        qCInfo(lcServices, "An unexpected error occurred.");
    }
    return std::nullopt;
}

// The install path and PHP are both settled before the site is linked, so a start that cannot
// happen registers nothing. The empty auto_prepend_file overrides a value from php.ini, which
// would otherwise run a file before the server's script.
std::optional<ServiceCommand> Sorvan::launchCommand() {
    const std::optional<QString> install = checkedInstallPath();
    if (!install) return std::nullopt;
    const std::optional<QString> php = phpBinary();
    if (!php) return std::nullopt;
    // Returns at once, so the server may be started before the site is linked.
    linkDashboardSite();
    dashboard = QStringLiteral("http://") + dashboardSite;
    // Loopback only: the server would otherwise listen on every interface.
    return ServiceCommand{
        *php,
        {QStringLiteral("-d"), QStringLiteral("auto_prepend_file="), *install + QStringLiteral("/tolvane"),
         QStringLiteral("sorvan:start"), QStringLiteral("--debug"),
         QStringLiteral("--host=") + QString::fromStdString(listen().addresses().front()),
         QStringLiteral("--port=") + storedService.port},
        std::nullopt,
        std::nullopt};
}

void Sorvan::linkDashboardSite() {
    // The version is checked here as well because this method is public and can be called without
    // launchCommand's check. The install path built from it becomes the tool's working directory,
    // which is the folder being linked.
    if (!StoredService::isValidVersion(storedService.version)) return;
    runInBackground(binTool(QStringLiteral("plix")), {QStringLiteral("link"), QStringLiteral("--"), dashboardSite},
                    storedService.installPath());
}

namespace {

// composer update of the server's dependencies; its output goes into the log under the heading.
ProgramRun composerUpdate(Sorvan& service, const QString& install, const QString& heading) {
    // Blocks the calling thread until composer ends, unlike the tools run in the background.
    const ProgramRun run =
        runProgramToEnd(binTool(QStringLiteral("composer")),
                        {QStringLiteral("update"), QStringLiteral("--no-dev"), QStringLiteral("--no-ansi"),
                         QStringLiteral("--ignore-platform-reqs"), QStringLiteral("--working-dir=") + install});
    // Only the heading goes through arg. The output is appended afterwards, so a percent sign in
    // it is not taken for a placeholder. Standard output comes first and errors second, not in the
    // order they were written.
    service.appendLogs(QStringLiteral("\n %1: \n").arg(heading) + run.output + run.errors + QStringLiteral("\n\n"));
    return run;
}

}  // namespace

// Succeeds only if composer does, as the server cannot run without its dependencies. An invalid
// version ends it before composer or the proxy is started.
SetupResult Sorvan::initializeService() {
    const std::optional<QString> install = checkedInstallPath();
    if (!install) return std::unexpected(QStringLiteral("The version of ") + name + QStringLiteral(" is not valid"));
    const ProgramRun run = composerUpdate(*this, *install, QStringLiteral("Initializing"));
    // Registered before composer's result is examined, so a secure record gets its proxy even when
    // the dependencies failed to install.
    if (storedService.secure.value_or(false)) startSecureProxy(storedService);
    if (run.succeeded()) return {};
    // An exit status means something only if composer ran, so a failed launch reports the error
    // text instead. Passing both values to one arg call fills them in a single pass, so a "%2"
    // inside the name stays as it is.
    const QString message =
        run.launched ? QStringLiteral("Installing the dependencies of %1 failed: composer exited with status %2")
                           .arg(name, QString::number(run.exitStatus))
                     : QStringLiteral("Installing the dependencies of %1 failed: composer could not be started: %2")
                           .arg(name, run.errors);
    qCInfo(lcServices).noquote() << message;
    appendLogs(message + QLatin1Char('\n'));
    return std::unexpected(message);
}

void Sorvan::update() {
    // An invalid version is passed over silently. Composer's result is not returned, so a failed
    // update shows only in the service's log.
    if (const std::optional<QString> install = checkedInstallPath())
        composerUpdate(*this, *install, QStringLiteral("Updating"));
}

}  // namespace plix

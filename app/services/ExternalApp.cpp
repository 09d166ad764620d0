#include "app/services/ExternalApp.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

#include <thread>

#include "app/foundation/ResourceFiles.h"
#include "app/foundation/Shell.h"
#include "app/services/StoredService.h"

namespace plix {

ExternalApp::ExternalApp(QString name, QString action, QString url)
    : name(std::move(name)), action(std::move(action)), url(std::move(url)) {}

bool ExternalApp::isInstalled() const {
    const QString scheme = QUrl(url).scheme();
    return !scheme.isEmpty() && !defaultSchemeHandler(scheme).isEmpty();
}

void ExternalApp::open(const StoredService&) {}

void ExternalApp::open(const DatabaseCredentials&) {}

void openWithDesktop(const QString& address) {
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        printLine(QStringLiteral("Could not open %1: xdg-open is not installed").arg(address));
        return;
    }
    std::thread([opener, address] {
        const ProgramRun run = runProgramToEnd(opener, {address});
        if (!run.succeeded()) printLine(QStringLiteral("Could not open %1: %2").arg(address, (run.output + run.errors).trimmed()));
    }).detach();
}

QString defaultSchemeHandler(const QString& scheme) {
    QProcess query;
    query.start(QStringLiteral("gio"), {QStringLiteral("mime"), QStringLiteral("x-scheme-handler/") + scheme});
    if (!query.waitForFinished(5000) || query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0) return {};
    // "Default application for “x-scheme-handler/…”: name.desktop"; without one gio names none.
    static const QRegularExpression entry(QStringLiteral("Default application[^:]*:\\s*([\\w.-]+\\.desktop)"));
    return entry.match(QString::fromUtf8(query.readAllStandardOutput())).captured(1);
}

}  // namespace plix

namespace plix {

TablePlus::TablePlus() : ExternalApp(QStringLiteral("TablePlus"), QStringLiteral("Open"), QStringLiteral("tableplus://")) {}

bool TablePlus::isInstalled() const {
    return !QStandardPaths::findExecutable(QStringLiteral("tableplus")).isEmpty() || ExternalApp::isInstalled();
}

namespace {

void openInTablePlus(const QString& address) {
    if (address.isEmpty()) return;
    const QString program = QStandardPaths::findExecutable(QStringLiteral("tableplus"));
    if (program.isEmpty()) {
        openWithDesktop(address);
        return;
    }
    std::thread([program, address] { runProgramToEnd(program, {address}); }).detach();
}

}  // namespace

QString TablePlus::connectionAddress(const DatabaseCredentials& credentials) {
    if (credentials.driver == QLatin1String("sqlite")) return credentials.database;
    if (credentials.driver == QLatin1String("mongodb")) return QStringLiteral("mongodb://127.0.0.1:") + credentials.port;
    QUrl address;
    address.setScheme(credentials.driver == QLatin1String("pgsql") ? QStringLiteral("postgres") : credentials.driver);
    address.setHost(credentials.server);
    bool numeric = false;
    const int port = credentials.port.toInt(&numeric);
    if (numeric) address.setPort(port);
    address.setUserName(credentials.username);
    if (!credentials.password.isEmpty()) address.setPassword(credentials.password);
    address.setPath(QLatin1Char('/') + credentials.database);
    return address.toString(QUrl::FullyEncoded);
}

void TablePlus::open(const StoredService& service) { openInTablePlus(service.connectionURL()); }

void TablePlus::open(const DatabaseCredentials& credentials) { openInTablePlus(connectionAddress(credentials)); }

}  // namespace plix

#include "app/services/ExternalApp.h"

#include <QProcess>
#include <QRegularExpression>
#include <QUrl>

#include <thread>

#include "app/foundation/ResourceFiles.h"
#include "app/foundation/Shell.h"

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
    std::thread([address] {
        const ProgramRun run = runProgramToEnd(QStringLiteral("xdg-open"), {address});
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

#include "app/services/ExternalApp.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

#include "app/process/DetachedLaunch.h"
#include "app/process/Shell.h"
#include "app/services/StoredService.h"
#include "app/services/Logging.h"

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
        qCInfo(lcServices).noquote() << QStringLiteral("Could not open %1: xdg-open is not installed").arg(address);
        return;
    }
    // The browser or file manager that xdg-open starts is the user's: it must outlive Plix's quit.
    if (!launchDetached(opener, {address}))
        qCInfo(lcServices).noquote() << QStringLiteral("Could not open %1: xdg-open did not start").arg(address);
}

void openURLScheme(const QString& program, const QString& address) {
    const QString found = QStandardPaths::findExecutable(program);
    if (!found.isEmpty()) {
        const QStringList arguments = address.isEmpty() ? QStringList{} : QStringList{address};
        if (!launchDetached(found, arguments))
            qCInfo(lcServices).noquote() << QStringLiteral("Could not start ") + found;
    } else if (!address.isEmpty()) {
        openWithDesktop(address);
    }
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

TablePlus::TablePlus()
    : ExternalApp(QStringLiteral("TablePlus"), QStringLiteral("Open"), QStringLiteral("tableplus://")) {}

bool TablePlus::isInstalled() const {
    return !QStandardPaths::findExecutable(QStringLiteral("tableplus")).isEmpty() || ExternalApp::isInstalled();
}

QString TablePlus::connectionAddress(const DatabaseCredentials& credentials) {
    if (credentials.driver == u"sqlite") return credentials.database;
    auto encoded = [](const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); };
    QString name = encoded(credentials.database);
    if (name.isEmpty()) name = QStringLiteral("Quandor%20Plix");
    const QString rest = credentials.port + QLatin1Char('/') + name + QStringLiteral("?name=") + name;
    // The user and the password go in encoded: a ":" or "@" of their own would change the address otherwise.
    const QString login = encoded(credentials.username) + QLatin1Char(':') + encoded(credentials.password) +
                          QStringLiteral("@127.0.0.1:");
    if (credentials.driver == u"mysql") return QStringLiteral("mysql://") + login + rest;
    if (credentials.driver == u"pgsql") return QStringLiteral("postgresql://") + login + rest;
    if (credentials.driver == u"mongodb") return QStringLiteral("mongodb://127.0.0.1:") + rest;
    return {};
}

void TablePlus::open(const StoredService& service) {
    openURLScheme(QStringLiteral("tableplus"), service.connectionURL());
}

void TablePlus::open(const DatabaseCredentials& credentials) {
    openURLScheme(QStringLiteral("tableplus"), connectionAddress(credentials));
}

}  // namespace plix

#include "app/services/Adminer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrl>

#include <stdlib.h>

#include "app/base/Paths.h"
#include "app/foundation/ServerConfiguration.h"
#include "app/services/ServiceConnection.h"
#include "app/services/StoredService.h"
#include "app/services/Logging.h"

#include <optional>

namespace plix {

namespace {

// A query value; the host and port separator stays as it is.
QString encoded(const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value, ":")); }

// The manager's own driver names: its MySQL driver (MariaDB too) is "server".
QString managerDriver(const QString& driver) {
    if (driver == QLatin1String("pgsql") || driver == QLatin1String("postgresql")) return QStringLiteral("pgsql");
    if (driver == QLatin1String("mongodb")) return QStringLiteral("mongo");
    if (driver == QLatin1String("sqlite")) return QStringLiteral("sqlite");
    return QStringLiteral("server");
}

// What the manager's front accepts: a token is for a browser opening its page at once.
constexpr qint64 tokenLifetimeSeconds = 120;

QString tokenFileName(const QString& token) {
    return QString::fromLatin1(QCryptographicHash::hash(token.toLatin1(), QCryptographicHash::Sha256).toHex()) +
           QStringLiteral(".json");
}

// A folder of the user's alone, also when it was there before.
bool privateFolder(const QString& path) {
    return QDir().mkpath(path) && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The server text of the manager for a service's own socket, in the service's folder (the user's alone): MySQL's
// "localhost:<socket>", PostgreSQL's "<folder>:<port>" (libpq names the socket from both). None for a service that
// has no socket. The manager's front checks the folder again at every connection.
std::optional<QString> socketServer(const StoredService& service) {
    const QString& type = service.type.rawValue;
    if (!isDatabaseServer(service)) return std::nullopt;
    const QString socket = serverAdminValues(service).value(QStringLiteral("DB_SOCKET"));
    if (type == QLatin1String("postgresql")) return QFileInfo(socket).path() + QLatin1Char(':') + service.port;
    return QStringLiteral("localhost:") + socket;
}

bool isLoopbackName(const QString& host) {
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") || host == QLatin1String("::1") ||
           host == QLatin1String("[::1]");
}

// The stored database service a site's connection names (a loopback host at its port, the same kind of server).
std::optional<StoredService> serviceOf(const DatabaseCredentials& credentials) {
    if (!isLoopbackName(credentials.server)) return std::nullopt;
    const QString path = storedServicesFilePath();
    if (!QFileInfo::exists(path)) return std::nullopt;
    const auto stored = readStoredServices(path);
    if (!stored) return std::nullopt;
    const bool postgres = credentials.driver == QLatin1String("pgsql");
    for (const StoredService& service : *stored) {
        if (!isDatabaseServer(service) || service.port != credentials.port) continue;
        if ((service.type.rawValue == QLatin1String("postgresql")) == postgres) return service;
    }
    return std::nullopt;
}

}  // namespace

Adminer::Adminer()
    : ExternalApp(QStringLiteral("Adminer"), QStringLiteral("Open"), ServerConfiguration::databaseManagerAddress()) {}

Adminer::Login Adminer::login(const StoredService& service) const {
    const QString& type = service.type.rawValue;
    // A database server's own socket: the password never goes to whoever holds its port.
    const QString server = socketServer(service).value_or(QStringLiteral("127.0.0.1:") + service.port);
    Login made;
    if (type == QLatin1String("postgresql")) {
        made.action = url + QStringLiteral("?pgsql=") + encoded(server) + QStringLiteral("&username=root");
    } else if (type == QLatin1String("mongodb")) {
        made.action = url + QStringLiteral("?mongo&server=") + encoded(server);
    } else {
        made.action = url + QStringLiteral("?") + encoded(type) + QStringLiteral("&server=") + encoded(server) +
                      QStringLiteral("&username=root");
    }
    const bool mongo = type == QLatin1String("mongodb");
    made.fields = {{QStringLiteral("auth[driver]"), managerDriver(type)},
                   {QStringLiteral("auth[server]"), server},
                   {QStringLiteral("auth[username]"), mongo ? QString() : QStringLiteral("root")},
                   {QStringLiteral("auth[password]"), mongo ? QString() : servicePassword(service)},
                   {QStringLiteral("auth[db]"), QString()}};
    return made;
}

Adminer::Login Adminer::login(const DatabaseCredentials& credentials) const {
    // A site of one of the user's database services is reached over the service's socket; any other server over
    // TCP, which the manager's front opens only to a listener of the user's. MySQL's "localhost" would be the
    // library's default socket, not the server at that port.
    const std::optional<StoredService> service =
        credentials.driver == QLatin1String("mongodb") ? std::nullopt : serviceOf(credentials);
    const bool mysqlLocalhost =
        credentials.driver != QLatin1String("pgsql") && credentials.server == QLatin1String("localhost");
    const std::optional<QString> socket = service ? socketServer(*service) : std::nullopt;
    const QString server = socket.value_or((mysqlLocalhost ? QStringLiteral("127.0.0.1") : credentials.server) +
                                           QLatin1Char(':') + credentials.port);
    Login made;
    if (credentials.driver == QLatin1String("pgsql")) {
        made.action = url + QStringLiteral("?pgsql=") + encoded(server) + QStringLiteral("&username=") +
                      encoded(credentials.username) + QStringLiteral("&db=") + encoded(credentials.database);
    } else if (credentials.driver == QLatin1String("mongodb")) {
        made.action =
            url + QStringLiteral("?mongo=") + encoded(server) + QStringLiteral("&db=") + encoded(credentials.database);
    } else {
        made.action = url + QStringLiteral("?") + encoded(credentials.driver) + QStringLiteral("&server=") +
                      encoded(server) + QStringLiteral("&username=") + encoded(credentials.username) +
                      QStringLiteral("&db=") + encoded(credentials.database);
    }
    const bool mongo = credentials.driver == QLatin1String("mongodb");
    made.fields = {{QStringLiteral("auth[driver]"), managerDriver(credentials.driver)},
                   {QStringLiteral("auth[server]"), server},
                   {QStringLiteral("auth[username]"), mongo ? QString() : credentials.username},
                   {QStringLiteral("auth[password]"), mongo ? QString() : credentials.password},
                   {QStringLiteral("auth[db]"), credentials.database}};
    return made;
}

QString Adminer::tokenFolder() { return Paths::shared().baseDir + QStringLiteral("/adminer/tokens"); }

QString Adminer::issueToken(const Login& login) {
    const QString folder = tokenFolder();
    if (!privateFolder(QFileInfo(folder).path()) || !privateFolder(folder)) {
        qCInfo(lcServices).noquote() << QStringLiteral("Could not make the folder of the Adminer sign-ins ") + folder;
        return {};
    }
    const QDateTime stale = QDateTime::currentDateTimeUtc().addSecs(-tokenLifetimeSeconds);
    for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (entry.lastModified() < stale) QFile::remove(entry.absoluteFilePath());
    }
    QByteArray random(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(random.data()),
                                         reinterpret_cast<quint32*>(random.data() + random.size()));
    const QString token =
        QString::fromLatin1(random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    // The fields without Adminer's "auth[…]" around their names.
    QJsonObject record;
    for (const auto& [key, value] : login.fields) {
        const QString name =
            key.startsWith(QLatin1String("auth[")) && key.endsWith(QLatin1Char(']')) ? key.mid(5, key.size() - 6) : key;
        record.insert(name, value);
    }
    const QString path = folder + QLatin1Char('/') + tokenFileName(token);
    if (!writePrivateFile(path, QJsonDocument(record).toJson(QJsonDocument::Compact))) {
        qCInfo(lcServices).noquote() << QStringLiteral("Could not write the Adminer sign-in ") + path;
        return {};
    }
    return token;
}

QString Adminer::loginPage(const QString& action, const QString& token) {
    return QStringLiteral(
               "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Adminer</title></head>\n"
               "<body onload=\"document.forms[0].submit()\">\n<form method=\"post\" action=\"%1\">\n"
               "<input type=\"hidden\" name=\"plix_token\" value=\"%2\">\n"
               "<noscript><button type=\"submit\">Sign in to Adminer</button></noscript>\n</form>\n</body></html>\n")
        .arg(action.toHtmlEscaped(), token.toHtmlEscaped());
}

QString Adminer::openLogin(const Login& login) const {
    const QString token = issueToken(login);
    if (token.isEmpty()) return {};
    const QString tokenPath = tokenFolder() + QLatin1Char('/') + tokenFileName(token);
    QByteArray folder = QFile::encodeName(QDir::tempPath() + QStringLiteral("/plix-adminer-XXXXXX"));
    // mkdtemp makes the folder 0700: the page inside is out of every other user's reach from the start.
    if (!::mkdtemp(folder.data())) {
        qCInfo(lcServices, "Could not make a folder for the Adminer sign-in page");
        QFile::remove(tokenPath);
        return {};
    }
    const QString directory = QFile::decodeName(folder);
    const QString path = directory + QStringLiteral("/login.html");
    QFile page(path);
    const QByteArray bytes = loginPage(login.action, token).toUtf8();
    if (!page.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
        !page.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || page.write(bytes) != bytes.size() ||
        !page.flush()) {
        qCInfo(lcServices).noquote() << QStringLiteral("Could not write the Adminer sign-in page ") + path +
                                            QStringLiteral(": ") + page.errorString();
        QDir(directory).removeRecursively();
        QFile::remove(tokenPath);
        return {};
    }
    page.close();
    openWithDesktop(QUrl::fromLocalFile(path).toString());
    if (QCoreApplication::instance()) {
        // The manager's front claims the token file at the sign-in: the page goes once it is used, an unused one
        // after a minute or with the application.
        auto* watcher = new QFileSystemWatcher(QStringList{tokenPath}, QCoreApplication::instance());
        const auto cleanUp = [watcher, directory, tokenPath](bool used) {
            QDir(directory).removeRecursively();
            if (!used) QFile::remove(tokenPath);
            watcher->deleteLater();
        };
        QObject::connect(watcher, &QFileSystemWatcher::fileChanged, watcher, [cleanUp, tokenPath] {
            if (!QFileInfo::exists(tokenPath)) cleanUp(true);
        });
        QTimer::singleShot(60000, watcher, [cleanUp] { cleanUp(false); });
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, watcher,
                         [cleanUp] { cleanUp(false); });
        // Used before the watch began.
        if (!QFileInfo::exists(tokenPath)) cleanUp(true);
    }
    return path;
}

void Adminer::open(const StoredService& service) { openLogin(login(service)); }

void Adminer::open(const DatabaseCredentials& credentials) { openLogin(login(credentials)); }

}  // namespace plix

/*
 * Writes the path of the running MySQL server's socket into the php.ini of each installed PHP
 * version. pointPhpAtMysqlSocket() first swaps a path too long for a socket address for a short
 * link, then refuses one that php.ini cannot hold, and then lets pointPhpIniAtMysqlSocket()
 * compare and rewrite each file. Only versions whose file was really rewritten get their FPM
 * service restarted.
 */
#include "app/php/PhpMysqlSocket.h"

#include <sys/un.h>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "app/foundation/ServiceRestarter.h"
#include "app/php/PhpConfigurationFile.h"
#include "app/php/PhpVersions.h"
#include "app/php/records/PhpVersion.h"
#include "app/php/Logging.h"

namespace plix {
namespace {

bool carriable(const QString& socket) {
    return !socket.isEmpty() && !socket.contains(QLatin1Char('"')) && !socket.contains(QLatin1Char('\n')) &&
           !socket.contains(QLatin1Char('\r'));
}

bool fitsSocketAddress(const QString& path) {
    // The length is counted in encoded bytes, not characters, and must stay below the array size
    // to leave room for the closing zero. Linux has 108 bytes, so 107 fit and 108 do not.
    return size_t(QFile::encodeName(path).size()) < sizeof(sockaddr_un::sun_path);
}

}  // namespace

QString addressableSocketPath(const QString& socket, const QString& runtimeFolder) {
    if (fitsSocketAddress(socket) || runtimeFolder.isEmpty()) return socket;
    // The name comes from a hash of the socket's path: the same socket finds its link again, and
    // two servers get different links. Sixteen hex digits keep it short.
    const QString link =
        runtimeFolder + QStringLiteral("/plix-mysql-") +
        QString::fromLatin1(
            QCryptographicHash::hash(QFile::encodeName(socket), QCryptographicHash::Sha256).toHex().left(16)) +
        QStringLiteral(".sock");
    if (!fitsSocketAddress(link)) return socket;
    if (QFileInfo(link).symLinkTarget() == socket) return link;
    // QFile::link() does not replace an existing file, so a link to another target has to go
    // first.
    QFile::remove(link);
    if (!QFile::link(socket, link)) {
        qCInfo(lcPhp).noquote() << QStringLiteral("Could not link ") + link + QStringLiteral(" to the MySQL socket ") +
                                       socket;
        return socket;
    }
    return link;
}

bool pointPhpIniAtMysqlSocket(const QString& iniPath, const QString& socket) {
    if (!carriable(socket)) return false;
    auto file = PhpConfigurationFile::open(iniPath);
    if (!file) return false;
    const QString value = QLatin1Char('"') + socket + QLatin1Char('"');
    QList<std::pair<QString, QString>> changes;
    for (const QString& key : {QStringLiteral("mysqli.default_socket"), QStringLiteral("pdo_mysql.default_socket")}) {
        const auto current = file->findValue(key);
        // findValue() keeps the quotes, so the comparison includes them; the same path written
        // without quotes counts as different and is rewritten.
        if (!current || current->value != value) changes.append({key, value});
    }
    // False here means the file is already right, which spares the caller a restart.
    if (changes.isEmpty()) return false;
    if (auto written = file->replaceValues(changes); !written) {
        qCInfo(lcPhp).noquote() << QStringLiteral("Could not point ") + iniPath +
                                       QStringLiteral(" at the MySQL socket: ") + written.error().message;
        return false;
    }
    return true;
}

bool pointPhpAtMysqlSocket(const QString& serverSocket, ServiceRestarter& restarter) {
    const QString socket =
        addressableSocketPath(serverSocket, QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation));
    // The test is on the path to be written. A long path with a quote in it can pass when a link
    // has taken its place.
    if (!carriable(socket)) {
        qCInfo(lcPhp).noquote() << QStringLiteral("PHP's default MySQL socket stays as it is: php.ini cannot name ") +
                                       socket;
        return false;
    }
    for (PhpVersion* version : installedPhpVersions()) {
        if (!pointPhpIniAtMysqlSocket(phpIniPath(*version), socket)) continue;
        restarter.restartServiceForcibly(QStringLiteral("FPM-") + version->version());
    }
    return true;
}

}  // namespace plix

#pragma once
// PHP takes the host "localhost" of mysqli and PDO for the MySQL family's Unix socket, at the path its php.ini
// names (else a compiled-in one of the distribution's own server). Plix's servers keep their socket in their data
// folder, so Plix's php.ini names the running server's.
#include <QString>

namespace plix {

class ServiceRestarter;

// Sets mysqli.default_socket and pdo_mysql.default_socket in Plix's php.ini of every installed version to the
// socket and force-restarts, through the restarter, the FPM pools whose file changed. False, and nothing written,
// for a path that php.ini cannot carry (a double quote or a line break); true otherwise.
bool pointPhpAtMysqlSocket(const QString& socket, ServiceRestarter& restarter);

// The path a client can connect to for the socket: the socket itself, or, where its path is longer than a Unix
// socket address holds (a deep home folder), a link to it in `runtimeFolder` (private to the user) made or renewed.
// The socket itself when no short link can be made.
QString addressableSocketPath(const QString& socket, const QString& runtimeFolder);

// The same for one php.ini; true when the file changed.
bool pointPhpIniAtMysqlSocket(const QString& iniPath, const QString& socket);

}  // namespace plix

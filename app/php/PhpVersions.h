#pragma once
// The installed PHP versions, their php.ini files and the forced restart of their FPM pools.
#include <QList>
#include <QString>

namespace plix {

class PhpVersion;
class ServiceRestarter;

// The supported versions, newest first, whose php and php-fpm binaries are in the bin folder.
QList<PhpVersion*> installedPhpVersions();
// Force-restarts the FPM service of every installed version (PHP settings call it after a change).
void restartInstalledFpmServices(ServiceRestarter& restarter);
// <base>/config/php/<digits>/php.ini, its folders made.
QString phpIniPath(const PhpVersion& version);
QString phpIniPath(const QString& version);

}  // namespace plix

#pragma once
// Dump capture set-up of the installed PHP versions: each php.ini runs the dump loader before every script and
// loads this machine's build of the plix extension; FPM pools whose file changed are restarted.
#include <QList>
#include <QString>

namespace plix {

class PhpVersion;

// The supported versions, newest first, whose php and php-fpm binaries are in the bin folder.
QList<PhpVersion*> installedPhpVersions();
// Force-restarts the FPM service of every installed version (PHP settings call it after a change).
void restartInstalledFpmServices();
// Never fails; problems are printed and the version is passed over. Runs on the main thread.
void configurePhpDumpCapture();

// <base>/config/php/<digits>/php.ini, its folders made.
QString phpIniPath(const PhpVersion& version);
// <resources>/plix-ext/plix-<digits>-<machine>.so.
QString extensionBuildPath(const QString& digits);

}  // namespace plix

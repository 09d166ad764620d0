#pragma once
// Dump capture set-up of the installed PHP versions: each php.ini runs the dump loader before every script and
// loads this machine's build of the plix extension and sends mail() to the mail companion; FPM pools whose file
// changed are restarted.
#include <QList>
#include <QString>

#include "app/php/PhpVersions.h"

namespace plix {

class PhpVersion;
class ServiceRestarter;

// Never fails; problems are printed and the version is passed over. The pools restart through the restarter. Runs
// on the main thread.
void configurePhpDumpCapture(ServiceRestarter& restarter);

// <resources>/plix-ext/plix-<digits>-<machine>.so.
QString extensionBuildPath(const QString& digits);

// A path as an ini value: bare when the whole of it is plain, else in double quotes.
QString phpIniPathValue(const QString& path);

}  // namespace plix

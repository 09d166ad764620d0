#pragma once
// The PHP configuration of each version (pools, Xdebug, php.ini) and the switch of the active version.
#include <QString>
#include <expected>
#include <optional>

#include "app/php/records/RuntimeCatalogue.h"

namespace plix {

class PhpConfiguration {
public:
    // PHP configuration of one version ("8.4"): FPM pool, debug pool, Xdebug ini, php.ini (then the
    // certificate bundle). Written only when missing; the bundle is rebuilt on every php.ini call.
    static void writeFpmConfig(const QString& version);
    static void writeDebugFpmConfig(const QString& version);
    // The Xdebug build for the version: the bundled one, else the distribution's (php<version>-xdebug); none
    // when neither is there.
    static std::optional<QString> xdebugExtensionPath(const QString& version);
    static void writeXdebugConfig(const QString& version);
    static void writePhpConfiguration(const QString& version);
    // <base>/config/php/<digits>/php.ini, the version's own settings (its folders made).
    static QString phpIniPath(const QString& version);
    static void writeCertificateBundle();
    // <base>/bin/php<digits> of the newest installed version between minimum and maximum (both included).
    static std::expected<QString, PlixError> phpBinaryForVersionRange(const QString& minimum, const QString& maximum);

    // Makes the version ("8.4") the global one: records it under "activeVersion", restarts or adds its FPM
    // service (none for a version that is not installed), retires the pools of versions nothing uses, and points
    // bin/php, bin/php-fpm, plix.sock and plix-debug.sock at it.
    // Defined with the services it drives (app/services); callers link app_services.
    static void usePhpVersion(const QString& version);
    // The same choice and links without touching a pool, for a caller that sets up and starts the services
    // itself right after (the first start's set-up), so that each pool starts once.
    static void recordGlobalPhpVersion(const QString& version);
    // Points plix.sock and plix-debug.sock at the pools of the active version when it is installed and they point
    // elsewhere or nowhere (a first start, or a base folder the PHP switch never saw), so that nginx reaches PHP;
    // bin/php and bin/php-fpm likewise at the version's commands. Gives whether it changed the sockets. Defined with
    // usePhpVersion. Without a stored "activeVersion" the version linked is stored as the active one.
    static bool linkGlobalPhpSockets();
};

}  // namespace plix

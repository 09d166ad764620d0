#pragma once
// The PHP and Node.js version catalogues and the preferred PHP version.
#include <QList>
#include <QString>
#include <expected>

#include "app/php/records/PhpVersion.h"

namespace plix {

// The error a failed lookup of an installed PHP or Node version gives.
struct PlixError {
    enum class Kind { versionNotFound };
    Kind kind;
    QString message;

    static PlixError versionNotFound(QString message) { return {Kind::versionNotFound, std::move(message)}; }
};

class RuntimeCatalogue {
public:
    // "8.6" down to "7.4"; created once, shared by every part that offers or checks PHP versions.
    static const QList<PhpVersion*>& phpVersions();
    // "24.x" down to "16.x".
    // The supported majors, not installed: the same five records for the whole run.
    static const NodeVersions& nodeVersions();

    // "8.5" when installed, else the first installed version in catalogue order, else "8.5".
    static QString preferredPhpVersion();
};

}  // namespace plix

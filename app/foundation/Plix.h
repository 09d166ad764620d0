#pragma once
// Type-level home of the application's set-up work: the version catalogues and the preferred PHP version.
#include <QList>
#include <QString>
#include <QStringList>
#include <expected>
#include <system_error>

#include "app/foundation/PhpVersion.h"

namespace plix {

// The error a failed lookup of an installed PHP or Node version gives.
struct PlixError {
    enum class Kind { versionNotFound };
    Kind kind;
    QString message;

    static PlixError versionNotFound(QString message) { return {Kind::versionNotFound, std::move(message)}; }
};

class Plix {
public:
    // "8.6" down to "7.4"; created once, shared by every part that offers or checks PHP versions.
    static const QList<PhpVersion*>& phpVersions();
    // "24.x" down to "16.x".
    static const QList<NodeVersion*>& nodeVersions();

    // "8.5" when installed, else the first installed version in catalogue order, else "8.5".
    static QString preferredPhpVersion();
};

// Splits at every line break character (LF, VT, FF, CR, CR LF as one, U+0085, U+2028, U+2029), making at most
// maxSplits splits; with omitEmpty, empty pieces are left out.
QStringList splitOnNewlines(const QString& text, int maxSplits, bool omitEmpty);

// Closes the descriptor; a failure of close is given to the caller.
std::expected<void, std::error_code> closeFileHandleThrowing(int fd);

}  // namespace plix

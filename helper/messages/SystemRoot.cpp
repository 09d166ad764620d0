#include "helper/messages/SystemRoot.h"

#include <QDir>

#include <cstdlib>

namespace plix::helper {

SystemRoot::SystemRoot(QString root) : root_(QDir::cleanPath(root.isEmpty() ? QStringLiteral("/") : root)) {}

SystemRoot SystemRoot::fromEnvironment() {
    const char* root = std::getenv("PLIX_SYSTEM_ROOT");
    return SystemRoot(root && *root ? QString::fromLocal8Bit(root) : QStringLiteral("/"));
}

QString SystemRoot::path(const QString& systemPath) const {
    QString relative = systemPath;
    while (relative.startsWith(QLatin1Char('/'))) relative.remove(0, 1);
    if (isRealRoot()) return QStringLiteral("/") + relative;
    return root_ + QLatin1Char('/') + relative;
}

}  // namespace plix::helper

#pragma once
// Every system path of the helper and of its installation is taken below one root, "/" on a real system and a
// temporary folder in tests (PLIX_SYSTEM_ROOT).
#include <QString>

namespace plix::helper {

class SystemRoot {
public:
    explicit SystemRoot(QString root = QStringLiteral("/"));
    static SystemRoot fromEnvironment();

    const QString& root() const { return root_; }
    bool isRealRoot() const { return root_ == QStringLiteral("/"); }
    // The path of an absolute system path below the root: "/etc/x" under "/tmp/r" is "/tmp/r/etc/x".
    QString path(const QString& systemPath) const;

private:
    QString root_;
};

}  // namespace plix::helper

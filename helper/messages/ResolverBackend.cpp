#include "helper/messages/ResolverBackend.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "helper/messages/RegularFile.h"

namespace plix::helper {

namespace {

bool mentionsDnsmasqPlugin(const QString& path) {
    const auto bytes = readRegularFile(path);
    if (!bytes) return false;
    static const QRegularExpression line(QStringLiteral(R"(^\s*dns\s*=\s*dnsmasq\s*$)"),
                                         QRegularExpression::MultilineOption);
    return line.match(QString::fromUtf8(*bytes)).hasMatch();
}

}  // namespace

ResolverBackend detectResolver(const SystemRoot& root) {
    if (QFileInfo(root.path(QStringLiteral("/run/systemd/resolve"))).isDir()) return ResolverBackend::systemdResolved;
    QStringList configs{root.path(QStringLiteral("/etc/NetworkManager/NetworkManager.conf"))};
    const QDir confD(root.path(QStringLiteral("/etc/NetworkManager/conf.d")));
    for (const QString& name : confD.entryList({QStringLiteral("*.conf")}, QDir::Files, QDir::Name)) {
        configs.append(confD.filePath(name));
    }
    for (const QString& config : configs) {
        if (mentionsDnsmasqPlugin(config)) return ResolverBackend::networkManagerDnsmasq;
    }
    return ResolverBackend::plainResolvConf;
}

}  // namespace plix::helper

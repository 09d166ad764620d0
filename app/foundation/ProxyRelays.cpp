#include "app/foundation/ProxyRelays.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/base/Paths.h"
#include "app/base/TessikConfig.h"
#include "app/foundation/Logging.h"
#include "platform/net/ProxyRelay.h"

namespace plix {

ProxyRelays& ProxyRelays::shared() {
    static ProxyRelays relays;
    return relays;
}

ProxyRelays::~ProxyRelays() = default;

void ProxyRelays::refresh() {
    refresh(Paths::ensuredFolder(QStringLiteral("Nginx"), TessikConfig::folder()),
            QString::fromStdString(platform::net::proxyRelayFolder(Paths::shared().baseDir.toStdString())));
}

void ProxyRelays::refresh(const QString& nginxFolder, const QString& relayFolder) {
    std::map<QString, platform::net::RelayTarget> wanted;
    for (const QFileInfo& entry : QDir(nginxFolder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot)) {
        QFile file(entry.absoluteFilePath());
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QByteArray first = file.readLine(4096).trimmed();
        const std::string_view marker = platform::net::proxyTargetMarker;
        if (!first.startsWith(QByteArray(marker.data(), qsizetype(marker.size())))) continue;
        if (auto target = platform::net::relayTargetOf(first.mid(qsizetype(marker.size())).toStdString()))
            wanted.emplace(entry.fileName(), *target);
    }
    std::lock_guard guard(lock_);
    std::erase_if(relays_, [&](const auto& relay) {
        const auto it = wanted.find(relay.first);
        return it == wanted.end() || it->second != relay.second->target;
    });
    if (wanted.empty()) return;
    if (!QDir().mkpath(relayFolder) ||
        !QFile::setPermissions(relayFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        qCInfo(lcFoundation).noquote()
            << QStringLiteral("The proxy relays' folder %1 could not be made private").arg(relayFolder);
        return;
    }
    for (const auto& [host, target] : wanted) {
        if (relays_.contains(host)) continue;
        const std::string path = platform::net::proxyRelaySocketPath(relayFolder.toStdString(), host.toStdString());
        auto relay = platform::net::ProxyRelay::listen(path, target);
        if (!relay) {
            qCInfo(lcFoundation).noquote() << QStringLiteral("The relay of the proxy host %1 could not listen: %2")
                                                  .arg(host, QString::fromStdString(relay.error().message()));
            continue;
        }
        relays_.emplace(host, std::move(*relay));
    }
}

QStringList ProxyRelays::hosts() const {
    std::lock_guard guard(lock_);
    QStringList names;
    for (const auto& relay : relays_) names << relay.first;
    return names;
}

}  // namespace plix

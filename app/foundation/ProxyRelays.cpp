/*
 * Turns the proxy host files of the site tool's folder into running relays, in two passes. The
 * first rewrites old host files into the current form, and the second reads the target off each
 * first line and brings the map of live relays in line with it. The files are the record of what
 * should run; the map, guarded by the lock, holds what does run. A host that fails is skipped, and
 * the others go on.
 */
#include "app/foundation/ProxyRelays.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "app/base/OwnFiles.h"
#include "app/base/Paths.h"
#include "app/base/TessikConfig.h"
#include "app/foundation/Logging.h"
#include "platform/net/ProxyRelay.h"

namespace plix {

namespace {

// The web-server ports of the site tool's config.json ("http-port", "https-port"; 80 and 443 when unset), as the
// command-line tool reads them.
NginxLayout siteToolLayout() {
    // A config.json that cannot be opened leaves the layout's own default ports, while one that is
    // not valid JSON reads as an empty object, so both fallbacks below apply.
    NginxLayout layout;
    layout.baseDir = Paths::shared().baseDir;
    QFile file(TessikConfig::folder() + QStringLiteral("config.json"));
    if (!file.open(QIODevice::ReadOnly)) return layout;
    const QJsonObject config = QJsonDocument::fromJson(file.read(1 << 20)).object();
    auto port = [&](const char* key, int fallback) {
        const QJsonValue value = config.value(QLatin1String(key));
        const double number = value.toDouble();
        // toInt() gives 0 for a number with a fraction, so 8080.5 fails the comparison and the
        // fallback is taken, as it is for 0, 70000 or the string "8080".
        return value.isDouble() && number >= 1 && number <= 65535 && number == double(value.toInt()) ? value.toInt()
                                                                                                     : fallback;
    };
    layout.httpPort = port("http-port", 80);
    layout.httpsPort = port("https-port", 443);
    return layout;
}

// The quoted value of the first "<directive> "…";" line of an old proxy host file.
std::optional<QString> quotedDirective(const QString& text, const QString& directive) {
    // White space and a quote must follow the name, so a search for ssl_certificate passes over an
    // ssl_certificate_key line.
    const QRegularExpression line(QStringLiteral("^\\s*%1\\s+\"([^\"\\n]+)\";").arg(directive),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(text);
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1);
}

}  // namespace

ProxyRelays& ProxyRelays::shared() {
    static ProxyRelays relays;
    return relays;
}

// Defined here, where ProxyRelay is a complete type: the header only declares it, and unique_ptr
// needs the whole type to delete one.
ProxyRelays::~ProxyRelays() = default;

void ProxyRelays::refresh() {
    const QString nginx = Paths::ensuredFolder(QStringLiteral("Nginx"), TessikConfig::folder());
    // The rewrite comes first because the second pass starts relays only for files whose first
    // line begins with the marker, which an old file gains here.
    upgradeProxyFiles(nginx, siteToolLayout());
    refresh(nginx, QString::fromStdString(platform::net::proxyRelayFolder(Paths::shared().baseDir.toStdString())));
}

QStringList ProxyRelays::upgradeProxyFiles(const QString& nginxFolder, const NginxLayout& layout) {
    const QByteArray marker(platform::net::proxyTargetMarker.data(),
                            qsizetype(platform::net::proxyTargetMarker.size()));
    QStringList upgraded;
    for (const QFileInfo& entry : QDir(nginxFolder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        auto read = readRegularFile(entry.absoluteFilePath());
        // A read error and an empty result are treated alike: the file is skipped, as is one over
        // 1 MiB.
        const std::optional<RegularFile> file = read ? std::move(*read) : std::nullopt;
        if (!file || file->bytes.size() > (1 << 20)) continue;
        const QString text = QString::fromUtf8(file->bytes);
        const QString host = entry.fileName();
        // What the old tool wrote: its comment line first, and no target line; or a file of today's form that an
        // earlier Plix wrote (its target line first), written again as Plix writes it now.
        const bool marked = text.startsWith(QString::fromLatin1(marker));
        if (!marked &&
            !text.startsWith(QStringLiteral("# Written by \"plix proxy\"; \"plix unproxy %1\" removes it.").arg(host)))
            continue;
        if (marked && !text.contains(QStringLiteral("\"plix unproxy %1\" removes it.").arg(host))) continue;
        // The rest of the first line after the marker: with a marker of 16 characters and the
        // first newline at 37, the 21 characters from 16 on are taken.
        const std::optional<QString> target =
            marked ? std::optional(text.mid(marker.size(), text.indexOf('\n') - marker.size()))
                   : quotedDirective(text, QStringLiteral("proxy_pass"));
        // The target must parse before anything is written, so a file without a usable one keeps
        // its content.
        if (!target || !platform::net::relayTargetOf(target->toStdString())) {
            qCInfo(lcFoundation).noquote()
                << QStringLiteral("The proxy host file %1 names no target it could be rewritten for")
                       .arg(entry.absoluteFilePath());
            continue;
        }
        const std::optional<QString> certificate = quotedDirective(text, QStringLiteral("ssl_certificate"));
        const std::optional<QString> key = quotedDirective(text, QStringLiteral("ssl_certificate_key"));
        const QByteArray bytes = proxyNginxFile(layout, host, *target, certificate, key).toUtf8();
        // A file already in the current form is neither written again nor listed as upgraded, so
        // repeated calls change nothing.
        if (marked && bytes == file->bytes) continue;
        if (auto written = replaceFileAtomically(entry.absoluteFilePath(), bytes); !written) {
            qCInfo(lcFoundation).noquote() << written.error();
            continue;
        }
        qCInfo(lcFoundation).noquote()
            << QStringLiteral("The proxy host %1 now reaches %2 through its relay").arg(host, *target);
        upgraded << host;
    }
    return upgraded;
}

void ProxyRelays::refresh(const QString& nginxFolder, const QString& relayFolder) {
    // The folder is read before the lock is taken, so hosts() does not wait for these reads.
    std::map<QString, platform::net::RelayTarget> wanted;
    for (const QFileInfo& entry : QDir(nginxFolder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot)) {
        QFile file(entry.absoluteFilePath());
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QByteArray first = file.readLine(4096).trimmed();
        const std::string_view marker = platform::net::proxyTargetMarker;
        if (!first.startsWith(QByteArray(marker.data(), qsizetype(marker.size())))) continue;
        // A target that does not parse keeps the host out of the wanted set, which ends its relay
        // below just as a deleted file does.
        if (auto target = platform::net::relayTargetOf(first.mid(qsizetype(marker.size())).toStdString()))
            wanted.emplace(entry.fileName(), *target);
    }
    std::lock_guard guard(lock_);
    // Must run before the loop that listens: a host's socket path depends on its name, not its
    // target, so the old relay has to go before a new one takes the same path. If a target moves
    // from port 3000 to 4000, the relay is dropped here and started anew below; an unchanged one
    // keeps running.
    std::erase_if(relays_, [&](const auto& relay) {
        const auto it = wanted.find(relay.first);
        return it == wanted.end() || it->second != relay.second->target;
    });
    // Checked only after the erase, so that removing the last host file still ends its relay.
    if (wanted.empty()) return;
    // Without a private folder no new relay starts, but those kept above stay in the map.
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
        // A relay that could not listen is not put in the map, so the next refresh tries that host
        // again.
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

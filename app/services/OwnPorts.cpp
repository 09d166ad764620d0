#include "app/services/OwnPorts.h"

#include <unistd.h>

#include <tuple>

#include "app/foundation/PlixConfig.h"
#include "app/services/Logging.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/net/SocketOwner.h"

namespace plix {
namespace {

constexpr auto sidecarPortKey = "devtoolsHelperPort";

// The sidecar's port as its settings read it: the stored text, or the usual port when none is stored; -1 for a
// stored text that is no number.
qint64 sidecarPort(std::uint16_t usual) {
    const QString stored = platform::UserDefaults::standard().string(QLatin1String(sidecarPortKey)).value_or(QString());
    if (stored.isEmpty()) return usual;
    bool valid = false;
    const qint64 port = stored.toLongLong(&valid);
    return valid ? port : -1;
}

// The move of one listener set to `current`: none unless that is its usual port and another account holds it.
std::optional<MovedPort> moveFor(const QString& listener, qint64 current, std::uint16_t usual) {
    if (current != usual) return std::nullopt;
    const std::optional<uid_t> owner = platform::net::foreignLoopbackListenerOwner(usual);
    if (!owner) return std::nullopt;
    return MovedPort{listener, usual, *owner, platform::net::unheldLoopbackPortAfter(usual)};
}

}  // namespace

QString MovedPort::notice() const {
    const QString taken = QStringLiteral("Port %1 is in use by another account").arg(usual);
    if (!now) return taken + QStringLiteral(": %1 waits for it, as no port after it is free").arg(listener);
    return taken + QStringLiteral(": %1 listens on %2").arg(listener).arg(*now);
}

QList<MovedPort> moveOffOtherAccountsPorts(const UsualPorts& usual) {
    QList<MovedPort> moves;
    // The file is written only for a move: a first start finds no configuration made before its time.
    const PlixConfig current = PlixConfig::load();
    const std::optional<MovedPort> api = moveFor(QStringLiteral("Plix's internal API"), current.apiPort, usual.api);
    const std::optional<MovedPort> smtp = moveFor(QStringLiteral("the mail server"), current.smtpPort, usual.smtp);
    if ((api && api->now) || (smtp && smtp->now)) {
        PlixConfig::update([&](PlixConfig& config) {
            if (api && api->now && config.apiPort == usual.api) config.apiPort = *api->now;
            if (smtp && smtp->now && config.smtpPort == usual.smtp) config.smtpPort = *smtp->now;
        });
    }
    for (const auto& move : {api, smtp})
        if (move) moves.append(*move);
    if (auto sidecar = moveFor(QStringLiteral("Plix's AI engine"), sidecarPort(usual.sidecar), usual.sidecar)) {
        if (sidecar->now)
            platform::UserDefaults::standard().set(QLatin1String(sidecarPortKey), QString::number(*sidecar->now));
        moves.append(*sidecar);
    }
    for (const MovedPort& move : moves) qCInfo(lcServices).noquote() << move.notice();
    return moves;
}

QList<MovedPort> usualPortsOfOtherAccounts(const UsualPorts& usual) {
    const PlixConfig config = PlixConfig::load();
    QList<MovedPort> held;
    for (const auto& [listener, current, port] :
         {std::tuple{QStringLiteral("Plix's internal API"), config.apiPort, usual.api},
          std::tuple{QStringLiteral("the mail server"), config.smtpPort, usual.smtp},
          std::tuple{QStringLiteral("Plix's AI engine"), sidecarPort(usual.sidecar), usual.sidecar}}) {
        const std::optional<uid_t> owner = platform::net::foreignLoopbackListenerOwner(port);
        if (!owner) continue;
        MovedPort move{listener, port, *owner, std::nullopt};
        if (current != port && current > 0 && current <= 65535) move.now = std::uint16_t(current);
        held.append(move);
    }
    return held;
}

}  // namespace plix

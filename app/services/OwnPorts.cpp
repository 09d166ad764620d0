#include "app/services/OwnPorts.h"

#include <unistd.h>

#include <tuple>

#include "app/foundation/PlixConfig.h"
#include "app/services/Logging.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/net/LoopbackListen.h"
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

// The ports Plix moved each listener to, by its key ("api", "smtp", "sidecar"): such a port is no choice of the
// user's, so it moves again when another account holds it and goes back to the usual one once that is free.
constexpr auto movedPortsKey = "portsPlixMoved";

struct Listener {
    QString name;  // "Plix's internal API"
    QString key;
    qint64 current = 0;
    std::uint16_t usual = 0;
};

struct Decision {
    std::optional<MovedPort> move;  // off another account's port
    std::optional<std::uint16_t> port;  // the port to store, none to keep the current one
};

// What becomes of one listener's port: a listener on its usual port moves when another account holds it; one on
// a port Plix moved it to goes back to the usual port once nothing listens there, or moves again when another
// account holds the moved one; any other port is the user's choice and stays.
Decision decide(const Listener& listener, const QVariantMap& moved) {
    const bool plixMoved = listener.current != listener.usual && moved.contains(listener.key) &&
                           moved.value(listener.key).toLongLong() == listener.current;
    if (plixMoved) {
        if (!platform::net::loopbackListenerOwner(listener.usual)) return {std::nullopt, listener.usual};
        const std::optional<uid_t> holder =
            platform::net::LoopbackListen::forBind().heldByAnotherAccount(quint16(listener.current));
        if (!holder) return {};
        const std::optional<uid_t> usualHolder =
            platform::net::LoopbackListen::forBind().heldByAnotherAccount(listener.usual);
        MovedPort move{listener.name, listener.usual, usualHolder.value_or(*holder),
                       platform::net::unheldLoopbackPortAfter(listener.usual)};
        return {move, move.now};
    }
    if (listener.current != listener.usual) return {};
    const std::optional<uid_t> owner = platform::net::LoopbackListen::forBind().heldByAnotherAccount(listener.usual);
    if (!owner) return {};
    MovedPort move{listener.name, listener.usual, *owner, platform::net::unheldLoopbackPortAfter(listener.usual)};
    return {move, move.now};
}

}  // namespace

QString MovedPort::notice() const {
    const QString taken = QStringLiteral("Port %1 is in use by another account").arg(usual);
    if (!now) {
        QString waits = taken + QStringLiteral(": %1 waits for it, as no port after it is free").arg(listener);
        if (listener != QLatin1String("Plix's internal API")) return waits;
        return waits + QStringLiteral("; until then mail capture, dumps and the plix commands are out");
    }
    if (!listens) return taken + QStringLiteral(": %1 does not listen on %2 either").arg(listener).arg(*now);
    return taken + QStringLiteral(": %1 listens on %2").arg(listener).arg(*now);
}

namespace {

// moveOffOtherAccountsPorts for the listeners named by key, or for all of them.
QList<MovedPort> moveOff(const UsualPorts& usual, const std::optional<QString>& only) {
    QList<MovedPort> moves;
    const PlixConfig current = PlixConfig::load();
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    QVariantMap moved = defaults.object(QLatin1String(movedPortsKey)).toMap();
    const QVariantMap movedBefore = moved;
    const Listener api{QStringLiteral("Plix's internal API"), QStringLiteral("api"), current.apiPort, usual.api};
    const Listener smtp{QStringLiteral("the mail server"), QStringLiteral("smtp"), current.smtpPort, usual.smtp};
    const Listener sidecar{QStringLiteral("Plix's AI engine"), QStringLiteral("sidecar"), sidecarPort(usual.sidecar),
                           usual.sidecar};
    QList<std::pair<Listener, Decision>> decisions;
    for (const Listener& listener : {api, smtp, sidecar}) {
        if (only && listener.key != *only) continue;
        const Decision decision = decide(listener, moved);
        if (decision.move) moves.append(*decision.move);
        if (!decision.port) continue;
        decisions.append({listener, decision});
        if (*decision.port == listener.usual) {
            moved.remove(listener.key);
            qCInfo(lcServices).noquote()
                << QStringLiteral("Port %1 is free again: %2 listens on it").arg(listener.usual).arg(listener.name);
        } else {
            moved.insert(listener.key, qint64(*decision.port));
        }
    }
    // The file is written only for a change: a first start finds no configuration made before its time.
    const auto portFor = [&](const Listener& listener) -> std::optional<std::uint16_t> {
        for (const auto& [decided, decision] : decisions)
            if (decided.key == listener.key) return decision.port;
        return std::nullopt;
    };
    if (portFor(api) || portFor(smtp)) {
        PlixConfig::update([&](PlixConfig& config) {
            if (const auto port = portFor(api); port && config.apiPort == api.current) config.apiPort = *port;
            if (const auto port = portFor(smtp); port && config.smtpPort == smtp.current) config.smtpPort = *port;
        });
    }
    if (const auto port = portFor(sidecar)) defaults.set(QLatin1String(sidecarPortKey), QString::number(*port));
    if (moved != movedBefore) defaults.set(QLatin1String(movedPortsKey), moved.isEmpty() ? QVariant() : moved);
    for (const MovedPort& move : moves) qCInfo(lcServices).noquote() << move.notice();
    return moves;
}

}  // namespace

QList<MovedPort> moveOffOtherAccountsPorts(const UsualPorts& usual) { return moveOff(usual, std::nullopt); }

std::optional<MovedPort> moveMailServerOffOtherAccountsPort(const UsualPorts& usual) {
    const QList<MovedPort> moves = moveOff(usual, QStringLiteral("smtp"));
    if (moves.isEmpty()) return std::nullopt;
    return moves.first();
}

QList<MovedPort> usualPortsOfOtherAccounts(const UsualPorts& usual) {
    const PlixConfig config = PlixConfig::load();
    QList<MovedPort> held;
    for (const auto& [listener, current, port] :
         {std::tuple{QStringLiteral("Plix's internal API"), config.apiPort, usual.api},
          std::tuple{QStringLiteral("the mail server"), config.smtpPort, usual.smtp},
          std::tuple{QStringLiteral("Plix's AI engine"), sidecarPort(usual.sidecar), usual.sidecar}}) {
        const std::optional<uid_t> owner = platform::net::LoopbackListen::forBind().heldByAnotherAccount(port);
        if (!owner) continue;
        MovedPort move{listener, port, *owner, std::nullopt};
        if (current != port && current > 0 && current <= 65535) {
            move.now = std::uint16_t(current);
            move.listens = platform::net::loopbackListenerOwner(*move.now) == ::geteuid();
        }
        held.append(move);
    }
    return held;
}

QString mailPortsAdvice(const UsualPorts& usual) {
    QStringList advice;
    for (const MovedPort& held : usualPortsOfOtherAccounts(usual)) {
        QString setting;
        if (held.listener == QLatin1String("the mail server"))
            setting = QStringLiteral("sites send mail to Plix with MAIL_PORT=%1").arg(held.now.value_or(0));
        else if (held.listener == QLatin1String("Plix's internal API"))
            setting = QStringLiteral("sites reach Plix's mail API with AWS_ENDPOINT_URL_SESV2=http://127.0.0.1:%1")
                          .arg(held.now.value_or(0));
        else
            continue;
        if (!held.now)
            setting = QStringLiteral("no port reaches Plix's %1 now")
                          .arg(held.usual == usual.smtp ? QStringLiteral("mail server") : QStringLiteral("mail API"));
        advice << QStringLiteral(
                      "Port %1, usually Plix's, is another account's: mail sent there reaches that "
                      "account; %2.")
                      .arg(held.usual)
                      .arg(setting);
    }
    return advice.join(QLatin1Char(' '));
}

}  // namespace plix

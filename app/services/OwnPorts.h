#pragma once
// What only this account's Plix listens on: the internal API, the mail server and the Studio's sidecar. Beside
// another account's running Plix their usual ports are that account's, so each of ours still on its usual port
// moves to the first free port after it, stored where every client reads it (config/plix.json for the API and the
// mail server, which the command-line tool, PHP's mail(), the widget's nginx script and plix-mcp read; the
// sidecar's user default, which the Studio host and the provider pages read).
#include <QList>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace plix {

struct UsualPorts {
    std::uint16_t api = 2304;
    std::uint16_t smtp = 2525;
    std::uint16_t sidecar = 4421;
};

struct MovedPort {
    QString listener;  // "Plix's internal API"
    std::uint16_t usual = 0;
    uid_t owner = 0;
    // None when no port near it was free: the listener keeps waiting for the usual one.
    std::optional<std::uint16_t> now;
    // Whether the listener listens on `now` (said by the tray and the first start's pages, which say what runs).
    bool listens = true;

    // "Port 2304 is in use by another account: Plix's internal API listens on 2305", or that it does not listen
    // there (yet); for the API with no port, what waits with it.
    QString notice() const;
    friend bool operator==(const MovedPort&, const MovedPort&) = default;
};

// Moves every listener still set to its usual port that another account's listener holds; run at the start, before
// anything reads the ports. Returns the moves, and those that found no free port.
QList<MovedPort> moveOffOtherAccountsPorts(const UsualPorts& usual = {});
// The same for the mail server alone, after a start of it that another account's listener kept off its port (it
// bound between the start's check and the server's bind): moved on as at the start, when the port is its usual one
// or one Plix moved it to. The move, none when the port stays.
std::optional<MovedPort> moveMailServerOffOtherAccountsPort(const UsualPorts& usual = {});
// Each listener whose usual port another account holds now, with the port it has instead (none: it has no other)
// and whether this account's listener holds that one, as the tray and the first start's pages say it.
QList<MovedPort> usualPortsOfOtherAccounts(const UsualPorts& usual = {});
// For sites Plix did not set up, said where the user looks for mail (the tray, the Mail window, `plix mail:config`):
// that another account holds a usual mail port, and the setting that reaches Plix now. Empty while none is held.
QString mailPortsAdvice(const UsualPorts& usual = {});

}  // namespace plix

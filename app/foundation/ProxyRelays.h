#pragma once
// The relays of the proxy hosts the command-line tool wrote ("plix proxy"): one for every file of the site tool's
// "Nginx" folder whose first line names a target, listening in <base>/proxy-relays/ (0700), where the host's file
// sends nginx. Each sends a request only to a server of this user at the target. Brought up to date whenever nginx
// is started or reloaded.
#include <QString>
#include <QStringList>

#include "app/foundation/SiteNginxFile.h"

#include <map>
#include <memory>
#include <mutex>

namespace platform::net {
class ProxyRelay;
}

namespace plix {

class ProxyRelays {
public:
    static ProxyRelays& shared();
    ~ProxyRelays();

    // The site tool's folder and the base folder of Paths; old proxy host files are rewritten first
    // (upgradeProxyFiles), so nginx never reads one.
    void refresh();
    // Starts a relay for every proxy host file without one, ends those whose file went or names another target.
    void refresh(const QString& nginxFolder, const QString& relayFolder);
    // The hosts relayed now, sorted.
    QStringList hosts() const;

    // Rewrites every proxy host file that an older "plix proxy" wrote, which sends nginx straight to the target
    // (whoever listens there), into the form the tool writes now: the target on its first line, nginx sent to the
    // host's relay, TLS kept. Gives the hosts rewritten; a file that cannot be read or written is left and printed.
    static QStringList upgradeProxyFiles(const QString& nginxFolder, const NginxLayout& layout);

private:
    mutable std::mutex lock_;
    std::map<QString, std::unique_ptr<platform::net::ProxyRelay>> relays_;
};

}  // namespace plix

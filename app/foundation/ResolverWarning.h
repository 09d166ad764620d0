#pragma once
// Names under ".test" resolve only when the system's resolver can send that one domain to Plix's resolver. A plain
// /etc/resolv.conf cannot: the helper only logs it (as root), so the application tells the user, once, in a
// desktop notification naming the fix.
#include <QString>

namespace platform {
class UserDefaults;
}
namespace platform::notify {
class UserNotificationCenter;
}
namespace plix::helper {
class SystemRoot;
}

namespace plix {

// The user-defaults flag set once the warning was shown; removed when the resolver can route the domain again,
// so that a later change back is told too.
inline const QString resolverWarningShownKey = QStringLiteral("resolver_warning_shown");
inline const QString resolverWarningIdentifier = QStringLiteral("plix.resolver-warning");
inline const QString resolverWarningTitle = QStringLiteral(".test names will not resolve");
inline const QString resolverWarningBody = QStringLiteral(
    "This system uses a plain /etc/resolv.conf, which cannot send the .test domain to Plix's resolver "
    "at 127.0.0.1. Use systemd-resolved (apt install systemd-resolved) or NetworkManager with its "
    "dnsmasq plug-in, or add the sites to /etc/hosts, as the README explains.");

// Shows the warning when the resolver is the plain file and it was not shown before; true when it was shown now.
bool warnWhenTestNamesCannotResolve(platform::UserDefaults& defaults, platform::notify::UserNotificationCenter& center,
                                    const helper::SystemRoot& root);

}  // namespace plix

/*
 * Compares the detected resolver with a stored flag, so that one stretch of plain resolv.conf
 * brings at most one notification, and a change to another resolver arms it again.
 */
#include "app/foundation/ResolverWarning.h"

#include "helper/messages/ResolverBackend.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notify/UserNotificationCenter.h"
#include "app/foundation/Logging.h"

namespace plix {

bool warnWhenTestNamesCannotResolve(platform::UserDefaults& defaults, platform::notify::UserNotificationCenter& center,
                                    const helper::SystemRoot& root) {
    if (helper::detectResolver(root) != helper::ResolverBackend::plainResolvConf) {
        defaults.remove(resolverWarningShownKey);
        return false;
    }
    // Checked before the log line, so a warning already shown is not logged again either.
    if (defaults.boolean(resolverWarningShownKey)) return false;
    qCInfo(lcFoundation).noquote() << QStringLiteral("resolver: ") + resolverWarningTitle + QStringLiteral(": ") +
                                          resolverWarningBody;
    platform::notify::Request request;
    request.identifier = resolverWarningIdentifier;
    request.content.title = resolverWarningTitle;
    request.content.body = resolverWarningBody;
    // Without a notification server it is tried again at the next start.
    if (auto added = center.add(request); !added) return false;
    // Set only once the center has taken the request; set earlier, a failed notification would
    // silence the later tries.
    defaults.set(resolverWarningShownKey, true);
    return true;
}

}  // namespace plix

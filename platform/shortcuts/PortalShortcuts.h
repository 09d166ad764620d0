#pragma once
// The desktop portal's global shortcuts over the session bus: one session, whose shortcuts are bound whole; a
// shortcut's Deactivated signal is its key-up.
#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

namespace platform::shortcuts {

inline const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString portalInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
inline const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

// One entry of the a(sa{sv}) shortcut lists.
struct PortalShortcut {
    QString id;
    QVariantMap properties;
    friend bool operator==(const PortalShortcut&, const PortalShortcut&) = default;
};
using PortalShortcuts = QList<PortalShortcut>;

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut);
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut);
void registerPortalTypes();

}  // namespace platform::shortcuts

Q_DECLARE_METATYPE(platform::shortcuts::PortalShortcut)

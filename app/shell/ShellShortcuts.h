#pragma once
// The eight global shortcuts of the application and the actions they run.
#include <QList>
#include <QString>

namespace platform::shortcuts {
class GlobalShortcuts;
}

namespace plix {

class AppDelegate;
class InternalAPIServer;

struct ShellShortcut {
    QString name;  // the name the combination is stored under
    QString title;  // as the Shortcuts page shows it
};

// In the order of registration.
const QList<ShellShortcut>& shellShortcuts();

// Registers each shortcut's action, run when its recorded combination is released; the delegate outlives them.
void registerShellShortcuts(platform::shortcuts::GlobalShortcuts& shortcuts, AppDelegate& delegate,
                            InternalAPIServer& internalApi);

}  // namespace plix

#pragma once
// The eight global shortcuts of the application and the Shortcuts settings page that records them.
#include <QList>
#include <QString>

#include "app/settings/SettingsWindow.h"

namespace platform::shortcuts {
class GlobalShortcuts;
}

namespace plix {

class AppDelegate;

struct ShellShortcut {
    QString name;   // the name the combination is stored under
    QString title;  // as the Shortcuts page shows it
};

// In the order of registration.
const QList<ShellShortcut>& shellShortcuts();

// Registers each shortcut's action, run when its recorded combination is released; the delegate outlives them.
void registerShellShortcuts(platform::shortcuts::GlobalShortcuts& shortcuts, AppDelegate& delegate);

// The Shortcuts page: a recorder and a clear button per shortcut, and a note when the desktop offers neither key
// grabs nor the portal.
SettingsPane makeShortcutsSettingsPane(platform::shortcuts::GlobalShortcuts& shortcuts);
QWidget* makeShortcutsPage(platform::shortcuts::GlobalShortcuts& shortcuts);

}  // namespace plix

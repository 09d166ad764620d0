/*
 * Binds the names of the global shortcuts to the code they run. One fixed table holds the names
 * and titles, and registration walks it and looks each name up in a second table of actions, so
 * the name string is the only link between the two. Actions run later, on key release, and read
 * the last site and the dump state at that moment, not at registration.
 */
#include "app/shell/ShellShortcuts.h"

#include "app/api/InternalAPIServer.h"
#include "app/foundation/AppState.h"
#include "app/mail/PersistenceController.h"
#include "app/foundation/PlixConfig.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/launchers/Terminal.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/shortcuts/GlobalShortcuts.h"
#include "app/shell/Logging.h"

namespace plix {

using platform::shortcuts::GlobalShortcuts;

const QList<ShellShortcut>& shellShortcuts() {
    // Built on the first call and kept until the program ends, so callers may hold the returned
    // reference.
    static const QList<ShellShortcut> all{
        {QStringLiteral("openLastSiteInMarrowby"),
         QStringLiteral("Open the Last Visited Site Path in Gondal/Marrowby")},
        {QStringLiteral("openLastSiteInTerminal"), QStringLiteral("Open the Last Visited Site Path in Your Terminal")},
        {QStringLiteral("showSites"), QStringLiteral("Open Sites List")},
        {QStringLiteral("toggleDumps"), QStringLiteral("Toggle Runtime Context")},
        {QStringLiteral("clearDumps"), QStringLiteral("Clear Insights")},
        {QStringLiteral("openDumps"), QStringLiteral("Open Insights")},
        {QStringLiteral("openMails"), QStringLiteral("Open Mails")},
        {QStringLiteral("createSite"), QStringLiteral("Create New Site")},
    };
    return all;
}

void registerShellShortcuts(GlobalShortcuts& shortcuts, AppDelegate& delegate, InternalAPIServer& internalApi) {
    AppDelegate* shell = &delegate;
    const QHash<QString, std::function<void()>> actions{
        {QStringLiteral("openLastSiteInMarrowby"),
         [] {
             // The scratchpad check asks the desktop, which runs a program: not on the main thread.
             if (const auto site = PlixConfig::load().lastSite)
                 platform::dispatch::globalAsync([site = *site] { Marrowby::open(site); });
         }},
        {QStringLiteral("openLastSiteInTerminal"),
         [] {
             // With no last site recorded the key press does nothing.
             if (const auto site = PlixConfig::load().lastSite) Terminal::open(*site);
         }},
        {QStringLiteral("showSites"), [shell] { shell->showSitesWindow(true, false); }},
        {QStringLiteral("toggleDumps"),
         [] {
             AppState& state = AppState::shared();
             state.setInterceptDumps(!state.interceptDumps());
         }},
        {QStringLiteral("clearDumps"),
         [&internalApi] {
             PersistenceController::shared().deleteAllEntities(QStringLiteral("CDDump"));
             internalApi.clearAll();
             internalApi.payloads().setStoredPayloads({});
         }},
        {QStringLiteral("openDumps"), [shell] { shell->showDumpsWindow(true); }},
        {QStringLiteral("openMails"), [shell] { shell->showMails(); }},
        {QStringLiteral("createSite"), [shell] { shell->showSiteWizard(std::nullopt, std::nullopt); }},
    };
    for (const ShellShortcut& shortcut : shellShortcuts()) {
        // A name without an entry in the actions gives an empty function here, and calling that
        // throws std::bad_function_call on the key press, not at registration. A shortcut added to
        // one table needs the same spelling in the other.
        const auto action = actions.value(shortcut.name);
        // Name and action are captured as copies because the table of actions ends with this
        // function, while the handler stays registered.
        shortcuts.onKeyUp(shortcut.name, [name = shortcut.name, action] {
            qCInfo(lcShell).noquote() << QStringLiteral("[shortcut] ") + name;
            action();
        });
    }
}

}  // namespace plix

#include "app/shell/ShellShortcuts.h"

#include <QHBoxLayout>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QSignalBlocker>
#include <QToolButton>

#include "app/api/InternalAPIServer.h"
#include "app/foundation/AppState.h"
#include "app/foundation/PersistenceController.h"
#include "app/foundation/PlixConfig.h"
#include "app/foundation/ResourceFiles.h"
#include "app/settings/SettingsPageComponents.h"
#include "app/settings/SettingsPageView.h"
#include "app/settings/SettingsSearchHighlighter.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/Terminal.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/shortcuts/GlobalShortcuts.h"

namespace plix {

using platform::shortcuts::Facility;
using platform::shortcuts::GlobalShortcuts;

const QList<ShellShortcut>& shellShortcuts() {
    static const QList<ShellShortcut> all{
        {QStringLiteral("openLastSiteInMarrowby"), QStringLiteral("Open the Last Visited Site Path in Gondal/Marrowby")},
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

void registerShellShortcuts(GlobalShortcuts& shortcuts, AppDelegate& delegate) {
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
             if (const auto site = PlixConfig::load().lastSite) Terminal::open(*site);
         }},
        {QStringLiteral("showSites"), [shell] { shell->showSitesWindow(true, false); }},
        {QStringLiteral("toggleDumps"),
         [] {
             AppState& state = AppState::shared();
             state.setInterceptDumps(!state.interceptDumps());
         }},
        {QStringLiteral("clearDumps"),
         [] {
             PersistenceController::shared().deleteAllEntities(QStringLiteral("CDDump"));
             InternalAPIServer::shared().clearAll();
             InternalAPIServer::shared().setStoredPayloads({});
         }},
        {QStringLiteral("openDumps"), [shell] { shell->showDumpsWindow(true); }},
        {QStringLiteral("openMails"), [shell] { shell->showMails(); }},
        {QStringLiteral("createSite"), [shell] { shell->showSiteWizard(std::nullopt, std::nullopt); }},
    };
    for (const ShellShortcut& shortcut : shellShortcuts()) {
        const auto action = actions.value(shortcut.name);
        shortcuts.onKeyUp(shortcut.name, [name = shortcut.name, action] {
            printLine(QStringLiteral("[shortcut] ") + name);
            action();
        });
    }
}

namespace {

// One shortcut: its title, the recorder and a button that forgets the combination.
QWidget* shortcutRow(GlobalShortcuts& shortcuts, const ShellShortcut& shortcut) {
    auto* recorder = new QKeySequenceEdit;
    recorder->setObjectName(shortcut.name);
    recorder->setKeySequence(shortcuts.shortcut(shortcut.name).value_or(QKeySequence()));
    auto* clear = new QToolButton;
    clear->setObjectName(shortcut.name + QStringLiteral("Clear"));
    clear->setText(QStringLiteral("Clear"));
    auto* controls = new QWidget;
    auto* layout = new QHBoxLayout(controls);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(recorder);
    layout->addWidget(clear);
    auto* note = new QLabel;
    note->setObjectName(shortcut.name + QStringLiteral("Note"));
    note->setVisible(false);
    layout->addWidget(note);
    // The first combination typed is the shortcut: the recorder stops there.
    QObject::connect(recorder, &QKeySequenceEdit::keySequenceChanged, recorder,
                     [&shortcuts, recorder, note, name = shortcut.name](const QKeySequence& typed) {
                         if (typed.isEmpty()) return;
                         const QKeySequence first(typed[0]);
                         const bool taken = shortcuts.setShortcut(name, first);
                         // A plain key would be taken from typing everywhere.
                         note->setText(taken ? QString() : QStringLiteral("Add Ctrl, Alt or Super"));
                         note->setVisible(!taken);
                         const QKeySequence kept = shortcuts.shortcut(name).value_or(QKeySequence());
                         if (typed != kept) {
                             const QSignalBlocker quiet(recorder);
                             recorder->setKeySequence(kept);
                         }
                         recorder->clearFocus();
                     });
    QObject::connect(clear, &QToolButton::clicked, recorder, [&shortcuts, recorder, note, name = shortcut.name] {
        recorder->clear();
        note->setVisible(false);
        shortcuts.setShortcut(name, QKeySequence());
    });
    return new SettingsHorizontalRow(new QLabel(shortcut.title), std::nullopt, controls);
}

}  // namespace

QWidget* makeShortcutsPage(GlobalShortcuts& shortcuts) {
    QList<QWidget*> rows;
    for (const ShellShortcut& shortcut : shellShortcuts()) {
        if (!rows.isEmpty()) rows << new SettingsDivider;
        rows << shortcutRow(shortcuts, shortcut);
    }
    QList<QWidget*> content;
    if (shortcuts.facility() == Facility::none) {
        auto* unavailable = new QLabel(QStringLiteral(
            "This desktop offers no global shortcuts: they need an X11 session or a desktop portal with global shortcuts. "
            "Recorded shortcuts act once one is there."));
        unavailable->setObjectName(QStringLiteral("shortcutsUnavailable"));
        unavailable->setWordWrap(true);
        content << unavailable;
    } else if (shortcuts.facility() == Facility::portal) {
        auto* portal = new QLabel(QStringLiteral("Your desktop may ask to confirm a recorded shortcut or offer another one."));
        portal->setObjectName(QStringLiteral("shortcutsPortal"));
        portal->setWordWrap(true);
        content << portal;
    }
    content << new SettingsSearchAnchorModifier(SettingsSearchAnchor::shortcutsTable, new SettingsSectionPanel(rows));
    auto* page = new SettingsPageView(content, nullptr, QStringLiteral("Shortcuts"), QStringLiteral("shortcuts"),
                                      SettingsNavigationLocation{QStringLiteral("shortcuts"), {}, {}, {}});
    page->setObjectName(QStringLiteral("ShortcutsSettingsScreen"));
    return page;
}

SettingsPane makeShortcutsSettingsPane(GlobalShortcuts& shortcuts) {
    SettingsPane pane;
    for (const SettingsPane& known : settingsPanes())
        if (known.identifier == QLatin1String("shortcuts")) pane = known;
    pane.content = [&shortcuts] { return makeShortcutsPage(shortcuts); };
    return pane;
}

}  // namespace plix

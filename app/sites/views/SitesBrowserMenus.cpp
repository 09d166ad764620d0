/*
 * The menus are filled from the model's state at the moment they are built, and each item carries
 * a lambda that changes the model or opens a sheet when chosen. addSiteCommands starts with the
 * entries of addViewOptions and ends with an item that runs deleteSite. Because the check marks
 * are not updated afterwards, a menu has to be built anew each time it is shown. menuOutline walks
 * a finished menu, submenus included, and writes it out as text.
 */
#include "app/sites/views/SitesBrowserMenus.h"

#include "app/foundation/Analytics.h"
#include "app/foundation/AppState.h"
#include "app/sites/browser/SitesViewModel.h"
#include "app/sites/TessikSite.h"
#include "app/sites/browser/SiteGroupEditing.h"
#include "app/sites/browser/SitesBrowserModel.h"
#include "app/sites/views/SiteGroupSheets.h"

namespace plix {

void addViewOptions(QMenu& menu, SitesBrowserModel& model) {
    QMenu* sortBy = menu.addMenu(QStringLiteral("Sort By"));
    const SitesSortOrder current = model.sortOrder();
    const QList<QList<SitesSortOrder>> groups = sortMenuGroups();
    for (qsizetype g = 0; g < groups.size(); ++g) {
        if (g > 0) sortBy->addSeparator();
        for (const SitesSortOrder order : groups[g]) {
            QAction* item = sortBy->addAction(title(order));
            item->setData(rawValue(order));
            item->setCheckable(true);
            item->setChecked(order == current);
            // The model is captured by reference and is also the connection's context, so the
            // connection ends with the model and the lambda cannot outlive it.
            QObject::connect(item, &QAction::triggered, &model, [&model, order] { model.setSortOrder(order); });
        }
    }
    menu.addSeparator();
    QAction* links = menu.addAction(QStringLiteral("Show Linked Applications"));
    links->setCheckable(true);
    links->setChecked(model.showLinkedApplications());
    // Outside list mode the item is greyed but still shows its check mark.
    links->setEnabled(model.displayMode() == SitesDisplayMode::list);
    QObject::connect(links, &QAction::triggered, &model,
                     [&model] { model.setShowLinkedApplications(!model.showLinkedApplications()); });
    QAction* withoutDriver = menu.addAction(QStringLiteral("Show Sites Without Valid Driver"));
    withoutDriver->setCheckable(true);
    withoutDriver->setChecked(model.appState().showSitesWithoutDriver());
    QObject::connect(withoutDriver, &QAction::triggered, &model, [&model] {
        model.appState().setShowSitesWithoutDriver(!model.appState().showSitesWithoutDriver());
    });
}

void addSiteCommands(QMenu& menu, const std::shared_ptr<TessikSite>& site, SitesBrowserModel& model,
                     SiteGroupSheets& sheets) {
    addViewOptions(menu, model);
    menu.addSeparator();
    QObject::connect(menu.addAction(QStringLiteral("Add Alias")), &QAction::triggered, &sheets,
                     [&sheets, site] { sheets.beginAddAlias(site); });
    menu.addSeparator();
    // The group entries act on the site groupTarget picks from the parked sites, while the alias
    // and delete entries act on the clicked site itself. The check marks below must ask about the
    // same target that the toggle changes.
    const std::shared_ptr<TessikSite> target = groupTarget(model.viewModel().parkedSites(), site);
    QMenu* addTo = menu.addMenu(QStringLiteral("Add Site To"));
    QObject::connect(addTo->addAction(QStringLiteral("Create New Group…")), &QAction::triggered, &sheets,
                     [&sheets, target] { sheets.beginCreateGroup(target); });
    addTo->addSeparator();
    for (const QString& group : sortedGroupNames(model.appState().customSiteGroups())) {
        QAction* item = addTo->addAction(group);
        item->setCheckable(true);
        item->setChecked(sheets.isInGroup(target, group));
        QObject::connect(item, &QAction::triggered, &sheets,
                         [&sheets, target, group] { sheets.toggleGroupMembership(target, group); });
    }
    menu.addSeparator();
    QAction* remove = menu.addAction(site->isLinked() ? QStringLiteral("Unlink") : QStringLiteral("Delete"));
    QObject::connect(remove, &QAction::triggered, &model, [&model, site] { deleteSite(site, model); });
}

// Nothing is deleted here, only the confirmation is raised, and that only if the selection took
// hold. The click is reported in either case, as "Delete" even for a linked site.
void deleteSite(const std::shared_ptr<TessikSite>& site, SitesBrowserModel& model) {
    SitesViewModel& viewModel = model.viewModel();
    viewModel.selectSite(site);
    if (viewModel.selectedSite()) viewModel.setShowingDeleteConfirmation(true);
    AnalyticsClient::shared().capture(QStringLiteral("site_toolbar_click"),
                                      {{QStringLiteral("button"), QStringLiteral("Delete")}});
}

namespace {
// Depth first: a submenu's lines follow its own title at a deeper indent. The marks are added in a
// fixed order, so a checked and disabled item "Links" reads "(Links ✓)".
void outline(const QMenu& menu, const QString& indent, QStringList& lines) {
    for (const QAction* action : menu.actions()) {
        if (action->isSeparator()) {
            lines << indent + u'-';
            continue;
        }
        QString line = indent + action->text();
        if (action->menu()) line += u'>';
        if (action->isChecked()) line += QStringLiteral(" ✓");
        // The indent is taken off and put back so that the parenthesis opens after it: "  Links"
        // becomes "  (Links)".
        if (!action->isEnabled()) line = indent + u'(' + line.mid(indent.size()) + u')';
        lines << line;
        if (const QMenu* sub = action->menu()) outline(*sub, indent + QStringLiteral("  "), lines);
    }
}
}  // namespace

QStringList menuOutline(const QMenu& menu) {
    QStringList lines;
    outline(menu, {}, lines);
    return lines;
}

}  // namespace plix

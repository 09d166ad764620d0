#pragma once
// The sites browser's menus: the view options (sort order, linked sites in list mode, sites without a valid
// driver), which the background of the list, every card and row and the toolbar's View Options show; and a site's
// own commands (Add Alias, Add Site To, Unlink or Delete). Items act when chosen; the menus keep no state.
#include <QMenu>

#include <memory>

namespace plix {

class SiteGroupSheets;
class SitesBrowserModel;
class TessikSite;

// Appends "Sort By", a divider, "Show Linked Applications" and "Show Sites Without Valid Driver".
void addViewOptions(QMenu& menu, SitesBrowserModel& model);
// Appends the view options and the site's commands.
void addSiteCommands(QMenu& menu, const std::shared_ptr<TessikSite>& site, SitesBrowserModel& model,
                     SiteGroupSheets& sheets);
// Selects the site (without the inspector) and asks whether to delete or unlink it.
void deleteSite(const std::shared_ptr<TessikSite>& site, SitesBrowserModel& model);

// The menu's entries in order as text: a submenu as "Title>" followed by its entries indented by two spaces, a
// divider "-", a checked item with " ✓" after it, a disabled one in parentheses. For tests and the report.
QStringList menuOutline(const QMenu& menu);

}  // namespace plix

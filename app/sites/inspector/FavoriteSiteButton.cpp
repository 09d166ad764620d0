/*
 * Shows and flips whether a site's path is in the custom group "Favorites". toggleFavorite only
 * stores new groups in AppState; the star itself is redrawn by refresh when
 * customSiteGroupsChanged or parkedSitesChanged arrives. The parked sites matter because
 * favoriteTarget, on which the lookup and the toggle both rest, searches them anew on each call.
 */
#include "app/sites/inspector/FavoriteSiteButton.h"

#include "app/foundation/AppState.h"
#include "app/sites/browser/SitesViewModel.h"
#include "app/sites/TessikSite.h"
#include "platform/ui/NamedColor.h"
#include "platform/ui/Symbols.h"

namespace plix {

namespace {
const QString favorites = QStringLiteral("Favorites");
}

FavoriteSiteButton::FavoriteSiteButton(std::shared_ptr<TessikSite> site, AppState& appState, SitesViewModel& viewModel,
                                       QWidget* parent)
    : QToolButton(parent), site_(std::move(site)), appState_(appState), viewModel_(viewModel) {
    setAutoRaise(true);
    setIconSize(QSize(14, 14));
    connect(this, &QToolButton::clicked, this, &FavoriteSiteButton::toggleFavorite);
    connect(&appState_, &AppState::customSiteGroupsChanged, this, &FavoriteSiteButton::refresh);
    connect(&viewModel_, &SitesViewModel::parkedSitesChanged, this, &FavoriteSiteButton::refresh);
    refresh();
}

std::shared_ptr<TessikSite> FavoriteSiteButton::favoriteTarget() const {
    const QString id = site_->id();
    for (const auto& parked : viewModel_.parkedSites())
        for (const auto& link : parked->links())
            if (link->id() == id) return parked;
    return site_;
}

// A missing group simply means "not a favourite"; constFind does not create it.
bool FavoriteSiteButton::isFavorite() const {
    const SiteGroups groups = appState_.customSiteGroups();
    const auto found = groups.constFind(favorites);
    return found != groups.cend() && found->contains(favoriteTarget()->path());
}

void FavoriteSiteButton::toggleFavorite() {
    // The state is read first and the edit is made on a local copy stored once at the end, so
    // listeners never see the site removed but not yet added.
    const bool wasFavorite = isFavorite();
    const QString target = favoriteTarget()->path();
    const QString own = site_->path();
    SiteGroups groups = appState_.customSiteGroups();
    // The site's own path goes as well as the target's. If a linked site's path is in "Work" and
    // its parked site is in no group, a click clears "Work" of it and puts the parked site's path
    // into "Favorites". For other sites both paths are the same and the second removal finds
    // nothing.
    for (QStringList& members : groups) {
        members.removeAll(target);
        members.removeAll(own);
    }
    // Taking a favourite out is stored too: the groups without it are the new groups.
    if (!wasFavorite) groups[favorites].append(target);
    appState_.setCustomSiteGroups(groups);
}

void FavoriteSiteButton::refresh() {
    const bool favorite = isFavorite();
    const QColor color = favorite ? platform::ui::systemColor(QStringLiteral("yellow"))->color
                                  : palette().color(QPalette::PlaceholderText);
    setIcon(QIcon(platform::ui::symbolPixmap(systemImage(), 14, color, devicePixelRatioF())));
    const QString help = favorite ? QStringLiteral("Remove from Favorites") : QStringLiteral("Add to Favorites");
    setToolTip(help);
    setAccessibleName(help);
}

}  // namespace plix

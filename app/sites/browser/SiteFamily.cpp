/*
 * Builds the family of one site from the search, the display mode and the expanded ids, and maps
 * the display mode to and from its stored text.
 */
#include "app/sites/browser/SiteFamily.h"

#include "app/sites/browser/SitesViewModel.h"

namespace plix {

SitesDisplayMode sitesDisplayModeFromRaw(const QString& raw) {
    return raw == QLatin1String("list") ? SitesDisplayMode::list : SitesDisplayMode::grid;
}

QString rawValue(SitesDisplayMode mode) {
    return mode == SitesDisplayMode::list ? QStringLiteral("list") : QStringLiteral("grid");
}

QString SiteFamily::id() const { return parent->id(); }

SiteFamily family(const std::shared_ptr<TessikSite>& site, const SiteFamilyInputs& inputs) {
    const bool searching = !SitesViewModel::normalizedSearchText(inputs.viewModel.searchText()).isEmpty();
    const bool parentMatches = searching && inputs.viewModel.matchesSearch(*site);
    SiteFamily result{site, {}, false, false};
    // A parent that matches by itself keeps all its links; one found only through a link carries
    // just the matching links.
    if (!searching || parentMatches) {
        result.linkedSites = site->links();
    } else {
        for (const auto& link : site->links())
            if (inputs.viewModel.matchesSearch(*link)) result.linkedSites << link;
    }
    sortSites(result.linkedSites, inputs.sortOrder);
    const bool list = inputs.displayMode == SitesDisplayMode::list;
    result.showsLinkedSites =
        list && (inputs.showLinkedApplications || searching || inputs.expandedSiteIDs.contains(site->id()));
    // The toggle is offered only where it changes something: the switch or a search already opens
    // the links, and an empty family has none to open.
    result.allowsLinkedSiteToggle =
        list && !inputs.showLinkedApplications && !searching && !result.linkedSites.isEmpty();
    return result;
}

}  // namespace plix

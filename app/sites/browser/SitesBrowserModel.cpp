/*
 * Computes what the sites browser shows and reacts to its input. Filtered sites from the view
 * model and stored groups from AppState are combined into sections of families, and those are
 * flattened into the order that arrow keys and type-ahead walk. Nothing of this is cached: each
 * call of sections() reads the current state, and contentChanged tells the views to ask again. The
 * selection lives in the view model, so every move of it goes through selectSite. Before rows of
 * links disappear from the list, the selection is moved from a link to its parent, so that it
 * stays on a visible row.
 */
#include "app/sites/browser/SitesBrowserModel.h"

#include <QCollator>
#include <QDesktopServices>

#include "app/foundation/Analytics.h"
#include "app/foundation/AppState.h"
#include "app/sites/SiteTexts.h"
#include "app/sites/browser/SitesViewModel.h"
#include "app/sites/TessikSite.h"
#include "app/sites/AgentActivityStore.h"
#include "platform/defaults/UserDefaults.h"

namespace plix {

namespace {
const QString displayModeKey = QStringLiteral("sites_display_mode");
const QString sortOrderKey = QStringLiteral("sites_sort_order");
const QString showLinksKey = QStringLiteral("sites_show_links");
const QString favorites = QStringLiteral("Favorites");

std::optional<QUrl> validUrl(const QString& text) {
    QUrl url(text, QUrl::StrictMode);
    // A bare "blog.test" is a valid relative URL to QUrl, so the scheme is demanded as well.
    if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
    return url;
}
}  // namespace

bool matchesSearchText(const QString& text, const QString& query) {
    const QString q = SitesViewModel::normalizedSearchText(query);
    // Every text contains the empty string, so without the first test a blank query would match
    // everything.
    return !q.isEmpty() && SitesViewModel::normalizedSearchText(text).contains(q);
}

void openSiteInBrowser(const TessikSite& site) {
    const auto url = validUrl(site.url());
    if (!url) return;
    QDesktopServices::openUrl(*url);
    AnalyticsClient::shared().capture(QStringLiteral("general_site_click"),
                                      {{QStringLiteral("button"), QStringLiteral("URL")}});
}

SitesBrowserModel::SitesBrowserModel(Environment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)) {
    // Calling an empty std::function throws, so both hooks are filled here, before any action can
    // use them.
    if (!env_.openUrl) env_.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    if (!env_.track)
        env_.track = [](const QString& event, const QMap<QString, QString>& properties) {
            AnalyticsClient::shared().capture(event, properties);
        };
    auto& vm = env_.viewModel;
    connect(&vm, &SitesViewModel::parkedSitesChanged, this, &SitesBrowserModel::contentChanged);
    connect(&vm, &SitesViewModel::loadingChanged, this, &SitesBrowserModel::contentChanged);
    // The selection is corrected first, so that views rebuilding on contentChanged already find it
    // on a row that is still shown.
    connect(&vm, &SitesViewModel::searchTextChanged, this, [this](const QString& text) {
        searchTextDidChange(text);
        emit contentChanged();
    });
    connect(&vm, &SitesViewModel::selectedSiteChanged, this, &SitesBrowserModel::selectionChanged);
    connect(&env_.appState, &AppState::customSiteGroupsChanged, this, &SitesBrowserModel::contentChanged);
    connect(&env_.appState, &AppState::collapsedSiteGroupsChanged, this, &SitesBrowserModel::contentChanged);
    // sections() reads neither the Studio switch nor the Node version; these two connections only
    // make the views rebuild.
    connect(&env_.appState, &AppState::studioEnabledChanged, this, &SitesBrowserModel::contentChanged);
    connect(&env_.appState, &AppState::defaultNodeVersionChanged, this, &SitesBrowserModel::contentChanged);
    connect(&env_.agentActivity, &AgentActivityStore::busySitesChanged, this, &SitesBrowserModel::selectionChanged);
}

// --- User defaults -------------------------------------------------------------------------------------------

SitesDisplayMode SitesBrowserModel::displayMode() const {
    return sitesDisplayModeFromRaw(env_.defaults.string(displayModeKey).value_or(QStringLiteral("grid")));
}

void SitesBrowserModel::setDisplayMode(SitesDisplayMode mode) {
    // The stored text is compared, not displayMode(): with nothing stored, choosing grid is still
    // written although grid is the fallback.
    if (env_.defaults.string(displayModeKey) == rawValue(mode)) return;
    env_.defaults.set(displayModeKey, rawValue(mode));
    emit displayModeChanged();
    emit viewOptionsChanged();
    emit contentChanged();
}

SitesSortOrder SitesBrowserModel::sortOrder() const {
    return sitesSortOrderFromRaw(env_.defaults.string(sortOrderKey).value_or(QStringLiteral("none")));
}

void SitesBrowserModel::setSortOrder(SitesSortOrder order) {
    if (env_.defaults.string(sortOrderKey) == rawValue(order)) return;
    env_.defaults.set(sortOrderKey, rawValue(order));
    emit viewOptionsChanged();
    emit contentChanged();
}

bool SitesBrowserModel::showLinkedApplications() const {
    const QVariant stored = env_.defaults.object(showLinksKey);
    // A missing value, or one that is not a bool, counts as on.
    return stored.typeId() == QMetaType::Bool ? stored.toBool() : true;
}

void SitesBrowserModel::setShowLinkedApplications(bool on) {
    if (showLinkedApplications() == on && env_.defaults.contains(showLinksKey)) return;
    env_.defaults.set(showLinksKey, on);
    // Runs after the new value is stored and before the signals, so that listeners see the
    // expanded set and the selection already adjusted.
    showLinkedApplicationsDidChange(on);
    emit viewOptionsChanged();
    emit contentChanged();
}

// Only the list hides links, so the grid needs no adjustment. Switching on forgets the families
// opened by hand, since all links show anyway; switching off moves the selection from a link to
// its parent.
void SitesBrowserModel::showLinkedApplicationsDidChange(bool on) {
    if (displayMode() != SitesDisplayMode::list) return;
    if (on) {
        expandedSiteIDs_.clear();
        return;
    }
    const auto& selected = env_.viewModel.selectedSite();
    if (!selected) return;
    for (const auto& parked : env_.viewModel.parkedSites()) {
        for (const auto& link : parked->links()) {
            if (link->id() == selected->id()) return selectSite(parked);
        }
    }
}

// A search shows matching links even of collapsed families. Once the text is empty or blank those
// rows go away, so a selected link hands the selection to its parent, unless that family was
// expanded by hand. With the linked-sites switch on, the links stay and nothing has to move.
void SitesBrowserModel::searchTextDidChange(const QString& text) {
    if (displayMode() != SitesDisplayMode::list || showLinkedApplications()) return;
    const auto& selected = env_.viewModel.selectedSite();
    if (!text.trimmed().isEmpty() || !selected) return;
    for (const auto& parked : env_.viewModel.parkedSites()) {
        for (const auto& link : parked->links()) {
            if (link->id() != selected->id()) continue;
            if (!expandedSiteIDs_.contains(parked->id())) selectSite(parked);
            return;
        }
    }
}

// --- View state ----------------------------------------------------------------------------------------------

void SitesBrowserModel::setListFocused(bool focused) {
    if (listFocused_ == focused) return;
    listFocused_ = focused;
    emit listFocusedChanged(focused);
}

void SitesBrowserModel::setGridContentWidth(double width) {
    if (gridContentWidth_ == width) return;
    const double before = gridAvailableWidth();
    gridContentWidth_ = width;
    // Widths up to 44 all give 0, so going from 20 to 40 emits nothing, while 692 gives 648 and is
    // announced.
    if (gridAvailableWidth() != before) emit gridAvailableWidthChanged(gridAvailableWidth());
}

double SitesBrowserModel::gridAvailableWidth() const { return std::max(0.0, gridContentWidth_ - 44); }

void SitesBrowserModel::setScrollTarget(const QString& id) {
    scrollTargetSiteID_ = id;
    // Emitted even when the id is the same as before, so that a repeated jump to one site can
    // scroll to it again.
    emit scrollTargetChanged(id);
}

// --- Sections ------------------------------------------------------------------------------------------------

bool SitesBrowserModel::isSearching() const {
    return !SitesViewModel::normalizedSearchText(env_.viewModel.searchText()).isEmpty();
}

// Builds the sections in the order Favorites, other groups by name, ungrouped sites. Groups
// without a site that passes the filter are left out, although they stay stored.
QList<SiteGroupSection> SitesBrowserModel::sections() const {
    const auto filtered = env_.viewModel.filteredSites();
    const SiteGroups groups = env_.appState.customSiteGroups();
    QSet<QString> grouped;
    // Collected from the stored paths and not from the sections made below, so a site in any group
    // never also appears as ungrouped.
    for (const QStringList& paths : groups) grouped.unite(QSet<QString>(paths.cbegin(), paths.cend()));

    QList<std::pair<QString, SitesViewModel::Sites>> raw;
    auto collect = [&filtered](const QStringList& paths) {
        const QSet<QString> members(paths.cbegin(), paths.cend());
        SitesViewModel::Sites sites;
        // Walking the filtered sites keeps their order and drops stored paths that no longer have
        // a site. A path stored in two groups appears in both sections.
        for (const auto& site : filtered)
            if (members.contains(site->path())) sites << site;
        return sites;
    };
    if (groups.contains(favorites)) {
        if (auto sites = collect(groups.value(favorites)); !sites.isEmpty()) raw.append({favorites, sites});
    }
    QStringList names = groups.keys();
    names.removeAll(favorites);
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Names differing only in case compare equal, and the stable sort leaves them in the order of
    // the keys.
    std::stable_sort(names.begin(), names.end(),
                     [&collator](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    for (const QString& name : names) {
        if (auto sites = collect(groups.value(name)); !sites.isEmpty()) raw.append({name, sites});
    }
    SitesViewModel::Sites ungrouped;
    for (const auto& site : filtered)
        if (!grouped.contains(site->path())) ungrouped << site;
    if (!ungrouped.isEmpty()) raw.append({QStringLiteral("Ungrouped"), ungrouped});

    const bool searching = isSearching();
    const QSet<QString> collapsed = env_.appState.collapsedSiteGroups();
    // Mode, switch and sort order are read once for all families. The struct refers to the view
    // model and the expanded set instead of copying them, so it must not outlive this call.
    const SiteFamilyInputs inputs{env_.viewModel, displayMode(), showLinkedApplications(), expandedSiteIDs_,
                                  sortOrder()};
    QList<SiteGroupSection> result;
    for (auto& [name, sites] : raw) {
        sortSites(sites, inputs.sortOrder);
        // A search opens every section without touching the stored collapsed set, so the earlier
        // state returns when the search ends.
        SiteGroupSection section{name, {}, searching || !collapsed.contains(name)};
        for (const auto& site : sites) section.families << family(site, inputs);
        result << section;
    }
    return result;
}

QList<std::shared_ptr<TessikSite>> SitesBrowserModel::navigationOrder() const { return navigationOrder(sections()); }

// Has to match the rows on screen, or the keys would select hidden sites. family() leaves
// showsLinkedSites false in the grid, where the links belong to the parent's card, so grid mode is
// tested separately.
QList<std::shared_ptr<TessikSite>> SitesBrowserModel::navigationOrder(const QList<SiteGroupSection>& sections) const {
    const bool grid = displayMode() == SitesDisplayMode::grid;
    QList<std::shared_ptr<TessikSite>> order;
    for (const auto& section : sections) {
        if (!section.isExpanded) continue;
        for (const auto& family : section.families) {
            order << family.parent;
            if (grid || family.showsLinkedSites) order << family.linkedSites;
        }
    }
    return order;
}

bool SitesBrowserModel::isAgentRunning(const TessikSite& site) const {
    // Both sides must use the bare lower-case name: "Blog.test" is looked up as "blog".
    return env_.agentActivity.busySites().contains(siteName(site.site()));
}

bool SitesBrowserModel::isSelected(const TessikSite& site) const {
    const auto& selected = env_.viewModel.selectedSite();
    return selected && selected->id() == site.id();
}

// --- Actions -------------------------------------------------------------------------------------------------

void SitesBrowserModel::selectSite(const std::shared_ptr<TessikSite>& site) { env_.viewModel.openInspector(site); }

std::optional<QUrl> SitesBrowserModel::openURL(const TessikSite& site, bool studioEnabled, const QString& from) {
    QString text = site.url();
    if (studioEnabled) {
        if (text.endsWith(QLatin1Char('/'))) text.chop(1);
        text += QStringLiteral("/plix-studio?from=") + from;
    }
    return validUrl(text);
}

void SitesBrowserModel::openSite(const TessikSite& site) {
    const auto url = openURL(site, env_.appState.studioEnabled());
    if (!url) return;
    env_.openUrl(*url);
    env_.track(QStringLiteral("general_site_click"), {{QStringLiteral("button"), QStringLiteral("URL")}});
}

void SitesBrowserModel::toggleExpanded(const QString& groupName) {
    QSet<QString> collapsed = env_.appState.collapsedSiteGroups();
    // remove() returns false when the name was not in the set, which means the section was open
    // and is now to be collapsed.
    if (!collapsed.remove(groupName)) collapsed.insert(groupName);
    env_.appState.setCollapsedSiteGroups(collapsed);
}

void SitesBrowserModel::toggleLinkedSites(const SiteFamily& family) {
    const QString id = family.parent->id();
    if (expandedSiteIDs_.contains(id)) {
        const auto& selected = env_.viewModel.selectedSite();
        // Closing the family removes its link rows, so a selection on one of them goes to the
        // parent first.
        if (selected && std::any_of(family.linkedSites.cbegin(), family.linkedSites.cend(),
                                    [&selected](const auto& s) { return s->id() == selected->id(); }))
            selectSite(family.parent);
        expandedSiteIDs_.remove(id);
    } else {
        expandedSiteIDs_.insert(id);
    }
    emit contentChanged();
}

void SitesBrowserModel::moveSelection(int step) {
    const auto order = navigationOrder();
    if (order.isEmpty()) return;
    // Starting point when nothing is selected or the selected site is not in the order, for
    // example in a collapsed section: Down takes the first site, Up the last.
    qsizetype next = step > 0 ? 0 : order.size() - 1;
    if (const auto& selected = env_.viewModel.selectedSite()) {
        for (qsizetype i = 0; i < order.size(); ++i) {
            if (order[i]->id() != selected->id()) continue;
            // Stops at the ends without wrapping: with 5 sites, Down on index 4 stays at 4.
            next = std::clamp<qsizetype>(i + step, 0, order.size() - 1);
            break;
        }
    }
    selectSite(order[next]);
    setScrollTarget(order[next]->id());
}

// Searches from the top each time, not from the selection, and takes the first site whose name or
// scheme-less URL starts with the buffer. Without a match, selection and buffer stay as they are.
void SitesBrowserModel::typeAheadJump() {
    const QString query = SitesViewModel::normalizedSearchText(typeAheadBuffer_);
    if (query.isEmpty()) return;
    for (const auto& site : navigationOrder()) {
        if (SitesViewModel::normalizedSearchText(site->site()).startsWith(query) ||
            SitesViewModel::normalizedSearchText(urlWithoutScheme(*site)).startsWith(query)) {
            selectSite(site);
            setScrollTarget(site->id());
            return;
        }
    }
}

void SitesBrowserModel::addTypeAhead(const QString& character) {
    const QDateTime now = env_.now();
    // Typing "b" and 400 ms later "l" searches "bl"; after 1001 ms it searches "l" alone. The
    // first key finds an invalid time and also starts afresh.
    if (!lastTypeAheadAt_.isValid() || lastTypeAheadAt_.msecsTo(now) > 1000) typeAheadBuffer_.clear();
    typeAheadBuffer_ += character;
    lastTypeAheadAt_ = now;
    typeAheadJump();
}

bool SitesBrowserModel::handleKey(int key, Qt::KeyboardModifiers modifiers, const QString& text) {
    if (!listFocused_) return false;
    // Shift and the keypad modifier are not in the mask, so capitals and the keypad's Enter still
    // get through.
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    const auto& selected = env_.viewModel.selectedSite();
    switch (key) {
    case Qt::Key_Down: moveSelection(+1); return true;
    case Qt::Key_Up: moveSelection(-1); return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!selected) return false;
        openSite(*selected);
        return true;
    case Qt::Key_Backspace:
        // With nothing typed the key is left to others; otherwise the shortened text is searched
        // again, which may move the selection back up.
        if (typeAheadBuffer_.isEmpty()) return false;
        typeAheadBuffer_.chop(1);
        typeAheadJump();
        return true;
    case Qt::Key_Escape: typeAheadBuffer_.clear(); return true;
    default: break;
    }
    // The control character U+0003 counts as Enter when the key code did not say so; the check
    // below would reject it.
    if (text == QString(QChar(0x0003))) {
        if (!selected) return false;
        openSite(*selected);
        return true;
    }
    // One character (one scalar) that is neither a control character nor white space.
    const auto scalars = text.toUcs4();
    // Counting code points and not UTF-16 units lets a character outside the basic plane through
    // as one. Longer text and spaces return false.
    if (scalars.size() == 1) {
        const char32_t c = scalars.first();
        if (QChar::category(c) != QChar::Other_Control && !QChar::isSpace(c)) {
            addTypeAhead(text);
            return true;
        }
    }
    return false;
}

}  // namespace plix

/*
 * Holds the state behind the sites browser: the listed sites with their search keys, the
 * selection, the inspector, the composer and the build it has running. Folder watches, finished
 * builds, removals and notification clicks all lead to reloadSites, which gathers and filters
 * sites on background threads and hands the result to applyListing on the main thread. Generation
 * numbers keep a slow, older listing from replacing a newer one. Outside work goes through the
 * functions in Environment, some of which run on worker threads. Blocks sent back to the main
 * thread check alive_ before they touch the model.
 */
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/sites/browser/SitesViewModel.h"
#include "app/base/Paths.h"
#include "app/sites/SiteTexts.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <thread>
#include <vector>

#include "app/foundation/Analytics.h"
#include "app/foundation/AppState.h"
#include "app/base/DefaultNotificationCenter.h"
#include "app/php/records/NodeInstallation.h"
#include "app/foundation/PlixConfig.h"
#include "app/foundation/PlixNotificationCenter.h"
#include "app/base/TessikConfig.h"
#include "app/sites/TessikSiteLoader.h"
#include "app/sites/drivers/TessikDriverDetector.h"
#include "app/workspaces/WorkspaceRegistry.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/notify/UserNotificationCenter.h"
#include "app/sites/browser/Logging.h"

namespace plix {

namespace {

// The folder a site serves: a linked site's destination, else its own path.
QString servedFolder(const TessikSite& site) { return siteDisplayPath(site); }

// The slash is part of the test so that a sibling is left alone: with home /home/ann,
// /home/ann/Sites becomes ~/Sites but /home/annabel stays whole.
QString homeAbbreviated(const QString& path) {
    const QString home = QDir::homePath();
    if (path == home || path.startsWith(home + '/')) return '~' + path.mid(home.size());
    return path;
}

// Every listed site and each of its links.
SitesViewModel::Sites withLinks(const SitesViewModel::Sites& sites) {
    // A site comes right before its own links. Just one level is added; links of links are not
    // followed.
    SitesViewModel::Sites all;
    for (const auto& site : sites) {
        all << site;
        all << site->links();
    }
    return all;
}

}  // namespace

// The two lists run in parallel: searchKeys[i] belongs to sites[i]. A worker fills both and
// applyListing publishes them together.
struct SitesViewModel::Listing {
    Sites sites;
    QList<QStringList> searchKeys;
};

SitesViewModel::Environment SitesViewModel::Environment::standard() {
    Environment environment;
    environment.listSites = [] { return TessikSiteLoader().allSites(); };
    environment.workspaceSites = [] { return WorkspaceRegistry::allSites(); };
    // The app server is looked up only when no driver was found. reloadSites calls this from
    // several threads at once, each with a different site.
    environment.hasDriverOrAppServer = [](TessikSite& site) {
        if (TessikDriverDetector().detectSite(site.path(), site.site()).driver) return true;
        return site.appServerSite().has_value();
    };
    environment.showSitesWithoutDriver = [] { return AppState::shared().showSitesWithoutDriver(); };
    environment.isNvmInstalled = [] { return NodeInstallation::isNvmInstalled(); };
    environment.installedNodeVersions = [] { return NodeInstallation::nvmInstalledNodeVersions(); };
    // Without a GUI application there is no application state to ask, and the answer is no.
    environment.isApplicationActive = [] {
        return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
               QGuiApplication::applicationState() == Qt::ApplicationActive;
    };
    environment.parkedFolders = [] { return TessikConfig::load().paths; };
    // Site previews are cached by the sites window; nothing to prune until it keeps some.
    environment.pruneSnapshots = [](const Sites&) {};
    return environment;
}

// The studio is captured by reference and has to outlive both the environment and whatever it has
// queued. The build itself is copied into the queued block, since the caller's one may be gone by
// then.
SitesViewModel::Environment SitesViewModel::Environment::application(DevtoolsOrchestrator& studio) {
    Environment environment = standard();
    environment.startPromptBuild = [&studio](const PromptBuildStart& build) {
        studio.queue().async([&studio, build] {
            studio.startPromptBuild(build.host, build.prompt, build.agent, build.model, build.page);
        });
    };
    return environment;
}

// Kept out of the constructor, so a model reacts to the application only after this call. It also
// turns on the folder watching that later reloads then keep up to date.
void SitesViewModel::followApplication() {
    connect(&AppState::shared(), &AppState::sitesReloadWanted, this, [this] { reloadSites(false, false); });
    connect(&PlixNotificationCenter::shared(), &PlixNotificationCenter::createdSiteClicked, this,
            &SitesViewModel::showCreatedSite);
    // From here on a posted "OpenSiteWizard" opens the composer.
    observeSiteWizardRequests();
    watchParkedFolders();
}

SitesViewModel::SitesViewModel(Environment environment, QObject* parent)
    : QObject(parent),
      environment_(std::move(environment)),
      composerWizard_(new WizardViewModel(
          [this](const PromptBuildStart& build) {
              // The hook is looked up when a build starts, not when the wizard is made. An
              // environment without one, such as the plain standard() one, simply starts no prompt
              // build.
              if (environment_.startPromptBuild) environment_.startPromptBuild(build);
          },
          this)) {
    checkNvm();
}

SitesViewModel::~SitesViewModel() {
    *alive_ = false;
    // The flag set above, or the expired pointer once the members are gone, makes blocks still
    // waiting on the main thread return without using the model.
    disconnect(pendingBuildObserver_);
}

// --- Node versions --------------------------------------------------------------------------------------------

void SitesViewModel::checkNvm() {
    std::weak_ptr<bool> alive = alive_;
    // The functions are copied here so that the worker doesn't read environment_ from another
    // thread.
    auto isInstalled = environment_.isNvmInstalled;
    auto installed = environment_.installedNodeVersions;
    platform::dispatch::globalAsync([this, alive, isInstalled, installed] {
        const bool nvm = isInstalled && isInstalled();
        // Versions are asked for only when nvm is there; otherwise the list is empty.
        const QStringList versions = nvm && installed ? installed() : QStringList();
        platform::dispatch::mainAsync([this, alive, nvm, versions] {
            if (!alive.lock() || !*alive.lock()) return;
            if (isNvmInstalled_ != nvm) {
                isNvmInstalled_ = nvm;
                emit isNvmInstalledChanged(nvm);
            }
            if (nvm) {
                // Kept beside the published list so that a later reload can show the versions at
                // once while it reads them again. Without nvm a cached list is ignored.
                cachedNodeVersions_ = versions;
                applyNodeVersions(versions);
            } else {
                applyNodeVersions({});
            }
        });
    });
}

// Publishes the versions and ends the loading state, in that order, so whoever hears that loading
// is over already finds the new list.
void SitesViewModel::applyNodeVersions(const QStringList& versions) {
    if (nodeVersions_ != versions) {
        nodeVersions_ = versions;
        emit nodeVersionsChanged();
    }
    if (loadingNodeVersions_) {
        loadingNodeVersions_ = false;
        emit loadingNodeVersionsChanged(false);
    }
}

// --- Fields ---------------------------------------------------------------------------------------------------

void SitesViewModel::setNavigationPath(const QList<SitesRoute>& path) {
    if (navigationPath_ == path) return;
    navigationPath_ = path;
    emit navigationPathChanged();
}

void SitesViewModel::setShowingDeleteConfirmation(bool on) {
    if (showingDeleteConfirmation_ == on) return;
    showingDeleteConfirmation_ = on;
    emit showingDeleteConfirmationChanged(on);
}

void SitesViewModel::setSearchText(const QString& text) {
    if (searchText_ == text) return;
    searchText_ = text;
    // The list is filtered by the normalized text alone. Going from "Blog" to "blog " changes the
    // field but not the filter, so filteredSitesChanged stays quiet.
    const QString normalized = normalizedSearchText(text);
    emit searchTextChanged(text);
    if (normalized != normalizedSearch_) {
        normalizedSearch_ = normalized;
        emit filteredSitesChanged();
    }
}

void SitesViewModel::setLoading(bool v) {
    if (loading_ == v) return;
    loading_ = v;
    emit loadingChanged(v);
}

void SitesViewModel::setSelectedSite(std::shared_ptr<TessikSite> site) {
    if (selectedSite_ == site) return;
    selectedSite_ = std::move(site);
    emit selectedSiteChanged();
}

// Sites and keys are replaced together because filteredSites uses one index for both. The recent
// order is dropped before the signals, so a slot that asks for it gets one made from the new list.
void SitesViewModel::setParkedSites(Sites sites, QList<QStringList> keys) {
    parkedSites_ = std::move(sites);
    searchKeys_ = std::move(keys);
    recentSitesCache_.reset();
    emit parkedSitesChanged();
    emit filteredSitesChanged();
}

void SitesViewModel::setPendingBuild(std::optional<PendingBuild> build) {
    if (pendingBuild_ == build) return;
    pendingBuild_ = std::move(build);
    emit pendingBuildChanged();
}

void SitesViewModel::setHighlightedSiteName(std::optional<QString> name) {
    if (highlightedSiteName_ == name) return;
    highlightedSiteName_ = std::move(name);
    emit highlightedSiteNameChanged();
}

void SitesViewModel::setComposerPresentedValue(bool v) {
    if (composerPresented_ == v) return;
    composerPresented_ = v;
    emit composerPresentedChanged(v);
}

// A counter rather than a flag, so that two requests in a row are both seen as a change.
void SitesViewModel::requestComposerFocus() {
    ++composerFocusRequest_;
    emit composerFocusRequestChanged(composerFocusRequest_);
}

// --- Search ---------------------------------------------------------------------------------------------------

QString SitesViewModel::normalizedSearchText(const QString& text) { return foldedSearchCharacters(text).trimmed(); }

// Folds text so that a plain substring test ignores case and accents. Decomposition splits "é"
// into "e" and a combining mark, and the mark is dropped: "Café" becomes "cafe", "Straße" becomes
// "strasse".
QString SitesViewModel::foldedSearchCharacters(const QString& text) {
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString folded;
    folded.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() == QChar::Mark_NonSpacing) continue;
        // Sharp s folds to "ss" in either case form.
        if (c == QChar(0x00DF) || c == QChar(0x1E9E)) {
            folded += QStringLiteral("ss");
            continue;
        }
        folded += c;
    }
    return folded.toCaseFolded().toLower();
}

// Keys go through the same normalizing as the typed text, or contains() would miss matches. Paths
// are given both in full and with ~, so "/home/ann/Sites/blog" is also found by "~/sites".
QStringList SitesViewModel::searchKeys(const TessikSite& site) {
    const QUrl url(site.url());
    // Unicode form whatever the top-level domain (Qt keeps ACE for domains outside its list).
    const QString host = url.isValid() && !url.host().isEmpty()
                             ? QUrl::fromAce(url.host(QUrl::EncodeUnicode).toLatin1(), QUrl::IgnoreIDNWhitelist)
                             : site.url();
    const QString folder = servedFolder(site);
    QStringList keys;
    for (const QString& candidate :
         {site.site(), host, site.path(), homeAbbreviated(site.path()), folder, homeAbbreviated(folder)})
        keys << normalizedSearchText(candidate);
    return keys;
}

// A link's keys are added to those of the site it hangs under, so a search that hits just the link
// still keeps that site in the list.
QStringList SitesViewModel::searchKeysWithLinks(const TessikSite& site) {
    QStringList keys = searchKeys(site);
    for (const auto& link : site.links()) keys << searchKeys(*link);
    return keys;
}

// Tests the site's own keys, without its links. An empty search matches nothing here, while
// filteredSites takes it to mean the whole list.
bool SitesViewModel::matchesSearch(const TessikSite& site) const {
    if (normalizedSearch_.isEmpty()) return false;
    const QStringList keys = searchKeys(site);
    return std::any_of(keys.begin(), keys.end(),
                       [this](const QString& key) { return key.contains(normalizedSearch_); });
}

SitesViewModel::Sites SitesViewModel::filteredSites() const {
    if (normalizedSearch_.isEmpty()) return parkedSites_;
    Sites matching;
    for (int i = 0; i < parkedSites_.size(); ++i) {
        // These keys were made along with the listing, so typing doesn't build them again for each
        // letter.
        const QStringList& keys = searchKeys_[i];
        if (std::any_of(keys.begin(), keys.end(),
                        [this](const QString& key) { return key.contains(normalizedSearch_); }))
            matching << parkedSites_[i];
    }
    return matching;
}

// The whole order is worked out once per list and cut to the limit afterwards, so callers with
// different limits share it. A negative limit gives an empty list.
SitesViewModel::Sites SitesViewModel::recentSites(int limit) {
    if (!recentSitesCache_) recentSitesCache_ = recentSiteOrder(parkedSites_);
    return recentSitesCache_->mid(0, std::max(0, limit));
}

// --- Selection and reloads ------------------------------------------------------------------------------------

void SitesViewModel::selectSite(const std::shared_ptr<TessikSite>& site) {
    // The same id counts as already selected even if the record is a newer object. Code that wants
    // to swap in a fresh record calls setSelectedSite instead. A null site clears the selection.
    if (selectedSite_ && site && selectedSite_->id() == site->id()) return;
    setSelectedSite(site);
}

// Brings the watches in line with the configured folders: those no longer parked are dropped,
// missing ones added, the rest left running. It can therefore be called again at each reload.
// Paths are cleaned first, so "/p/" and "/p" share one watch.
void SitesViewModel::watchParkedFolders() {
    if (!environment_.parkedFolders) return;
    watchingParked_ = true;
    QSet<QString> wanted;
    for (const QString& folder : environment_.parkedFolders()) wanted << QDir::cleanPath(folder);
    for (auto it = parkedWatches_.begin(); it != parkedWatches_.end();) {
        if (wanted.contains(it->first))
            ++it;
        else
            it = parkedWatches_.erase(it);
    }
    for (const QString& folder : wanted) {
        if (parkedWatches_.contains(folder)) continue;
        // Only the parked folder's own entries are sites: what lies inside a site is not watched.
        auto watch = std::make_unique<platform::fswatch::FolderWatch>(
            folder,
            [this](const QStringList& paths) {
                bool reload = false;
                for (const QString& path : paths) {
                    const QString parent = QFileInfo(path).absolutePath();
                    // Accepts a parked folder itself or a direct entry of one. With /p parked,
                    // /p/blog counts and /p/blog/src does not.
                    if (!parkedWatches_.contains(parent) && !parkedWatches_.contains(path)) continue;
                    reload = true;
                    // A new folder is often still empty when it appears, so its inside is watched
                    // for a while to list it again as files arrive.
                    if (parkedWatches_.contains(parent) && QFileInfo(path).isDir()) watchFreshFolder(path);
                }
                // One reload for the whole batch of paths. The current list stays up meanwhile, so
                // the browser doesn't flash empty.
                if (reload) reloadSites(true, false);
            },
            std::chrono::milliseconds(200), platform::fswatch::FolderWatch::Options{.recursive = false});
        // A parked folder that does not exist (yet) is looked at again at the next reload.
        if (watch->start()) parkedWatches_.emplace(folder, std::move(watch));
    }
}

// Watches inside one folder and lists the sites again when something changes there. A folder can
// pass the driver filter only after its files are in place, which the parked folder's own watch
// wouldn't notice.
void SitesViewModel::watchFreshFolder(const QString& folder) {
    if (freshFolderWatches_.contains(folder)) return;
    const QString name = QFileInfo(folder).fileName();
    // What a package manager or a repository fills in later says nothing of the site's kind.
    auto watch = std::make_unique<platform::fswatch::FolderWatch>(
        folder,
        [this, name](const QStringList&) {
            // Called before the reload, so the hook has done its work by the time the site is
            // examined again.
            if (environment_.siteFilesArrived) environment_.siteFilesArrived(name);
            reloadSites(true, false);
        },
        std::chrono::milliseconds(500),
        platform::fswatch::FolderWatch::Options{
            .ignoredNames = {QStringLiteral("node_modules"), QStringLiteral("vendor"), QStringLiteral(".git")}});
    // A watch that can't start leaves no entry, so a later call may try the folder again.
    if (!watch->start()) return;
    freshFolderWatches_.emplace(folder, std::move(watch));
    // When the time is up, a folder that is now served loses its watch. One still unserved keeps
    // it and moves to lateFolders_, where followUnservedFolders lets go of it once it is listed.
    QTimer::singleShot(freshFolderWindow, this, [this, folder] {
        if (unservedFolders_.contains(folder))
            lateFolders_.insert(folder);
        else
            freshFolderWatches_.erase(folder);
    });
}

void SitesViewModel::followUnservedFolders() {
    // inotify watches are a shared resource of the user's: a parked folder full of other things takes no more.
    constexpr std::size_t watchedAtMost = 64;
    // Links count as listed too, and both sides are cleaned paths, since the two sets are compared
    // as plain text.
    QSet<QString> listed;
    for (const auto& site : withLinks(parkedSites_)) listed << QDir::cleanPath(site->path());
    QSet<QString> unserved;
    for (const auto& entry : parkedWatches_)
        for (const QFileInfo& folder : QDir(entry.first).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
            if (const QString path = QDir::cleanPath(folder.absoluteFilePath()); !listed.contains(path))
                unserved << path;
    unservedFolders_ = unserved;
    // Listed now, and past its first minute: what happens inside is the site's own business again.
    for (auto it = lateFolders_.begin(); it != lateFolders_.end();) {
        // Still not a site, so the watch stays.
        if (unserved.contains(*it)) {
            ++it;
            continue;
        }
        freshFolderWatches_.erase(*it);
        it = lateFolders_.erase(it);
    }
    for (const QString& folder : unserved) {
        // The limit counts every watch in the map, those of newly made folders included. Folders
        // beyond it are looked at again after the next published listing.
        if (freshFolderWatches_.size() >= watchedAtMost) break;
        if (freshFolderWatches_.contains(folder)) continue;
        // This may fail to start a watch, hence the second look at the map before the folder is
        // marked as late.
        watchFreshFolder(folder);
        // Already there at an earlier listing: not fresh, only waiting.
        if (freshFolderWatches_.contains(folder)) lateFolders_.insert(folder);
    }
}

// Starts a reload and returns before it is done. Without keepList the list is emptied and loading
// shown; with select, a site is chosen by name, else by path, else the first. The completion runs
// on the main thread even if this listing came too late to be shown, but not once the model is
// gone.
void SitesViewModel::reloadSites(bool keepList, bool select, const std::optional<QString>& siteName,
                                 const std::optional<QString>& sitePath, std::function<void()> completion) {
    // Say reloads 5 and 6 are under way. If 6 lands first, 5 is dropped. If 5 lands first it is
    // shown, but loading goes on until 6 arrives.
    const quint64 generation = ++reloadGeneration_;
    const bool nvm = isNvmInstalled_;
    // Done at each reload so that changes to the parked folders, or one created since, are picked
    // up.
    if (watchingParked_) watchParkedFolders();
    // Queued rather than done in place, so signals don't fire inside the caller. It is posted
    // before the listing starts, so the emptying is queued ahead of the results.
    platform::dispatch::mainAsync([this, alive = std::weak_ptr<bool>(alive_), keepList, nvm] {
        if (!alive.lock()) return;
        if (!keepList) {
            setLoading(true);
            setParkedSites({}, {});
        }
        // Known versions are shown at once without a loading state. With nothing cached, the list
        // is cleared and marked as loading until the worker below answers.
        if (nvm && cachedNodeVersions_ && !cachedNodeVersions_->isEmpty()) {
            applyNodeVersions(*cachedNodeVersions_);
        } else if (nvm) {
            if (!nodeVersions_.isEmpty()) {
                nodeVersions_.clear();
                emit nodeVersionsChanged();
            }
            if (!loadingNodeVersions_) {
                loadingNodeVersions_ = true;
                emit loadingNodeVersionsChanged(true);
            }
        } else {
            applyNodeVersions({});
        }
    });
    // Read again even when a cached list was shown, to catch versions installed or removed since.
    if (nvm) {
        auto installed = environment_.installedNodeVersions;
        platform::dispatch::globalAsync([this, alive = std::weak_ptr<bool>(alive_), installed] {
            const QStringList versions = installed ? installed() : QStringList();
            platform::dispatch::mainAsync([this, alive, versions] {
                if (!alive.lock()) return;
                cachedNodeVersions_ = versions;
                applyNodeVersions(versions);
            });
        });
    }

    // A missing hook counts as not wanting such sites, so the filter applies by default.
    const bool filterByDriver = !(environment_.showSitesWithoutDriver && environment_.showSitesWithoutDriver());
    // Copied on this thread; the worker uses these and leaves environment_ alone.
    auto list = environment_.listSites;
    auto workspaces = environment_.workspaceSites;
    auto serves = environment_.hasDriverOrAppServer;
    QThread* mainThread = thread();
    platform::dispatch::globalAsync([=, this, alive = std::weak_ptr<bool>(alive_)] {
        Sites sites = list ? list() : Sites();
        const QSet<QString> workspaceNames = workspaces ? workspaces() : QSet<QString>();
        // Workspace sites go before the driver check, which then wastes no file access on them.
        sites.removeIf([&](const std::shared_ptr<TessikSite>& site) { return workspaceNames.contains(site->site()); });
        if (filterByDriver && serves && !sites.isEmpty()) {
            // One flag per site, each written by one worker. The workers read the list through a const view:
            // the non-const index operator detaches a list still shared with the caller's, and concurrent
            // detaches corrupt the heap.
            const Sites& listed = sites;
            // Bytes, not a vector of bool: that one packs flags into shared words, and workers
            // writing neighbouring flags would race.
            std::vector<char> passes(listed.size(), 0);
            // hardware_concurrency may return 0, which the clamp raises to 1. The upper bound is
            // at least 1 because the list isn't empty here, and it avoids threads with nothing to
            // do.
            const int workers = std::clamp<int>(static_cast<int>(std::thread::hardware_concurrency()), 1,
                                                static_cast<int>(sites.size()));
            std::vector<std::thread> threads;
            for (int w = 0; w < workers; ++w)
                threads.emplace_back([&, w] {
                    // Workers take turns through the list: with 7 sites and 3 workers, the first
                    // takes 0, 3 and 6, the second 1 and 4, the third 2 and 5.
                    for (qsizetype i = w; i < listed.size(); i += workers) passes[i] = serves(*listed[i]) ? 1 : 0;
                });
            // The threads use listed and passes by reference, so all must end before the flags are
            // read and the list is replaced.
            for (auto& t : threads) t.join();
            Sites kept;
            // Collected by index, so the order doesn't depend on which worker finished first.
            for (qsizetype i = 0; i < sites.size(); ++i)
                if (passes[i]) kept << listed[i];
            sites = kept;
        }
        Listing listing;
        for (const auto& site : sites) {
            // Made on this thread; the views use them on the main thread.
            for (const auto& each : withLinks({site})) {
                // Qt lets an object be moved only from the thread it currently belongs to, so
                // objects that live elsewhere are left where they are.
                if (each->thread() == QThread::currentThread()) each->moveToThread(mainThread);
                if (const auto& settings = each->configuration();
                    settings && settings->thread() == QThread::currentThread())
                    settings->moveToThread(mainThread);
            }
            // Built here so that the main thread has just the finished keys to store; appended in
            // list order to match the sites.
            listing.searchKeys << searchKeysWithLinks(*site);
        }
        listing.sites = std::move(sites);
        platform::dispatch::mainAsync([=, this, listing = std::move(listing)] {
            if (!alive.lock()) return;
            applyListing(generation, listing, select, siteName, sitePath, completion);
        });
    });
}

// The main-thread end of a reload. The list is published first, then the selection made, loading
// ended and the completion called, so the completion finds the new state in place.
void SitesViewModel::applyListing(quint64 generation, const Listing& listing, bool select,
                                  const std::optional<QString>& siteName, const std::optional<QString>& sitePath,
                                  const std::function<void()>& completion) {
    // A listing older than the one shown is dropped; the newest reload issued ends the loading state.
    if (generation > publishedGeneration_) {
        publishedGeneration_ = generation;
        setParkedSites(listing.sites, listing.searchKeys);
        if (watchingParked_) followUnservedFolders();
        emit sitesListed(withLinks(parkedSites_));
        // Links are searched as well, since one of them may be selected. If the site is no longer
        // listed, the selection keeps its old record.
        if (!select && selectedSite_) {
            // The selection stays, on the fresh record of the same site when it is still listed.
            for (const auto& site : withLinks(parkedSites_))
                if (site->id() == selectedSite_->id()) {
                    // Not selectSite, which would see the same id and keep the stale object.
                    setSelectedSite(site);
                    break;
                }
        }
    }
    if (select) {
        std::shared_ptr<TessikSite> chosen;
        // Falls back to the first site when nothing matches, and to null when the list is empty.
        // Links are not searched.
        auto find = [this](auto predicate) -> std::shared_ptr<TessikSite> {
            for (const auto& site : parkedSites_)
                if (predicate(*site)) return site;
            return parkedSites_.isEmpty() ? nullptr : parkedSites_.first();
        };
        if (siteName)
            chosen = find([&](const TessikSite& s) { return s.site() == *siteName; });
        else if (sitePath)
            chosen = find([&](const TessikSite& s) { return s.path() == *sitePath; });
        else
            chosen = parkedSites_.isEmpty() ? nullptr : parkedSites_.first();
        setSelectedSite(chosen);
    }
    // An earlier reload must not end the loading state that a later one still needs.
    if (generation == reloadGeneration_) setLoading(false);
    if (completion) completion();
    if (environment_.pruneSnapshots) {
        const Sites all = withLinks(parkedSites_);
        // Put off to the next turn of the event loop, after the slots of the signals above have
        // run. Having this as context cancels it if the model is destroyed first.
        QTimer::singleShot(0, this, [prune = environment_.pruneSnapshots, all] { prune(all); });
    }
}

// Re-reads the selected site and puts that record in the list, either as a site of its own or as a
// link under another. Publishing through setParkedSites refreshes the search keys, the recent
// order and the views.
void SitesViewModel::reloadSelectedSite() {
    if (!selectedSite_) return;
    selectedSite_->reload();
    const QString id = selectedSite_->id();
    for (qsizetype i = 0; i < parkedSites_.size(); ++i) {
        if (parkedSites_[i]->id() == id) {
            Sites sites = parkedSites_;
            QList<QStringList> keys = searchKeys_;
            sites[i] = selectedSite_;
            keys[i] = searchKeysWithLinks(*selectedSite_);
            setParkedSites(sites, keys);
            return;
        }
    }
    for (qsizetype i = 0; i < parkedSites_.size(); ++i) {
        TessikSite::Links links = parkedSites_[i]->links();
        for (qsizetype j = 0; j < links.size(); ++j) {
            if (links[j]->id() != id) continue;
            links[j] = selectedSite_;
            // The parent's keys include those of its links, so they are rebuilt from the parent
            // after the link is replaced.
            parkedSites_[i]->setLinks(links);
            QList<QStringList> keys = searchKeys_;
            keys[i] = searchKeysWithLinks(*parkedSites_[i]);
            setParkedSites(parkedSites_, keys);
            return;
        }
    }
}

void SitesViewModel::unlinkSelectedSite() { removeSelectedSite(false); }
void SitesViewModel::deleteSelectedSite() { removeSelectedSite(true); }

// The site is held by the worker, so a change of selection meanwhile doesn't redirect the removal.
// Each action is waited for before the next starts, with the unlinking after those that work on
// the site; the waits block the worker, not the interface.
void SitesViewModel::removeSelectedSite(bool deleteFolder) {
    if (!selectedSite_) return;
    std::shared_ptr<TessikSite> site = selectedSite_;
    platform::dispatch::globalAsync([this, alive = std::weak_ptr<bool>(alive_), site, deleteFolder] {
        // The outcome of each action is not looked at: the reload shows what the tool left.
        if (site->secured() == QLatin1String("X")) site->unsecure().waitForFinished();
        if (deleteFolder) site->unisolate().waitForFinished();
        site->unlink().waitForFinished();
        // The trailing slash has to go: with it, the system would resolve a symbolic link to the
        // folder behind it.
        if (deleteFolder) {
            // For a linked site this is the link itself, never its target.
            const QString path = withoutTrailingSlash(site->path());
            if (!QFile::moveToTrash(path))
                qCInfo(lcSitesBrowser).noquote()
                    << QStringLiteral("Could not move ") + path + QStringLiteral(" to the Trash");
        }
        platform::dispatch::mainAsync([this, alive] {
            // Back on the main thread the list is built anew and its first site selected, since
            // the old selection is probably gone.
            if (alive.lock()) reloadSites(false, true);
        });
    });
}

// The driver is worked out on a background thread, with the shared pointer keeping the site alive
// until then. A call made while another is loading doesn't announce loading twice.
void SitesViewModel::loadDriver(const std::shared_ptr<TessikSite>& site) {
    if (!site) return;
    if (!loadingDriver_) {
        loadingDriver_ = true;
        emit loadingDriverChanged(true);
    }
    platform::dispatch::globalAsync([this, alive = std::weak_ptr<bool>(alive_), site] {
        const QString name = site->driver();
        platform::dispatch::mainAsync([this, alive, name] {
            if (!alive.lock()) return;
            if (selectedSiteDriver_ != name) {
                selectedSiteDriver_ = name;
                emit selectedSiteDriverChanged(name);
            }
            loadingDriver_ = false;
            emit loadingDriverChanged(false);
        });
    });
}

// --- Inspector ------------------------------------------------------------------------------------------------

void SitesViewModel::setInspectorVisible(bool visible) {
    if (inspectorVisible_ != visible) {
        inspectorVisible_ = visible;
        emit inspectorVisibleChanged(visible);
    }
    // Hiding also cancels an opening under way. Raising the generation makes the timer that is
    // still running see a stale number and do nothing.
    if (!visible) {
        pendingInspectorSite_.reset();
        ++inspectorOpeningGeneration_;
        if (inspectorOpening_) {
            inspectorOpening_ = false;
            emit inspectorOpeningChanged(false);
        }
    }
}

// A hidden inspector opens in two steps: the panel is shown first, and the site selected after
// inspectorOpeningDelay. A visible one switches to the site at once.
void SitesViewModel::openInspector(const std::shared_ptr<TessikSite>& site) {
    if (inspectorVisible_) {
        pendingInspectorSite_.reset();
        // An opening still in progress is ended here; its timer then finds inspectorOpening_ false
        // and leaves the new selection alone.
        if (inspectorOpening_) {
            inspectorOpening_ = false;
            emit inspectorOpeningChanged(false);
        }
        selectSite(site);
        setInspectorVisible(true);
        return;
    }
    const int generation = ++inspectorOpeningGeneration_;
    pendingInspectorSite_ = site;
    inspectorOpening_ = true;
    emit inspectorOpeningChanged(true);
    setInspectorVisible(true);
    QTimer::singleShot(inspectorOpeningDelay, this,
                       [this, site, generation] { finishInspectorOpening(site, generation); });
}

// If an opening gets number 1, hiding makes it 2 and a second opening gets 3, so the first timer
// returns here and the second goes on. The site must also still be the pending or the selected
// one, so a late timer can't bring back another.
void SitesViewModel::finishInspectorOpening(const std::shared_ptr<TessikSite>& site, int generation) {
    if (!inspectorOpening_ || !inspectorVisible_ || generation != inspectorOpeningGeneration_ || !site) return;
    const bool pending = pendingInspectorSite_ && pendingInspectorSite_->id() == site->id();
    const bool selected = selectedSite_ && selectedSite_->id() == site->id();
    if (!pending && !selected) return;
    selectSite(site);
    pendingInspectorSite_.reset();
    inspectorOpening_ = false;
    emit inspectorOpeningChanged(false);
}

// --- Composer and background builds ---------------------------------------------------------------------------

void SitesViewModel::openSiteWizard(const std::optional<QString>& starterKit, const std::optional<QString>& name) {
    setNavigationPath({});
    // A running build is not reset for a new starter kit; the composer just comes forward with it.
    // The name is used only together with a starter kit.
    if (starterKit && !composerWizard_->isBusy()) {
        composerWizard_->reset();
        composerWizard_->useCustomStarterKit(*starterKit, name);
    }
    if (composerPresented_) {
        requestComposerFocus();
    } else {
        setComposerPresentedValue(true);
        // Focus is asked for once the composer is there.
        platform::dispatch::mainAsync([this, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.lock()) requestComposerFocus();
        });
    }
    // Straight to the client: every opening counts, however close together.
    AnalyticsClient::shared().capture(QStringLiteral("show_site_wizard"));
}

// Hides the composer only when it is in plain view and its wizard is idle, with no result or error
// to show. In any other case it is brought forward instead.
void SitesViewModel::toggleComposer() {
    const WizardViewModel& wizard = *composerWizard_;
    const bool inUse = wizard.isBusy() || wizard.isFinished() || wizard.hasError();
    if (!composerPresented_ || !navigationPath_.isEmpty() || inUse) {
        openSiteWizard();
        return;
    }
    setComposerPresentedValue(false);
}

// Clears the wizard as well, unlike toggleComposer, which hides the composer and keeps what was
// entered.
void SitesViewModel::dismissComposer() {
    composerWizard_->reset();
    setComposerPresentedValue(false);
}

void SitesViewModel::setComposerPresented(bool presented) { setComposerPresentedValue(presented); }

// The pending build is checked too because its folder may not exist yet.
bool SitesViewModel::isSiteNameTaken(const QString& name) const {
    if (siteFolderExists(name)) return true;
    return pendingBuild_ && pendingBuild_->host == name;
}

void SitesViewModel::startCreateBuild() { startPendingBuild(*composerWizard_, &WizardViewModel::create); }
void SitesViewModel::startLinkBuild() { startPendingBuild(*composerWizard_, &WizardViewModel::link); }
void SitesViewModel::startCloneBuild() { startPendingBuild(*composerWizard_, &WizardViewModel::startClone); }
void SitesViewModel::startCloneSetupBuild() { startPendingBuild(*composerWizard_, &WizardViewModel::runCloneSetup); }
void SitesViewModel::startCloneOverBuild() { startPendingBuild(*composerWizard_, &WizardViewModel::startOver); }

// Runs one of the wizard's actions and follows it to its end. A wizard already busy is left alone,
// so a second click doesn't start a second build.
void SitesViewModel::startPendingBuild(WizardViewModel& wizard, void (WizardViewModel::*action)()) {
    if (wizard.isBusy()) return;
    (wizard.*action)();
    // The action turned out not to start anything, so there is no build to follow.
    if (!wizard.isBusy()) return;
    setComposerPresentedValue(true);
    setPendingBuild(PendingBuild{&wizard, wizard.siteHost()});
    // Drops the observer of an earlier build, or its end would be handled twice.
    disconnect(pendingBuildObserver_);
    pendingBuildObserver_ = connect(
        &wizard, &WizardViewModel::isBusyChanged, this,
        [this](bool busy) {
            // The queued call also comes for the change to busy; only the change back means the
            // end.
            if (busy) return;
            disconnect(pendingBuildObserver_);
            pendingBuildFinished();
        },
        Qt::QueuedConnection);
}

void SitesViewModel::pendingBuildFinished() {
    pendingBuildObserver_ = {};
    if (!pendingBuild_) return;
    // A copy, because setPendingBuild below clears the member this would otherwise refer to.
    const PendingBuild build = *pendingBuild_;
    WizardViewModel* wizard = build.wizard;
    if (!wizard) {
        setPendingBuild(std::nullopt);
        return;
    }
    // A clone that has stopped at its setup stage counts as a success: its site is shown in the
    // list, but no notification says it is ready.
    const bool atCloneSetup =
        wizard->cloneProject() && wizard->cloneStage() == WizardViewModel::CloneStage::setup && !wizard->isFinished();
    const bool success = (wizard->isFinished() || atCloneSetup) && !wizard->hasError();
    if (success) {
        const QString host = build.host;
        // The pending build stays until this listing has been applied, so its entry doesn't vanish
        // before the real site can take its place.
        reloadSites(true, false, std::nullopt, std::nullopt, [this, alive = std::weak_ptr<bool>(alive_), host] {
            if (alive.lock()) revealBuiltSite(host);
        });
        if (!atCloneSetup) postSiteCreatedNotification(host, true, wizard->builtWithPrompt());
    } else {
        setPendingBuild(std::nullopt);
        postSiteCreatedNotification(build.host, false, false, wizard->creationFailure());
    }
}

// Ends the pending state and marks the new site for highlightDuration.
void SitesViewModel::revealBuiltSite(const QString& host) {
    setPendingBuild(std::nullopt);
    setHighlightedSiteName(host);
    QTimer::singleShot(highlightDuration, this, [this, host] {
        // A later build may have highlighted its own site since.
        if (highlightedSiteName_ == host) setHighlightedSiteName(std::nullopt);
    });
}

// Says nothing while the application is active. builtWithPrompt changes the text of a success
// only, and failure that of a failure, with a general sentence when no reason is given.
void SitesViewModel::postSiteCreatedNotification(const QString& host, bool success, bool builtWithPrompt,
                                                 const std::optional<QString>& failure) {
    if (environment_.isApplicationActive && environment_.isApplicationActive()) return;
    const QString display = host.isEmpty() ? QStringLiteral("Your app") : host + QStringLiteral(".test");
    platform::notify::Request request;
    request.identifier = QStringLiteral("site.created.") + host;
    if (success) {
        request.content.title = display + QStringLiteral(" is ready");
        request.content.body =
            builtWithPrompt ? QStringLiteral("Your agent is building it in the background — open the studio to watch.")
                            : QStringLiteral("Your new Quandor app is ready.");
    } else {
        request.content.title = QStringLiteral("Couldn't create ") + display;
        request.content.body = failure.value_or(QStringLiteral("Something went wrong while running the installer."));
    }
    // The host travels with the notification so that a click can lead back to the site.
    request.content.userInfo = {{notificationKeys::createdSite, host}};
    auto& center = platform::notify::UserNotificationCenter::current();
    // Set before the request is added, so the delegate is in place when the user responds.
    center.setDelegate(&PlixNotificationCenter::shared());
    (void)center.add(request);
}

// Keeps the list up while reloading, then selects the site by name. If it isn't listed, the first
// site is selected.
void SitesViewModel::showCreatedSite(const QString& host) { reloadSites(true, true, host); }

void SitesViewModel::observeSiteWizardRequests() {
    connect(&DefaultNotificationCenter::shared(), &DefaultNotificationCenter::posted, this,
            [this](const QString& name, const QVariantMap& info) {
                if (name != QLatin1String("OpenSiteWizard")) return;
                // A missing value or one that isn't a string becomes nullopt, which openSiteWizard
                // treats as not given.
                auto text = [&info](const char* key) -> std::optional<QString> {
                    const QVariant value = info.value(QLatin1String(key));
                    if (value.typeId() != QMetaType::QString) return std::nullopt;
                    return value.toString();
                };
                openSiteWizard(text("starterKit"), text("name"));
            });
}

}  // namespace plix

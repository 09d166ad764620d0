#pragma once
// The one observable model of the sites window: the listed sites, the selection, the search, the inspector's
// opening, the installed Node versions, the window's navigation and the composer that builds a new application
// in the background. Every published field has one change signal, emitted after the change and only when the
// value changed; fields are read and written on the main thread, listings run on the shared pool and come back
// to it. Each reload carries a generation: a listing that finishes after a newer one has been published is not
// shown (its selection request and completion still run, against the newer list).
#include <QList>
#include <QObject>

#include <map>
#include <memory>

#include "platform/fswatch/FolderWatch.h"
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/newsite/WizardViewModel.h"
#include "app/sites/RecentSiteOrder.h"
#include "app/sites/TessikSite.h"

namespace plix {

class DevtoolsOrchestrator;

class SitesViewModel : public QObject {
    Q_OBJECT
public:
    using Sites = QList<std::shared_ptr<TessikSite>>;
    enum class SitesRoute { allApplications };

    struct PendingBuild {
        QPointer<WizardViewModel> wizard;
        QString host;  // the new site's name, without top-level domain
        friend bool operator==(const PendingBuild&, const PendingBuild&) = default;
    };

    // What the model asks of the rest of the application; the defaults reach the real components. The listing
    // functions run on pool threads.
    struct Environment {
        std::function<Sites()> listSites;  // every site, links folded in
        std::function<QSet<QString>()> workspaceSites;  // names of sites that are workspaces
        std::function<bool(TessikSite&)> hasDriverOrAppServer;  // a driver or an app server serves it
        std::function<bool()> showSitesWithoutDriver;  // read on the main thread per reload
        std::function<bool()> isNvmInstalled;
        std::function<QStringList()> installedNodeVersions;
        std::function<bool()> isApplicationActive;  // the application is in front
        std::function<void(const Sites&)> pruneSnapshots;  // every site followed by its links
        std::function<QStringList()> parkedFolders;  // watched for folders coming and going; main thread
        // Files arrived in a folder that appeared in a parked folder a moment ago (the site's name): its kind may
        // have changed since its picture was taken. Main thread; unset: nothing.
        std::function<void(const QString& siteName)> siteFilesArrived;
        // The composer wizard's prompt build, to the Studio host; unset: none starts.
        std::function<void(const PromptBuildStart&)> startPromptBuild;

        // The real components, without the prompt build.
        static Environment standard();
        // The application's: the real components and the Studio host's prompt build.
        static Environment application(DevtoolsOrchestrator& studio);
    };

    explicit SitesViewModel(Environment environment, QObject* parent = nullptr);
    // The application's model: it answers the "reload sites" hook and clicks on notifications of created sites,
    // and follows the site wizard's requests and the parked folders.
    void followApplication();
    ~SitesViewModel() override;

    // Published fields.
    const QList<SitesRoute>& navigationPath() const { return navigationPath_; }
    bool showingDeleteConfirmation() const { return showingDeleteConfirmation_; }
    bool loading() const { return loading_; }
    bool loadingDriver() const { return loadingDriver_; }
    const QString& selectedSiteDriver() const { return selectedSiteDriver_; }
    const Sites& parkedSites() const { return parkedSites_; }
    const std::shared_ptr<TessikSite>& selectedSite() const { return selectedSite_; }
    const QString& searchText() const { return searchText_; }
    bool inspectorVisible() const { return inspectorVisible_; }
    bool inspectorOpening() const { return inspectorOpening_; }
    bool loadingNodeVersions() const { return loadingNodeVersions_; }
    const QStringList& nodeVersions() const { return nodeVersions_; }
    bool isNvmInstalled() const { return isNvmInstalled_; }
    WizardViewModel& composerWizard() { return *composerWizard_; }
    int composerFocusRequest() const { return composerFocusRequest_; }
    bool composerPresented() const { return composerPresented_; }
    const std::optional<PendingBuild>& pendingBuild() const { return pendingBuild_; }
    const std::optional<QString>& highlightedSiteName() const { return highlightedSiteName_; }
    int inspectorOpeningGeneration() const { return inspectorOpeningGeneration_; }
    // The site an opening of the column will show; none once it finished.
    const std::shared_ptr<TessikSite>& pendingInspectorSite() const { return pendingInspectorSite_; }

    void setNavigationPath(const QList<SitesRoute>& path);
    void setShowingDeleteConfirmation(bool on);
    void setSearchText(const QString& text);
    // Hiding the inspector also ends an opening in progress.
    void setInspectorVisible(bool visible);

    // Sites, search and selection.
    Sites recentSites(int limit);
    // The next recentSites orders the sites by their folders' dates again.
    void clearRecentSites() { recentSitesCache_.reset(); }
    Sites filteredSites() const;
    bool matchesSearch(const TessikSite& site) const;
    void selectSite(const std::shared_ptr<TessikSite>& site);
    void reloadSites(bool keepList, bool select, const std::optional<QString>& siteName = std::nullopt,
                     const std::optional<QString>& sitePath = std::nullopt, std::function<void()> completion = {});
    void reloadSelectedSite();
    // Set while the inspector changes a site's runtime.
    void setLoading(bool v);
    void unlinkSelectedSite();
    void deleteSelectedSite();
    void loadDriver(const std::shared_ptr<TessikSite>& site);

    // The inspector.
    void openInspector(const std::shared_ptr<TessikSite>& site);
    void finishInspectorOpening(const std::shared_ptr<TessikSite>& site, int generation);

    // The composer and its background builds.
    void openSiteWizard(const std::optional<QString>& starterKit = std::nullopt,
                        const std::optional<QString>& name = std::nullopt);
    void toggleComposer();
    void dismissComposer();
    void setComposerPresented(bool presented);
    bool isSiteNameTaken(const QString& name) const;
    void startCreateBuild();
    void startLinkBuild();
    void startCloneBuild();
    void startCloneSetupBuild();
    void startCloneOverBuild();
    void startPendingBuild(WizardViewModel& wizard, void (WizardViewModel::*action)());
    // A failure's body is its cause when one is known.
    void postSiteCreatedNotification(const QString& host, bool success, bool builtWithPrompt,
                                     const std::optional<QString>& failure = std::nullopt);
    // A click on a created-site notification: the list is reloaded with that site selected.
    void showCreatedSite(const QString& host);
    // The application's "OpenSiteWizard" notification (a create-site link: "starterKit", "name") opens the composer.
    void observeSiteWizardRequests();

    // Watches the parked folders the environment names (again after each call: a folder parked or unparked since)
    // and reloads the list, keeping it visible, once a folder in one of them appears, goes or is renamed. A folder
    // that appeared is watched inside for `freshFolderWindow` too, so that the files that make it a site (made or
    // copied in after it) reload the list and retake its picture; one the list still leaves out then is watched
    // until it is listed.
    void watchParkedFolders();
    std::chrono::milliseconds freshFolderWindow{60000};

    // The waits of the inspector's opening and of the highlight of a built site.
    std::chrono::milliseconds inspectorOpeningDelay{260};
    std::chrono::milliseconds highlightDuration{3000};

    // The normalised form searches compare: case and diacritics folded ("Blög" and "BLOG" both give "blog",
    // "Straße" gives "strasse"), white space trimmed.
    static QString normalizedSearchText(const QString& text);
    // The same fold without the trimming.
    static QString foldedSearchCharacters(const QString& text);

signals:
    void navigationPathChanged();
    void showingDeleteConfirmationChanged(bool);
    void loadingChanged(bool);
    void loadingDriverChanged(bool);
    void selectedSiteDriverChanged(const QString&);
    void parkedSitesChanged();
    // A listing replaced the sites (not the emptying at the start of a reload): every site and linked site.
    void sitesListed(const Sites& sitesWithLinks);
    void selectedSiteChanged();
    void searchTextChanged(const QString&);
    void inspectorVisibleChanged(bool);
    void inspectorOpeningChanged(bool);
    void loadingNodeVersionsChanged(bool);
    void nodeVersionsChanged();
    void isNvmInstalledChanged(bool);
    void composerFocusRequestChanged(int);
    void composerPresentedChanged(bool);
    void pendingBuildChanged();
    void highlightedSiteNameChanged();
    // What `filteredSites` gives may have changed (the list or the search text).
    void filteredSitesChanged();

private:
    struct Listing;
    void watchFreshFolder(const QString& folder);
    // After a listing: every entry of a parked folder that the list leaves out is watched inside for as long as it
    // is left out (up to a bound), so that a folder filled at any time after it was made joins the list.
    void followUnservedFolders();
    void checkNvm();
    void applyNodeVersions(const QStringList& versions);
    void setParkedSites(Sites sites, QList<QStringList> searchKeys);
    void applyListing(quint64 generation, const Listing& listing, bool select, const std::optional<QString>& siteName,
                      const std::optional<QString>& sitePath, const std::function<void()>& completion);
    void pendingBuildFinished();
    void revealBuiltSite(const QString& host);
    void removeSelectedSite(bool deleteFolder);
    void setPendingBuild(std::optional<PendingBuild> build);
    void setHighlightedSiteName(std::optional<QString> name);
    void setComposerPresentedValue(bool v);
    void requestComposerFocus();
    void setSelectedSite(std::shared_ptr<TessikSite> site);

    // The folded search candidates of a site and its links.
    static QStringList searchKeys(const TessikSite& site);
    static QStringList searchKeysWithLinks(const TessikSite& site);

    Environment environment_;
    QList<SitesRoute> navigationPath_;
    std::optional<Sites> recentSitesCache_;
    bool showingDeleteConfirmation_ = false;
    bool loading_ = true;
    bool loadingDriver_ = false;
    QString selectedSiteDriver_;
    Sites parkedSites_;
    QList<QStringList> searchKeys_;  // one entry per parked site: its own keys, then its links'
    std::shared_ptr<TessikSite> selectedSite_;
    QString searchText_;
    QString normalizedSearch_;
    bool inspectorVisible_ = false;
    bool inspectorOpening_ = false;
    std::shared_ptr<TessikSite> pendingInspectorSite_;
    int inspectorOpeningGeneration_ = 0;
    bool loadingNodeVersions_ = true;
    QStringList nodeVersions_;
    std::optional<QStringList> cachedNodeVersions_;
    bool isNvmInstalled_ = false;
    WizardViewModel* composerWizard_;
    std::map<QString, std::unique_ptr<platform::fswatch::FolderWatch>> parkedWatches_;
    bool watchingParked_ = false;
    std::map<QString, std::unique_ptr<platform::fswatch::FolderWatch>> freshFolderWatches_;
    // The parked folders' entries that the list does not show (no site yet), and those of them watched past their
    // first minute, until they are shown.
    QSet<QString> unservedFolders_, lateFolders_;
    int composerFocusRequest_ = 0;
    bool composerPresented_ = false;
    std::optional<PendingBuild> pendingBuild_;
    std::optional<QString> highlightedSiteName_;
    QMetaObject::Connection pendingBuildObserver_;
    quint64 reloadGeneration_ = 0;  // raised by every reload
    quint64 publishedGeneration_ = 0;  // of the list shown
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace plix

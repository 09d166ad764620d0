/*
 * Builds sites in memory and wires a SitesViewModel and a SitesBrowserModel around them, so that
 * tests drive the browser by keys and settings without real listings, passing time or opened
 * pages. The list a test sets reaches the view model through a reload, and the browser model works
 * on that view model. Opened URLs and tracked events are collected in lists for the test to
 * inspect.
 */
#pragma once
// A browser model over fixture sites: a view model whose listing is a list the test sets, private defaults.
#include <QTemporaryDir>

#include <memory>

#include "app/foundation/AppState.h"
#include "app/foundation/tests/SharedStateForTests.h"
#include "app/process/tests/ShellTestSupport.h"
#include "app/sites/browser/SitesViewModel.h"
#include "app/sites/AgentActivityStore.h"
#include "app/sites/browser/SitesBrowserModel.h"
#include "platform/defaults/UserDefaults.h"

namespace plix::browsertest {

using Sites = SitesViewModel::Sites;

// The folder is given a closing slash when it lacks one, so "/srv/a" becomes "/srv/a/"; paths put
// into site groups must use that form to match.
inline std::shared_ptr<TessikSite> makeSite(const QString& name, const QString& path, Sites links = {},
                                            const QString& php = "8.4", const QString& url = {}) {
    const QString folder = path.endsWith('/') ? path : path + '/';
    return std::make_shared<TessikSite>(std::make_shared<SiteConfiguration>(folder), name, QString(),
                                        url.isEmpty() ? "http://" + name + ".test" : url, folder, php, links);
}

inline QStringList names(const Sites& sites) {
    QStringList out;
    for (const auto& site : sites) out << site->site();
    return out;
}

struct Browser {
    // The order of the fields matters: defaults needs the folder's path and appState needs
    // defaults. Destruction runs in reverse, so the models go before the list and stores they
    // refer to.
    QTemporaryDir folder;
    platform::UserDefaults defaults{folder.path() + "/defaults.plist"};
    AppState appState{defaults, plix::testing::sharedStateLinks().links()};
    AgentActivityStore agents;
    Sites listed;
    std::unique_ptr<SitesViewModel> viewModel;
    std::unique_ptr<SitesBrowserModel> model;
    QDateTime clock = QDateTime::fromSecsSinceEpoch(1'700'000'000, QTimeZone::utc());
    QList<QUrl> opened;
    QStringList tracked;

    explicit Browser(Sites sites) : listed(std::move(sites)) {
        SitesViewModel::Environment env;
        env.listSites = [this] { return listed; };
        env.workspaceSites = [] { return QSet<QString>(); };
        env.hasDriverOrAppServer = [](TessikSite&) { return true; };
        env.showSitesWithoutDriver = [] { return true; };
        env.isNvmInstalled = [] { return false; };
        env.installedNodeVersions = [] { return QStringList(); };
        env.isApplicationActive = [] { return false; };
        env.pruneSnapshots = [](const Sites&) {};
        viewModel = std::make_unique<SitesViewModel>(env);
        viewModel->setInspectorVisible(true);  // selections land at once
        reload();
        SitesBrowserModel::Environment be{*viewModel, appState, agents, defaults};
        // Time stands still until a test moves `clock`, which makes the type-ahead timeout
        // repeatable.
        be.now = [this] { return clock; };
        be.openUrl = [this](const QUrl& url) { opened << url; };
        be.track = [this](const QString& event, const QMap<QString, QString>& p) {
            tracked << event + ":" + p.value("button");
        };
        model = std::make_unique<SitesBrowserModel>(be);
        // Key presses are refused while the list has no focus.
        model->setListFocused(true);
    }

    // A changed `listed` reaches the models only through this call. The listing completes
    // asynchronously, hence the wait of up to ten seconds.
    void reload() {
        bool done = false;
        viewModel->reloadSites(false, false, std::nullopt, std::nullopt, [&] { done = true; });
        EXPECT_TRUE(plix::testing::waitUntil([&] { return done; }, 10000));
    }

    QString selected() const { return viewModel->selectedSite() ? viewModel->selectedSite()->site() : QString(); }
    bool key(int k, const QString& text = {}, Qt::KeyboardModifiers m = Qt::NoModifier) {
        return model->handleKey(k, m, text);
    }
};

}  // namespace plix::browsertest

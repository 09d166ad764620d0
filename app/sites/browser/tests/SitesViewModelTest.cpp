/*
 * These tests run a SitesViewModel against an environment whose listing, workspaces and driver
 * answers the test scripts, and check what the model publishes. Listings run on worker threads, so
 * a test starts a reload, polls with waitUntil for a completion or a state, and then compares
 * names, selection and signal counts. The folder tests use real temporary directories and
 * shortened time windows. The composer tests put shell scripts in place of the command-line tools
 * and record notifications instead of showing them. A few tests use the standard environment to
 * check real driver detection and listing.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>

#include "app/foundation/AppState.h"
#include "app/base/DefaultNotificationCenter.h"
#include "app/base/Paths.h"
#include "app/foundation/PlixConfig.h"
#include "app/foundation/PlixNotificationCenter.h"
#include "platform/defaults/UserDefaults.h"
#include "app/process/tests/ShellTestSupport.h"
#include "app/sites/browser/SitesViewModel.h"
#include "app/sites/drivers/TessikDriverDetector.h"
#include "app/sites/tests/SiteFixtures.h"
#include "platform/notify/DBusNotificationSink.h"
#include "platform/notify/UserNotificationCenter.h"

namespace plix {
namespace {

using plix::testing::waitUntil;
using Sites = SitesViewModel::Sites;

// Builds a site record with no files behind it. The folder gets exactly one trailing slash, so
// "/srv/a" and "/srv/a/" give the same path to the configuration and the site. The URL is plain
// http even when a secured value is passed.
std::shared_ptr<TessikSite> makeSite(const QString& name, const QString& path, Sites links = {},
                                     const QString& secured = {}) {
    QString folder = path.endsWith('/') ? path : path + '/';
    return std::make_shared<TessikSite>(std::make_shared<SiteConfiguration>(folder), name, secured,
                                        "http://" + name + ".test", folder, "8.4", links);
}

// Keeps the order of the list, so a comparison with the result checks the order of sites as well
// as which ones are there. Links are not descended into.
QStringList names(const Sites& sites) {
    QStringList out;
    for (const auto& site : sites) out << site->site();
    return out;
}

// An environment whose listing is a list the test sets, optionally held until released. The listing runs on a
// worker thread that can outlive the test, so its callbacks hold this state, never the fixture.
struct FakeSites : std::enable_shared_from_this<FakeSites> {
    // Counts listings as they start, not as they finish, and doubles as the index into answers. It
    // is atomic because worker threads raise it while the test thread reads it; setting it back to
    // 0 restarts the script of answers.
    std::atomic<int> calls{0};
    QList<Sites> answers;  // one per call; the last repeats
    // Holds call number 0 and no other, so a second reload can overtake the first. Atomic because
    // TearDown may clear it while a listing is about to read it.
    std::atomic<bool> holdFirstCall{false};
    // Starts with no permits, so a held listing blocks until release. A release that comes before
    // the acquire is kept, so the order of the two does not matter.
    QSemaphore gate;
    QSet<QString> workspaces;
    QSet<QString> withoutDriver;
    bool showWithoutDriver = false;

    // The object must already be owned by a shared_ptr, or shared_from_this throws. The callbacks
    // that read test state each hold their own reference, which keeps it alive for a listing that
    // ends after the test. The parked folders and the callback for arriving files are not set
    // here; tests that need them add them.
    SitesViewModel::Environment environment() {
        SitesViewModel::Environment env;
        env.listSites = [self = shared_from_this()] {
            // The post-increment hands each listing its own number even when two start together.
            const int call = self->calls++;
            if (call == 0 && self->holdFirstCall) self->gate.acquire();
            // With two answers, calls 0, 1 and 2 read indexes 0, 1 and 1. With no answers the
            // index is -1, for which QList::value returns an empty list.
            return self->answers.value(std::min<int>(call, self->answers.size() - 1));
        };
        env.workspaceSites = [self = shared_from_this()] { return self->workspaces; };
        // Looks sites up by name, so a test marks a site as having no driver without creating any
        // files.
        env.hasDriverOrAppServer = [self = shared_from_this()](TessikSite& site) {
            return !self->withoutDriver.contains(site.site());
        };
        env.showSitesWithoutDriver = [self = shared_from_this()] { return self->showWithoutDriver; };
        env.isNvmInstalled = [] { return false; };
        env.installedNodeVersions = [] { return QStringList(); };
        // An inactive application is what lets notifications through in the composer tests;
        // NotificationTextsAndTheActiveApplication overrides this to show the other case.
        env.isApplicationActive = [] { return false; };
        return env;
    }
    // The folders of one parked folder; with onlyIndexed, only those with an index file.
    static Sites foldersOf(const QString& parked, bool onlyIndexed) {
        // Reads the disk on every call and makes new records each time, so a listing shows the
        // folders as they are when it runs. Sorting by name makes the result comparable with a
        // fixed list.
        Sites sites;
        for (const QString& name : QDir(parked).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
            if (!onlyIndexed || QFileInfo::exists(parked + "/" + name + "/index.html"))
                sites << makeSite(name, parked + "/" + name);
        return sites;
    }
};

// Gives each test its own FakeSites. The view model is a local of the test body, so it is
// destroyed before TearDown runs, while a listing it started may still be going on.
class SitesModel : public ::testing::Test {
protected:
    // Reload and wait until its list is published.
    void reload(SitesViewModel& model, bool keepList, bool select, std::optional<QString> name = std::nullopt) {
        bool done = false;
        model.reloadSites(keepList, select, name, std::nullopt, [&] { done = true; });
        // ASSERT_TRUE leaves by a plain return, which is why this helper has to return void.
        ASSERT_TRUE(waitUntil([&] { return done; }, 10000));
    }
    // The folders of one parked folder, listed by a site tool that lists only those with an index file.
    SitesViewModel::Environment indexedFolders(const QString& parked) {
        // Replaces the scripted listing, so answers and the gate play no part in tests that use
        // this; the calls counter still counts.
        SitesViewModel::Environment environment = fake->environment();
        // The shared pointer is copied into the lambda under the same name. Naming the member
        // without that copy would capture the fixture, which may be gone when the worker thread
        // runs this.
        environment.listSites = [fake = fake, parked] {
            ++fake->calls;
            return FakeSites::foldersOf(parked, true);
        };
        environment.parkedFolders = [parked] { return QStringList{parked}; };
        return environment;
    }
    // A listing still held when a check failed goes on, so its thread ends.
    void TearDown() override {
        // The flag is cleared before the release: a listing that has not looked at it yet passes
        // freely, and one already waiting, or just about to, finds the permit.
        fake->holdFirstCall = false;
        fake->gate.release();
    }
    // Made with make_shared because environment() relies on shared ownership.
    std::shared_ptr<FakeSites> fake = std::make_shared<FakeSites>();
};

// Call 0 is held and would answer "old"; call 1 answers "new" and finishes first. When call 0 is
// let go, its result is older than what is shown and must not be published.
TEST_F(SitesModel, ASlowListingNeverOverwritesANewerOne) {
    fake->holdFirstCall = true;
    fake->answers = {{makeSite("old", "/srv/old")}, {makeSite("new", "/srv/new")}};
    SitesViewModel model(fake->environment());
    // Both reloads keep the list, so no emptied list is published in between and the single
    // expected signal belongs to the newer listing.
    QSignalSpy published(&model, &SitesViewModel::parkedSitesChanged);
    QSignalSpy loading(&model, &SitesViewModel::loadingChanged);

    QStringList completions;
    model.reloadSites(true, false, std::nullopt, std::nullopt, [&] { completions << "slow"; });
    // The first listing has started and is held; the second reload begins after it.
    ASSERT_TRUE(waitUntil([&] { return fake->calls == 1; }, 10000));
    model.reloadSites(true, false, std::nullopt, std::nullopt, [&] { completions << "fast"; });
    ASSERT_TRUE(waitUntil([&] { return completions.contains("fast"); }, 10000));
    EXPECT_EQ(names(model.parkedSites()), QStringList{"new"});
    EXPECT_FALSE(model.loading());

    fake->gate.release();
    // The completion of the overtaken reload still runs although its list is dropped, so a caller
    // waiting for it is not left hanging.
    ASSERT_TRUE(waitUntil([&] { return completions.size() == 2; }, 10000));
    EXPECT_EQ(completions, (QStringList{"fast", "slow"}));
    EXPECT_EQ(names(model.parkedSites()), QStringList{"new"});  // the slow, older listing is dropped
    EXPECT_EQ(published.size(), 1);
    EXPECT_EQ(loading.size(), 1);  // true from the start, false once the newest arrived
}

// A folder made or removed in a parked folder shows in the list without a Refresh; a file inside a site does not
// reload it.
TEST_F(SitesModel, TheListFollowsFoldersComingAndGoingInAParkedFolder) {
    const QString parked = sitetest::tempDir("parked");
    QDir().mkpath(parked + "/blog");
    QDir().mkpath(parked + "/old");
    SitesViewModel::Environment environment = fake->environment();
    // Lists every folder, with or without files, so that making or removing a folder is enough to
    // change the result.
    environment.listSites = [fake = fake, parked] {
        ++fake->calls;
        return FakeSites::foldersOf(parked, false);
    };
    // The second parked folder does not exist, which checks that a missing one does not stop the
    // first from being watched.
    environment.parkedFolders = [parked] { return QStringList{parked, parked + "/not-made-yet"}; };
    SitesViewModel model(std::move(environment));
    reload(model, false, false);
    ASSERT_EQ(names(model.parkedSites()), (QStringList{"blog", "old"}));
    model.watchParkedFolders();

    QSignalSpy published(&model, &SitesViewModel::parkedSitesChanged);
    ASSERT_TRUE(QDir().mkpath(parked + "/shop"));
    ASSERT_TRUE(waitUntil(
        [&] {
            return names(model.parkedSites()) == QStringList({"blog", "old", "shop"});
        },
        10000))
        << names(model.parkedSites()).join(",").toStdString();
    // A lower bound, because one change on disk may lead to more than one reload.
    EXPECT_GE(published.count(), 1);
    ASSERT_TRUE(QDir(parked + "/blog").removeRecursively());
    ASSERT_TRUE(waitUntil(
        [&] {
            return names(model.parkedSites()) == QStringList({"old", "shop"});
        },
        10000))
        << names(model.parkedSites()).join(",").toStdString();

    // What happens inside a site that was there before is not the list's concern.
    const int listings = fake->calls;
    QDir().mkpath(parked + "/old/vendor");
    sitetest::write(parked + "/old/vendor/autoload.php", "<?php\n");
    // The new folder serves as a marker: once it is listed, exactly one more listing than before
    // means that the writes inside "old" started none of their own.
    ASSERT_TRUE(QDir().mkpath(parked + "/zeta"));
    ASSERT_TRUE(waitUntil([&] { return names(model.parkedSites()).contains("zeta"); }, 10000));
    EXPECT_EQ(fake->calls, listings + 1);
}

// A folder made before its files: the list is read again when they arrive (a site tool that needs an index file
// lists it only then), and its picture is taken again; files in it once its first minute is over reload nothing.
TEST_F(SitesModel, AFolderIsReadAgainWhenItsFirstFilesArrive) {
    const QString parked = sitetest::tempDir("parked");
    SitesViewModel::Environment environment = indexedFolders(parked);
    // The callback below writes to this by reference, so it is declared before the model and
    // outlives it.
    QStringList arrived;
    environment.siteFilesArrived = [&](const QString& name) { arrived << name; };
    SitesViewModel model(std::move(environment));
    // Shortens the first minute to 1.5 seconds, set before watching begins, so the test can wait
    // it out.
    model.freshFolderWindow = std::chrono::milliseconds(1500);
    reload(model, false, false);
    model.watchParkedFolders();

    ASSERT_TRUE(QDir().mkpath(parked + "/pictest"));
    // The explicit reload was the first listing; a second one can only come from the new folder
    // being noticed.
    ASSERT_TRUE(waitUntil([&] { return fake->calls >= 2; }, 10000));
    // The folder has been seen but has no index file yet, so this listing leaves it out.
    EXPECT_TRUE(model.parkedSites().isEmpty());
    sitetest::write(parked + "/pictest/index.html", "<h1>hi</h1>\n");
    ASSERT_TRUE(waitUntil([&] { return names(model.parkedSites()) == QStringList{"pictest"}; }, 10000)) << fake->calls;
    EXPECT_EQ(arrived.value(0), "pictest");

    // Past the window, files inside are the site's own business again.
    QTest::qWait(1700);
    const int listings = fake->calls;
    const qsizetype told = arrived.size();
    sitetest::write(parked + "/pictest/about.html", "<p>about</p>\n");
    // There is no event to wait for when nothing should happen, so the test gives a stray reload a
    // full second to show itself.
    QTest::qWait(1000);
    EXPECT_EQ(fake->calls, listings);
    EXPECT_EQ(arrived.size(), told);
}

// A folder filled long after it was made, and one that was there empty before the window opened, join the list
// when their files arrive; once listed, their files reload nothing more.
TEST_F(SitesModel, AFolderFilledAfterItsFirstMinuteJoinsTheList) {
    const QString parked = sitetest::tempDir("parked");
    // Made before watching starts, so the model never sees this folder appear; it only finds it
    // there, empty.
    ASSERT_TRUE(QDir().mkpath(parked + "/early"));
    SitesViewModel::Environment environment = indexedFolders(parked);
    SitesViewModel model(std::move(environment));
    model.freshFolderWindow = std::chrono::milliseconds(300);
    // Watching starts before the first reload here, the other way round from the tests above.
    model.watchParkedFolders();
    reload(model, false, false);

    ASSERT_TRUE(QDir().mkpath(parked + "/late"));
    ASSERT_TRUE(waitUntil([&] { return fake->calls >= 2; }, 10000));
    // Twice the 300 ms window, so "late" is no longer a fresh folder when its index file is
    // written.
    QTest::qWait(600);
    EXPECT_TRUE(model.parkedSites().isEmpty());
    sitetest::write(parked + "/late/index.html", "<h1>late</h1>\n");
    ASSERT_TRUE(waitUntil([&] { return names(model.parkedSites()) == QStringList{"late"}; }, 10000)) << fake->calls;
    // The folder that was there from the start must be followed too, although it was never
    // reported as new.
    sitetest::write(parked + "/early/index.html", "<h1>early</h1>\n");
    ASSERT_TRUE(waitUntil(
        [&] {
            return names(model.parkedSites()) == (QStringList{"early", "late"});
        },
        10000))
        << names(model.parkedSites()).join(",").toStdString();

    // Lets reloads still due from the last index files finish, so they are not counted against the
    // check below.
    QTest::qWait(600);
    const int listings = fake->calls;
    sitetest::write(parked + "/late/about.html", "<p>about</p>\n");
    sitetest::write(parked + "/early/about.html", "<p>about</p>\n");
    QTest::qWait(1000);
    EXPECT_EQ(fake->calls, listings);
}

// The window's check of a site's driver is the site tool's (`plix which`): a plain site that only has
// public/index.php is listed, a folder the router cannot answer is not.
TEST(SitesModelDrivers, TheWindowListsWhatTheSiteToolNamesADriverFor) {
    // Uses the standard environment rather than the fake, so real files decide the answer.
    const QString root = sitetest::tempDir("drivers");
    struct Case {
        const char* name;
        QStringList files;
        bool listed;
    };
    // Each case gives the files of a folder and whether it should be listed; "notes" has a file
    // but no index, and "empty" has nothing at all.
    const Case cases[] = {
        {"front", {"public/index.php"}, true}, {"flat", {"index.php"}, true},
        {"static", {"index.html"}, true},      {"framework", {"public/index.php", "tolvane"}, true},
        {"notes", {"README.md"}, false},       {"empty", {}, false},
    };
    // The function is copied out of a temporary environment, so it stays usable after that
    // environment is gone.
    const auto serves = SitesViewModel::Environment::standard().hasDriverOrAppServer;
    for (const Case& c : cases) {
        const QString folder = root + "/" + c.name;
        QDir().mkpath(folder);
        // All files get the same content; the cases differ in file names and places alone.
        for (const QString& file : c.files) sitetest::write(folder + "/" + file, "<?php\n");
        auto site = makeSite(c.name, folder);
        EXPECT_EQ(serves(*site), c.listed) << c.name;
        // Asks the detector directly as well, so the environment's answer and the detector's
        // cannot drift apart unnoticed.
        EXPECT_EQ(TessikDriverDetector().detectSite(folder, c.name).driver != nullptr, c.listed) << c.name;
    }
}

// The counterpart to the overtaking test: when one reload ends before the next begins, neither
// result is dropped.
TEST_F(SitesModel, InLaterOrderBothListingsArePublished) {
    fake->answers = {{makeSite("a", "/srv/a")}, {makeSite("b", "/srv/b")}};
    SitesViewModel model(fake->environment());
    reload(model, true, false);
    EXPECT_EQ(names(model.parkedSites()), QStringList{"a"});
    reload(model, true, false);
    EXPECT_EQ(names(model.parkedSites()), QStringList{"b"});
}

TEST_F(SitesModel, KeepListDecidesWhetherTheOldListStaysVisible) {
    fake->answers = {{makeSite("a", "/srv/a")}};
    SitesViewModel model(fake->environment());
    reload(model, true, false);
    // The first reload has used up call 0, so the counter is set back as well; the next listing is
    // then number 0 again and is held.
    fake->holdFirstCall = true;
    fake->calls = 0;

    bool done = false;
    model.reloadSites(true, false, std::nullopt, std::nullopt, [&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return fake->calls == 1; }, 10000));
    // Delivers whatever is queued for this thread, so a list wrongly emptied by the reload would
    // show in the next check.
    QCoreApplication::processEvents();
    EXPECT_EQ(names(model.parkedSites()), QStringList{"a"});  // still shown while the listing runs
    // One permit for one held listing: it is used up here, so the next listing numbered 0 blocks
    // again.
    fake->gate.release();
    ASSERT_TRUE(waitUntil([&] { return done; }, 10000));

    fake->calls = 0;
    done = false;
    // The emptied list is no listing: the site pictures are pruned by the listing alone, links included.
    fake->answers = {{makeSite("a", "/srv/a", {makeSite("a-admin", "/srv/links/a-admin")})}};
    QList<QStringList> listed;
    // The context object of the connection. It is declared after the list the lambda fills and
    // destroyed before it, which ends the connection in time.
    QObject listening;
    QObject::connect(&model, &SitesViewModel::sitesListed, &listening,
                     [&](const Sites& sites) { listed << names(sites); });
    model.reloadSites(false, false, std::nullopt, std::nullopt, [&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return fake->calls == 1; }, 10000));
    QCoreApplication::processEvents();
    // Without keepList the list is emptied as soon as the reload starts, and loading stays true
    // until the listing arrives.
    EXPECT_TRUE(model.parkedSites().isEmpty());
    EXPECT_TRUE(model.loading());
    EXPECT_TRUE(listed.isEmpty());
    fake->gate.release();
    ASSERT_TRUE(waitUntil([&] { return done; }, 10000));
    EXPECT_EQ(names(model.parkedSites()), QStringList{"a"});
    EXPECT_FALSE(model.loading());
    // One signal for one listing, with the link's record following the site it belongs to.
    EXPECT_EQ(listed, QList<QStringList>({{"a", "a-admin"}}));
}

TEST_F(SitesModel, SelectionIsKeptAcrossReloadsOnTheFreshRecord) {
    // Four reloads read answers 0, 1, 2 and 2, since the last one repeats. Each answer holds new
    // records with the same names, so identity and equality of id can be told apart.
    fake->answers = {{makeSite("a", "/srv/a"), makeSite("b", "/srv/b")},
                     {makeSite("a", "/srv/a"), makeSite("b", "/srv/b")},
                     {makeSite("a", "/srv/a")}};
    SitesViewModel model(fake->environment());
    reload(model, false, true, "b");
    ASSERT_TRUE(model.selectedSite());
    // Holding the old record keeps it alive, so the pointer comparison below cannot be fooled by
    // reused memory.
    const auto first = model.selectedSite();
    EXPECT_EQ(first->site(), "b");

    reload(model, true, false);
    ASSERT_TRUE(model.selectedSite());
    EXPECT_EQ(model.selectedSite()->id(), first->id());
    EXPECT_EQ(model.selectedSite(), model.parkedSites()[1]);  // the listed record, not the old one

    // Gone from the list: a reload without selection keeps it; selecting it by name falls back to the first.
    reload(model, true, false);
    EXPECT_EQ(model.selectedSite()->site(), "b");
    // The listing now has only "a", so the search for "b" finds nothing and the first site is
    // selected.
    reload(model, true, true, "b");
    EXPECT_EQ(model.selectedSite()->site(), "a");
}

TEST_F(SitesModel, SelectingOnAnEmptyListClearsTheSelection) {
    fake->answers = {{makeSite("a", "/srv/a")}, {}};
    SitesViewModel model(fake->environment());
    // Selecting without a name takes the first site of the list.
    reload(model, false, true);
    EXPECT_EQ(model.selectedSite()->site(), "a");
    QSignalSpy changed(&model, &SitesViewModel::selectedSiteChanged);
    model.selectSite(makeSite("a", "/srv/a"));  // same id: nothing changes
    EXPECT_EQ(changed.size(), 0);
    // The second listing is empty, so there is no first site to fall back to and the selection
    // becomes null.
    reload(model, false, true);
    EXPECT_FALSE(model.selectedSite());
}

TEST_F(SitesModel, WorkspacesAndSitesWithoutDriverAreLeftOut) {
    fake->answers = {{makeSite("shop", "/srv/shop"), makeSite("shop-feature", "/srv/shop-feature"),
                      makeSite("notes", "/srv/notes")}};
    fake->workspaces = {"shop-feature"};
    // "shop-feature" is both a workspace and without a driver, so the second half can show that
    // being a workspace leaves it out whatever the preference says.
    fake->withoutDriver = {"notes", "shop-feature"};
    SitesViewModel model(fake->environment());
    reload(model, false, false);
    EXPECT_EQ(names(model.parkedSites()), QStringList{"shop"});
    fake->showWithoutDriver = true;
    reload(model, false, false);
    // "notes" comes back and "shop-feature" does not. The names stay in the order of the listing,
    // not sorted.
    EXPECT_EQ(names(model.parkedSites()), (QStringList{"shop", "notes"}));
}

TEST_F(SitesModel, SearchFoldsCaseAndDiacritics) {
    const QString home = QDir::homePath();
    // Only this link's path contains "handbuch"; neither the name nor the folder of the site that
    // holds it does.
    auto linkTarget = makeSite("docs-link", home + "/Elsewhere/handbuch");
    fake->answers = {{makeSite("Blog", "/srv/Blog"), makeSite("blög", "/srv/blög"), makeSite("Straße", "/srv/strasse"),
                      makeSite("app", home + "/Code/app"), makeSite("docs", "/srv/docs", {linkTarget}),
                      makeSite("ÉCOLE", "/srv/ecole")}};
    SitesViewModel model(fake->environment());
    reload(model, false, false);

    // The search is trimmed and folded before it is compared: "  BLÖG \n" finds the same sites as
    // "blog", and ß matches ss in both directions. It covers names, hosts and paths, with the home
    // folder written as ~, so "~/code" finds Code/app.
    const QList<std::pair<QString, QStringList>> table{
        {"blog", {"Blog", "blög"}},
        {"  BLÖG \n", {"Blog", "blög"}},
        {"strasse", {"Straße"}},
        {"STRASSE", {"Straße"}},
        {"straße", {"Straße"}},
        {"école", {"ÉCOLE"}},
        {"ecole", {"ÉCOLE"}},
        {"~/code", {"app"}},
        {"handbuch", {"docs"}},  // a link matches: its site is listed once, at its place
        {"blog.test", {"Blog", "blög"}},
        {"", {"Blog", "blög", "Straße", "app", "docs", "ÉCOLE"}},
        {"   ", {"Blog", "blög", "Straße", "app", "docs", "ÉCOLE"}},
        {"zzz", {}},
    };
    QSignalSpy filtered(&model, &SitesViewModel::filteredSitesChanged);
    for (const auto& [search, expected] : table) {
        model.setSearchText(search);
        EXPECT_EQ(names(model.filteredSites()), expected) << search.toStdString();
    }
    EXPECT_GT(filtered.size(), 0);
    model.setSearchText("   ");
    // A blank search leaves the filtered list complete, yet matchesSearch is false for a single
    // site. Callers must not treat the two as the same question.
    EXPECT_FALSE(model.matchesSearch(*model.parkedSites()[0]));
    model.setSearchText("BLOG");
    EXPECT_TRUE(model.matchesSearch(*model.parkedSites()[1]));
}

TEST_F(SitesModel, InspectorOpeningsAndClosings) {
    // The inspector is given these records directly; no reload takes place in this test.
    auto a = makeSite("a", "/srv/a"), b = makeSite("b", "/srv/b");
    fake->answers = {{a, b}};
    SitesViewModel model(fake->environment());
    // Short enough to wait out, long enough for the checks that follow the first opening to run
    // before it ends.
    model.inspectorOpeningDelay = std::chrono::milliseconds(50);

    // Two quick openings: the second selects at once, the delayed completion of the first does nothing.
    model.openInspector(a);
    // From closed, the inspector becomes visible at once while the selection waits for the delay.
    EXPECT_TRUE(model.inspectorOpening());
    EXPECT_TRUE(model.inspectorVisible());
    EXPECT_FALSE(model.selectedSite());
    model.openInspector(b);
    EXPECT_EQ(model.selectedSite(), b);
    EXPECT_FALSE(model.inspectorOpening());
    // Twice the 50 ms delay, so the completion of the first opening has come due and "a" would be
    // selected if it still counted.
    QTest::qWait(100);
    EXPECT_EQ(model.selectedSite(), b);

    // Closed within the delay: the delayed completion does nothing.
    model.setInspectorVisible(false);
    model.openInspector(a);
    // The number identifies one opening. After the inspector is closed, a completion carrying it
    // must change nothing; calling the completion by hand tests this without depending on the
    // timer.
    const int generation = model.inspectorOpeningGeneration();
    model.setInspectorVisible(false);
    model.finishInspectorOpening(a, generation);
    EXPECT_FALSE(model.inspectorOpening());
    EXPECT_EQ(model.selectedSite(), b);

    // The delayed completion finishes an opening.
    model.openInspector(a);
    ASSERT_TRUE(waitUntil([&] { return !model.inspectorOpening(); }, 5000));
    EXPECT_EQ(model.selectedSite(), a);
    EXPECT_TRUE(model.inspectorVisible());
}

TEST_F(SitesModel, RecentSitesPutTheLastSiteFirstThenNewestFolders) {
    const QString root = sitetest::tempDir("recent");
    // "gone" is listed below but never created, to cover a site whose folder is missing.
    for (const char* name : {"old", "mid", "new", "last"}) sitetest::mkdir(root + "/" + name);
    // Sets the folders' times explicitly, because folders made within the same moment would have
    // no dependable order.
    auto touch = [&](const char* name, qint64 secondsAgo) {
        const timespec when{::time(nullptr) - secondsAgo, 0};
        const timespec times[2]{when, when};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(root + "/" + name).constData(), times, 0), 0);
    };
    touch("old", 3000);
    touch("mid", 2000);
    touch("new", 1000);
    // The oldest of all, so it can come first only because the configuration names it as the last
    // site.
    touch("last", 5000);
    // Loads before changing one field, so the other settings are written back as they were.
    PlixConfig config = PlixConfig::load();
    config.lastSite = "last";
    PlixConfig::save(config);
    fake->answers = {{makeSite("gone", root + "/gone"), makeSite("old", root + "/old"), makeSite("mid", root + "/mid"),
                      makeSite("new", root + "/new"), makeSite("last", root + "/last")}};
    SitesViewModel model(fake->environment());
    reload(model, false, false);
    // After the last site come the folders by age, 1000, 2000 and 3000 seconds, and the missing
    // folder ends the list.
    EXPECT_EQ(names(model.recentSites(10)), (QStringList{"last", "new", "mid", "old", "gone"}));
    EXPECT_EQ(names(model.recentSites(2)), (QStringList{"last", "new"}));
    EXPECT_TRUE(model.recentSites(0).isEmpty());
    // The configuration keeps the last site's folder path, with or without its trailing slash.
    for (const QString& path : {root + "/old", root + "/old/"}) {
        config.lastSite = path;
        PlixConfig::save(config);
        model.clearRecentSites();
        // "old" moves to the front and the newest two follow; "last", at 5000 seconds, no longer
        // fits within three.
        EXPECT_EQ(names(model.recentSites(3)), (QStringList{"old", "new", "mid"})) << path.toStdString();
    }
}

// The command-line tool's actions run one after another, then the folder goes to the Trash and the list reloads.
TEST_F(SitesModel, DeletingAndUnlinkingRunTheToolsActionsInOrder) {
    const QString bin = Paths::ensuredFolder("bin", Paths::shared().baseDir);
    const QString log = bin + "actions";
    // Stands in for the command-line tool and appends its first argument on each run, so the log
    // shows which actions ran and in what order.
    sitetest::write(bin + "plix", "#!/bin/sh\necho \"$1\" >> '" + QFile::encodeName(log) + "'\n");
    QFile::setPermissions(bin + "plix", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString parked = sitetest::tempDir("parked");
    sitetest::mkdir(parked + "/shop");
    sitetest::mkdir(parked + "/notes");
    // A non-empty secured value makes this a secured site, which brings the "unsecure" action;
    // "notes" has none and is later unlinked without it.
    auto shop = makeSite("shop", parked + "/shop", {}, "X");
    auto notes = makeSite("notes", parked + "/notes");
    // The first listing has both sites; the one after the deletion, and any later one, has just
    // "notes".
    fake->answers = {{shop, notes}, {notes}};
    SitesViewModel model(fake->environment());
    reload(model, false, true);
    ASSERT_EQ(model.selectedSite(), shop);

    model.deleteSelectedSite();
    // The counter rises when the second listing starts, the selection changes only once its result
    // is published, so both are awaited.
    ASSERT_TRUE(waitUntil([&] { return fake->calls == 2 && model.selectedSite() == notes; }, 30000));
    EXPECT_EQ(QString::fromUtf8(sitetest::read(log)).split('\n', Qt::SkipEmptyParts),
              (QStringList{"unsecure", "unisolate", "unlink"}));
    EXPECT_FALSE(QFileInfo::exists(parked + "/shop"));
    EXPECT_TRUE(QDir(QDir::homePath() + "/.local/share/Trash/files").entryList().contains("shop"));

    // Unlinking an unsecured site only unlinks, and keeps the folder.
    QFile::remove(log);
    model.unlinkSelectedSite();
    ASSERT_TRUE(waitUntil([&] { return fake->calls == 3; }, 30000));
    ASSERT_TRUE(waitUntil([&] { return !model.loading(); }, 30000));
    EXPECT_EQ(QString::fromUtf8(sitetest::read(log)).split('\n', Qt::SkipEmptyParts), QStringList{"unlink"});
    EXPECT_TRUE(QFileInfo::exists(parked + "/notes"));
}

TEST_F(SitesModel, ReloadingTheSelectedSiteRepublishesItInItsPlace) {
    auto linked = makeSite("docs", "/srv/docs-link");
    auto docs = makeSite("handbook", "/srv/handbook", {linked});
    // "docs" is nested in the second site rather than listed itself, so replacing it has to reach
    // into that site's links.
    fake->answers = {{makeSite("a", "/srv/a"), docs}};
    SitesViewModel model(fake->environment());
    reload(model, false, false);
    QSignalSpy published(&model, &SitesViewModel::parkedSitesChanged);
    model.selectSite(makeSite("a", "/srv/a"));  // a fresh record of a listed site
    model.reloadSelectedSite();
    // Checked without waiting: the site is republished within the call itself.
    EXPECT_EQ(published.size(), 1);
    // Compares pointers: the list must now hold the selected record, not the equal one from the
    // listing.
    EXPECT_EQ(model.parkedSites()[0], model.selectedSite());

    // A linked site is replaced among its parked site's links.
    auto freshLink = makeSite("docs", "/srv/docs-link");
    model.selectSite(makeSite("b", "/srv/b"));
    model.selectSite(freshLink);
    model.reloadSelectedSite();
    EXPECT_EQ(published.size(), 2);
    EXPECT_EQ(model.parkedSites()[1]->links().value(0), freshLink);
    // The search still finds the parked site through the replaced link's path.
    model.setSearchText("docs-link");
    EXPECT_EQ(names(model.filteredSites()), QStringList{"handbook"});
}

// The application's own listing, driver detection, workspace registry and preference, on a real site tree.
TEST_F(SitesModel, TheStandardListingFiltersARealSiteTree) {
    const QString parked = sitetest::tempDir("parked") + "/";
    sitetest::write(parked + "shop/public/index.php", "<?php");
    sitetest::write(parked + "shop/tolvane", "");
    sitetest::write(parked + "blog/index.html", "<p>blog</p>");
    sitetest::write(parked + "blog-feature/index.html", "<p>feature</p>");
    // An empty folder, which has no driver and so depends on the preference set below.
    sitetest::mkdir(parked + "notes");
    sitetest::writeConfig({parked});
    // Registers "blog-feature" as a workspace. It has an index file like "blog", so the registry
    // is the only thing that keeps it out.
    sitetest::write(
        sitetest::siteTool() + "workspaces.json",
        R"({"workspaces": [{"name": "feature", "site": "blog-feature", "url": "http://w.test", "parent_path": "/p", "branch": "b", "secured": false, "full_clone": false, "created_by": "cli", "parent_site": "blog", "path": "/w"}]})");
    platform::UserDefaults::standard().set("activeVersion", QString("8.4"));
    // The preference is shared by the whole process, so the test sets it itself instead of relying
    // on its default.
    AppState::shared().setShowSitesWithoutDriver(false);

    SitesViewModel model(SitesViewModel::Environment::standard());
    reload(model, false, true);
    EXPECT_EQ(names(model.parkedSites()), (QStringList{"blog", "shop"}));
    EXPECT_EQ(model.selectedSite()->site(), "blog");
    // The listing runs on a worker thread, but a QObject has to live in the thread that uses it,
    // so the published records must belong to the model's thread.
    EXPECT_EQ(model.selectedSite()->thread(), model.thread());

    AppState::shared().setShowSitesWithoutDriver(true);
    reload(model, true, false);
    EXPECT_EQ(names(model.parkedSites()), (QStringList{"blog", "notes", "shop"}));
    // The second reload does not select, so the earlier selection survives "notes" joining the
    // list.
    EXPECT_EQ(model.selectedSite()->site(), "blog");
}

// --- Composer ---------------------------------------------------------------------------------------------------

class Composer : public SitesModel {
protected:
    void SetUp() override {
        auto sink = std::make_unique<platform::notify::RecordingNotificationSink>();
        // Taken before the move, after which the unique_ptr is empty and the notification centre
        // owns the sink.
        recorded = sink.get();
        platform::notify::UserNotificationCenter::current().setSink(std::move(sink));
        sitesFolder = sitetest::tempDir("sites");
        // New projects are created in this folder; the build test checks that the tool is run
        // there.
        platform::UserDefaults::standard().set("plix_sites_path", sitesFolder);
        bin = Paths::ensuredFolder("bin", Paths::shared().baseDir);
        // A creation asks for an installed PHP first: the distribution's 8.2 stands in for it.
        QFile::link("/usr/bin/php8.2", bin + "php82");
        // QFile::link does not overwrite: if the name exists it returns false and leaves the old
        // link in place.
        QFile::link("/usr/bin/php8.2", bin + "php82-fpm");
    }
    // A project tool that records its arguments and folder, makes the application folder and ends with the status.
    void fakeQuandor(int status, const QByteArray& output = "Creating app") {
        // Writes the working folder and then each argument on its own line, replacing the record
        // of an earlier run. For "new blog --php" the second argument is the folder to make,
        // relative to the working folder and only on status 0. The output is placed inside single
        // quotes, so it must not contain one itself.
        sitetest::write(bin + "quandor", QByteArray("#!/bin/sh\nprintf '%s\\n' \"$PWD\" \"$@\" > \"") +
                                             QFile::encodeName(bin) + "args\"\necho '" + output + "'\n" +
                                             (status == 0 ? "mkdir -p \"$2\"\n" : "") + "exit " +
                                             QByteArray::number(status) + "\n");
        QFile::setPermissions(bin + "quandor",
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // Reads the recorded notifications in the order of their keys and keeps the summaries only.
    QStringList shownTitles() const {
        QStringList titles;
        for (const auto& n : recorded->shown) titles << n.summary;
        return titles;
    }
    // Borrowed: the notification centre owns the sink, so this is valid until another sink is set,
    // as the next SetUp does.
    platform::notify::RecordingNotificationSink* recorded = nullptr;
    QString sitesFolder;
    QString bin;
};

TEST_F(Composer, OpeningTogglingAndFocus) {
    SitesViewModel model(fake->environment());
    // Starts on another page, so the test can see that opening the wizard returns to the
    // dashboard.
    model.setNavigationPath({SitesViewModel::SitesRoute::allApplications});
    model.openSiteWizard();
    EXPECT_TRUE(model.navigationPath().isEmpty());
    EXPECT_TRUE(model.composerPresented());
    EXPECT_EQ(model.composerFocusRequest(), 0);  // asked for once the composer is there
    ASSERT_TRUE(waitUntil([&] { return model.composerFocusRequest() == 1; }, 5000));
    model.openSiteWizard();
    // A counter rather than a flag, so asking again while the composer is already shown is still a
    // visible change.
    EXPECT_EQ(model.composerFocusRequest(), 2);  // already shown: only focus

    model.openSiteWizard(QString("acme/kit"), QString("Shop"));
    EXPECT_EQ(model.composerWizard().selectedStarterKit(), "custom");
    EXPECT_EQ(model.composerWizard().customStarterKit(), "acme/kit");
    EXPECT_EQ(model.composerWizard().name(), "Shop");

    model.toggleComposer();  // idle wizard at the dashboard: hidden
    EXPECT_FALSE(model.composerPresented());
    model.toggleComposer();
    EXPECT_TRUE(model.composerPresented());
    model.composerWizard().setName("!!!");
    model.composerWizard().create();  // refused: the wizard has an error and is in use
    ASSERT_TRUE(model.composerWizard().hasError());
    // A wizard that holds an error counts as in use, so toggling does not hide it; dismissComposer
    // does, and clears the error as well.
    model.toggleComposer();
    EXPECT_TRUE(model.composerPresented());
    model.dismissComposer();
    EXPECT_FALSE(model.composerPresented());
    EXPECT_FALSE(model.composerWizard().hasError());
}

TEST_F(Composer, ACreateSiteLinkOpensTheComposerWithItsStarterKit) {
    SitesViewModel model(fake->environment());
    // Has to come before the post, since a notification is not kept for those who subscribe later.
    model.observeSiteWizardRequests();
    DefaultNotificationCenter::shared().post("OpenSiteWizard", {{"starterKit", "acme/kit"}, {"name", "Shop"}});
    ASSERT_TRUE(waitUntil([&] { return model.composerPresented(); }, 5000));
    EXPECT_EQ(model.composerWizard().customStarterKit(), "acme/kit");
    EXPECT_EQ(model.composerWizard().name(), "Shop");
    // An unrelated notification must leave the composer as it is; processing events gives it the
    // chance to arrive first.
    DefaultNotificationCenter::shared().post("ShowDumps");
    QCoreApplication::processEvents();
    EXPECT_EQ(model.composerWizard().name(), "Shop");
}

TEST_F(Composer, ARefusedStartLeavesNoPendingBuild) {
    SitesViewModel model(fake->environment());
    // A name the wizard refuses, so the build ends before any tool is run.
    model.composerWizard().setName("!!!");
    model.startCreateBuild();
    EXPECT_FALSE(model.pendingBuild());
    EXPECT_FALSE(model.composerPresented());
}

TEST_F(Composer, ASuccessfulBuildReloadsHighlightsAndNotifies) {
    fakeQuandor(0);
    fake->answers = {{makeSite("blog", sitesFolder + "/blog")}};
    SitesViewModel model(fake->environment());
    // Shortened so that the test also sees the highlight go away by itself.
    model.highlightDuration = std::chrono::milliseconds(100);
    QSignalSpy highlighted(&model, &SitesViewModel::highlightedSiteNameChanged);
    model.composerWizard().setName("Blog");
    model.startCreateBuild();
    ASSERT_TRUE(model.pendingBuild());
    // The host is derived from the name: "Blog" becomes "blog".
    EXPECT_EQ(model.pendingBuild()->host, "blog");
    EXPECT_TRUE(model.composerPresented());
    EXPECT_TRUE(model.isSiteNameTaken("blog"));  // pending, before any folder exists
    EXPECT_FALSE(model.isSiteNameTaken("Blog"));  // exact text

    ASSERT_TRUE(waitUntil([&] { return model.highlightedSiteName() == QString("blog"); }, 30000));
    // By the time the highlight appears, the pending build is cleared, the list published and the
    // notification sent, so these checks need no further waits.
    EXPECT_FALSE(model.pendingBuild());
    EXPECT_EQ(names(model.parkedSites()), QStringList{"blog"});
    EXPECT_EQ(shownTitles(), QStringList{"blog.test is ready"});
    EXPECT_EQ(recorded->shown.first().body, "Your new Quandor app is ready.");
    ASSERT_TRUE(waitUntil([&] { return !model.highlightedSiteName(); }, 5000));
    // Once when the name is set and once when it is cleared.
    EXPECT_EQ(highlighted.size(), 2);

    // The tool ran in the sites folder with the application's name.
    const QStringList args = QString::fromUtf8(sitetest::read(bin + "args")).split('\n', Qt::SkipEmptyParts);
    // Stops here if the record is too short, because the lines below index into it.
    ASSERT_GE(args.size(), 3);
    // Canonical paths are compared because the shell may report the same folder under another
    // path, for instance through a symbolic link.
    EXPECT_EQ(QDir(args[0]).canonicalPath(), QDir(sitesFolder).canonicalPath());
    EXPECT_EQ(args.mid(1, 3), (QStringList{"new", "blog", "--php"}));
}

TEST_F(Composer, AFailedBuildClearsTheCardAndNotifiesTheFailure) {
    // With a status other than 0 the script makes no folder, like an installer that gave up.
    fakeQuandor(3);
    SitesViewModel model(fake->environment());
    model.composerWizard().setName("shop");
    model.startCreateBuild();
    ASSERT_TRUE(model.pendingBuild());
    ASSERT_TRUE(waitUntil([&] { return !model.pendingBuild(); }, 30000));
    EXPECT_TRUE(model.composerWizard().hasError());
    // The output is kept as runs of text within lines; joining them finds the message even if it
    // is split across runs.
    QString shown;
    for (const auto& line : model.composerWizard().installerOutput().lines())
        for (const auto& run : line) shown += run.text;
    EXPECT_TRUE(shown.contains("Project creation failed (exit code 3)."));
    EXPECT_EQ(shownTitles(), QStringList{"Couldn't create shop.test"});
    EXPECT_EQ(recorded->shown.first().body, "Something went wrong while running the installer.");
    EXPECT_EQ(fake->calls, 0);  // no reload
}

TEST_F(Composer, AFailedBuildsNotificationNamesTheInstallersError) {
    // The output now has a line that states an error, which the notification quotes; the plain
    // "Creating app" of the previous test led to the general text instead.
    fakeQuandor(1, "fatal: unable to access https://github.com/x/y/: Could not resolve host: github.com");
    SitesViewModel model(fake->environment());
    model.composerWizard().setName("shop");
    model.startCreateBuild();
    ASSERT_TRUE(waitUntil([&] { return !model.pendingBuild(); }, 30000));
    ASSERT_EQ(shownTitles(), QStringList{"Couldn't create shop.test"});
    EXPECT_EQ(
        recorded->shown.first().body,
        "The installer stopped with: fatal: unable to access https://github.com/x/y/: Could not resolve host: github.com");
}

TEST_F(Composer, NotificationTextsAndTheActiveApplication) {
    // Captured by reference, so changing it later changes what the model is told.
    bool active = true;
    auto env = fake->environment();
    env.isApplicationActive = [&] { return active; };
    SitesViewModel model(env);
    model.postSiteCreatedNotification("blog", true, false);
    EXPECT_TRUE(recorded->shown.isEmpty());
    active = false;
    // Without a name there is no host to show, so the title falls back to a general one.
    model.postSiteCreatedNotification("", true, false);
    model.postSiteCreatedNotification("agent", true, true);
    EXPECT_EQ(shownTitles(), (QStringList{"Your app is ready", "agent.test is ready"}));
    EXPECT_EQ(recorded->shown.last().body, "Your agent is building it in the background — open the studio to watch.");
}

TEST_F(Composer, AClickOnTheNotificationSelectsTheCreatedSite) {
    // "alpha" comes first, so a fallback to the first site would not pass for selecting the
    // created one.
    fake->answers = {{makeSite("alpha", "/srv/alpha"), makeSite("blog", "/srv/blog")}};
    SitesViewModel model(fake->environment());
    // The model is the receiver, so the connection ends with it although the notification centre
    // lives on.
    QObject::connect(&PlixNotificationCenter::shared(), &PlixNotificationCenter::createdSiteClicked, &model,
                     &SitesViewModel::showCreatedSite);
    model.postSiteCreatedNotification("blog", true, false);
    ASSERT_EQ(recorded->shown.size(), 1);
    // Plays the user's click on the notification body. Nothing has been listed yet, so the model
    // has to fetch the list before it can select the site.
    recorded->invoke(recorded->shown.firstKey(), platform::notify::defaultActionIdentifier);
    ASSERT_TRUE(waitUntil([&] { return model.selectedSite() != nullptr; }, 10000));
    EXPECT_EQ(model.selectedSite()->site(), "blog");
}

}  // namespace
}  // namespace plix

// The sites-folder step: what Continue stores and registers for each choice, the project count with the real
// driver detector, the count line.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "app/base/Paths.h"
#include "app/base/TessikConfig.h"
#include "app/onboarding/SitesPathView.h"
#include "app/onboarding/TessikImport.h"
#include "app/sites/tests/SiteFixtures.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/TempHome.h"
#include "tests/support/XvfbChild.h"

namespace plix {
namespace {

// Milliseconds. qWaitFor returns as soon as its condition holds, so the long limit costs time only
// when a test fails.
constexpr int generous = 30000;
const QString key = "plix_sites_path";

QString home() { return QDir::homePath(); }
// The setting holds a folder without a trailing slash, while the entry registered in the config's
// paths has one. The default therefore appears in two spellings here.
QString defaultSlash() { return home() + "/Plix/"; }
using sitetest::tempDir;

using sitetest::read;
using sitetest::write;

// The step's results live outside the view, in the user defaults and in config.json, and the
// folder panel is replaced through a static member. All three outlast a single test, so the
// fixture resets them around each one.
class SitesPath : public ::testing::Test {
protected:
    // The folders go before writePaths, because config.json lies inside the one being removed.
    void SetUp() override {
        platform::UserDefaults::standard().remove(key);
        QDir(TessikConfig::folder()).removeRecursively();
        QDir(earlierTessikFolder()).removeRecursively();
        writePaths({});
        // The lambda reads chosen when the panel is asked for, so a test may change the answer
        // after this point. It holds this, which is why TearDown must clear it before the fixture
        // is destroyed.
        SitesPathView::folderChooser = [this](QWidget*) { return chosen; };
    }
    void TearDown() override { SitesPathView::folderChooser = nullptr; }
    // Writes the file directly from the defaults plus these paths, so a test can seed spellings
    // the page itself would not register.
    static void writePaths(const QStringList& paths) {
        TessikConfig config = TessikConfig::defaults();
        config.paths = paths;
        write(TessikConfig::folder() + "config.json", config.encode());
    }
    static QStringList paths() { return TessikConfig::load().paths; }
    static std::optional<QString> stored() { return platform::UserDefaults::standard().string(key); }

    // A page that continues with the default card, or with the folder the panel answers.
    std::optional<OnboardingStep> continueWith(const std::optional<QString>& folder) {
        // Stays empty unless the page calls back, so an empty result means it did not move on.
        // Each call builds a new view, so an earlier choice can reach it only from outside that
        // object.
        std::optional<OnboardingStep> step;
        SitesPathView view([&](OnboardingStep next) { step = next; }, false);
        if (folder) {
            chosen = folder;
            view.selectCustomFolder();
            view.chooseFolder();
        }
        view.continueToNextStep();
        return step;
    }

    std::optional<QString> chosen;
};

TEST_F(SitesPath, ContinueStoresTheChoiceAndReplacesTheEarlierParkedFolder) {
    const QString a = tempDir("a"), b = tempDir("b");
    writePaths({"/srv/kept/", defaultSlash()});
    // Custom A, then custom B: A's entry and the default go, B comes last.
    EXPECT_EQ(continueWith(a), OnboardingStep::setup);
    EXPECT_EQ(stored(), a);
    EXPECT_EQ(paths(), (QStringList{"/srv/kept/", a + "/"}));
    // An entry written elsewhere without its "/" is not recognised as A's.
    writePaths({"/srv/kept/", a + "/", b});
    continueWith(b);
    EXPECT_EQ(stored(), b);
    // Entries are matched by exact spelling: the bare b is left alone and b with its slash is
    // still appended.
    EXPECT_EQ(paths(), (QStringList{"/srv/kept/", b, b + "/"}));
    // The same folder twice: once.
    continueWith(b);
    EXPECT_EQ(paths(), (QStringList{"/srv/kept/", b, b + "/"}));
    // The default card: ~/Plix stored and created, B named by the setting removed.
    continueWith(std::nullopt);
    EXPECT_EQ(stored(), home() + "/Plix");
    EXPECT_TRUE(QFileInfo(home() + "/Plix").isDir());
    EXPECT_EQ(paths(), (QStringList{"/srv/kept/", b, defaultSlash()}));
}

TEST_F(SitesPath, TheCustomCardWithoutAFolderAsksForOneAndStaysAndTheDefaultIsAppliedOnlyOnce) {
    std::optional<OnboardingStep> step;
    SitesPathView view([&](OnboardingStep next) { step = next; }, false);
    view.selectCustomFolder();
    // Picking the custom card drops the default path instead of keeping it as a fallback, and
    // picking it again does not switch back.
    EXPECT_EQ(view.sitesPath(), "");
    view.selectCustomFolder();
    EXPECT_EQ(view.sitesPath(), "");
    chosen.reset();  // the panel is cancelled
    view.continueToNextStep();
    EXPECT_FALSE(step);
    EXPECT_FALSE(stored());

    SitesPathView::applyDefaultSitesPath();
    EXPECT_EQ(stored(), home() + "/Plix");
    EXPECT_EQ(paths(), QStringList{defaultSlash()});
    platform::UserDefaults::standard().set(key, QStringLiteral("/srv/mine"));
    writePaths({"/srv/mine/"});
    // Comparing bytes, not parsed paths, also catches a rewrite that leaves the same entries in
    // another layout.
    const QByteArray before = read(TessikConfig::folder() + "config.json");
    SitesPathView::applyDefaultSitesPath();
    EXPECT_EQ(stored(), "/srv/mine");
    EXPECT_EQ(read(TessikConfig::folder() + "config.json"), before);
}

TEST_F(SitesPath, ProjectFoldersAreCountedWithTheDetectorAndShownOnlyInTheCustomCard) {
    const QString folder = tempDir("projects"), elsewhere = tempDir("elsewhere");
    for (const QString name : {"app1", "app2", ".hidden", "node_modules", "vendor"}) QDir().mkpath(folder + "/" + name);
    write(folder + "/notes.txt", "plain file");
    QFile::link(elsewhere, folder + "/linked");
    // Six folders and one file exist; the 3 are app1, app2 and the link to a folder. The hidden
    // folder, node_modules, vendor and the plain file do not count.
    EXPECT_EQ(SitesPathView::countProjectFolders(folder), 3);
    EXPECT_EQ(SitesPathView::countProjectFolders(folder + "/missing"), 0);
    EXPECT_EQ(SitesPathView::detectedText(3), "3 projects detected");
    EXPECT_EQ(SitesPathView::detectedText(1), "1 project detected");

    SitesPathView view({}, false);
    // A child widget reports itself visible only when its window is shown, so the label checks
    // below need this.
    view.show();
    QSignalSpy finished(&view, &SitesPathView::detectionFinished);
    chosen = folder;
    view.selectCustomFolder();
    view.chooseFolder();
    // Counting finishes later, through the event loop. Not detecting is also true before a count
    // begins, so the expected number is awaited as well.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isDetectingSites() && view.detectedSitesCount() == 3; }, generous));
    EXPECT_TRUE(view.countLabel()->isVisible());
    EXPECT_EQ(view.countLabel()->text(), "3 projects detected");
    // The default card shows no count, although one was made.
    QDir().mkpath(home() + "/Plix/only");
    view.selectDefaultFolder();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isDetectingSites(); }, generous));
    // At least one, not exactly one, because the home is shared with other tests and ~/Plix may
    // already hold more folders.
    EXPECT_GE(view.detectedSitesCount(), 1);
    EXPECT_FALSE(view.countLabel()->isVisible());

    // A count that a newer choice superseded is dropped: only the last folder's count arrives.
    const QString one = tempDir("one");
    QDir().mkpath(one + "/single");
    // Forgets the signals of the earlier counts, so the size checked below covers only the two
    // competing folders, with 3 projects and 1.
    finished.clear();
    view.detectSites(folder);
    view.selectCustomFolder();
    chosen = one;
    view.chooseFolder();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.size() == 1; }, generous));
    // The wait above ends at the first signal. This pause gives a late one from the superseded
    // count time to arrive and fail the next check.
    QTest::qWait(200);
    EXPECT_EQ(finished.size(), 1);
    EXPECT_EQ(view.detectedSitesCount(), 1);
    EXPECT_EQ(view.countLabel()->text(), "1 project detected");
}

TEST(SitesPathOnDisplay, TheStepInTheOnboardingWindow) {
    // Needs a real X display, so it is meant to run through the UnderXvfb test below; on another
    // Qt platform it stops here.
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    platform::UserDefaults::standard().remove(key);
    const QString folder = QString::fromStdString(testing::makeTempDir("shown"));
    for (const QString name : {"blog", "shop", "api"}) QDir().mkpath(folder + "/" + name);
    SitesPathView::folderChooser = [folder](QWidget*) { return std::optional(folder); };
    SitesPathView onboarding([](OnboardingStep) {}, false);
    onboarding.resize(1280, 760);
    onboarding.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&onboarding));
    SitesPathView* page = &onboarding;
    QTest::qWait(300);
    onboarding.grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/SitesPathDefault.png"));
    page->selectCustomFolder();
    // Goes through the real button, unlike the tests above that call chooseFolder directly; the
    // replaced chooser answers, so no dialog blocks the run.
    QTest::mouseClick(page->browseButton(), Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return page->countLabel()->isVisible() && !page->isDetectingSites(); }, generous));
    EXPECT_EQ(page->countLabel()->text(), "3 projects detected");
    QTest::qWait(300);
    onboarding.grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/SitesPathCustom.png"));
    SitesPathView::folderChooser = nullptr;
}

// The pattern matches only the display suite, not this test's own SitesPathView suite, so the run
// does not start itself again.
TEST(SitesPathView, UnderXvfb) { testing::runOnXvfb("SitesPathOnDisplay.*"); }

}  // namespace
}  // namespace plix

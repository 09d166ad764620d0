// The wizard card on the real wizard and sites models: the page, the card height and the footer's buttons for
// scripted wizard states; the Escape step with and without an open popover's dismiss in the slot; Return; the
// composer's ways out; the clone button's rule; the link page's name check off the main thread with the
// "Application Exists" alert and a real link by a stand-in command-line tool; the created site opened at its real
// address and the close that reloads the list and opens the inspector. On a real X server with a window manager:
// a screenshot of every page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QVBoxLayout>

#include <mutex>

#include "app/foundation/DevtoolsSwitch.h"
#include "app/base/TessikConfig.h"
#include "app/newsite/ModelPickerStore.h"
#include "app/newsite/WizardViewModel.h"
#include "app/newsite/tests/FakeSidecar.h"
#include "app/newsite/tests/ProjectFiles.h"
#include "app/newsite/tests/WizardFixture.h"
#include "app/newsite/views/CloneSetupForm.h"
#include "app/newsite/views/PromptStatusView.h"
#include "app/newsite/views/SiteWizardView.h"
#include "tests/support/RecordingSettingsNavigator.h"
#include "app/services/ServiceViewModel.h"
#include "app/services/tests/SharedServicesForTests.h"
#include "app/sites/browser/SitesViewModel.h"
#include "tests/support/TempHome.h"
#include "tests/support/XvfbChild.h"

// gtest finds PrintTo through the argument's own namespace, and QString is global, so this has to
// stay outside plix. It makes a failed comparison show the quoted text.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace plix {
namespace {

using Page = SiteWizardView::Page;
using Stage = WizardViewModel::CloneStage;
using plix::testing::writeFile;

// Runs the event loop while it polls, so results posted from worker threads and timers reach the
// models in the meantime. It returns false at the timeout and doesn't fail a test itself; callers
// wrap it in ASSERT or EXPECT.
bool waitFor(const std::function<bool()>& condition, int milliseconds = 20000) {
    return QTest::qWaitFor(condition, milliseconds);
}

// "Text", "Text (off)" for a disabled one, "*" after the one Return presses; the back button is "Back".
QString describe(const SiteWizardView& sheet) {
    // Keeps the order that footerButtons() gives, so an expected string pins the order of the
    // buttons as well as their state. No buttons give an empty string.
    QStringList shown;
    for (QPushButton* button : sheet.footerButtons()) {
        QString text =
            button->objectName() == QLatin1String("WizardBackButton") ? QStringLiteral("Back") : button->text();
        // Both marks can apply, and in this order: a disabled button that is also the default
        // reads "Clone (off)*".
        if (!button->isEnabled()) text += " (off)";
        if (button == sheet.defaultButton()) text += "*";
        shown << text;
    }
    return shown.join(", ");
}

// Pages are compared by name so that a failure prints a readable page and not a bare enum value.
std::string pageName(Page page) { return SiteWizardView::pageName(page).toStdString(); }

// The folder comes in without a trailing slash; the configuration and the site both get it with
// one. The address is plain http, whatever securedSites holds.
std::shared_ptr<TessikSite> servedSite(const QString& name, const QString& folder) {
    return std::make_shared<TessikSite>(std::make_shared<SiteConfiguration>(folder + "/"), name, QString(),
                                        "http://" + name + ".local", folder + "/", "8.4", SitesViewModel::Sites{});
}

// Which files plan() writes into the project folder: onePage gives a plan without an environment
// page, twoPages one that has it. With none, the wizard gets no plan at all.
enum class Plan { none, onePage, twoPages };

// The wizard's fields a row sets; those left alone keep a new wizard's values.
struct State {
    // Rows fill this with designated initialisers, which must follow the order of declaration.
    // Moving a field here stops rows such as {.clone, .stage, .error, .plan, .setupPage} from
    // compiling.
    bool link = false, clone = false;
    Stage stage = Stage::form;
    bool busy = false, finished = false, error = false;
    Plan plan = Plan::none;
    int setupPage = 0;
    // The link page's chosen folder and a name, set once the page shows (it forgets a folder when it appears).
    bool folder = false;
    QString name;
};

// Builds the sites model and the store once per test, while showState() replaces the wizard and
// the sheet as often as a test needs. Recorded values such as closes and opened therefore carry
// over from one shown state to the next until a test clears them.
class WizardSheet : public ::testing::Test {
protected:
    void SetUp() override {
        // The switch is set through a free function, not through an object of this fixture, so
        // each test puts it to a known value before any view is built.
        setDevtoolsSwitchCacheForTesting(false);
        sitesFolder = plix::testing::parkedSitesFolder();
        SitesViewModel::Environment environment = SitesViewModel::Environment::standard();
        // Read off the main thread, also once a test has ended: the listing keeps its own share of the list.
        environment.listSites = [listing = listing] {
            const std::lock_guard guard(listing->lock);
            return listing->sites;
        };
        environment.isNvmInstalled = [] { return false; };
        environment.isApplicationActive = [] { return true; };
        environment.showSitesWithoutDriver = [] { return true; };
        // The environment is complete before the model is built from it; the listing can still
        // change afterwards, because its lambda reads the shared Listing at each call.
        sites = std::make_unique<SitesViewModel>(environment);
        // Without the delay, a test that waits for the selected site can check the inspector right
        // after.
        sites->inspectorOpeningDelay = std::chrono::milliseconds(0);
        // The port is known only once the sidecar listens, so this comes before the store is given
        // sidecar.port().
        ASSERT_TRUE(sidecar.listen());
        store = std::make_unique<ModelPickerStore>("127.0.0.1", sidecar.port());
    }
    void TearDown() override {
        // The window goes first because it owns the sheet, and the sheet was built on references
        // to the wizard, the store and the sites model. Destroying one of those earlier would
        // leave a live view on a dead model.
        window.reset();
        wizard.reset();
        store.reset();
        sites.reset();
        // The sites go here, on their own thread, not with a listing still under way.
        setListed({});
    }

    // Called by show() for each new sheet. The taken names and the secured sites are copied here,
    // so a test has to fill them before it shows the sheet; a later change reaches only the next
    // one. Opened addresses and the chooser's answer go through this and land in the fixture at
    // once.
    SiteWizardView::Environment environment() {
        SiteWizardView::Environment env = SiteWizardView::Environment::standard(*sites);
        env.openURL = [this](const QUrl& url) { opened << url.toString(); };
        // Read off the main thread: the list is set before the sheet asks.
        env.siteNames = [names = takenNames] { return names; };
        env.topLevelDomain = [] { return QStringLiteral("local"); };
        // Only the site's name decides, not the second argument: with securedSites = {"shop"},
        // shop counts as secured and blog does not.
        env.isSecured = [secured = securedSites](const QString& site, const QString&) {
            return secured.contains(site);
        };
        // A fixed list, so what the composer offers doesn't depend on the languages installed on
        // the machine that runs the tests.
        env.composer.availableLanguages = [] {
            return QList<ProjectScaffolder::Language>{ProjectScaffolder::Language::php};
        };
        env.composer.topLevelDomain = [] { return QStringLiteral("local"); };
        // Answers at once with the single branch main as the default, whatever repository is asked
        // about and without looking at the cancel flag.
        env.cloneForm.listBranches = [](const QString&, std::shared_ptr<std::atomic<bool>>) {
            return CloneRepositoryView::Listing(RepositoryCloner::RemoteBranches{{"main"}, QString("main")});
        };
        // The chooser waits; a test answers it when it wants a folder.
        env.folderChooser = [this](QWidget*, std::function<void(const LinkProjectView::FolderChoice&)> answer) {
            chooserAnswer = std::move(answer);
        };
        return env;
    }

    // Puts a new sheet for the model in a window of its own and returns once the window is
    // exposed. The reference stays valid until the next show() or showState(), which destroys that
    // window.
    SiteWizardView& show(WizardViewModel& model, int width = 720) {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // The close callback just counts. The sheet stays alive after a close, so a test can still
        // read its page and fields.
        sheet = new SiteWizardView(
            model, *sites, *store, settings, services, dictationButton, [this] { ++closes; }, environment());
        layout->addWidget(sheet);
        // The stretch takes the spare height of the 620 pixel window. The card keeps the height it
        // chose, 236 for the composer for instance, and is not pulled to fill the window.
        layout->addStretch(1);
        window->resize(width, 620);
        window->show();
        window->activateWindow();
        // EXPECT and not ASSERT, since ASSERT returns without a value and this method returns a
        // reference.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get(), 20000));
        sheet->setFocus();
        QApplication::processEvents();
        return *sheet;
    }

    // The plan is made from real files in a fresh temporary folder, so its pages follow from what
    // is found there and not from a flag. The caller owns the result; for Plan::none it is null.
    std::unique_ptr<CloneSetupPlan> plan(Plan kind) {
        if (kind == Plan::none) return nullptr;
        const QString site = QString::fromStdString(plix::testing::makeTempDir("clone")) + "/shop";
        if (kind == Plan::twoPages) {
            // Together these files give the plan its environment page, which showState() confirms
            // through hasEnvironmentPage().
            writeFile(site + "/tolvane", "<?php");
            writeFile(site + "/composer.json", "{}");
            writeFile(site + "/.env.example", "APP_URL=http://localhost\nDB_CONNECTION=mysql\n");
        } else {
            // A lone index.php gives a plan without an environment page, so page 0 is also the
            // last one and its button reads "Set Up" instead of "Next".
            writeFile(site + "/index.php", "<?php");
        }
        return std::make_unique<CloneSetupPlan>("shop", site, QList<StoredService>{}, plix::testing::noProbes());
    }

    // A fresh wizard in the state, on a fresh sheet.
    SiteWizardView& showState(const State& state) {
        // The old sheet refers to the old wizard, so the window is dropped before the next line
        // replaces that wizard.
        window.reset();
        wizard = std::make_unique<WizardViewModel>([](const PromptBuildStart&) {});
        WizardViewModel& w = *wizard;
        w.setLinkProject(state.link);
        w.setCloneProject(state.clone);
        // Checks that the files in plan() still lead to the number of pages the row asked for;
        // otherwise a wrong footer would be hard to trace back to the fixture. release() then
        // hands the plan to the wizard.
        if (auto p = plan(state.plan)) {
            const bool twoPages = p->hasEnvironmentPage();
            EXPECT_EQ(twoPages, state.plan == Plan::twoPages);
            w.setCloneSetupPlan(p.release());
        }
        // Follows the plan, because the page number counts within it: 1 is the second page of a
        // twoPages plan.
        w.setCloneSetupPage(state.setupPage);
        // The values in order are busy, finished, error, stage, created host and built with a
        // prompt. State has no field for the last two, so tests that need a host call
        // setJobState() again after showing the sheet.
        w.setJobState({state.busy, state.finished, state.error, state.stage, QString(), false});
        SiteWizardView& shown = show(w);
        // Just the path is set; the folder is not created here. A test that really links it writes
        // the folder itself.
        if (state.folder) w.setLinkedPath(sitesFolder + "/blog");
        if (!state.name.isEmpty()) w.setName(state.name);
        return shown;
    }

    // Swaps the list under the lock that the sites model's listing also takes. The model doesn't
    // notice by itself: the new list shows after the next reload.
    void setListed(SitesViewModel::Sites sites) {
        const std::lock_guard guard(listing->lock);
        listing->sites = std::move(sites);
    }

    // What the sites model lists.
    struct Listing {
        std::mutex lock;
        SitesViewModel::Sites sites;
    };
    QString sitesFolder;
    const std::shared_ptr<Listing> listing = std::make_shared<Listing>();
    QStringList takenNames;
    QStringList securedSites;
    QStringList opened;
    // Counts calls of the sheet's close callback. showState() leaves it alone, so a loop over
    // several states sets it back to 0 for each row.
    int closes = 0;
    // Empty until a sheet asks for a folder; the link page does so as it appears. Calling it plays
    // the user's choice.
    std::function<void(const LinkProjectView::FolderChoice&)> chooserAnswer;
    FakeSidecar sidecar;
    plix::testing::RecordingSettingsNavigator settings;
    ServiceViewModel services{plix::testing::serviceViewModelParts()};
    // This system cannot dictate: the composer has no dictation button.
    const PromptBuildView::DictationButtonMaker dictationButton = [](WizardViewModel&, QWidget*) -> QWidget* {
        return nullptr;
    };
    std::unique_ptr<SitesViewModel> sites;
    std::unique_ptr<ModelPickerStore> store;
    std::unique_ptr<WizardViewModel> wizard;
    std::unique_ptr<QWidget> window;
    // Not owned: the window deletes it as its child. It points at the newest sheet and dangles
    // from window.reset() until the next show().
    SiteWizardView* sheet = nullptr;
};

// The page, the card height and the footer for each state of the wizard.
TEST_F(WizardSheet, PagesHeightsAndFooterFollowTheWizardsFields) {
    // Each row gets its own sheet, so no row depends on the one before. Some rows pin combinations
    // of fields: an error outweighs finished on the link page, an error while busy gives the empty
    // page, and with clone and link both set the clone form shows while the footer holds the
    // buttons of both.
    const struct {
        const char* what;
        State state;
        Page page;
        int height;
        QString footer;
    } cases[] = {
        {"a new wizard", {}, Page::composer, 236, ""},
        {"the link page without a folder", {.link = true}, Page::linkPage, 380, "Cancel, Back, Next (off)"},
        {"the link page with a folder and a name",
         {.link = true, .folder = true, .name = "My Blog"},
         Page::linkPage,
         380,
         "Cancel, Back, Next"},
        {"a name of punctuation only",
         {.link = true, .folder = true, .name = "!!!"},
         Page::linkPage,
         380,
         "Cancel, Back, Next (off)"},
        {"a link job running",
         {.link = true, .busy = true, .folder = true, .name = "My Blog"},
         Page::linkBusy,
         380,
         "Back (off), Next (off)"},
        {"a link job failed",
         {.link = true, .error = true, .folder = true, .name = "My Blog"},
         Page::linkError,
         380,
         "Cancel, Back, Next"},
        {"a link job finished", {.link = true, .finished = true}, Page::linkSuccess, 380, "Open in Browser, Close"},
        {"a finished link job that reported an error",
         {.link = true, .finished = true, .error = true},
         Page::linkError,
         380,
         "Close"},
        {"an error reported while still busy",
         {.link = true, .busy = true, .error = true},
         Page::empty,
         380,
         "Back (off), Next (off)"},
        {"the clone form", {.clone = true}, Page::cloneForm, 420, "Cancel, Back, Clone (off)*"},
        {"the set-up stage without a plan",
         {.clone = true, .stage = Stage::setup},
         Page::cloneSetup,
         520,
         "Cancel, Skip Setup, Set Up (off)*"},
        {"a plan of one page",
         {.clone = true, .stage = Stage::setup, .plan = Plan::onePage},
         Page::cloneSetup,
         520,
         "Cancel, Skip Setup, Set Up*"},
        {"page 0 of two",
         {.clone = true, .stage = Stage::setup, .plan = Plan::twoPages},
         Page::cloneSetup,
         520,
         "Cancel, Skip Setup, Next*"},
        {"page 1 of two",
         {.clone = true, .stage = Stage::setup, .plan = Plan::twoPages, .setupPage = 1},
         Page::cloneSetup,
         520,
         "Cancel, Previous, Skip Setup, Set Up*"},
        {"a clone running", {.clone = true, .busy = true}, Page::statusScreen, 380, ""},
        {"a clone finished", {.clone = true, .stage = Stage::setup, .finished = true}, Page::statusScreen, 380, ""},
        {"a create failed", {.error = true}, Page::statusScreen, 380, ""},
        {"a create running", {.busy = true}, Page::statusScreen, 380, ""},
        {"clone and link both set",
         {.link = true, .clone = true},
         Page::cloneForm,
         420,
         "Cancel, Back, Clone (off)*, Back, Next (off)"},
    };
    for (const auto& c : cases) {
        SiteWizardView& view = showState(c.state);
        EXPECT_EQ(pageName(view.page()), pageName(c.page)) << c.what;
        // No host limit is set here, so these are the pages' own heights.
        EXPECT_EQ(view.height(), c.height) << c.what;
        EXPECT_EQ(describe(view), c.footer) << c.what;
        // The composer and the status screen bring their own buttons. For them the footer has to
        // be hidden as a whole, not merely empty.
        const bool framed = c.page != Page::composer && c.page != Page::statusScreen;
        EXPECT_EQ(view.findChild<QWidget*>("WizardFooter")->isVisible(), framed) << c.what;
        // One view serves running, finished and failed jobs alike, so the type of the content is
        // checked besides the page.
        if (c.page == Page::statusScreen) {
            EXPECT_NE(qobject_cast<PromptStatusView*>(view.content()), nullptr) << c.what;
        }
    }
}

TEST_F(WizardSheet, TheCardStaysWithinTheHostsRoomButNeverUnder220) {
    // The wanted height is first cut to the room and then raised to at least 220. A card of 236 in
    // 100 gives 220, one of 520 in 300 gives 300, and one of 420 in 1000 stays 420. Infinite room
    // leaves the wanted height as it is.
    EXPECT_EQ(SiteWizardView::cardHeight(236, 100), 220);
    EXPECT_EQ(SiteWizardView::cardHeight(520, 300), 300);
    EXPECT_EQ(SiteWizardView::cardHeight(420, 1000), 420);
    EXPECT_EQ(SiteWizardView::cardHeight(380, std::numeric_limits<double>::infinity()), 380);
    SiteWizardView& view = showState({.clone = true, .stage = Stage::setup, .plan = Plan::onePage});
    view.setComposerMaxHeight(300);
    EXPECT_EQ(view.height(), 300);
    // The same sheet goes on to the composer while the limit of 300 stays in force; the page and
    // height must follow the model without a new sheet.
    wizard->setCloneProject(false);
    wizard->setJobState({});
    EXPECT_EQ(view.page(), Page::composer);
    view.setComposerMaxHeight(100);
    EXPECT_EQ(view.height(), 220);
    // Zero is a special value and not a room of no height, which the lower bound would turn into
    // 220.
    view.setComposerMaxHeight(0);  // the host sets no limit
    EXPECT_EQ(view.height(), 236);
}

// Escape on each page: the fields after it, whether the wizard closed, and the page that shows.
TEST_F(WizardSheet, EscapeStepsBackOrClosesByPage) {
    // Each row is a single press. Leaving a link page clears the link flag but keeps the job's
    // result: {.link, .finished} becomes just finished, so the status screen shows next. A failed
    // clone loses its error in the form stage and returns to the form, but in the set-up stage it
    // keeps the error and page 1.
    const struct {
        const char* what;
        State before;
        bool link, clone, error, finished;
        int setupPage;
        int closed;
        Page page;
    } cases[] = {
        {"link page to the composer", {.link = true}, false, false, false, false, 0, 0, Page::composer},
        {"link success to the finished status",
         {.link = true, .finished = true},
         false,
         false,
         false,
         true,
         0,
         0,
         Page::statusScreen},
        {"link error to the failed status",
         {.link = true, .error = true},
         false,
         false,
         true,
         false,
         0,
         0,
         Page::statusScreen},
        {"clone form to the composer", {.clone = true}, false, false, false, false, 0, 0, Page::composer},
        {"set-up page 1 to page 0",
         {.clone = true, .stage = Stage::setup, .plan = Plan::twoPages, .setupPage = 1},
         false,
         true,
         false,
         false,
         0,
         0,
         Page::cloneSetup},
        {"set-up page 0 stays",
         {.clone = true, .stage = Stage::setup, .plan = Plan::twoPages},
         false,
         true,
         false,
         false,
         0,
         0,
         Page::cloneSetup},
        {"a failed clone back to its form",
         {.clone = true, .error = true},
         false,
         true,
         false,
         false,
         0,
         0,
         Page::cloneForm},
        {"a failed set-up stays",
         {.clone = true, .stage = Stage::setup, .error = true, .plan = Plan::twoPages, .setupPage = 1},
         false,
         true,
         true,
         false,
         1,
         0,
         Page::statusScreen},
        {"a finished clone closes",
         {.clone = true, .stage = Stage::setup, .finished = true},
         false,
         true,
         false,
         true,
         0,
         1,
         Page::statusScreen},
        {"a failed create back to the composer", {.error = true}, false, false, false, false, 0, 0, Page::composer},
        {"a finished create closes", {.finished = true}, false, false, false, true, 0, 1, Page::statusScreen},
        {"a running job: nothing", {.clone = true, .busy = true}, false, true, false, false, 0, 0, Page::statusScreen},
        {"the composer: nothing", {}, false, false, false, false, 0, 0, Page::composer},
    };
    for (const auto& c : cases) {
        // showState() doesn't reset the count, and a close from the row before would otherwise be
        // counted again.
        closes = 0;
        SiteWizardView& view = showState(c.before);
        // Sent as a key event and not by calling escape(), so the sheet's key handling is covered
        // too.
        QTest::keyClick(&view, Qt::Key_Escape);
        // All the fields are checked, not just the page, because different states share a page:
        // the status screen stands for a finished, a failed and a running job.
        EXPECT_EQ(wizard->linkProject(), c.link) << c.what;
        EXPECT_EQ(wizard->cloneProject(), c.clone) << c.what;
        EXPECT_EQ(wizard->hasError(), c.error) << c.what;
        EXPECT_EQ(wizard->isFinished(), c.finished) << c.what;
        EXPECT_EQ(wizard->cloneSetupPage(), c.setupPage) << c.what;
        EXPECT_EQ(closes, c.closed) << c.what;
        EXPECT_EQ(pageName(view.page()), pageName(c.page)) << c.what;
    }
    // A close by Escape reloads nothing.
    EXPECT_EQ(sites->parkedSites().size(), 0);
}

TEST_F(WizardSheet, AnOpenPopoversDismissTakesTheFirstEscapeButNotWhileBusy) {
    SiteWizardView& view = showState({.clone = true, .stage = Stage::setup, .plan = Plan::twoPages, .setupPage = 1});
    // A child of the sheet, so Qt deletes it together with the view.
    auto* info = new CloneSetupInfoButton(QStringLiteral("A note."), false, &view);
    info->setPresented(true);
    // While a job runs, Escape must neither step back nor use up the popover's dismiss. The stage
    // is given again because each call passes a whole new job state.
    wizard->setJobState({.busy = true, .stage = Stage::setup});
    view.escape();
    EXPECT_TRUE(info->isPresented()) << "kept for later";
    wizard->setJobState({.stage = Stage::setup});
    // With the job over, the first press closes the popover and leaves page 1 in place. The second
    // finds nothing to dismiss and steps back to page 0.
    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_FALSE(info->isPresented());
    EXPECT_EQ(wizard->cloneSetupPage(), 1);
    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_FALSE(info->isPresented());
    EXPECT_EQ(wizard->cloneSetupPage(), 0);
}

TEST_F(WizardSheet, ReturnPressesThePagesPrimaryButton) {
    // Created before any set-up can start, so that a call to the command-line tool would be
    // recorded; the test ends by checking that there was none.
    plix::testing::StandInTool tool;
    SiteWizardView& view = showState({.clone = true, .stage = Stage::setup, .plan = Plan::twoPages});
    // Page 0: Return moves on, it does not set up.
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(wizard->cloneSetupPage(), 1);
    EXPECT_EQ(view.page(), Page::cloneSetup);
    EXPECT_EQ(describe(view), "Cancel, Previous, Skip Setup, Set Up*");
    // Page 1: Return starts the set-up through the sites model.
    wizard->cloneSetupPlan()->change([](CloneSetupPlan::Choices& c) {
        // With every step off and no services chosen, the set-up runs through to its end without
        // calling the tool.
        c.secure = c.linkAliases = c.composerInstall = c.cargoBuild = c.jsInstall = c.jsBuild = c.prepareEnv = false;
        c.usePlixMail = c.migrate = c.seed = false;
        c.services.clear();
    });
    // Enter on the keypad is a different key code from Return, and both have to press the primary
    // button.
    QTest::keyClick(&view, Qt::Key_Enter);
    EXPECT_EQ(view.page(), Page::statusScreen);
    ASSERT_TRUE(waitFor([&] { return wizard->isFinished(); }, 60000))
        << wizard->installerOutput().plainText().toStdString();

    // "Previous" and "Skip Setup" by click: the page goes back; the clone ends without running the plan.
    showState({.clone = true, .stage = Stage::setup, .plan = Plan::twoPages, .setupPage = 1});
    // From here on the test goes through sheet: showState() has destroyed the view that the local
    // reference named.
    sheet->footerButton("Previous")->click();
    EXPECT_EQ(wizard->cloneSetupPage(), 0);
    sheet->footerButton("Skip Setup")->click();
    // Checked without waiting, since skipping starts no work and the job ends within the click.
    EXPECT_TRUE(wizard->isFinished());
    EXPECT_FALSE(wizard->isBusy());
    EXPECT_EQ(sheet->page(), Page::statusScreen);
    EXPECT_TRUE(tool.recordedCalls().isEmpty()) << tool.recordedCalls().join("\n").toStdString();
}

// Return in the composer's name field moves on to the prompt; the sheet does not take the key there.
TEST_F(WizardSheet, ReturnOnTheComposerIsTheComposersOwn) {
    // Set before the sheet is built, and put back at the end of the test. If an ASSERT returns
    // early, the next test's SetUp still restores false.
    setDevtoolsSwitchCacheForTesting(true);
    store->setEntries({{"opencode:acme/max", "Max", "acme", "Acme", false}});
    SiteWizardView& view = showState({});
    auto* composer = qobject_cast<PromptBuildView*>(view.content());
    ASSERT_NE(composer, nullptr);
    composer->nameField()->setFocus();
    // Focus arrives once the window is active, which the window system may grant late. A key sent
    // before that would not test the move from one field to the next.
    ASSERT_TRUE(waitFor([&] { return composer->nameField()->hasFocus(); }, 5000));
    QTest::keyClick(composer->nameField(), Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return composer->promptEditor()->hasFocus(); }, 5000));
    EXPECT_EQ(view.page(), Page::composer);
    setDevtoolsSwitchCacheForTesting(false);
}

TEST_F(WizardSheet, TheComposersLinksOpenTheirPagesAndOnlyTheCloneForgetsTheName) {
    SiteWizardView& view = showState({});
    wizard->setName("My Shop");
    // Stands for an open options popover. Both ways out of the composer have to close it, or it
    // would still count as presented on return.
    wizard->setOptionsPresented(true);
    view.openLinkPage();
    EXPECT_EQ(view.page(), Page::linkPage);
    EXPECT_FALSE(wizard->optionsPresented());
    EXPECT_EQ(wizard->name(), "My Shop");
    view.findChild<QPushButton*>("WizardBackButton")->click();
    EXPECT_EQ(view.page(), Page::composer);
    wizard->setOptionsPresented(true);
    view.openClonePage();
    EXPECT_EQ(view.page(), Page::cloneForm);
    EXPECT_FALSE(wizard->optionsPresented());
    // The clone form takes its name from the repository, as shop.git gives shop in the clone test,
    // so the composer's name is dropped. The link page keeps it.
    EXPECT_EQ(wizard->name(), "");
    view.footerButton("Cancel")->click();
    EXPECT_EQ(closes, 1);
}

TEST_F(WizardSheet, CloneIsEnabledOnlyForAFreeNameAndFolderAndAReadRemote) {
    const QString elsewhere = QString::fromStdString(plix::testing::makeTempDir("projects"));
    // Has to live until the end of the test: the remote check reads from it, and so does the real
    // clone that Return starts.
    const auto daemon = plix::testing::serveShop();
    const QString repository = daemon->url("shop.git");
    SiteWizardView& view = showState({.clone = true});
    QPushButton* clone = nullptr;
    // Looks the button up on each poll, so a footer rebuilt in between leaves no stale pointer
    // behind. A missing button counts as disabled.
    auto enabled = [&] {
        clone = view.footerButton("Clone");
        return clone && clone->isEnabled();
    };
    wizard->setCloneRepository(repository);
    // Waits for both effects of setting the repository: the remote check has ended and the name
    // was filled in from shop.git. Before that the button may be off for either reason.
    ASSERT_TRUE(waitFor([&] { return !wizard->cloneRemoteChecking() && wizard->name() == "shop"; }));
    EXPECT_TRUE(enabled());

    // Every row breaks one condition and then restores it, so each row starts from an enabled
    // button and a failure points at a single rule. The undo has to bring back exactly the
    // starting state, since the clone at the end relies on it.
    const struct {
        const char* what;
        std::function<void()> change, undo;
    } cases[] = {
        {"not a repository", [&] { wizard->setCloneRepository("not a repository"); },
         [&] { wizard->setCloneRepository(repository); }},
        {"the remote check runs", [&] { wizard->setCloneRemoteChecking(true); },
         [&] { wizard->setCloneRemoteChecking(false); }},
        {"the remote check failed", [&] { wizard->setCloneRemoteError(QString("no such repository")); },
         [&] { wizard->setCloneRemoteError(std::nullopt); }},
        {"a name without a slug", [&] { wizard->setName("!!!"); }, [&] { wizard->setName("shop"); }},
        // A listed site's folder takes the name, and so does a folder in the projects folder that is no site.
        {"a site has the name",
         [&] {
             QDir().mkpath(sitesFolder + "/shop");
             setListed({servedSite("shop", sitesFolder + "/shop")});
             // Changing the list is not enough, as the model learns of it through a reload. The
             // undo needs its own reload for the same reason.
             sites->reloadSites(true, false);
         },
         [&] {
             QDir(sitesFolder + "/shop").removeRecursively();
             setListed({});
             sites->reloadSites(true, false);
         }},
        {"the folder exists in the projects folder",
         [&] {
             QDir().mkpath(elsewhere + "/shop");
             // The name shop is free in the sites folder but taken in this one, so the button has
             // to follow the chosen working directory. The undo clears the choice and so returns
             // to the default folder.
             wizard->setWorkingDirectory(elsewhere);
         },
         [&] {
             QDir(elsewhere + "/shop").removeRecursively();
             wizard->setWorkingDirectory(std::nullopt);
         }},
    };
    for (const auto& c : cases) {
        c.change();
        // Polled, because some changes arrive late: a reload lists the sites off the main thread,
        // and a restored repository is checked again.
        EXPECT_TRUE(waitFor([&] { return !enabled(); }, 5000)) << c.what;
        c.undo();
        EXPECT_TRUE(waitFor([&] { return enabled(); }, 5000)) << c.what;
    }
    // Return presses it: the status screen follows the clone until the set-up stage shows its form.
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(view.page(), Page::statusScreen);
    EXPECT_TRUE(sites->pendingBuild().has_value());
    ASSERT_TRUE(waitFor([&] { return view.page() == Page::cloneSetup; }, 60000))
        << wizard->installerOutput().plainText().toStdString();
    // No working directory is chosen by now, so the clone lands in the sites folder under the name
    // shop.
    EXPECT_TRUE(QFileInfo::exists(sitesFolder + "/shop/composer.json"));
}

TEST_F(WizardSheet, LinkNextChecksTheNameOffTheMainThreadThenLinksWithTheTool) {
    plix::testing::StandInTool tool;
    // A name that differs from a site's only in case and in spaces for hyphens.
    takenNames = {"blog", "my-blog"};
    SiteWizardView& view = showState({.link = true});
    // The page asked for a folder as it appeared, without a click on any button.
    ASSERT_TRUE(chooserAnswer);
    writeFile(sitesFolder + "/blog/index.php", "<?php");
    chooserAnswer({true, QUrl::fromLocalFile(sitesFolder + "/blog")});
    wizard->setName("My Blog");
    ASSERT_EQ(describe(view), "Cancel, Back, Next");
    view.footerButton("Next")->click();
    // The names are read off the main thread, so the alert comes some time after the click
    // returns.
    ASSERT_TRUE(waitFor([&] { return view.alert() != nullptr; }));
    EXPECT_EQ(view.alert()->windowTitle(), "Application Exists");
    EXPECT_EQ(view.alert()->text(), "Application Exists");
    EXPECT_EQ(view.alert()->informativeText(),
              "An application with this name already exists.\nPlease choose a different project name.");
    // A taken name stops before any job: the page stays, and the user can change the name and try
    // again.
    EXPECT_FALSE(wizard->isBusy());
    EXPECT_EQ(view.page(), Page::linkPage);
    view.alert()->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(waitFor([&] { return !view.showAlert(); }));

    // A free name links: the busy page while the tool runs, then the success page.
    wizard->setName("My Other Blog");
    QList<Page> pages;
    // Records every change of page, since the busy page may come and go between two polls of the
    // wait below.
    QObject::connect(&view, &SiteWizardView::pageChanged, [&](Page page) { pages << page; });
    view.footerButton("Next")->click();
    ASSERT_TRUE(waitFor([&] { return view.page() == Page::linkSuccess; }, 30000))
        << wizard->installerOutput().plainText().toStdString();
    ASSERT_FALSE(pages.isEmpty());
    EXPECT_EQ(pages.first(), Page::linkBusy);
    // Exactly one call shows that the attempt with the taken name did not reach the tool. The name
    // goes to it in its slug form, "My Other Blog" as my-other-blog.
    ASSERT_EQ(tool.recordedCalls().size(), 1);
    EXPECT_TRUE(tool.recordedCalls()[0].startsWith("blog: [link] [my-other-blog]"))
        << tool.recordedCalls()[0].toStdString();
    // Either is right, depending on how far the reload after the link has come: the build still
    // waits for its site, or the site is already listed and highlighted.
    EXPECT_TRUE(sites->pendingBuild().has_value() || sites->highlightedSiteName() == QString("my-other-blog"));
    EXPECT_EQ(describe(view), "Open in Browser, Close");
    // The page says what was done: a folder linked, nothing created.
    QWidget* success = view.findChild<QWidget*>("LinkSuccessPage");
    ASSERT_NE(success, nullptr);
    EXPECT_EQ(success->findChild<QLabel*>("headline")->text(), "Your folder is linked.");
    EXPECT_EQ(success->findChild<QLabel*>("detail")->text(),
              "Plix serves the folder blog at http://my-other-blog.local.");
    if (success->isVisible()) {
        // However narrow the sheet, every line of it is shown.
        QLabel* detail = success->findChild<QLabel*>("detail");
        // A label that is not laid out has no width yet, and heightForWidth() would then say
        // nothing about the wrapped text.
        ASSERT_TRUE(QTest::qWaitFor([&] { return detail->width() > 0; }, 2000));
        EXPECT_GE(detail->height(), detail->heightForWidth(detail->width()));
    }
    securedSites = {};
    view.footerButton("Open in Browser")->click();
    EXPECT_EQ(opened, QStringList{"http://my-other-blog.local"});
    // Opening the browser from the link success page leaves the sheet open, unlike the status
    // screen's open button, which closes it.
    EXPECT_EQ(closes, 0);
    view.footerButton("Close")->click();
    EXPECT_EQ(closes, 1);
}

TEST_F(WizardSheet, TheCreatedSiteOpensAtItsRealAddressAndAClonesCloseRevealsIt) {
    // Copied by each showState() below, so it is set before the loop. It turns the address of shop
    // into https while blog stays on http.
    securedSites = {"shop"};
    const struct {
        const char* what;
        QString host;
        bool prompt;
        QString address;
    } cases[] = {
        {"a plain app", "blog", false, "http://blog.local"},
        {"a prompt-built app", "blog", true, "http://blog.local/plix-studio?from=applications_prompt"},
        {"a secured site", "shop", false, "https://shop.local"},
    };
    for (const auto& c : cases) {
        // Both lists of results outlive a showState(), so each row clears them to check its own
        // single address and single close.
        opened.clear();
        closes = 0;
        showState({});
        wizard->setJobState({.finished = true, .createdHost = c.host, .builtWithPrompt = c.prompt});
        ASSERT_EQ(sheet->page(), Page::statusScreen) << c.what;
        auto* status = qobject_cast<PromptStatusView*>(sheet->content());
        ASSERT_NE(status, nullptr);
        // The label depends on how the app was made, so looking the button up by name checks that
        // as well.
        QPushButton* open = status->button(c.prompt ? "Open Studio" : "Open Site");
        ASSERT_NE(open, nullptr) << c.what;
        open->click();
        EXPECT_EQ(opened, QStringList{c.address}) << c.what;
        EXPECT_EQ(closes, 1) << c.what;
    }
    EXPECT_FALSE(sites->inspectorVisible());  // opening a site reveals nothing

    // A finished clone's close: the list reloaded, the site selected with its inspector open.
    const QString folder = sitesFolder + "/shop";
    QDir().mkpath(folder);
    // In place before the close, because the close is what reloads the list. The model has not
    // seen these two sites yet.
    setListed({servedSite("blog", sitesFolder + "/blog"), servedSite("shop", folder)});
    closes = 0;
    showState({.clone = true, .stage = Stage::setup});
    wizard->setJobState({.finished = true, .stage = Stage::setup, .createdHost = "shop"});
    auto* status = qobject_cast<PromptStatusView*>(sheet->content());
    ASSERT_NE(status, nullptr);
    ASSERT_NE(status->button("Done"), nullptr);
    status->button("Done")->click();
    EXPECT_EQ(closes, 1);
    // The selection follows once the reload has come back from its thread. Both sites are then
    // listed, where a close by Escape leaves the list untouched.
    ASSERT_TRUE(waitFor([&] { return sites->selectedSite() && sites->selectedSite()->site() == "shop"; }));
    EXPECT_TRUE(sites->inspectorVisible());
    EXPECT_EQ(sites->parkedSites().size(), 2);
}

TEST(WizardSheetIcons, TheSuccessPagesIconByStarterKit) {
    // The match is exact and case-sensitive: "none" has its own icon, while "None" falls through
    // to the same icon as an unknown kit such as "acme/kit".
    const QList<std::pair<QString, QString>> cases{
        {"none", "QuandorIcon"},  {"custom", "puzzlepiece"},    {"react", "ReactIcon"},       {"vue", "VueIcon"},
        {"svelte", "SvelteIcon"}, {"livewire", "LivewireIcon"}, {"acme/kit", "LivewireIcon"}, {"None", "LivewireIcon"}};
    for (const auto& [kit, icon] : cases) EXPECT_EQ(SiteWizardView::starterKitIcon(kit), icon) << kit.toStdString();
}

// On a real X server with a window manager: every page of the card and the alert, each saved as a picture.
class WizardSheetOnDisplay : public WizardSheet {};

TEST_F(WizardSheetOnDisplay, EveryPage) {
    // The test belongs on a real X server. On another platform plugin it stops here, before it
    // starts a window manager.
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    QProcess windowManager;
    // Needs openbox on the path of the machine that runs the test; if it can't be started, the
    // next line ends the test.
    windowManager.start("openbox", {});
    ASSERT_TRUE(windowManager.waitForStarted(20000));
    QTest::qWait(1000);  // the manager has taken the screen
    const QString folder = QStringLiteral(PLIX_TEST_OUTPUT_DIR "/wizard-sheet-screenshots");
    QDir().mkpath(folder);
    // Grabs the widget itself, so the picture shows its content without the window manager's
    // frame. A file that can't be written fails the test under that picture's name.
    auto shot = [&](QWidget& widget, const QString& name) {
        QTest::qWait(400);  // laid out and painted as the screen shows it
        EXPECT_TRUE(widget.grab().save(folder + "/" + name + ".png")) << name.toStdString();
    };
    const struct {
        const char* name;
        State state;
    } pages[] = {
        {"Composer", {.name = "Sock Shop"}},
        {"LinkPage", {.link = true, .folder = true, .name = "My Blog"}},
        {"LinkBusy", {.link = true, .busy = true}},
        {"LinkError", {.link = true, .error = true, .folder = true, .name = "My Blog"}},
        {"LinkSuccess", {.link = true, .finished = true}},
        {"CloneForm", {.clone = true}},
        {"CloneSetupFirstPage", {.clone = true, .stage = Stage::setup, .plan = Plan::twoPages}},
        {"CloneSetupSecondPage", {.clone = true, .stage = Stage::setup, .plan = Plan::twoPages, .setupPage = 1}},
        {"CloneSetupOnePage", {.clone = true, .stage = Stage::setup, .plan = Plan::onePage}},
        {"StatusWorking", {.busy = true}},
        {"StatusCreateFailed", {.error = true}},
    };
    for (const auto& page : pages) {
        SiteWizardView& view = showState(page.state);
        // Gives the running and failed states some output to show, as a real job would. The states
        // without a job get none.
        if (page.state.busy || page.state.error) wizard->appendInstallerText("Running the project tool…\r\n");
        shot(*window, page.name);
        EXPECT_TRUE(view.isVisible()) << page.name;
    }
    // Taken apart from the table because State can't carry a created host.
    showState({});
    wizard->setJobState({.finished = true, .createdHost = "sock-shop"});
    shot(*window, "StatusDone");

    // Changed before the sheet is built, which copies the names. The alert is then the result of
    // the real check and not of a flag set by hand.
    takenNames = {"my-blog"};
    SiteWizardView& view = showState({.link = true, .folder = true, .name = "My Blog"});
    view.linkNext();
    ASSERT_TRUE(waitFor([&] { return view.alert() && view.alert()->isVisible(); }));
    // The alert is a window of its own and has to be on screen before it is grabbed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.alert()));
    shot(*view.alert(), "ApplicationExistsAlert");
    view.alert()->button(QMessageBox::Ok)->click();
    // Asks the manager to quit and waits at most ten seconds. If an ASSERT has returned earlier,
    // the QProcess destructor kills it instead.
    windowManager.terminate();
    windowManager.waitForFinished(10000);
}

// Runs the display fixture on an Xvfb server, where its check for the xcb platform can hold. The
// filter is the fixture's name as text: if the class is renamed and this is not, it matches no
// test.
TEST(WizardSheetDisplay, UnderXvfb) { plix::testing::runOnXvfb("WizardSheetOnDisplay.*"); }

}  // namespace
}  // namespace plix

// The status page driven by the real wizard: a clone against a loopback git daemon and set-ups run by a stand-in
// command-line tool, through working, failure and done looks, their buttons, the confetti and the smoke hero.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "app/base/Paths.h"
#include "app/process/tests/ShellTestSupport.h"
#include "app/newsite/WizardViewModel.h"
#include "app/newsite/tests/GitDaemon.h"
#include "app/newsite/tests/ProjectFiles.h"
#include "app/newsite/tests/WizardFixture.h"
#include "app/newsite/views/CloneSetupForm.h"
#include "app/newsite/views/ConfettiView.h"
#include "app/onboarding/pieces/GemSmokeView.h"
#include "app/newsite/views/InstallerOutputDisclosureView.h"
#include "app/newsite/views/PromptStatusView.h"
#include "app/newsite/views/WizardStyle.h"
#include "app/sites/browser/SitesViewModel.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

using plix::testing::waitUntil;
using Look = PromptStatusView::Look;

// Keeps the order of the buttons, so a comparison with a QStringList checks their sequence as well
// as their labels.
QStringList texts(const QList<QPushButton*>& buttons) {
    QStringList shown;
    for (const QPushButton* b : buttons) shown << b->text();
    return shown;
}

// The ASSERT inside leaves only this helper: a picture that can't be saved marks the test as
// failed, but the caller goes on with its next line.
void saveScreenshot(QWidget& widget, const QString& name) {
    const QString folder = QStringLiteral(PLIX_TEST_OUTPUT_DIR "/status-screenshots");
    QDir().mkpath(folder);
    // The wait runs the event loop, so a busy wizard moves on meanwhile. Checks of a passing
    // state, such as the working look, belong before the call.
    QTest::qWait(300);  // some frames of the smoke and the confetti, the step label faded in
    ASSERT_TRUE(widget.grab().save(folder + "/" + name + ".png"));
}

// Every set-up switch off, so that a run of the plan has no steps.
void noSteps(CloneSetupPlan& plan) {
    // Tests call this first and then switch on just the steps they want, which keeps the run
    // independent of what the plan chose by itself.
    plan.change([](CloneSetupPlan::Choices& c) {
        c.secure = c.linkAliases = c.composerInstall = c.cargoBuild = c.jsInstall = c.jsBuild = c.prepareEnv = false;
        c.usePlixMail = c.migrate = c.seed = false;
        c.services.clear();
    });
}

// Holds what has to outlive a single statement of a test: the git daemon, the sites model and the
// window with the page. The wizard is made by each test and handed to show() or startCloning().
class StatusPage : public ::testing::Test {
protected:
    void SetUp() override {
        sitesFolder = ::plix::testing::parkedSitesFolder();
        // Starts from the standard environment and replaces three answers, so that the sites
        // found, an installed nvm and the focus of the application on the test machine don't
        // affect the result.
        SitesViewModel::Environment environment = SitesViewModel::Environment::standard();
        environment.listSites = [] { return SitesViewModel::Sites(); };
        environment.isNvmInstalled = [] { return false; };
        environment.isApplicationActive = [] { return true; };
        sites = std::make_unique<SitesViewModel>(environment);
    }
    void TearDown() override {
        // The page in the window was given a reference to the sites model, so the window has to go
        // first.
        window.reset();
        sites.reset();
    }
    // Puts a new page on the wizard into a new window. The earlier window is destroyed with its
    // page, so a page pointer from a previous call must not be used after this one.
    PromptStatusView* show(WizardViewModel& wizard) {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // The two callbacks only count, which lets a test tell a button that opens the site from
        // one that closes the page. Adding the page to the layout makes the window its parent and
        // owner.
        auto* page = new PromptStatusView(
            wizard, [this] { ++opened; }, [this] { ++closed; }, *sites);
        layout->addWidget(page);
        window->resize(640, 560);
        window->show();
        return page;
    }
    // The page on a wizard that has begun to clone the served repository as the name.
    PromptStatusView* startCloning(WizardViewModel& wizard, const QString& name, const QString& repository) {
        // Kept in the fixture because the clone goes on after this method returns, and a test can
        // still ask the daemon for its address later.
        daemon = ::plix::testing::serveShop();
        wizard.setCloneProject(true);
        wizard.setName(name);
        wizard.setCloneRepository(daemon->url(repository));
        // The page is shown before the clone starts, so it has to follow the wizard's changes
        // instead of merely reading a state that is already there.
        PromptStatusView* page = show(wizard);
        wizard.startClone();
        return page;
    }
    // Waits up to 60 seconds and prints the installer output when that isn't enough. Idle says
    // nothing about success, and a timeout leaves only this method, so callers check hasError() or
    // isFinished() next.
    static void waitIdle(WizardViewModel& wizard) {
        ASSERT_TRUE(waitUntil([&] { return !wizard.isBusy(); }, 60000))
            << wizard.installerOutput().plainText().toStdString();
    }
    ::plix::testing::StandInTool tool;
    QString sitesFolder;
    std::unique_ptr<plix::testing::GitDaemon> daemon;
    std::unique_ptr<SitesViewModel> sites;
    std::unique_ptr<QWidget> window;
    // Never reset within a test, so expected values add up over all the clicks so far.
    int opened = 0, closed = 0;
};

// One wizard, one page and one plan go through the whole story, so each part depends on the state
// left by the part before it.
TEST_F(StatusPage, ACloneFromWorkingThroughAFailedSetUpAndAStartOverToDone) {
    WizardViewModel wizard([](const PromptBuildStart&) {});
    PromptStatusView* page = startCloning(wizard, "Shop", "shop.git");
    // No event loop has run since startClone(), so the wizard has to be busy as soon as that call
    // returns.
    ASSERT_TRUE(wizard.isBusy());
    EXPECT_TRUE(PromptStatusView::showsFor(wizard));
    EXPECT_EQ(page->look(), Look::working);
    // The created host wins over a name typed later.
    wizard.setName("Something Else");
    EXPECT_EQ(page->titleText(), "Cloning shop");
    wizard.setName("Shop");
    EXPECT_EQ(page->messageText(), "Cloning repository…");
    EXPECT_TRUE(page->buttons().isEmpty());
    EXPECT_TRUE(page->smokeView()->isVisible());
    EXPECT_FALSE(page->smokeView()->showsStillFrame());
    saveScreenshot(*window, "working");
    waitIdle(wizard);
    ASSERT_FALSE(wizard.hasError()) << wizard.installerOutput().plainText().toStdString();
    // Being idle without an error doesn't yet prove that there is a plan, so it is waited for
    // separately before the test puts its own in place.
    ASSERT_TRUE(waitUntil([&] { return wizard.cloneSetupPlan() != nullptr; }, 30000));
    // At the set-up form the sheet shows the form, not this page.
    EXPECT_FALSE(PromptStatusView::showsFor(wizard));

    // A plan of a machine the test knows: the aliases and HTTPS, then Composer, which fails.
    CloneSetupPlan* plan = new CloneSetupPlan("shop", sitesFolder + "/shop", {}, ::plix::testing::noProbes());
    wizard.setCloneSetupPlan(plan);
    noSteps(*plan);
    // Two steps that succeed before one that fails leave a partly run plan, which both the form
    // check and the start over below need.
    plan->change([](CloneSetupPlan::Choices& c) { c.linkAliases = c.secure = c.composerInstall = true; });
    tool.fail("composer", true);
    wizard.runCloneSetup();
    ASSERT_TRUE(wizard.isBusy());
    EXPECT_EQ(page->titleText(), "Setting up shop");
    // Asked while the set-up runs: ignored.
    page->startOver();
    // The working look has no buttons, so startOver() was called directly. The step label, the
    // stage and the pending build together show that it left the running set-up alone.
    EXPECT_NE(wizard.currentStepLabel(), "Removing the clone…");
    EXPECT_EQ(wizard.cloneStage(), WizardViewModel::CloneStage::setup);
    EXPECT_FALSE(sites->pendingBuild().has_value());
    waitIdle(wizard);
    ASSERT_TRUE(wizard.hasError());
    EXPECT_EQ(page->look(), Look::cloneFailure);
    EXPECT_EQ(page->titleText(), "Setup didn't finish");
    // After a failed set-up the message is the wizard's hint word for word, not the general
    // sentence that a failed clone without a hint gets.
    EXPECT_EQ(page->messageText(), *wizard.cloneHint());
    EXPECT_EQ(texts(page->buttons()), (QStringList{"Start Over", "Keep Clone"}));
    EXPECT_TRUE(isPrimaryWizardButton(*page->button("Start Over")));
    EXPECT_FALSE(isPrimaryWizardButton(*page->button("Keep Clone")));
    EXPECT_EQ(page->button("Start Over")->toolTip(), "Delete the clone, clone it again and go back to the setup");
    EXPECT_FALSE(page->smokeView()->isVisible());
    saveScreenshot(*window, "setup-failed");
    // The set-up form on the partly run plan: what was done is ticked and locked, the rest open.
    {
        // The form works on the same plan as the wizard, and the braces end its life before the
        // plan is run again.
        CloneSetupForm form(plan, 0);
        form.show();
        EXPECT_TRUE(form.stepRow("aliases")->showsCheckmark());
        EXPECT_TRUE(form.stepRow("aliases")->toggle()->isChecked());
        EXPECT_FALSE(form.stepRow("aliases")->toggle()->isEnabled());
        EXPECT_FALSE(form.plainSwitch("HTTPS")->isEnabled());
        EXPECT_TRUE(form.plainSwitch("HTTPS")->isChecked());
        EXPECT_FALSE(form.stepRow("composer")->showsCheckmark());
        EXPECT_TRUE(form.stepRow("composer")->toggle()->isEnabled());
        // Clicked twice: the first click shows that an unfinished step can still be switched off,
        // the second restores the choice for the run after the start over.
        form.stepRow("composer")->toggle()->click();
        EXPECT_FALSE(plan->choices().composerInstall);
        form.stepRow("composer")->toggle()->click();
        EXPECT_TRUE(plan->choices().composerInstall);
    }
    page->button("Keep Clone")->click();
    // Keep Clone only asks to close. The failure stays in place, which is why Start Over can still
    // be clicked on the same page below.
    EXPECT_EQ(closed, 1);

    // Start over: back to working while the clone is removed and made again, as the sites model's pending build.
    tool.fail("composer", false);
    page->button("Start Over")->click();
    // These checks follow the click without a wait, so they see the first step of the start over,
    // the removal.
    EXPECT_TRUE(wizard.isBusy());
    EXPECT_EQ(page->look(), Look::working);
    EXPECT_EQ(page->titleText(), "Cloning shop");
    EXPECT_EQ(page->messageText(), "Removing the clone…");
    EXPECT_TRUE(page->buttons().isEmpty());
    ASSERT_TRUE(sites->pendingBuild().has_value());
    EXPECT_EQ(sites->pendingBuild()->host, "shop");
    // Both conditions are needed: as seen above, the stage is also setup while a set-up is still
    // running, and being idle alone doesn't tell that the wizard has come back to the form.
    ASSERT_TRUE(
        waitUntil([&] { return !wizard.isBusy() && wizard.cloneStage() == WizardViewModel::CloneStage::setup; }, 60000))
        << wizard.installerOutput().plainText().toStdString();
    // The start over undoes the two steps that had succeeded, HTTPS and the alias, through the
    // command-line tool. Only the presence of the calls is checked, not their order.
    EXPECT_TRUE(tool.recordedCalls().contains("bin: [unsecure] [shop] [--silent]"))
        << tool.recordedCalls().join('\n').toStdString();
    EXPECT_TRUE(tool.recordedCalls().contains("bin: [unlink] [api]"));

    // The set-up runs through: done, with one burst of confetti.
    ASSERT_EQ(wizard.cloneSetupPlan(), plan);
    // The plan is the same object with its record of finished steps emptied, so the aliases and
    // HTTPS no longer count as done.
    EXPECT_TRUE(plan->choices().completed.isEmpty());
    // Neither the failure nor the start over counted as a success, so the 1 expected below comes
    // from the finished set-up alone.
    EXPECT_EQ(page->confetti(), 0);
    wizard.runCloneSetup();
    waitIdle(wizard);
    ASSERT_TRUE(wizard.isFinished()) << wizard.installerOutput().plainText().toStdString();
    EXPECT_EQ(page->look(), Look::done);
    EXPECT_EQ(page->titleText(), "shop is ready");
    EXPECT_EQ(page->messageText(), "The repository is cloned and ready in Plix.");
    EXPECT_EQ(page->doneIconName(), "QuandorIcon");  // a framework app
    EXPECT_EQ(texts(page->buttons()), (QStringList{"Open Site", "Done"}));
    EXPECT_TRUE(isPrimaryWizardButton(*page->button("Open Site")));
    EXPECT_EQ(page->confetti(), 1);
    EXPECT_EQ(page->confettiView()->bursts(), 1);
    EXPECT_TRUE(page->confettiView()->isAnimating());
    saveScreenshot(*window, "done");
    page->button("Open Site")->click();
    page->button("Done")->click();
    EXPECT_EQ(opened, 1);
    // One from Keep Clone and one from Done; Open Site counts in the other counter and doesn't
    // close the page.
    EXPECT_EQ(closed, 2);

    // A page that opens on a finished wizard has nothing to celebrate.
    PromptStatusView* reopened = show(wizard);
    EXPECT_EQ(reopened->look(), Look::done);
    EXPECT_EQ(reopened->confetti(), 0);
    EXPECT_EQ(reopened->confettiView()->bursts(), 0);
}

TEST_F(StatusPage, ACloneThatFailsGoesBackToTheFormWithItsInputs) {
    WizardViewModel wizard([](const PromptBuildStart&) {});
    PromptStatusView* page = startCloning(wizard, "gone", "missing.git");
    waitIdle(wizard);
    ASSERT_TRUE(wizard.hasError());
    EXPECT_EQ(page->look(), Look::cloneFailure);
    EXPECT_EQ(page->titleText(), "Couldn't clone the repository");
    // The general sentence stands in when the wizard has no hint for the failure.
    EXPECT_EQ(page->messageText(), "Something went wrong while cloning or setting up the app.");
    EXPECT_EQ(texts(page->buttons()), (QStringList{"Back", "Close"}));
    EXPECT_FALSE(isPrimaryWizardButton(*page->button("Back")));
    saveScreenshot(*window, "clone-failed");

    page->button("Back")->click();
    EXPECT_FALSE(wizard.hasError());
    EXPECT_FALSE(PromptStatusView::showsFor(wizard));
    EXPECT_EQ(wizard.cloneStage(), WizardViewModel::CloneStage::form);
    // Going back clears the error but keeps the address and the name, so the user can correct them
    // instead of typing them again.
    EXPECT_EQ(wizard.cloneRepository(), daemon->url("missing.git"));
    EXPECT_EQ(wizard.name(), "gone");

    // With a hint, the hint alone.
    wizard.setCloneRepository("not a repository");
    wizard.startClone();
    // There is no wait here: text that isn't a repository address is refused within startClone()
    // itself.
    ASSERT_TRUE(wizard.hasError());
    EXPECT_EQ(page->messageText(), "That doesn't look like a Git repository URL.");
    page->button("Close")->click();
    // Back was clicked earlier and isn't counted, so it returns to the form without closing the
    // page.
    EXPECT_EQ(closed, 1);
}

TEST_F(StatusPage, ACreationFailureOffersOnlyClose) {
    // The folder has to exist before create() is called, since it is what makes the wizard refuse
    // the name at once, without a run to wait for.
    QDir().mkpath(sitesFolder + "/shop");
    WizardViewModel wizard([](const PromptBuildStart&) {});
    wizard.setName("shop");
    PromptStatusView* page = show(wizard);
    wizard.create();  // the folder is taken
    ASSERT_TRUE(wizard.hasError());
    EXPECT_EQ(page->look(), Look::creationFailure);
    EXPECT_EQ(page->titleText(), "Couldn't create the app");
    EXPECT_EQ(page->messageText(), "A project named “shop” already exists.");
    EXPECT_EQ(texts(page->buttons()), QStringList{"Close"});
    EXPECT_TRUE(page->outputDisclosure()->isVisible());  // the refusal is the output
    saveScreenshot(*window, "create-failed");
}

TEST_F(StatusPage, AFailedInstallerNamesItsFirstErrorLine) {
    // The file names are appended directly to this path, so it has to end with a slash.
    const QString bin = Paths::ensuredFolder("bin", Paths::shared().baseDir);
    for (const char* name : {"php84", "php84-fpm"}) plix::testing::writeFile(bin + name, "#!/bin/sh\n", true);
    plix::testing::writeFile(
        bin + "quandor",
        "#!/bin/sh\necho 'Creating a project'\necho '  [Composer\\Downloader\\TransportException]'\n"
        "echo '  curl error 6 while downloading https://repo.packagist.org/packages.json: Could not resolve "
        "host: repo.packagist.org'\nexit 1\n",
        true);
    WizardViewModel wizard([](const PromptBuildStart&) {});
    wizard.setName("offline");
    PromptStatusView* page = show(wizard);
    wizard.create();
    waitIdle(wizard);
    ASSERT_TRUE(wizard.hasError());
    EXPECT_EQ(page->look(), Look::creationFailure);
    // Of the three printed lines only the last is quoted, without its indent: the progress line
    // and the bracketed exception name are passed over.
    EXPECT_EQ(page->messageText(),
              "The installer stopped with: curl error 6 while downloading "
              "https://repo.packagist.org/packages.json: Could not resolve host: repo.packagist.org");
    // The long line wraps in a column as narrow as a clone failure's.
    auto* message = page->findChild<QLabel*>("message");
    ASSERT_TRUE(message);
    // The window is 640 wide, so a label that simply filled the page would exceed this limit.
    EXPECT_LE(message->width(), 480);
    saveScreenshot(*window, "create-failed-installer");
}

TEST_F(StatusPage, NamesInTitles) {
    struct Case {
        QString name;
        QString title;
    };
    // A name that leaves nothing usable, such as "!!!", gets the same general title as an empty
    // one, while "My Shop" appears in its host form, my-shop.
    const QList<Case> cases{{"", "Building your app"}, {"!!!", "Building your app"}, {"My Shop", "Building my-shop"}};
    for (const Case& c : cases) {
        WizardViewModel wizard([](const PromptBuildStart&) {});
        wizard.setName(c.name);
        PromptStatusView* page = show(wizard);
        EXPECT_EQ(page->titleText(), c.title) << c.name.toStdString();
    }
}

TEST_F(StatusPage, TheDoneIconIsAFolderOnlyForAClonedPhpProjectOutsideTheFramework) {
    struct Case {
        const char* what;
        bool clone;
        QList<std::pair<QString, QByteArray>> files;  // none: no plan
        bool plan;
        QString icon;
    };
    auto probes = ::plix::testing::noProbes();
    // Rust and Go are reported as installed, so these cases don't depend on the toolchains of the
    // test machine.
    probes.rustInstalled = [] { return true; };
    probes.goInstalled = [] { return true; };
    // The first two rows have the same file content, so the file name alone turns the folder icon
    // into the framework's. The Rust and Go rows name the framework in their dependency files
    // instead.
    const QList<Case> cases{
        {"a PHP project", true, {{"index.php", "<?php"}}, true, "folder.fill"},
        {"a framework project", true, {{"tolvane", "<?php"}}, true, "QuandorIcon"},
        {"a Rust project", true, {{"Cargo.toml", "[dependencies]\nquandor-rust = \"0.3\"\n"}}, true, "QuandorIcon"},
        {"a Go project",
         true,
         {{"go.mod", "module example.com/shop\n\nrequire quandor.dev/framework v0.3.1\n"}},
         true,
         "QuandorIcon"},
        {"a clone without a plan", true, {}, false, "QuandorIcon"},
        {"a created app", false, {}, false, "QuandorIcon"},
    };
    for (const Case& c : cases) {
        const QString site = QString::fromStdString(::plix::testing::makeTempDir("site"));
        for (const auto& [file, content] : c.files) ::plix::testing::writeFile(site + "/" + file, content);
        WizardViewModel wizard([](const PromptBuildStart&) {});
        wizard.setCloneProject(c.clone);
        // Rows without a plan get one here too, because running an empty plan is how each case
        // reaches the finished state. It is taken away again before the icon is read.
        auto* plan = new CloneSetupPlan("site", site, {}, probes);
        noSteps(*plan);
        wizard.setCloneSetupPlan(plan);
        // Guards noSteps(): a step that it doesn't switch off shows up here, before it could run
        // and keep the wizard from finishing at once.
        ASSERT_TRUE(cloneSetupSteps(*plan).isEmpty()) << c.what;
        PromptStatusView* page = show(wizard);
        wizard.runCloneSetup();  // nothing to run: finished at once
        ASSERT_TRUE(wizard.isFinished()) << c.what;
        if (!c.plan) wizard.setCloneSetupPlan(nullptr);
        EXPECT_EQ(page->doneIconName(), c.icon) << c.what;
        if (c.icon == "folder.fill") saveScreenshot(*window, "done-folder");
        // The page was open when the wizard finished, so it celebrates once, unlike a page opened
        // afterwards.
        EXPECT_EQ(page->confetti(), 1) << c.what;
    }
}

TEST_F(StatusPage, TheSmokeHeroFollowsTheAppearanceAndGivesWayToTheOutput) {
    const GemSmokeParameters light = PromptStatusView::smokeParameters(false);
    const GemSmokeParameters dark = PromptStatusView::smokeParameters(true);
    EXPECT_EQ(light.scale, 0.45f);
    EXPECT_EQ(dark.scale, 0.45f);
    EXPECT_EQ(light.colorInner, GemSmokeParameters::defaults().colorInner);
    // The dark look changes the inner colour, while the scale and the list of colours stay as in
    // the light one.
    EXPECT_EQ(dark.colorInner, (SmokeColor{0.45f, 0.10f, 0.09f, 0.75f}));
    EXPECT_EQ(dark.colors, GemSmokeParameters::defaults().colors);

    WizardViewModel wizard([](const PromptBuildStart&) {});
    // The output is there before the page is, so the page has to pick up existing text for its
    // disclosure to appear.
    wizard.appendInstallerText("composer install\r\n");
    PromptStatusView* page = show(wizard);
    ASSERT_TRUE(waitUntil([&] { return page->outputDisclosure()->isVisible(); }, 10000));
    EXPECT_EQ(page->smokeView()->parameters().colorInner, light.colorInner);
    EXPECT_EQ(page->smokeView()->size(), QSize(260, 150));
    EXPECT_EQ(page->smokeView()->textureResourceName(), "GemSmokePlix");

    QPalette palette = page->palette();
    // A dark window colour in the page's own palette is enough to switch the smoke, so the test
    // needs no change to the system appearance. The new colour has to arrive without a wait.
    palette.setColor(QPalette::Window, QColor(30, 30, 30));
    page->setPalette(palette);
    EXPECT_EQ(page->smokeView()->parameters().colorInner, dark.colorInner);
    saveScreenshot(*window, "working-dark");

    // Expanding the output hides the smoke; leaving the screen resets both.
    page->outputDisclosure()->toggle();
    EXPECT_TRUE(page->showOutput().value());
    EXPECT_FALSE(page->smokeView()->isVisible());
    // The hidden smoke must also stop animating, not just disappear behind the output.
    EXPECT_FALSE(page->smokeView()->isAnimating());
    // Hiding the window hides the page in it, which collapses the output. Shown again, the page
    // starts with the moving smoke rather than the expanded output.
    window->hide();
    EXPECT_FALSE(page->showOutput().value());
    window->show();
    EXPECT_TRUE(page->smokeView()->isVisible());
    EXPECT_FALSE(page->smokeView()->showsStillFrame());
}

}  // namespace
}  // namespace plix

// Deploying a site to the cloud service for real: the deploy controller runs our runner and the packed stand-in
// CLI under php8.2 against the running internal API, the popover shows the run and its questions are answered in
// it with QTest; the link status against a loopback fake of the service; the prompt host's answers. Pictures of
// the popover are kept in the build folder (cloud-popover-*.png).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <clocale>

#include "app/api/InternalAPIServer.h"
#include "app/api/tests/ApiTestSupport.h"
#include "app/base/Paths.h"
#include "app/foundation/PlixConfig.h"
#include "app/process/Shell.h"
#include "app/integrations/CloudClient.h"
#include "app/integrations/CloudDeployController.h"
#include "app/integrations/CredentialStore.h"
#include "app/integrations/Integrations.h"
#include "app/integrations/PromptBridge.h"
#include "app/integrations/tests/BridgeServer.h"
#include "app/integrations/QuandorCloud.h"
#include "app/integrations/tests/FakeCloudService.h"
#include "app/integrations/views/CloudDeployPopover.h"
#include "app/integrations/views/CloudPromptHostView.h"
#include "app/sites/TessikSite.h"
#include "app/sites/views/tests/UrlCatcher.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

using apitest::waitFor;
using Json = platform::json::Value;
using Phase = DeployPhase;
using Stage = CloudDeployStepTracker::Stage;

// Handling one event can post another, for example a relayout after a changed text, so a single
// round may not be enough. The number of rounds is fixed and no time is waited out, so results
// that come from another process or from the network need waitFor instead.
void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// The events are settled first, since the grab takes the widget as it is laid out at that moment.
// The output folder is a macro that has to expand to a string literal, because it is joined to the
// literal behind it at compile time.
void keepPicture(QWidget* widget, const QString& name) {
    settle();
    widget->grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/cloud-popover-%1.png").arg(name));
}

// Processes whose command line names the text (our runner's path is unique to a test).
int processesNaming(const QString& text) {
    int count = 0;
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        // Names such as "self" convert to 0 and are skipped, which leaves the numbered process
        // folders. Without this the calling process could be counted more than once.
        if (pid.toInt() <= 0) continue;
        QFile file("/proc/" + pid + "/cmdline");
        // A process may end between the listing and this open; it then fails to open and is not
        // counted. The arguments in cmdline are separated by NUL bytes, so the text looked for has
        // to lie within a single argument.
        if (file.open(QIODevice::ReadOnly) && QString::fromLocal8Bit(file.readAll()).contains(text)) ++count;
    }
    return count;
}

// The title has to match exactly and the button has to be visible within the root. A null result
// is an answer of its own: tests compare with it to show that a button is absent, so a caller that
// wants to click must be sure of the title.
QPushButton* shownButton(QWidget* root, const QString& title) {
    settle();
    for (QPushButton* button : root->findChildren<QPushButton*>())
        if (button->text() == title && button->isVisibleTo(root)) return button;
    return nullptr;
}

// Texts of hidden and of empty labels are left out, so a test can check what a person would read.
// The events are settled first because the labels may be rebuilt after a change of the controller.
QStringList shownTexts(QWidget* root) {
    settle();
    QStringList texts;
    for (QLabel* label : root->findChildren<QLabel*>())
        if (label->isVisibleTo(root) && !label->text().isEmpty()) texts << label->text();
    return texts;
}

// The account list, the sign-in object, the credential store and the link cache are shared by the
// whole process and outlive a test. SetUp therefore brings them to a known state and TearDown
// empties or resets most of them. A test that changes another shared thing has to do the same.
struct CloudDeployTest : ::testing::Test {
    // Declared first and so destroyed last, after the service, the server and the browser process
    // below it.
    apitest::RestoredSettings restoredSettings;
    testing::FakeCloudService service;
    std::unique_ptr<InternalAPIServer> server;
    const QString bin = Paths::ensuredFolder("bin", Paths::shared().baseDir);
    QString resources;
    QString site;
    std::shared_ptr<TessikSite> record;
    // Addresses with the https scheme that the popover opens end up in this object's list, where a
    // test can compare them, instead of in a browser.
    plix::testing::UrlCatcher opened{QStringList{QStringLiteral("https")}};
    QProcess browser;
    bool showRaw = false;

    void SetUp() override {
        // The store in memory is put in place before any account is touched, so that clearing the
        // old accounts and adding new ones already works with it.
        CredentialStore::setShared(std::make_unique<MemoryCredentialStore>());
        clearAccounts();
        // A new controller shows whatever the cache holds for its folder, so entries of an earlier
        // test must not be left in it.
        CloudDeployController::linkStatusCache().clear();
        platform::UserDefaults::standard().set("cloudServiceURL", service.address);
        QuandorCloud::shared().baseURL = service.address;
        // curl stands for the person's browser. It follows the redirects, which lets the sign-in
        // run to its end without a click, and gives up after 20 seconds. It is started without
        // waiting, so a test that signs in twice has to let the first run end before the second.
        QuandorCloud::shared().openBrowser = [this](const QUrl& url) {
            browser.start("curl", {"-sS", "-L", "--max-time", "20", url.toString()});
        };
        // The runner and the CLI are copied into a folder made for this test. The runner's path is
        // then found in no other test's processes, which counting the processes by that path
        // relies on.
        resources = QString::fromStdString(plix::testing::makeTempDir("res")) + "/resources";
        QDir().mkpath(resources + "/cloud");
        ASSERT_TRUE(QFile::copy(qEnvironmentVariable("PLIX_SOURCE_DIR") + "/resources/cloud/plix-cloud-runner.php",
                                resources + "/cloud/plix-cloud-runner.php"));
        ASSERT_TRUE(QFile::copy(qEnvironmentVariable("PLIX_BUILD_DIR") + "/bin/cloud.phar", resources + "/cloud.phar"));
        qputenv("PLIX_RESOURCES_DIR", resources.toLocal8Bit());
        // Linking fails when the name already exists, so the old link is removed first. Some tests
        // delete this link to run without PHP, and this step gives it back to the next test.
        QFile::remove(bin + "php82");
        QFile::link("/usr/bin/php8.2", bin + "php82");
        server = plix::testing::startBridgeServer();
        // A failed assertion here keeps the test body from running, but googletest still calls
        // TearDown afterwards.
        ASSERT_EQ(server->status(), ServiceStatus::active);
        site = QString::fromStdString(plix::testing::makeTempDir("shop"));
        // The folder is new and no git repository yet, so a site starts unlinked until
        // linkRepository is called. Its path is also the key of the link cache.
        record =
            std::make_shared<TessikSite>(nullptr, "shop", QString(), "http://shop.test", site + "/", QString("8.2"));
        platform::UserDefaults::standard().remove("cloudDeployShowRawOutput");
    }
    // The sign-in is cancelled before the browser process is waited for, and the server stops only
    // after both, so that a request still under way finds it running. The 30 seconds are longer
    // than curl's own limit of 20, so this wait ends with the process. Accounts are cleared while
    // the memory store is still in place.
    void TearDown() override {
        QuandorCloud::shared().cancel();
        browser.waitForFinished(30000);
        server->stop();
        clearAccounts();
        CredentialStore::setShared(nullptr);
        platform::UserDefaults::standard().remove("cloudServiceURL");
    }
    static void clearAccounts() {
        for (const auto& integration : IntegrationViewModel::shared().integrations())
            IntegrationViewModel::shared().remove(integration);
        settle();
    }
    // The account is saved in the same shared list the controller looks in. A test calls this
    // before it makes its controller when it wants the site connected from the start.
    static void addAccount(const QString& token) {
        auto account = std::make_shared<Integration>();
        account->type = "quandor-cloud";
        account->name = "Acme";
        account->accessToken = token;
        IntegrationViewModel::shared().save(account);
        settle();
    }
    // The remote is written as Acme/Shop.git and the service lists acme/shop, so the link is found
    // only if the lookup drops the ending and ignores the case. As in any helper that returns
    // void, a failed ASSERT leaves this function but not the test that called it.
    void linkRepository(const QString& vanityDomain) {
        ASSERT_TRUE(runProgramToEnd("/usr/bin/git", {"init", "-q", site}).succeeded());
        ASSERT_TRUE(
            runProgramToEnd("/usr/bin/git", {"-C", site, "remote", "add", "origin", "git@github.com:Acme/Shop.git"})
                .succeeded());
        service.listApplication("acme/shop", vanityDomain);
    }
    // The counter is shared with the fake service, so it is read under the same lock the service's
    // state is guarded with.
    int lookups() {
        std::lock_guard guard(service.shared->lock);
        return service.shared->lookups;
    }
    // The popover keeps a reference to the controller and reaches the raw output flag through this
    // fixture. It must therefore be destroyed before the controller, which declaring it after the
    // controller ensures. The flag outlives a single popover, so a second one opens as the first
    // was left.
    std::unique_ptr<CloudDeployPopover> popoverFor(CloudDeployController& controller,
                                                   std::function<void()> dismiss = {}) {
        auto popover = std::make_unique<CloudDeployPopover>(
            controller, [this] { return showRaw; }, [this](bool on) { showRaw = on; }, std::move(dismiss));
        popover->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(popover.get()));
        return popover;
    }
    // The host of the question of that kind, once it shows.
    static CloudPromptHostView* question(CloudDeployPopover& popover, CloudPromptKind kind) {
        // The host is asked for anew at every poll, since each question may bring another one, and
        // its kind is compared so that the previous question is not taken for the next. After 60
        // seconds the check fails but the function still returns whatever host there is, perhaps
        // none, which is why callers test for null.
        EXPECT_TRUE(waitFor(
            [&] {
                return popover.promptHost() && popover.promptHost()->isVisible() &&
                       popover.promptHost()->request().kind == kind;
            },
            60000))
            << rawValue(kind).toStdString();
        return popover.promptHost();
    }
    static void chooseRegionAndName(CloudDeployPopover& popover, const QString& name) {
        CloudPromptHostView* region = question(popover, CloudPromptKind::select);
        ASSERT_NE(region, nullptr);
        auto* menu = region->findChild<QComboBox*>("CloudPromptMenu");
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->currentText(), "Frankfurt") << "the default";
        // Setting the index from code does not emit activated, which Qt keeps for a choice made by
        // the user. The signal is emitted by hand so that the view learns of the choice; otherwise
        // the default region would be submitted.
        menu->setCurrentIndex(1);
        emit menu->activated(1);
        QTest::mouseClick(region->submitButton(), Qt::LeftButton);
        CloudPromptHostView* naming = question(popover, CloudPromptKind::text);
        ASSERT_NE(naming, nullptr);
        auto* field = naming->findChild<QLineEdit*>("CloudPromptField");
        ASSERT_NE(field, nullptr);
        // The field may hold a default name. It is selected and deleted first, so that the typed
        // name replaces it and is not added to it.
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, name);
        // Return in the field is the submit button's.
        QTest::keyClick(field, Qt::Key_Return);
    }
};

TEST_F(CloudDeployTest, AShipAnsweredInThePopoverEndsFinishedWithItsDurationAndAddress) {
    addAccount("tok-acme");
    linkRepository("my-shop.us-east.quandor.cloud");
    CloudDeployController controller(record);
    auto popover = popoverFor(controller);
    EXPECT_EQ(popover->size(), QSize(360, 420));
    keepPicture(popover.get(), "ship-card");
    QPushButton* ship = shownButton(popover.get(), "Ship to Quandor Cloud");
    ASSERT_NE(ship, nullptr);
    // The click changes the phase before it returns, so the next lines check it without waiting.
    // The run itself goes on in another process, and its questions have to be waited for.
    QTest::mouseClick(ship, Qt::LeftButton);
    EXPECT_EQ(controller.phase(), Phase::deploying);
    EXPECT_TRUE(shownTexts(popover.get()).contains("Shipping to Quandor Cloud…"));

    chooseRegionAndName(*popover, "My Shop");
    CloudPromptHostView* confirm = question(*popover, CloudPromptKind::confirm);
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->findChild<QPushButton*>("CloudPromptYes")->text(), "Ship");
    EXPECT_TRUE(confirm->findChild<QPushButton*>("CloudPromptYes")->isChecked());
    // The question repeats the earlier answers in the CLI's own form: "My Shop" became my-shop and
    // the second menu entry is us-east. This shows that both answers reached the process.
    EXPECT_EQ(confirm->findChild<QLabel*>("CloudPromptLabel")->text(), "Ship my-shop to us-east now?");
    keepPicture(popover.get(), "running-question");
    // The raw output on: the popover grows, the transcript shows.
    QTest::mouseClick(popover->findChild<QPushButton*>("CloudDeployOutputToggle"), Qt::LeftButton);
    EXPECT_TRUE(showRaw) << "the flag is stored";
    ASSERT_TRUE(waitFor([&] { return popover->size() == QSize(560, 500); }));
    keepPicture(popover.get(), "running-raw-output");
    // This is the host fetched before the output was switched on. Growing the popover must not
    // rebuild the question, or a half-given answer would be lost.
    QTest::mouseClick(confirm->submitButton(), Qt::LeftButton);

    ASSERT_TRUE(waitFor([&] { return controller.phase() == Phase::finished; }, 60000))
        << controller.output().toStdString();
    EXPECT_EQ(controller.exitCode(), 0);
    EXPECT_EQ(controller.deployDuration(), "0:04");
    EXPECT_EQ(controller.errorMessage(), std::nullopt);
    EXPECT_EQ(controller.stage(), Stage::releasing);
    EXPECT_EQ(controller.deployedURL(), "https://my-shop.us-east.quandor.cloud");
    // The output view caught up chunk by chunk with the transcript.
    EXPECT_EQ(popover->outputView()->toPlainText(), QString(controller.output()).replace("\r\n", "\n"));
    EXPECT_TRUE(controller.output().contains("Deployment completed in 0:04"));
    EXPECT_FALSE(controller.output().contains("\x1b"));
    // The finished phase comes first and the link status later, from a separate request to the
    // service, so it has to be waited for.
    ASSERT_TRUE(waitFor([&] { return controller.linked(); })) << "the forced refresh after the run";
    EXPECT_EQ(controller.app()->name, "Shop");
    keepPicture(popover.get(), "finished-raw-output");
    QTest::mouseClick(popover->findChild<QPushButton*>("CloudDeployOutputToggle"), Qt::LeftButton);
    // The popover gets its smaller size back when the raw output is hidden, also after the run has
    // ended.
    ASSERT_TRUE(waitFor([&] { return popover->size() == QSize(360, 420); }));
    EXPECT_TRUE(shownTexts(popover.get()).contains("Your app is live"));
    EXPECT_TRUE(shownTexts(popover.get()).contains("Deployed in 0:04"));
    EXPECT_TRUE(shownTexts(popover.get()).contains("Deploy finished"));
    keepPicture(popover.get(), "finished");
    QTest::mouseClick(shownButton(popover.get(), "Visit site"), Qt::LeftButton);
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl("https://my-shop.us-east.quandor.cloud")});

    // Back: idle again, and the linked card.
    bool dismissed = false;
    // A second popover on the same controller shows the finished run at once, because the state
    // lives in the controller and not in the view. Its Back button both resets the controller and
    // calls the dismiss function.
    auto again = popoverFor(controller, [&] { dismissed = true; });
    QTest::mouseClick(shownButton(again.get(), "Back"), Qt::LeftButton);
    EXPECT_TRUE(dismissed);
    EXPECT_EQ(controller.phase(), Phase::idle);
    EXPECT_TRUE(controller.output().isEmpty());
    // The reset drops the run with its output but keeps the link found by the refresh, so the card
    // says deployed and not ready to ship.
    EXPECT_EQ(again->statusText(), "Deployed to Quandor Cloud");
    EXPECT_TRUE(again->outputView()->toPlainText().isEmpty());
}

TEST_F(CloudDeployTest, AFailedBuildAndAnUnconfirmedShipEndFailedWithTheirOwnTexts) {
    addAccount("tok-acme");
    struct Case {
        const char* name;
        QString appName;
        bool confirm;
        qint64 exitCode;
        QString message;
    };
    // In the first case the message is read from the CLI's output, where the reason goes over two
    // framed lines that are joined into one text. The second ends with another exit code and a
    // text that does not come from reading the output. The two paths must not overwrite each
    // other.
    const std::vector<Case> cases{
        {"the build fails", "fail-app", true, 1,
         "Build step \"composer install\" exited with 1. Your requirements could not be resolved."},
        // Interrupted: no text from the output, the runner's reason.
        {"not confirmed", "shop", false, 130, "Deployment not confirmed."},
    };
    for (const Case& c : cases) {
        CloudDeployController controller(record);
        auto popover = popoverFor(controller);
        QStringList messages;
        int ends = 0;
        // The watcher is connected before the ship, so its first entry is the state without an
        // error. Repeats of the same text are skipped, which leaves "none" and one message. A
        // third entry would mean that a later report replaced the reason already shown.
        QObject::connect(&controller, &CloudDeployController::changed, [&] {
            const QString now = controller.errorMessage().value_or("none");
            if (messages.isEmpty() || messages.last() != now) messages << now;
            if (controller.phase() == Phase::failed && controller.exitCode() && ends == 0) ++ends;
        });
        controller.ship();
        chooseRegionAndName(*popover, c.appName);
        CloudPromptHostView* confirm = question(*popover, CloudPromptKind::confirm);
        ASSERT_NE(confirm, nullptr) << c.name;
        // Choosing No does not submit by itself. The answer goes out with the submit button in
        // both cases, and Yes is the choice that stands when nothing is clicked.
        if (!c.confirm) QTest::mouseClick(confirm->findChild<QPushButton*>("CloudPromptNo"), Qt::LeftButton);
        QTest::mouseClick(confirm->submitButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return controller.phase() == Phase::failed; }, 60000)) << c.name;
        // The process's own end follows the exit report and changes nothing.
        QTest::qWait(300);
        EXPECT_EQ(controller.exitCode(), c.exitCode) << c.name;
        EXPECT_EQ(controller.errorMessage(), c.message) << c.name;
        EXPECT_EQ(messages, (QStringList{"none", c.message})) << c.name << " the failure text was set once";
        EXPECT_FALSE(controller.output().contains("exited without output")) << c.name;
        EXPECT_TRUE(shownTexts(popover.get()).contains(QString("Deploy ended (exit %1)").arg(c.exitCode))) << c.name;
        EXPECT_TRUE(shownTexts(popover.get()).contains(c.message)) << c.name;
        keepPicture(popover.get(), c.exitCode == 1 ? "failed" : "interrupted");
    }
}

TEST_F(CloudDeployTest, AShipOfAFolderWithoutARemoteKeepsTheAddressItReportedAfterTheRefresh) {
    addAccount("tok-acme");
    CloudDeployController controller(record);
    auto popover = popoverFor(controller);
    controller.ship();
    chooseRegionAndName(*popover, "Plain");
    CloudPromptHostView* confirm = question(*popover, CloudPromptKind::confirm);
    ASSERT_NE(confirm, nullptr);
    // Answers the service gave before the run are older than this.
    QTest::qWait(5);
    const QDateTime submitted = QDateTime::currentDateTimeUtc();
    // The time in the cache entry is the sign that a refresh has come back, since an answer
    // without a link changes nothing else that could be waited for. A folder without an entry
    // counts as not refreshed.
    auto refreshedSince = [&](const QDateTime& moment) {
        const auto cached = CloudDeployController::linkStatusCache().constFind(record->path());
        return cached != CloudDeployController::linkStatusCache().constEnd() && cached->resolvedAt > moment;
    };
    QTest::mouseClick(confirm->submitButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return controller.phase() == Phase::finished; }, 60000))
        << controller.output().toStdString();
    // The forced refresh after the run finds no application for the folder.
    ASSERT_TRUE(waitFor([&] { return refreshedSince(submitted); }));
    settle();
    EXPECT_FALSE(controller.linked());
    // The address comes from the run's own output. The service's answer that no application
    // belongs to the folder arrives later and must not wipe it while the finished card is still
    // shown.
    EXPECT_EQ(controller.deployedURL(), "https://plain.us-east.quandor.cloud");
    EXPECT_NE(shownButton(popover.get(), "Visit site"), nullptr);
    // Back to the cards: the address of the service's answer, none.
    controller.reset();
    QTest::qWait(5);
    const QDateTime back = QDateTime::currentDateTimeUtc();
    // After the reset the address of the run is no longer protected, so the next answer of the
    // service decides, and that answer has none.
    controller.refreshLinkStatus(true);
    ASSERT_TRUE(waitFor([&] { return refreshedSince(back); }));
    settle();
    EXPECT_EQ(controller.deployedURL(), "");
}

TEST_F(CloudDeployTest, StopAndACancelledAnswerEndTheWholeRunAndAnUnreadableQuestionIsRefused) {
    addAccount("tok-acme");
    const QString runner = resources + "/cloud/plix-cloud-runner.php";
    // Both ways must end in the same state, so one loop checks them with a new controller and
    // popover each time. The messages carry the way to tell the two apart.
    for (const char* way : {"Stop", "Cancel"}) {
        CloudDeployController controller(record);
        auto popover = popoverFor(controller);
        controller.ship();
        ASSERT_NE(question(*popover, CloudPromptKind::select), nullptr) << way;
        // One process names the runner while the question waits. This gives the later wait for
        // none its meaning: without it, a run that never started would pass as well.
        EXPECT_EQ(processesNaming(runner), 1) << way;
        EXPECT_EQ(controller.stage(), Stage::preparing);

        // A payload that does not decode is refused (the bridge answers it cancelled) and said so.
        const QPointer<CloudDeployController> weak(&controller);
        // The type is spelled with a capital S, while the known kind is "select", so the payload
        // does not decode. The controller is handed over as a QPointer, which turns null when its
        // object is destroyed, so a question may arrive after its controller is gone.
        EXPECT_FALSE(CloudDeployController::handlePrompt(weak, Json{{"requestId", "x"}, {"promptType", "Select"}}));
        // The message is waited for because it need not be there when the call returns. The
        // refusal by itself does not end the run.
        ASSERT_TRUE(waitFor([&] { return controller.errorMessage().has_value(); }));
        EXPECT_EQ(controller.errorMessage(), "Plix could not render a Cloud prompt.");
        EXPECT_TRUE(controller.output().endsWith("\nPlix could not render a Cloud prompt.\n"));
        EXPECT_EQ(controller.pending()->kind, CloudPromptKind::select) << "the CLI's own question still waits";

        QPushButton* press =
            QString(way) == "Stop" ? shownButton(popover.get(), "Stop") : popover->promptHost()->cancelButton();
        ASSERT_NE(press, nullptr) << way;
        QTest::mouseClick(press, Qt::LeftButton);
        // The phase, the exit code and the pending question are checked directly after the click.
        // The controller does not wait for the process to end before it shows the stop.
        EXPECT_EQ(controller.phase(), Phase::failed) << way;
        EXPECT_EQ(controller.exitCode(), -1) << way;
        EXPECT_EQ(controller.pending(), std::nullopt) << way;
        settle();
        EXPECT_FALSE(popover->findChild<QWidget*>("CloudDeployPrompt")->isVisible()) << way;
        EXPECT_TRUE(shownTexts(popover.get()).contains("Deploy ended (exit -1)")) << way;
        // PHP and the shell around it are gone.
        EXPECT_TRUE(waitFor([&] { return processesNaming(runner) == 0; }, 15000)) << way;
        // Nothing after the stop ends the run again.
        QTest::qWait(300);
        // The killed process reports its own end a little later. The -1 set by the stop has to
        // survive that report.
        EXPECT_EQ(controller.exitCode(), -1) << way;
        if (QString(way) == "Stop") keepPicture(popover.get(), "stopped");
    }
}

TEST_F(CloudDeployTest, ARunThatCannotStartEndsFailedAtOnce) {
    addAccount("tok-acme");
    // The site's folder does not exist, so the process cannot be started in it. ship reports this
    // before it returns, and no event loop has to run in between.
    CloudDeployController controller(
        std::make_shared<TessikSite>(nullptr, "gone", QString(), "http://gone.test", site + "/gone/", QString("8.2")));
    controller.ship();
    EXPECT_EQ(controller.phase(), Phase::failed);
    ASSERT_TRUE(controller.errorMessage());
    EXPECT_TRUE(controller.errorMessage()->startsWith("The Quandor Cloud CLI could not be started: "))
        << controller.errorMessage()->toStdString();
    // No process ran, so there is no exit code. An empty value here is different from the -1 of a
    // stopped run.
    EXPECT_EQ(controller.exitCode(), std::nullopt);
    EXPECT_TRUE(controller.output().startsWith("The Quandor Cloud CLI could not be started: "));
    controller.reset();
    EXPECT_EQ(controller.phase(), Phase::idle);

    // Without PHP 8.2 or newer nothing is started.
    QFile::remove(bin + "php82");
    controller.ship();
    EXPECT_EQ(controller.phase(), Phase::failed);
    EXPECT_EQ(controller.errorMessage(), "The Quandor Cloud CLI could not be located.");
    // Nothing runs: further ships and resets work as usual; reset while idle does nothing.
    controller.reset();
    controller.reset();
    EXPECT_EQ(controller.phase(), Phase::idle);
}

TEST_F(CloudDeployTest, TheLinkStatusIsCachedPerFolderForFiveMinutesUnlessForced) {
    // No account: nothing is looked up.
    {
        CloudDeployController controller(record);
        // Without an account there is nothing to resolve, so the controller must not show a
        // waiting state that would never end.
        EXPECT_FALSE(controller.resolvingStatus());
        controller.refreshLinkStatus(false);
        EXPECT_FALSE(controller.connected());
        EXPECT_FALSE(controller.linked());
    }
    EXPECT_EQ(lookups(), 0);
    addAccount("tok-acme");
    linkRepository("shop.quandor.cloud");
    CloudDeployController controller(record);
    // With an account and no cache entry the status is open already at construction. The first
    // refresh then asks the service, and its answer ends the waiting state.
    EXPECT_TRUE(controller.resolvingStatus()) << "connected, nothing known yet";
    controller.refreshLinkStatus(false);
    ASSERT_TRUE(waitFor([&] { return !controller.resolvingStatus(); }));
    EXPECT_TRUE(controller.linked());
    EXPECT_EQ(controller.deployedURL(), "https://shop.quandor.cloud");
    EXPECT_EQ(controller.linkSummary(), "Shop");
    EXPECT_EQ(lookups(), 1);

    controller.refreshLinkStatus(false);
    settle();
    EXPECT_EQ(lookups(), 1) << "within 300 s the cached answer";
    // Older than 300 s: asked again, the old answer shown meanwhile.
    CloudDeployController::linkStatusCache()[record->path()].resolvedAt = QDateTime::currentDateTimeUtc().addSecs(-301);
    controller.refreshLinkStatus(false);
    // An outdated answer is still shown while the new one is on its way. The card would otherwise
    // fall back to its waiting state at every refresh.
    EXPECT_FALSE(controller.resolvingStatus());
    EXPECT_TRUE(controller.linked());
    ASSERT_TRUE(waitFor([&] { return lookups() == 2; }));
    // The entry has just been renewed, so an unforced call would be answered from the cache. The
    // forced one asks the service regardless of the entry's age.
    controller.refreshLinkStatus(true);
    ASSERT_TRUE(waitFor([&] { return lookups() == 3; }));
    settle();

    // A controller made later shows the cached answer at once, even an old one.
    CloudDeployController::linkStatusCache()[record->path()].resolvedAt =
        QDateTime::currentDateTimeUtc().addSecs(-3600);
    // The age of an entry matters for asking again, not for showing it: this one is an hour old
    // and still fills the new controller without a wait.
    CloudDeployController later(record);
    EXPECT_TRUE(later.linked());
    EXPECT_FALSE(later.resolvingStatus());
    EXPECT_EQ(later.deployedURL(), "https://shop.quandor.cloud");

    // Every account gone: nothing linked, but the cache keeps the site's entry.
    clearAccounts();
    controller.refreshLinkStatus(false);
    EXPECT_FALSE(controller.connected());
    EXPECT_FALSE(controller.linked());
    EXPECT_TRUE(controller.deployedURL().isEmpty());
    EXPECT_EQ(controller.app(), std::nullopt);
    EXPECT_TRUE(CloudDeployController::linkStatusCache().contains(record->path()));
    // A new controller takes the link from the cache without looking at the accounts. Linked and
    // connected are therefore independent, and a true linked says nothing about whether an account
    // exists.
    CloudDeployController afterwards(record);
    EXPECT_TRUE(afterwards.linked());
    EXPECT_FALSE(afterwards.connected());
}

TEST_F(CloudDeployTest, TheSignInLeadsToAShipOnlyWhenADeployAskedForIt) {
    // This is what the fake service hands out when the sign-in completes. The token must end up as
    // a saved account, which is checked further down.
    service.shared->tokens = {QJsonObject{{"organization_name", "Acme"}, {"token", "tok-new"}}};
    // Connect alone: connected and idle afterwards.
    {
        // The inner block destroys this controller and its popover before the second half, so they
        // cannot react to the second sign-in.
        CloudDeployController controller(record);
        auto popover = popoverFor(controller);
        EXPECT_EQ(popover->statusText(), "Connect your Quandor Cloud account");
        keepPicture(popover.get(), "connect-card");
        QTest::mouseClick(shownButton(popover.get(), "Connect Quandor Cloud"), Qt::LeftButton);
        EXPECT_EQ(controller.phase(), Phase::connecting);
        EXPECT_NE(shownButton(popover.get(), "Waiting for browser…"), nullptr);
        ASSERT_TRUE(waitFor([&] { return controller.connected(); }, 30000));
        // The sign-in was asked for by the connect button and not by a deploy, so the controller
        // comes back to idle instead of going on to a ship.
        EXPECT_EQ(controller.phase(), Phase::idle);
        EXPECT_FALSE(controller.deployAfterConnect());
        EXPECT_EQ(CloudClient::accountTokens(), QStringList{"tok-new"});
        EXPECT_EQ(popover->statusText(), "Ship this site to Quandor Cloud");
    }
    // QProcess refuses a start while it is still running, so the first curl has to be over before
    // the next sign-in opens its address through the same object.
    browser.waitForFinished(30000);
    clearAccounts();
    // Deploy without an account: the sign-in first, then the ship.
    CloudDeployController controller(record);
    auto popover = popoverFor(controller);
    // With no account, deploy notes that a ship is wanted and begins the sign-in. The note is used
    // up when the ship starts, so a later sign-in does not ship a second time.
    controller.deploy();
    EXPECT_TRUE(controller.deployAfterConnect());
    EXPECT_EQ(controller.phase(), Phase::connecting);
    ASSERT_TRUE(waitFor([&] { return controller.phase() == Phase::deploying; }, 30000));
    EXPECT_FALSE(controller.deployAfterConnect());
    EXPECT_TRUE(controller.connected());
    // A deploy or a ship while deploying changes nothing.
    controller.deploy();
    controller.ship();
    ASSERT_NE(question(*popover, CloudPromptKind::select), nullptr);
    controller.cancel();
    EXPECT_EQ(controller.exitCode(), -1);
}

// A sign-in that fails leaves no browser to wait for: the card offers the connect again with the reason under it, and
// the deploy that asked for the sign-in does not start by itself later.
TEST_F(CloudDeployTest, AFailedSignInGivesTheConnectBackWithItsReason) {
    {
        std::lock_guard guard(service.shared->lock);
        // The status is set under the service's lock before the sign-in begins, so that the first
        // request is already answered with a refusal.
        service.shared->sessionStatus = 422;
    }
    CloudDeployController controller(record);
    auto popover = popoverFor(controller);
    controller.deploy();
    ASSERT_EQ(controller.phase(), Phase::connecting);
    EXPECT_NE(shownButton(popover.get(), "Waiting for browser…"), nullptr);
    ASSERT_TRUE(waitFor([&] { return controller.phase() == Phase::idle; }, 30000))
        << "still " << int(controller.phase());
    // Besides the phase, the wish to deploy has to be dropped as well. If it stayed, the
    // successful sign-in further down would start a ship nobody had asked for at that time.
    EXPECT_FALSE(controller.deployAfterConnect());
    EXPECT_FALSE(controller.connected());
    EXPECT_EQ(controller.errorMessage(), "The server rejected the authorization request.");
    EXPECT_NE(shownButton(popover.get(), "Connect Quandor Cloud"), nullptr);
    // The label is waited for, because the card may be rebuilt a moment after the phase has
    // changed.
    ASSERT_TRUE(waitFor([&] { return popover->findChild<QLabel*>("CloudDeployError") != nullptr; }));
    EXPECT_EQ(popover->findChild<QLabel*>("CloudDeployError")->text(),
              "The server rejected the authorization request.");

    // Pressed again, it starts a new sign-in, whose success connects and clears the old reason.
    {
        std::lock_guard guard(service.shared->lock);
        service.shared->sessionStatus = 200;
        service.shared->tokens = {QJsonObject{{"organization_name", "Acme"}, {"token", "tok-new"}}};
    }
    QTest::mouseClick(shownButton(popover.get(), "Connect Quandor Cloud"), Qt::LeftButton);
    EXPECT_EQ(controller.phase(), Phase::connecting);
    // The old reason is gone as soon as the new sign-in starts, before its result is known, so the
    // waiting card does not show an outdated error.
    EXPECT_EQ(controller.errorMessage(), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return controller.connected(); }, 30000));
    // This time the connect button was pressed, so success ends in idle although the earlier
    // attempt came from a deploy.
    EXPECT_EQ(controller.phase(), Phase::idle);
    EXPECT_EQ(controller.errorMessage(), std::nullopt);
}

// A sign-in cancelled while it waits for the browser (the settings sheet closed, a new one begun elsewhere) gives the
// connect back without a reason, and the deploy that asked for it does not start later.
TEST_F(CloudDeployTest, ACancelledSignInGivesTheConnectBack) {
    // The address is dropped, so no browser answers and the sign-in stays at its waiting step
    // until the test cancels it. SetUp installs the curl version again for the next test.
    QuandorCloud::shared().openBrowser = [](const QUrl&) {};
    CloudDeployController controller(record);
    auto popover = popoverFor(controller);
    controller.deploy();
    // The cancel has to hit the sign-in while it waits for the browser. The controller already
    // says connecting before that, so the state of the shared sign-in object is watched instead.
    ASSERT_TRUE(waitFor([&] { return QuandorCloud::shared().status().state == QuandorCloud::State::waitingForBrowser; },
                        30000));
    EXPECT_NE(shownButton(popover.get(), "Waiting for browser…"), nullptr);
    QuandorCloud::shared().cancel();
    ASSERT_TRUE(waitFor([&] { return controller.phase() == Phase::idle; }, 30000))
        << "still " << int(controller.phase());
    EXPECT_FALSE(controller.deployAfterConnect());
    EXPECT_FALSE(controller.connected());
    // A cancel is no failure and leaves no text, unlike the refused sign-in. The phase, the wish
    // to deploy and the button go back in the same way.
    EXPECT_EQ(controller.errorMessage(), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return shownButton(popover.get(), "Connect Quandor Cloud") != nullptr; }));
    EXPECT_EQ(shownButton(popover.get(), "Waiting for browser…"), nullptr);
}

TEST_F(CloudDeployTest, TheCardsFollowTheLinkAndTheErrorOfTheLastRun) {
    addAccount("tok-acme");
    using Link = CloudDeployController::LinkStatus;
    // The address decides the buttons and the link only the rest. With an address the card offers
    // the visit first and the deploy second, even when the site is not linked. Without one there
    // is a single button, named Deploy for a linked site and Ship for an unlinked one.
    struct Case {
        const char* name;
        std::optional<Link> cached;
        QString title, primary;
        std::optional<QString> secondary;
        bool address;
    };
    // The entries carry the present time, so the unforced refresh in the loop accepts them as
    // fresh. An older time would make the controller ask the service, whose answer would replace
    // the prepared entry.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const std::vector<Case> cases{
        {"linked with an address", Link{true, "https://shop.quandor.cloud", CloudClient::LinkedApp{"a", "Shop"}, now},
         "Deployed to Quandor Cloud", "Visit site", "Deploy again", true},
        {"linked without an address", Link{true, std::nullopt, CloudClient::LinkedApp{"a", "Shop"}, now},
         "Deployed to Quandor Cloud", "Deploy", std::nullopt, false},
        {"an address but not linked", Link{false, "https://old.quandor.cloud", std::nullopt, now},
         "Deployed to Quandor Cloud", "Visit site", "Deploy again", true},
        {"not linked", Link{false, std::nullopt, std::nullopt, now}, "Ship this site to Quandor Cloud",
         "Ship to Quandor Cloud", std::nullopt, false},
    };
    for (const Case& c : cases) {
        // Inserting under the same path replaces the entry of the case before. It has to happen
        // before the controller is made, since the constructor reads the cache.
        CloudDeployController::linkStatusCache().insert(record->path(), *c.cached);
        CloudDeployController controller(record);
        controller.refreshLinkStatus(false);
        auto popover = popoverFor(controller);
        EXPECT_EQ(popover->statusText(), c.title) << c.name;
        EXPECT_NE(shownButton(popover.get(), c.primary), nullptr) << c.name;
        // The second button and the address line must not exist at all in the cases without them;
        // a hidden widget would fail this check.
        EXPECT_EQ(popover->findChild<QPushButton*>("CloudDeploySecondary") != nullptr, c.secondary.has_value())
            << c.name;
        if (c.secondary) {
            EXPECT_NE(shownButton(popover.get(), *c.secondary), nullptr) << c.name;
        }
        EXPECT_EQ(popover->findChild<QLabel*>("CloudDeployAddress") != nullptr, c.address) << c.name;
        EXPECT_EQ(popover->size(), QSize(360, 420));
        if (QString(c.name) == "linked with an address") keepPicture(popover.get(), "linked-card");
    }
    // The error of a run that could not start shows under the card it left.
    QFile::remove(bin + "php82");
    CloudDeployController controller(record);
    // The flag is set before the popover is made, as if the raw output had been left on earlier.
    // The popover still keeps the size of the cards until a run has something to show.
    showRaw = true;
    auto popover = popoverFor(controller);
    // The first failure is reset and the ship tried again, so the checks below also show that a
    // reset leaves the controller able to fail a second time in the same way.
    controller.ship();
    controller.reset();
    ASSERT_EQ(controller.phase(), Phase::idle);
    controller.ship();
    ASSERT_EQ(controller.phase(), Phase::failed);
    EXPECT_TRUE(waitFor([&] { return popover->size() == QSize(560, 500); })) << "a failed run with the output on";
    EXPECT_EQ(popover->findChild<QLabel*>("CloudDeployOutputError")->text(),
              "The Quandor Cloud CLI could not be located.");
    // This failure puts its text in the error label and nothing in the transcript, so the view
    // shows its placeholder. A process that fails to start writes its reason to the output as
    // well.
    EXPECT_TRUE(popover->outputView()->toPlainText().isEmpty());
    EXPECT_EQ(popover->outputView()->placeholderText(), "Starting deploy…");
}

// The host's answers by kind, from its state as the controls leave it.
TEST(CloudPromptAnswers, EachKindAnswersAsTheToolExpects) {
    // The request is built from a payload as the CLI would send it, so options and defaults pass
    // through the real decoding. A default that is not given leaves the key out altogether. The
    // result is dereferenced without a check, so a row needs a payload that decodes.
    auto request = [](CloudPromptKind kind, Json options = Json::array(), std::optional<Json> given = std::nullopt) {
        Json payload{{"requestId", "r"}, {"promptType", rawValue(kind).toStdString()}, {"options", options}};
        if (given) payload["default"] = *given;
        return *CloudPromptRequest::fromPayload(payload);
    };
    // The values mix numbers and text on purpose. An answer has to return the option's value with
    // its JSON type, while a default is matched by its textual form: the text "2" finds the number
    // 2, and the answer is the number.
    const Json three = Json::array(
        {{{"value", 1}, {"label", "one"}}, {{"value", 2}, {"label", "two"}}, {{"value", "c"}, {"label", "three"}}});
    // act changes the state the way the controls would after the defaults are in. An empty act
    // therefore tests what is sent when the person submits without touching anything.
    struct Case {
        const char* name;
        CloudPromptRequest request;
        std::function<void(CloudPromptAnswerState&, const CloudPromptRequest&)> act;
        Json answer;
    };
    // A number is taken only if the whole text is one: "1e3" gives 1000, while "5,5", a space on
    // either side and "inf" give null. For a suggest the text comes first, then the option
    // matching the default, then the first option, then an empty text. A confirm starts at yes
    // unless its default is a real boolean false.
    const std::vector<Case> cases{
        {"number 1e3", request(CloudPromptKind::number), [](auto& s, auto&) { s.textValue = "1e3"; }, 1000.0},
        {"number 5,5", request(CloudPromptKind::number), [](auto& s, auto&) { s.textValue = "5,5"; }, nullptr},
        {"number with a space before", request(CloudPromptKind::number), [](auto& s, auto&) { s.textValue = " 2"; },
         nullptr},
        {"number with a space after", request(CloudPromptKind::number), [](auto& s, auto&) { s.textValue = "2 "; },
         nullptr},
        {"empty number", request(CloudPromptKind::number), [](auto&, auto&) {}, nullptr},
        {"number -0.25", request(CloudPromptKind::number), [](auto& s, auto&) { s.textValue = "-0.25"; }, -0.25},
        {"infinity is no JSON number", request(CloudPromptKind::number), [](auto& s, auto&) { s.textValue = "inf"; },
         nullptr},
        {"number default", request(CloudPromptKind::number, Json::array(), 42), [](auto&, auto&) {}, 42.0},
        {"multiselect in option order", request(CloudPromptKind::multiselect, three),
         [](auto& s, auto&) {
             // The third option is checked before the first, and the answer still lists 1 before
             // "c". The order comes from the options, not from the clicks.
             s.multiSelected.insert(2);
             s.multiSelected.insert(0);
         },
         Json::array({1, "c"})},
        {"multiselect nothing checked", request(CloudPromptKind::multiselect, three), [](auto&, auto&) {},
         Json::array()},
        {"multiselect default by textual form", request(CloudPromptKind::multiselect, three, Json::array({"2", "c"})),
         [](auto&, auto&) {}, Json::array({2, "c"})},
        {"multiselect default not a list", request(CloudPromptKind::multiselect, three, Json("c")), [](auto&, auto&) {},
         Json::array()},
        {"suggest without text answers the first option", request(CloudPromptKind::suggest, three), [](auto&, auto&) {},
         1},
        {"suggest with a picked suggestion answers its text", request(CloudPromptKind::suggest, three),
         [](auto& s, auto& r) { s.pickSuggestion(r, 2); }, "c"},
        {"suggest with typed text", request(CloudPromptKind::suggest, three),
         [](auto& s, auto&) { s.textValue = "mine"; }, "mine"},
        {"suggest default matched by textual form", request(CloudPromptKind::suggest, three, Json("2")),
         [](auto& s, auto&) { s.textValue.clear(); }, 2},
        {"suggest without options or text", request(CloudPromptKind::suggest), [](auto&, auto&) {}, ""},
        {"select default number 2 matches by textual form", request(CloudPromptKind::select, three, Json("2")),
         [](auto&, auto&) {}, 2},
        {"select out of range", request(CloudPromptKind::select, three), [](auto& s, auto&) { s.selectedIndex = 7; },
         nullptr},
        {"select without options answers the text", request(CloudPromptKind::select),
         [](auto& s, auto&) { s.textValue = "typed"; }, "typed"},
        {"confirm default false", request(CloudPromptKind::confirm, Json::array(), false), [](auto&, auto&) {}, false},
        {"confirm default text yes stays true", request(CloudPromptKind::confirm, Json::array(), Json("no")),
         [](auto&, auto&) {}, true},
        {"text default number", request(CloudPromptKind::text, Json::array(), 2.5), [](auto&, auto&) {}, "2.5"},
        {"password keeps an empty text", request(CloudPromptKind::password), [](auto&, auto&) {}, ""},
        {"pause", request(CloudPromptKind::pause), [](auto&, auto&) {}, true},
    };
    for (const Case& c : cases) {
        CloudPromptAnswerState state;
        // The defaults go in first, as they do when a question opens. Applying them after act
        // would overwrite what the person had entered.
        state.applyDefaults(c.request);
        c.act(state, c.request);
        EXPECT_EQ(state.answer(c.request), c.answer) << c.name;
    }
}

TEST(CloudPromptAnswers, NumbersConvertTheSameUnderAGermanLocale) {
    // A German locale of our own, compiled from the distribution's sources.
    const QString folder = QString::fromStdString(plix::testing::makeTempDir("locale"));
    // This asserts that localedef could be launched. Whether it produced a usable locale shows
    // below, when setlocale is asked to switch to it.
    ASSERT_TRUE(
        runProgramToEnd("/usr/bin/localedef", {"-i", "de_DE", "-f", "UTF-8", folder + "/de_DE.UTF-8"}).launched);
    // glibc looks for compiled locales in the folder named by LOCPATH, so the new one is found
    // without being installed on the system.
    qputenv("LOCPATH", folder.toLocal8Bit());
    // setlocale returns a pointer to storage that a later call may overwrite, so the old name is
    // copied into a string before the switch.
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
    // This proves that the German rules are in force. Without it the checks below would pass just
    // as well under the default locale and show nothing.
    EXPECT_EQ(std::strtod("2,5", nullptr), 2.5) << "the comma is the decimal point here";
    EXPECT_EQ(cloudPromptNumber("1e3"), 1000.0);
    // Under this locale strtod would stop at the point and give 2. The conversion must not depend
    // on the locale, because the answer's form is JSON's, where the point is the decimal sign.
    EXPECT_EQ(cloudPromptNumber("2.5"), 2.5);
    EXPECT_EQ(cloudPromptNumber("5,5"), std::nullopt);
    // The locale belongs to the whole process, so it is set back for the tests that run after this
    // one.
    std::setlocale(LC_NUMERIC, before.c_str());
}

TEST(CloudPromptAnswers, ASelectPrefersTheOptionThatCreatesSomethingNew) {
    const QList<CloudPromptOption> plain{{Json("acme"), "Acme app"}, {Json("b"), "Blog"}};
    const QList<CloudPromptOption> creating{{Json("acme"), "Acme app"}, {Json("new"), "Create new application"}};
    const QList<CloudPromptOption> twice{{Json("x"), "create NEW thing"}, {Json("env"), "CREATE NEW environment"}};
    // The second argument is the index of the option that matched the default, or nothing. The
    // result is an index to prefer over it, and no result means that the match, or failing that
    // the first option, stays.
    EXPECT_EQ(createNewOptionIndex(plain, 1), std::nullopt);
    EXPECT_EQ(createNewOptionIndex(creating, 0), 1) << "even when the default matched another";
    EXPECT_EQ(createNewOptionIndex(creating, std::nullopt), 1);
    // The letter case of the label is ignored, so both options count as creating. The first of
    // them must not displace the one the default has already chosen.
    EXPECT_EQ(createNewOptionIndex(twice, 1), std::nullopt) << "the matched option creates itself";
    // The same rule is checked through the defaults of a whole select question, where the match by
    // value and the preference for a new item work together.
    auto selected = [](const QList<CloudPromptOption>& options, std::optional<Json> given) {
        CloudPromptRequest request;
        request.kind = CloudPromptKind::select;
        request.options = options;
        request.defaultValue = given;
        CloudPromptAnswerState state;
        state.applyDefaults(request);
        return state.selectedIndex;
    };
    // The default matches "acme" at 0, yet the option that creates an application is selected, so
    // a submit without a choice does not deploy into an existing one.
    EXPECT_EQ(selected(creating, Json("acme")), 1);
    EXPECT_EQ(selected(plain, Json("b")), 1);
    // A default that matches no option selects the first one instead of leaving the question
    // without a choice.
    EXPECT_EQ(selected(plain, Json("zzz")), 0);
    EXPECT_EQ(selected(twice, Json("env")), 1);
}

TEST(CloudPromptHost, TheControlsOfEachKindAndReturnSubmit) {
    // All the hosts below report to this one list and this one counter, so the sizes checked later
    // include the answers of the questions before them.
    std::vector<Json> answers;
    int cancels = 0;
    // The payload is taken by value because the identifier is added to it. The window has to be
    // exposed before keys are sent, since the focus checks below depend on a shown window.
    auto host = [&](Json payload) {
        payload["requestId"] = "r";
        auto view = std::make_unique<CloudPromptHostView>(
            *CloudPromptRequest::fromPayload(payload), [&](const Json& answer) { answers.push_back(answer); },
            [&] { ++cancels; });
        view->resize(360, 200);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return view;
    };
    // A select without options is a text field; Return submits the typed text.
    auto select = host({{"promptType", "select"}, {"label", ""}, {"placeholder", "name"}});
    EXPECT_EQ(select->findChild<QLabel*>("CloudPromptLabel"), nullptr) << "an empty label shows no line";
    auto* field = select->findChild<QLineEdit*>("CloudPromptField");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->placeholderText(), "name");
    EXPECT_EQ(select->focusWidget(), field) << "the question takes the keyboard as it shows";
    QTest::keyClicks(field, "typed");
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers.back(), "typed");
    // A pause: only its texts and Cancel and Continue.
    auto pause = host({{"promptType", "pause"}, {"label", "Press to go on"}, {"error", "Try again"}});
    EXPECT_EQ(pause->submitButton()->text(), "Continue");
    // Nothing can be entered in a pause. Its answer is simply true, which tells the CLI to go on.
    EXPECT_EQ(pause->findChildren<QLineEdit*>().size(), 0);
    EXPECT_EQ(pause->findChild<QLabel*>("CloudPromptError")->text(), "Try again");
    QTest::mouseClick(pause->submitButton(), Qt::LeftButton);
    EXPECT_EQ(answers.back(), true);
    // A cancel goes to its own function and adds no answer, so the list still holds two entries
    // when the textarea is tested.
    QTest::mouseClick(pause->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(cancels, 1);
    // A textarea keeps Return for its lines and opens on its default.
    auto area = host({{"promptType", "textarea"}, {"default", "first"}});
    auto* editor = area->findChild<QPlainTextEdit*>("CloudPromptEditor");
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->toPlainText(), "first");
    // The cursor is moved behind the default text first, so that the new line and the typed word
    // come after "first".
    editor->moveCursor(QTextCursor::End);
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClicks(editor, "second");
    // Return was taken by the editor as a line break. A third answer here would mean that it had
    // submitted a half-written text.
    EXPECT_EQ(answers.size(), 2u);
    QTest::mouseClick(area->submitButton(), Qt::LeftButton);
    EXPECT_EQ(answers.back(), "first\nsecond");
    // Checkboxes in option order, whatever order they were checked in; labels for yes and no of the wrong type fall back.
    auto multi = host({{"promptType", "multiselect"},
                       {"options", Json::array({{{"value", "a"}}, {{"value", "b"}}, {{"value", "c"}}})}});
    // findChildren lists the boxes in the order they were added to their parent, so boxes[0]
    // belongs to the first option. The options have no label here and are still shown and
    // answered.
    const QList<QCheckBox*> boxes = multi->findChildren<QCheckBox*>("CloudPromptOption");
    ASSERT_EQ(boxes.size(), 3);
    QTest::mouseClick(boxes[2], Qt::LeftButton);
    QTest::mouseClick(boxes[0], Qt::LeftButton);
    QTest::mouseClick(multi->submitButton(), Qt::LeftButton);
    EXPECT_EQ(answers.back(), Json::array({"a", "c"}));
    auto confirm = host({{"promptType", "confirm"}, {"yes", true}, {"default", false}});
    // A yes label has to be text. The boolean given here is ignored and the built-in word is used.
    EXPECT_EQ(confirm->findChild<QPushButton*>("CloudPromptYes")->text(), "Yes");
    EXPECT_TRUE(confirm->findChild<QPushButton*>("CloudPromptNo")->isChecked());
    // Return on the choice that took the keyboard answers with the choice made.
    ASSERT_NE(confirm->focusWidget(), nullptr);
    // The size is noted so that the next check can show that Return submits exactly once, and not
    // once for the choice and again for the submit button.
    const std::size_t before = answers.size();
    QTest::keyClick(confirm->focusWidget(), Qt::Key_Return);
    ASSERT_EQ(answers.size(), before + 1);
    EXPECT_EQ(answers.back(), false);
    QTest::mouseClick(confirm->submitButton(), Qt::LeftButton);
    EXPECT_EQ(answers.back(), false);
    // Picking a suggestion puts its value in the field.
    auto suggest =
        host({{"promptType", "suggest"},
              {"options", Json::array({{{"value", 10}, {"label", "ten"}}, {{"value", "x"}, {"label", "ex"}}})}});
    auto* menu = suggest->findChild<QComboBox*>("CloudPromptSuggestions");
    ASSERT_NE(menu, nullptr);
    // As with the region menu, the index is set and the signal sent by hand, because a change made
    // from code does not count as the person's pick.
    menu->setCurrentIndex(0);
    emit menu->activated(0);
    EXPECT_EQ(suggest->findChild<QLineEdit*>("CloudPromptField")->text(), "10");
    QTest::mouseClick(suggest->submitButton(), Qt::LeftButton);
    // The option's value is the number 10, but a picked suggestion becomes text in the field and
    // is answered as text. A select would return the number itself.
    EXPECT_EQ(answers.back(), "10");
}

}  // namespace
}  // namespace plix

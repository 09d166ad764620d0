// The set-up page against a loopback PHP download host serving Debian's php8.2 binaries under each version: the
// phases in order, the bar in thirds for three versions, a failed version with "Try again" downloading all again,
// a Node.js failure that does not stop the run, and a first start without a host on a Debian machine.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTest>
#include <QVBoxLayout>

#include "app/base/Paths.h"
#include "app/php/records/PhpVersion.h"
#include "app/php/records/NodeInstallation.h"
#include "app/php/records/RuntimeCatalogue.h"
#include "app/process/ShellStartup.h"
#include "app/base/TessikConfig.h"
#include "app/onboarding/CircularProgress.h"
#include "app/onboarding/OnboardingSetup.h"
#include "app/onboarding/SuccessView.h"
#include "app/php/GoRuntime.h"
#include "app/php/RustRuntime.h"
#include "app/php/PhpUpdates.h"
#include "app/foundation/ResolverWarning.h"
#include "app/foundation/ToolCopier.h"
#include "app/services/Service.h"
#include "app/services/ServicesManager.h"
#include "app/sites/tests/SiteFixtures.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/AnsweringHttpServer.h"
#include "tests/support/ForeignListener.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/RootOnly.h"
#include "tests/support/TempHome.h"
#include "tests/support/XvfbChild.h"
#include "app/api/InternalAPIServer.h"
#include "app/insights/tests/TestInsightsPipeline.h"

namespace plix {
namespace {

// The API server the set-up page starts the services after; it never listens here.
InternalAPIServer& setUpApi() {
    // Made on first use and kept until the process ends, so that it outlives the views and
    // managers which hold on to it between tests.
    static auto* api = new InternalAPIServer(plix::testing::unreadInsightsPipeline(), nullptr);
    return *api;
}

using Phase = OnboardingSetupManager::Phase;
// The copy of the tools, with no tool updater to seed the sidecar tools.
const auto linkTools = [] { ToolCopier::linkBundledBinaries([] {}); };
using sitetest::write;

// A file that can't be opened gives the same empty result as an empty one; SetUp relies on this to
// detect missing binaries.
QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The download host: every version's two binaries are Debian's php8.2 ones, with their digests.
class PhpHost : public testing::AnsweringHttpServer {
public:
    // For "8.4" the folder part becomes "/8.4/php84", and the two files are that plus "-" or
    // "-fpm-" and the architecture. A version that was not passed here has no answer prepared,
    // which is how the tests make a download fail.
    void serve(const QString& version) {
        const QString arch = phpBuildArchitecture();
        // QString::remove changes the string in place, so the dot is taken out of a copy.
        const QString folder = QStringLiteral("/%1/php%2").arg(version, QString(version).remove('.'));
        for (auto [path, bytes] :
             {std::pair{(folder + "-" + arch).toStdString(), bytesOf("/usr/bin/php8.2")},
              std::pair{(folder + "-fpm-" + arch).toStdString(), bytesOf("/usr/sbin/php-fpm8.2")}}) {
            answer(path, 200, bytes.toStdString());
            // The digest is followed by two spaces and a file name, the line form that sha256sum
            // prints.
            answer(path + ".sha256", 200,
                   QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString() + "  x\n");
        }
    }
    // Digest requests are left out, so a fully downloaded version counts 2: the command line
    // binary and the FPM binary. Callers end the prefix with a slash to match a whole version
    // folder.
    int requestsFor(const std::string& prefix) {
        const auto all = paths();
        return int(std::count_if(all.begin(), all.end(), [&](const std::string& path) {
            return path.starts_with(prefix) && !path.ends_with(".sha256");
        }));
    }
};

// Gives its tests a run that depends on neither the machine's own PHP nor the network: an empty
// system root, emptied tool and site folders, and a host on the loopback interface. The settings
// and hooks it changes are global to the process, while the host and the counters are new for each
// test.
class OnboardingSetup : public ::testing::Test {
protected:
    void SetUp() override {
        // Checked before anything global is changed. GoogleTest still calls TearDown after a skip,
        // which does no harm because it only clears values.
        if (bytesOf("/usr/bin/php8.2").isEmpty() || bytesOf("/usr/sbin/php-fpm8.2").isEmpty())
            GTEST_SKIP() << "php8.2 and php-fpm8.2 are needed (scripts/install-deps.sh)";
        // No distribution PHP below this root unless a test says so.
        root = QString::fromStdString(testing::makeTempDir("root"));
        ::setenv("PLIX_SYSTEM_ROOT", root.toUtf8().constData(), 1);
        // Pinned, so that the result does not depend on the login shell of the account running the
        // tests.
        ShellStartup::userShellPath = [] { return QStringLiteral("/bin/bash"); };
        const QString base = Paths::shared().baseDir;
        // Binaries and site files from an earlier test would otherwise change which versions this
        // one finds or needs.
        QDir(base + "/bin").removeRecursively();
        QDir(TessikConfig::folder() + "Nginx").removeRecursively();
        auto& defaults = platform::UserDefaults::standard();
        defaults.set(phpDownloadHostDefaultsKey, host.address);
        // The update API and the Node mirror answer nothing: their steps fail quickly and the run goes on.
        defaults.set(phpUpdateApiDefaultsKey, QStringLiteral("http://127.0.0.1:1"));
        defaults.set(NodeInstallation::nodeMirrorDefaultsKey, QStringLiteral("http://127.0.0.1:1/dist"));
        // Takes the place of the real start-up work: it counts the call and reports completion at
        // once. The run moves on to its done phase only through this callback.
        OnboardingSetupManager::startUpSteps = [this](const std::function<void()>& done) {
            ++startUps;
            done();
        };
    }
    void TearDown() override {
        // The hook is static and captures the fixture, or locals of a test that replaced it, so it
        // must be gone before those are destroyed.
        OnboardingSetupManager::startUpSteps = nullptr;
        platform::UserDefaults::standard().remove(phpDownloadHostDefaultsKey);
        ::unsetenv("PLIX_SYSTEM_ROOT");
    }
    // Sites isolated to 8.4 and 8.2, so the run needs 8.5, 8.4 and 8.2.
    static void sitesNeed84And82() {
        // The version is read from the socket name, where 84 means 8.4. The two files use
        // different directives, so both ways of naming a socket are covered.
        write(TessikConfig::folder() + "Nginx/a.test", "fastcgi_pass unix:/x/plix_sock_84;\n");
        write(TessikConfig::folder() + "Nginx/b.test", "set $s plix_sock_82;\n");
    }
    // Runs the event loop until the phase is reached and gives false after three minutes. It waits
    // for that one phase: a run that ends in failed while done is awaited uses up the whole time.
    static bool waitFor(OnboardingSetupManager& manager, Phase phase) {
        return QTest::qWaitFor([&] { return manager.phase() == phase; }, 180000);
    }

    PhpHost host;
    QString root;
    int startUps = 0;
};

TEST_F(OnboardingSetup, ThreeVersionsInOrderInThirdsThenNodeFailsAndTheRunEnds) {
    sitesNeed84And82();
    for (const char* v : {"8.5", "8.4", "8.2"}) host.serve(v);
    QList<Phase> phases;
    // Pairs the version being downloaded with the position of the whole bar, so each value can be
    // checked against that version's own third.
    QList<std::pair<QString, double>> bar;
    int finished = 0;
    OnboardingSetupView view(setUpApi(), linkTools, [&] { ++finished; });
    OnboardingSetupManager& manager = view.manager();
    // Connected before the view is shown, because showing it starts the run and the first phase
    // change would otherwise be missed. The lists are declared ahead of the view and so outlive
    // the manager that fills them.
    QObject::connect(&manager, &OnboardingSetupManager::phaseChanged, [&](Phase p) { phases << p; });
    QObject::connect(&manager.phpManager(), &PhpVersionsManager::changed, [&] {
        // The signal also comes when no version is downloading; such reports have no third to be
        // checked against.
        if (PhpVersion* v = manager.phpManager().downloadingVersion())
            bar << std::pair{v->version(), PhpDownloadProgressView::overallProgress(manager.phpManager())};
    });
    auto* progress = qobject_cast<PhpDownloadProgressView*>(view.phaseContent());
    EXPECT_EQ(progress, nullptr);  // idle until shown
    ::testing::internal::CaptureStdout();
    view.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return qobject_cast<PhpDownloadProgressView*>(view.phaseContent()); }, 10000));
    EXPECT_TRUE(qobject_cast<PhpDownloadProgressView*>(view.phaseContent())->isPreparing());
    // A second start while the run goes changes nothing.
    manager.start();
    ASSERT_TRUE(waitFor(manager, Phase::done));
    const std::string log = ::testing::internal::GetCapturedStdout();
    // Gives a late second call of the finish callback, or a further phase change, the chance to
    // arrive before the counts are checked.
    QTest::qWait(100);

    // The exact list also proves that the second start was ignored, since a restarted run would
    // add another downloadingPHP.
    EXPECT_EQ(phases,
              (QList<Phase>{Phase::downloadingPHP, Phase::downloadingNode, Phase::startingServices, Phase::done}));
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(startUps, 1);
    QStringList order;
    for (const PhpVersion* v : manager.phpManager().versions) order << v->version();
    EXPECT_EQ(order, (QStringList{"8.5", "8.4", "8.2"}));
    // Two binaries per version and no more: nothing was fetched twice.
    for (const char* v : {"8.5", "8.4", "8.2"}) EXPECT_EQ(host.requestsFor("/" + std::string(v) + "/"), 2) << v;
    // Each version fills its own third; the last report is the whole bar.
    ASSERT_FALSE(bar.isEmpty());
    for (const auto& [version, value] : bar) {
        // The position in the download order picks the third: 8.4 is at index 1, so its values
        // must lie between 1/3 and 2/3, with a small tolerance for rounding.
        const int third = int(order.indexOf(version));
        // Between two versions the last fraction of the one before is shown once with the new position.
        EXPECT_GE(value, third / 3.0 - 1e-9) << version.toStdString();
        EXPECT_LE(value, (third + 1) / 3.0 + 1e-9) << version.toStdString();
    }
    EXPECT_DOUBLE_EQ(bar.last().second, 1.0);
    EXPECT_NE(log.find("Node.js installation did not complete; continuing setup."), std::string::npos) << log;
    for (const char* v : {"8.5", "8.4", "8.2"}) {
        const auto version =
            std::find_if(RuntimeCatalogue::phpVersions().begin(), RuntimeCatalogue::phpVersions().end(),
                         [&](PhpVersion* p) { return p->version() == v; });
        // The catalogue is asked here, not the manager, so the downloads must have been registered
        // as installed versions beyond this run.
        EXPECT_TRUE((*version)->isInstalled()) << v;
    }
    // The page after it says what failed and how to try again.
    const SetupOutcome& outcome = OnboardingSetupManager::lastOutcome();
    EXPECT_FALSE(outcome.nodeInstalled);
    EXPECT_TRUE(outcome.phpLeftOut.isEmpty());
    EXPECT_FALSE(outcome.nodeFailure.isEmpty()) << "the page says why";
    // Whether the machine has a Node.js of its own varies, so the expected value is asked for and
    // not written out.
    EXPECT_EQ(outcome.systemNode, systemNodeDescription());
    // The expected text is built from the outcome because the reason and the system's Node.js
    // differ between machines. As nothing was left out, there is no sentence about missing
    // versions.
    EXPECT_EQ(setupOutcomeText(outcome),
              "PHP " + outcome.phpReady.join(", ") +
                  " are ready, but Node.js could not be installed: " + outcome.nodeFailure + "." +
                  (outcome.systemNode.isEmpty()
                       ? QString()
                       : " This system's Node.js (" + outcome.systemNode + ") can be used instead.") +
                  " Try Again installs Node.js once more.");
}

TEST_F(OnboardingSetup, AFailedVersionShowsTheReasonAndTryAgainDownloadsAllAgain) {
    sitesNeed84And82();
    // 8.4 is held back on purpose. It stands in the middle of the order, so the run has one
    // finished version before the failure and one untouched version after it.
    host.serve("8.5");
    host.serve("8.2");
    OnboardingSetupView view(setUpApi(), linkTools, [] {});
    OnboardingSetupManager& manager = view.manager();
    view.show();
    ASSERT_TRUE(waitFor(manager, Phase::failed));
    EXPECT_FALSE(manager.isRunning());
    EXPECT_EQ(manager.failureMessage(), OnboardingSetupManager::phpFailureMessage);
    // The label is looked up by its object name, so renaming it in the page breaks this test.
    auto* text = view.phaseContent()->findChild<QLabel*>("SetupFailure");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), OnboardingSetupManager::phpFailureMessage);
    EXPECT_EQ(view.retryButton()->text(), "Try again");
    // 8.4's first file is refused; 8.2 comes after the failure and is not tried.
    EXPECT_EQ(host.requestsFor("/8.5/"), 2);
    // The refused command line binary ends the attempt, so the FPM binary is not asked for and the
    // count stays at 1 instead of 2.
    EXPECT_EQ(host.requestsFor("/8.4/"), 1);
    EXPECT_EQ(host.requestsFor("/8.2/"), 0);

    host.serve("8.4");
    QTest::mouseClick(view.retryButton(), Qt::LeftButton);
    // Checked straight after the click, without a wait: the click itself must leave the failed
    // phase and replace the message.
    EXPECT_EQ(manager.phase(), Phase::downloadingPHP);
    EXPECT_NE(view.phaseContent()->objectName(), QString());
    EXPECT_EQ(view.phaseContent()->findChild<QLabel*>("SetupFailure"), nullptr);
    ASSERT_TRUE(waitFor(manager, Phase::done));
    // Counts add up over both runs: 2 + 2 for 8.5, which is downloaded again although it had
    // succeeded, then 1 + 2 for 8.4 and 0 + 2 for 8.2.
    EXPECT_EQ(host.requestsFor("/8.5/"), 4);
    EXPECT_EQ(host.requestsFor("/8.4/"), 3);
    EXPECT_EQ(host.requestsFor("/8.2/"), 2);
}

TEST_F(OnboardingSetup, WithoutAHostTheDistributionsPhpCarriesTheRunAndWithoutEitherItFails) {
    // Takes back the host that SetUp configured. With the system root still empty, the first run
    // has no source of PHP at all.
    platform::UserDefaults::standard().remove(phpDownloadHostDefaultsKey);
    {
        OnboardingSetupManager manager(setUpApi(), linkTools);
        ::testing::internal::CaptureStdout();
        manager.start();
        ASSERT_TRUE(waitFor(manager, Phase::failed));
        const std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("PHP 8.5 is left out"), std::string::npos) << log;
        // Nothing was downloaded: the page names the packages, not the internet connection.
        EXPECT_EQ(manager.failureMessage(), OnboardingSetupManager::noPhpOfferedMessage);
    }
    // Debian's own php8.2 below the system root.
    QDir().mkpath(root + "/usr/bin");
    QDir().mkpath(root + "/usr/sbin");
    // Links to the real binaries are placed below the test's root, so the search for a
    // distribution PHP finds 8.2 and nothing else.
    ASSERT_TRUE(QFile::link("/usr/bin/php8.2", root + "/usr/bin/php8.2"));
    ASSERT_TRUE(QFile::link("/usr/sbin/php-fpm8.2", root + "/usr/sbin/php-fpm8.2"));
    OnboardingSetupManager manager(setUpApi(), linkTools);
    manager.start();
    ASSERT_TRUE(waitFor(manager, Phase::done));
    // The list holds versions to download, so it stays empty when the distribution's PHP carries
    // the run.
    EXPECT_TRUE(manager.phpManager().versions.isEmpty());
    EXPECT_EQ(RuntimeCatalogue::preferredPhpVersion(), "8.2");
    // The failed first run did not get as far as the start-up steps; the single call belongs to
    // the second.
    EXPECT_EQ(startUps, 1);
    // What the distribution lacks is named, beside what is ready.
    const SetupOutcome& outcome = OnboardingSetupManager::lastOutcome();
    EXPECT_EQ(outcome.phpReady, QStringList{"8.2"});
    EXPECT_TRUE(outcome.phpLeftOut.contains("8.5")) << outcome.phpLeftOut.join(' ').toStdString();
    // Singular or plural depends on how many versions were left out, so either wording is
    // accepted.
    EXPECT_TRUE(setupOutcomeText(outcome).contains(" was left out: this system's packages don't offer it.") ||
                setupOutcomeText(outcome).contains(" were left out: this system's packages don't offer them."))
        << setupOutcomeText(outcome).toStdString();
}

TEST(SetupWarnings, NameEachServiceAnotherAccountRunsThenTheResolver) {
    Service web(QStringLiteral("Nginx")), dns(QStringLiteral("DNSMasq")), mail(QStringLiteral("Mails"));
    web.setStatus(ServiceStatus::error, QStringLiteral("Nginx is run by another account on this computer"));
    dns.setStatus(ServiceStatus::error, QStringLiteral("DNSMasq is run by another account on this computer"));
    // An error without a reason. This service must not appear in the warnings, although it stands
    // between the two that do.
    mail.setStatus(ServiceStatus::error);
    const QList<Service*> services{&web, &mail, &dns};
    // The lines keep the order of the services, and a full stop is added to each reason.
    EXPECT_EQ(setupWarnings(services, false), (QStringList{"Nginx is run by another account on this computer.",
                                                           "DNSMasq is run by another account on this computer."}));
    // The resolver's warning comes after those of the services.
    EXPECT_EQ(setupWarnings(services, true).last(), resolverWarningTitle + ": " + resolverWarningBody);
    // A later start clears the reason with the status.
    web.setStatus(ServiceStatus::active);
    EXPECT_TRUE(web.statusReason().isEmpty());
    // With its reason cleared the service gives no line, and no lines means an empty list.
    EXPECT_EQ(setupWarnings({&web}, false), QStringList());
}

// The AI engine moved off another account's port does not listen on its own yet when the page shows: the line says
// so until its listener is there, and then goes by itself.
TEST(SetupWarnings, TheLineOfAMovedListenerFollowsIt) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "a listener of another account needs root";
    // Free ports stand in for the usual ones, so whatever the machine already runs on those can't
    // affect the result.
    const UsualPorts usual{std::uint16_t(plix::testing::freeLoopbackPort()),
                           std::uint16_t(plix::testing::freeLoopbackPort()),
                           std::uint16_t(plix::testing::freeLoopbackPort())};
    int moved = 0;
    QTcpServer engine;
    // Listening without a port number lets the system pick one. The listener is closed again right
    // away, which leaves a known port with nobody on it until the test reopens it below.
    ASSERT_TRUE(engine.listen(QHostAddress::LocalHost));
    moved = engine.serverPort();
    engine.close();
    // Must be stored before the label is made, as its text names this port as the one the engine
    // moved to.
    platform::UserDefaults::standard().set(QStringLiteral("devtoolsHelperPort"), QString::number(moved));
    const auto restore =
        qScopeGuard([] { platform::UserDefaults::standard().remove(QStringLiteral("devtoolsHelperPort")); });
    plix::testing::ForeignListener holder(65534, usual.sidecar);
    ASSERT_TRUE(holder.listening());
    QWidget page;
    QLabel* label = setupWarningsLabel(&page, usual);
    const QString waiting =
        QStringLiteral("Port %1 is in use by another account: Plix's AI engine does not listen on %2 either.")
            .arg(usual.sidecar)
            .arg(moved);
    EXPECT_TRUE(label->text().contains(waiting)) << label->text().toStdString();
    // From here the engine's port answers. The label is not touched by the test, so it has to
    // notice the change by itself within five seconds.
    ASSERT_TRUE(engine.listen(QHostAddress::LocalHost, quint16(moved)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !label->text().contains(waiting); }, 5000)) << label->text().toStdString();
    // The other account still holds the usual port, yet that is no longer worth a warning once the
    // engine listens elsewhere.
    EXPECT_FALSE(label->text().contains(QString::number(usual.sidecar))) << label->text().toStdString();
}

TEST(SetupOutcomeText, SaysWhatIsReadyWhatIsNotAndHowToTryAgain) {
    // The values are the ready versions, the left out versions and whether Node.js is installed.
    // The failure reason and the system's Node.js keep their defaults, so no text for them
    // appears. One version with Node.js already takes "are", while one version alone takes "is".
    EXPECT_EQ(setupOutcomeText({{"8.2"}, {}, true}), "PHP 8.2 and Node.js are ready.");
    EXPECT_EQ(setupOutcomeText({{"8.2"}, {}, false}),
              "PHP 8.2 is ready, but Node.js could not be installed. Try Again installs Node.js once more.");
    EXPECT_EQ(setupOutcomeText({{"8.2", "8.4"}, {"8.5"}, true}),
              "PHP 8.2, 8.4 and Node.js are ready. PHP 8.5 was left out: this system's packages don't offer it.");
    // Two left out versions change "was" and "it" to "were" and "them". The advice to try again
    // stays last, after the sentence about PHP.
    EXPECT_EQ(
        setupOutcomeText({{"8.2"}, {"8.3", "8.5"}, false}),
        "PHP 8.2 is ready, but Node.js could not be installed. PHP 8.3, 8.5 were left out: this system's packages "
        "don't offer them. Try Again installs Node.js once more.");
}

// The page in a real window on an X display, one screenshot per phase and one of the success page.
class OnboardingSetupOnDisplay : public OnboardingSetup {};

TEST_F(OnboardingSetupOnDisplay, EachPhaseAndTheSuccessPage) {
    // The screenshots are meant to come from an X window, so any other platform plugin stops the
    // test here.
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    sitesNeed84And82();
    // With just 8.5 served, the run fails at 8.4. That gives the failed page to photograph before
    // the other two versions are added for the retry.
    host.serve("8.5");
    QWidget window;
    window.setStyleSheet("background: white;");
    window.resize(1280, 760);
    auto* layout = new QVBoxLayout(&window);
    auto* view = new OnboardingSetupView(setUpApi(), linkTools, [] {});
    layout->addWidget(view);
    QStringList shots;
    auto shoot = [&](const QString& name) {
        // Progress is reported many times and the retry passes through the download again. Keeping
        // the first shot of each name leaves one picture per phase and makes the list a record of
        // their order.
        if (shots.contains(name)) return;
        shots << name;
        window.grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/onboarding-") + name + ".png");
    };
    OnboardingSetupManager& manager = view->manager();
    QObject::connect(&manager.phpManager(), &PhpVersionsManager::changed, [&] {
        // Waits for some progress so that the picture shows a partly filled bar.
        if (manager.phpManager().downloadingVersion() && manager.phpManager().downloadProgress() > 0.3) shoot("php");
    });
    QObject::connect(&manager, &OnboardingSetupManager::phaseChanged, [&](Phase phase) {
        if (phase == Phase::failed) shoot("failed");
        if (phase == Phase::downloadingNode) shoot("node");
    });
    // Replaces the hook from SetUp. Pending events are handled first so that the page can show its
    // services phase, and done comes after the shot because it lets the run leave that phase.
    OnboardingSetupManager::startUpSteps = [&](const std::function<void()>& done) {
        QCoreApplication::processEvents();
        shoot("services");
        done();
    };
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(waitFor(manager, Phase::failed));
    host.serve("8.4");
    host.serve("8.2");
    QTest::mouseClick(view->retryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor(manager, Phase::done));
    // The first two shots come from the failed run and the last two from the retry.
    EXPECT_EQ(shots, (QStringList{"php", "failed", "node", "services"}));

    QWidget success;
    success.setStyleSheet("background: white;");
    success.resize(1280, 760);
    auto* column = new QVBoxLayout(&success);
    int applicationsOpened = 0;
    auto* page = new SuccessView(RustRuntime::shared(), GoRuntime::shared(), [&] { ++applicationsOpened; });
    column->addWidget(page);
    success.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&success));
    // Names in backticks in the summary text reach the label as code tags.
    EXPECT_TRUE(page->summaryLabel()->text().contains("<code>plix</code>"));
    success.grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/onboarding-success.png"));
    // "Let's get started" opens the Applications window and closes this one.
    page->startButton()->click();
    EXPECT_EQ(applicationsOpened, 1);
    // The page is just a child widget here, so its button has to close the window around it.
    EXPECT_FALSE(success.isVisible());
}

// Starts the display tests above on a virtual X server, chosen by the name of their suite.
TEST(OnboardingSetupPages, UnderXvfb) { plix::testing::runOnXvfb("OnboardingSetupOnDisplay.*"); }

// The summary's lists and the sites folder shown from the home folder.
TEST(SuccessSummary, ListsFollowTheRuntimesAndTheHomeBecomesATilde) {
    // An empty list gives an empty text. The "and" stands before the last name alone, without a
    // comma in front of it.
    EXPECT_EQ(joinWithAnd({}), "");
    EXPECT_EQ(joinWithAnd({"a"}), "a");
    EXPECT_EQ(joinWithAnd({"a", "b"}), "a and b");
    EXPECT_EQ(joinWithAnd({"a", "b", "c"}), "a, b and c");
    // With "/home/u" as the home folder, "/home/u/Plix" is shown as "~/Plix".
    EXPECT_EQ(
        successSummary(false, false, "/home/u/Plix", "/home/u"),
        "You can now access Plix from its icon in the system tray and use `plix`, `php`, `composer` and `quandor` in your "
        "Terminal.\n\nAll PHP projects placed in ~/Plix will be automatically available in your browser via "
        "`<directory-name>.test`.");
    // The additional tools go to the end of the list, so "and" moves from `quandor` to `go`. A
    // folder outside the home folder is shown in full.
    const QString both = successSummary(true, true, "/srv/sites", "/home/u");
    EXPECT_TRUE(both.contains("`quandor`, `cargo` and `go` in your")) << both.toStdString();
    EXPECT_TRUE(both.contains("All PHP, Rust and Go projects placed in /srv/sites will")) << both.toStdString();
    // With no port for the internal API, the `plix` commands are not offered.
    EXPECT_TRUE(successSummary(false, false, "/home/u/Plix", "/home/u", false)
                    .startsWith("You can now access Plix from its icon in the system tray and use `php`, `composer` "
                                "and `quandor` in your Terminal."));
}

TEST(PhpDownloadProgress, EachVersionTakesAnEqualShareSplitBetweenItsTwoFiles) {
    PhpVersion a("8.5"), b("8.4"), c("8.2"), sameAsB("8.4"), other("7.4");
    const QList<PhpVersion*> three{&a, &b, &c};
    struct Case {
        QList<PhpVersion*> versions;
        PhpVersion* downloading;
        bool cli;
        double fraction, expected;
    } cases[] = {
        {three, nullptr, true, 0.9, 0.0},
        {three, &a, true, 0.5, 0.25 / 3},
        // The second half of a share starts with the FPM binary.
        {three, &a, false, 0.0, 0.5 / 3},
        {three, &b, true, 1.0, 1.5 / 3},
        // Found by its version text, not by the object.
        {three, &sameAsB, false, 0.5, 1.75 / 3},
        {three, &c, false, 1.0, 1.0},
        {three, &other, true, 0.7, 0.0},
        // A single version is the whole bar.
        {{&c}, &c, false, 0.5, 0.75},
    };
    for (const Case& x : cases) {
        // Which of the two files is in progress is kept in the version itself, so it is set anew
        // for each case before the position is computed; some cases share a version object.
        if (x.downloading) x.downloading->setDownloading(true, x.cli);
        EXPECT_DOUBLE_EQ(PhpDownloadProgressView::overallProgress(x.versions, x.downloading, x.fraction), x.expected)
            << (x.downloading ? x.downloading->version().toStdString() : "none");
    }
}

}  // namespace
}  // namespace plix

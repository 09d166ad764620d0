// The Rust and Go install cards: what they show for each state of their runtime, a Rust install that keeps the
// Go card usable, and the introduction page on a display.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <atomic>
#include <memory>

#include <unistd.h>

#include "app/php/GoRuntime.h"
#include "app/php/RustRuntime.h"
#include "app/php/views/RuntimeCards.h"

#include <memory>
#include "platform/defaults/UserDefaults.h"
#include "platform/host/Host.h"
#include "platform/http/HttpServer.h"
#include "tests/support/TempHome.h"
#include "tests/support/XvfbChild.h"

namespace plix {
namespace {

using State = RuntimeInstallCard::State;
using Model = RuntimeInstallCard::Model;

// The table below appends the build-essential sentence to this text for a missing compiler, and
// that sentence brings its own leading space, so this one has to end at its full stop.
const QString rustOffer = "Installs the latest Rust with rustup, the official installer. About 540 MB.";

// Each case gives facts and the whole model expected from them; the comparison covers status,
// state and failure together. The first field is looked at first: with false the card is busy even
// if the installation is known, and the status is the phase or, without one, "Installing Rust".
TEST(RuntimeCards, RustCardTable) {
    using I = RustCardFacts::Installation;
    // The first case expects this failure to stay in the model although the state is busy. Hiding
    // it is the card's work, tested in ControlsFollowTheStateAndAFailureHidesWhileBusy.
    const std::optional<QString> failed = QStringLiteral("Rust could not be installed.");
    struct Case {
        // The cases fill the facts by position, so a field added or moved in RustCardFacts shifts
        // the meaning of every row here.
        RustCardFacts facts;
        Model model;
    } cases[] = {
        {{false, "Downloading the installer", I::missing, true, failed},
         {"Downloading the installer", State::busy(), failed}},
        {{false, std::nullopt, I::installed, true, std::nullopt}, {"Installing Rust", State::busy(), std::nullopt}},
        {{true, std::nullopt, I::unknown, true, std::nullopt}, {" ", State::busy(), std::nullopt}},
        {{true, std::nullopt, I::missing, true, std::nullopt}, {rustOffer, State::missing(false), std::nullopt}},
        {{true, std::nullopt, I::missing, true, failed}, {rustOffer, State::missing(true), failed}},
        {{true, std::nullopt, I::missing, false, std::nullopt},
         {rustOffer + " Rust also needs a C compiler to build with: install Debian's build-essential package.",
          State::missing(false), std::nullopt}},
        {{true, std::nullopt, I::installed, true, std::nullopt},
         {"Installed and ready for your Rust apps.", State::installed(), std::nullopt}},
        {{true, std::nullopt, I::installed, false, std::nullopt},
         {"Installed. Rust builds with a C compiler, which is still missing: install Debian's build-essential package.",
          State::installed(), std::nullopt}},
    };
    for (const auto& c : cases) EXPECT_EQ(rustCardModel(c.facts), c.model) << c.model.status.toStdString();
}

// Go adds one state that Rust lacks: with "1.23.4" in the facts and nothing installed, the status
// asks to finish in the Installer window. That case expects State::missing(true) without a
// failure, so the flag does not always mean that something failed.
TEST(RuntimeCards, GoCardTable) {
    using I = GoCardFacts::Installation;
    const std::optional<QString> failed = QStringLiteral("Plix could not download the Go installer.");
    const QString offer = "Installs the latest Go with the official installer from go.dev. About 240 MB.";
    struct Case {
        GoCardFacts facts;
        Model model;
    } cases[] = {
        {{false, "Looking up the latest version", I::missing, std::nullopt, std::nullopt, "go.dev"},
         {"Looking up the latest version", State::busy(), std::nullopt}},
        {{false, std::nullopt, I::installed, std::nullopt, std::nullopt, "go.dev"},
         {"Installing Go", State::busy(), std::nullopt}},
        {{true, std::nullopt, I::unknown, std::nullopt, std::nullopt, "go.dev"}, {" ", State::busy(), std::nullopt}},
        {{true, std::nullopt, I::installed, std::nullopt, std::nullopt, "go.dev"},
         {"Installed and ready for your Go apps.", State::installed(), std::nullopt}},
        {{true, std::nullopt, I::missing, std::nullopt, std::nullopt, "go.dev"},
         {offer, State::missing(false), std::nullopt}},
        {{true, std::nullopt, I::missing, std::nullopt, failed, "go.dev"}, {offer, State::missing(true), failed}},
        {{true, std::nullopt, I::missing, "1.23.4", std::nullopt, "go.dev"},
         {"Finish installing Go 1.23.4 in the Installer window.", State::missing(true), std::nullopt}},
    };
    // The status is printed to tell which row failed; the two offer rows print the same text and
    // differ only in their state and failure.
    for (const auto& c : cases) EXPECT_EQ(goCardModel(c.facts), c.model) << c.model.status.toStdString();
}

// No runtime stands behind this card. It is driven by setModel alone, so what is visible at each
// step follows from the model set last.
TEST(RuntimeCards, ControlsFollowTheStateAndAFailureHidesWhileBusy) {
    int pressed = 0;
    // The callback only counts, so a click leaves the model as it was. The counter is declared
    // before the card because the callback refers to it.
    RuntimeInstallCard card(RuntimeSettingsDestination::rust, [&] { ++pressed; });
    // A child widget reports itself visible only while its parents are shown, so without this
    // every isVisible below would be false.
    card.show();
    // Before its first model the card already counts as busy: a spinner and no button, so nothing
    // can be pressed until the state is known.
    EXPECT_TRUE(card.spinner()->isVisible());
    EXPECT_FALSE(card.button()->isVisible());
    card.setModel({rustOffer, State::missing(true), "Rust could not be installed."});
    EXPECT_TRUE(card.button()->isVisible());
    EXPECT_EQ(card.button()->text(), "Try again");
    EXPECT_TRUE(card.failureLabel()->isVisible());
    EXPECT_EQ(card.failureLabel()->text(), "Rust could not be installed.");
    QTest::mouseClick(card.button(), Qt::LeftButton);
    EXPECT_EQ(pressed, 1);
    // The failure is still in this model; the busy state alone must hide its label.
    card.setModel({"Downloading the installer", State::busy(), "Rust could not be installed."});
    EXPECT_FALSE(card.failureLabel()->isVisible());
    EXPECT_FALSE(card.button()->isVisible());
    card.setModel({"Installed and ready for your Rust apps.", State::installed(), std::nullopt});
    EXPECT_TRUE(card.checkMark()->isVisible());
    EXPECT_EQ(card.checkMark()->accessibleName(), "Installed");
    EXPECT_FALSE(card.button()->isVisible());
    EXPECT_FALSE(card.spinner()->isVisible());
}

// A Rust download host whose installer does not answer until released, and a Go site that has no release list.
class RuntimeCardsHosts : public ::testing::Test {
protected:
    // Order matters here: a server has to be started before its port is known, and the address
    // goes into the defaults after that. The runtimes are fixture members and so already exist by
    // then, which means that these tests need them to read the address later than in their
    // constructors.
    void SetUp() override {
        // The triple is that of the machine running the test, so the route matches the installer
        // this machine would ask for.
        const std::string path = "/rustup/dist/" + platform::host::rustTargetTriple() + "/rustup-init";
        rustHost.router().add("GET", path, [this](platform::http::Request&) {
            // Counted before the wait, so a test can see that the request has arrived while its
            // answer is still held back. Each request adds one, and the 404 after the release
            // makes the install fail.
            ++held;
            while (!released) ::usleep(10000);
            return platform::http::Response::empty(404);
        });
        // Answered at once, so only the installer itself is held. The 64 characters are the length
        // of a SHA-256 in hex.
        rustHost.router().add("GET", path + ".sha256", [](platform::http::Request&) {
            platform::http::Response response;
            response.body = std::string(64, 'a');
            return response;
        });
        ASSERT_TRUE(rustHost.start(0));
        platform::UserDefaults::standard().set(RustRuntime::downloadHostDefaultsKey,
                                               QStringLiteral("http://127.0.0.1:%1").arg(*rustHost.boundPort()));
        goSite.router().add("GET", "/dl/",
                            [](platform::http::Request&) { return platform::http::Response::empty(503); });
        ASSERT_TRUE(goSite.start(0));
        platform::UserDefaults::standard().set(GoRuntime::downloadSiteDefaultsKey,
                                               QStringLiteral("http://127.0.0.1:%1").arg(*goSite.boundPort()));
        rust.extraCandidates = {};
        go.searchDirectories = {QString::fromStdString(testing::makeTempDir("no-go"))};
    }
    void TearDown() override {
        // A test that stopped at a failed ASSERT may leave a request waiting. It has to be let go
        // before the servers stop, or its handler would poll on without end.
        released = true;
        rustHost.stop();
        goSite.stop();
    }
    // Shared between the request handler and the test, hence atomic. Both are declared before the
    // servers and are therefore destroyed after them, so a handler does not outlive what it reads.
    std::atomic<bool> released{false};
    std::atomic<int> held{0};
    platform::http::HttpServer rustHost, goSite;
    RustRuntime rust;
    GoRuntime go;
};

// The Rust install is held at its host while the Go install runs through to its failure; only then
// is Rust released. Each runtime's activity and card must stay untouched by the other's.
TEST_F(RuntimeCardsHosts, ARustInstallLeavesTheGoCardUsable) {
    QWidget page;
    auto* column = new QVBoxLayout(&page);
    // The layout hands both cards to the page, which deletes them. The runtimes belong to the
    // fixture and outlive the page.
    auto* rustCard = new RustInstallCard("test_rust_install", rust);
    auto* goCard = new GoInstallCard("test_go_install", go);
    column->addWidget(rustCard);
    column->addWidget(goCard);
    page.show();
    // Both detect on their first showing; nothing is installed in this home.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return rustCard->button()->isVisible() && goCard->button()->isVisible(); }, 30000));
    EXPECT_EQ(rustCard->button()->text(), "Install");

    QTest::mouseClick(rustCard->button(), Qt::LeftButton);
    EXPECT_EQ(rust.activity(), RustRuntime::Activity::installing);
    EXPECT_TRUE(rustCard->spinner()->isVisible());
    EXPECT_EQ(rustCard->statusLabel()->text(), "Downloading the installer");
    // One held request proves that the install has really reached the host, so the Go checks that
    // follow run during it and not before it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.load() == 1; }, 30000));
    EXPECT_TRUE(goCard->button()->isVisible());
    EXPECT_TRUE(goCard->button()->isEnabled());

    QTest::mouseClick(goCard->button(), Qt::LeftButton);
    // Idle is also the activity before an install, so the failure is needed as well to know that
    // this one has run and ended.
    ASSERT_TRUE(QTest::qWaitFor([&] { return go.activity() == GoRuntime::Activity::idle && go.failure(); }, 30000));
    EXPECT_EQ(goCard->button()->text(), "Try again");
    EXPECT_EQ(goCard->failureLabel()->text(), "Plix could not download the Go installer.");
    EXPECT_EQ(rust.activity(), RustRuntime::Activity::installing);
    EXPECT_TRUE(rustCard->spinner()->isVisible());

    released = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return rust.activity() == RustRuntime::Activity::idle; }, 30000));
    EXPECT_EQ(rustCard->button()->text(), "Try again");
    EXPECT_EQ(rustCard->failureLabel()->text(), "Plix could not download the Rust installer.");
    // A new install hides the message as soon as it begins.
    released = false;
    // The hold is on again, so this install cannot get its answer and end with a new failure while
    // the label is looked at. It is then released and waited for, so that none is running at
    // teardown.
    QTest::mouseClick(rustCard->button(), Qt::LeftButton);
    EXPECT_FALSE(rustCard->failureLabel()->isVisible());
    released = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return rust.activity() == RustRuntime::Activity::idle; }, 30000));
}

// On the page each card is as tall as its texts at the width they get, whatever the runtime's state (the two-line
// offers were cut to their first line).
TEST(RuntimeCardsOnDisplay, TheIntroductionPageShowsEachCardsWholeTextInEveryState) {
    // The checks below measure text laid out on an X display; under another platform plugin the
    // test ends here.
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    auto* view = new RuntimesIntroView(QStringLiteral("Optional"), QStringLiteral("Plix runs Rust and Go, too"),
                                       QStringLiteral("Plix can install them for you."),
                                       QStringLiteral("onboarding_rust_install"),
                                       QStringLiteral("onboarding_go_install"), new QWidget, 360, 460, 70);
    std::unique_ptr<QWidget> owner(view);
    view->resize(1000, 640);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    // The runtimes' own detection is over before the states are set.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !view->rustCard()->spinner()->isVisible() && !view->goCard()->spinner()->isVisible(); }, 30000));
    view->grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/RuntimesIntroView.png"));
    GoCardFacts missing;
    missing.installation = GoCardFacts::Installation::missing;
    missing.downloadHost = "go.dev";
    // The failed and installed facts start as copies of the missing ones, so each differs from
    // them in a single field.
    GoCardFacts failed = missing;
    failed.failure = "Plix could not download the Go installer: the download site answered 503 Service Unavailable.";
    GoCardFacts installed = missing;
    installed.installation = GoCardFacts::Installation::installed;
    RustCardFacts noCompiler;
    noCompiler.installation = RustCardFacts::Installation::missing;
    // Without build tools the offer gains a second sentence, which makes it a longer status text
    // to fit.
    noCompiler.hasBuildTools = false;
    const QList<RuntimeInstallCard::Model> models{goCardModel(missing), goCardModel(failed), goCardModel(installed),
                                                  rustCardModel(noCompiler)};
    // All four models go through both cards, eight layouts in all, so the Rust card shows Go texts
    // too. The casts give the list one element type.
    for (RuntimeInstallCard* card :
         {static_cast<RuntimeInstallCard*>(view->goCard()), static_cast<RuntimeInstallCard*>(view->rustCard())})
        for (const RuntimeInstallCard::Model& model : models) {
            card->setModel(model);
            // The new sizes come with the event loop, not with setModel, so measuring at once
            // could read the previous layout.
            QTest::qWait(50);
            for (QLabel* label : {card->statusLabel(), card->failureLabel()}) {
                // Only the failed model carries a failure, so for the other three the failure
                // label is hidden and its size says nothing.
                if (!label->isVisible()) continue;
                // heightForWidth is the height the wrapped text needs at the width it was given.
                // If two lines need 34 pixels and the label got 17, the second line is cut and
                // this fails.
                EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
                // A label can be tall enough and still run past the card's edge, so its rectangle
                // is also checked in the card's own coordinates.
                const QRect inCard(label->mapTo(card, QPoint(0, 0)), label->size());
                EXPECT_TRUE(card->rect().contains(inCard)) << label->text().toStdString();
            }
        }
    // The loop left the Rust offer without a compiler on both cards; the Go card gets its own text
    // back for the picture.
    view->goCard()->setModel(goCardModel(missing));
    QTest::qWait(50);
    view->grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/RuntimesIntroViewGoMissing.png"));
}

// The filter names the suite, so a display test has to be in RuntimeCardsOnDisplay to be run from
// here.
TEST(RuntimeCards, UnderXvfb) { testing::runOnXvfb("RuntimeCardsOnDisplay.*"); }

}  // namespace
}  // namespace plix

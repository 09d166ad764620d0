// The blocks on a real display, one window each, saved as pictures beside the test's build: the footer on the
// first and last step, the permission rows, the What's New welcome page with its smoke over the backdrop, both
// card layouts and the backdrop alone.
#include <gtest/gtest.h>

#include <QLabel>
#include <QStackedLayout>
#include <QTest>
#include <QVBoxLayout>

#include "app/onboarding/pieces/GemSmokeView.h"
#include "app/onboarding/pieces/OnboardingFooter.h"
#include "app/onboarding/pieces/OnboardingStyle.h"
#include "app/onboarding/pieces/PermissionRow.h"
#include "app/onboarding/pieces/WhatsNewCard.h"
#include "app/onboarding/pieces/WhatsNewComponents.h"
#include "app/sites/views/MeshGradientBackground.h"
#include "tests/support/XvfbChild.h"

namespace plix {
namespace {

// A 1280 × 760 window like the onboarding one: the backdrop under the page.
struct Window {
    QWidget window;
    explicit Window(QWidget* page) {
        window.setStyleSheet("QWidget#window { background: white; }");
        window.setObjectName("window");
        window.setFixedSize(1280, 760);
        auto* layers = new QStackedLayout(&window);
        layers->setStackingMode(QStackedLayout::StackAll);
        layers->addWidget(page);
        auto* backdrop = new MeshGradientBackground({true, true, true}, 1.0);
        layers->addWidget(backdrop);
        backdrop->lower();
    }
    void shoot(const char* name, int settle = 400) {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(settle);
        window.grab().save(QString(PLIX_TEST_OUTPUT_DIR "/%1.png").arg(name));
    }
};

enum class Step { welcome, permissions, setup, studio, success };
const QList<Step> steps = {Step::welcome, Step::permissions, Step::setup, Step::studio, Step::success};

WhatsNewCard card(const QString& image, const QString& symbol, const QString& title, QColor color,
                  std::optional<QString> asset = std::nullopt) {
    WhatsNewCard c;
    c.imageName = image;
    c.systemName = symbol;
    c.title = title;
    c.color = color;
    c.iconAssetName = asset;
    return c;
}

TEST(OnboardingBlocksOnDisplay, Footers) {
    Window first(
        OnboardingFooter::make(Step::welcome, steps, nullptr, new OnboardingPrimaryButton("Get Started", false)));
    first.shoot("FooterFirstStep");
    Window last(OnboardingFooter::make(
        Step::success, steps, [] {}, new OnboardingPrimaryButton("Finish", false)));
    last.shoot("FooterLastStep");
    Window disabled(OnboardingFooter::make(
        Step::setup, steps, [] {}, new OnboardingPrimaryButton("Continue", true)));
    disabled.shoot("FooterDisabled");
}

TEST(OnboardingBlocksOnDisplay, PermissionRowsAndPerks) {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(240, 80, 240, 80);
    column->setSpacing(0);
    column->addWidget(new PermissionRow(new PermissionIcon("lock.fill", onboardingAccent), "Helper Tool",
                                        "Runs the web server and the DNS resolver for your sites.",
                                        new PermissionActionButton("Grant Access")));
    column->addWidget(new PermissionDivider);
    column->addWidget(new PermissionRow(new PermissionIcon("power", QColor(0x29, 0x7d, 0xf6)), "Launch at Login",
                                        "Start Plix when you log in.",
                                        new PermissionStatusButton("Enabled", "checkmark")));
    column->addSpacing(30);
    column->addWidget(new StudioPerkRow(
        "sparkles", "Coding agents in your browser",
        "Point at any element of your running site and tell an agent what to change; it edits the code while you watch."));
    column->addSpacing(12);
    bool keep = true;
    column->addWidget(new StudioChoicePanel({[&] { return keep; }, [&](bool on) { keep = on; }}));
    column->addStretch(1);
    Window window(page);
    window.shoot("PermissionRows");
}

TEST(OnboardingBlocksOnDisplay, WelcomePageWithSmoke) {
    auto* page = new WhatsNewWelcomeView;
    Window window(page);
    window.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window.window));
    GemSmokeView* smoke = page->hero()->smoke();
    ASSERT_TRUE(smoke->surface());
    ASSERT_TRUE(QTest::qWaitFor([&] { return smoke->surface()->framesDrawn() >= 5; }, 60000));
    window.shoot("WhatsNewWelcome", 800);
}

TEST(OnboardingBlocksOnDisplay, CardLayouts) {
    const QColor blue(0x29, 0x7d, 0xf6), green(0x29, 0xc7, 0x40), purple(0x8e, 0x44, 0xef);
    Window mosaic(new WhatsNewMosaicView(
        "Services", "Every service, one click", "Databases, caches, search and storage run beside your sites.",
        card("WhatsNewSample", "server.rack", "Services", onboardingAccent), card("", "terminal", "Terminal", blue),
        card("", "cloud", "Cloud", purple, QString("QuandorCloudIcon")), card("", "envelope", "Mail", green)));
    mosaic.shoot("WhatsNewMosaic");
    bool keep = true;
    Window cards(new WhatsNewCardsView(
        "Studio", "Plix Studio", "Edit your running site with coding agents, straight from the browser.",
        card("", "sparkles", "Studio", onboardingAccent),
        {card("", "cursorarrow", "Point", blue), card("", "mic", "Dictate", green)}, [&] {
            return new StudioChoicePanel({[&] { return keep; }, [&](bool on) { keep = on; }});
        }));
    cards.shoot("WhatsNewCards");
}

TEST(OnboardingBlocksOnDisplay, Backdrop) {
    Window window(new QWidget);
    window.shoot("Backdrop", 1600);
}

TEST(OnboardingBlocks, OnADisplay) { testing::runOnXvfb("OnboardingBlocksOnDisplay.*", 5); }

}  // namespace
}  // namespace plix

// The blocks on a real display, one window each, saved as pictures beside the test's build: the footer on the
// first and last step, the permission rows, the What's New welcome page with its smoke over the backdrop, both
// card layouts and the backdrop alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

#include <QImage>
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
    // Owns the page and the backdrop: the layout makes both its children, so a test passes a page
    // made with new and does not delete it. Pointers into the page are good only while this object
    // lives.
    QWidget window;
    explicit Window(QWidget* page) {
        // The selector names one object, so the white stays on the outer window. A plain
        // background rule would reach the child widgets too and could cover the backdrop.
        window.setStyleSheet("QWidget#window { background: white; }");
        window.setObjectName("window");
        window.setFixedSize(1280, 760);
        auto* layers = new QStackedLayout(&window);
        // The default mode shows only the current widget, which would hide the backdrop behind the
        // page.
        layers->setStackingMode(QStackedLayout::StackAll);
        layers->addWidget(page);
        auto* backdrop = new MeshGradientBackground({true, true, true}, 1.0);
        layers->addWidget(backdrop);
        // Both widgets fill the window, so the stacking order decides which is seen on top; the
        // backdrop has to go beneath the page.
        backdrop->lower();
    }
    // The window as the display shows it, saved beside the test's build.
    QImage shoot(const char* name, int settle = 400) {
        window.show();
        // EXPECT and not ASSERT, because gtest's ASSERT returns without a value and this method
        // returns a picture.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        // qWait keeps the event loop running, so paints and animations go on during the delay. A
        // plain sleep would hold them up.
        QTest::qWait(settle);
        // grab() renders the window and its children into a pixmap. RGB32 drops the alpha channel,
        // so the comparisons below look at opaque colours only.
        const QImage picture = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(picture.save(QString(PLIX_TEST_OUTPUT_DIR "/%1.png").arg(name))) << name;
        // grab() yields device pixels, so the logical window size is multiplied by the display's
        // ratio before comparing.
        EXPECT_EQ(picture.size(), window.size() * window.devicePixelRatio()) << name;
        return picture;
    }
    // Where the widget lies in the window's picture.
    QRect area(const QWidget* widget) const { return QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size()); }
};

// The backdrop alone, as the blocks are drawn over it.
const QImage& backdrop() {
    // Made on the first call and kept for the rest of the process, so only the first expectDrawn
    // pays for the extra window. That window is gone again before the picture is used.
    static const QImage picture = [] {
        Window window(new QWidget);
        return window.shoot("BackdropAlone");
    }();
    return picture;
}

// The share of the area's pixels that differ clearly between two pictures.
double changedShare(const QImage& picture, const QImage& other, const QRect& area) {
    // Clipping to both pictures keeps every pixelColor call in range, even for a block that hangs
    // over the window's edge.
    const QRect inside = area.intersected(picture.rect()).intersected(other.rect());
    // An empty overlap would divide by zero below. Returning 0 also makes expectDrawn fail for a
    // block that lies outside the window or has no size.
    if (inside.isEmpty()) return 0;
    qint64 changed = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor a = picture.pixelColor(x, y), b = other.pixelColor(x, y);
            // The three channel differences are added up: 8 in each gives 24 and does not count, 9
            // in each gives 27 and does. Slight shifts of shade are thus ignored.
            if (std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) > 24)
                ++changed;
        }
    // The cast comes first because a whole-number division would give 0 for every share below 1.
    return double(changed) / double(inside.width() * inside.height());
}

// The block is drawn where it lies: a good part of its area is not the backdrop.
void expectDrawn(const Window& window, const QImage& picture, const QWidget* block, const char* what,
                 double share = 0.05) {
    // ASSERT leaves this helper only; the calling test goes on to its next check. It catches the
    // null that findChild gives when there is no such widget.
    ASSERT_NE(block, nullptr) << what;
    EXPECT_GT(changedShare(picture, backdrop(), window.area(block)), share) << what << " is not drawn";
}

enum class Step { welcome, permissions, setup, studio, success };
const QList<Step> steps = {Step::welcome, Step::permissions, Step::setup, Step::studio, Step::success};

WhatsNewCard card(const QString& image, const QString& symbol, const QString& title, QColor color,
                  std::optional<QString> asset = std::nullopt) {
    // Fields not set here keep the card type's own defaults.
    WhatsNewCard c;
    c.imageName = image;
    c.systemName = symbol;
    c.title = title;
    c.color = color;
    c.iconAssetName = std::move(asset);
    return c;
}

TEST(OnboardingBlocksOnDisplay, Footers) {
    auto* getStarted = new OnboardingPrimaryButton("Get Started", false);
    // The null action stands for a first step with nowhere to go back to; the later footers pass
    // an empty lambda, which is enough to bring the back button.
    Window first(OnboardingFooter::make(Step::welcome, steps, nullptr, getStarted));
    const QImage firstShot = first.shoot("FooterFirstStep");
    expectDrawn(first, firstShot, getStarted, "the first step's button", 0.3);
    auto* finish = new OnboardingPrimaryButton("Finish", false);
    Window last(OnboardingFooter::make(
        Step::success, steps, [] {}, finish));
    const QImage lastShot = last.shoot("FooterLastStep");
    expectDrawn(last, lastShot, finish, "the last step's button", 0.3);
    // The last step has a way back the first has not: the footer's left half differs between them.
    const QRect left(0, last.area(finish).top() - 20, 640, last.area(finish).height() + 40);
    // The limit is low because the back button fills little of so wide a strip: if the strip were
    // 100 high, it would hold 64000 pixels, and more than 128 of them would have to change.
    EXPECT_GT(changedShare(firstShot, lastShot, left), 0.002) << "no back button on the last step";
    auto* blocked = new OnboardingPrimaryButton("Continue", true);
    Window disabled(OnboardingFooter::make(
        Step::setup, steps, [] {}, blocked));
    const QImage disabledShot = disabled.shoot("FooterDisabled");
    // The default share of 0.05 applies here, not the 0.3 of the enabled buttons, as a dimmed
    // button stands out less from the backdrop.
    expectDrawn(disabled, disabledShot, blocked, "the disabled button");
    // Disabled looks unlike enabled: the same place, another colour.
    const QRect button = disabled.area(blocked);
    // The two titles differ, so the buttons may differ in width. The intersection compares only
    // pixels that belong to both.
    EXPECT_GT(changedShare(disabledShot, lastShot, button.intersected(last.area(finish))), 0.3);
}

TEST(OnboardingBlocksOnDisplay, PermissionRowsAndPerks) {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    // The side margins leave 1280 - 2 × 240 = 800 pixels for the rows.
    column->setContentsMargins(240, 80, 240, 80);
    column->setSpacing(0);
    auto* grant = new PermissionActionButton("Grant Access");
    column->addWidget(new PermissionRow(new PermissionIcon("lock.fill", onboardingAccent), "Helper Tool",
                                        "Runs the web server and the DNS resolver for your sites.", grant));
    column->addWidget(new PermissionDivider);
    auto* status = new PermissionStatusButton("Enabled", "checkmark");
    column->addWidget(new PermissionRow(new PermissionIcon("power", QColor(0x29, 0x7d, 0xf6)), "Launch at Login",
                                        "Start Plix when you log in.", status));
    column->addSpacing(30);
    auto* perk = new StudioPerkRow(
        "sparkles", "Coding agents in your browser",
        "Point at any element of your running site and tell an agent what to change; it edits the code while you watch.");
    column->addWidget(perk);
    column->addSpacing(12);
    // Declared before the window because the panel's lambdas hold a reference to it: locals are
    // destroyed in reverse order, so the panel goes first.
    bool keep = true;
    auto* choice = new StudioChoicePanel({[&] { return keep; }, [&](bool on) { keep = on; }});
    column->addWidget(choice);
    // The stretch takes the height left over, so the rows are not pulled apart to fill the page.
    column->addStretch(1);
    Window window(page);
    const QImage shot = window.shoot("PermissionRows");
    expectDrawn(window, shot, grant, "the grant button", 0.2);
    expectDrawn(window, shot, status, "the status button");
    expectDrawn(window, shot, perk, "the perk row");
    expectDrawn(window, shot, choice, "the Studio choice");
    // The rows were added without keeping pointers, so they are looked up by type among the page's
    // descendants.
    for (auto* row : page->findChildren<PermissionRow*>()) expectDrawn(window, shot, row, "a permission row");
}

TEST(OnboardingBlocksOnDisplay, WelcomePageWithSmoke) {
    auto* page = new WhatsNewWelcomeView;
    Window window(page);
    // Shown here already, before shoot(), because the smoke's frames have to be counted first. The
    // second show() inside shoot() changes nothing.
    window.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window.window));
    GemSmokeView* smoke = page->hero()->smoke();
    // The wait goes by frames drawn, not by time, so a slow display gets up to 60 s while a fast
    // one goes on at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return smoke->framesDrawn() >= 5; }, 60000));
    const QImage shot = window.shoot("WhatsNewWelcome", 800);
    // The logo in the smoke is a small part of the hero's area.
    expectDrawn(window, shot, page->hero(), "the hero", 0.02);
    expectDrawn(window, shot, smoke, "the smoke", 0.02);
}

TEST(OnboardingBlocksOnDisplay, CardLayouts) {
    const QColor blue(0x29, 0x7d, 0xf6), green(0x29, 0xc7, 0x40), purple(0x8e, 0x44, 0xef);
    auto* mosaicView = new WhatsNewMosaicView(
        "Services", "Every service, one click", "Databases, caches, search and storage run beside your sites.",
        card("WhatsNewSample", "server.rack", "Services", onboardingAccent), card("", "terminal", "Terminal", blue),
        card("", "cloud", "Cloud", purple, QString("QuandorCloudIcon")), card("", "envelope", "Mail", green));
    Window mosaic(mosaicView);
    const QImage mosaicShot = mosaic.shoot("WhatsNewMosaic");
    expectDrawn(mosaic, mosaicShot, mosaicView, "the mosaic");
    // As with the permission rows, this outlives the window whose panel refers to it.
    bool keep = true;
    auto* cardsView = new WhatsNewCardsView(
        "Studio", "Plix Studio", "Edit your running site with coding agents, straight from the browser.",
        card("", "sparkles", "Studio", onboardingAccent),
        {card("", "cursorarrow", "Point", blue), card("", "mic", "Dictate", green)}, [&] {
            // The view calls this to make its panel, so the test has no pointer to it and finds it
            // with findChild below.
            return new StudioChoicePanel({[&] { return keep; }, [&](bool on) { keep = on; }});
        });
    Window cards(cardsView);
    const QImage cardsShot = cards.shoot("WhatsNewCards");
    expectDrawn(cards, cardsShot, cardsView, "the cards");
    expectDrawn(cards, cardsShot, cardsView->findChild<StudioChoicePanel*>(), "the cards' Studio choice");
    // Two layouts, two pictures.
    EXPECT_GT(changedShare(mosaicShot, cardsShot, mosaicShot.rect()), 0.05);
}

TEST(OnboardingBlocksOnDisplay, Backdrop) {
    Window window(new QWidget);
    const QImage shot = window.shoot("Backdrop", 1600);
    // The mesh gradient: white at the top, warm red along the bottom.
    const auto redness = [&](int top, int bottom) {
        // Averages red minus green: white or grey gives 0, a pixel with red 240 and green 90 gives
        // 150. Plain brightness therefore does not count as red.
        double sum = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < shot.width(); x += 4) {
                const QColor pixel = shot.pixelColor(x, y);
                sum += pixel.red() - pixel.green();
            }
        // The divisor matches the step of 4 in the columns: at a width of 1280 that is 320 samples
        // a row, or 12800 for 40 rows.
        return sum / ((bottom - top) * (shot.width() / 4));
    };
    EXPECT_LT(redness(0, 40), 20);
    EXPECT_GT(redness(shot.height() - 40, shot.height()), 60);
    const QColor bottom = shot.pixelColor(shot.width() / 2, shot.height() - 5);
    EXPECT_GT(bottom.red() - bottom.green(), 80) << qPrintable(bottom.name());
}

// This test's suite name does not match the filter, so it does not select itself. The 5 equals the
// number of tests in the suite it names.
TEST(OnboardingBlocks, OnADisplay) { testing::runOnXvfb("OnboardingBlocksOnDisplay.*", 5); }

}  // namespace
}  // namespace plix

// The Studio mock-ups and the site demonstration at fixed times of their scripts, with the clock held still: the
// pointer outline, the edit badge's glide and press, the dictation bars' range, the Vite line's cycle, the
// demonstration's quantities through one loop and its repetition, and what is painted where at those times.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QTest>

#include <cmath>

#include "app/onboarding/pieces/StudioMocks.h"
#include "app/onboarding/pieces/StudioSiteDemo.h"

namespace plix {
namespace {

constexpr double near = 1e-9;

TEST(WhatsNewCursorShape, PassesThroughTheOutlineScaledFromTheOriginInAnyRectangle) {
    const QList<QPointF> outline{{0, 0}, {0, 17}, {4, 13.5}, {7.5, 20.5}, {10.5, 19}, {7, 12.5}, {12.5, 12.5}};
    struct Case {
        QRectF rect;
        double scale;
    };
    for (const Case& c :
         {Case{QRectF(0, 0, 12.5, 20.5), 1}, Case{QRectF(0, 0, 25, 41), 2}, Case{QRectF(30, 40, 12.5, 20.5), 1}}) {
        const QPainterPath path = cursorShapePath(c.rect);
        ASSERT_EQ(path.elementCount(), 8) << c.rect.x();  // seven points and the closing line
        for (int i = 0; i < 7; ++i) {
            const QPainterPath::Element e = path.elementAt(i);
            EXPECT_NEAR(e.x, outline[i].x() * c.scale, near) << i;
            EXPECT_NEAR(e.y, outline[i].y() * c.scale, near) << i;
        }
    }
}

TEST(WhatsNewEditBadgeMock, PointerAndPressFollowTheScript) {
    struct Case {
        double t;
        QPointF offset;
        double scale;
    };
    for (const Case& c : {Case{-1, {-150, -90}, 1}, Case{0, {-150, -90}, 1}, Case{0.7, {-150, -90}, 1},
                          Case{1.25, {-104, -49}, 1}, Case{1.8, {-58, -8}, 1}, Case{1.95, {-58, -8}, 1},
                          Case{2.125, {-58, -8}, 0.9}, Case{2.3, {-58, -8}, 1}, Case{60, {-58, -8}, 1}}) {
        const QPointF offset = editBadgePointerOffset(c.t);
        EXPECT_NEAR(offset.x(), c.offset.x(), 1e-6) << c.t;
        EXPECT_NEAR(offset.y(), c.offset.y(), 1e-6) << c.t;
        EXPECT_NEAR(editBadgePressScale(c.t), c.scale, 1e-9) << c.t;
    }
    EXPECT_LT(editBadgePressScale(2.0), 1);
    EXPECT_GT(editBadgePressScale(2.0), 0.9);
}

TEST(WhatsNewDictationMock, BarsStayWithinTheirWeightsRangeAndTheEndsMoveOutOfStep) {
    double low28 = 1e9, high28 = 0, low7 = 1e9, high7 = 0;
    bool apart = false;
    for (double t = 0; t < 200; t += 0.013) {
        const double h28 = dictationBarHeight(6, 28, t), h7 = dictationBarHeight(0, 7, t);
        low28 = std::min(low28, h28), high28 = std::max(high28, h28);
        low7 = std::min(low7, h7), high7 = std::max(high7, h7);
        apart = apart || std::abs(dictationBarHeight(0, 7, t) - dictationBarHeight(13, 7, t)) > 1;
    }
    EXPECT_GE(low28, 7 - near);
    EXPECT_LE(high28, 35 + near);
    EXPECT_GT(high28 - low28, 15) << "the bar hardly moves";
    EXPECT_GE(low7, 4);
    EXPECT_LE(high7, 8.75 + near);
    EXPECT_TRUE(apart);
}

TEST(WhatsNewTolvaneDevMock, TheViteLineChangesEvery1Point8SecondsOfClockTime) {
    struct Case {
        double clock;
        const char* line;
    };
    for (const Case& c :
         {Case{0, "SSR welcome 30ms"}, Case{1.79, "SSR welcome 30ms"}, Case{1.8, "page reload /resources/css/app.css"},
          Case{3.59, "page reload /resources/css/app.css"}, Case{3.6, "SSR dashboard 22ms"},
          Case{5.4, "hmr update /resources/js/app.js"}, Case{7.19, "hmr update /resources/js/app.js"},
          Case{7.2, "SSR welcome 30ms"}, Case{-0.5, "hmr update /resources/js/app.js"}})
        EXPECT_EQ(viteLogLine(c.clock), c.line) << c.clock;
}

TEST(SiteDemo, QuantitiesThroughOneLoop) {
    // Browser only until the click has played; Studio alone from 2.87 until it closes at 7.37.
    EXPECT_EQ(siteDemoFrame(2.32).studio, 0);
    EXPECT_EQ(siteDemoFrame(2.87).studio, 1);
    EXPECT_EQ(siteDemoFrame(7.36).studio, 1);
    EXPECT_GT(siteDemoFrame(2.6).studio, 0);
    EXPECT_LT(siteDemoFrame(2.6).studio, 1);
    EXPECT_EQ(siteDemoFrame(2.87).pointerOpacity, 0);
    EXPECT_NEAR(siteDemoFrame(0.06).pointerOpacity, 0.5, near);
    EXPECT_NEAR(siteDemoFrame(1.88).badgeScale, 0.9, near);
    EXPECT_EQ(siteDemoFrame(1.72).badgeScale, 1);
    EXPECT_EQ(siteDemoFrame(2.04).badgeScale, 1);
    EXPECT_EQ(siteDemoFrame(0.55).pointerTravel, 0);
    EXPECT_EQ(siteDemoFrame(1.6).pointerTravel, 1);

    // The reply: dots until 3.12, one character every 0.028 s from 3.148, whole from 4.436.
    EXPECT_EQ(siteDemoFrame(3.12).reply, "");
    EXPECT_EQ(siteDemoFrame(3.147).reply, "");
    EXPECT_EQ(siteDemoFrame(3.148).reply, "I");
    EXPECT_EQ(siteDemoFrame(4.435).reply.size(), 46);
    EXPECT_EQ(siteDemoFrame(4.436).reply, siteDemoReply);
    EXPECT_EQ(siteDemoReply.size(), 47);

    // Pricing: absent until R passes 0.01 after 4.636, the cards one after another, all whole by 5.136.
    EXPECT_FALSE(siteDemoFrame(4.636).showsPricing());
    EXPECT_FALSE(siteDemoFrame(4.66).showsPricing());
    const SiteDemoFrame growing = siteDemoFrame(4.85);
    EXPECT_TRUE(growing.showsPricing());
    EXPECT_GT(growing.cards[0], growing.cards[1]);
    EXPECT_GT(growing.cards[1], growing.cards[2]);
    const SiteDemoFrame whole = siteDemoFrame(5.136);
    EXPECT_EQ(whole.pricing, 1);
    EXPECT_EQ(whole.cards, (std::array<double, 3>{1, 1, 1}));

    // Closing: the pricing shrinks with P, the last card first, the reply stays whole.
    const SiteDemoFrame closing = siteDemoFrame(7.6);
    EXPECT_GT(closing.studio, 0);
    EXPECT_LT(closing.studio, 1);
    EXPECT_NEAR(closing.pricing, closing.studio, near);
    EXPECT_LE(closing.cards[2], closing.cards[1]);
    EXPECT_LE(closing.cards[1], closing.cards[0]);
    EXPECT_EQ(closing.reply, siteDemoReply);
    EXPECT_GT(closing.pointerOpacity, 0);

    // A clock set back: nothing of Studio, no pointer, no reply.
    const SiteDemoFrame early = siteDemoFrame(-0.5);
    EXPECT_EQ(early.studio, 0);
    EXPECT_EQ(early.pointerOpacity, 0);
    EXPECT_EQ(early.reply, "");
}

TEST(SiteDemo, RepeatsEvery7Point87Seconds) {
    for (double t : {0.3, 1.9, 2.6, 3.5, 4.9, 7.6}) {
        for (int loop : {1, 2, 5}) {
            const SiteDemoFrame a = siteDemoFrame(t), b = siteDemoFrame(t + loop * siteDemoLoopSeconds);
            EXPECT_NEAR(a.studio, b.studio, 1e-6) << t << " loop " << loop;
            EXPECT_NEAR(a.pointerTravel, b.pointerTravel, 1e-6) << t;
            EXPECT_NEAR(a.pricing, b.pricing, 1e-6) << t;
            EXPECT_EQ(a.reply, b.reply) << t;
        }
    }
    // Just before the loop's end the pointer is back at its end position; the next frame starts over.
    EXPECT_EQ(siteDemoFrame(siteDemoLoopSeconds - 0.001).pointerTravel, 1);
    EXPECT_EQ(siteDemoFrame(siteDemoLoopSeconds + 0.001).pointerTravel, 0);
}

// The demonstration painted at one moment.
QImage demoAt(double t) {
    QImage image(520, 380, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    paintSiteDemo(painter, QRectF(0, 0, 520, 380), siteDemoFrame(t), 0);
    return image;
}

TEST(SiteDemo, PaintsTheBrowserThenStudioWithItsChatPanelAndPricing) {
    const auto grey = [](QRgb p) { return qRed(p) == qGreen(p) && qGreen(p) == qBlue(p); };
    const QImage browser = demoAt(1.0), studio = demoAt(5.5);
    // At the left of the body: the page (grey 0.99) in the browser, the chat panel (grey 0.945) in Studio.
    const QPoint chat(60, 300);
    EXPECT_EQ(qRed(browser.pixel(chat)), 252);
    EXPECT_EQ(qRed(studio.pixel(chat)), 241);
    // The dev panel's dark corner only in the browser.
    const QPoint panel(263, 250);
    EXPECT_LT(qRed(browser.pixel(panel)), 60);
    EXPECT_GT(qRed(studio.pixel(panel)), 200);
    // The featured plan card is accent red in Studio after the reply, nowhere red before.
    int red = 0;
    for (int y = 36; y < 380; y += 2)
        for (int x = 200; x < 520; x += 2) {
            const QRgb p = studio.pixel(x, y);
            red += qRed(p) > 230 && qGreen(p) < 80 && qBlue(p) < 80;
        }
    EXPECT_GT(red, 200) << "no featured card";
    EXPECT_TRUE(grey(browser.pixel(300, 340)));
}

class ClockHeld : public ::testing::Test {
protected:
    void SetUp() override {
        illustrationClock = [this] { return now; };
    }
    void TearDown() override { illustrationClock = nullptr; }
    double now = 1000;
};

TEST_F(ClockHeld, TheDemonstrationStartsWhenMadeTicksOnlyWhileShownAndGreysWhenDeclined) {
    WhatsNewDevtoolsSiteMock demo;
    EXPECT_EQ(demo.start(), 1000);
    EXPECT_FALSE(demo.isTicking());
    demo.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&demo));
    EXPECT_TRUE(demo.isTicking());
    // The first window-control dot is red in full colour and grey once Studio is declined.
    now = 1001;
    const QPoint dot(16, 18);
    const QRgb coloured = demo.grab().toImage().pixel(dot);
    EXPECT_GT(qRed(coloured) - qBlue(coloured), 100);
    demo.setKept(false, false);
    EXPECT_EQ(demo.presentation(), 0);
    const QRgb declined = demo.grab().toImage().pixel(dot);
    EXPECT_LT(std::abs(qRed(declined) - qBlue(declined)), 4);
    // Changing the choice eases over 0.3 s.
    demo.setKept(true);
    EXPECT_EQ(demo.presentation(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return demo.presentation() == 1; }, 5000));
    demo.hide();
    EXPECT_FALSE(demo.isTicking());
}

}  // namespace
}  // namespace plix

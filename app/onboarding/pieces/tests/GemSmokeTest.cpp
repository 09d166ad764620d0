// The smoke: its presets, frames computed alone (the gem, the mask, time), and on a real display (Xvfb) frames that
// draw without a GL driver in the process, stop while hidden or covered, and the still frame without a texture.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>

#include "app/onboarding/pieces/GemSmokeView.h"
#include "app/onboarding/pieces/GemTextureBuilder.h"
#include "tests/support/XvfbChild.h"

namespace plix {
namespace {

TEST(GemSmokeParameters, PresetsDifferOnlyInTheBackground) {
    const GemSmokeParameters& d = GemSmokeParameters::defaults();
    EXPECT_EQ(d.colors, (QList<SmokeColor>{{0.976f, 0.2f, 0.169f, 1.0f}, {0.906f, 0.902f, 0.875f, 1.0f}}));
    EXPECT_EQ(d.colorBack, (SmokeColor{0.941f, 0.937f, 0.918f, 1.0f}));
    EXPECT_EQ(d.scale, 0.6f);
    EXPECT_EQ(d.speed, 0.2f);
    GemSmokeParameters clear = GemSmokeParameters::clearBackground();
    EXPECT_EQ(clear.colorBack, (SmokeColor{0, 0, 0, 0}));
    clear.colorBack = d.colorBack;
    EXPECT_EQ(clear, d);
}

QImage squareLogo();

std::shared_ptr<const GemTexturePixels> gemOf(const QImage& logo) {
    auto pixels = buildGemTexturePixels(logo, 256);
    return pixels ? std::make_shared<const GemTexturePixels>(std::move(*pixels)) : nullptr;
}

TEST(GemSmokeRaster, DrawsTheGemInTheSmokeOverTheBackground) {
    auto gem = gemOf(squareLogo());
    ASSERT_TRUE(gem);
    GemSmokeRaster raster(gem);
    const GemSmokeParameters clear = GemSmokeParameters::clearBackground();
    const QImage frame = raster.render(QSize(300, 200), clear, 1.0f);
    ASSERT_EQ(frame.size(), QSize(300, 200));
    // The gem is opaque in the middle, the background clear far from it.
    EXPECT_EQ(qAlpha(frame.pixel(150, 100)), 255);
    EXPECT_EQ(qAlpha(frame.pixel(5, 5)), 0);
    EXPECT_EQ(qAlpha(frame.pixel(295, 195)), 0);
    // Its colours are the smoke's: between the red and the pale one, never outside them.
    int reddish = 0;
    for (int y = 70; y < 130; y += 3)
        for (int x = 120; x < 180; x += 3) {
            const QColor c = frame.pixelColor(x, y);
            if (c.alpha() < 255) continue;
            EXPECT_GE(c.red(), 0.9 * 255) << x << "," << y;
            reddish += c.green() < 200;
        }
    EXPECT_GT(reddish, 0);
    // The opaque background, and time moving the smoke.
    const QImage opaque = raster.render(QSize(300, 200), GemSmokeParameters::defaults(), 1.0f);
    EXPECT_EQ(opaque.pixelColor(5, 5).rgb(), QColor::fromRgbF(0.941f, 0.937f, 0.918f).rgb());
    EXPECT_NE(raster.render(QSize(300, 200), clear, 2.0f), frame);
    EXPECT_EQ(raster.render(QSize(300, 200), clear, 1.0f), frame);
}

TEST(GemSmokeRaster, TheMaskFadesByHeight) {
    GemSmokeRaster raster(gemOf(squareLogo()));
    const GemSmokeParameters opaque = GemSmokeParameters::defaults();
    const QImage frame = raster.render(QSize(100, 200), opaque, 0.5f, {{0.0, 0.0}, {0.4, 1.0}, {0.6, 1.0}, {1.0, 0.0}});
    EXPECT_LE(qAlpha(frame.pixel(5, 0)), 2);
    EXPECT_EQ(qAlpha(frame.pixel(5, 100)), 255);
    EXPECT_LE(qAlpha(frame.pixel(5, 199)), 2);
    const int quarter = qAlpha(frame.pixel(5, 40));
    EXPECT_GT(quarter, 100);
    EXPECT_LT(quarter, 160);
    // Premultiplied: no channel above the alpha.
    for (int y = 0; y < 200; y += 5) {
        const QRgb pixel = frame.pixel(50, y);
        EXPECT_LE(std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)}), qAlpha(pixel)) << y;
    }
}

TEST(GemSmokeRaster, ABrokenTextureDrawsNothing) {
    auto broken = std::make_shared<GemTexturePixels>();
    broken->width = 4;
    broken->height = 4;
    broken->pixels.assign(8, 0);
    GemSmokeRaster raster(broken);
    const QImage frame = raster.render(QSize(40, 30), GemSmokeParameters::defaults(), 0);
    EXPECT_EQ(frame.size(), QSize(40, 30));
    EXPECT_EQ(frame.pixel(20, 15), 0u);
}

int framesIn(GemSmokeView* view, int ms) {
    const int before = view->framesDrawn();
    QTest::qWait(ms);
    return view->framesDrawn() - before;
}

struct SmokeWindow {
    QWidget window;
    GemSmokeView* view;
    explicit SmokeWindow(const QImage& image) {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new GemSmokeView(image, GemSmokeParameters::defaults(), std::nullopt, &window);
        layout->addWidget(view);
        window.setGeometry(100, 100, 320, 240);
    }
};

QImage squareLogo() {
    QImage logo(64, 64, QImage::Format_ARGB32_Premultiplied);
    logo.fill(Qt::transparent);
    QPainter painter(&logo);
    painter.setBrush(Qt::black);
    painter.drawEllipse(4, 4, 56, 56);
    return logo;
}

constexpr int generous = 60000;

TEST(SmokeOnDisplay, DrawsFramesThatAreNotTheClearColour) {
    SmokeWindow smoke(squareLogo());
    smoke.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&smoke.window));
    GemSmokeView* surface = smoke.view;
    ASSERT_TRUE(QTest::qWaitFor([&] { return surface->framesDrawn() >= 3; }, generous));
    EXPECT_TRUE(smoke.view->isAnimating());
    const QImage frame = surface->currentFrame();
    int differing = 0;
    for (int y = 0; y < frame.height(); y += 7)
        for (int x = 0; x < frame.width(); x += 7) differing += frame.pixel(x, y) != qRgba(0, 0, 0, 0);
    EXPECT_GT(differing, 100);
    // The smoke moves: a later frame differs.
    const int at = surface->framesDrawn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return surface->framesDrawn() >= at + 5; }, generous));
    EXPECT_NE(surface->currentFrame(), frame);
    // What the window shows is the frame.
    const QImage shown = smoke.window.grab().toImage();
    EXPECT_EQ(shown.pixelColor(160, 120).alpha(), 255);
    // Drawing never brings a GL driver into the process.
    QFile maps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    EXPECT_FALSE(mapped.contains("libGLX_mesa") || mapped.contains("libgallium") || mapped.contains("swrast_dri") ||
                 mapped.contains("libLLVM"));
    frame.save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/SmokeFrame.png"));
}

TEST(SmokeOnDisplay, PacesAtMostAboutThirtyFramesASecond) {
    SmokeWindow smoke(squareLogo());
    smoke.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&smoke.window));
    GemSmokeView* surface = smoke.view;
    ASSERT_TRUE(QTest::qWaitFor([&] { return surface->framesDrawn() >= 2; }, generous));
    // Counted against the time that really passed: no more frames than one per 33 ms (a slow machine draws fewer).
    QElapsedTimer clock;
    clock.start();
    const int frames = framesIn(surface, 1000);
    EXPECT_LE(frames, clock.elapsed() / 33 + 2);
    EXPECT_GT(frames, 0);
}

TEST(SmokeOnDisplay, AHiddenOrCoveredWindowDrawsNothing) {
    SmokeWindow smoke(squareLogo());
    smoke.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&smoke.window));
    GemSmokeView* surface = smoke.view;
    ASSERT_TRUE(QTest::qWaitFor([&] { return surface->framesDrawn() >= 2; }, generous));
    smoke.window.hide();
    EXPECT_FALSE(surface->isAnimating());
    // Hidden, it holds no texture; shown again, it loads it anew and goes on.
    EXPECT_FALSE(surface->hasTexture());
    QTest::qWait(100);
    EXPECT_EQ(framesIn(surface, 1000), 0);
    EXPECT_FALSE(surface->hasTexture());
    const int requested = surface->texturesRequested();
    smoke.window.show();
    EXPECT_EQ(surface->texturesRequested(), requested + 1);
    const int shown = surface->framesDrawn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return surface->framesDrawn() > shown + 2; }, generous));
    EXPECT_TRUE(surface->hasTexture());
    // A window laid over it whole: no frames until it goes.
    QWidget cover;
    cover.setGeometry(smoke.window.geometry().adjusted(-20, -20, 20, 20));
    cover.setStyleSheet("background: white");
    cover.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !surface->shouldDraw(); }, generous));
    QTest::qWait(100);
    EXPECT_EQ(framesIn(surface, 1000), 0);
    EXPECT_FALSE(surface->isAnimating());
    cover.hide();
    const int uncovered = surface->framesDrawn();
    EXPECT_TRUE(QTest::qWaitFor([&] { return surface->framesDrawn() > uncovered + 2; }, generous));
    // Minimised, the same.
    smoke.window.showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !surface->shouldDraw(); }, generous));
    QTest::qWait(100);
    EXPECT_EQ(framesIn(surface, 1000), 0);
}

TEST(SmokeOnDisplay, TheSameImageLoadsOnceAnotherImageAgain) {
    const QImage logo = squareLogo();
    SmokeWindow smoke(logo);
    GemSmokeView* surface = smoke.view;
    EXPECT_EQ(surface->texturesRequested(), 1);
    smoke.view->setImage(logo);
    smoke.view->setParameters(GemSmokeParameters::clearBackground());
    EXPECT_EQ(surface->texturesRequested(), 1);
    // Equal pixels in another image object are another image.
    smoke.view->setImage(squareLogo());
    EXPECT_EQ(surface->texturesRequested(), 2);
}

TEST(SmokeOnDisplay, TheHeroOverTheBoxReachesBeyondIt) {
    QWidget page;
    page.resize(900, 800);
    page.setStyleSheet("background: #f0efea");
    auto* hero = new GemSmokeHeroView(&page);
    hero->move(100, 200);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    GemSmokeView* smoke = hero->smoke();
    EXPECT_EQ(smoke->geometry(), QRect(100, 110, 700, 480));
    EXPECT_EQ(smoke->textureResourceName(), "GemSmokePlix");
    EXPECT_EQ(smoke->parameters().scale, 0.38f);
    ASSERT_TRUE(QTest::qWaitFor([&] { return smoke->framesDrawn() >= 3; }, generous));
    QTest::qWait(500);
    const QImage shot = page.grab().toImage();
    // Faded to nothing at the smoke's top and bottom edges, the gem opaque in the middle of the box.
    EXPECT_EQ(shot.pixelColor(450, 112), QColor(0xf0, 0xef, 0xea));
    EXPECT_EQ(smoke->currentFrame().pixelColor(350, 240).alpha(), 255);
    shot.save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/SmokeHero.png"));
}

TEST(GemSmokeView, WithoutATextureShowsTheImageStill) {
    // An empty image gives no texture: the view draws its background and nothing runs.
    GemSmokeView view(QImage(), GemSmokeParameters::defaults());
    view.resize(200, 200);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.showsStillFrame(); }, generous));
    EXPECT_FALSE(view.isAnimating());
    const QImage frame = view.grab().toImage();
    EXPECT_EQ(frame.pixelColor(5, 5).rgb(), QColor::fromRgbF(0.941f, 0.937f, 0.918f).rgb());
}

TEST(GemSmokeView, OnADisplay) { testing::runOnXvfb("SmokeOnDisplay.*", 5); }

}  // namespace
}  // namespace plix

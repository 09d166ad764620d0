// The smoke: the uniform block byte for byte, its presets, and on a real display (Xvfb with Mesa) frames that
// draw, stop while hidden or covered, the driver's own layout of the block, and the still frame without OpenGL.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include <cstring>

#include "app/onboarding/pieces/GemSmokeView.h"
#include "tests/support/XvfbChild.h"

namespace plix {
namespace {

float floatAt(const std::array<std::byte, 192>& bytes, int offset) {
    float v;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

GemSmokeParameters numbered(int colours) {
    GemSmokeParameters p;
    for (int i = 0; i < colours; ++i) p.colors.append({10.0f * i + 1, 10.0f * i + 2, 10.0f * i + 3, 10.0f * i + 4});
    p.colorBack = {101, 102, 103, 104};
    p.colorInner = {111, 112, 113, 114};
    p.innerDistortion = 148;
    p.outerDistortion = 152;
    p.outerGlow = 156;
    p.innerGlow = 160;
    p.offset = 164;
    p.angle = 168;
    p.size = 172;
    p.scale = 140;
    p.speed = 3;
    return p;
}

// Offset in the block of each named member, as the shader declares it (std140).
const std::pair<const char*, int> blockLayout[] = {{"colors[0]", 0},
                                                   {"colorBack", 96},
                                                   {"colorInner", 112},
                                                   {"resolution", 128},
                                                   {"time", 136},
                                                   {"scale", 140},
                                                   {"imageAspect", 144},
                                                   {"innerDistortion", 148},
                                                   {"outerDistortion", 152},
                                                   {"outerGlow", 156},
                                                   {"innerGlow", 160},
                                                   {"offset", 164},
                                                   {"angle", 168},
                                                   {"size", 172},
                                                   {"colorCount", 176}};

TEST(GemSmokeUniforms, EveryFieldSitsAtItsOffset) {
    const auto bytes = GemSmokeUniforms::make(numbered(2), 640, 480, 7.5f, 2.0f).bytes();
    EXPECT_EQ(floatAt(bytes, 0), 1);
    EXPECT_EQ(floatAt(bytes, 12), 4);
    EXPECT_EQ(floatAt(bytes, 16), 11);
    for (int at = 32; at < 96; at += 4) EXPECT_EQ(floatAt(bytes, at), 0) << "unused colour slot at " << at;
    const std::pair<int, float> fields[] = {{96, 101},  {108, 104},  {112, 111}, {124, 114}, {128, 640},
                                            {132, 480}, {136, 7.5f}, {140, 140}, {144, 2},   {148, 148},
                                            {152, 152}, {156, 156},  {160, 160}, {164, 164}, {168, 168},
                                            {172, 172}, {176, 2},    {180, 0},   {184, 0},   {188, 0}};
    for (const auto& [offset, value] : fields) EXPECT_EQ(floatAt(bytes, offset), value) << "offset " << offset;
}

TEST(GemSmokeUniforms, TakesAtMostSixColoursAndCountsThem) {
    const auto eight = GemSmokeUniforms::make(numbered(8), 1, 1, 0, 1).bytes();
    EXPECT_EQ(floatAt(eight, 176), 6);
    EXPECT_EQ(floatAt(eight, 80), 51);  // the sixth colour's red
    EXPECT_EQ(floatAt(eight, 96), 101);  // then the background, not a seventh colour
    const auto none = GemSmokeUniforms::make(numbered(0), 1, 1, 0, 1).bytes();
    EXPECT_EQ(floatAt(none, 176), 0);
    for (int at = 0; at < 96; at += 4) EXPECT_EQ(floatAt(none, at), 0);
}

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

TEST(GemSmokeView, WithoutOpenGLShowsTheImageStill) {
    // The offscreen platform has no OpenGL: the view draws the logo and nothing runs.
    if (GemSmokeView::openGLAvailable()) GTEST_SKIP() << "this platform has OpenGL";
    QImage logo(40, 40, QImage::Format_ARGB32_Premultiplied);
    logo.fill(Qt::blue);
    GemSmokeView view(logo, GemSmokeParameters::defaults());
    view.resize(200, 200);
    EXPECT_TRUE(view.showsStillFrame());
    EXPECT_FALSE(view.isAnimating());
    const QImage frame = view.grab().toImage();
    EXPECT_EQ(frame.pixelColor(100, 100), QColor(Qt::blue));
    EXPECT_EQ(frame.pixelColor(5, 5).rgb(), QColor::fromRgbF(0.941f, 0.937f, 0.918f).rgb());
}

int framesIn(GemSmokeGLView* surface, int ms) {
    const int before = surface->framesDrawn();
    QTest::qWait(ms);
    return surface->framesDrawn() - before;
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
    ASSERT_TRUE(GemSmokeView::openGLAvailable());
    SmokeWindow smoke(squareLogo());
    smoke.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&smoke.window));
    GemSmokeGLView* surface = smoke.view->surface();
    ASSERT_TRUE(surface);
    ASSERT_TRUE(QTest::qWaitFor([&] { return surface->framesDrawn() >= 3; }, generous));
    EXPECT_TRUE(smoke.view->isAnimating());
    const QImage frame = surface->grabFramebuffer();
    int differing = 0;
    for (int y = 0; y < frame.height(); y += 7)
        for (int x = 0; x < frame.width(); x += 7) differing += frame.pixel(x, y) != qRgba(0, 0, 0, 0);
    EXPECT_GT(differing, 100);
    // The smoke moves: a later frame differs.
    const int at = surface->framesDrawn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return surface->framesDrawn() >= at + 5; }, generous));
    EXPECT_NE(surface->grabFramebuffer(), frame);
    // The driver lays the block out as the bytes are written.
    const auto offsets = surface->driverUniformOffsets();
    ASSERT_EQ(offsets.size(), qsizetype(std::size(blockLayout)));
    for (std::size_t i = 0; i < std::size(blockLayout); ++i) {
        EXPECT_EQ(offsets[i].first, blockLayout[i].first);
        EXPECT_EQ(offsets[i].second, blockLayout[i].second) << blockLayout[i].first;
    }
    frame.save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/SmokeFrame.png"));
}

TEST(SmokeOnDisplay, PacesAtMostAboutThirtyFramesASecond) {
    SmokeWindow smoke(squareLogo());
    smoke.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&smoke.window));
    GemSmokeGLView* surface = smoke.view->surface();
    ASSERT_TRUE(surface);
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
    GemSmokeGLView* surface = smoke.view->surface();
    ASSERT_TRUE(surface);
    ASSERT_TRUE(QTest::qWaitFor([&] { return surface->framesDrawn() >= 2; }, generous));
    smoke.window.hide();
    EXPECT_FALSE(surface->isRendering());
    EXPECT_EQ(framesIn(surface, 1000), 0);
    smoke.window.show();
    const int shown = surface->framesDrawn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return surface->framesDrawn() > shown + 2; }, generous));
    // A window laid over it whole: no frames until it goes.
    QWidget cover;
    cover.setGeometry(smoke.window.geometry().adjusted(-20, -20, 20, 20));
    cover.setStyleSheet("background: white");
    cover.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !surface->shouldDraw(); }, generous));
    QTest::qWait(100);
    EXPECT_EQ(framesIn(surface, 1000), 0);
    EXPECT_FALSE(surface->isRendering());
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
    GemSmokeGLView* surface = smoke.view->surface();
    ASSERT_TRUE(surface);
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
    ASSERT_TRUE(smoke->surface());
    ASSERT_TRUE(QTest::qWaitFor([&] { return smoke->surface()->framesDrawn() >= 3; }, generous));
    QTest::qWait(500);
    page.grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/SmokeHero.png"));
}

TEST(SmokeWithoutOpenGL, TheStillFrameShows) {
    EXPECT_FALSE(GemSmokeView::openGLAvailable());
    QWidget page;
    page.resize(900, 700);
    page.setStyleSheet("background: #f0efea");
    auto* hero = new GemSmokeHeroView(&page);
    hero->move(100, 200);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    GemSmokeView* smoke = hero->smoke();
    EXPECT_TRUE(smoke->showsStillFrame());
    EXPECT_FALSE(smoke->isAnimating());
    const QImage shot = page.grab().toImage();
    // The logo's red in the middle of the box.
    const QColor middle = shot.pixelColor(450, 350);
    EXPECT_GT(middle.red(), 200);
    EXPECT_LT(middle.green(), 120);
    shot.save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/SmokeStill.png"));
}

TEST(GemSmokeView, OnADisplay) { testing::runOnXvfb("SmokeOnDisplay.*", 5); }

TEST(GemSmokeView, OnADisplayWithoutOpenGL) {
    // The child inherits this: its X connection offers no OpenGL.
    qputenv("QT_XCB_GL_INTEGRATION", "none");
    testing::runOnXvfb("SmokeWithoutOpenGL.*", 1);
    qunsetenv("QT_XCB_GL_INTEGRATION");
}

}  // namespace
}  // namespace plix

// The backdrop: its grain against a SplitMix64 written here, the mesh and spot layouts, the 6 s round trip, what
// runs while shown, and the glow red at the bottom fading to clear at the top.
#include <gtest/gtest.h>

#include <QPainter>
#include <QTest>

#include "app/sites/views/MeshGradientBackground.h"

namespace plix {
namespace {

// The published generator, stepping its state: x += golden gamma, then the output mix.
class SplitMix64 {
public:
    // The seed is the state before the first step. next() adds its constant before mixing, so the
    // seed itself is never mixed into an output.
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        // The state keeps only the running sum; the shifts and products below work on the copy z.
        // Unsigned 64-bit arithmetic wraps, and the generator relies on that.
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }

private:
    std::uint64_t state_;
};

TEST(MeshGradientNoise, IsSplitMix64SeededWithPLIX) {
    SplitMix64 reference(0x504c4958);  // "PLIX"
    const auto bytes = MeshGradientBackground::noiseBytes();
    // 16384 is 128 × 128, one byte for each pixel of the image checked below.
    ASSERT_EQ(bytes.size(), 16384u);
    // Each byte takes a whole 64-bit draw and keeps its low 8 bits, so taking eight bytes from one
    // draw would fail at index 1. ASSERT stops at the first mismatch, as one wrong step would
    // spoil the rest.
    for (std::size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], std::uint8_t(reference.next())) << i;
    const QImage& image = MeshGradientBackground::noiseImage();
    EXPECT_EQ(image.size(), QSize(128, 128));
    EXPECT_EQ(image.format(), QImage::Format_Grayscale8);
    // The second row begins at byte 128, so the bytes fill the image row by row.
    EXPECT_EQ(image.constScanLine(1)[0], bytes[128]);
    // Equal addresses mean that both calls hand out one shared image, not a new one each time.
    EXPECT_EQ(&image, &MeshGradientBackground::noiseImage());
}

TEST(MeshGradientBackground, MeshAndSpotsGlideBetweenTheirTwoLayouts) {
    const auto rest = MeshGradientBackground::mesh(0), moved = MeshGradientBackground::mesh(1);
    EXPECT_EQ(rest[2].location, QPointF(0.9, 0));
    EXPECT_EQ(moved[2].location, QPointF(0.4, 0));
    EXPECT_EQ(rest[4].location, QPointF(0.8, 0.5));
    EXPECT_EQ(moved[4].location, QPointF(0.1, 0.5));
    EXPECT_EQ(rest[5].location, QPointF(1, 1));
    EXPECT_EQ(moved[5].location, QPointF(1, 0.1));
    // Halfway between 0.9 and 0.4 is 0.65, so the location moves in proportion to the progress.
    EXPECT_EQ(MeshGradientBackground::mesh(0.5)[2].location, QPointF(0.65, 0));
    const double opacities[] = {0, 0, 0, 0, 0.2, 0, 0.6, 0.8, 0.3};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(rest[i].opacity, opacities[i]) << i;
    // Diameters follow the longer side.
    const auto wide = MeshGradientBackground::topSpots(QSizeF(1000, 400), 0);
    // 460 is 0.46 of the width 1000. The tall case below swaps the sides: its 380 is 0.38 of the
    // height, where the width would give 152.
    EXPECT_DOUBLE_EQ(wide[0].diameter, 460);
    EXPECT_DOUBLE_EQ(wide[2].diameter, 340);
    EXPECT_EQ(wide[0].centre, QPointF(260, 68));
    const auto tall = MeshGradientBackground::topSpots(QSizeF(400, 1000), 1);
    EXPECT_DOUBLE_EQ(tall[1].diameter, 380);
    EXPECT_EQ(tall[1].centre, QPointF(224, 140));
    EXPECT_DOUBLE_EQ(tall[2].opacity, 0.13);
    struct Case {
        double seconds, progress;
    };
    // Three seconds out and three back: 4.5 s is halfway home, and 9 s is 3 s into the second
    // round.
    for (const Case& c : {Case{0, 0}, Case{1.5, 0.5}, Case{3, 1}, Case{4.5, 0.5}, Case{6, 0}, Case{9, 1}})
        EXPECT_NEAR(MeshGradientBackground::progressAt(c.seconds), c.progress, 1e-6) << c.seconds;
    // A linear run would give exactly 0.75 / 3 = 0.25 here.
    EXPECT_LT(MeshGradientBackground::progressAt(0.75), 0.25);  // eased: slow at the start
}

TEST(MeshGradientBackground, RedAtTheBottomClearAtTheTop) {
    const QImage mesh = MeshGradientBackground::meshImage(QSize(80, 60), 0);
    const QColor top = mesh.pixelColor(40, 1), bottom = mesh.pixelColor(20, 58);
    EXPECT_LT(top.alphaF(), 0.05);
    EXPECT_GT(bottom.alphaF(), 0.45);
    EXPECT_GT(bottom.redF(), 0.9);
    EXPECT_LT(bottom.greenF(), 0.4);
}

TEST(MeshGradientBackground, OnlyAnAnimatingBackdropRunsAndOnlyWhileShown) {
    // The switches are animation, grain and spots, in that order.
    MeshGradientBackground still({false, true, true});
    still.resize(400, 300);
    still.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&still));
    EXPECT_FALSE(still.isAnimating());
    EXPECT_FALSE(still.isTicking());
    EXPECT_EQ(still.animationProgress(), 0);
    MeshGradientBackground breathing({true, true, true});
    breathing.resize(400, 300);
    EXPECT_FALSE(breathing.isAnimating());
    breathing.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&breathing));
    EXPECT_TRUE(breathing.isAnimating());
    EXPECT_TRUE(breathing.isTicking());
    // The eased start moves little at first, so this polls for up to 10 s instead of reading the
    // progress once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return breathing.animationProgress() > 0; }, 10000));
    breathing.hide();
    EXPECT_FALSE(breathing.isTicking());
}

TEST(MeshGradientBackground, TheSwitchesAddSpotsAndGrain) {
    auto render = [](MeshGradientBackground::Options options) {
        MeshGradientBackground view(options);
        QImage image(240, 160, QImage::Format_ARGB32_Premultiplied);
        // Mid-grey leaves room both ways: on black multiplying would not show, and on white the
        // grain could not lighten.
        image.fill(QColor(128, 128, 128));
        QPainter painter(&image);
        view.paintBackdrop(painter, image.size(), 0);
        return image;
    };
    const QImage base = render({}), spots = render({false, false, true}), grain = render({false, true, false});
    // Spots tint the top red by multiplying; the grain lightens and darkens the grey beneath.
    EXPECT_LT(spots.pixelColor(62, 27).green(), base.pixelColor(62, 27).green() - 10);
    // The sample lies at the first spot's centre: 0.26 × 240 is about 62 and 0.17 × 160 about 27.
    // A red tint multiplied in lowers green but leaves red nearly whole.
    EXPECT_GE(spots.pixelColor(62, 27).red(), base.pixelColor(62, 27).red() - 2);
    int grainy = 0;
    for (int x = 0; x < 128; ++x) grainy += grain.pixel(x, 5) != base.pixel(x, 5);
    EXPECT_GT(grainy, 64);
}

}  // namespace
}  // namespace plix

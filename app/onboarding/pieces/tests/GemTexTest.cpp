// The gem texture's pure parts: the dome solve, the blurs, the sizes, the channels and the prepared file reader.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QPainter>

#include <cstring>

#include "app/base/Paths.h"
#include "app/onboarding/pieces/GemTex.h"
#include "app/onboarding/pieces/GemTextureBuilder.h"

namespace plix {
namespace {

// Joins the parts in order with nothing between them. A plain literal ends at its first zero byte
// when it becomes a view, so parts that contain zeros are passed as std::string with an explicit
// length.
std::vector<std::uint8_t> bytesOf(std::initializer_list<std::string_view> parts) {
    std::vector<std::uint8_t> out;
    for (std::string_view part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The lowest byte comes first whatever the host's byte order, and zero bytes are kept: 800 (0x320)
// becomes 20 03 00 00 in hex.
std::string le32(std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

TEST(GemMembraneSolve, AMaskWithoutInteriorIsAllRim) {
    // Inside pixels exist, but none has eight inside neighbours away from the edge: no value moves.
    const std::vector<std::uint8_t> ring = {1, 1, 1, 1, 0, 1, 1, 1, 1};
    EXPECT_EQ(gemMembraneSolve(ring, 3, 3), std::vector<std::uint8_t>(9, 255));
    // The same answer with no inside pixel at all: 255 stands for the rim, 0 for the deepest
    // point.
    EXPECT_EQ(gemMembraneSolve(std::vector<std::uint8_t>(16, 0), 4, 4), std::vector<std::uint8_t>(16, 255));
}

TEST(GemMembraneSolve, ASquareIsDeepestInItsCentreAndSymmetric) {
    // An odd side gives a single centre pixel, at row 4, column 4. The mask is full, so the image
    // border alone forms the rim.
    constexpr int n = 9;
    const std::vector<std::uint8_t> mask(n * n, 255);
    const auto dome = gemMembraneSolve(mask, n, n);
    EXPECT_EQ(dome[4 * n + 4], 0);
    for (int i = 0; i < n; ++i) {
        // The outermost rows and columns are inside but never move: the rim.
        EXPECT_EQ(dome[i], 255);
        EXPECT_EQ(dome[(n - 1) * n + i], 255);
        EXPECT_EQ(dome[i * n], 255);
    }
    // Compares each pixel with its transpose and its left-right mirror, which together imply the
    // top-bottom mirror too. The values may differ by one step of the 8-bit result.
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            EXPECT_NEAR(dome[y * n + x], dome[x * n + y], 1) << x << "," << y;
            EXPECT_NEAR(dome[y * n + x], dome[y * n + (n - 1 - x)], 1) << x << "," << y;
        }
    // Deeper towards the centre along the middle row.
    EXPECT_GT(dome[4 * n + 2], dome[4 * n + 3]);
    EXPECT_GT(dome[4 * n + 1], dome[4 * n + 2]);
}

TEST(GemSeparableBlur, BothKernelsSpreadAnImpulseByTheirWeights) {
    // 3 taps 1 pixel apart.
    std::vector<float> impulse(5 * 5, 0);
    // Index 12 is row 2, column 2, the centre of the 5 × 5 field. The weights sum to 4 and apply
    // once per axis: the centre gets 2/4 · 2/4, its left neighbour (11) 1/4 · 2/4 and the diagonal
    // one (6) 1/4 · 1/4. Index 0 is two pixels away, out of reach.
    impulse[12] = 1;
    const float light[] = {1, 2, 1};
    const auto soft = gemSeparableBlur(impulse, 5, 5, 1, light);
    EXPECT_FLOAT_EQ(soft[12], 0.25f);
    EXPECT_FLOAT_EQ(soft[11], 0.125f);
    EXPECT_FLOAT_EQ(soft[6], 0.0625f);
    EXPECT_FLOAT_EQ(soft[0], 0);
    // 9 binomial taps 10 pixels apart: only every tenth pixel from the impulse gets weight.
    constexpr int n = 81;
    // Four taps on each side, 10 apart, reach 40 pixels, so from the centre of an 81-wide field
    // the kernel just touches both borders.
    std::vector<float> wideImpulse(n * n, 0);
    wideImpulse[40 * n + 40] = 1;
    const float wide[] = {1, 8, 28, 56, 70, 56, 28, 8, 1};
    const auto blurred = gemSeparableBlur(wideImpulse, n, n, 10, wide);
    EXPECT_FLOAT_EQ(blurred[40 * n + 40], (70.0f / 256) * (70.0f / 256));
    EXPECT_FLOAT_EQ(blurred[40 * n + 50], (56.0f / 256) * (70.0f / 256));
    // One tap up (weight 56) and four taps to the right (weight 1), over the weight sum of 256 on
    // each axis.
    EXPECT_FLOAT_EQ(blurred[30 * n + 80], (56.0f / 256) * (1.0f / 256));
    EXPECT_FLOAT_EQ(blurred[40 * n + 45], 0);
    // Taps beyond the edge read the edge pixel: a constant field stays constant.
    const std::vector<float> flat(7 * 3, 0.5f);
    // The field is smaller than one tap step, so every tap but the middle one lands outside it.
    for (float v : gemSeparableBlur(flat, 7, 3, 10, wide)) EXPECT_FLOAT_EQ(v, 0.5f);
}

TEST(GemTextureSize, FollowsTheImageAspectAtTheShortSide) {
    struct Case {
        double aspect;
        std::pair<int, int> texture, solve;
    };
    for (const Case& c : {Case{2.0, {2048, 1024}, {1024, 512}}, Case{0.5, {1024, 2048}, {512, 1024}},
                          Case{1.0, {1024, 1024}, {512, 512}}, Case{1.5, {1536, 1024}, {768, 512}}}) {
        const auto texture = gemTextureSize(c.aspect);
        EXPECT_EQ(texture, c.texture) << c.aspect;
        // The solve runs at half the texture's size on both axes, so 2048 × 1024 is solved at 1024
        // × 512.
        EXPECT_EQ(gemSolveSize(texture.first, texture.second), c.solve) << c.aspect;
    }
    // Halves round away from zero on both sides; rounding to even would give 2 and -2 here.
    EXPECT_EQ(gemNearest(2.5), 3);
    EXPECT_EQ(gemNearest(-2.5), -3);
    EXPECT_EQ(gemNearest(2.49), 2);
}

TEST(GemTexturePixelsFromImage, AnOpaqueSquareDipsInTheCentreAndKeepsItsMargins) {
    QImage square(64, 64, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::red);
    const auto texture = buildGemTexturePixels(square);
    ASSERT_TRUE(texture);
    ASSERT_EQ(texture->width, 1024u);
    ASSERT_EQ(texture->height, 1024u);
    // Pixels are stored row by row with four 16-bit channels each: the first is the height, the
    // second the coverage.
    auto red = [&](int x, int y) { return texture->pixels[(std::size_t(y) * 1024 + x) * 4]; };
    auto green = [&](int x, int y) { return texture->pixels[(std::size_t(y) * 1024 + x) * 4 + 1]; };
    // The margin is ceil(1024 × 0.025) = 26 pixels on each side: outside, height 1 and no coverage.
    for (int at : {0, 10, 25, 998, 1023}) {
        // With 26 pixels of margin the square covers 26 to 997, so 25 and 998 are the nearest
        // pixels outside it.
        EXPECT_EQ(red(at, 512), 65535) << at;
        EXPECT_EQ(green(at, 512), 0) << at;
    }
    EXPECT_EQ(green(512, 512), 65535);
    // The dome falls from the rim to a floor that the middle lies on (within 1 %).
    EXPECT_LT(red(512, 512), 2000);
    // 655 is 1 % of 65535: no pixel of the middle row may lie deeper than the centre by more than
    // that.
    for (int x = 26; x < 1024 - 26; ++x) ASSERT_GE(red(x, 512) + 655, red(512, 512)) << x;
    EXPECT_GT(red(27, 512), red(40, 512));
    EXPECT_GT(red(40, 512), red(60, 512));
    EXPECT_GT(red(60, 512), red(512, 512) + 1000);
    // Column 996 mirrors column 27, and here the two must match exactly.
    EXPECT_EQ(red(27, 512), red(1023 - 27, 512));
}

TEST(GemTexturePixelsFromImage, AnImageWithNothingOpaqueIsRimEverywhere) {
    QImage clear(40, 20, QImage::Format_ARGB32_Premultiplied);
    clear.fill(Qt::transparent);
    const auto texture = buildGemTexturePixels(clear);
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->width, 2048u);
    EXPECT_EQ(texture->height, 1024u);
    // Samples every 997th pixel. The step is a multiple of 4, so i always lands on a first
    // channel, and as 997 does not divide the row width of 2048 the samples fall in changing
    // columns.
    for (std::size_t i = 0; i < texture->pixels.size(); i += 4 * 997) {
        EXPECT_EQ(texture->pixels[i], 65535);
        EXPECT_EQ(texture->pixels[i + 1], 0);
        EXPECT_EQ(texture->pixels[i + 2], 65535);
    }
    // Checks the mask and the solve directly at a small size, so a failure here separates them
    // from the packing of channels.
    const auto mask = gemAlphaMask(clear, 20, 10);
    ASSERT_TRUE(mask);
    EXPECT_EQ(gemMembraneSolve(*mask, 20, 10), std::vector<std::uint8_t>(200, 255));
}

TEST(GemTextureChannels, PackHeightCoverageAndBothBlursClamped) {
    // 1 × 1: the blurs of one pixel are the pixel itself.
    const std::uint8_t deepest[] = {0}, coverage[] = {255}, none[] = {0};
    // The channels are height, coverage, blurred height and blurred coverage. In the second check
    // the dome value is still 0, but without coverage the height becomes 1, and its blur follows.
    EXPECT_EQ(gemTextureChannels(deepest, coverage, 1, 1).pixels, (std::vector<std::uint16_t>{0, 65535, 0, 65535}));
    EXPECT_EQ(gemTextureChannels(deepest, none, 1, 1).pixels, (std::vector<std::uint16_t>{65535, 0, 65535, 0}));
    // Scaled to 16 bits and truncated: 51 / 255 = 0.2 gives 13107 (65535 / 5).
    const std::uint8_t fifth[] = {51};
    EXPECT_EQ(gemTextureChannels(fifth, coverage, 1, 1).pixels[0], 13107);
    // Two pixels, one inside: the light blur of coverage spreads a quarter to the other.
    const std::uint8_t pair[] = {0, 0}, half[] = {255, 0};
    // The first pixel's left tap falls off the edge and reads the pixel itself, giving 3/4; the
    // second pixel gets only its left tap, 1/4. Truncation shows in both: 0.75 · 65535 = 49151.25
    // and 0.25 · 65535 = 16383.75, which rounding would make 16384.
    const auto spread = gemTextureChannels(pair, half, 2, 1).pixels;
    EXPECT_EQ(spread[3], 49151);  // (1·1 + 2·1 + 1·0) / 4 = 0.75
    EXPECT_EQ(spread[7], 16383);  // 0.25
    EXPECT_EQ(spread[4], 65535);  // outside: height 1
}

TEST(GemTexFile, WritesTheHeaderAndStoredBlocksAndReadsThemBack) {
    // One pixel is four 16-bit samples, 8 bytes. The two bytes of each sample differ, so a swapped
    // byte order would show: 0x0203 must be written as 03 02.
    const GemTexturePixels texture{1, 1, {1, 0x0203, 0xfffe, 0x8000}};
    const auto bytes = encodeGemTex(texture);
    const auto expected = bytesOf(
        {"TMEG", le32(1), le32(1), "bvx-", le32(8), std::string("\x01\x00\x03\x02\xfe\xff\x00\x80", 8), "bvx$"});
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(decodeGemTex(bytes), texture);
    // Several stored blocks make one payload.
    const auto split = bytesOf({"TMEG", le32(1), le32(1), "bvx-", le32(3), std::string("\x01\x00\x03", 3), "bvx-",
                                le32(5), std::string("\x02\xfe\xff\x00\x80", 5), "bvx$"});
    // The cut falls inside the second sample, so the blocks must be joined as bytes before samples
    // are formed.
    EXPECT_EQ(decodeGemTex(split), texture);
}

TEST(GemTexFile, RefusesEveryMalformedFile) {
    const std::string pixel("\x01\x00\x03\x02\xfe\xff\x00\x80", 8);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
    };
    // Each entry departs from the valid 1 × 1 file above. The zero sizes come with an empty
    // payload that fits them, so the length alone gives no reason to refuse. 4097 × 4096 is one
    // column above the limit, 2 × 1 needs 16 bytes but gets 8, and the extra block brings the
    // payload to 9 bytes where 8 are due.
    const Case cases[] = {
        {"wrong magic", bytesOf({"GEMT", le32(1), le32(1), "bvx-", le32(8), pixel, "bvx$"})},
        {"12 bytes", bytesOf({"TMEG", le32(1), le32(1)})},
        {"zero width", bytesOf({"TMEG", le32(0), le32(1), "bvx-", le32(0), "bvx$"})},
        {"zero height", bytesOf({"TMEG", le32(1), le32(0), "bvx-", le32(0), "bvx$"})},
        {"above 16,777,216 pixels", bytesOf({"TMEG", le32(4097), le32(4096), "bvx-", le32(8), pixel, "bvx$"})},
        {"payload shorter than the size", bytesOf({"TMEG", le32(2), le32(1), "bvx-", le32(8), pixel, "bvx$"})},
        {"payload longer than the size",
         bytesOf({"TMEG", le32(1), le32(1), "bvx-", le32(8), pixel, "bvx-", le32(1), "x", "bvx$"})},
        {"a compressed block", bytesOf({"TMEG", le32(1), le32(1), "bvx2", le32(8), pixel, "bvx$"})},
        {"a block of the other coder", bytesOf({"TMEG", le32(1), le32(1), "bvxn", le32(8), pixel, "bvx$"})},
        {"no end marker", bytesOf({"TMEG", le32(1), le32(1), "bvx-", le32(8), pixel})},
        {"a block longer than the file", bytesOf({"TMEG", le32(1), le32(1), "bvx-", le32(800), pixel, "bvx$"})},
        {"a cut block header", bytesOf({"TMEG", le32(1), le32(1), "bvx-", std::string("\x08", 1)})},
    };
    for (const Case& c : cases) EXPECT_FALSE(decodeGemTex(c.file)) << c.what;
    // A stream whose block claims bytes it does not have.
    EXPECT_FALSE(decodeStoredBlocks(bytesOf({"bvx-", le32(2)})));
}

TEST(GemTexFile, TheCommittedResourceIsWhatTheLogoBuilds) {
    QFile file(Paths::resourcesDir() + "/onboarding/GemSmokePlix.gemtex");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const auto prepared =
        decodeGemTex({reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())});
    ASSERT_TRUE(prepared);
    // Builds the texture again from the logo at the default size. The comparison below is exact,
    // so any change to the build's result also needs a newly written resource.
    const auto built = buildGemTexturePixels(svgLogoImage(Paths::resourcesDir() + "/onboarding/PlixIcon.svg"));
    ASSERT_TRUE(built);
    // Sizes are compared on their own first, so a size mismatch is reported as numbers and not
    // just as unequal textures.
    EXPECT_EQ(prepared->width, built->width);
    EXPECT_EQ(prepared->height, built->height);
    EXPECT_TRUE(*prepared == *built) << "run plix-make-gemtex again after changing the logo";
    // A resource that does not read falls back to the image.
    QImage square(16, 16, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::black);
    // A name without a resource makes the loader build from the given image, and the 16 × 16
    // square comes out 1024 wide.
    const auto fallback = loadGemTexturePixels(QStringLiteral("NoSuchTexture"), square);
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->width, 1024u);
    // With a readable resource the same square is ignored and the prepared pixels come back.
    EXPECT_TRUE(*loadGemTexturePixels(QStringLiteral("GemSmokePlix"), square) == *prepared);
}

}  // namespace
}  // namespace plix

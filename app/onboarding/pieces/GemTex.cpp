/*
 * Turns a gem texture into bytes and back, and does the arithmetic that makes a texture from a
 * silhouette. Decoding goes over the block stream twice, first to check and measure, then to copy.
 * For a computed texture, the dome is solved on a small mask, and the full-size dome and coverage
 * are then blurred and packed into 16-bit channels. The functions share no state, so the order is
 * set by the data alone: sizes, dome, channels.
 */
#include "app/onboarding/pieces/GemTex.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace plix {

namespace {

constexpr std::uint8_t magic[4] = {'T', 'M', 'E', 'G'};
constexpr std::uint8_t storedBlock[4] = {'b', 'v', 'x', '-'};
constexpr std::uint8_t endOfStream[4] = {'b', 'v', 'x', '$'};

// Built byte by byte, so neither the host's byte order nor the pointer's alignment matters: 00 04
// 00 00 gives 1024. The caller must have checked that four bytes remain.
std::uint32_t readLE32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

void appendLE32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(std::uint8_t(v >> shift));
}

// Calls `block` with the payload of each stored block in turn; false for a stream that is anything but stored blocks
// and the end marker. A block never claims more than the stream still holds, so what it hands on is bounded by the
// input.
template <typename Block>
bool walkStoredBlocks(std::span<const std::uint8_t> stream, Block&& block) {
    std::size_t at = 0;
    while (true) {
        // at never passes the end of the stream, so this subtraction cannot wrap around. Each
        // round moves on by at least the 8 header bytes, so even zero-length blocks cannot keep
        // the loop going.
        if (stream.size() - at < 4) return false;
        const std::uint8_t* header = stream.data() + at;
        if (std::memcmp(header, endOfStream, 4) == 0) return true;
        if (std::memcmp(header, storedBlock, 4) != 0 || stream.size() - at < 8) return false;
        const std::uint32_t length = readLE32(header + 4);
        at += 8;
        // Compared with what is left rather than as at + length, a sum that could overflow where
        // size_t has 32 bits.
        if (length > stream.size() - at) return false;
        // The block is handed on before the rest of the stream has been checked, so a caller must
        // drop or ignore what it gathered when the walk ends in false.
        block(stream.subspan(at, length));
        at += length;
    }
}

}  // namespace

long gemNearest(double x) { return std::lround(x); }

std::optional<std::vector<std::uint8_t>> decodeStoredBlocks(std::span<const std::uint8_t> stream) {
    std::vector<std::uint8_t> out;
    // The payload is smaller than the stream by its headers and end marker, so this one allocation
    // is enough.
    out.reserve(stream.size());
    if (!walkStoredBlocks(
            stream, [&](std::span<const std::uint8_t> block) { out.insert(out.end(), block.begin(), block.end()); }))
        return std::nullopt;
    return out;
}

std::optional<GemTexturePixels> decodeGemTex(std::span<const std::uint8_t> file) {
    // Twelve bytes of header and at least one of stream.
    if (file.size() < 13 || std::memcmp(file.data(), magic, 4) != 0) return std::nullopt;
    const std::uint32_t width = readLE32(file.data() + 4), height = readLE32(file.data() + 8);
    // Multiplied in 64 bits, because two 32-bit sides could wrap to a small product and pass the
    // limit.
    if (width == 0 || height == 0 || std::uint64_t(width) * height > gemTexMaxPixels) return std::nullopt;
    // Checked and measured first, then copied once straight into the pixels: the texture is megabytes.
    const std::span<const std::uint8_t> stream = file.subspan(12);
    std::uint64_t total = 0;
    // Each pixel takes 8 bytes, four channels of two, so a 2 × 1 texture must carry exactly 16.
    // The equality also guarantees that the copy below fills the vector and never runs past it.
    if (!walkStoredBlocks(stream, [&](std::span<const std::uint8_t> block) { total += block.size(); }) ||
        total != std::uint64_t(width) * height * 8)
        return std::nullopt;
    GemTexturePixels texture{width, height, std::vector<std::uint16_t>(total / 2)};
    auto* bytes = reinterpret_cast<std::uint8_t*>(texture.pixels.data());
    std::size_t at = 0;
    // The result can be ignored: the same bytes passed the same walk above.
    walkStoredBlocks(stream, [&](std::span<const std::uint8_t> block) {
        std::memcpy(bytes + at, block.data(), block.size());
        at += block.size();
    });
    if constexpr (std::endian::native != std::endian::little) {
        for (std::size_t i = 0; i < texture.pixels.size(); ++i)
            texture.pixels[i] = std::uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    return texture;
}

std::vector<std::uint8_t> encodeGemTex(const GemTexturePixels& texture) {
    std::vector<std::uint8_t> out(magic, magic + 4);
    appendLE32(out, texture.width);
    appendLE32(out, texture.height);
    // Stored blocks of at most 16 MiB each, then the end marker.
    constexpr std::size_t blockBytes = std::size_t(1) << 24;
    std::vector<std::uint8_t> raw;
    raw.reserve(texture.pixels.size() * 2);
    // The low byte goes first on every host, which is the order the decoder expects.
    for (std::uint16_t v : texture.pixels) {
        raw.push_back(std::uint8_t(v));
        raw.push_back(std::uint8_t(v >> 8));
    }
    for (std::size_t at = 0; at < raw.size(); at += blockBytes) {
        const std::size_t length = std::min(blockBytes, raw.size() - at);
        out.insert(out.end(), storedBlock, storedBlock + 4);
        appendLE32(out, std::uint32_t(length));
        out.insert(out.end(), raw.begin() + at, raw.begin() + at + length);
    }
    out.insert(out.end(), endOfStream, endOfStream + 4);
    return out;
}

// Relaxes a membrane that is pushed up evenly inside the mask and held at 0 elsewhere, then
// inverts it so that the highest point becomes 0. The sweep count is fixed, so the work depends
// only on the size, not on how far the values have settled.
std::vector<std::uint8_t> gemMembraneSolve(std::span<const std::uint8_t> mask, int width, int height) {
    const std::size_t count = std::size_t(width) * height;
    auto inside = [&](int x, int y) { return mask[std::size_t(y) * width + x] != 0; };
    std::vector<std::uint32_t> even, odd;
    // The outermost pixels are left out, so the neighbour lookups here and in the sweeps stay
    // inside the arrays.
    for (int y = 1; y + 1 < height; ++y)
        for (int x = 1; x + 1 < width; ++x) {
            bool interior = true;
            for (int dy = -1; dy <= 1 && interior; ++dy)
                for (int dx = -1; dx <= 1 && interior; ++dx) interior = inside(x + dx, y + dy);
            // A pixel's four direct neighbours all have the other parity. Each half sweep
            // therefore reads only values it does not write, and the order within a list cannot
            // change the result.
            if (interior) ((x + y) % 2 == 0 ? even : odd).push_back(std::uint32_t(y) * width + x);
        }
    std::vector<float> value(count, 0.0f);
    for (int sweep = 0; sweep < 32; ++sweep)
        for (const auto* list : {&even, &odd})
            for (std::uint32_t i : *list) {
                const float s = value[i + 1] + value[i - 1] + value[i - width] + value[i + width];
                // Over-relaxation: 1.9 times the new average less 0.9 times the old value, which
                // settles faster than the plain average. The first pixel visited has only zeros
                // around it and becomes 0.01 × 0.25 × 1.9 = 0.00475.
                value[i] = ((s + 0.01f) * 0.25f) * 1.9f + value[i] * -0.9f;
            }
    float peak = 0;
    for (const auto* list : {&even, &odd})
        for (std::uint32_t i : *list) peak = std::max(peak, value[i]);
    // A mask with no interior has a peak of 0; this floor avoids 0 / 0 and leaves its dome at 255
    // throughout.
    peak = std::max(peak, std::numeric_limits<float>::min());
    std::vector<std::uint8_t> dome(count, 255);
    for (std::size_t i = 0; i < count; ++i)
        if (mask[i] != 0) dome[i] = std::uint8_t(std::clamp(gemNearest((1.0f - value[i] / peak) * 255.0f), 0L, 255L));
    return dome;
}

// Blurs along the rows, then blurs that result down the columns. Taps past an edge repeat the edge
// pixel, and dividing by the kernel's sum keeps a constant area constant, so that sum must not be
// 0. Nine taps at spacing 10 reach 40 pixels to each side.
std::vector<float> gemSeparableBlur(std::span<const float> values, int width, int height, int spacing,
                                    std::span<const float> kernel) {
    const int taps = int(kernel.size()), half = taps / 2;
    float total = 0;
    for (float k : kernel) total += k;
    std::vector<float> rows(values.size()), out(values.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float sum = 0;
            for (int k = 0; k < taps; ++k)
                sum += kernel[k] * values[std::size_t(y) * width + std::clamp(x + (k - half) * spacing, 0, width - 1)];
            rows[std::size_t(y) * width + x] = sum / total;
        }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float sum = 0;
            for (int k = 0; k < taps; ++k)
                sum += kernel[k] * rows[std::size_t(std::clamp(y + (k - half) * spacing, 0, height - 1)) * width + x];
            out[std::size_t(y) * width + x] = sum / total;
        }
    return out;
}

// The short side is kept and the long one follows: aspect 2 gives 2048 × 1024 and aspect 0.5 gives
// 1024 × 2048. The aspect must be above 0.
std::pair<int, int> gemTextureSize(double aspect, int shortSide) {
    if (aspect >= 1) return {int(gemNearest(aspect * shortSide)), shortSide};
    return {shortSide, int(gemNearest(shortSide / aspect))};
}

// For 2048 × 1024 the factor is 0.5 and the result 1024 × 512. Both sides must be above 0.
std::pair<int, int> gemSolveSize(int width, int height) {
    const double f = 512.0 / std::min(width, height);
    return {int(gemNearest(f * width)), int(gemNearest(f * height))};
}

GemTexturePixels gemTextureChannels(std::span<const std::uint8_t> dome, std::span<const std::uint8_t> coverage,
                                    int width, int height) {
    const std::size_t count = std::size_t(width) * height;
    std::vector<float> heights(count), coverages(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Uncovered pixels are put at rim height whatever the upscaled dome holds there.
        heights[i] = coverage[i] != 0 ? dome[i] / 255.0f : 1.0f;
        coverages[i] = coverage[i] / 255.0f;
    }
    static constexpr float wideKernel[] = {1, 8, 28, 56, 70, 56, 28, 8, 1};
    static constexpr float lightKernel[] = {1, 2, 1};
    const std::vector<float> wide = gemSeparableBlur(heights, width, height, 10, wideKernel);
    const std::vector<float> light = gemSeparableBlur(coverages, width, height, 1, lightKernel);
    GemTexturePixels texture{std::uint32_t(width), std::uint32_t(height), std::vector<std::uint16_t>(count * 4)};
    auto channel = [](float v) { return std::uint16_t(v * 65535.0f); };
    for (std::size_t i = 0; i < count; ++i) {
        texture.pixels[4 * i] = channel(heights[i]);
        texture.pixels[4 * i + 1] = channel(coverages[i]);
        // Rounding in the blur can end just above 1, which would no longer fit 16 bits after
        // scaling.
        texture.pixels[4 * i + 2] = channel(std::min(wide[i], 1.0f));
        texture.pixels[4 * i + 3] = channel(std::min(light[i], 1.0f));
    }
    return texture;
}

}  // namespace plix

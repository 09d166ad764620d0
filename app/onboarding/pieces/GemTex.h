#pragma once
// The gem texture's pure parts: the prepared "gemtex" file, the dome solve over a coverage mask, the separable
// blurs and the packing of the four channels. Plain C++ so that the file reader can be fuzzed on its own.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace plix {

// W × H pixels of four 16-bit channels (height, coverage, wide blur of height, light blur of coverage), rows from
// the top.
struct GemTexturePixels {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint16_t> pixels;
    friend bool operator==(const GemTexturePixels&, const GemTexturePixels&) = default;
};

inline constexpr std::uint64_t gemTexMaxPixels = 16'777'216;

// The integer nearest to x, halves away from zero.
long gemNearest(double x);

// The prepared resource: "TMEG", width, height (little-endian), then the pixels as a compressed stream. Debian
// has no decoder of that compression, so ours reads the one block kind our tool writes, stored (uncompressed)
// blocks, and refuses every other block; any failed check gives nothing.
std::optional<GemTexturePixels> decodeGemTex(std::span<const std::uint8_t> file);
std::vector<std::uint8_t> encodeGemTex(const GemTexturePixels& texture);
// The payload of a stream made of stored blocks and its end marker; nothing for any other block or a short stream.
std::optional<std::vector<std::uint8_t>> decodeStoredBlocks(std::span<const std::uint8_t> stream);

// 255 outside the mask, the dome value (0 deepest, 255 at the rim) inside.
std::vector<std::uint8_t> gemMembraneSolve(std::span<const std::uint8_t> mask, int width, int height);
std::vector<float> gemSeparableBlur(std::span<const float> values, int width, int height, int spacing,
                                    std::span<const float> kernel);

// The texture's size for an image of this aspect at the short side, and the solve's size for it (512 short).
std::pair<int, int> gemTextureSize(double aspect, int shortSide = 1024);
std::pair<int, int> gemSolveSize(int width, int height);

// The four channels from the upscaled dome and the full-size coverage mask.
GemTexturePixels gemTextureChannels(std::span<const std::uint8_t> dome, std::span<const std::uint8_t> coverage,
                                    int width, int height);

}  // namespace plix

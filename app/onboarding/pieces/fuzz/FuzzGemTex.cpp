// The gem texture reader on arbitrary bytes: no crash, no read past the input, and an accepted file written again
// reads back the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "app/onboarding/pieces/GemTex.h"

using namespace plix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto texture = decodeGemTex({data, size});
    if (!texture) return 0;
    if (texture->pixels.size() != std::size_t(texture->width) * texture->height * 4) {
        std::fprintf(stderr, "accepted a file whose pixels do not fill its size\n");
        std::abort();
    }
    const auto again = decodeGemTex(encodeGemTex(*texture));
    if (!again || !(*again == *texture)) {
        std::fprintf(stderr, "a written texture does not read back\n");
        std::abort();
    }
    return 0;
}

// Both JSON readers on arbitrary bytes: no crash, and what JSONDecode accepts encodes and reads back equal.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tunnel/php/core/Json.h"

using namespace ravlin::php;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)JSONDecodeAssoc(text);
    auto value = JSONDecode(text);
    if (!value) return 0;
    for (unsigned flags : {0u, 31u}) {
        auto encoded = JSONEncode(*value, flags);
        if (!encoded) {
            std::fprintf(stderr, "decoded value does not encode: %s\n", describe(encoded.error()).c_str());
            std::abort();
        }
        // One trip may turn integral floats (1.0, -0.0) into integers; after that the text is stable.
        auto again = JSONDecode(*encoded);
        auto stable = again ? JSONEncode(*again, flags) : decltype(encoded)();
        auto third = stable ? JSONDecode(*stable) : decltype(again)();
        if (!third || JSONEncode(*third, flags) != stable) {
            std::fprintf(stderr, "round trip is not stable: %s\n", encoded->c_str());
            std::abort();
        }
    }
    return 0;
}

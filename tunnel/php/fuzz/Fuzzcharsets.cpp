// Every decoder on arbitrary bytes (the first byte picks the character set, the rest is the input): no read past
// the input and, for the sets that give text, valid UTF-8 out; detection among a few candidates picks one of them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tunnel/php/core/Utf8.h"
#include "tunnel/php/multipart/Encoding.h"

using namespace ravlin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    auto all = multipart::encodings();
    const auto& e = all[data[0] % all.size()];
    std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string out = multipart::convertFrom(e, input);
    bool bytes = e.name == "BASE64" || e.name == "UUENCODE" || e.name == "Quoted-Printable";
    if (!bytes && !php::isValidUtf8ButSurrogates(out)) {
        std::fprintf(stderr, "%.*s gave invalid UTF-8\n", static_cast<int>(e.name.size()), e.name.data());
        std::abort();
    }
    const multipart::encoding* candidates[] = {&e, &all[(data[0] / all.size() + 7) % all.size()],
                                               multipart::lookupEncoding("UTF-8")};
    const auto* guess = multipart::guessEncoding(input, candidates);
    if (guess != candidates[0] && guess != candidates[1] && guess != candidates[2]) std::abort();
    return 0;
}

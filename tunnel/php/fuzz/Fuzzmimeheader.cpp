// MIME header words on arbitrary values: no crash and valid UTF-8 out; an encoding list either parses or fails
// with a ValueError.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tunnel/php/core/Utf8.h"
#include "tunnel/php/multipart/Encoding.h"
#include "tunnel/php/multipart/MimeHeader.h"

using namespace ravlin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!php::isValidUtf8ButSurrogates(multipart::decodeMimeHeader(text))) {
        std::fprintf(stderr, "invalid UTF-8 out\n");
        std::abort();
    }
    auto converted = multipart::convertToUTF8(text, text.substr(0, std::min<std::size_t>(size, 40)));
    if (!converted && converted.error().Class != "ValueError") std::abort();
    return 0;
}

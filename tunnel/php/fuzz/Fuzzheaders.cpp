// Header blocks on arbitrary bytes through every kind of the typed collection (structured values, cookies,
// dates, locations): no crash and no unbounded work, and a collection that renders reads back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tunnel/php/laminas/Cookies.h"
#include "tunnel/php/laminas/DateParser.h"
#include "tunnel/php/laminas/StructuredHeaders.h"

using namespace ravlin;

namespace {
std::int64_t fixedClock() { return 1715780730; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 8192) return 0;
    laminas::setDateClock(&fixedClock);
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto headers = laminas::headersFromString(text);
    if (headers) {
        (void)headers->Get("Set-Cookie");
        (void)headers->Get("Content-Type");
        if (auto rendered = headers->String()) {
            auto again = laminas::headersFromString(*rendered);
            if (!again) {
                std::fprintf(stderr, "a rendered collection does not read back: %s\n", again.error().text().c_str());
                std::abort();
            }
        }
    }
    // The value alone under every structured name.
    for (std::string_view name :
         {"Cookie", "Set-Cookie", "Cache-Control", "Accept", "Content-Type", "Content-Security-Policy", "Allow", "Age",
          "Date", "Retry-After", "Location", "Origin"}) {
        auto one = laminas::headersFromString(std::string(name) + ": " + std::string(text.substr(0, 512)));
        if (one) (void)one->All();
    }
    (void)laminas::matchQuotedList(text, ',');
    (void)laminas::splitCookies(text);
    return 0;
}

// Raw logged requests and responses on arbitrary bytes: parsing, header arrays, request-id refresh, rendering and
// body decoding never crash, and decoded bodies stay within the limit.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tunnel/php/laminas/DateParser.h"
#include "tunnel/php/laminas/LoggedMessage.h"

using namespace ravlin;

namespace {
std::int64_t fixedClock() { return 1715780730; }
constexpr std::size_t limit = 64 * 1024;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 16384) return 0;
    laminas::setDateClock(&fixedClock);
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto request = laminas::RequestFromString(text)) {
        (void)laminas::RequestHeaders(*request);
        (void)request->Query();
        (void)laminas::RefreshID(*request, "fuzz");
        (void)request->String();
    }
    if (auto response = laminas::ResponseFromString(text)) {
        if (auto body = response->Body(limit); body && body->size() > limit && body->size() > size) {
            std::fprintf(stderr, "decoded body passes the limit\n");
            std::abort();
        }
        (void)response->String();
    }
    return 0;
}

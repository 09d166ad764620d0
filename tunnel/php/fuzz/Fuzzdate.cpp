// The date parser on arbitrary bytes: no crash, no undefined arithmetic, and whatever parses can be written
// back as an HTTP date.
#include <cstdint>
#include <string_view>

#include "tunnel/php/laminas/DateParser.h"

using namespace ravlin;

namespace {
std::int64_t fixedClock() { return 1715780730; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    laminas::setDateClock(&fixedClock);
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto t = laminas::strtotime(text)) (void)laminas::httpDate(*t);
    (void)laminas::DateTimeUTC(text);
    (void)laminas::dateTimeGMT(text);
    return 0;
}

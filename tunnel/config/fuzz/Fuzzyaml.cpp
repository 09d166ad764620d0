// The YAML reader on arbitrary bytes: no crash, no unbounded work or memory, every error has a message and a sane
// line, and a parsed value converts to PHP values.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tunnel/config/yaml/Yaml.h"

using namespace ravlin;

namespace {

// Values reachable once aliases are expanded, stopping at the bound; shared arrays are counted where they occur.
std::size_t size(const yaml::Value& v, std::size_t bound) {
    if (v.isTagged()) return size(v.asTagged()->value, bound);
    if (!v.isArray()) return 1;
    std::size_t total = 1;
    for (const auto& k : v.asArray()->keys) {
        total += size(v.asArray()->values.at(k), bound - total);
        if (total >= bound) return bound;
    }
    return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t n) {
    std::string_view text(reinterpret_cast<const char*>(data), n);
    auto v = yaml::Parse(text);
    if (!v) {
        // A nested block that follows its embedded lines counts from where they end, so a line may lie past the
        // document's end; it is never negative and only parse errors carry one.
        if (v.error().Line < 0 || (v.error().Line > 0 && v.error().type != yaml::Error::Type::ParseException)) {
            std::fprintf(stderr, "bad error line %d\n", v.error().Line);
            std::abort();
        }
        if (v.error().Message.empty()) {
            std::fprintf(stderr, "error without a message\n");
            std::abort();
        }
        return 0;
    }
    // Converting copies aliased arrays, so only documents of bounded expanded size are converted.
    if (size(*v, 100000) < 100000) (void)yaml::toPhp(*v);
    return 0;
}

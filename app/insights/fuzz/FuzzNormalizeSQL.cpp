// The SQL normaliser on arbitrary bytes: no crash, valid UTF-8 out, never longer than it can be, and a normalised
// text is a fixed point of whitespace collapsing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/insights/InsightsText.h"
#include "app/insights/QueryShape.h"

using namespace plix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view sql(reinterpret_cast<const char*>(data), size);
    const std::string normalized = normalizeSQL(sql);
    if (validUtf8(normalized) != normalized) {
        std::fprintf(stderr, "the normalised text is not valid UTF-8\n");
        std::abort();
    }
    // Each replaced byte run shrinks or keeps its length; only "(?, …)" may grow a "(?,?)" and invalid bytes may
    // become three-byte replacements.
    if (normalized.size() > size * 3 + 8) std::abort();
    if (collapseWhitespace(normalized) != normalized) {
        std::fprintf(stderr, "whitespace collapsing is not idempotent\n");
        std::abort();
    }
    const QueryShapeInfo shape = makeQueryShapeInfo(normalized);
    if (shape.fingerprint != normalized || shape.verb.find(' ') != std::string::npos) std::abort();
    return 0;
}

/*
 * Declares the lookup tables that Str.cpp searches; each array has its element count beside it,
 * because an array declared without a bound carries no size.
 */
#pragma once
// The fixed tables of the slug helpers, generated into Tables.cpp by scripts/generate-slug-tables.php.
#include <cstddef>
#include <cstdint>

namespace ravlin::str {

// Both ends belong to the range. Lookups expect ranges ascending by lo.
struct Range {
    char32_t lo, hi;
};
struct LowerPair {
    char32_t upper, lower;
};
struct Transliteration {
    const char* key;
    const char* replacement;
};

extern const Range letterRanges[];
extern const std::size_t letterRangesSize;
extern const Range numberRanges[];
extern const std::size_t numberRangesSize;
extern const Range casedRanges[];
extern const std::size_t casedRangesSize;
extern const Range caseIgnorableRanges[];
extern const std::size_t caseIgnorableRangesSize;
extern const LowerPair lowerPairs[];
extern const std::size_t lowerPairsSize;
extern const Transliteration transliterations[];
extern const std::size_t transliterationsSize;

}  // namespace ravlin::str

#pragma once
#include <cstddef>
#include <cstdint>

// Unicode property tables, sorted inclusive code-point ranges (generated into UnicodeTables.cpp).
namespace ravlin::console::unicode {

struct CodeRange {
    char32_t first;
    char32_t last;
};

struct ValueRange {
    char32_t first;
    char32_t last;
    std::uint8_t value;
};

// A canonical decomposition: `second` is 0 for a singleton; `primary` marks a primary composite.
struct Decomposition {
    char32_t codePoint;
    char32_t first;
    char32_t second;
    bool primary;
};

// Grapheme_Cluster_Break values as stored in kGraphemeBreak (0 = Other).
enum GraphemeClass : std::uint8_t {
    GbOther,
    GbCR,
    GbLF,
    GbControl,
    GbExtend,
    GbZWJ,
    GbRegionalIndicator,
    GbPrepend,
    GbSpacingMark,
    GbL,
    GbV,
    GbT,
    GbLV,
    GbLVT,
};

// Indic_Conjunct_Break values as stored in kConjunctBreak (0 = None).
enum ConjunctClass : std::uint8_t { InCBNone, InCBConsonant, InCBExtend, InCBLinker };

extern const CodeRange kWide[];
extern const std::size_t kWideSize;
extern const CodeRange kZeroWidth[];
extern const std::size_t kZeroWidthSize;
extern const CodeRange kEmojiVariationBases[];
extern const std::size_t kEmojiVariationBasesSize;
extern const ValueRange kGraphemeBreak[];
extern const std::size_t kGraphemeBreakSize;
extern const CodeRange kExtendedPictographic[];
extern const std::size_t kExtendedPictographicSize;
extern const ValueRange kConjunctBreak[];
extern const std::size_t kConjunctBreakSize;
extern const ValueRange kCombiningClass[];
extern const std::size_t kCombiningClassSize;
extern const Decomposition kDecompositions[];
extern const std::size_t kDecompositionsSize;

}  // namespace ravlin::console::unicode

/*
 * Measures, cuts and normalizes UTF-8 text for terminal columns. Everything rests on mbDecode,
 * which takes one unit off the front of the text, and on binary searches in the Unicode range
 * tables. The mb functions count one or two columns per unit, while wcswidth also knows zero-width
 * characters and emoji selectors. The helper functions work on user-visible characters: they
 * compose the text with nfc, then split it with graphemeBounds, and fall back to counting bytes
 * when the text is not valid UTF-8. The only shared state is the pair of normalization maps, built
 * on first use.
 */
#include "tunnel/console/Width.h"

#include <algorithm>
#include <unordered_map>

#include "tunnel/console/UnicodeTables.h"

namespace ravlin::console {

using namespace unicode;

namespace {

// Binary search over the half-open index span [lo, hi). The table must be sorted and free of
// overlaps; both ends of a range belong to it.
template <typename R>
const R* findRange(const R* table, std::size_t size, char32_t cp) {
    std::size_t lo = 0, hi = size;
    while (lo < hi) {
        std::size_t mid = (lo + hi) / 2;
        if (cp < table[mid].first) {
            hi = mid;
        } else if (cp > table[mid].last) {
            lo = mid + 1;
        } else {
            return &table[mid];
        }
    }
    return nullptr;
}

bool inRanges(const CodeRange* table, std::size_t size, char32_t cp) { return findRange(table, size, cp) != nullptr; }

// A code point outside the table gets 0, which is also GbOther, InCBNone and the combining class
// of a starter.
std::uint8_t rangeValue(const ValueRange* table, std::size_t size, char32_t cp) {
    const ValueRange* r = findRange(table, size, cp);
    return r ? r->value : 0;
}

std::uint8_t combiningClass(char32_t cp) { return rangeValue(kCombiningClass, kCombiningClassSize, cp); }

struct NormalizationMaps {
    std::unordered_map<char32_t, const Decomposition*> decompositions;
    std::unordered_map<std::uint64_t, char32_t> compositions;
};

// Built once, on the first call. The stored pointers stay valid because the table has static
// storage.
const NormalizationMaps& normalizationMaps() {
    static const NormalizationMaps maps = [] {
        NormalizationMaps m;
        m.decompositions.reserve(kDecompositionsSize);
        for (std::size_t i = 0; i < kDecompositionsSize; ++i) {
            const Decomposition& d = kDecompositions[i];
            m.decompositions.emplace(d.codePoint, &d);
            // Both halves of a pair are packed into one 64-bit key, the first in the upper 32
            // bits; nfc must build its key the same way. Entries that are not primary can be
            // decomposed but are never composed again.
            if (d.primary) m.compositions.emplace((std::uint64_t(d.first) << 32) | d.second, d.codePoint);
        }
        return m;
    }();
    return maps;
}

constexpr char32_t kHangulBase = 0xAC00, kHangulLast = 0xD7A3;
constexpr char32_t kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;

std::u32string decodeAll(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    while (!text.empty()) {
        MbUnit u = mbDecode(text);
        out.push_back(u.codePoint);
        text.remove_prefix(u.length);
    }
    return out;
}

bool allAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool isControl(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

}  // namespace

// Picks the shortest form for the value. For example U+20AC takes three bytes: E2 from the top
// four bits, then 82 and AC from six bits each.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// For non-empty text the length is at least 1 even on failure, so loops that remove it from the
// front end. A bad unit covers the bytes accepted so far and leaves the offending byte for the
// next call: E2 82 41 gives an invalid unit of length 2, then "A".
MbUnit mbDecode(std::string_view text) {
    if (text.empty()) return {0xFFFD, 0, false};
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = b(0);
    if (lead < 0x80) return {lead, 1, true};
    if (lead < 0xC2 || lead > 0xF4) return {0xFFFD, 1, false};
    std::size_t need = lead <= 0xDF ? 1 : lead <= 0xEF ? 2 : 3;
    // Only the second byte has tighter limits. They reject overlong forms (after E0 and F0),
    // surrogates (after ED) and values above U+10FFFF (after F4).
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead == 0xE0)
        lo = 0xA0;
    else if (lead == 0xED)
        hi = 0x9F;
    else if (lead == 0xF0)
        lo = 0x90;
    else if (lead == 0xF4)
        hi = 0x8F;
    char32_t cp = need == 1 ? (lead & 0x1F) : need == 2 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t i = 1; i <= need; ++i) {
        if (i >= text.size()) return {0xFFFD, i, false};
        unsigned char c = b(i);
        unsigned char low = i == 1 ? lo : 0x80, high = i == 1 ? hi : 0xBF;
        if (c < low || c > high) return {0xFFFD, i, false};
        cp = (cp << 6) | (c & 0x3F);
    }
    return {cp, need + 1, true};
}

bool isValidUtf8(std::string_view text) {
    while (!text.empty()) {
        MbUnit u = mbDecode(text);
        if (!u.valid) return false;
        text.remove_prefix(u.length);
    }
    return true;
}

namespace {
int mbUnitWidth(const MbUnit& u) { return u.valid && inRanges(kWide, kWideSize, u.codePoint) ? 2 : 1; }
}  // namespace

int mbStrwidth(std::string_view text) {
    int width = 0;
    while (!text.empty()) {
        MbUnit u = mbDecode(text);
        width += mbUnitWidth(u);
        text.remove_prefix(u.length);
    }
    return width;
}

std::optional<std::string> mbStrimwidth(std::string_view text, long width) {
    // A negative width counts back from the full width: -2 on a text of 5 columns keeps 3. If it
    // is still negative after that, there is no result.
    if (width < 0) width += mbStrwidth(text);
    if (width < 0) return std::nullopt;
    std::string out;
    long used = 0;
    while (!text.empty()) {
        MbUnit u = mbDecode(text);
        used += mbUnitWidth(u);
        // A wide character that would cross the limit is dropped whole, so the result can be one
        // column short of the width.
        if (used > width) break;
        if (u.valid)
            out.append(text.substr(0, u.length));
        else
            out += '?';
        text.remove_prefix(u.length);
    }
    return out;
}

// Counts each unbroken run of control characters once: "a\r\nb" gives the rest "ab" and one run.
// Invalid bytes decode to U+FFFD, which is no control character, so they are kept as they are.
ControlRuns removeControlRuns(std::string_view text) {
    ControlRuns result{{}, 0};
    bool inRun = false;
    while (!text.empty()) {
        MbUnit u = mbDecode(text);
        if (isControl(u.codePoint)) {
            if (!inRun) ++result.runs;
            inRun = true;
        } else {
            inRun = false;
            result.rest.append(text.substr(0, u.length));
        }
        text.remove_prefix(u.length);
    }
    return result;
}

int wcswidth(std::string_view text) {
    int width = 0;
    int lastWidth = 0;
    char32_t last = 0;
    while (!text.empty()) {
        MbUnit u = mbDecode(text);
        text.remove_prefix(u.length);
        char32_t cp = u.codePoint;
        // These take no column. The test must come before isControl, since NUL would otherwise
        // make the whole result -1.
        if (cp == 0 || cp == 0x034F || (cp >= 0x200B && cp <= 0x200F) || cp == 0x2028 || cp == 0x2029 ||
            (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2063)) {
            continue;
        }
        if (isControl(cp)) return -1;
        if (cp == 0xFE0F) {
            // The emoji selector widens a one-column base to two. Setting lastWidth to 2 keeps a
            // second selector from widening it again.
            if (lastWidth == 1 && inRanges(kEmojiVariationBases, kEmojiVariationBasesSize, last)) {
                width += 1;
                lastWidth = 2;
            }
            continue;
        }
        // Leaves last and lastWidth alone, so a selector after a combining mark still applies to
        // the base character.
        if (inRanges(kZeroWidth, kZeroWidthSize, cp)) continue;
        int w = inRanges(kWide, kWideSize, cp) ? 2 : 1;
        width += w;
        lastWidth = w;
        last = cp;
    }
    return width;
}

// With the control characters removed first, wcswidth cannot return -1 here.
int unicodeWidth(std::string_view text) { return wcswidth(removeControlRuns(text).rest); }

// Hangul syllables are split by arithmetic, with 28 trailing forms per vowel and 588 syllables per
// leading consonant. U+D55C has offset 10588, which gives 18, 0 and 4, so U+1112, U+1161 and
// U+11AB. Other characters recurse, because a part may itself have a decomposition.
void decompose(char32_t cp, std::u32string& out) {
    if (cp >= kHangulBase && cp <= kHangulLast) {
        char32_t s = cp - kHangulBase;
        out.push_back(kLBase + s / 588);
        out.push_back(kVBase + (s % 588) / 28);
        if (s % 28 != 0) out.push_back(kTBase + s % 28);
        return;
    }
    const auto& maps = normalizationMaps().decompositions;
    auto it = maps.find(cp);
    if (it == maps.end()) {
        out.push_back(cp);
        return;
    }
    decompose(it->second->first, out);
    if (it->second->second != 0) decompose(it->second->second, out);
}

std::string nfc(std::string_view text) {
    // ASCII is already in composed form, and invalid text is returned unchanged so that its bytes
    // survive.
    if (allAscii(text) || !isValidUtf8(text)) return std::string(text);
    std::u32string d;
    d.reserve(text.size());
    for (char32_t cp : decodeAll(text)) decompose(cp, d);

    // Canonical ordering: stable sort of each run of non-starters by combining class.
    for (std::size_t i = 0; i < d.size();) {
        if (combiningClass(d[i]) == 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < d.size() && combiningClass(d[j]) != 0) ++j;
        // Stability matters: marks of equal class keep their order, since swapping them would
        // change the text.
        std::stable_sort(d.begin() + i, d.begin() + j,
                         [](char32_t a, char32_t b) { return combiningClass(a) < combiningClass(b); });
        i = j;
    }

    const auto& pairs = normalizationMaps().compositions;
    std::u32string out;
    out.reserve(d.size());
    // Index in out of the character that later ones try to merge into. lastClass is the class of
    // the last character appended after it, or 0 if there is none.
    std::size_t starter = 0;
    int lastClass = 0;
    for (std::size_t i = 0; i < d.size(); ++i) {
        char32_t c = d[i];
        int cls = combiningClass(c);
        if (i == 0) {
            out.push_back(c);
            // 256 is above every 8-bit class, so when the text begins with a combining mark the
            // next character is blocked from merging with it.
            lastClass = cls != 0 ? 256 : 0;
            continue;
        }
        char32_t s = out[starter];
        char32_t composite = 0;
        if (s >= kLBase && s <= 0x1112 && c >= kVBase && c <= 0x1175) {
            composite = kHangulBase + (s - kLBase) * 588 + (c - kVBase) * 28;
        } else if (s >= kHangulBase && s <= kHangulLast && (s - kHangulBase) % 28 == 0 && c >= 0x11A8 && c <= 0x11C2) {
            composite = s + (c - kTBase);
        } else {
            auto it = pairs.find((std::uint64_t(s) << 32) | c);
            if (it != pairs.end()) composite = it->second;
        }
        // A mark is blocked when one of equal or higher class was kept between it and the starter.
        // A merged mark leaves lastClass unchanged: "a", U+0323, U+0302 becomes U+1EA1 and then
        // U+1EAD.
        bool blocked = lastClass != 0 && lastClass >= cls;
        if (composite != 0 && !blocked) {
            out[starter] = composite;
            continue;
        }
        out.push_back(c);
        lastClass = cls;
        if (cls == 0) starter = out.size() - 1;
    }
    std::string result;
    result.reserve(text.size());
    for (char32_t cp : out) appendUtf8(result, cp);
    return result;
}

// Returns the byte offset of each cluster start and finally the text size, so n clusters give n +
// 1 entries and an empty text gives just 0.
std::vector<std::size_t> graphemeBounds(std::string_view text) {
    std::vector<std::size_t> bounds;
    std::size_t pos = 0;
    std::uint8_t prev = GbOther;
    bool first = true;
    int emoji = 0;  // 1: pictographic (Extend*), 2: then ZWJ
    int conjunct = 0;  // 1: consonant (Extend*), 2: a linker followed
    int regional = 0;
    while (pos < text.size()) {
        MbUnit u = mbDecode(text.substr(pos));
        std::size_t len = u.length == 0 ? 1 : u.length;
        char32_t cp = u.codePoint;
        std::uint8_t gb = rangeValue(kGraphemeBreak, kGraphemeBreakSize, cp);
        std::uint8_t incb = rangeValue(kConjunctBreak, kConjunctBreakSize, cp);
        bool pictographic = inRanges(kExtendedPictographic, kExtendedPictographicSize, cp);

        // The first rule that applies decides, so the order of the branches matters: CR LF has to
        // be joined before the rule that breaks around controls.
        bool brk = true;
        if (first) {
            brk = true;
        } else if (prev == GbCR && gb == GbLF) {
            brk = false;
        } else if (prev == GbControl || prev == GbCR || prev == GbLF || gb == GbControl || gb == GbCR || gb == GbLF) {
            brk = true;
        } else if ((prev == GbL && (gb == GbL || gb == GbV || gb == GbLV || gb == GbLVT)) ||
                   ((prev == GbLV || prev == GbV) && (gb == GbV || gb == GbT)) ||
                   ((prev == GbLVT || prev == GbT) && gb == GbT)) {
            brk = false;
        } else if (gb == GbExtend || gb == GbZWJ || gb == GbSpacingMark) {
            brk = false;
        } else if (prev == GbPrepend) {
            brk = false;
        } else if (incb == InCBConsonant && conjunct == 2) {
            brk = false;
        } else if (pictographic && emoji == 2) {
            brk = false;
        } else if (gb == GbRegionalIndicator && regional % 2 == 1) {
            // Regional indicators join in pairs: four in a row break before the first and the
            // third, giving two flags.
            brk = false;
        }
        if (brk) bounds.push_back(pos);

        if (pictographic)
            emoji = 1;
        else if (gb == GbExtend && emoji == 1)
            emoji = 1;
        else if (gb == GbZWJ && emoji == 1)
            emoji = 2;
        else
            emoji = 0;

        // Extend characters keep the current state, so a linker still joins the next consonant
        // with such marks in between.
        if (incb == InCBConsonant)
            conjunct = 1;
        else if (incb == InCBLinker && conjunct != 0)
            conjunct = 2;
        else if (incb == InCBExtend && conjunct != 0) {
        } else
            conjunct = 0;

        regional = gb == GbRegionalIndicator ? regional + 1 : 0;
        prev = gb;
        first = false;
        pos += len;
    }
    bounds.push_back(text.size());
    return bounds;
}

// Each control run counts as one column: "a\r\nb" is 1 + 2 = 3.
int helperWidth(std::string_view text) {
    if (!isValidUtf8(text)) return int(text.size());
    ControlRuns c = removeControlRuns(text);
    return c.runs + unicodeWidth(nfc(c.rest));
}

int helperLength(std::string_view text) {
    if (!isValidUtf8(text)) return int(text.size());
    return int(graphemeBounds(nfc(text)).size()) - 1;
}

// Start and length count clusters, or bytes for invalid text, where b simply maps each index to
// itself. Valid text is cut from its composed form, so the result may differ in bytes from the
// input.
std::string helperSubstr(std::string_view text, std::size_t start, std::optional<long> length) {
    std::string s;
    std::vector<std::size_t> b;
    if (isValidUtf8(text)) {
        s = nfc(text);
        b = graphemeBounds(s);
    } else {
        s = std::string(text);
        b.resize(s.size() + 1);
        for (std::size_t i = 0; i <= s.size(); ++i) b[i] = i;
    }
    long n = long(b.size()) - 1;
    long from = long(start);
    if (from > n) return {};
    long end = n;
    // A negative length leaves that many off the end: with n = 5, -2 makes end 3.
    if (length) end = *length < 0 ? n + *length : std::min(from + *length, n);
    // Also catches an end below zero before it is used as an index.
    if (from >= end) return {};
    return s.substr(b[from], b[end] - b[from]);
}

int LastCharacterWidth(std::string_view text) {
    if (text.empty()) return 0;
    if (!isValidUtf8(text)) {
        auto last = static_cast<unsigned char>(text.back());
        // A stray high byte counts as one column without being decoded.
        if (last >= 0x80) return 1;
        return isControl(last) ? 0 : 1;
    }
    std::string s = nfc(text);
    std::vector<std::size_t> b = graphemeBounds(s);
    // Non-empty text has at least two bounds; the last is the text size, so the one before it
    // starts the final cluster.
    std::size_t from = b[b.size() - 2];
    return unicodeWidth(std::string_view(s).substr(from));
}

}  // namespace ravlin::console

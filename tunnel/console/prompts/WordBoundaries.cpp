/*
 * Finds the start of the word before the cursor, as a count of characters.
 * findWordStartBeforeCursor decodes the text, newWordChar classes each character from the property
 * table, and wordBoundaries decides for each gap whether a word breaks there. The answer is the
 * later of two positions: the last break and the start of the last run of letters and numbers. The
 * table has to be sorted by code point without overlaps, because it is searched by halving.
 */
#include "tunnel/console/prompts/WordBoundaries.h"

#include <algorithm>
#include <optional>

#include "tunnel/console/Width.h"

namespace ravlin::console::prompts {

namespace {

// These values are the low five bits of a table row's properties, so they cannot be renumbered
// without changing the table too.
enum : int {
    Other = 0,
    ALetter = 1,
    Format = 2,
    Katakana = 3,
    MidLetter = 4,
    MidNum = 5,
    Numeric = 6,
    ExtendNumLet = 7,
    CR = 8,
    Extend = 9,
    LF = 10,
    MidNumLet = 11,
    Newline = 12,
    RegionalIndicator = 13,
    HebrewLetter = 14,
    SingleQuote = 15,
    DoubleQuote = 16,
    ZWJ = 21,
    WSegSpace = 22
};

// An empty value means there is no neighbour. It matches none of these three tests, so a rule that
// needs a neighbour fails at the edge of the text.
bool ahLetter(std::optional<int> c) { return c && (*c == ALetter || *c == HebrewLetter); }
bool midNumLetQ(std::optional<int> c) { return c && (*c == MidNumLet || *c == SingleQuote); }
bool is(std::optional<int> c, int k) { return c && *c == k; }

}  // namespace

std::uint16_t charProperties(char32_t codePoint) {
    const WordPropertyRange* end = wordPropertyRanges + wordPropertyRangesSize;
    // Finds the first range that ends at or after the code point. If that range starts later, the
    // code point lies in a gap and gets 0, which is Other with no flags.
    const WordPropertyRange* row = std::lower_bound(wordPropertyRanges, end, codePoint,
                                                    [](const WordPropertyRange& r, char32_t c) { return r.last < c; });
    if (row == end || codePoint < row->first) return 0;
    return row->properties;
}

wordChar newWordChar(char32_t c) {
    std::uint16_t p = charProperties(c);
    int w = p & 0x1F;
    wordChar ch;
    ch.extPict = p & (1 << 5);
    bool han = p & (1 << 6);
    ch.kanaKanji = han || (p & (1 << 7)) || w == Katakana;
    ch.hangul = c >= 0xAC00 && c <= 0xD7A3;
    ch.letter = p & (1 << 10);
    ch.mark = p & (1 << 11);
    ch.number = p & (1 << 12);
    ch.ignorable = (w == Extend && !han) || w == Format || w == ZWJ;
    ch.lineBreak = w == CR || w == LF || w == Newline;
    ch.klass = w;
    if (w == Extend && han) ch.klass = Other;
    // The colon and its small and fullwidth forms do not join letters, so "a:b" breaks on both
    // sides of the colon.
    if (w == MidLetter && (c == 0x3A || c == 0xFE55 || c == 0xFF1A)) ch.klass = Other;
    // Kana, kanji and Hangul join through their own flags; left as ALetter they would also stick
    // to Latin letters beside them.
    if (w == ALetter && (ch.kanaKanji || ch.hangul)) ch.klass = Other;
    if ((p & (1 << 8)) && !ch.ignorable && !(p & (1 << 9))) ch.klass = ALetter;
    return ch;
}

// Entry i is the gap before character i, so there is one entry more than characters, and both ends
// count as breaks.
std::vector<bool> wordBoundaries(const std::vector<wordChar>& chars) {
    const int n = int(chars.size());
    std::vector<bool> out(std::size_t(n) + 1, false);
    out[0] = true;
    out[std::size_t(n)] = true;
    auto nextNonIgnorable = [&](int from) -> std::optional<int> {
        for (int j = from; j < n; ++j)
            if (!chars[std::size_t(j)].ignorable) return chars[std::size_t(j)].klass;
        return std::nullopt;
    };
    for (int i = 1; i < n; ++i) {
        const wordChar& prev = chars[std::size_t(i - 1)];
        const wordChar& cur = chars[std::size_t(i)];
        bool boundary = true;
        // The first rule that matches decides, so their order matters.
        auto decide = [&]() -> bool {
            // Must come before the line break test, which would split the pair.
            if (prev.klass == CR && cur.klass == LF) return false;
            if (prev.lineBreak || cur.lineBreak) return true;
            if (prev.klass == ZWJ && cur.extPict) return false;
            if (prev.klass == WSegSpace && cur.klass == WSegSpace) return false;
            // A mark or joiner stays with the character before it. After a line break the earlier
            // test has already split them.
            if (cur.ignorable) return false;
            if (prev.kanaKanji && cur.kanaKanji) return false;
            if (prev.hangul && cur.hangul) return false;
            // From here the rules look past ignorable characters: g and f are the last two real
            // characters before the gap, d and e the two after it. In "can't" the gap before the
            // quote is closed by g, d and e, and the gap before "t" by f, g and d.
            int p = i - 1;
            while (p >= 0 && chars[std::size_t(p)].ignorable) --p;
            if (p < 0 || chars[std::size_t(p)].lineBreak) return true;
            std::optional<int> g = chars[std::size_t(p)].klass, d = cur.klass;
            std::optional<int> e = nextNonIgnorable(i + 1);
            std::optional<int> f;
            int q = p - 1;
            while (q >= 0 && chars[std::size_t(q)].ignorable) --q;
            if (q >= 0 && !chars[std::size_t(q)].lineBreak) f = chars[std::size_t(q)].klass;
            if (ahLetter(g) && ahLetter(d)) return false;
            if (ahLetter(g) && (is(d, MidLetter) || midNumLetQ(d)) && ahLetter(e)) return false;
            if (ahLetter(f) && (is(g, MidLetter) || midNumLetQ(g)) && ahLetter(d)) return false;
            if (is(g, HebrewLetter) && is(d, SingleQuote)) return false;
            if (is(g, HebrewLetter) && is(d, DoubleQuote) && is(e, HebrewLetter)) return false;
            if (is(f, HebrewLetter) && is(g, DoubleQuote) && is(d, HebrewLetter)) return false;
            if (is(g, Numeric) && is(d, Numeric)) return false;
            if ((ahLetter(g) && is(d, Numeric)) || (is(g, Numeric) && ahLetter(d))) return false;
            if (is(f, Numeric) && (is(g, MidNum) || midNumLetQ(g)) && is(d, Numeric)) return false;
            if (is(g, Numeric) && (is(d, MidNum) || midNumLetQ(d)) && is(e, Numeric)) return false;
            if (is(g, Katakana) && is(d, Katakana)) return false;
            if ((ahLetter(g) || is(g, Numeric) || is(g, Katakana) || is(g, ExtendNumLet)) && is(d, ExtendNumLet))
                return false;
            if (is(g, ExtendNumLet) && (ahLetter(d) || is(d, Numeric) || is(d, Katakana))) return false;
            if (is(g, RegionalIndicator) && is(d, RegionalIndicator)) {
                // Flags are pairs of indicators. With four in a row, the gap before the second
                // sees one and holds, and the gap before the third sees two and breaks.
                int count = 0;
                for (int k = p; k >= 0; --k) {
                    const wordChar& c = chars[std::size_t(k)];
                    if (c.ignorable) continue;
                    if (c.lineBreak || c.klass != RegionalIndicator) break;
                    ++count;
                }
                return count % 2 == 0;
            }
            return true;
        };
        boundary = decide();
        out[std::size_t(i)] = boundary;
    }
    return out;
}

int findWordStartBeforeCursor(std::string_view text) {
    if (text.empty()) return 0;
    std::vector<wordChar> chars;
    while (!text.empty()) {
        auto unit = console::mbDecode(text);
        if (unit.valid) {
            chars.push_back(newWordChar(unit.codePoint));
            text.remove_prefix(unit.length);
        } else {
            // A bad byte counts as one character, so the result stays in step with character
            // positions.
            chars.push_back(newWordChar(0xFFFD));
            text.remove_prefix(1);
        }
    }
    const int n = int(chars.size());
    int s = 0;
    for (int i = 0; i < n;) {
        if (chars[std::size_t(i)].letter || chars[std::size_t(i)].number) {
            // A run goes on over letters (each with the marks that follow it) and numbers.
            int start = i;
            bool afterLetter = false;
            while (i < n) {
                const wordChar& c = chars[std::size_t(i)];
                if (c.letter) {
                    afterLetter = true;
                } else if (c.number) {
                    afterLetter = false;
                } else if (!(c.mark && afterLetter)) {
                    break;
                }
                ++i;
            }
            // Later runs overwrite this, so s ends as the start of the last run, or 0 if there is
            // none.
            s = start;
        } else {
            ++i;
        }
    }
    auto bounds = wordBoundaries(chars);
    int b = 0;
    // The search skips the break at the end of the text, which would delete nothing; entry 0 is
    // set, so it finds one.
    for (int i = n - 1; i >= 0; --i)
        if (bounds[std::size_t(i)]) {
            b = i;
            break;
        }
    // In "foo.bar" the dot joins the letters, so b is 0, but the last run starts at 4 and wins. In
    // "foo bar " the break before the last space gives 7 against 4.
    return std::max(b, s);
}

}  // namespace ravlin::console::prompts

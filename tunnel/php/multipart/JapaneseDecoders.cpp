// Decoders of the Japanese sets: Shift_JIS and code page 932, the EUC-JP family, the ISO-2022-JP family, JIS X 0213,
// and the mobile carriers' emoji sets built on them.
#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "tunnel/php/multipart/CharsetTables.h"
#include "tunnel/php/multipart/Decoders.h"
#include "tunnel/php/multipart/Grid.h"

namespace ravlin::multipart::decoders {

namespace {

using u8 = unsigned char;
namespace t = tables;

// The grid is addressed as row * 94 + cell, both counted from 0. JIS code 0x2422 is (0x24 - 0x21)
// * 94 + (0x22 - 0x21) = 283. Most functions below pass this index around, not the bytes.
const Grid& jisx0208() {
    static const Grid g{unpackGrid(t::kJISX0208)};
    return g;
}
const Grid& jisx0212() {
    static const Grid g{unpackGrid(t::kJISX0212)};
    return g;
}
// Holds a single row, so it is indexed from that row's start; necRow13At does the subtraction.
const Grid& necRow13() {
    static const Grid g{unpackGrid(t::kNECRow13)};
    return g;
}
const Grid& necSelectedIBM() {
    static const Grid g{unpackGrid(t::kNECSelectedIBM)};
    return g;
}
const Grid& ibmExtensions() {
    static const Grid g{unpackGrid(t::kIBMExtensions)};
    return g;
}
// Holds two-byte codes, not code points. Entry i belongs to entry i of ibmExtensions(), so the two
// grids must keep the same order.
const Grid& ibmExtensionCodes() {
    static const Grid g{unpackGrid(t::kIBMExtensionsEucJPWin)};
    return g;
}

// Plane 1 fills indexes 0 to 8835 (94 * 94 cells), and the used rows of plane 2 follow from 8836
// in the order given by jisx0213Plane2.
const Grid& jisx0213() {
    static const Grid g{unpackGrid(t::kJISX0213)};
    return g;
}

// Both are written, `first` before `second`, so a caller needs two free slots.
struct Pair {
    CodePoint first, second;
};

// JIS X 0213 codes that decode to a base character and a combining mark.
std::optional<Pair> jisx0213Combining(std::uint32_t jis) {
    static constexpr struct {
        std::uint16_t jis;
        std::uint16_t first, second;
    } table[] = {
        {0x2477, 0x304B, 0x309A}, {0x2478, 0x304D, 0x309A}, {0x2479, 0x304F, 0x309A}, {0x247A, 0x3051, 0x309A},
        {0x247B, 0x3053, 0x309A}, {0x2577, 0x30AB, 0x309A}, {0x2578, 0x30AD, 0x309A}, {0x2579, 0x30AF, 0x309A},
        {0x257A, 0x30B1, 0x309A}, {0x257B, 0x30B3, 0x309A}, {0x257C, 0x30BB, 0x309A}, {0x257D, 0x30C4, 0x309A},
        {0x257E, 0x30C8, 0x309A}, {0x2678, 0x31F7, 0x309A}, {0x2B44, 0x00E6, 0x0300}, {0x2B48, 0x0254, 0x0300},
        {0x2B49, 0x0254, 0x0301}, {0x2B4A, 0x028C, 0x0300}, {0x2B4B, 0x028C, 0x0301}, {0x2B4C, 0x0259, 0x0300},
        {0x2B4D, 0x0259, 0x0301}, {0x2B4E, 0x025A, 0x0300}, {0x2B4F, 0x025A, 0x0301}, {0x2B65, 0x02E9, 0x02E5},
        {0x2B66, 0x02E5, 0x02E9},
    };
    // The codes run from 0x2477 to 0x2B66, which are grid indexes 368 and 1009. sjis2004 calls
    // this only inside those bounds, so an entry outside them would need its range widened too.
    for (const auto& e : table)
        if (e.jis == jis) return Pair{e.first, e.second};
    return std::nullopt;
}

// A JIS X 0213 character above U+FFFF at a grid index of the combined table; 0 when none.
std::uint32_t jisx0213Ext(std::uint32_t grid) {
    // The binary search relies on the array being sorted by ascending grid index.
    const auto* first = t::kJISX0213Beyond;
    const auto* last = first + t::kJISX0213BeyondCount;
    const auto* it =
        std::lower_bound(first, last, grid, [](const t::JISX0213Beyond& e, std::uint32_t g) { return e.grid < g; });
    // Only the low part is stored, since all these characters lie from U+20000 up: a low value of
    // 0x000B stands for U+2000B.
    return it != last && it->grid == grid ? 0x20000u + it->low : 0;
}

std::uint32_t jisx0213At(std::uint32_t grid) {
    // The grid holds 16-bit values and can't express a character above U+FFFF, so a 0 there sends
    // the search on to the second table.
    if (std::uint32_t v = jisx0213()[grid]) return v;
    return jisx0213Ext(grid);
}

// Plane 2 of JIS X 0213 by 0-based row and cell; 0 when unassigned.
std::uint32_t jisx0213Plane2(std::uint32_t row, std::uint32_t cell) {
    // Gives each used row its position in the packed plane-2 part, or -1 for an unused row. The
    // order is that of the Shift_JIS leads, two rows to a lead: lead F0 covers rows 0 and 7, hence
    // places 0 and 1. This lets sjis2004 use the index from sjisDecode directly.
    static constexpr int place[94] = {
        0,  -1, 2,  3,  4,  -1, -1, 1,  -1, -1, -1, 5,  6,  7,  8,  -1, -1, -1, -1, -1, -1, -1, -1, -1,
        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
        -1, -1, -1, -1, -1, 9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
    };
    // The bounds are tested before place[row] is read. They also catch a caller's subtraction that
    // wrapped around to a huge unsigned value.
    if (row >= 94 || cell >= 94 || place[row] < 0) return 0;
    return jisx0213At(8836 + 94u * static_cast<std::uint32_t>(place[row]) + cell);
}

// A JIS X 0213 plane-1 code (row and cell bytes 21-7E) written to the output; false when unassigned.
bool addPlane1(std::uint32_t jis, wbuf& out) {
    // The pairs are looked up first because the grid holds one value per cell. Up to two code
    // points are written, so callers keep two slots free: 0x2477 gives U+304B and U+309A.
    if (auto pair = jisx0213Combining(jis)) {
        out.add(pair->first);
        out.add(pair->second);
        return true;
    }
    // Both bytes must be at least 0x21, or the unsigned subtraction wraps.
    std::uint32_t v = jisx0213At(((jis >> 8) - 0x21u) * 94 + ((jis & 0xFF) - 0x21u));
    if (v) out.add(v);
    return v != 0;
}

// A value of its own is needed because 0 is a real grid index, that of the very first cell.
constexpr std::uint32_t noGrid = 0xFFFFFFFF;

// A Shift_JIS pair to its grid index; noGrid for a byte that cannot be a lead or trail.
std::uint32_t sjisDecode(u8 lead, u8 trail, bool extended) {
    // The trail skips 7F, so it has 63 + 125 = 188 values, which is two grid rows for each lead.
    // For 82 A0 the trail gives 0x20 + 63 = 95 and the index is 188 * 1 + 95 = 283, the same cell
    // as JIS code 0x2422.
    std::uint32_t t;
    if (trail >= 0x40 && trail <= 0x7E)
        t = trail - 0x40u;
    else if (trail >= 0x80 && trail <= 0xFC)
        t = trail - 0x80u + 63;
    else
        return noGrid;
    if (lead >= 0x81 && lead <= 0x9F) return 188 * (lead - 0x81u) + t;
    // Leads A0-DF are left out, and subtracting C1 closes that gap: 9F has number 30 and E0 has
    // 31.
    if (lead >= 0xE0 && lead <= 0xEF) return 188 * (lead - 0xC1u) + t;
    // The index goes on without a gap, as lead EF ends at 188 * 46 + 187 = 8835. What the cells
    // from 8836 mean depends on the caller: user-defined and extension rows for cp932At, plane 2
    // for sjis2004.
    if (extended && lead >= 0xF0 && lead <= 0xFC) return 8836 + 188 * (lead - 0xF0u) + t;
    return noGrid;
}

// The fullwidth forms the Microsoft sets give for a few JIS X 0208 positions; 0 elsewhere.
std::uint32_t cp932Fullwidth(std::uint32_t grid) {
    // Callers ask this before the JIS X 0208 grid, whose own value would otherwise win. Grid 32 is
    // JIS code 0x2141 and gives U+FF5E here.
    switch (grid) {
    case 31: return 0xFF3C;
    case 32: return 0xFF5E;
    case 33: return 0x2225;
    case 60: return 0xFF0D;
    case 80: return 0xFFE0;
    case 81: return 0xFFE1;
    case 137: return 0xFFE2;
    default: return 0;
    }
}

// These helpers turn a global index into one relative to their table and return 0 outside its
// range, so they can be tried one after another. 1128 is 12 * 94, the start of the thirteenth row.
std::uint32_t necRow13At(std::uint32_t grid) { return grid >= 1128 && grid < 1222 ? necRow13()[grid - 1128] : 0; }
// 8272 is 88 * 94 and 8648 is 92 * 94, so this table covers four rows.
std::uint32_t necIBMAt(std::uint32_t grid) { return grid >= 8272 && grid < 8648 ? necSelectedIBM()[grid - 8272] : 0; }
std::uint32_t ibmAt(std::uint32_t grid) { return grid >= 10716 && grid < 11104 ? ibmExtensions()[grid - 10716] : 0; }
// 7808 is 83 * 94 + 6: the grid ends six cells into its eighty-fourth row.
std::uint32_t jis0208At(std::uint32_t grid) { return grid < 7808 ? jisx0208()[grid] : 0; }

// Code page 932 on the Shift_JIS grid: fullwidth forms, NEC row 13, JIS X 0208, the IBM extensions and the
// user-defined rows 95-114.
std::uint32_t cp932At(std::uint32_t grid) {
    // The first non-zero answer wins. The fullwidth forms have to come before JIS X 0208, which
    // covers the same cells.
    if (std::uint32_t v = cp932Fullwidth(grid)) return v;
    if (std::uint32_t v = necRow13At(grid)) return v;
    if (std::uint32_t v = jis0208At(grid)) return v;
    if (std::uint32_t v = necIBMAt(grid)) return v;
    if (std::uint32_t v = ibmAt(grid)) return v;
    // These 1880 cells are leads F0-F9 and map in a straight line to U+E000 through U+E757; lead
    // FA starts the table that ibmAt reads at 10716.
    if (grid >= 8836 && grid < 10716) return 0xE000 + (grid - 8836);
    return 0;
}

// A1 + 0xFEC0 = U+FF61 and DF gives U+FF9F. The byte must be in that range; callers test it first.
CodePoint halfwidthKatakana(u8 c) { return c + 0xFEC0u; }

// Each step writes at most one code point, so one free slot is enough to go on. The flag both
// opens leads F0-FC and switches the lookup from plain JIS X 0208 to cp932At.
void sjisFamily(std::string_view& in, wbuf& out, bool microsoft) {
    const u8* p = begin(in);
    const u8* end = p + in.size();
    while (p < end && out.room() > 0) {
        u8 c = *p;
        if (c < 0x80) {
            out.add(c);
            ++p;
            continue;
        }
        // These bytes are complete characters and must be taken before the lead test, since none
        // of them can start a pair.
        if (c >= 0xA1 && c <= 0xDF) {
            out.add(halfwidthKatakana(c));
            ++p;
            continue;
        }
        // A lead at the very end of the input is one error. This relies on the input being the
        // whole rest of the text, not a chunk with more to come.
        if (end - p < 2) {
            out.add(errorMarker);
            p = end;
            continue;
        }
        std::uint32_t grid = sjisDecode(c, p[1], microsoft);
        std::uint32_t v = grid == noGrid ? 0 : microsoft ? cp932At(grid) : jis0208At(grid);
        if (v) {
            out.add(v);
            p += 2;
            continue;
        }
        out.add(errorMarker);
        // A byte that can never be a lead is dropped alone. After a possible lead the next byte
        // goes with it, whatever it is: 81 22 gives one error and the 22 doesn't appear in the
        // output.
        bool leadOnly = c == 0x80 || c == 0xA0 || (microsoft ? c >= 0xFD : c >= 0xF0);
        p += leadOnly ? 1 : 2;
    }
    advance(in, p);
}

enum class EucVariant { jp, win, cp51932 };

// JIS X 0212 as eucJP-win reads it: a few forms swapped, the IBM extensions in rows 83-84, private use after.
std::uint32_t eucJPWinThreeByte(u8 c2, u8 c3) {
    // Both bytes must already be checked to lie in A1-FE.
    std::uint32_t grid = (c2 - 0xA1u) * 94 + (c3 - 0xA1u);
    // 7896 is 84 * 94, so this is lead F5 and up. U+E3AC is U+E000 + 940, right after the ten
    // two-byte rows that eucFamily maps to U+E000 onward for this variant.
    if (grid >= 7896) return 0xE3AC + (grid - 7896);
    if (c2 == 0xF3 || c2 == 0xF4) {
        std::uint32_t code = std::uint32_t(c2) << 8 | c3;
        const auto& codes = ibmExtensionCodes().values;
        // The position found in the code list picks the character from the parallel table. A code
        // that isn't listed is unassigned, and JIS X 0212 is not asked for these two rows.
        for (std::size_t i = 0; i < codes.size(); ++i)
            if (codes[i] == code) return ibmExtensions()[i];
        return 0;
    }
    // 7211 is 76 * 94 + 67, the end of the JIS X 0212 data. Two of its values are then replaced by
    // their fullwidth forms.
    std::uint32_t v = grid < 7211 ? jisx0212()[grid] : 0;
    if (v == 0x007E) return 0xFF5E;
    if (v == 0x00A6) return 0xFFE4;
    return v;
}

// Takes one, two or three bytes a step, chosen by the first byte, and writes exactly one code
// point for it. The variant decides which tables are tried and whether 8F opens a three-byte code.
void eucFamily(std::string_view& in, wbuf& out, EucVariant variant) {
    const u8* p = begin(in);
    const u8* end = p + in.size();
    auto isByte = [](u8 c) { return c >= 0xA1 && c <= 0xFE; };
    while (p < end && out.room() > 0) {
        u8 c = *p;
        if (c < 0x80) {
            out.add(c);
            ++p;
            continue;
        }
        std::ptrdiff_t left = end - p;
        // A lead with nothing after it fails this test, falls to the end of the loop and counts as
        // a single one-byte error.
        if (c >= 0xA1 && c <= 0xFE && left >= 2) {
            u8 c2 = p[1];
            // The pair is used up before the second byte is tested, so an ASCII byte after a lead
            // disappears into the error: A4 41 gives one error and no "A".
            p += 2;
            if (!isByte(c2)) {
                out.add(errorMarker);
                continue;
            }
            std::uint32_t grid = (c - 0xA1u) * 94 + (c2 - 0xA1u);
            std::uint32_t v = 0;
            if (variant == EucVariant::jp) {
                v = jis0208At(grid);
            } else {
                // 137 is the largest index with a fullwidth form, so the call is skipped beyond
                // it.
                v = grid < 138 ? cp932Fullwidth(grid) : 0;
                if (!v) v = necRow13At(grid);
                if (!v) v = jis0208At(grid);
                // Rows from 84 * 94 = 7896 up, leads F5-FE, are private use in this variant, 940
                // cells from U+E000. The cp51932 variant leaves them to necIBMAt, which answers
                // for leads F9-FC.
                if (!v && variant == EucVariant::win && grid >= 7896) v = 0xE000 + (grid - 7896);
                if (!v && variant == EucVariant::cp51932) v = necIBMAt(grid);
            }
            out.add(orBad(v));
            continue;
        }
        if (c == 0x8E && left >= 2) {
            u8 c2 = p[1];
            p += 2;
            out.add(c2 >= 0xA1 && c2 <= 0xDF ? halfwidthKatakana(c2) : errorMarker);
            continue;
        }
        // The cp51932 variant has no three-byte codes, so there 8F is a one-byte error and the
        // bytes after it are read afresh.
        if (c == 0x8F && variant != EucVariant::cp51932) {
            if (left < 3) {
                out.add(errorMarker);
                p = end;
                continue;
            }
            u8 c2 = p[1], c3 = p[2];
            p += 3;
            if (!isByte(c2) || !isByte(c3)) {
                out.add(errorMarker);
                continue;
            }
            std::uint32_t grid = (c2 - 0xA1u) * 94 + (c3 - 0xA1u);
            out.add(
                orBad(variant == EucVariant::jp ? (grid < 7211 ? jisx0212()[grid] : 0) : eucJPWinThreeByte(c2, c3)));
            continue;
        }
        out.add(errorMarker);
        ++p;
    }
    advance(in, p);
}

// ISO-2022-JP's designations.
enum JisState : std::uint32_t { ascii = 0, roman = 1, katakana = 2, jis0208 = 3, jis0212 = 4 };

void iso2022jpFamily(std::string_view& in, wbuf& out, std::uint32_t& state, bool microsoft) {
    const u8* p = begin(in);
    const u8* end = p + in.size();
    // Three slots are required because a broken escape can write the marker, "$" and "(" in one
    // step.
    while (p < end && out.room() >= 3) {
        u8 c = *p;
        std::ptrdiff_t left = end - p;
        if (c == 0x1B) {
            // A cut escape is one error that also takes a following "$" or "("; any other byte
            // after it stays to be decoded.
            if (left < 3) {
                out.add(errorMarker);
                p += left >= 2 && (p[1] == '$' || p[1] == '(') ? 2 : 1;
                continue;
            }
            u8 c1 = p[1], c2 = p[2];
            if (c1 == '$') {
                if (c2 == '@' || c2 == 'B') {
                    state = jis0208;
                    p += 3;
                } else if (c2 == '(') {
                    if (left < 4) {
                        out.add(errorMarker);
                        p += 3;
                    } else if (p[3] == '@' || p[3] == 'B') {
                        state = jis0208;
                        p += 4;
                    } else if (p[3] == 'D') {
                        state = jis0212;
                        p += 4;
                    } else {
                        // An unknown final byte isn't used up. The marker replaces only the ESC,
                        // "$(" comes out as text, and the fourth byte is then read in the state
                        // still in force.
                        out.add(errorMarker);
                        out.add('$');
                        out.add('(');
                        p += 3;
                    }
                } else {
                    // As above, the third byte stays in the input: ESC $ A gives the marker and
                    // "$", and the "A" is read next.
                    out.add(errorMarker);
                    out.add('$');
                    p += 2;
                }
            } else if (c1 == '(') {
                if (c2 == 'B' || c2 == 'H')
                    state = ascii;
                else if (c2 == 'I')
                    state = katakana;
                else if (c2 == 'J')
                    state = roman;
                else {
                    out.add(errorMarker);
                    out.add('(');
                    p += 2;
                    continue;
                }
                p += 3;
            } else {
                // Only the ESC is dropped here, so the text behind it survives.
                out.add(errorMarker);
                ++p;
            }
            continue;
        }
        if (c == 0x0E) {
            state = katakana;
            ++p;
            continue;
        }
        if (c == 0x0F) {
            // Shift-in goes to ASCII outright and doesn't restore the set that was active before
            // the shift-out.
            state = ascii;
            ++p;
            continue;
        }
        bool doubleByte = state == jis0208 || state == jis0212;
        // The microsoft variant also takes leads 7F-97, past the 94 ordinary rows. 7F 21 is (0x7F
        // - 0x21) * 94 = 8836, which gives U+E000; leads from 93 start at 10716, where ibmAt
        // answers.
        bool pairStart = (c >= 0x21 && c <= 0x7E) || (microsoft && c >= 0x7F && c <= 0x97);
        if (doubleByte && pairStart) {
            if (left < 2) {
                out.add(errorMarker);
                p = end;
                continue;
            }
            u8 c2 = p[1];
            p += 2;
            // A bad second byte has already been used up with its lead, so the two make one error.
            if (c2 < 0x21 || c2 > 0x7E) {
                out.add(errorMarker);
                continue;
            }
            std::uint32_t grid = (c - 0x21u) * 94 + (c2 - 0x21u);
            std::uint32_t v;
            if (state == jis0212)
                v = grid < 7211 ? jisx0212()[grid] : 0;
            else if (!microsoft)
                v = jis0208At(grid);
            else {
                // The first non-zero table wins; the last line covers the user-defined cells,
                // which no table holds.
                v = necRow13At(grid);
                if (!v) v = jis0208At(grid);
                if (!v) v = necIBMAt(grid);
                if (!v) v = ibmAt(grid);
                if (!v && grid >= 8836 && grid < 10716) v = 0xE000 + (grid - 8836);
            }
            out.add(orBad(v));
            continue;
        }
        ++p;
        if (c >= 0x80) {
            // Eight-bit katakana is accepted in every state, except where the microsoft branch
            // above has already taken the byte as a lead.
            out.add(c >= 0xA1 && c <= 0xDF ? halfwidthKatakana(c) : errorMarker);
        } else if (state == roman && (c == 0x5C || c == 0x7E)) {
            // In the roman set, 5C is the yen sign and 7E the overline; the other bytes are as in
            // ASCII.
            out.add(c == 0x5C ? 0xA5 : 0x203E);
        } else if (state == katakana && c >= 0x21 && c <= 0x5F) {
            // The seven-bit form of the same katakana: 21 + 0xFF40 = U+FF61 and 5F gives U+FF9F.
            out.add(c + 0xFF40u);
        } else {
            // Controls and spaces come through even in a double-byte state, and they don't end
            // that state.
            out.add(c);
        }
    }
    advance(in, p);
}

}  // namespace

// In the Shift_JIS and EUC sets below each character stands by itself, so the state word is left
// untouched.
void sjis(std::string_view& in, wbuf& out, std::uint32_t&) { sjisFamily(in, out, false); }
void cp932(std::string_view& in, wbuf& out, std::uint32_t&) { sjisFamily(in, out, true); }
void eucjp(std::string_view& in, wbuf& out, std::uint32_t&) { eucFamily(in, out, EucVariant::jp); }
void eucjpwin(std::string_view& in, wbuf& out, std::uint32_t&) { eucFamily(in, out, EucVariant::win); }
void cp51932(std::string_view& in, wbuf& out, std::uint32_t&) { eucFamily(in, out, EucVariant::cp51932); }
// Here the state word has to come back unchanged on the next call: it holds the set designated by
// the last escape, which stays in force when the output buffer fills up.
void iso2022jp(std::string_view& in, wbuf& out, std::uint32_t& state) { iso2022jpFamily(in, out, state, false); }
void cp5022x(std::string_view& in, wbuf& out, std::uint32_t& state) { iso2022jpFamily(in, out, state, true); }

void iso2022jpms(std::string_view& in, wbuf& out, std::uint32_t& state) {
    // These numbers mean something to this decoder only, so a state word must not be passed on to
    // another one. Zero has to be ASCII because a conversion starts with zero.
    enum : std::uint32_t { msAscii = 0, msKatakana = 32, msJis = 128, msUser = 160 };
    const u8* p = begin(in);
    const u8* end = p + in.size();
    while (p < end && out.room() > 0) {
        u8 c = *p;
        std::ptrdiff_t left = end - p;
        if (c == 0x1B) {
            // Unlike iso2022jpFamily, a cut escape here takes the whole rest of the input as one
            // error.
            if (left < 3) {
                out.add(errorMarker);
                p = end;
                continue;
            }
            u8 c1 = p[1], c2 = p[2];
            if (c1 == '(' && (c2 == 'B' || c2 == 'J')) {
                state = msAscii;
                p += 3;
            } else if (c1 == '(' && c2 == 'I') {
                state = msKatakana;
                p += 3;
            } else if (c1 == '$' && (c2 == '@' || c2 == 'B')) {
                state = msJis;
                p += 3;
            } else if (c1 == '$' && c2 == '(') {
                if (left < 4) {
                    out.add(errorMarker);
                    p = end;
                } else if (p[3] == '@' || p[3] == 'B') {
                    state = msJis;
                    p += 4;
                } else if (p[3] == '?') {
                    state = msUser;
                    p += 4;
                } else {
                    // An unknown escape is swallowed with its final byte, so none of it reaches
                    // the output as text and one free slot per step is enough.
                    out.add(errorMarker);
                    p += 4;
                }
            } else {
                out.add(errorMarker);
                p += c1 == '$' || c1 == '(' ? 3 : 2;
            }
            continue;
        }
        if ((state == msJis || state == msUser) && c >= 0x21 && c <= 0x7E) {
            if (left < 2) {
                out.add(errorMarker);
                p = end;
                continue;
            }
            u8 c2 = p[1];
            p += 2;
            if (c2 < 0x21 || c2 > 0x7E) {
                out.add(errorMarker);
                continue;
            }
            std::uint32_t grid = (c - 0x21u) * 94 + (c2 - 0x21u);
            std::uint32_t v = 0;
            if (state == msUser) {
                // Leads 21-34 are 20 rows of 94, so the cells fill U+E000 to U+E757; a higher lead
                // is unassigned.
                v = c <= 0x34 ? 0xE000 + grid : 0;
            } else {
                // The fullwidth forms are tried first because jis0208At would answer for the same
                // cells.
                v = cp932Fullwidth(grid);
                if (!v) v = necRow13At(grid);
                if (!v) v = jis0208At(grid);
                if (!v) v = necIBMAt(grid);
            }
            out.add(orBad(v));
            continue;
        }
        ++p;
        if (state == msKatakana && c >= 0x21 && c <= 0x5F)
            out.add(c + 0xFF40u);
        else if (c < 0x80)
            out.add(c);
        else
            out.add(c >= 0xA1 && c <= 0xDF ? halfwidthKatakana(c) : errorMarker);
    }
    advance(in, p);
}

void sjis2004(std::string_view& in, wbuf& out, std::uint32_t&) {
    const u8* p = begin(in);
    const u8* end = p + in.size();
    // Two slots are needed because one code can decode to a base character and a combining mark.
    while (p < end && out.room() >= 2) {
        u8 c = *p;
        if (c < 0x80) {
            out.add(c == 0x5C ? 0xA5 : c == 0x7E ? 0x203E : c);
            ++p;
            continue;
        }
        if (c >= 0xA1 && c <= 0xDF) {
            out.add(halfwidthKatakana(c));
            ++p;
            continue;
        }
        if (end - p < 2) {
            out.add(errorMarker);
            p = end;
            continue;
        }
        // The extended leads are always open here, and their indexes from 8836 up fall on the
        // plane-2 part of the JIS X 0213 grid.
        std::uint32_t grid = sjisDecode(c, p[1], true);
        bool ok = false;
        if (grid != noGrid) {
            std::optional<Pair> pair;
            // Turns the index back into a JIS code, as the pair table is keyed that way: 368 is
            // row 3, cell 86, which gives 0x2477. The bounds are the first and last code of that
            // table and spare other characters the search.
            if (grid >= 368 && grid <= 1009) pair = jisx0213Combining((grid / 94 + 0x21) << 8 | (grid % 94 + 0x21));
            if (pair) {
                out.add(pair->first);
                out.add(pair->second);
                ok = true;
            } else if (std::uint32_t v = jisx0213At(grid)) {
                out.add(v);
                ok = true;
            }
        }
        if (ok) {
            p += 2;
            continue;
        }
        out.add(errorMarker);
        // 80, A0 and FD-FF can't be leads and are dropped alone; otherwise the byte after the lead
        // goes too.
        p += c == 0x80 || c == 0xA0 || c >= 0xFD ? 1 : 2;
    }
    advance(in, p);
}

// Apple's MacJapanese, as PHP reads it: a lead 81-9F or E0-ED always takes its next byte, mapped or not; any
// other byte that is no character alone (EE-FC among them) is one error by itself.
void sjismac(std::string_view& in, wbuf& out, std::uint32_t&) {
    static const Grid grid{unpackGrid(t::kMacJapanese)};
    // Must be sorted by code, as the lookup below is a binary search. One-byte and two-byte codes
    // share the list.
    const std::span<const t::MacJapaneseSequence> sequences(t::kMacJapaneseSequences, t::kMacJapaneseSequenceCount);
    // A code's several code points, if it has them.
    auto sequence = [&](std::uint16_t code) -> const t::MacJapaneseSequence* {
        auto at = std::lower_bound(sequences.begin(), sequences.end(), code,
                                   [](const t::MacJapaneseSequence& s, std::uint16_t c) { return s.code < c; });
        return at != sequences.end() && at->code == code ? &*at : nullptr;
    };
    auto emit = [&](const t::MacJapaneseSequence& s) {
        // Writes without testing for room, so the five slots the loop demands must cover the
        // longest sequence in the table.
        for (std::uint8_t i = 0; i < s.count; ++i) out.add(s.codePoints[i]);
    };
    const u8* p = begin(in);
    const u8* end = p + in.size();
    while (p < end && out.room() >= 5) {
        u8 c = *p;
        if (c < 0x80) {
            out.add(c == 0x5C ? 0xA5 : c);
            ++p;
            continue;
        }
        if (std::uint16_t v = t::kMacJapaneseSingle[c - 0x80]) {
            out.add(v);
            ++p;
            continue;
        }
        // A 0 in the single-byte table doesn't yet mean an error: the byte may stand for several
        // code points, so the sequences are asked before it is treated as a lead.
        if (const auto* s = sequence(c)) {
            emit(*s);
            ++p;
            continue;
        }
        // A lead at the end of the input ends here as well, as a one-byte error.
        if (!((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xED)) || end - p < 2) {
            out.add(errorMarker);
            ++p;
            continue;
        }
        const u8 trail = p[1];
        p += 2;
        if (trail < 0x40 || trail > 0xFC) {
            out.add(errorMarker);
            continue;
        }
        // Leads 81-9F are numbers 0 to 30 and E0-ED continue at 31. Each lead has 189 cells
        // because 7F isn't skipped in 40-FC, unlike in sjisDecode; E0 40 is index 31 * 189 = 5859.
        const std::size_t lead = c <= 0x9F ? c - 0x81u : c - 0xE0u + 31;
        if (std::uint16_t v = grid[lead * 189 + (trail - 0x40u)])
            out.add(v);
        else if (const auto* s = sequence(static_cast<std::uint16_t>(c << 8 | trail)))
            emit(*s);
        else
            out.add(errorMarker);
    }
    advance(in, p);
}

void eucjp2004(std::string_view& in, wbuf& out, std::uint32_t&) {
    const u8* p = begin(in);
    const u8* end = p + in.size();
    auto isByte = [](u8 c) { return c >= 0xA1 && c <= 0xFE; };
    while (p < end && out.room() >= 2) {
        u8 c = *p;
        std::ptrdiff_t left = end - p;
        if (c < 0x80) {
            out.add(c);
            ++p;
        } else if (isByte(c)) {
            if (left < 2) {
                out.add(errorMarker);
                p = end;
                continue;
            }
            u8 c2 = p[1];
            p += 2;
            // Taking 0x80 off both bytes gives the JIS code: A4 F7 becomes 0x2477 and writes two
            // code points. If the second byte is bad, addPlane1 isn't called, so exactly one error
            // is written.
            if (!isByte(c2) || !addPlane1(std::uint32_t(c - 0x80) << 8 | (c2 - 0x80), out)) out.add(errorMarker);
        } else if (c == 0x8E && left >= 2) {
            u8 c2 = p[1];
            p += 2;
            out.add(c2 >= 0xA1 && c2 <= 0xDF ? halfwidthKatakana(c2) : errorMarker);
        } else if (c == 0x8F && left >= 2) {
            u8 row = p[1];
            // The same rows that jisx0213Plane2 has a place for; A8, for instance, is row 7. The
            // two lists must agree.
            bool plane2Row = row == 0xA1 || (row >= 0xA3 && row <= 0xA5) || row == 0xA8 ||
                             (row >= 0xAC && row <= 0xAF) || (row >= 0xEE && row <= 0xFE);
            if (!plane2Row) {
                out.add(errorMarker);
                // For a row that plane 2 doesn't use, only two bytes go, and the third is read as
                // the start of the next character.
                p += 2;
            } else if (left < 3) {
                out.add(errorMarker);
                p = end;
            } else {
                u8 cell = p[2];
                p += 3;
                std::uint32_t v = isByte(cell) ? jisx0213Plane2(row - 0xA1u, cell - 0xA1u) : 0;
                out.add(orBad(v));
            }
        } else {
            out.add(errorMarker);
            ++p;
        }
    }
    advance(in, p);
}

void iso2022jp2004(std::string_view& in, wbuf& out, std::uint32_t& state) {
    // Zero is ASCII, matching the start of a conversion. The other values are private to this
    // decoder.
    enum : std::uint32_t { sAscii = 0, s0208 = 1, sPlane1 = 2, sPlane2 = 3 };
    const u8* p = begin(in);
    const u8* end = p + in.size();
    while (p < end && out.room() >= 2) {
        u8 c = *p;
        std::ptrdiff_t left = end - p;
        if (c == 0x1B) {
            if (left < 3) {
                out.add(errorMarker);
                p = end;
                continue;
            }
            u8 c1 = p[1], c2 = p[2];
            if (c1 == '(' && c2 == 'B') {
                state = sAscii;
                p += 3;
            } else if (c1 == '$' && c2 == 'B') {
                state = s0208;
                p += 3;
            } else if (c1 == '$' && c2 == '(') {
                if (left < 4) {
                    out.add(errorMarker);
                    p = end;
                } else if (p[3] == 'Q' || p[3] == 'P') {
                    // "Q" selects plane 1 and "P" plane 2; both last until the next designation.
                    state = p[3] == 'Q' ? sPlane1 : sPlane2;
                    p += 4;
                } else {
                    out.add(errorMarker);
                    p += 4;
                }
            } else {
                out.add(errorMarker);
                p += c1 == '$' || c1 == '(' ? 3 : 2;
            }
            continue;
        }
        if (c >= 0x80) {
            out.add(errorMarker);
            ++p;
            continue;
        }
        // Controls and the space pass through in every state, shift-out and shift-in among them,
        // as this set gives those no meaning.
        if (state == sAscii || c < 0x21 || c > 0x7E) {
            out.add(c);
            ++p;
            continue;
        }
        if (left < 2) {
            out.add(errorMarker);
            p = end;
            continue;
        }
        u8 c2 = p[1];
        p += 2;
        if (c2 < 0x21 || c2 > 0x7E) {
            out.add(errorMarker);
            continue;
        }
        std::uint32_t jis = std::uint32_t(c) << 8 | c2;
        if (state == sPlane1) {
            // addPlane1 writes nothing when it returns false, so the marker is the sole output for
            // an unassigned code.
            if (!addPlane1(jis, out)) out.add(errorMarker);
        } else if (state == sPlane2) {
            out.add(orBad(jisx0213Plane2(c - 0x21u, c2 - 0x21u)));
        } else {
            out.add(orBad(jis0208At((c - 0x21u) * 94 + (c2 - 0x21u))));
        }
    }
    advance(in, p);
}

namespace {

// Carrier emoji: a code point and the one written before it (0 when none); no emoji when cp is 0.
struct Emoji {
    // `cp` decides whether there is an emoji at all, so a prefix alone has no effect.
    std::uint32_t cp = 0, prefix = 0;
};

std::uint32_t emojiValue(std::uint32_t v) {
    // The packed tables have 16-bit cells, so values above U+FFFF are stored shortened: 0xF600
    // stands for U+1F600 and 0xE4C5 for U+FE4C5. The higher range must be tested first, because it
    // also satisfies the second test.
    if (v >= 0xF001) return v + 0x10000;
    if (v >= 0xE001) return v + 0xF0000;
    return v;
}

// A flag is two regional indicator letters. "J" is 0x4A + 0x1F1A5 = U+1F1EF and "P" gives U+1F1F5.
// The first letter goes into the prefix because the prefix is written first.
Emoji flag(const char* country) { return {country[1] + 0x1F1A5u, country[0] + 0x1F1A5u}; }
Emoji keycap(std::uint32_t c) { return {0x20E3, c}; }

std::uint32_t fromTable(const Grid& g, std::uint32_t first, std::uint32_t code) {
    // The lower bound is tested first so that the unsigned subtraction can't wrap.
    return code >= first && code - first < g.values.size() ? emojiValue(g[code - first]) : 0;
}

const Grid& emojiGrid(const char* packed, int which) {
    // The index alone selects the grid: 0 for docomo, 1 and 2 for kddi, 3 to 5 for softbank. The
    // first call unpacks all six.
    static const Grid grids[6] = {Grid{unpackGrid(t::kEmojiDocomo)},    Grid{unpackGrid(t::kEmojiKDDI1)},
                                  Grid{unpackGrid(t::kEmojiKDDI2)},     Grid{unpackGrid(t::kEmojiSoftBank1)},
                                  Grid{unpackGrid(t::kEmojiSoftBank2)}, Grid{unpackGrid(t::kEmojiSoftBank3)}};
    (void)packed;
    return grids[which];
}

Emoji emojiDocomo2Unicode(std::uint32_t code) {
    if (code < 10434 || code > 10715) return {};
    std::uint32_t v = fromTable(emojiGrid(nullptr, 0), 10434, code);
    // For these codes the table holds the character printed on the key, and the enclosing keycap
    // U+20E3 has to follow it.
    if (v && (code == 10596 || (code >= 10598 && code <= 10607))) return keycap(v);
    return {v, 0};
}

Emoji emojiKDDI2Unicode(std::uint32_t code) {
    static const char* const flags[] = {"FR", "DE", "IT", "GB", "CN", "KR"};
    // All the special codes lie inside the two table ranges tested further down, so they must be
    // handled before them; 0x24C0, for example, is 9408.
    if (code == 0x24C0) return flag("ES");
    if (code == 0x24C1) return flag("RU");
    if (code >= 0x2545 && code <= 0x254A) return flag(flags[code - 0x2545]);
    if (code == 0x25BC) return keycap('#');
    if (code == 0x2750) return flag("JP");
    // The nine codes give "1" to "9" in order. The zero key has a code of its own below.
    if (code >= 0x27A6 && code <= 0x27AE) return keycap('1' + (code - 0x27A6));
    if (code == 0x27F7) return flag("US");
    if (code == 0x2830) return keycap('0');
    if (code >= 9400 && code <= 9670) return {fromTable(emojiGrid(nullptr, 1), 9400, code), 0};
    if (code >= 9964 && code <= 10339) return {fromTable(emojiGrid(nullptr, 2), 9964, code), 0};
    return {};
}

Emoji emojiSB2Unicode(std::uint32_t code) {
    static const char* const flags[] = {"JP", "US", "FR", "DE", "IT", "GB", "ES", "RU", "CN", "KR"};
    // These ten codes also fall inside the last table range, so the flags have to be tested first.
    if (code >= 11010 && code <= 11019) return flag(flags[code - 11010]);
    std::uint32_t v = 0;
    if (code >= 10153 && code <= 10337)
        v = fromTable(emojiGrid(nullptr, 3), 10153, code);
    else if (code >= 10529 && code <= 10700)
        v = fromTable(emojiGrid(nullptr, 4), 10529, code);
    else if (code >= 10905 && code <= 11061)
        v = fromTable(emojiGrid(nullptr, 5), 10905, code);
    if (v && (code == 10263 || (code >= 10275 && code <= 10284))) return keycap(v);
    return {v, 0};
}

void addEmoji(const Emoji& e, wbuf& out) {
    if (e.prefix) out.add(e.prefix);
    out.add(e.cp);
}

enum class Carrier { docomo, kddi, softbank };

// Says which grid cells a carrier claims. The range may include cells without an emoji, such as
// 9671 to 9963 for kddi, so a caller still has to check the result of carrierEmoji.
bool inEmojiRange(Carrier c, std::uint32_t grid) {
    switch (c) {
    case Carrier::docomo: return grid >= 10434 && grid <= 10715;
    case Carrier::kddi: return grid >= 9400 && grid <= 10339;
    case Carrier::softbank: return grid >= 10153 && grid <= 11061;
    }
    return false;
}

Emoji carrierEmoji(Carrier c, std::uint32_t code) {
    switch (c) {
    case Carrier::docomo: return emojiDocomo2Unicode(code);
    case Carrier::kddi: return emojiKDDI2Unicode(code);
    case Carrier::softbank: return emojiSB2Unicode(code);
    }
    return {};
}

// SoftBank's webcode pages: the page letter, the carrier code of byte 21 and the last offset allowed.
struct WebcodePage {
    char letter;
    std::uint32_t base, last;
};
constexpr WebcodePage webcodePages[] = {{'G', 0x2920, 89}, {'E', 0x27A8, 89}, {'F', 0x2806, 89},
                                        {'O', 0x297E, 76}, {'P', 0x2A98, 75}, {'Q', 0x2AF6, 61}};

const WebcodePage* webcodePage(std::uint32_t letter) {
    // Returns null for a letter that has no page. The decoder stores a letter in its state only
    // after this search has found it.
    for (const auto& p : webcodePages)
        if (static_cast<std::uint32_t>(p.letter) == letter) return &p;
    return nullptr;
}

void sjisMobile(std::string_view& in, wbuf& out, std::uint32_t& state, Carrier carrier) {
    const u8* p = begin(in);
    const u8* end = p + in.size();
    // Two slots are needed for an emoji with a prefix. Only the softbank carrier uses `state`: it
    // holds the page letter while webcode is active and is zero otherwise.
    while (p < end && out.room() >= 2) {
        u8 c = *p;
        if (carrier == Carrier::softbank && state) {
            // Can't be null, because a state other than zero is set only after the same letter was
            // found.
            const WebcodePage* page = webcodePage(state);
            if (c == 0x0F) {
                state = 0;
                ++p;
                continue;
            }
            ++p;
            // The comparison with 0x21 guards the unsigned subtraction; a lower byte gives no
            // emoji.
            Emoji e = c >= 0x21 && c - 0x21u <= page->last ? emojiSB2Unicode(page->base + (c - 0x21u)) : Emoji{};
            if (e.cp) {
                addEmoji(e, out);
            } else {
                // One unmapped byte also ends webcode mode, so the rest of the text is read as
                // ordinary Shift_JIS even without a shift-in.
                out.add(errorMarker);
                state = 0;
            }
            continue;
        }
        if (carrier == Carrier::softbank && c == 0x1B) {
            std::ptrdiff_t left = end - p;
            if (left >= 3 && p[1] == '$') {
                if (webcodePage(p[2])) {
                    state = p[2];
                } else {
                    out.add(errorMarker);
                }
                // The escape is three bytes long whether or not its page exists; for an unknown
                // page the mode stays off.
                p += 3;
            } else {
                out.add(errorMarker);
                p += std::min<std::ptrdiff_t>(left, 2);
            }
            continue;
        }
        if (c < 0x80) {
            out.add(c);
            ++p;
            continue;
        }
        if (c >= 0xA1 && c <= 0xDF) {
            out.add(halfwidthKatakana(c));
            ++p;
            continue;
        }
        if (end - p < 2) {
            out.add(errorMarker);
            p = end;
            continue;
        }
        std::uint32_t grid = sjisDecode(c, p[1], true);
        std::uint32_t v = 0;
        if (grid != noGrid) {
            v = grid <= 137 ? cp932Fullwidth(grid) : 0;
            // The carrier's range is tested before cp932At because it overlaps the user-defined
            // cells: 10434 would otherwise become a private-use character.
            if (!v && inEmojiRange(carrier, grid)) {
                Emoji e = carrierEmoji(carrier, grid);
                if (e.cp) {
                    addEmoji(e, out);
                    p += 2;
                    continue;
                }
                // A cell in the range without an emoji falls back to its usual meaning for two of
                // the carriers, but stays an error for docomo.
                if (carrier != Carrier::docomo) {
                    if (grid >= 8836 && grid < 10716)
                        v = 0xE000 + (grid - 8836);
                    else if (carrier == Carrier::softbank)
                        v = ibmAt(grid);
                }
            } else if (!v) {
                // Outside the carrier's range the text is plain code page 932.
                v = cp932At(grid);
            }
        }
        if (v) {
            out.add(v);
            p += 2;
            continue;
        }
        out.add(errorMarker);
        p += c == 0x80 || c == 0xA0 || c >= 0xFD ? 1 : 2;
    }
    advance(in, p);
}

struct PrivateUseRow {
    std::uint32_t first, last, code;  // private-use code points and the carrier code of the first
};

// Within a row both sides count up together, so U+E63E is 0x28C2 = 10434, the first code
// emojiDocomo2Unicode accepts, and U+E640 is two codes on.
constexpr PrivateUseRow docomoRows[] = {
    {0xE63E, 0xE6AB, 0x28C2}, {0xE6AC, 0xE6B0, 0x2930}, {0xE6B1, 0xE6CD, 0x2935}, {0xE6CE, 0xE757, 0x2952}};
constexpr PrivateUseRow kddiARows[] = {{0xE468, 0xE5B4, 0x26EC}, {0xE5B5, 0xE5CC, 0x284C}, {0xE5CD, 0xE5DF, 0x24B8},
                                       {0xEA80, 0xEAFA, 0x24CB}, {0xEAFB, 0xEB0D, 0x2839}, {0xEB0E, 0xEB88, 0x2546},
                                       {0xEB89, 0xEB8E, 0x25C1}};
// The breaks at 7F repeat the missing Shift_JIS trail: U+EC40 to U+EC7E are 63 codes from 0x24B8,
// and U+EC80 goes on at 0x24F7 without a gap in the codes.
constexpr PrivateUseRow kddiBRows[] = {{0xEC40, 0xEC7E, 0x24B8}, {0xEC80, 0xECFC, 0x24F7}, {0xED40, 0xED7E, 0x2574},
                                       {0xED80, 0xED93, 0x25B3}, {0xEF40, 0xEF7E, 0x26EC}, {0xEF80, 0xEFFC, 0x272B},
                                       {0xF040, 0xF07E, 0x27A8}, {0xF080, 0xF0FC, 0x27E7}};
constexpr PrivateUseRow softbankRows[] = {{0xE101, 0xE15A, 0x27A9}, {0xE201, 0xE25A, 0x2808}, {0xE001, 0xE05A, 0x2921},
                                          {0xE301, 0xE34D, 0x2980}, {0xE401, 0xE44C, 0x2A99}, {0xE501, 0xE53E, 0x2AF8}};

// The carrier code a private-use code point stands for; 0 when none.
std::uint32_t convRMapTable(std::span<const PrivateUseRow> rows, std::uint32_t cp) {
    // Both ends of a row are included. Zero can serve as "none" because no row has a code that
    // low.
    for (const auto& r : rows)
        if (cp >= r.first && cp <= r.last) return cp - r.first + r.code;
    return 0;
}

// Decodes ordinary UTF-8 and replaces the carrier's private-use characters, going through the same
// carrier codes as the Shift_JIS decoder, so both share one set of emoji tables.
void utf8Mobile(std::string_view& in, wbuf& out, std::span<const PrivateUseRow> rows, Carrier carrier) {
    const u8* p = begin(in);
    const u8* end = p + in.size();
    while (p < end && out.room() >= 2) {
        auto [cp, used] = utf8Step(p, static_cast<std::size_t>(end - p));
        std::size_t n = used;
        p += n;
        // ASCII and errors skip the row search, as neither can be a private-use character.
        std::uint32_t code = n > 1 && cp != errorMarker ? convRMapTable(rows, cp) : 0;
        if (code) {
            Emoji e = carrierEmoji(carrier, code);
            if (e.cp) {
                addEmoji(e, out);
                continue;
            }
        }
        // Also reached when a code has no emoji: the private-use character is then written
        // unchanged, not as an error.
        out.add(cp);
    }
    advance(in, p);
}

}  // namespace

void sjisDocomo(std::string_view& in, wbuf& out, std::uint32_t& state) { sjisMobile(in, out, state, Carrier::docomo); }
void sjisKDDI(std::string_view& in, wbuf& out, std::uint32_t& state) { sjisMobile(in, out, state, Carrier::kddi); }
// The page letter has to survive between calls, since a run of webcode can be longer than one
// output buffer.
void sjisSoftBank(std::string_view& in, wbuf& out, std::uint32_t& state) {
    sjisMobile(in, out, state, Carrier::softbank);
}
// The UTF-8 variants need no state; they differ in their rows and in the carrier whose emoji
// tables are read.
void utf8Docomo(std::string_view& in, wbuf& out, std::uint32_t&) { utf8Mobile(in, out, docomoRows, Carrier::docomo); }
void utf8KDDIA(std::string_view& in, wbuf& out, std::uint32_t&) { utf8Mobile(in, out, kddiARows, Carrier::kddi); }
void utf8KDDIB(std::string_view& in, wbuf& out, std::uint32_t&) { utf8Mobile(in, out, kddiBRows, Carrier::kddi); }
void utf8SoftBank(std::string_view& in, wbuf& out, std::uint32_t&) {
    utf8Mobile(in, out, softbankRows, Carrier::softbank);
}

void iso2022jpKDDI(std::string_view& in, wbuf& out, std::uint32_t& state) {
    // Zero is ASCII, the state at the start; ESC ( J selects it too, so this set has no yen sign
    // or overline of its own.
    enum : std::uint32_t { kAscii = 0, kKatakana = 32, kJis = 128 };
    const u8* p = begin(in);
    const u8* end = p + in.size();
    while (p < end && out.room() >= 2) {
        u8 c = *p;
        std::ptrdiff_t left = end - p;
        if (c == 0x1B) {
            if (left < 3) {
                out.add(errorMarker);
                p = end;
                continue;
            }
            u8 c1 = p[1], c2 = p[2];
            if (c1 == '(' && (c2 == 'B' || c2 == 'J')) {
                state = kAscii;
                p += 3;
            } else if (c1 == '(' && c2 == 'I') {
                state = kKatakana;
                p += 3;
            } else if (c1 == '$' && (c2 == '@' || c2 == 'B')) {
                state = kJis;
                p += 3;
            } else if (c1 == '$' && c2 == '(') {
                if (left < 4) {
                    out.add(errorMarker);
                    p = end;
                } else if (p[3] == '@' || p[3] == 'B') {
                    state = kJis;
                    p += 4;
                } else {
                    out.add(errorMarker);
                    p += 4;
                }
            } else {
                out.add(errorMarker);
                p += c1 == '$' || c1 == '(' ? 3 : 2;
            }
            continue;
        }
        if (state == kJis && c >= 0x21 && c <= 0x7E) {
            if (left < 2) {
                out.add(errorMarker);
                p = end;
                continue;
            }
            u8 c2 = p[1];
            p += 2;
            if (c2 < 0x21 || c2 > 0x7E) {
                out.add(errorMarker);
                continue;
            }
            std::uint32_t grid = (c - 0x21u) * 94 + (c2 - 0x21u);
            if (std::uint32_t v = cp932Fullwidth(grid)) {
                out.add(v);
            } else if (grid >= 7896 && grid <= 8553) {
                // Adding 2068 shifts the seven-bit rows onto the carrier codes: 7896 + 2068 =
                // 9964, the start of the second emoji table. That table ends at 10339, so cells
                // from 8272 up find no emoji and become errors.
                Emoji e = emojiKDDI2Unicode(grid + 2068);
                if (e.cp)
                    addEmoji(e, out);
                else
                    out.add(errorMarker);
            } else {
                std::uint32_t v2 = necRow13At(grid);
                // The extra row is tried before JIS X 0208, and a cell found in neither is an
                // error.
                out.add(orBad(v2 ? v2 : jis0208At(grid)));
            }
            continue;
        }
        ++p;
        if (state == kKatakana && c >= 0x21 && c <= 0x5F)
            out.add(c + 0xFF40u);
        else if (c < 0x80)
            out.add(c);
        else
            out.add(c >= 0xA1 && c <= 0xDF ? halfwidthKatakana(c) : errorMarker);
    }
    advance(in, p);
}

namespace {

// Accepts or refuses the whole string and stops at the first fault. `strict`, used for
// ISO-2022-JP, allows only the ASCII, roman and JIS X 0208 escapes and no eight-bit or shift
// bytes. It is stricter than the decoder, which accepts text that never returns to ASCII.
bool checkJISImpl(std::string_view s, bool strict) {
    enum Mode { mAscii, mRoman, mKana, m0208, m0212, mShifted } mode = mAscii;
    const u8* p = begin(s);
    const u8* end = p + s.size();
    while (p < end) {
        u8 c = *p;
        std::ptrdiff_t left = end - p;
        if (c == 0x1B) {
            // After a shift-out no escape is allowed until the shift-in.
            if (mode == mShifted || left < 3) return false;
            std::string_view esc(reinterpret_cast<const char*>(p),
                                 static_cast<std::size_t>(std::min<std::ptrdiff_t>(left, 4)));
            // The view holds at most four bytes. Three-byte escapes are matched as prefixes and
            // four-byte ones exactly, so one cut short at the end of the text matches nothing and
            // fails.
            if (esc.starts_with("\x1B(B"))
                mode = mAscii, p += 3;
            else if (esc.starts_with("\x1B(J"))
                mode = mRoman, p += 3;
            else if (esc.starts_with("\x1B$@") || esc.starts_with("\x1B$B"))
                mode = m0208, p += 3;
            else if (strict)
                return false;
            else if (esc.starts_with("\x1B(H"))
                mode = mAscii, p += 3;
            else if (esc.starts_with("\x1B(I"))
                mode = mKana, p += 3;
            else if (esc == "\x1B$(@" || esc == "\x1B$(B")
                mode = m0208, p += 4;
            else if (esc == "\x1B$(D")
                mode = m0212, p += 4;
            else
                return false;
            continue;
        }
        if (c == 0x0E || c == 0x0F) {
            if (strict) return false;
            // The shift bytes must come in pairs and start from ASCII: a second shift-out, or a
            // shift-in without one before it, is refused.
            if (c == 0x0E && mode == mAscii)
                mode = mShifted;
            else if (c == 0x0F && mode == mShifted)
                mode = mAscii;
            else
                return false;
            ++p;
            continue;
        }
        if (c >= 0x80) {
            // The loose check takes eight-bit katakana in every mode, as iso2022jp does.
            if (strict || c < 0xA1 || c > 0xDF) return false;
            ++p;
            continue;
        }
        if ((mode == m0208 || mode == m0212) && c >= 0x21 && c <= 0x7E) {
            // The pair must be complete, and its cell must also be assigned in the active set, so
            // a well-formed but unused code fails the check.
            if (left < 2 || p[1] < 0x21 || p[1] > 0x7E) return false;
            std::uint32_t grid = (c - 0x21u) * 94 + (p[1] - 0x21u);
            std::uint32_t v = mode == m0208 ? jis0208At(grid) : (grid < 7211 ? jisx0212()[grid] : 0);
            if (!v) return false;
            p += 2;
            continue;
        }
        ++p;
    }
    // The text has to end in ASCII. ESC $ B 24 22 with no closing ESC ( B fails, and so does text
    // left in the roman set; in guessEncoding that adds 500 demerits.
    return mode == mAscii;
}

}  // namespace

bool checkJIS(std::string_view s) { return checkJISImpl(s, false); }
bool checkISO2022JP(std::string_view s) { return checkJISImpl(s, true); }

}  // namespace ravlin::multipart::decoders

// Decoders of the Chinese and Korean sets: GB 2312, code page 936, GB 18030 (2000 and 2022), HZ, KS X 1001,
// code page 949 and ISO-2022-KR.
#include <algorithm>
#include <cstring>
#include <vector>

#include "tunnel/php/multipart/CharsetTables.h"
#include "tunnel/php/multipart/Decoders.h"
#include "tunnel/php/multipart/Grid.h"

namespace ravlin::multipart::decoders {

namespace {

using u8 = unsigned char;
namespace t = tables;

// The grid is unpacked from its packed text on the first call and kept for the rest of the run, so
// later calls only return the reference. Initialisation of a local static is thread-safe, so
// concurrent first calls unpack it once.
const Grid& cp936Table() {
    static const Grid g{unpackGrid(t::kCP936)};
    return g;
}
const Grid& gbPrivateUse() {
    static const Grid g{unpackGrid(t::kGB18030PrivateUse)};
    return g;
}
const Grid& gbFE50() {
    static const Grid g{unpackGrid(t::kGB18030FE50)};
    return g;
}
const Grid& uhc1() {
    static const Grid g{unpackGrid(t::kUHC1)};
    return g;
}
const Grid& ksx1001Upper() {
    static const Grid g{unpackGrid(t::kKSX1001Upper)};
    return g;
}

const Grid& big5Table() {
    static const Grid g{unpackGrid(t::kBig5)};
    return g;
}
// Any plane other than 1 or 2 yields plane 14, so the caller has to reject unknown planes first,
// as euctw does. The first call unpacks all three grids, whichever plane it asks for.
const Grid& cnsPlane(int plane) {
    static const Grid p1{unpackGrid(t::kCNSPlane1)}, p2{unpackGrid(t::kCNSPlane2)}, p14{unpackGrid(t::kCNSPlane14)};
    return plane == 1 ? p1 : plane == 2 ? p2 : p14;
}

// Must hold before big5TrailIndex or big5At is used: the index is right only for these two ranges,
// which join without a gap (7E gives 62, A1 gives 63).
bool isBig5Trail(u8 c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0xA1 && c <= 0xFE); }
// Trails 40-7E then A1-FE: 157 positions per lead.
std::uint32_t big5TrailIndex(u8 c) { return c <= 0x7E ? c - 0x40u : c - 0x62u; }
// The lead must be A1 or above, or the unsigned subtraction wraps. A4 40 gives 3 * 157 + 0 = 471.
std::uint32_t big5At(u8 lead, u8 trail) { return big5Table()[(lead - 0xA1u) * 157 + big5TrailIndex(trail)]; }

// Rows are 192 wide because trails run from 40 to FF, with 7F and FF keeping their columns. D7 FA
// is 86 * 192 + 186 = 16698.
std::uint32_t cp936At(u8 lead, u8 trail) { return cp936Table()[(lead - 0x81u) * 192 + (trail - 0x40u)]; }

// The user-defined areas shared by code page 936 and GB 18030; 0 outside them.
std::uint32_t userDefined(u8 lead, u8 trail) {
    // Two blocks of 94-cell rows share one private-use run: AA-AF fill E000-E233, and subtracting
    // F2 from the second block makes F8 A1 row 6, E234, the next code point. FE FE ends the run at
    // E4C5.
    if (trail >= 0xA1 && trail <= 0xFE) {
        if (lead >= 0xAA && lead <= 0xAF) return 0xE000 + 94u * (lead - 0xAA) + (trail - 0xA1);
        if (lead >= 0xF8 && lead <= 0xFE) return 0xE000 + 94u * (lead - 0xF2) + (trail - 0xA1);
    }
    // Each lead has 96 positions, 40-A0 without 7F, and the run goes on from E4C6. Trails from 80
    // step back by one to close the hole: A1 7E gives E504 and A1 80 gives E505.
    if (lead >= 0xA1 && lead <= 0xA7 && trail >= 0x40 && trail <= 0xA0 && trail != 0x7F)
        return 0xE4C6 + 96u * (lead - 0xA1) + (trail - 0x40) - (trail >= 0x80 ? 1 : 0);
    return 0;
}

// The trail is not reduced by 40 here, so 6507 is the position of A2 AB itself: 33 * 192 + 171.
// Codes before that return 0, since the subtraction would otherwise wrap.
std::uint32_t privateUseRowsA2A9(u8 lead, u8 trail) {
    std::uint32_t pos = (lead - 0x81u) * 192 + trail;
    return pos >= 6507 ? gbPrivateUse()[pos - 6507] : 0;
}

// Compares the whole two-byte code, not the trail by itself, so A8 40 is inside although its trail
// is below AB.
bool inPrivateUseRange(u8 lead, u8 trail) {
    std::uint32_t code = std::uint32_t(lead) << 8 | trail;
    return code >= 0xA2AB && code <= 0xA9FE;
}

// Two-byte and four-byte codes share this table and cannot collide, as a four-byte code has its
// lead in the top byte. 0 means the code is not listed, and callers go on to their ordinary
// lookup.
std::uint32_t movedIn2022(std::uint32_t code) {
    for (const auto& m : t::kGB18030Moved2022)
        if (m.code == code) return m.edition2022;
    return 0;
}

// Turns the linear index of a four-byte code into its code point, 0 if there is none. The 2022
// list is asked first because its entries override the ranges.
std::uint32_t gb18030Linear(std::uint32_t index, bool edition2022, std::uint32_t code) {
    if (edition2022)
        if (std::uint32_t v = movedIn2022(code)) return v;
    // 39419 is the index of 84 31 A4 39: 31 * 1260 + 35 * 10 + 9.
    if (index > 39419) return 0;
    const auto* first = t::kGB18030Ranges;
    const auto* last = t::kGB18030Ranges + t::kGB18030RangeCount;
    // The search finds the first range starting after the index, so the candidate is the one
    // before it. This needs the ranges sorted by `first`; the check against `last` turns gaps
    // between ranges into 0.
    const auto* it =
        std::upper_bound(first, last, index, [](std::uint32_t i, const t::GB18030Range& r) { return i < r.first; });
    if (it == first) return 0;
    --it;
    return index <= it->last ? it->codePoint + (index - it->first) : 0;
}

// Lists codes that must give 0 before the code page 936 table is asked, whatever that table holds
// there. HZ starts its gap in row A6 later, so A6D9-A6DF still reach the table in HZ but not in
// EUC-CN.
bool isGB2312Unassigned(std::uint32_t code, bool hz) {
    if (code >= 0xA2A1 && code <= 0xA2AA) return true;
    if (code == 0xA2E3) return true;
    if (hz ? (code >= 0xA6E0 && code <= 0xA6FF) : (code >= 0xA6D9 && code <= 0xA6FE)) return true;
    return code >= 0xA8BB && code <= 0xA8C4;
}

// Takes bytes with the high bit set, which is why hz adds 0x80 to both. The fixed mappings come
// before the table lookup so that they win over it; 0 means unassigned.
std::uint32_t gb2312(u8 lead, u8 trail, bool hz) {
    std::uint32_t code = std::uint32_t(lead) << 8 | trail;
    if (code == 0xA1A4) return 0x30FB;
    if (code == 0xA1AA) return 0x2015;
    if (hz && code == 0xA1AC) return 0x2225;
    if (isGB2312Unassigned(code, hz)) return 0;
    return cp936At(lead, trail);
}

// Both editions run through this loop. Each pass adds exactly one code point, so testing for room
// once per pass is enough.
void gb18030Impl(std::string_view& in, wbuf& out, bool edition2022) {
    const u8* p = begin(in);
    const u8* end = p + in.size();
    while (p < end && out.room() > 0) {
        u8 c = *p;
        if (c < 0x80) {
            out.add(c);
            ++p;
            continue;
        }
        // A lead byte at the very end is reported as an error rather than kept for the next call,
        // so input must not be split inside a character.
        if (c == 0x80 || c == 0xFF || end - p < 2) {
            out.add(errorMarker);
            ++p;
            continue;
        }
        u8 c2 = p[1];
        // A digit as second byte selects the four-byte form; two-byte trails start at 40, so the
        // forms cannot be confused. With any other lead a digit falls through to the trail check
        // below and costs two bytes and one marker.
        if (((c >= 0x81 && c <= 0x84) || (c >= 0x90 && c <= 0xE3)) && c2 >= 0x30 && c2 <= 0x39) {
            if (end - p < 3) {
                out.add(errorMarker);
                p += 2;
                continue;
            }
            u8 c3 = p[2];
            if (c3 < 0x81 || c3 > 0xFE || end - p < 4) {
                out.add(errorMarker);
                p += 3;
                continue;
            }
            u8 c4 = p[3];
            p += 4;
            if (c4 < 0x30 || c4 > 0x39) {
                out.add(errorMarker);
                continue;
            }
            std::uint32_t base = c <= 0x84 ? 0x81 : 0x90;
            // The second and fourth bytes have 10 values and the third 126, hence 1260 per second
            // byte. 90 30 81 30 gives index 0, U+10000, and E3 32 9A 35 gives 832 * 1260 + 255 =
            // 1048575, U+10FFFF; anything above that is an error.
            std::uint32_t index = ((c - base) * 10 + (c2 - 0x30u)) * 1260 + (c3 - 0x81u) * 10 + (c4 - 0x30u);
            if (base == 0x81) {
                std::uint32_t code = std::uint32_t(c) << 24 | std::uint32_t(c2) << 16 | std::uint32_t(c3) << 8 | c4;
                out.add(orBad(gb18030Linear(index, edition2022, code)));
            } else {
                std::uint32_t cp = 0x10000 + index;
                out.add(cp > 0x10FFFF ? errorMarker : cp);
            }
            continue;
        }
        // Both bytes are used up before the trail is checked, so a bad trail disappears with its
        // lead under a single marker.
        p += 2;
        if (c2 < 0x40 || c2 == 0x7F || c2 == 0xFF) {
            out.add(errorMarker);
            continue;
        }
        std::uint32_t code = std::uint32_t(c) << 8 | c2;
        // The order decides which source wins: user-defined areas, then the 2022 changes, then the
        // private-use grids, and the code page 936 table last.
        if (std::uint32_t v = userDefined(c, c2)) {
            out.add(v);
        } else if (std::uint32_t m = edition2022 ? movedIn2022(code) : 0) {
            out.add(m);
        } else if (inPrivateUseRange(c, c2)) {
            // These codes skip the private-use grid and take their value from the code page 936
            // table. cp936 makes no such exception.
            bool fromCp936 = code == 0xA2E3 || code == 0xA8BF || (code >= 0xA989 && code <= 0xA995) || code == 0xA9BF;
            std::uint32_t v = fromCp936 ? 0 : privateUseRowsA2A9(c, c2);
            out.add(orBad(v ? v : cp936At(c, c2)));
        } else if (code >= 0xD7FA && code <= 0xD7FE) {
            out.add(0xE810 + (code - 0xD7FA));
        } else if (code >= 0xFE50 && code <= 0xFEA0) {
            std::uint32_t v = gbFE50()[code - 0xFE50];
            out.add(orBad(v ? v : cp936At(c, c2)));
        } else {
            out.add(orBad(cp936At(c, c2)));
        }
    }
    // Hands back the position reached. When the loop stopped for lack of room, the unread rest
    // stays in `in`, and the next call resumes on a character boundary.
    advance(in, p);
}

// ISO-2022-KR and HZ: 0 ASCII, 1 the double-byte mode.
constexpr std::uint32_t ascii = 0, doubleByte = 1;

// Two grids of different width: leads up to C6 have 190 trails from 41, higher ones 94 from A1. B0
// A1 is 47 * 190 + 96 = 9026 in the first. For the higher leads the caller must ensure a trail of
// A1 or more, or the index wraps.
std::uint32_t ksx1001(u8 lead, u8 trail) {
    if (lead <= 0xC6) return uhc1()[(lead - 0x81u) * 190 + (trail - 0x41u)];
    return ksx1001Upper()[(lead - 0xC7u) * 94 + (trail - 0xA1u)];
}

struct Replacement {
    std::uint16_t code, codePoint;
};
// Where code page 950 departs from the Big5 table.
constexpr Replacement cp950Replacements[] = {
    {0xA145, 0x2027}, {0xA14E, 0xFE51}, {0xA15A, 0x2574}, {0xA1C2, 0x00AF}, {0xA1C3, 0xFFE3}, {0xA1C5, 0x02CD},
    {0xA1E3, 0xFF5E}, {0xA1F2, 0x2295}, {0xA1F3, 0x2299}, {0xA1FE, 0xFF0F}, {0xA240, 0xFF3C}, {0xA241, 0x2215},
    {0xA242, 0xFE68}, {0xA246, 0xFFE0}, {0xA247, 0xFFE1}, {0xA2CC, 0x5341}, {0xA2CE, 0x5345},
};

// Code page 950's user-defined areas as private-use code points; 0 outside them.
std::uint32_t cp950UserDefined(u8 lead, u8 trail) {
    // Valid only for a Big5 trail, which cp950 checks beforehand.
    std::uint32_t t = big5TrailIndex(trail);
    // The areas follow one another in private-use order, not in byte order: FA-FE take 5 * 157 =
    // 785 code points from E000, so 8E starts at E311, 81 at EEB8, C6 A1 at F6B1 and C7 at F70F.
    if (lead >= 0xFA) return 0xE000 + (lead - 0xFAu) * 157 + t;
    if (lead >= 0x8E && lead <= 0xA0) return 0xE311 + (lead - 0x8Eu) * 157 + t;
    if (lead <= 0x8D) return 0xEEB8 + (lead - 0x81u) * 157 + t;
    if (lead == 0xC6 && trail >= 0xA1) return 0xF6B1 + (trail - 0xA1u);
    if (lead == 0xC7 || lead == 0xC8) return 0xF70F + (lead - 0xC7u) * 157 + t;
    return 0;
}

}  // namespace

// Hex digits must be upper-case, as hexDigit knows no others. "FFFF00034E00" unpacks to 4E00,
// 4E01, 4E02 and "FFFE0002" to two zeros.
std::vector<std::uint16_t> unpackGrid(const char* packed) {
    auto hexDigit = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
    std::vector<std::uint16_t> out;
    const char* end = packed + std::strlen(packed);
    // A cut token reads as 0 rather than past the text.
    auto token = [&]() {
        std::uint16_t v = 0;
        for (int i = 0; i < 4; ++i) v = static_cast<std::uint16_t>(v << 4 | (packed < end ? hexDigit(*packed++) : 0));
        return v;
    };
    while (packed < end) {
        std::uint16_t v = token();
        if (v == 0xFFFF) {
            // Declarators are initialised from left to right, so the count is read before the
            // start value, as the packed text has them.
            std::uint16_t n = token(), first = token();
            for (std::uint16_t k = 0; k < n; ++k) out.push_back(static_cast<std::uint16_t>(first + k));
        } else if (v == 0xFFFE) {
            out.insert(out.end(), token(), 0);
        } else {
            out.push_back(v);
        }
    }
    return out;
}

void big5(std::string_view& in, wbuf& out, std::uint32_t&) {
    const u8* p = begin(in);
    const u8* end = p + in.size();
    while (p < end && out.room() > 0) {
        u8 c = *p;
        if (c < 0x80) {
            out.add(c);
            ++p;
        } else if (c >= 0xA1 && c <= 0xF9 && end - p >= 2) {
            u8 c2 = p[1];
            // The trail is checked first because big5At does no range check of its own.
            std::uint32_t v = isBig5Trail(c2) ? big5At(c, c2) : 0;
            out.add(orBad(v));
            p += !v && c == 0xC8 ? 1 : 2;  // C8 (all user-defined) takes nothing after it with it
        } else {
            out.add(errorMarker);
            ++p;
        }
    }
    advance(in, p);
}

void cp950(std::string_view& in, wbuf& out, std::uint32_t&) {
    const u8* p = begin(in);
    const u8* end = p + in.size();
    while (p < end && out.room() > 0) {
        u8 c = *p;
        if (c < 0x80) {
            out.add(c);
            ++p;
            continue;
        }
        if (c < 0x81 || c == 0xFF || end - p < 2) {
            out.add(errorMarker);
            ++p;
            continue;
        }
        u8 c2 = p[1];
        p += 2;
        if (!isBig5Trail(c2)) {
            out.add(errorMarker);
            continue;
        }
        // Taking the user-defined leads out here also leaves only A1-F9 for big5At, whose index
        // would wrap for a lower lead.
        if (std::uint32_t v = cp950UserDefined(c, c2)) {
            out.add(v);
            continue;
        }
        std::uint32_t code = std::uint32_t(c) << 8 | c2;
        std::uint32_t v = 0;
        // A replacement beats the Big5 table: A1 45 gives U+2027 whatever the table has there.
        for (const auto& r : cp950Replacements)
            if (r.code == code) v = r.codePoint;
        out.add(orBad(v ? v : big5At(c, c2)));
    }
    advance(in, p);
}

void euctw(std::string_view& in, wbuf& out, std::uint32_t&) {
    const u8* p = begin(in);
    const u8* end = p + in.size();
    auto cns = [](int plane, u8 a, u8 b) { return cnsPlane(plane)[(a - 0xA1u) * 94 + (b - 0xA1u)]; };
    auto isPlane1Lead = [](u8 c) { return (c >= 0xA1 && c <= 0xA6) || (c >= 0xC2 && c <= 0xFD && c != 0xC3); };
    while (p < end && out.room() > 0) {
        u8 c = *p;
        if (c < 0x80) {
            out.add(c);
            ++p;
            continue;
        }
        std::ptrdiff_t left = end - p;
        if (isPlane1Lead(c) && left >= 2) {
            u8 c2 = p[1];
            p += 2;
            out.add(c2 >= 0xA1 && c2 <= 0xFE ? orBad(cns(1, c, c2)) : errorMarker);
            continue;
        }
        if (c != 0x8E || left < 2) {
            out.add(errorMarker);
            ++p;
            continue;
        }
        u8 planeByte = p[1];
        // 0 stands for a plane byte that is not supported; the lead and that byte are then dropped
        // together under one marker.
        int plane = planeByte == 0xA1 ? 1 : planeByte == 0xA2 ? 2 : planeByte == 0xAE ? 14 : 0;
        if (!plane || left < 3) {
            out.add(errorMarker);
            p += 2;
            continue;
        }
        u8 c3 = p[2];
        // Each plane has its own range of first bytes. Lead C4 of plane 1 is accepted only in this
        // four-byte form, since the two-byte branch above refuses it.
        bool firstOk = c3 >= 0xA1 && (plane == 1   ? isPlane1Lead(c3) || c3 == 0xC4
                                      : plane == 2 ? c3 <= 0xF2
                                                   : c3 <= 0xE7);
        if (!firstOk || left < 4) {
            out.add(errorMarker);
            p += 3;
            continue;
        }
        u8 c4 = p[3];
        p += 4;
        out.add(c4 >= 0xA1 && c4 <= 0xFE ? orBad(cns(plane, c3, c4)) : errorMarker);
    }
    advance(in, p);
}

void euccn(std::string_view& in, wbuf& out, std::uint32_t&) {
    const u8* p = begin(in);
    const u8* end = p + in.size();
    while (p < end && out.room() > 0) {
        u8 c = *p;
        if (c < 0x80) {
            out.add(c);
            ++p;
        } else if (((c >= 0xA1 && c <= 0xA9) || (c >= 0xB0 && c <= 0xF7)) && end - p >= 2) {
            u8 c2 = p[1];
            p += 2;
            out.add(c2 >= 0xA1 && c2 <= 0xFE ? orBad(gb2312(c, c2, false)) : errorMarker);
        } else {
            out.add(errorMarker);
            ++p;
        }
    }
    advance(in, p);
}

void cp936(std::string_view& in, wbuf& out, std::uint32_t&) {
    const u8* p = begin(in);
    const u8* end = p + in.size();
    while (p < end && out.room() > 0) {
        u8 c = *p;
        if (c < 0x80) {
            out.add(c);
            ++p;
            continue;
        }
        if (c == 0x80 || c == 0xFF) {
            // Handled before the length check because both bytes are complete characters, valid
            // even as the last byte of the input.
            out.add(c == 0x80 ? 0x20AC : 0xF8F5);
            ++p;
            continue;
        }
        if (end - p < 2) {
            out.add(errorMarker);
            ++p;
            continue;
        }
        u8 c2 = p[1];
        p += 2;
        if (c2 < 0x40 || c2 == 0x7F || c2 == 0xFF) {
            out.add(errorMarker);
            continue;
        }
        std::uint32_t code = std::uint32_t(c) << 8 | c2;
        if (std::uint32_t v = userDefined(c, c2)) {
            // A 0 in the private-use grid means code page 936 assigns the code, so it moves on to
            // the table lookup.
            out.add(v);
        } else if (inPrivateUseRange(c, c2) && privateUseRowsA2A9(c, c2)) {
            out.add(privateUseRowsA2A9(c, c2));
        } else if (code >= 0xD7FA && code <= 0xD7FE) {
            out.add(0xE810 + (code - 0xD7FA));
        } else if (code >= 0xFE50 && code <= 0xFEA0) {
            // Trail 7F was rejected above, and the subtraction closes its hole: FE 7E gives E843,
            // FE 80 gives E844.
            out.add(0xE815 + (code - 0xFE50) - (c2 > 0x7F ? 1 : 0));
        } else {
            out.add(orBad(cp936At(c, c2)));
        }
    }
    advance(in, p);
}

void gb18030(std::string_view& in, wbuf& out, std::uint32_t&) { gb18030Impl(in, out, false); }
void gb18030v2022(std::string_view& in, wbuf& out, std::uint32_t&) { gb18030Impl(in, out, true); }

// `state` keeps the mode across calls, so a double-byte run may continue in the next one. Line
// ends do not reset it; only "~}" returns to ASCII.
void hz(std::string_view& in, wbuf& out, std::uint32_t& state) {
    const u8* p = begin(in);
    const u8* end = p + in.size();
    while (p < end && out.room() > 0) {
        u8 c = *p;
        if (c == '~') {
            // A lone tilde at the end of the input is dropped without a marker.
            if (end - p < 2) {
                ++p;
                continue;
            }
            u8 c2 = p[1];
            p += 2;
            // Each escape counts only in its proper mode: "~{" inside double-byte text, or "~}" in
            // ASCII, is an error. A tilde before a newline vanishes together with it in either
            // mode.
            if (c2 == '{' && state == ascii)
                state = doubleByte;
            else if (c2 == '}' && state == doubleByte)
                state = ascii;
            else if (c2 == '~' && state == ascii)
                out.add('~');
            else if (c2 != '\n')
                out.add(errorMarker);
            continue;
        }
        if (state == ascii) {
            out.add(c < 0x80 ? c : errorMarker);
            ++p;
            continue;
        }
        if (((c >= 0x21 && c <= 0x29) || (c >= 0x30 && c <= 0x77)) && end - p >= 2) {
            u8 c2 = p[1];
            p += 2;
            out.add(c2 >= 0x21 && c2 <= 0x7E ? orBad(gb2312(c | 0x80, c2 | 0x80, true)) : errorMarker);
        } else {
            out.add(errorMarker);
            ++p;
        }
    }
    advance(in, p);
}

void euckr(std::string_view& in, wbuf& out, std::uint32_t&) {
    const u8* p = begin(in);
    const u8* end = p + in.size();
    while (p < end && out.room() > 0) {
        u8 c = *p;
        if (c < 0x80) {
            out.add(c);
            ++p;
        } else if (((c >= 0xA1 && c <= 0xAC) || (c >= 0xB0 && c <= 0xFD)) && c != 0xC9 && end - p >= 2) {
            u8 c2 = p[1];
            p += 2;
            out.add(c2 >= 0xA1 && c2 <= 0xFE ? orBad(ksx1001(c, c2)) : errorMarker);
        } else {
            out.add(errorMarker);
            ++p;
        }
    }
    advance(in, p);
}

void uhc(std::string_view& in, wbuf& out, std::uint32_t&) {
    const u8* p = begin(in);
    const u8* end = p + in.size();
    while (p < end && out.room() > 0) {
        u8 c = *p;
        if (c < 0x80) {
            out.add(c);
            ++p;
            continue;
        }
        // C9 (user-defined in code page 949) never starts a character and takes nothing after it with it.
        if (c < 0x81 || c > 0xFD || c == 0xC9 || end - p < 2) {
            out.add(errorMarker);
            ++p;
            continue;
        }
        u8 c2 = p[1];
        if (c2 < 0x41 || c2 > 0xFE) {
            out.add(errorMarker);
            p += 2;
            continue;
        }
        // Leads above C6 need a trail of A1 or more, as ksx1001 would otherwise compute a wrapped
        // index. Unassigned positions come back as 0 and become a marker.
        std::uint32_t v = c <= 0xC6 ? ksx1001(c, c2) : (c2 >= 0xA1 ? ksx1001(c, c2) : 0);
        if (v) {
            out.add(v);
            p += 2;
        } else {
            out.add(errorMarker);
            p += 2;
        }
    }
    advance(in, p);
}

void iso2022kr(std::string_view& in, wbuf& out, std::uint32_t& state) {
    const u8* p = begin(in);
    const u8* end = p + in.size();
    while (p < end && out.room() > 0) {
        u8 c = *p;
        if (c == 0x1B) {
            std::ptrdiff_t left = end - p;
            // The designator produces no output and may appear anywhere; it also puts the text
            // back in ASCII mode.
            if (left >= 4 && std::memcmp(p, "\x1B$)C", 4) == 0) {
                state = ascii;
                p += 4;
                continue;
            }
            out.add(errorMarker);
            if (left >= 4) {
                // How much a bad escape swallows depends on its shape: 1B 24 29 44 goes whole, 1B
                // 24 42 loses three bytes, and 1B 28 42 loses two, leaving 42 to be read as a
                // character of its own.
                p += p[2] == ')' ? 4 : p[1] == '$' ? 3 : 2;
            } else {
                // With fewer than four bytes left the step is capped by what remains, so `p`
                // cannot pass `end`.
                std::ptrdiff_t n = std::min<std::ptrdiff_t>(left, 2);
                if (left >= 3 && p[1] == '$') n = 3;
                p += n;
            }
            continue;
        }
        if (c == 0x0E) {
            state = doubleByte;
            ++p;
            continue;
        }
        if (c == 0x0F) {
            state = ascii;
            ++p;
            continue;
        }
        if (state == ascii) {
            out.add(c < 0x80 ? c : errorMarker);
            ++p;
            continue;
        }
        if (c >= 0x21 && c <= 0x7E) {
            if (end - p < 2) {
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
            // Row 7E would become lead FE, beyond the last row of the upper grid, so it has to be
            // stopped before the lookup. Row 22 from 66 on is refused here, while euckr and uhc
            // look up the same positions.
            bool unassigned = c == 0x49 || c == 0x7E || (c == 0x22 && c2 >= 0x66);
            out.add(unassigned ? errorMarker : orBad(ksx1001(c | 0x80, c2 | 0x80)));
        } else {
            out.add(errorMarker);
            ++p;
        }
    }
    advance(in, p);
}

}  // namespace ravlin::multipart::decoders

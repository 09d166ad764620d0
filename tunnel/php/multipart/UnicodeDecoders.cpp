// Decoders of the Unicode forms other than UTF-8 and of the transfer encodings mbstring treats as character sets.
#include <algorithm>
#include <cstring>
#include <optional>

#include "tunnel/php/multipart/Bytes.h"
#include "tunnel/php/multipart/CharsetTables.h"
#include "tunnel/php/multipart/Decoders.h"
#include "tunnel/php/multipart/Grid.h"

namespace ravlin::multipart::decoders {

namespace {

using u8 = unsigned char;
using bytes::base64Value;
using bytes::hexValue;

// 0 before the byte-order mark was looked at, 1 big-endian, 2 little-endian.
enum Order : std::uint32_t { unknown = 0, big = 1, little = 2 };

void detectBOM(std::string_view& in, std::uint32_t& state, std::size_t unit) {
    if (state != unknown || in.size() < unit) return;
    const u8* p = begin(in);
    if (unit == 4) {
        std::uint32_t v = std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
        state = v == 0xFFFE0000 ? little : big;
        if (v == 0xFFFE0000 || v == 0x0000FEFF) in.remove_prefix(4);
    } else {
        std::uint32_t v = std::uint32_t(p[0]) << 8 | p[1];
        state = v == 0xFFFE ? little : big;
        if (v == 0xFFFE || v == 0xFEFF) in.remove_prefix(2);
    }
}

void four(std::string_view& in, wbuf& out, bool bigEndian, bool checkValidity) {
    const u8* p = begin(in);
    const u8* end = p + in.size();
    while (end - p >= 4 && out.room() > 0) {
        std::uint32_t v = bigEndian
                              ? std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3]
                              : std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
        if (checkValidity && (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))) v = errorMarker;
        out.add(v);
        p += 4;
    }
    if (end - p > 0 && end - p < 4 && out.room() > 0) {
        out.add(errorMarker);
        p = end;
    }
    advance(in, p);
}

std::uint32_t unit16(const u8* p, bool bigEndian) {
    return bigEndian ? std::uint32_t(p[0]) << 8 | p[1] : std::uint32_t(p[1]) << 8 | p[0];
}

void two(std::string_view& in, wbuf& out, bool bigEndian) {
    const u8* p = begin(in);
    const u8* end = p + in.size();
    while (end - p >= 2 && out.room() > 0) {
        out.add(unit16(p, bigEndian));
        p += 2;
    }
    if (end - p == 1 && out.room() > 0) {
        out.add(errorMarker);
        p = end;
    }
    advance(in, p);
}

void sixteen(std::string_view& in, wbuf& out, bool bigEndian) {
    const u8* p = begin(in);
    const u8* end = p + in.size();
    while (end - p >= 2 && out.room() >= 2) {
        std::uint32_t u = unit16(p, bigEndian);
        p += 2;
        if (u < 0xD800 || u > 0xDFFF) {
            out.add(u);
        } else if (u >= 0xDC00) {
            out.add(errorMarker);
        } else if (end - p < 2) {
            out.add(errorMarker);
        } else {
            std::uint32_t next = unit16(p, bigEndian);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                out.add(0x10000 + ((u & 0x3FF) << 10) + (next & 0x3FF));
                p += 2;
            } else if (next >= 0xD800 && next <= 0xDBFF) {
                out.add(errorMarker);  // the second high half starts a new pair
            } else {
                out.add(errorMarker);
                out.add(next);
                p += 2;
            }
        }
    }
    if (end - p == 1 && out.room() > 0) {
        out.add(errorMarker);
        p = end;
    }
    advance(in, p);
}

// UTF-7 and its IMAP form: state bit 0 is "inside a base64 section", bits 1-16 a high surrogate waiting.
constexpr std::uint32_t inSection = 1;

std::uint32_t heldSurrogate(std::uint32_t state) { return (state >> 1) & 0xFFFF; }
std::uint32_t withHeld(std::uint32_t state, std::uint32_t unit) { return (state & inSection) | (unit << 1); }

// The six-bit value of a byte inside a section; -1 for "-" (ends it), -2 for any other byte that ends it, -3 for
// an illegal byte, which also ends it.
int decodeBase64UTF7(u8 c, bool imap) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == (imap ? ',' : '/')) return 63;
    if (c == '-') return -1;
    if (imap || c >= 0x80) return -3;
    return -2;
}

bool directUTF7(u8 c) {
    if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ') return true;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return std::strchr("-/@`!\"#$%&'()*,.:;<=>?[]^_{|}", c) != nullptr;
}

// A unit of a section; writes what it gives and updates the held surrogate.
void handleUTF16CP(std::uint32_t unit, wbuf& out, std::uint32_t& state, bool imap) {
    std::uint32_t held = heldSurrogate(state);
    if (held) {
        state = withHeld(state, 0);
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            out.add(0x10000 + ((held & 0x3FF) << 10) + (unit & 0x3FF));
            return;
        }
        out.add(errorMarker);
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        state = withHeld(state, unit);
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        out.add(errorMarker);
    } else if (imap && unit >= 0x20 && unit <= 0x7E && unit != '&') {
        out.add(errorMarker);
    } else {
        out.add(unit);
    }
}

// Whether k values of a group end on a unit boundary with the left-over bits zero.
bool cleanEnd(const int* v, int k) {
    if (k == 0) return true;
    if (k == 3) return (v[2] & 3) == 0;
    if (k == 6) return (v[5] & 0xF) == 0;
    return false;
}

// Units from k values of a group (k = 8 gives all three).
template <typename F>
void unitsOf(const int* v, int k, F&& f) {
    if (k >= 3) f(std::uint32_t(v[0] << 10 | v[1] << 4 | v[2] >> 2));
    if (k >= 6) f(std::uint32_t((v[2] & 3) << 14 | v[3] << 8 | v[4] << 2 | v[5] >> 4));
    if (k >= 8) f(std::uint32_t((v[5] & 0xF) << 12 | v[6] << 6 | v[7]));
}

void utf7Decode(std::string_view& in, wbuf& out, std::uint32_t& state, bool imap) {
    const u8* p = begin(in);
    const u8* end = p + in.size();
    const u8 shift = imap ? '&' : '+';
    while (p < end && out.room() >= 6) {
        if (!(state & inSection)) {
            u8 c = *p;
            if (c == shift) {
                if (end - p >= 2 && p[1] == '-') {
                    out.add(shift);
                    p += 2;
                } else {
                    ++p;
                    state |= inSection;
                    if (p == end && imap) out.add(errorMarker);  // a section open at the end of the input
                }
            } else if (imap ? (c >= 0x20 && c <= 0x7E) : c < 0x80) {
                out.add(c);
                ++p;
            } else {
                out.add(errorMarker);
                ++p;
            }
            continue;
        }
        int v[8];
        int k = 0;
        int ending = 0;
        while (k < 8 && p + k < end) {
            int x = decodeBase64UTF7(p[k], imap);
            if (x < 0) {
                ending = x;
                break;
            }
            v[k++] = x;
        }
        unitsOf(v, k, [&](std::uint32_t u) { handleUTF16CP(u, out, state, imap); });
        p += k;
        if (k == 8) {
            if (p < end) continue;
            k = 0;  // the input ends right after a whole group
        }
        bool bad = !cleanEnd(v, k) || heldSurrogate(state) != 0;
        state = 0;  // the section ends and a held surrogate is dropped
        if (p == end) {
            // Part way through a unit is one error; after a whole unit, bits left over or a surrogate held is
            // one, and an IMAP section still open another (php8.2 counts the open section only there).
            bool partial = k != 0 && k != 3 && k != 6;
            if (partial) {
                out.add(errorMarker);
            } else {
                if (bad) out.add(errorMarker);
                if (imap) out.add(errorMarker);
            }
            continue;
        }
        if (imap) {
            if (bad || ending == -3) out.add(errorMarker);
            ++p;
        } else {
            if (bad) out.add(errorMarker);
            if (ending == -1) {
                ++p;
            } else if (ending == -3) {
                out.add(errorMarker);
                ++p;
            }
        }
    }
    advance(in, p);
}

bool checkUTF7Impl(std::string_view s, bool imap) {
    const u8* p = begin(s);
    const u8* end = p + s.size();
    const u8 shift = imap ? '&' : '+';
    while (p < end) {
        u8 c = *p++;
        if (c != shift) {
            if (imap ? (c < 0x20 || c > 0x7E) : !directUTF7(c)) return false;
            continue;
        }
        if (p == end) return !imap;
        if (*p == '-') {
            ++p;
            continue;
        }
        if (decodeBase64UTF7(*p, imap) < 0) return false;
        std::uint32_t held = 0;
        bool ok = true;
        auto unit = [&](std::uint32_t u) {
            if (held) {
                if (u < 0xDC00 || u > 0xDFFF) ok = false;
                held = 0;
            } else if (u >= 0xD800 && u <= 0xDBFF) {
                held = u;
            } else if (u >= 0xDC00 && u <= 0xDFFF) {
                ok = false;
            } else if (imap && u >= 0x20 && u <= 0x7E && u != '&') {
                ok = false;
            }
        };
        while (true) {
            int v[8];
            int k = 0;
            while (k < 8 && p < end && decodeBase64UTF7(*p, imap) >= 0) v[k++] = decodeBase64UTF7(*p++, imap);
            unitsOf(v, k, unit);
            if (!ok) return false;
            if (k == 8) continue;
            if (!cleanEnd(v, k) || held) return false;
            if (p == end) {
                if (imap) return false;
                break;
            }
            u8 e = *p++;
            if (e != '-' && (imap || !directUTF7(e))) return false;
            break;
        }
    }
    return true;
}

}  // namespace

void ucs4(std::string_view& in, wbuf& out, std::uint32_t& state) {
    detectBOM(in, state, 4);
    four(in, out, state != little, false);
}
void ucs4be(std::string_view& in, wbuf& out, std::uint32_t&) { four(in, out, true, false); }
void ucs4le(std::string_view& in, wbuf& out, std::uint32_t&) { four(in, out, false, false); }
void utf32(std::string_view& in, wbuf& out, std::uint32_t& state) {
    detectBOM(in, state, 4);
    four(in, out, state != little, true);
}
void utf32be(std::string_view& in, wbuf& out, std::uint32_t&) { four(in, out, true, true); }
void utf32le(std::string_view& in, wbuf& out, std::uint32_t&) { four(in, out, false, true); }
void ucs2(std::string_view& in, wbuf& out, std::uint32_t& state) {
    detectBOM(in, state, 2);
    two(in, out, state != little);
}
void ucs2be(std::string_view& in, wbuf& out, std::uint32_t&) { two(in, out, true); }
void ucs2le(std::string_view& in, wbuf& out, std::uint32_t&) { two(in, out, false); }
void utf16(std::string_view& in, wbuf& out, std::uint32_t& state) {
    detectBOM(in, state, 2);
    sixteen(in, out, state != little);
}
void utf16be(std::string_view& in, wbuf& out, std::uint32_t&) { sixteen(in, out, true); }
void utf16le(std::string_view& in, wbuf& out, std::uint32_t&) { sixteen(in, out, false); }
void utf7(std::string_view& in, wbuf& out, std::uint32_t& state) { utf7Decode(in, out, state, false); }
void utf7imap(std::string_view& in, wbuf& out, std::uint32_t& state) { utf7Decode(in, out, state, true); }
bool checkUTF7(std::string_view s) { return checkUTF7Impl(s, false); }
bool checkUTF7IMAP(std::string_view s) { return checkUTF7Impl(s, true); }

// BASE64: the gathered bits in the upper 24 bits of the state, their count in the low 8.
void base64(std::string_view& in, wbuf& out, std::uint32_t& state) {
    const u8* p = begin(in);
    const u8* end = p + in.size();
    std::uint32_t bits = state >> 8, count = state & 0xFF;
    while (p < end && out.room() >= 5) {
        u8 c = *p++;
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '=') continue;
        int v = base64Value(c);
        if (v < 0) {
            out.add(errorMarker);
            continue;
        }
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        count += 6;
        if (count == 24) {
            out.add((bits >> 16) & 0xFF);
            out.add((bits >> 8) & 0xFF);
            out.add(bits & 0xFF);
            bits = 0;
            count = 0;
        }
    }
    if (p == end) {
        if (count == 18) {
            out.add((bits >> 10) & 0xFF);
            out.add((bits >> 2) & 0xFF);
        } else if (count == 12) {
            out.add((bits >> 4) & 0xFF);
        }
        bits = 0;
        count = 0;
    }
    state = (bits & 0xFFFFFF) << 8 | count;
    advance(in, p);
}

// UUENCODE: the step in the low 8 bits (0 before the begin line, 3 at a line's length, 4 in its data, 8 at its
// end), the bytes the line still owes above them.
void uuencode(std::string_view& in, wbuf& out, std::uint32_t& state) {
    const u8* p = begin(in);
    const u8* end = p + in.size();
    std::uint32_t step = state & 0xFF, owed = state >> 8;
    while (p < end && out.room() >= 3) {
        if (step == 0) {
            if (*p == 'b' && end - p >= 6 && std::memcmp(p + 1, "egin ", 5) == 0) {
                const u8* nl = static_cast<const u8*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
                p = nl ? nl + 1 : end;
                step = 3;
            } else {
                ++p;
            }
        } else if (step == 3) {
            owed = (static_cast<std::uint32_t>(*p++) - 32) & 63;
            step = 4;
        } else if (step == 4) {
            if (end - p < 5) {
                p = end;  // a group must be followed by at least one more byte
                break;
            }
            std::uint32_t c0 = (p[0] - 32u) & 63, c1 = (p[1] - 32u) & 63, c2 = (p[2] - 32u) & 63,
                          c3 = (p[3] - 32u) & 63;
            p += 4;
            if (owed) {
                out.add(((c0 << 2) | (c1 >> 4)) & 0xFF);
                --owed;
            }
            if (owed) {
                out.add(((c1 << 4) | (c2 >> 2)) & 0xFF);
                --owed;
            }
            if (owed) {
                out.add(((c2 << 6) | c3) & 0xFF);
                --owed;
            }
            if (!owed) step = 8;
        } else {
            ++p;
            step = 3;
        }
    }
    state = owed << 8 | step;
    advance(in, p);
}

void quotedPrintable(std::string_view& in, wbuf& out, std::uint32_t&) {
    const u8* p = begin(in);
    const u8* end = p + in.size();
    while (p < end && out.room() >= 3) {
        u8 c = *p;
        if (c != '=') {
            out.add(c);
            ++p;
            continue;
        }
        std::ptrdiff_t left = end - p - 1;
        if (left == 0) {
            out.add('=');
            ++p;
            continue;
        }
        u8 a = p[1];
        if (left >= 2) {
            u8 b = p[2];
            int ha = hexValue(a), hb = hexValue(b);
            if (ha >= 0 && hb >= 0) {
                out.add(static_cast<CodePoint>(ha << 4 | hb));
                p += 3;
                continue;
            }
            if (a == '\r' && b == '\n') {
                p += 3;
                continue;
            }
            if (a == '\r') {
                out.add(b);
                p += 3;
                continue;
            }
            if (ha >= 0) {
                out.add('=');
                out.add(a);
                out.add(b);
                p += 3;
                continue;
            }
        }
        if (a == '\n') {
            p += 2;
            continue;
        }
        out.add('=');
        out.add(a);
        p += 2;
    }
    advance(in, p);
}

namespace {

bool isAsciiAlnum(u8 c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The code point of a candidate reference (the text between "&" and ";"), or nothing.
std::optional<CodePoint> htmlEntity(std::string_view ref) {
    if (ref.size() >= 2 && ref[0] == '#') {
        std::uint64_t value = 0;
        bool hex = ref[1] == 'x' || ref[1] == 'X';
        std::string_view digits = ref.substr(hex ? 2 : 1);
        if (digits.empty()) return std::nullopt;
        for (u8 c : digits) {
            int v = hex ? hexValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
            if (v < 0) return std::nullopt;
            value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(v);
        }
        if (value >= 0x110000) return std::nullopt;
        return static_cast<CodePoint>(value);
    }
    const auto* first = std::begin(tables::kHtmlEntities);
    const auto* last = std::end(tables::kHtmlEntities);
    const auto* it = std::lower_bound(
        first, last, ref, [](const tables::HtmlEntity& e, std::string_view r) { return std::string_view(e.name) < r; });
    if (it != last && std::string_view(it->name) == ref) return it->codePoint;
    return std::nullopt;
}

}  // namespace

void htmlEntities(std::string_view& in, wbuf& out, std::uint32_t&) {
    const u8* p = begin(in);
    const u8* end = p + in.size();
    while (p < end && out.room() > 0) {
        if (*p != '&') {
            out.add(*p++);
            continue;
        }
        const u8* q = p + 1;
        while (q < end && (*q == '#' || isAsciiAlnum(*q))) ++q;
        if (q < end && *q == ';') {
            std::string_view ref(reinterpret_cast<const char*>(p + 1), static_cast<std::size_t>(q - p - 1));
            if (auto cp = htmlEntity(ref)) {
                out.add(*cp);
                p = q + 1;
                continue;
            }
        }
        // Not a reference: the "&" stands, and the run after it is read again as plain bytes.
        out.add('&');
        ++p;
    }
    advance(in, p);
}

}  // namespace ravlin::multipart::decoders

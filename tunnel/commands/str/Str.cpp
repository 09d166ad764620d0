/*
 * Turns free text into lower-case, dash-separated ASCII slugs and cuts a text before its last
 * separator. Slug calls ASCII first, which transliterates through replacement tables and strips
 * the bytes outside its allowed set; later passes then handle underscores, at signs, case,
 * punctuation and spaces, in that order. decodeUTF8 and appendUTF8 carry text between bytes and
 * code points: an ill-formed piece travels as errorMarker and is written out as a question mark.
 * The only shared state is the pair of replacers, built once on first use and read-only
 * afterwards.
 */
#include "tunnel/commands/str/Str.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <mutex>

#include "tunnel/commands/str/Tables.h"

namespace ravlin::str {

namespace {

// Needs ranges sorted by lo and not overlapping. The search finds the first range starting after
// c, so only the one before it can hold c. With 65-90 and 97-122, c = 95 lands on the second
// range, and the first ends at 90, so the answer is no.
bool in(const Range* ranges, std::size_t size, char32_t c) {
    const Range* end = ranges + size;
    const Range* r = std::upper_bound(ranges, end, c, [](char32_t v, const Range& x) { return v < x.lo; });
    return r != ranges && c <= (r - 1)->hi;
}
bool isLetter(char32_t c) { return in(letterRanges, letterRangesSize, c); }
bool isNumber(char32_t c) { return in(numberRanges, numberRangesSize, c); }
bool isCased(char32_t c) { return in(casedRanges, casedRangesSize, c); }
bool isCaseIgnorable(char32_t c) { return in(caseIgnorableRanges, caseIgnorableRangesSize, c); }
bool isSpace(char32_t c) {
    static constexpr std::array<char32_t, 10> single = {0x20,   0x85,   0xA0,   0x1680, 0x180E,
                                                        0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x2000 && c <= 0x200A) ||
           std::find(single.begin(), single.end(), c) != single.end();
}

// Bytes from 0x80 up fail whether char is signed (negative) or unsigned (above 0x7E). An empty
// text counts as printable.
bool printable(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}
bool hasHighByte(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}
// The decoder's errorMarker is the only value it yields above U+10FFFF, so finding one means some
// piece was ill-formed.
bool validUTF8(std::string_view text) {
    auto cps = decodeUTF8(text);
    return std::none_of(cps.begin(), cps.end(), [](char32_t c) { return c > 0x10FFFF; });
}

// Longest match first, left to right, by bytes.
struct replacer {
    // The transparent comparator lets replace look up a string_view without building a string for
    // each try.
    std::map<std::string, std::string, std::less<>> pairs;
    std::array<bool, 256> first{};
    // lengths[n] tells whether some key has n bytes, so replace skips map lookups that cannot
    // succeed.
    std::vector<bool> lengths;
    std::size_t minLen = 0, maxLen = 0;

    // Keys must not be empty, since first is indexed by their first byte. minLen is set before the
    // insertion because an empty map marks the first key. For a duplicate key the earlier
    // replacement stays.
    void add(std::string key, std::string replacement) {
        first[static_cast<unsigned char>(key[0])] = true;
        minLen = pairs.empty() ? key.size() : std::min(minLen, key.size());
        maxLen = std::max(maxLen, key.size());
        pairs.emplace(std::move(key), std::move(replacement));
    }
    // Must run after the last add and before replace, which reads lengths up to maxLen.
    void finish() {
        lengths.assign(maxLen + 1, false);
        for (const auto& [key, _] : pairs) lengths[key.size()] = true;
    }

    // With keys "a" to "1" and "ab" to "2", the text "aba" gives "21": two bytes match at 0, then
    // one at 2. Replacements go straight to the output and are not searched again.
    std::string replace(std::string_view text) const {
        if (pairs.empty()) return std::string(text);
        std::string out;
        out.reserve(text.size());
        std::size_t i = 0, written = 0;
        // The subtraction cannot wrap: a match is no longer than what remains, and a single step
        // happens only while at least minLen bytes are left.
        while (text.size() - i >= minLen) {
            bool matched = false;
            if (first[static_cast<unsigned char>(text[i])]) {
                for (std::size_t len = std::min(maxLen, text.size() - i); len >= minLen && len > 0; --len) {
                    if (!lengths[len]) continue;
                    auto it = pairs.find(text.substr(i, len));
                    if (it == pairs.end()) continue;
                    out.append(text.substr(written, i - written));
                    out += it->second;
                    i += len;
                    written = i;
                    matched = true;
                    break;
                }
            }
            if (!matched) ++i;
        }
        out.append(text.substr(written));
        return out;
    }
};

struct replacers {
    replacer full, shortKeys;
};

// Threads racing into the first call wait in call_once until both replacers are finished, so
// callers may share the result without a lock.
const replacers& asciiReplacers() {
    static std::once_flag once;
    static replacers r;
    std::call_once(once, [] {
        for (std::size_t i = 0; i < transliterationsSize; ++i) {
            std::string key = transliterations[i].key, replacement = transliterations[i].replacement;
            auto cps = decodeUTF8(key);
            // An entry with any printable ASCII character in its key, such as a letter followed by
            // a combining mark, goes into the full table alone.
            bool shortKey = cps.size() <= 5 &&
                            std::none_of(cps.begin(), cps.end(), [](char32_t c) { return c >= 0x20 && c <= 0x7E; });
            if (shortKey) r.shortKeys.add(key, replacement);
            r.full.add(std::move(key), std::move(replacement));
        }
        r.full.finish();
        r.shortKeys.finish();
    });
    return r;
}

// from must not be empty, or the search would stay at one place forever. Inserted text is not
// searched again.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t start = 0, at;
    while ((at = text.find(from, start)) != std::string::npos) {
        out.append(text, start, at - start);
        out += to;
        start = at + from.size();
    }
    out.append(text, start);
    text = std::move(out);
}

std::string removeUnsupported(std::string text) {
    if (printable(text)) return text;
    // The pair comes first so that a Windows line end becomes one space, not two.
    for (std::string_view from : {"\r\n", "\n", "\r", "\t"}) replaceAll(text, from, " ");
    std::erase_if(text, [](char ch) {
        unsigned char c = static_cast<unsigned char>(ch);
        return !((c >= 0x20 && c <= 0x7E) || c == 0x09 || c == 0x0A || c == 0x0D || c == 0x10 || c == 0x13);
    });
    return text;
}

// True for "a" followed by U+0308, false for the composed letter U+00E4, which is a single code
// point outside A-Z and a-z.
bool letterBeforeCombiningMark(std::string_view text) {
    auto cps = decodeUTF8(text);
    for (std::size_t i = 0; i + 1 < cps.size(); ++i) {
        char32_t c = cps[i];
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (letter && cps[i + 1] >= 0x300 && cps[i + 1] <= 0x36F) return true;
    }
    return false;
}

template <typename Predicate>
std::string replaceRuns(std::string_view text, Predicate predicate, std::string_view replacement) {
    std::string out;
    bool previous = false;
    for (char32_t c : decodeUTF8(text)) {
        // The predicates and the output see the replacement character instead of a value beyond
        // Unicode.
        if (c > 0x10FFFF) c = 0xFFFD;
        bool hit = predicate(c);
        if (!hit)
            appendUTF8(out, {c});
        else if (!previous)
            out += replacement;
        previous = hit;
    }
    return out;
}

// May append two code points: U+0130 becomes "i" plus U+0307. Other non-ASCII values go through a
// binary search, which needs lowerPairs sorted by upper; a value without a pair is kept.
void appendLower(std::vector<char32_t>& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
        return;
    }
    if (c == 0x130) {
        out.push_back(0x69);
        out.push_back(0x307);
        return;
    }
    const LowerPair* end = lowerPairs + lowerPairsSize;
    const LowerPair* p =
        std::lower_bound(lowerPairs, end, c, [](const LowerPair& x, char32_t v) { return x.upper < v; });
    out.push_back(p != end && p->upper == c ? p->lower : c);
}

// The Final_Sigma condition, looking back into the previous chunk's output and ahead into the unlowered input.
bool isFinalSigma(const std::vector<char32_t>& input, std::size_t chunkStart, std::size_t chunkEnd, std::size_t at,
                  const std::vector<char32_t>& previousOut, std::size_t writtenInChunk) {
    bool cased = false, decided = false;
    for (std::size_t j = at; j > chunkStart && !decided;) {
        char32_t c = input[--j];
        if (c <= 0x10FFFF && isCaseIgnorable(c)) continue;
        decided = true;
        cased = c <= 0x10FFFF && isCased(c);
    }
    // Reached only when all between the chunk's start and the sigma is ignorable. The search goes
    // back through the previous output but stops at the index equal to what this chunk has already
    // written.
    if (!decided) {
        for (std::size_t k = previousOut.size(); k > writtenInChunk && !decided;) {
            char32_t c = previousOut[--k];
            if (isCased(c)) {
                cased = decided = true;
            } else if (!isCaseIgnorable(c)) {
                decided = true;
            }
        }
    }
    if (!cased) return false;
    for (std::size_t j = at + 1; j < chunkEnd; ++j) {
        char32_t c = input[j];
        if (c > 0x10FFFF) return true;
        if (isCaseIgnorable(c)) continue;
        return !isCased(c);
    }
    // Past the chunk's end the cased test comes first, so a character both cased and ignorable
    // rules out the final form here, while the loop above skips it.
    for (std::size_t j = chunkEnd; j < input.size(); ++j) {
        char32_t c = input[j];
        if (c > 0x10FFFF) return true;
        if (isCased(c)) return false;
        if (!isCaseIgnorable(c)) return true;
    }
    return true;
}

std::string mbSubstrPrefix(std::string_view text, long n) {
    if (n == 0 || text.empty()) return "";
    std::string out;
    appendUTF8(out, decodeUTF8(text, n));
    return out;
}

}  // namespace

// Yields one marker for each ill-formed piece, not for each byte, and resumes at the first byte
// that cannot belong to it: C3 41 gives a marker and then "A".
std::vector<char32_t> decodeUTF8(std::string_view s, long limit) {
    std::vector<char32_t> out;
    const std::size_t n = s.size();
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    auto cont = [](unsigned char b) { return b >= 0x80 && b <= 0xBF; };
    std::size_t i = 0;
    while (i < n && (limit < 0 || static_cast<long>(out.size()) < limit)) {
        unsigned char b = at(i);
        if (b < 0x80) {
            out.push_back(b);
            ++i;
        } else if (b < 0xC2 || b > 0xF4) {
            out.push_back(errorMarker);
            ++i;
        } else if (b <= 0xDF) {
            if (i + 1 < n && cont(at(i + 1))) {
                // C3 A4 gives 3 << 6 | 0x24 = 0xE4.
                out.push_back(char32_t(b & 0x1F) << 6 | (at(i + 1) & 0x3F));
                i += 2;
            } else {
                out.push_back(errorMarker);
                ++i;
            }
        } else if (b <= 0xEF) {
            // After E0 a second byte below A0 would be an overlong form, and after ED one above 9F
            // would be a surrogate.
            auto good2 = [&](unsigned char c) {
                return cont(c) && !(b == 0xE0 && c < 0xA0) && !(b == 0xED && c > 0x9F);
            };
            // The marker is stored first and overwritten only if the whole sequence proves well
            // formed.
            out.push_back(errorMarker);
            if (i + 2 >= n) {
                i += (i + 1 < n && good2(at(i + 1))) ? 2 : 1;
            } else if (!good2(at(i + 1))) {
                i += 1;
            } else if (!cont(at(i + 2))) {
                i += 2;
            } else {
                out.back() = char32_t(b & 0x0F) << 12 | char32_t(at(i + 1) & 0x3F) << 6 | (at(i + 2) & 0x3F);
                i += 3;
            }
        } else {
            auto good2 = [&](unsigned char c) {
                return cont(c) && !(b == 0xF0 && c < 0x90) && !(b == 0xF4 && c > 0x8F);
            };
            out.push_back(errorMarker);
            // A sequence cut off by the end of the text becomes one marker: F0 9F 98 is consumed
            // whole, since its second byte is good.
            if (i + 3 >= n) {
                bool second = i + 1 < n && good2(at(i + 1));
                ++i;
                if (second)
                    while (i < n && cont(at(i))) ++i;
            } else if (!good2(at(i + 1))) {
                i += 1;
            } else if (!cont(at(i + 2))) {
                i += 2;
            } else if (!cont(at(i + 3))) {
                i += 3;
            } else {
                out.back() = char32_t(b & 0x07) << 18 | char32_t(at(i + 1) & 0x3F) << 12 |
                             char32_t(at(i + 2) & 0x3F) << 6 | (at(i + 3) & 0x3F);
                i += 4;
            }
        }
    }
    return out;
}

void appendUTF8(std::string& bytes, const std::vector<char32_t>& codePoints) {
    for (char32_t c : codePoints) {
        if (c < 0x80) {
            bytes += char(c);
        } else if (c < 0x800) {
            bytes += char(0xC0 | c >> 6);
            bytes += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            bytes += char(0xE0 | c >> 12);
            bytes += char(0x80 | (c >> 6 & 0x3F));
            bytes += char(0x80 | (c & 0x3F));
        } else if (c <= 0x10FFFF) {
            bytes += char(0xF0 | c >> 18);
            bytes += char(0x80 | (c >> 12 & 0x3F));
            bytes += char(0x80 | (c >> 6 & 0x3F));
            bytes += char(0x80 | (c & 0x3F));
        } else {
            bytes += '?';
        }
    }
}

std::string mbStrtolower(std::string_view text) {
    if (!hasHighByte(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = char(c + 32);
        return out;
    }
    auto input = decodeUTF8(text);
    std::string result;
    result.reserve(text.size() + 8);
    std::vector<char32_t> previous, chunk;
    // The chunk borders matter to the sigma rule. In "A", sigma, 62 dots and "B", the look-ahead
    // crosses from index 63 to the "B" at 64, so the sigma takes its ordinary form.
    for (std::size_t start = 0; start < input.size(); start += 64) {
        std::size_t end = std::min(input.size(), start + 64);
        chunk.clear();
        for (std::size_t i = start; i < end; ++i) {
            char32_t c = input[i];
            if (c > 0x10FFFF)
                chunk.push_back(c);
            else if (c == 0x3A3 && isFinalSigma(input, start, end, i, previous, chunk.size()))
                chunk.push_back(0x3C2);
            else
                appendLower(chunk, c);
        }
        appendUTF8(result, chunk);
        // Keeps this chunk's output for the next look-back and reuses the older buffer, which is
        // cleared at the top of the loop.
        std::swap(previous, chunk);
    }
    return result;
}

std::string ASCII(std::string_view text) {
    if (text.empty()) return "";
    if (printable(text)) return std::string(text);
    const replacers& r = asciiReplacers();
    // The limit counts bytes. Here the full table is used only with two or more characters outside
    // printable ASCII and a letter followed by a combining mark.
    if (text.size() <= 64 && validUTF8(text)) {
        int outside = 0;
        for (char32_t c : decodeUTF8(text)) {
            if (c < 0x20 || c > 0x7E) ++outside;
            if (outside == 2) break;
        }
        bool full = outside >= 2 && letterBeforeCombiningMark(text);
        return removeUnsupported(full ? r.full.replace(text) : r.shortKeys.replace(text));
    }
    if (hasHighByte(text) && validUTF8(text)) return removeUnsupported(r.full.replace(text));
    return removeUnsupported(std::string(text));
}

// "foo_bar@north" becomes "foo-bar@north", then "foo-bar-at-north". The at sign must be replaced
// before the punctuation pass, which would drop it.
std::string Slug(std::string_view text) {
    std::string s = ASCII(text);
    if (!validUTF8(s)) return "";
    s = replaceRuns(
        s, [](char32_t c) { return c == '_'; }, "-");
    replaceAll(s, "@", "-at-");
    s = mbStrtolower(s);
    s = replaceRuns(
        s, [](char32_t c) { return !(c == '-' || isLetter(c) || isNumber(c) || isSpace(c)); }, "");
    // Runs after punctuation is gone, so "a & b" first becomes "a", two spaces, "b", and then
    // "a-b".
    s = replaceRuns(
        s, [](char32_t c) { return c == '-' || isSpace(c); }, "-");
    std::size_t from = s.find_first_not_of('-');
    if (from == std::string::npos) return "";
    return s.substr(from, s.find_last_not_of('-') - from + 1);
}

std::string BeforeLast(std::string_view text, std::string_view separator) {
    if (separator.empty()) return std::string(text);
    std::size_t at = text.rfind(separator);
    if (at == std::string_view::npos) return std::string(text);
    long n = 0;
    for (std::size_t i = 0; i < at; ++i) {
        // Continuation bytes are not counted: the seven bytes before the dot in "größe.test" count
        // as 5, and that many code points are then decoded.
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80 || b >= 0xC0) ++n;
    }
    return mbSubstrPrefix(text, n);
}

}  // namespace ravlin::str

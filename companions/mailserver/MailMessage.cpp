#include "companions/mailserver/MailMessage.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <map>
#include <optional>
#include <vector>

#include "companions/mailserver/WebEncodingTables.h"
#include "tunnel/php/multipart/Encoding.h"

namespace mailserver {
namespace {

constexpr int maxDepth = 8;

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

std::string latin1ToUtf8(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x80)
            out += static_cast<char>(c);
        else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

bool isUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (length == 0 || c == 0xC0 || c == 0xC1 || c > 0xF4 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        const auto c1 = static_cast<unsigned char>(text[i + 1 < text.size() ? i + 1 : i]);
        if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) ||
            (c == 0xF4 && c1 > 0x8F))
            return false;
        i += length;
    }
    return true;
}

void appendUtf8(std::string& out, char32_t code) { ravlin::multipart::encodeUTF8(out, code); }

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// The encoding the web's standard names by a label (lower-case, trimmed), as its table spells it; else empty.
std::string_view webEncodingOf(std::string_view label) {
    const auto* found =
        std::lower_bound(webEncodingLabels.begin(), webEncodingLabels.end(), label,
                         [](const WebEncodingLabel& entry, std::string_view key) { return entry.label < key; });
    return found != webEncodingLabels.end() && found->label == label ? found->encoding : std::string_view();
}

const WebSingleByteTable* webSingleByteTable(std::string_view encoding) {
    for (const WebSingleByteTable& table : webSingleByteTables)
        if (table.encoding == encoding) return &table;
    return nullptr;
}

std::string singleByteToUtf8(std::string_view bytes, const WebSingleByteTable& table) {
    std::string out;
    out.reserve(bytes.size());
    for (const unsigned char c : bytes) appendUtf8(out, c < 0x80 ? c : table.codePoints[c - 0x80]);
    return out;
}

// The standard's UTF-8 decoder: each maximal part of a broken sequence is one U+FFFD, as browsers show it.
std::string utf8Decoded(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        std::size_t trails = 0;
        unsigned low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            trails = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            trails = 2;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            trails = 3;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            out += replacementCharacter;
            ++i;
            continue;
        }
        std::size_t k = 1;
        for (; k <= trails && i + k < bytes.size(); ++k) {
            const auto t = static_cast<unsigned char>(bytes[i + k]);
            if (t < low || t > high) break;
            low = 0x80;
            high = 0xBF;
        }
        if (k > trails) {
            out.append(bytes.substr(i, trails + 1));
            i += trails + 1;
        } else {
            out += replacementCharacter;
            i += k;
        }
    }
    return out;
}

// The standard's UTF-16 decoders: a lone surrogate, or a cut-off unit at the end, is U+FFFD.
std::string utf16Decoded(std::string_view bytes, bool bigEndian) {
    std::string out;
    char32_t lead = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto first = static_cast<unsigned char>(bytes[i]), second = static_cast<unsigned char>(bytes[i + 1]);
        const char32_t unit = bigEndian ? (first << 8 | second) : (second << 8 | first);
        if (lead != 0) {
            const char32_t pending = lead;
            lead = 0;
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((pending - 0xD800) << 10) + (unit - 0xDC00));
                continue;
            }
            out += replacementCharacter;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF)
            lead = unit;
        else if (unit >= 0xDC00 && unit <= 0xDFFF)
            out += replacementCharacter;
        else
            appendUtf8(out, unit);
    }
    if (lead != 0 || bytes.size() % 2 != 0) out += replacementCharacter;
    return out;
}

// Through the system's iconv under its own name for a set, a byte it cannot read (or a cut-off sequence at the
// end) as U+FFFD. None when iconv does not know the name.
std::optional<std::string> iconvConvert(std::string_view bytes, const std::string& name) {
    iconv_t converter = ::iconv_open("UTF-8", name.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;  // NOLINT(performance-no-int-to-ptr): iconv's failure value
    std::string out;
    char buffer[4096];
    auto* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    for (bool flushed = false; !flushed;) {
        char* to = buffer;
        std::size_t toLeft = sizeof buffer;
        const bool flushing = inLeft == 0;
        const std::size_t done = flushing ? ::iconv(converter, nullptr, nullptr, &to, &toLeft)
                                          : ::iconv(converter, &in, &inLeft, &to, &toLeft);
        out.append(buffer, static_cast<std::size_t>(to - buffer));
        if (done != static_cast<std::size_t>(-1)) {
            flushed = flushing;
            continue;
        }
        if (errno == E2BIG) continue;
        // EILSEQ, or EINVAL for a sequence the input ends inside of.
        out += replacementCharacter;
        if (errno == EINVAL || inLeft == 0) {
            inLeft = 0;
        } else {
            ++in;
            --inLeft;
        }
    }
    ::iconv_close(converter);
    return out;
}

// A JIS X 0208 row and cell (0x21-0x7E each) as Windows-31J's two bytes: the web's standard reads its Japanese
// sets through one index, the one Windows-31J follows.
std::string jisPairInWindows31J(unsigned row, unsigned cell) {
    return {static_cast<char>(((row + 1) >> 1) + (row <= 0x5E ? 0x70 : 0xB0)),
            static_cast<char>(cell + ((row & 1) ? (cell >= 0x60 ? 0x20 : 0x1F) : 0x7E))};
}

// Apple's MacJapanese, which iconv does not know, through the project's own table; an unmapped byte as U+FFFD.
std::optional<std::string> macJapaneseToUtf8(std::string_view bytes, const std::string& charset) {
    if (charset != "x-mac-japanese" && charset != "macjapanese" && charset != "sjis-mac") return std::nullopt;
    const ravlin::multipart::encoding* mac = ravlin::multipart::lookupEncoding("SJIS-mac");
    if (!mac) return std::nullopt;
    std::vector<ravlin::multipart::CodePoint> codePoints;
    std::uint32_t state = 0;
    ravlin::multipart::decode(*mac, bytes, codePoints, state);
    for (auto& c : codePoints)
        if (c == ravlin::multipart::errorMarker) c = 0xFFFD;
    std::string out;
    ravlin::multipart::encodeUTF8(out, codePoints);
    return out;
}

// One character at a time through iconv, its converter opened once: a character it reads as nothing, or as
// U+FFFD, is none.
class CharacterLookup {
public:
    explicit CharacterLookup(const char* name) : converter_(::iconv_open("UTF-8", name)) {}
    ~CharacterLookup() {
        if (opened()) ::iconv_close(converter_);
    }
    CharacterLookup(const CharacterLookup&) = delete;
    CharacterLookup& operator=(const CharacterLookup&) = delete;

    std::optional<std::string> operator()(std::string_view sequence) const {
        if (!opened()) return std::nullopt;
        ::iconv(converter_, nullptr, nullptr, nullptr, nullptr);
        std::array<char, 16> buffer{};
        char* to = buffer.data();
        std::size_t toLeft = buffer.size(), inLeft = sequence.size();
        auto* in = const_cast<char*>(sequence.data());
        if (::iconv(converter_, &in, &inLeft, &to, &toLeft) == static_cast<std::size_t>(-1) || inLeft != 0)
            return std::nullopt;
        std::string text(buffer.data(), static_cast<std::size_t>(to - buffer.data()));
        if (text.empty() || text.find(replacementCharacter) != std::string::npos) return std::nullopt;
        return text;
    }

private:
    // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv's failure value
    bool opened() const { return converter_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t converter_;
};

std::optional<std::string> indexed(char32_t code) {
    if (code == 0) return std::nullopt;
    std::string out;
    appendUtf8(out, code);
    return out;
}

// Big5's character at a pointer; four of them are a letter and a combining mark.
std::optional<std::string> big5Character(std::size_t pointer) {
    if (pointer == 1133) return "\xC3\x8A\xCC\x84";
    if (pointer == 1135) return "\xC3\x8A\xCC\x8C";
    if (pointer == 1164) return "\xC3\xAA\xCC\x84";
    if (pointer == 1166) return "\xC3\xAA\xCC\x8C";
    return indexed(webBig5Index[pointer]);
}

// ISO-2022-JP as the web's standard decodes it: ASCII, JIS X 0201 Roman (ESC ( J) and katakana (ESC ( I), and
// JIS X 0208 (ESC $ @, ESC $ B), each pair looked up on its own in the index Windows-31J follows, as EUC-JP's are.
// A byte out of place, a pair the index lacks, an escape the standard does not know (whose bytes are read again)
// and an escape straight after another are each one U+FFFD.
std::string iso2022JpToUtf8(std::string_view bytes) {
    enum class State { ascii, roman, katakana, leadByte, trailByte, escapeStart, escape };
    State state = State::ascii, outputState = State::ascii;
    unsigned lead = 0;
    bool output = false;  // an escape was the last thing read
    const CharacterLookup looked("CP932");
    const auto in = [](unsigned c, unsigned low, unsigned high) { return c >= low && c <= high; };
    std::string out;
    for (std::size_t i = 0;;) {
        const bool end = i == bytes.size();
        const unsigned c = end ? 0 : static_cast<unsigned char>(bytes[i]);
        switch (state) {
        case State::ascii:
        case State::roman:
        case State::katakana:
        case State::leadByte:
            if (end) return out;
            ++i;
            if (c == 0x1B) {
                state = State::escapeStart;
                break;
            }
            output = false;
            if (state == State::katakana && in(c, 0x21, 0x5F)) {
                appendUtf8(out, 0xFF61 + c - 0x21);
            } else if (state == State::leadByte && in(c, 0x21, 0x7E)) {
                lead = c;
                state = State::trailByte;
            } else if ((state == State::ascii || state == State::roman) && c < 0x80 && c != 0x0E && c != 0x0F) {
                out += state == State::roman && c == 0x5C   ? "\xC2\xA5"
                       : state == State::roman && c == 0x7E ? "\xE2\x80\xBE"
                                                            : std::string(1, static_cast<char>(c));
            } else {
                out += replacementCharacter;
            }
            break;
        case State::trailByte:
            state = c == 0x1B && !end ? State::escapeStart : State::leadByte;
            if (!end && in(c, 0x21, 0x7E)) {
                const auto text = looked(jisPairInWindows31J(lead, c));
                out += text ? *text : std::string(replacementCharacter);
            } else {
                out += replacementCharacter;
            }
            if (!end) ++i;
            break;
        case State::escapeStart:
            if (!end && (c == 0x24 || c == 0x28)) {
                lead = c;
                state = State::escape;
                ++i;
                break;
            }
            // The byte is read again in the state before the escape.
            output = false;
            state = outputState;
            out += replacementCharacter;
            break;
        case State::escape: {
            const unsigned first = lead;
            lead = 0;
            std::optional<State> next;
            if (first == 0x28 && c == 0x42) next = State::ascii;
            if (first == 0x28 && c == 0x4A) next = State::roman;
            if (first == 0x28 && c == 0x49) next = State::katakana;
            if (first == 0x24 && (c == 0x40 || c == 0x42)) next = State::leadByte;
            if (next && !end) {
                state = outputState = *next;
                if (output) out += replacementCharacter;
                output = true;
                ++i;
                break;
            }
            // Both bytes after the escape byte are read again.
            --i;
            output = false;
            state = outputState;
            out += replacementCharacter;
            break;
        }
        }
    }
}

// The standard's decoders of Shift_JIS, EUC-JP, Big5 and EUC-KR, with the standard's marks for what does not
// read: a lead byte and the byte after it are one U+FFFD, unless that byte is ASCII, which is read again. Big5 and
// JIS X 0212 are the standard's own indexes; the rest is looked up through iconv under the name of the superset
// browsers read: Windows-31J, whose table the standard's JIS X 0208 index is (also for EUC-JP's two-byte
// characters), and Windows-949, or Unified Hangul.
std::string doubleByteDecoded(std::string_view bytes, std::string_view encoding) {
    const bool shiftJis = encoding == "Shift_JIS", eucJp = encoding == "EUC-JP", big5 = encoding == "Big5";
    const auto in = [](unsigned c, unsigned low, unsigned high) { return c >= low && c <= high; };
    const CharacterLookup looked(eucJp || shiftJis ? "CP932" : "CP949");
    std::string out;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80 || (shiftJis && c == 0x80)) {
            appendUtf8(out, c);
            ++i;
            continue;
        }
        if (shiftJis && in(c, 0xA1, 0xDF)) {
            appendUtf8(out, 0xFF61 + c - 0xA1);
            ++i;
            continue;
        }
        const bool lead = shiftJis ? in(c, 0x81, 0x9F) || in(c, 0xE0, 0xFC)
                          : eucJp  ? c == 0x8E || c == 0x8F || in(c, 0xA1, 0xFE)
                                   : in(c, 0x81, 0xFE);
        if (!lead || i + 1 == bytes.size()) {
            out += replacementCharacter;
            ++i;
            continue;
        }
        const auto t = static_cast<unsigned char>(bytes[i + 1]);
        std::optional<std::string> text;
        std::size_t length = 2;
        if (shiftJis) {
            if (in(t, 0x40, 0x7E) || in(t, 0x80, 0xFC)) text = looked(bytes.substr(i, 2));
        } else if (big5) {
            if (in(t, 0x40, 0x7E) || in(t, 0xA1, 0xFE))
                text = big5Character((c - 0x81) * 157 + t - (t < 0x7F ? 0x40 : 0x62));
        } else if (!eucJp) {
            if (in(t, 0x41, 0xFE)) text = looked(bytes.substr(i, 2));
        } else if (c == 0x8E) {
            if (in(t, 0xA1, 0xDF)) text = std::string(), appendUtf8(*text, 0xFF61 + t - 0xA1);
        } else if (c == 0x8F) {
            // JIS X 0212 in three bytes.
            if (in(t, 0xA1, 0xFE)) {
                if (i + 2 == bytes.size()) {
                    out += replacementCharacter;
                    break;
                }
                const auto u = static_cast<unsigned char>(bytes[i + 2]);
                length = 3;
                if (in(u, 0xA1, 0xFE)) text = indexed(webJis0212Index[(t - 0xA1) * 94 + u - 0xA1]);
            }
        } else if (in(t, 0xA1, 0xFE)) {
            text = looked(jisPairInWindows31J(c - 0x80, t - 0x80));
        }
        if (text) {
            out += *text;
            i += length;
            continue;
        }
        out += replacementCharacter;
        const auto last = static_cast<unsigned char>(bytes[i + length - 1]);
        i += last < 0x80 ? length - 1 : length;
    }
    return out;
}

// The standard's GB18030 decoder (GBK's too), each character looked up through iconv, with the standard's own
// readings where iconv follows the 2022 edition (six two-byte characters it moved out of the private use area) or
// another table: 0x80 is the euro sign and 0xA3 0xA0 the ideographic space. A lead byte and the byte after it are one
// U+FFFD, unless that byte is ASCII; a broken four-byte sequence is one U+FFFD for its first byte.
std::string gb18030Decoded(std::string_view bytes) {
    static constexpr std::pair<std::string_view, char32_t> own[] = {
        {"\xa3\xa0", 0x3000}, {"\xfe\x51", 0xE816}, {"\xfe\x52", 0xE817}, {"\xfe\x53", 0xE818},
        {"\xfe\x6c", 0xE831}, {"\xfe\x76", 0xE83B}, {"\xfe\x91", 0xE855}};
    const auto in = [](unsigned c, unsigned low, unsigned high) { return c >= low && c <= high; };
    const CharacterLookup gb18030("GB18030");
    const auto looked = [&gb18030](std::string_view sequence) -> std::optional<std::string> {
        for (const auto& [bytes, code] : own)
            if (bytes == sequence) return indexed(code);
        return gb18030(sequence);
    };
    std::string out;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c == 0x80 || c == 0xFF || i + 1 == bytes.size()) {
            out += c == 0x80 ? "\xE2\x82\xAC" : replacementCharacter;
            ++i;
            continue;
        }
        const auto t = static_cast<unsigned char>(bytes[i + 1]);
        if (in(t, 0x30, 0x39)) {
            if (i + 2 == bytes.size() || (i + 3 == bytes.size() && in(bytes[i + 2] & 0xFF, 0x81, 0xFE))) {
                out += replacementCharacter;
                break;
            }
            const auto u = static_cast<unsigned char>(bytes[i + 2]), v = static_cast<unsigned char>(bytes[i + 3]);
            if (!in(u, 0x81, 0xFE) || !in(v, 0x30, 0x39)) {
                out += replacementCharacter;
                ++i;
                continue;
            }
            const std::size_t pointer = (((c - 0x81) * 10 + t - 0x30) * 126 + u - 0x81) * 10 + v - 0x30;
            const bool none = (pointer > 39419 && pointer < 189000) || pointer > 1237575;
            // The 2022 edition gave these two runs two-byte codes, and iconv reads their four-byte ones as nothing.
            const auto text = none                                   ? std::nullopt
                              : pointer >= 19057 && pointer <= 19064 ? indexed(0x9FB4 + pointer - 19057)
                              : pointer >= 39076 && pointer <= 39085 ? indexed(0xFE10 + pointer - 39076)
                                                                     : looked(bytes.substr(i, 4));
            out += text ? *text : std::string(replacementCharacter);
            i += 4;
            continue;
        }
        const auto text = in(t, 0x40, 0x7E) || in(t, 0x80, 0xFE) ? looked(bytes.substr(i, 2)) : std::nullopt;
        out += text ? *text : std::string(replacementCharacter);
        i += text || t >= 0x80 ? 2 : 1;
    }
    return out;
}

// A set the web's standard does not name, through the system's iconv when it knows it.
std::optional<std::string> iconvToUtf8(std::string_view bytes, const std::string& charset) {
    // A name is a word of letters, digits and punctuation, never iconv's "//" options.
    if (charset.empty() || charset.size() > 40 || !std::all_of(charset.begin(), charset.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == ':' ||
                   c == '+';
        }))
        return std::nullopt;
    return iconvConvert(bytes, charset);
}

// Bytes in an encoding of the web's standard, as its decode reads them: a byte-order mark at the start names the
// encoding whatever the label says. Shift_JIS is Windows-31J there (0x5C is "\" and 0x7E "~"), GBK is GB18030 and
// EUC-KR is Windows-949 (Unified Hangul). The "replacement" encoding (ISO-2022-KR, HZ and the like, which can hide text from
// a reader's checks) is one U+FFFD for the whole text, as browsers show it.
std::string webDecoded(std::string_view bytes, std::string_view encoding) {
    if (bytes.starts_with("\xEF\xBB\xBF")) return utf8Decoded(bytes.substr(3));
    if (bytes.starts_with("\xFE\xFF")) return utf16Decoded(bytes.substr(2), true);
    if (bytes.starts_with("\xFF\xFE")) return utf16Decoded(bytes.substr(2), false);
    if (encoding == "UTF-8") return utf8Decoded(bytes);
    if (encoding == "UTF-16LE" || encoding == "UTF-16BE") return utf16Decoded(bytes, encoding == "UTF-16BE");
    if (const WebSingleByteTable* table = webSingleByteTable(encoding)) return singleByteToUtf8(bytes, *table);
    if (encoding == "x-user-defined") {
        std::string out;
        for (const unsigned char c : bytes) appendUtf8(out, c < 0x80 ? c : 0xF780 + c - 0x80);
        return out;
    }
    if (encoding == "replacement") return bytes.empty() ? std::string() : std::string(replacementCharacter);
    if (encoding == "ISO-2022-JP") return iso2022JpToUtf8(bytes);
    if (encoding == "GBK" || encoding == "gb18030") return gb18030Decoded(bytes);
    return doubleByteDecoded(bytes, encoding);
}

std::string toUtf8(std::string_view bytes, std::string_view charset) {
    const std::string cs = lower(trim(charset));
    if (cs.empty()) return std::string(bytes);
    if (auto converted = macJapaneseToUtf8(bytes, cs)) return *converted;
    if (const std::string_view encoding = webEncodingOf(cs); !encoding.empty()) return webDecoded(bytes, encoding);
    if (auto converted = iconvToUtf8(bytes, cs)) return *converted;
    // A character set nobody here knows: the bytes stay readable, as UTF-8 when they are, else byte by byte.
    return isUtf8(bytes) ? std::string(bytes) : latin1ToUtf8(bytes);
}

// Splits a header block from its body; the block's lines unfolded into (name, raw value).
std::pair<std::vector<std::pair<std::string, std::string>>, std::string_view> splitHead(std::string_view part) {
    std::vector<std::pair<std::string, std::string>> headers;
    std::size_t at = 0;
    while (at < part.size()) {
        std::size_t end = part.find('\n', at);
        if (end == std::string_view::npos) end = part.size();
        std::string_view line = part.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        at = end + 1;
        if (line.empty()) return {headers, at <= part.size() ? part.substr(at) : std::string_view()};
        if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
            headers.back().second += ' ';
            headers.back().second += trim(line);
            continue;
        }
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    }
    return {headers, std::string_view()};
}

const std::string* find(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
    for (const auto& [key, value] : headers)
        if (lower(key) == name) return &value;
    return nullptr;
}

// The main value of a structured header and one of its parameters ("boundary", "charset", "filename", "name").
std::string parameter(const std::string& value, std::string_view name) {
    std::size_t at = value.find(';');
    while (at != std::string::npos) {
        std::size_t eq = value.find('=', at);
        if (eq == std::string::npos) return {};
        std::string key = lower(trim(std::string_view(value).substr(at + 1, eq - at - 1)));
        std::size_t start = eq + 1, end;
        std::string result;
        if (start < value.size() && value[start] == '"') {
            end = start + 1;
            while (end < value.size() && value[end] != '"') {
                if (value[end] == '\\' && end + 1 < value.size()) ++end;
                result += value[end++];
            }
            at = value.find(';', end);
        } else {
            end = value.find(';', start);
            result = std::string(trim(
                std::string_view(value).substr(start, end == std::string::npos ? std::string::npos : end - start)));
            at = end;
        }
        if (key == name || key == std::string(name) + "*") return result;
    }
    return {};
}

// Every parameter of a structured header as written, lower-case names ("filename*0*") to values, quotes removed.
std::vector<std::pair<std::string, std::string>> parameters(const std::string& value) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t at = value.find(';');
    while (at != std::string::npos) {
        std::size_t eq = value.find('=', at);
        if (eq == std::string::npos) break;
        std::string key = lower(trim(std::string_view(value).substr(at + 1, eq - at - 1)));
        std::size_t start = eq + 1;
        while (start < value.size() && (value[start] == ' ' || value[start] == '\t')) ++start;
        std::string result;
        if (start < value.size() && value[start] == '"') {
            std::size_t end = start + 1;
            while (end < value.size() && value[end] != '"') {
                if (value[end] == '\\' && end + 1 < value.size()) ++end;
                result += value[end++];
            }
            at = value.find(';', end);
        } else {
            const std::size_t end = value.find(';', start);
            result = std::string(trim(
                std::string_view(value).substr(start, end == std::string::npos ? std::string::npos : end - start)));
            at = end;
        }
        out.emplace_back(std::move(key), std::move(result));
    }
    return out;
}

std::string percentDecoded(std::string_view text) {
    std::string out;
    auto hex = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                      : -1;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A parameter as text: RFC 2231's name* (charset'language'percent-encoded) and its numbered pieces name*0,
// name*1* … joined, ahead of the plain name="…", whose encoded words are decoded.
std::string textParameter(const std::string& value, std::string_view name) {
    const auto all = parameters(value);
    const std::string plain(name), extended = plain + "*";
    std::map<int, std::pair<std::string, bool>> pieces;
    std::optional<std::string> single;
    for (const auto& [key, text] : all) {
        if (key == extended && !single) {
            single = text;
        } else if (key.size() > extended.size() && key.compare(0, extended.size(), extended) == 0) {
            std::string_view rest = std::string_view(key).substr(extended.size());
            const bool encoded = rest.ends_with('*');
            if (encoded) rest.remove_suffix(1);
            if (rest.empty() || rest.size() > 3 || !std::all_of(rest.begin(), rest.end(), [](char c) {
                    return std::isdigit(static_cast<unsigned char>(c));
                }))
                continue;
            pieces.emplace(std::stoi(std::string(rest)), std::pair{text, encoded});
        }
    }
    // charset'language'bytes
    auto extendedValue = [](const std::string& text, std::string* charset) {
        const std::size_t first = text.find('\''),
                          second = first == std::string::npos ? first : text.find('\'', first + 1);
        if (second == std::string::npos) return percentDecoded(text);
        *charset = text.substr(0, first);
        return percentDecoded(std::string_view(text).substr(second + 1));
    };
    if (single) {
        std::string charset;
        const std::string bytes = extendedValue(*single, &charset);
        return toUtf8(bytes, charset.empty() ? "us-ascii" : charset);
    }
    if (!pieces.empty() && pieces.begin()->first == 0) {
        std::string charset, bytes;
        int expected = 0;
        for (const auto& [index, piece] : pieces) {
            if (index != expected++) break;
            const auto& [text, encoded] = piece;
            if (!encoded)
                bytes += text;
            else if (index == 0)
                bytes += extendedValue(text, &charset);
            else
                bytes += percentDecoded(text);
        }
        return charset.empty() ? decodeEncodedWords(bytes) : toUtf8(bytes, charset);
    }
    for (const auto& [key, text] : all)
        if (key == plain) return decodeEncodedWords(text);
    return {};
}

std::string mainValue(const std::string& value) {
    return lower(trim(std::string_view(value).substr(0, value.find(';'))));
}

// A boundary line: "--boundary" at a line start, "--" after it on the closing line, then only blanks.
enum class Delimiter { none, part, close };

Delimiter delimiterAt(std::string_view line, std::string_view marker) {
    if (line.substr(0, marker.size()) != marker) return Delimiter::none;
    std::string_view rest = line.substr(marker.size());
    Delimiter kind = Delimiter::part;
    if (rest.substr(0, 2) == "--") {
        kind = Delimiter::close;
        rest.remove_prefix(2);
    }
    for (char c : rest)
        if (c != ' ' && c != '\t' && c != '\r') return Delimiter::none;
    return kind;
}

struct Walk {
    MailMessage& message;
    AttachmentSink* sink = nullptr;
    std::size_t parts = 0, bytes = 0;
    bool over = false;
};

// What one piece of a part's body holds at most while it goes to a sink.
constexpr std::size_t pieceSize = 256 << 10;

// Base64 decoded piece by piece: the bits not yet a whole byte carry over to the next piece.
struct Base64Decoder {
    unsigned value = 0;
    int bits = 0;

    void decode(std::string_view text, std::string& out) {
        for (char c : text) {
            int d;
            if (c >= 'A' && c <= 'Z')
                d = c - 'A';
            else if (c >= 'a' && c <= 'z')
                d = c - 'a' + 26;
            else if (c >= '0' && c <= '9')
                d = c - '0' + 52;
            else if (c == '+' || c == '-')
                d = 62;
            else if (c == '/' || c == '_')
                d = 63;
            else
                continue;
            value = (value << 6) | static_cast<unsigned>(d);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                out += static_cast<char>((value >> bits) & 0xFF);
            }
        }
    }
};

// A part's body decoded into the sink piece by piece; quoted-printable pieces end at a line end, so no escape is
// cut in two.
void decodeInto(std::string_view body, const std::string& encoding, AttachmentSink& sink) {
    std::string piece;
    Base64Decoder base64;
    for (std::size_t at = 0; at < body.size();) {
        std::size_t end = std::min(body.size(), at + pieceSize);
        if (encoding == "quoted-printable" && end < body.size()) {
            const std::size_t line = body.rfind('\n', end - 1);
            if (line != std::string_view::npos && line >= at) end = line + 1;
        }
        const std::string_view text = body.substr(at, end - at);
        at = end;
        bool ok;
        if (encoding == "base64") {
            piece.clear();
            base64.decode(text, piece);
            ok = sink.write(piece);
        } else if (encoding == "quoted-printable") {
            ok = sink.write(decodeQuotedPrintable(text));
        } else {
            ok = sink.write(text);
        }
        if (!ok) return;
    }
}

void walk(Walk& state, std::string_view part, int depth) {
    if (state.over) return;
    auto [headers, body] = splitHead(part);
    const std::string* typeHeader = find(headers, "content-type");
    const std::string type = typeHeader ? mainValue(*typeHeader) : "text/plain";
    if (type.rfind("multipart/", 0) == 0 && depth < maxDepth) {
        const std::string boundary = parameter(*typeHeader, "boundary");
        if (!boundary.empty()) {
            const std::string marker = "--" + boundary;
            // Each part runs from the line after one delimiter to the line break before the next.
            std::size_t start = std::string_view::npos;
            for (std::size_t at = 0; at <= body.size() && !state.over;) {
                std::size_t end = body.find('\n', at);
                if (end == std::string_view::npos) end = body.size();
                const Delimiter kind = delimiterAt(body.substr(at, end - at), marker);
                if (kind != Delimiter::none) {
                    if (start != std::string_view::npos) {
                        std::string_view inner = body.substr(start, at > start ? at - start - 1 : 0);
                        if (!inner.empty() && inner.back() == '\r') inner.remove_suffix(1);
                        if (!inner.empty()) walk(state, inner, depth + 1);
                    }
                    if (kind == Delimiter::close) return;
                    start = std::min(end + 1, body.size());
                }
                at = end + 1;
            }
            // No closing delimiter: the last part runs to the end.
            if (start != std::string_view::npos && start < body.size()) walk(state, body.substr(start), depth + 1);
            return;
        }
    }
    if (++state.parts > maxMailParts || (state.bytes += body.size()) > maxMailPartBytes) {
        state.over = true;
        return;
    }
    MailMessage& message = state.message;
    const std::string* encodingHeader = find(headers, "content-transfer-encoding");
    const std::string encoding = encodingHeader ? mainValue(*encodingHeader) : "";
    auto decoded = [&] {
        return encoding == "base64"             ? decodeBase64(body)
               : encoding == "quoted-printable" ? decodeQuotedPrintable(body)
                                                : std::string(body);
    };
    const std::string* disposition = find(headers, "content-disposition");
    std::string filename = disposition ? textParameter(*disposition, "filename") : "";
    if (filename.empty() && typeHeader) filename = textParameter(*typeHeader, "name");
    const bool attached = !filename.empty() || (disposition && mainValue(*disposition) == "attachment");
    if (attached || (type != "text/plain" && type != "text/html")) {
        Attachment attachment{filename.empty() ? "attachment" : filename, type, {}};
        if (!state.sink) {
            attachment.bytes = decoded();
        } else if (state.sink->begin(attachment)) {
            decodeInto(body, encoding, *state.sink);
            state.sink->end();
        }
        message.attachments.push_back(std::move(attachment));
        return;
    }
    std::string bytes = decoded();
    const std::string charset = typeHeader ? parameter(*typeHeader, "charset") : "";
    std::string& target = type == "text/html" ? message.html : message.text;
    if (!target.empty()) target += "\n";
    // Bodies are kept with plain line feeds; the wire's CR LF stays in the raw source.
    std::string body8 = toUtf8(bytes, charset), lf;
    lf.reserve(body8.size());
    for (std::size_t i = 0; i < body8.size(); ++i)
        if (!(body8[i] == '\r' && i + 1 < body8.size() && body8[i + 1] == '\n')) lf += body8[i];
    target += lf;
}

}  // namespace

std::string decodeBase64(std::string_view text) {
    std::string out;
    // Made once at its largest: growing by doubling would hold the old and the new buffer of a large attachment.
    out.reserve(text.size() / 4 * 3 + 3);
    Base64Decoder().decode(text, out);
    return out;
}

std::string decodeQuotedPrintable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '=') {
            out += text[i];
            continue;
        }
        if (i + 1 < text.size() &&
            (text[i + 1] == '\n' || (text[i + 1] == '\r' && i + 2 < text.size() && text[i + 2] == '\n'))) {
            i += text[i + 1] == '\r' ? 2 : 1;  // soft line break
            continue;
        }
        if (i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
            continue;
        }
        out += '=';
    }
    return out;
}

std::string decodeEncodedWords(std::string_view value) {
    std::string out;
    std::size_t at = 0;
    bool lastWasWord = false;
    while (at < value.size()) {
        std::size_t start = value.find("=?", at);
        if (start == std::string_view::npos) {
            out += value.substr(at);
            break;
        }
        std::size_t q1 = value.find('?', start + 2);
        std::size_t q2 = q1 == std::string_view::npos ? q1 : value.find('?', q1 + 1);
        std::size_t end = q2 == std::string_view::npos ? q2 : value.find("?=", q2 + 1);
        if (end == std::string_view::npos || q2 != q1 + 2) {
            out += value.substr(at, start + 2 - at);
            at = start + 2;
            lastWasWord = false;
            continue;
        }
        std::string_view between = value.substr(at, start - at);
        // White space between two encoded words is not part of the text.
        if (!(lastWasWord && trim(between).empty())) out += between;
        std::string_view charset = value.substr(start + 2, q1 - start - 2);
        char mode = static_cast<char>(std::toupper(static_cast<unsigned char>(value[q1 + 1])));
        std::string_view word = value.substr(q2 + 1, end - q2 - 1);
        std::string bytes;
        if (mode == 'B')
            bytes = decodeBase64(word);
        else {
            std::string spaced(word);
            std::replace(spaced.begin(), spaced.end(), '_', ' ');
            bytes = decodeQuotedPrintable(spaced);
        }
        out += toUtf8(bytes, charset.substr(0, charset.find('*')));
        at = end + 2;
        lastWasWord = true;
    }
    return out;
}

std::vector<Address> parseAddressList(std::string_view value) {
    std::vector<Address> out;
    std::string current, comment;
    int angle = 0, comments = 0;
    bool quoted = false;
    auto finish = [&] {
        std::string_view item = trim(current);
        if (item.empty()) {
            comment.clear();
            return;
        }
        std::size_t open = item.rfind('<');
        std::size_t close = item.rfind('>');
        Address address;
        if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
            address.address = std::string(trim(item.substr(open + 1, close - open - 1)));
            std::string name(trim(item.substr(0, open)));
            if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
            address.name = decodeEncodedWords(name);
        } else {
            address.address = std::string(item);
        }
        // "a@b (Name)": the old form gives the name as a comment.
        if (address.name.empty()) address.name = decodeEncodedWords(trim(comment));
        if (!address.address.empty()) out.push_back(std::move(address));
        current.clear();
        comment.clear();
    };
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (comments > 0) {
            if (c == '\\' && i + 1 < value.size())
                comment += value[++i];
            else if (c == '(')
                comment += c, ++comments;
            else if (c == ')' && --comments > 0)
                comment += c;
            else if (c != ')')
                comment += c;
            continue;
        }
        if (quoted && c == '\\' && i + 1 < value.size()) {
            current += value[++i];
            continue;
        }
        if (c == '"') quoted = !quoted;
        if (!quoted && c == '(') {
            if (!comment.empty()) comment += ' ';
            ++comments;
            continue;
        }
        if (!quoted && c == '<') ++angle;
        if (!quoted && c == '>' && angle > 0) --angle;
        if (!quoted && angle == 0 && (c == ',' || c == ';')) {
            finish();
            continue;
        }
        if (!quoted && angle == 0 && c == ':' && current.find('@') == std::string::npos) {
            current.clear();  // a group name
            continue;
        }
        current += c;
    }
    finish();
    return out;
}

std::string safeFileName(std::string_view name) {
    std::string out;
    for (char c : name) out += (c == '/' || c == '\\' || c == '\0' || static_cast<unsigned char>(c) < 0x20) ? '_' : c;
    if (out.empty() || out == "." || out == "..") out = "attachment";
    // A long name loses the end of its stem, never the extension, and is cut between characters.
    constexpr std::size_t limit = 200;
    if (out.size() <= limit) return out;
    const std::size_t dot = out.rfind('.');
    const std::size_t extension = dot != std::string::npos && dot > 0 && out.size() - dot <= 32 ? out.size() - dot : 0;
    std::size_t cut = limit - extension;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    return out.substr(0, cut) + out.substr(out.size() - extension);
}

MailMessage MailMessage::parse(std::string_view raw, AttachmentSink* sink) {
    MailMessage message;
    auto [headers, body] = splitHead(raw);
    for (auto& [key, value] : headers) message.headers.emplace_back(key, decodeEncodedWords(value));
    if (const std::string* subject = find(headers, "subject")) message.subject = decodeEncodedWords(*subject);
    if (const std::string* id = find(headers, "message-id")) message.messageId = *id;
    // Address headers may come more than once; every line counts.
    const std::pair<const char*, std::vector<Address>*> lists[] = {
        {"to", &message.to}, {"cc", &message.cc}, {"from", &message.from}};
    for (const auto& [name, list] : lists)
        for (const auto& [key, value] : headers)
            if (lower(key) == name)
                for (Address& address : parseAddressList(value)) list->push_back(std::move(address));
    Walk state{message, sink};
    walk(state, raw, 0);
    if (state.over) {
        if (sink) sink->discard();
        message.text = "Plix keeps this mail only as its source: it has more than " + std::to_string(maxMailParts) +
                       " parts or " + std::to_string(maxMailPartBytes >> 20) +
                       " MiB in its parts. Choose \"Raw content\" to read it.";
        message.html.clear();
        std::vector<Attachment>().swap(message.attachments);
        message.keptAsSource = true;
    }
    return message;
}

}  // namespace mailserver

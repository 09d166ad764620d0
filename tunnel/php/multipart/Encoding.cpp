/*
 * Turns bytes in a named character set into code points and those into UTF-8 text. convertToUTF8
 * runs the whole path: parseEncodingList resolves the names, guessEncoding picks one set when
 * several remain, and convertFrom decodes the bytes and writes the result. Every lookup hands out
 * pointers into one table that is built on first use and never changed, so they stay valid and
 * need no release. A bad name ends the conversion with an error value, while bad bytes only leave
 * error markers among the code points.
 */
#include "tunnel/php/multipart/Encoding.h"

#include <array>
#include <unordered_map>

#include "tunnel/php/core/Utf8.h"
#include "tunnel/php/multipart/CharsetTables.h"
#include "tunnel/php/multipart/Decoders.h"

namespace ravlin::multipart {

namespace {

using Kind = encoding::Kind;
namespace d = decoders;
namespace t = tables;

template <std::size_t N>
using Names = std::array<std::string_view, N>;

// The alias arrays have static storage because an encoding keeps only a span over them; an array
// local to table() would leave that span dangling.
constexpr Names<0> none{};
constexpr Names<2> aHtml{"HTML", "html"};
constexpr Names<1> aQprint{"qprint"};
constexpr Names<1> a8bit{"binary"};
constexpr Names<2> aUcs4{"ISO-10646-UCS-4", "UCS4"};
constexpr Names<1> aUcs4be{"byte4be"};
constexpr Names<1> aUcs4le{"byte4le"};
constexpr Names<3> aUcs2{"ISO-10646-UCS-2", "UCS2", "UNICODE"};
constexpr Names<1> aUcs2be{"byte2be"};
constexpr Names<1> aUcs2le{"byte2le"};
constexpr Names<1> aUtf32{"utf32"};
constexpr Names<1> aUtf16{"utf16"};
constexpr Names<1> aUtf8{"utf8"};
constexpr Names<1> aUtf7{"utf7"};
constexpr Names<1> aUtf7imap{"mUTF-7"};
constexpr Names<11> aAscii{"ANSI_X3.4-1968", "iso-ir-6", "ANSI_X3.4-1986", "ISO_646.irv:1991", "US-ASCII",
                           "ISO646-US",      "us",       "IBM367",         "IBM-367",          "cp367",
                           "csASCII"};
constexpr Names<4> aEucjp{"EUC", "EUC_JP", "eucJP", "x-euc-jp"};
constexpr Names<2> aSjis{"x-sjis", "SHIFT-JIS"};
constexpr Names<2> aEucjpwin{"eucJP-open", "eucJP-ms"};
constexpr Names<1> aEucjp2004{"EUC_JP-2004"};
constexpr Names<2> aSjis2004{"SJIS2004", "Shift_JIS-2004"};
constexpr Names<3> aSjisDocomo{"SJIS-DOCOMO", "shift_jis-imode", "x-sjis-emoji-docomo"};
constexpr Names<3> aSjisKddi{"SJIS-KDDI", "shift_jis-kddi", "x-sjis-emoji-kddi"};
constexpr Names<3> aSjisSoftbank{"SJIS-SOFTBANK", "shift_jis-softbank", "x-sjis-emoji-softbank"};
constexpr Names<2> aSjismac{"MacJapanese", "x-Mac-Japanese"};
constexpr Names<2> aUtf8Docomo{"UTF-8-DOCOMO", "UTF8-DOCOMO"};
constexpr Names<3> aUtf8KddiB{"UTF-8-Mobile#KDDI", "UTF-8-KDDI", "UTF8-KDDI"};
constexpr Names<2> aUtf8Softbank{"UTF-8-SOFTBANK", "UTF8-SOFTBANK"};
constexpr Names<1> aIso2022jpKddi{"ISO-2022-JP-KDDI"};
constexpr Names<3> aCp932{"MS932", "Windows-31J", "MS_Kanji"};
constexpr Names<2> aSjiswin{"SJIS-ms", "SJIS-open"};
constexpr Names<1> aCp51932{"cp51932"};
constexpr Names<1> aIso2022jpms{"ISO2022JPMS"};
constexpr Names<3> aCp50220{"cp50220raw", "cp50220-raw", "JIS-ms"};
constexpr Names<1> a1252{"cp1252"};
constexpr Names<3> a1254{"CP1254", "CP-1254", "WINDOWS-1254"};
constexpr Names<2> a88591{"ISO8859-1", "latin1"};
constexpr Names<2> a88592{"ISO8859-2", "latin2"};
constexpr Names<2> a88593{"ISO8859-3", "latin3"};
constexpr Names<2> a88594{"ISO8859-4", "latin4"};
constexpr Names<2> a88595{"ISO8859-5", "cyrillic"};
constexpr Names<2> a88596{"ISO8859-6", "arabic"};
constexpr Names<2> a88597{"ISO8859-7", "greek"};
constexpr Names<2> a88598{"ISO8859-8", "hebrew"};
constexpr Names<2> a88599{"ISO8859-9", "latin5"};
constexpr Names<2> a885910{"ISO8859-10", "latin6"};
constexpr Names<1> a885913{"ISO8859-13"};
constexpr Names<2> a885914{"ISO8859-14", "latin8"};
constexpr Names<1> a885915{"ISO8859-15"};
constexpr Names<1> a885916{"ISO8859-16"};
constexpr Names<2> aGb18030{"gb-18030", "gb-18030-2000"};
constexpr Names<5> aEuccn{"CN-GB", "EUC_CN", "eucCN", "x-euc-cn", "gb2312"};
constexpr Names<2> aCp936{"CP-936", "GBK"};
constexpr Names<3> aEuctw{"EUC_TW", "eucTW", "x-euc-tw"};
constexpr Names<3> aBig5{"CN-BIG5", "BIG-FIVE", "BIGFIVE"};
constexpr Names<3> aEuckr{"EUC_KR", "eucKR", "x-euc-kr"};
constexpr Names<1> aUhc{"CP949"};
constexpr Names<3> a1251{"CP1251", "CP-1251", "WINDOWS-1251"};
constexpr Names<3> a866{"CP-866", "IBM866", "IBM-866"};
constexpr Names<1> aKoi8r{"KOI8R"};
constexpr Names<1> aKoi8u{"KOI8U"};
constexpr Names<3> aArmscii{"ArmSCII8", "ARMSCII-8", "ARMSCII8"};
constexpr Names<3> a850{"CP-850", "IBM850", "IBM-850"};

// A null check means that detection has no whole-string test for the set and judges it by its
// decoded code points alone.
encoding dec(std::string_view name, std::string_view mime, std::span<const std::string_view> aliases, Decoder fn,
             ValidityCheck check = nullptr) {
    return {name, mime, aliases, Kind::decoder, nullptr, fn, check};
}
// A null table is allowed here and makes every byte from 0x80 up an error in decodeSingleByte.
encoding sb(std::string_view name, std::string_view mime, std::span<const std::string_view> aliases,
            const std::int32_t* table) {
    return {name, mime, aliases, Kind::singleByte, table, nullptr, nullptr};
}

// "8bit" maps every byte to itself.
constexpr auto identityHigh = [] {
    // The index is the byte minus 0x80: entry 0x69 holds 0x80 + 0x69 = 0xE9, which is what
    // decodeSingleByte reads for byte 0xE9.
    std::array<std::int32_t, 128> a{};
    for (int i = 0; i < 128; ++i) a[i] = 0x80 + i;
    return a;
}();

// Table order matters: MIME names and aliases are searched in it, and several sets share a MIME name.
const std::vector<encoding>& table() {
    // nameIndex() and callers hold pointers to the elements, so nothing may be added after
    // construction, as a growing vector would move them. Inside the initializer "t::" still means
    // the namespace alias, because a name before "::" is looked up only among namespaces and
    // types, not variables.
    static const std::vector<encoding> t = {
        dec("BASE64", "BASE64", none, d::base64),
        dec("UUENCODE", "x-uuencode", none, d::uuencode),
        dec("HTML-ENTITIES", "HTML-ENTITIES", aHtml, d::htmlEntities),
        dec("Quoted-Printable", "Quoted-Printable", aQprint, d::quotedPrintable),
        sb("7bit", "7bit", none, nullptr),
        sb("8bit", "8bit", a8bit, identityHigh.data()),
        dec("UCS-4", "UCS-4", aUcs4, d::ucs4),
        dec("UCS-4BE", "UCS-4BE", aUcs4be, d::ucs4be),
        dec("UCS-4LE", "UCS-4LE", aUcs4le, d::ucs4le),
        dec("UCS-2", "UCS-2", aUcs2, d::ucs2),
        dec("UCS-2BE", "UCS-2BE", aUcs2be, d::ucs2be),
        dec("UCS-2LE", "UCS-2LE", aUcs2le, d::ucs2le),
        dec("UTF-32", "UTF-32", aUtf32, d::utf32),
        dec("UTF-32BE", "UTF-32BE", none, d::utf32be),
        dec("UTF-32LE", "UTF-32LE", none, d::utf32le),
        dec("UTF-16", "UTF-16", aUtf16, d::utf16),
        dec("UTF-16BE", "UTF-16BE", none, d::utf16be),
        dec("UTF-16LE", "UTF-16LE", none, d::utf16le),
        {"UTF-8", "UTF-8", aUtf8, Kind::utf8},
        dec("UTF-7", "UTF-7", aUtf7, d::utf7, d::checkUTF7),
        dec("UTF7-IMAP", "", aUtf7imap, d::utf7imap, d::checkUTF7IMAP),
        sb("ASCII", "US-ASCII", aAscii, nullptr),
        dec("EUC-JP", "EUC-JP", aEucjp, d::eucjp),
        dec("SJIS", "Shift_JIS", aSjis, d::sjis),
        dec("eucJP-win", "EUC-JP", aEucjpwin, d::eucjpwin),
        dec("EUC-JP-2004", "EUC-JP", aEucjp2004, d::eucjp2004),
        dec("SJIS-Mobile#DOCOMO", "Shift_JIS", aSjisDocomo, d::sjisDocomo),
        dec("SJIS-Mobile#KDDI", "Shift_JIS", aSjisKddi, d::sjisKDDI),
        dec("SJIS-Mobile#SOFTBANK", "Shift_JIS", aSjisSoftbank, d::sjisSoftBank),
        dec("SJIS-mac", "Shift_JIS", aSjismac, d::sjismac),
        dec("SJIS-2004", "Shift_JIS", aSjis2004, d::sjis2004),
        dec("UTF-8-Mobile#DOCOMO", "UTF-8", aUtf8Docomo, d::utf8Docomo),
        dec("UTF-8-Mobile#KDDI-A", "UTF-8", none, d::utf8KDDIA),
        dec("UTF-8-Mobile#KDDI-B", "UTF-8", aUtf8KddiB, d::utf8KDDIB),
        dec("UTF-8-Mobile#SOFTBANK", "UTF-8", aUtf8Softbank, d::utf8SoftBank),
        dec("CP932", "Shift_JIS", aCp932, d::cp932),
        dec("SJIS-win", "Shift_JIS", aSjiswin, d::cp932),
        dec("CP51932", "CP51932", aCp51932, d::cp51932),
        dec("JIS", "ISO-2022-JP", none, d::iso2022jp, d::checkJIS),
        dec("ISO-2022-JP", "ISO-2022-JP", none, d::iso2022jp, d::checkISO2022JP),
        dec("ISO-2022-JP-MS", "ISO-2022-JP", aIso2022jpms, d::iso2022jpms),
        dec("GB18030", "GB18030", aGb18030, d::gb18030),
        dec("GB18030-2022", "GB18030-2022", none, d::gb18030v2022),
        sb("Windows-1252", "Windows-1252", a1252, t::kWindows1252),
        sb("Windows-1254", "Windows-1254", a1254, t::kWindows1254),
        sb("ISO-8859-1", "ISO-8859-1", a88591, t::kISO88591),
        sb("ISO-8859-2", "ISO-8859-2", a88592, t::kISO88592),
        sb("ISO-8859-3", "ISO-8859-3", a88593, t::kISO88593),
        sb("ISO-8859-4", "ISO-8859-4", a88594, t::kISO88594),
        sb("ISO-8859-5", "ISO-8859-5", a88595, t::kISO88595),
        sb("ISO-8859-6", "ISO-8859-6", a88596, t::kISO88596),
        sb("ISO-8859-7", "ISO-8859-7", a88597, t::kISO88597),
        sb("ISO-8859-8", "ISO-8859-8", a88598, t::kISO88598),
        sb("ISO-8859-9", "ISO-8859-9", a88599, t::kISO88599),
        sb("ISO-8859-10", "ISO-8859-10", a885910, t::kISO885910),
        sb("ISO-8859-13", "ISO-8859-13", a885913, t::kISO885913),
        sb("ISO-8859-14", "ISO-8859-14", a885914, t::kISO885914),
        sb("ISO-8859-15", "ISO-8859-15", a885915, t::kISO885915),
        sb("ISO-8859-16", "ISO-8859-16", a885916, t::kISO885916),
        dec("EUC-CN", "CN-GB", aEuccn, d::euccn),
        dec("CP936", "CP936", aCp936, d::cp936),
        dec("HZ", "HZ-GB-2312", none, d::hz),
        dec("EUC-TW", "EUC-TW", aEuctw, d::euctw),
        dec("BIG-5", "BIG5", aBig5, d::big5),
        dec("CP950", "BIG5", none, d::cp950),
        dec("EUC-KR", "EUC-KR", aEuckr, d::euckr),
        dec("UHC", "UHC", aUhc, d::uhc),
        dec("ISO-2022-KR", "ISO-2022-KR", none, d::iso2022kr),
        sb("Windows-1251", "Windows-1251", a1251, t::kWindows1251),
        sb("CP866", "CP866", a866, t::kCP866),
        sb("KOI8-R", "KOI8-R", aKoi8r, t::kKOI8R),
        sb("KOI8-U", "KOI8-U", aKoi8u, t::kKOI8U),
        sb("ArmSCII-8", "ArmSCII-8", aArmscii, t::kArmSCII8),
        sb("CP850", "CP850", a850, t::kCP850),
        dec("ISO-2022-JP-2004", "ISO-2022-JP-2004", none, d::iso2022jp2004),
        dec("ISO-2022-JP-MOBILE#KDDI", "ISO-2022-JP", aIso2022jpKddi, d::iso2022jpKDDI),
        dec("CP50220", "ISO-2022-JP", aCp50220, d::cp5022x),
        dec("CP50221", "ISO-2022-JP", none, d::cp5022x),
        dec("CP50222", "ISO-2022-JP", none, d::cp5022x),
    };
    return t;
}

// Folds A-Z only and ignores the locale, so bytes from 0x80 up compare exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string folded(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

// The sizes are compared first, so a prefix never matches and the loop can index both views. A NUL
// byte counts like any other character.
bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Canonical names are unique without regard to case, so one map finds them before the ordered searches.
const std::unordered_map<std::string, const encoding*>& nameIndex() {
    // The static is filled once, under the language's thread-safe initialization, and only read
    // afterwards.
    static const auto index = [] {
        std::unordered_map<std::string, const encoding*> m;
        // The key is an owned folded copy, while the value points into table(). emplace keeps an
        // existing key, so if two names ever folded alike the earlier entry would win.
        for (const auto& e : table()) m.emplace(folded(e.name), &e);
        return m;
    }();
    return index;
}

// Gives exactly one code point per byte, which makes the reservation exact, and appends to what
// `out` already holds. No state is needed between bytes.
void decodeSingleByte(const encoding& e, std::string_view bytes, std::vector<CodePoint>& out) {
    out.reserve(out.size() + bytes.size());
    for (unsigned char b : bytes) {
        if (b < 0x80) {
            out.push_back(b);
        } else {
            // A missing table and an undefined position both end as -1 and so share one error
            // path. Under "7bit", bytes 41 80 give U+0041 and then the error marker.
            std::int32_t v = e.table ? e.table[b - 0x80] : -1;
            out.push_back(v < 0 ? errorMarker : static_cast<CodePoint>(v));
        }
    }
}

// Compares exactly, case included, so it must be given an entry's canonical name and not the
// caller's spelling. The alias "binary", for example, has already become "8bit" by then.
bool isTransferName(std::string_view n) {
    return n == "7bit" || n == "8bit" || n == "BASE64" || n == "UUENCODE" || n == "HTML-ENTITIES" ||
           n == "Quoted-Printable";
}

// at() throws for an unknown name, so this is meant for literals known to be in the table, as
// parseEncodingList uses it for "auto".
const encoding& named(std::string_view name) { return *nameIndex().at(folded(name)); }

}  // namespace

std::span<const encoding> encodings() { return table(); }

// Three passes from the most to the least specific, so an alias can't hide a canonical name.
// "ISO-2022-JP" finds the entry of that name although "JIS", with the same MIME name, stands
// earlier; "shift_jis" is no canonical name and gets the first entry with that MIME name, "SJIS".
// Null means unknown.
const encoding* lookupEncoding(std::string_view name) {
    if (auto it = nameIndex().find(folded(name)); it != nameIndex().end()) return it->second;
    // Entries without a MIME name are passed over; otherwise an empty query would match one of
    // them.
    for (const auto& e : table())
        if (!e.mime.empty() && sameName(e.mime, name)) return &e;
    for (const auto& e : table())
        for (auto alias : e.aliases)
            if (sameName(alias, name)) return &e;
    return nullptr;
}

// Without a NUL, find gives npos and substr keeps the whole name.
const encoding* lookupEncodingCString(std::string_view name) { return lookupEncoding(name.substr(0, name.find('\0'))); }

// Keeps the order given, which guessEncoding later weighs, and keeps repeated explicit names. The
// first unknown entry fails the whole list, so a partial list is never returned. Empty text gives
// an empty list and no error; convertToUTF8 rejects that itself.
std::expected<std::vector<const encoding*>, Throwable> parseEncodingList(std::string_view text) {
    std::vector<const encoding*> list;
    if (text.empty()) return list;
    // Takes off one pair of quotes around the whole list. A text of just two quotes is too short
    // for this, is looked up as a name and fails.
    if (text.size() > 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    bool autoAdded = false;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = text.find(',', start);
        // The last entry has no comma after it and runs to the end of the text. A trailing comma,
        // as in "UTF-8,", produces one more entry that is empty, and the lookup refuses it.
        std::string_view entry =
            text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
        while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
        if (sameName(entry, "auto")) {
            // A second "auto" adds nothing: "auto,SJIS,auto" becomes ASCII, UTF-8, SJIS.
            if (!autoAdded) {
                list.push_back(&named("ASCII"));
                list.push_back(&named("UTF-8"));
                autoAdded = true;
            }
        } else if (const encoding* e = lookupEncoding(entry)) {
            list.push_back(e);
        } else {
            // The entry was looked up whole, but the message quotes it only up to its first NUL
            // byte.
            return std::unexpected(Throwable{
                "ValueError", "mb_convert_encoding(): Argument #3 ($from_encoding) contains invalid encoding \"" +
                                  std::string(entry.substr(0, entry.find('\0'))) + "\""});
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return list;
}

// The table is a bitmap with 32 code points to a word. For U+3042 the word is 0x3042 >> 5 = 0x182
// and the bit is 0x3042 & 31 = 2. The range test comes first because it keeps the word index below
// 2048.
bool isRareCodePoint(CodePoint c) { return c < 0x10000 && (tables::kRareCodePoints[c >> 5] >> (c & 31) & 1) != 0; }

// Decodes the whole input once per candidate, adds demerits for what comes out and returns the
// lowest score. No candidate is ruled out, so a non-empty list always gives a result, even if each
// reading is full of errors.
const encoding* guessEncoding(std::string_view bytes, std::span<const encoding* const> candidates) {
    if (candidates.empty()) return nullptr;
    // With no bytes there is nothing to weigh, so the first candidate wins by position.
    if (candidates.size() == 1 || bytes.empty()) return candidates[0];
    const encoding* best = nullptr;
    std::uint64_t bestScore = 0;
    std::vector<CodePoint> cps;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const encoding& e = *candidates[i];
        // A failed validity check costs half as much as one error marker, so a set that fails it
        // can still win against readings with real decoding errors.
        std::uint64_t demerits = e.check && !e.check(bytes) ? 500 : 0;
        std::string_view input = bytes;
        // The byte order mark is dropped for scoring only. convertFrom later decodes the original
        // bytes, mark included.
        if (e.name == "UTF-8" && input.starts_with("\xEF\xBB\xBF")) input.remove_prefix(3);
        if (e.name == "UTF-16BE" && input.starts_with("\xFE\xFF")) input.remove_prefix(2);
        if (e.name == "UTF-16LE" && input.starts_with("\xFF\xFE")) input.remove_prefix(2);
        // The vector is reused to save allocations, but the state has to start at zero for each
        // candidate, or one set's shift state would leak into the next.
        cps.clear();
        std::uint32_t state = 0;
        decode(e, input, cps, state);
        for (CodePoint c : cps) {
            // The order of the tests matters: the error marker is itself above 0xFFFF and would
            // otherwise cost just 40. Every code point costs at least 1, so among clean readings
            // of common characters the one with fewer code points, hence more bytes per character,
            // scores lower.
            if (c == errorMarker)
                demerits += 1000;
            else if (c > 0xFFFF)
                demerits += 40;
            else if (c >= 0x21 && c <= 0x2F)
                demerits += 6;
            else if (isRareCodePoint(c))
                demerits += 30;
            else
                demerits += 1;
        }
        // Later candidates are handicapped by up to 30 percent. With two candidates at 100
        // demerits each, the factors are 1 and 1.15 and the truncated scores are 100 and 114.
        float factor = static_cast<float>(1.0 + 0.3 * static_cast<double>(i) / static_cast<double>(candidates.size()));
        auto score = static_cast<std::uint64_t>(static_cast<double>(demerits) * static_cast<double>(factor));
        // The strict comparison leaves a tie with the earlier candidate. A single demerit at
        // factor 1.15 truncates to 1 and so ties with 1.
        if (!best || score < bestScore) {
            best = &e;
            bestScore = score;
        }
    }
    return best;
}

namespace decoders {

// Reads one character or one error from the front. It needs n >= 1, since p[0] is read unchecked,
// and always uses at least one byte, which is what lets the callers' loops end.
Utf8Step utf8Step(const unsigned char* p, std::size_t n) {
    auto cont = [&](std::size_t k) { return k < n && (p[k] & 0xC0) == 0x80; };
    unsigned char c = p[0];
    if (c < 0x80) return {c, 1};
    // 80-BF are continuation bytes without a lead, C0 and C1 could only start overlong forms, and
    // leads above F4 would pass U+10FFFF.
    if (c < 0xC2 || c > 0xF4) return {errorMarker, 1};
    if (c < 0xE0) {
        // C3 A9 gives 3 << 6 | 0x29 = U+00E9.
        if (cont(1)) return {(CodePoint(c & 0x1F) << 6) | (p[1] & 0x3F), 2};
        return {errorMarker, 1};
    }
    if (n < 2) return {errorMarker, n};
    unsigned char c1 = p[1];
    if (c < 0xF0) {
        // After E0 a second byte below A0 would be overlong, and after ED one above 9F would be a
        // surrogate.
        bool ok1 = c == 0xE0   ? (c1 >= 0xA0 && c1 <= 0xBF)
                   : c == 0xED ? (c1 >= 0x80 && c1 <= 0x9F)
                               : (c1 & 0xC0) == 0x80;
        // Only the lead is used up, so the second byte is read again as a start of its own. ED A0
        // 80 therefore gives three errors, not one.
        if (!ok1) return {errorMarker, 1};
        if (n < 3) return {errorMarker, n};
        // The valid two-byte prefix counts as one error and the byte that broke it is kept: E3 81
        // 41 gives one error and then "A".
        if (!cont(2)) return {errorMarker, 2};
        return {(CodePoint(c & 0x0F) << 12) | (CodePoint(c1 & 0x3F) << 6) | (p[2] & 0x3F), 3};
    }
    // The second byte after F0 starts at 90 to exclude overlong forms, and after F4 it stops at 8F
    // to stay within U+10FFFF.
    bool ok1 = c == 0xF0 ? (c1 >= 0x90 && c1 <= 0xBF) : c == 0xF4 ? (c1 >= 0x80 && c1 <= 0x8F) : (c1 & 0xC0) == 0x80;
    if (!ok1) return {errorMarker, 1};
    // Counts how far the sequence holds, so a cut or broken one is a single error over its good
    // bytes: F0 9F 98 41 gives one error for three bytes, then "A". In full, F0 9F 98 80 is
    // 0x1F000 | 0x600 | 0 = U+1F600.
    std::size_t k = 2;
    while (k < 4 && cont(k)) ++k;
    if (k < 4) return {errorMarker, k};
    return {(CodePoint(c & 0x07) << 18) | (CodePoint(c1 & 0x3F) << 12) | (CodePoint(p[2] & 0x3F) << 6) | (p[3] & 0x3F),
            4};
}

}  // namespace decoders

void decodeUTF8(std::string_view s, std::vector<CodePoint>& out) {
    // One slot per byte is an upper bound, as each step uses at least one byte.
    out.reserve(out.size() + s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t n = s.size(), i = 0;
    while (i < n) {
        auto step = decoders::utf8Step(p + i, n - i);
        out.push_back(step.codePoint);
        i += step.used;
    }
}

void encodeUTF8(std::string& out, CodePoint c) {
    // A lone surrogate (UCS-2, UCS-4) is written as its three bytes, as PHP writes it.
    if (c > 0x10FFFF)
        out += '?';
    else
        php::appendUtf8(out, c);
}

void encodeUTF8(std::string& out, std::span<const CodePoint> codePoints) {
    for (CodePoint c : codePoints) encodeUTF8(out, c);
}

// UTF-8 and single-byte sets are done in one pass and leave `state` alone. The other sets are run
// repeatedly through a small buffer, with `state` carrying shift modes and partial input from one
// round to the next.
void decode(const encoding& e, std::string_view bytes, std::vector<CodePoint>& out, std::uint32_t& state) {
    switch (e.kind) {
    case Kind::utf8: decodeUTF8(bytes, out); return;
    case Kind::singleByte: decodeSingleByte(e, bytes, out); return;
    case Kind::decoder: break;
    }
    // Must stay larger than the free room a decoder asks for before it reads; sjismac, for
    // example, wants 5 slots.
    std::array<CodePoint, 128> buf;
    while (!bytes.empty()) {
        wbuf w{buf.data(), buf.size()};
        std::size_t before = bytes.size();
        e.toWchar(bytes, w, state);
        out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(w.size));
        // Stops only if a round neither wrote nor read anything, which would otherwise loop
        // forever. A round that merely used up an escape sequence writes nothing and must go on.
        if (w.size == 0 && bytes.size() == before) break;
    }
}

std::string convertFrom(const encoding& e, std::string_view bytes) {
    std::vector<CodePoint> cps;
    std::uint32_t state = 0;
    decode(e, bytes, cps, state);
    std::string out;
    out.reserve(cps.size());
    // These sets produce byte values, so each is written as one raw byte: 0xE9 stays E9, where
    // encodeUTF8 would write C3 A9. Anything above 0xFF, the error marker included, becomes "?".
    if (e.name == "BASE64" || e.name == "UUENCODE" || e.name == "Quoted-Printable") {
        for (CodePoint c : cps) out += c <= 0xFF ? static_cast<char>(c) : '?';
    } else {
        encodeUTF8(out, cps);
    }
    return out;
}

std::expected<std::string, Throwable> convertToUTF8(std::string_view bytes, std::string_view encodingsText) {
    auto list = parseEncodingList(encodingsText);
    if (!list) return std::unexpected(list.error());
    // Transfer names are dropped only from a list of two or more, so "BASE64" alone works,
    // "BASE64,UTF-8" leaves UTF-8 and skips guessing, and "BASE64,7bit" leaves nothing and ends in
    // the error below.
    if (list->size() >= 2) std::erase_if(*list, [](const encoding* e) { return isTransferName(e->name); });
    if (list->empty())
        return std::unexpected(Throwable{
            "ValueError", "mb_convert_encoding(): Argument #3 ($from_encoding) must specify at least one encoding"});
    // The list isn't empty here, so guessEncoding can't return null and the dereference below
    // holds.
    const encoding* e = list->size() == 1 ? list->front() : guessEncoding(bytes, *list);
    return convertFrom(*e, bytes);
}

}  // namespace ravlin::multipart

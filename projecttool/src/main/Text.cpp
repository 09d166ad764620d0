/*
 * Scans UTF-8 text one character at a time with utf8proc, and colours help entries word by word.
 * The scanning functions share decode, whose 0 marks an invalid byte, and answer it differently:
 * validation fails, the lossy copy substitutes, trimming treats the byte as text and lower-casing
 * copies it. Scans that carry on after such a byte step over just that one, so they still reach
 * the end.
 */
#include "projecttool/src/main/Text.h"

#include <utf8proc.h>

#include "projecttool/src/style/Style.h"

namespace quandor::text {
namespace {

// Decodes one character; 0 when the bytes at the start are not valid UTF-8.
std::size_t decode(std::string_view bytes, char32_t& cp) {
    utf8proc_int32_t value = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(bytes.data()),
                              static_cast<utf8proc_ssize_t>(bytes.size()), &value);
    // utf8proc reports bad bytes with a negative number and empty input with 0; both become 0
    // here, and cp keeps its old value.
    if (n <= 0) return 0;
    cp = static_cast<char32_t>(value);
    return static_cast<std::size_t>(n);
}

// These are the code points with the Unicode White_Space property; the zero width space U+200B is
// not one of them.
bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

}  // namespace

std::string style_usage_word(std::string_view word, bool colors) {
    // The comma is taken off before painting and put back after it, so in "-h," only "-h" is
    // coloured.
    bool comma = !word.empty() && word.back() == ',';
    if (comma) word.remove_suffix(1);
    bool placeholder = !word.empty() && (word.front() == '<' || word.front() == '[');
    std::string out = style::paint(placeholder ? "2" : "36", word, colors);
    if (comma) out += ',';
    return out;
}

std::string style_help_entry(std::string_view entry, bool colors) {
    std::string out;
    std::size_t start = 0;
    while (true) {
        std::size_t space = entry.find(' ', start);
        // Splitting at each single space keeps runs of spaces intact: the empty word between two
        // of them goes through style_usage_word as well.
        out += style_usage_word(entry.substr(start, space == std::string_view::npos ? space : space - start), colors);
        if (space == std::string_view::npos) break;
        out += ' ';
        start = space + 1;
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    char32_t cp = 0;
    while (i < bytes.size()) {
        std::size_t n = decode(bytes.substr(i), cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    char32_t cp = 0;
    while (i < bytes.size()) {
        std::size_t n = decode(bytes.substr(i), cp);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Moving one byte lets decoding resume at the next: a three-byte character cut off
            // after two bytes gives two replacement characters.
            ++i;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += separator;
        out += items[i];
    }
    return out;
}

std::string_view trim_start(std::string_view text) {
    char32_t cp = 0;
    while (!text.empty()) {
        std::size_t n = decode(text, cp);
        // An invalid byte counts as text, so trimming stops in front of it.
        if (n == 0 || !is_white_space(cp)) break;
        text.remove_prefix(n);
    }
    return text;
}

std::string_view trim_end(std::string_view text) {
    // The scan runs from the front, where character boundaries are known, and keeps end just past
    // the last character that is not white space. For "a b  " it stays at 3; for nothing but white
    // space it stays at 0 and the result is empty.
    std::size_t end = 0;
    std::size_t i = 0;
    char32_t cp = 0;
    while (i < text.size()) {
        std::size_t n = decode(text.substr(i), cp);
        if (n == 0) {
            n = 1;
            end = i + 1;
        } else if (!is_white_space(cp)) {
            end = i + n;
        }
        i += n;
    }
    return text.substr(0, end);
}

// Returns a copy, whereas trim_start and trim_end return views that are valid only as long as the
// caller's text.
std::string trim(std::string_view text) { return std::string(trim_end(trim_start(text))); }

std::string to_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    char32_t cp = 0;
    while (i < text.size()) {
        std::size_t n = decode(text.substr(i), cp);
        if (n == 0) {
            out += text[i++];
            continue;
        }
        if (cp == 0x130) {  // capital I with dot above lowers to two characters
            out += "i\xCC\x87";
            i += n;
            continue;
        }
        // utf8proc_tolower maps one code point to one, which is why the two-character case is
        // handled before it. Four bytes hold the longest UTF-8 character.
        auto lower = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp)));
        utf8proc_uint8_t buffer[4];
        auto written = utf8proc_encode_char(static_cast<utf8proc_int32_t>(lower), buffer);
        out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(written));
        i += n;
    }
    return out;
}

}  // namespace quandor::text

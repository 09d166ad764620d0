#include "tunnel/config/yaml/Text.h"

#include "tunnel/php/core/Utf8.h"

namespace ravlin::yaml {

std::size_t unicodeSpace(std::string_view s, std::size_t i) {
    if (i >= s.size()) return 0;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c >= 9 && c <= 13) || c == 32) return 1;
    if (c < 0x80) return 0;
    auto ch = php::decodeUtf8(s, i);
    if (!ch) return 0;
    unsigned cp = ch->codePoint;
    bool space = cp == 0x85 || cp == 0xA0 || cp == 0x1680 || cp == 0x180E || (cp >= 0x2000 && cp <= 0x200A) ||
                 cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
    return space ? ch->length : 0;
}

std::size_t charLength(std::string_view s, std::size_t i) {
    auto ch = php::decodeUtf8(s, i);
    return ch ? ch->length : 1;
}

namespace {

std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// Reads 1 or 2 digits (as many as max allows) at i.
int number(std::string_view s, std::size_t& i, std::size_t max) {
    int v = 0;
    std::size_t start = i;
    while (i < s.size() && i - start < max && digit(s[i])) v = v * 10 + (s[i++] - '0');
    return v;
}

}  // namespace

// The grammar is the timestamp pattern's; the ranges are what PHP's date parser accepts: month 0 to 12 (0 is the
// December before), day 0 to 31 (overflowing into the next month), hour 0 to 24, minute 0 to 59, second 0 to 60,
// the fraction cut to microseconds, offsets of any hours with minutes up to 59.
std::optional<Timestamp> DateTimeUTC(std::string_view s) {
    std::size_t i = 0;
    std::int64_t year = number(s, i, 4);
    ++i;  // "-"
    std::size_t start = i;
    int month = number(s, i, 2);
    bool shortField = i - start == 1;
    start = ++i;
    int day = number(s, i, 2);
    shortField = shortField || i - start == 1;
    if (month > 12 || day > 31) return std::nullopt;
    int hour = 0, minute = 0, second = 0, micro = 0;
    std::int64_t offset = 0;
    if (i < s.size()) {
        bool upperT = s[i] == 'T';
        while (i < s.size() && (s[i] == 'T' || s[i] == 't' || s[i] == ' ' || s[i] == '\t')) ++i;
        start = i;
        hour = number(s, i, 2);
        shortField = shortField || i - start == 1;
        ++i;
        minute = number(s, i, 2);
        ++i;
        second = number(s, i, 2);
        if (hour > 24 || minute > 59 || second > 60) return std::nullopt;
        if (i < s.size() && s[i] == '.') {
            ++i;
            // PHP reads a fraction after an upper-case "T" only in the form with two-digit fields.
            if (upperT && shortField && i < s.size() && digit(s[i])) return std::nullopt;
            int scale = 100000;
            while (i < s.size() && digit(s[i])) {
                if (scale > 0) micro += (s[i] - '0') * scale;
                scale /= 10;
                ++i;
            }
        }
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        if (i < s.size() && s[i] != 'Z') {
            int sign = s[i] == '-' ? -1 : 1;
            ++i;
            int oh = number(s, i, 2), om = 0;
            if (i < s.size() && s[i] == ':') {
                ++i;
                om = number(s, i, 2);
                if (om > 59) return std::nullopt;
            }
            offset = sign * (oh * 3600 + om * 60);
        }
    }
    if (month == 0) {
        month = 12;
        --year;
    }
    std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), 1) + day - 1;
    return Timestamp{days * 86400 + hour * 3600 + minute * 60 + second - offset, micro};
}

}  // namespace ravlin::yaml

#pragma once
// The second stage of the date parser: a broken-down time as the scanner left it is completed from the current
// time, adjusted by its relative parts, normalised with the Gregorian calendar and turned into Unix seconds, as
// PHP's date library does. Arithmetic wraps like the library's 64-bit integers; nothing here fails.
#include <cstdint>

namespace date {
class time_zone;
}

namespace ravlin::laminas {

// A field the text did not set.
inline constexpr std::int64_t UNSET = -9999999;

struct tlRelative {
    std::int64_t y = 0, m = 0, d = 0, h = 0, i = 0, s = 0, us = 0;
    std::int64_t weekday = 0;  // 0 Sunday .. 6 Saturday, negative after "ago"
    int weekdayBehavior = 0;
    bool haveWeekdayRelative = false;
    bool haveSpecialRelative = false;
    std::int64_t specialType = 0;  // 1 weekday count, 2 n-th weekday of a month, 3 last weekday of a month
    std::int64_t specialAmount = 0;
    int firstLastDayOf = 0;  // 1 first day of the month, 2 last day
};

struct tlTime {
    std::int64_t y = UNSET, m = UNSET, d = UNSET, h = UNSET, i = UNSET, s = UNSET, us = UNSET;
    std::int64_t z = UNSET;  // seconds east of UTC
    std::int64_t dst = UNSET;
    int zoneType = 0;  // 0 none, 1 offset, 2 abbreviation, 3 identifier
    // Rules of a zone identifier; hasLocation with a null zone means a listed name the platform lacks (UTC).
    bool hasLocation = false;
    const date::time_zone* location = nullptr;
    int haveTime = 0, haveDate = 0, haveZone = 0;
    bool haveRelative = false;
    tlRelative relative;
    std::int64_t sse = 0;
};

void fillHoles(tlTime& t, std::int64_t now);
void updateTimestamp(tlTime& t);

void adjustSpecialEarly(tlTime& t);
void adjustRelative(tlTime& t);
void adjustForWeekday(tlTime& t);
void adjustSpecial(tlTime& t);
void adjustSpecialWeekday(tlTime& t);
void normalize(tlTime& t);
bool rangeLimitDays(std::int64_t& y, std::int64_t& m, std::int64_t& d);
std::int64_t epochDays(std::int64_t y, std::int64_t m, std::int64_t d);
std::int64_t zoneOffsetAt(const tlTime& t);

std::int64_t dayOfWeek(std::int64_t y, std::int64_t m, std::int64_t d);
std::int64_t dayNrFromWeekNr(std::int64_t y, std::int64_t w, std::int64_t wd);

// Two's-complement arithmetic, as the date library's integers behave on overflow.
inline std::int64_t wadd(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
inline std::int64_t wsub(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
inline std::int64_t wmul(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}
}  // namespace ravlin::laminas

#pragma once
// Date texts read as PHP's strtotime() and DateTime read them (UTC default zone), and Unix times written as
// gmdate() writes them. The scanner runs ordered rules with leftmost-longest matching, as PHP's date library
// does with its generated state machine, and fills a broken-down time that DateArithmetic completes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tunnel/php/laminas/DateArithmetic.h"

namespace ravlin::laminas {

// The current time in whole Unix seconds; the system clock unless a test replaced it before use.
std::int64_t dateNow();
void setDateClock(std::int64_t (*clock)());

// The scanner alone: the filled record, or nullopt when the scan counted an error.
std::optional<tlTime> timelibStrtotime(std::string_view text);

// strtotime($text) with the current time as base.
std::optional<std::int64_t> strtotime(std::string_view text);
// The Unix time of new DateTime($text) in UTC; the empty text is now.
std::optional<std::int64_t> dateTimeGMT(std::string_view text);

struct UnixTime {
    std::int64_t seconds = 0;
    std::int64_t microseconds = 0;  // 0 to 999999
};
// As strtotime, with the microseconds of the result (the YAML reader's timestamps).
std::optional<UnixTime> DateTimeUTC(std::string_view text);

// gmdate() with the letters D d M Y H i s; every other byte is copied.
std::string gmdate(std::string_view format, std::int64_t seconds);
// The HTTP date form: "D, d M Y H:i:s GMT".
std::string httpDate(std::int64_t seconds);

}  // namespace ravlin::laminas

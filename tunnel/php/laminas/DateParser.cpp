// Turns free-form date text, as PHP's strtotime accepts it, into Unix seconds, and formats seconds
// back into GMT text. A table of anchored patterns, compiled once, is tried at the cursor; the
// longest match picks a rule, and tlScanner reads that piece of text again to fill one shared
// tlTime. Rules claim or release the time, date and zone in it, so the order of words in the text
// matters. Errors are counted and reject the whole text at the end. A finished scan still needs
// fillHoles and then updateTimestamp before its seconds mean anything.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "tunnel/php/laminas/DateParser.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <date/date.h>
#include <date/tz.h>
#include <pcre2.h>

#include "tunnel/php/laminas/ReferenceTables.h"
#include "tunnel/php/laminas/Text.h"

namespace ravlin::laminas {

namespace {

std::int64_t systemClock() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}
// Process-wide and atomic, so a replacement clock can be installed while other threads are
// parsing.
std::atomic<std::int64_t (*)()> clockFunction{&systemClock};

// ---- pattern building blocks ----

std::string ci(std::string_view word) {
    // Case is folded word by word: "ago" becomes [aA][gG][oO]. The patterns are compiled without a
    // case option, so anything written outside this helper, such as Roman month numbers, stays
    // case-sensitive. Bytes other than letters, digits and spaces become hex escapes, which keeps
    // punctuation literal and matches UTF-8 text byte by byte.
    std::string out;
    for (char c : word) {
        unsigned char u = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            // ASCII upper and lower case differ in bit 0x20 alone: setting it gives the small
            // letter, clearing it the capital.
            char lower = static_cast<char>(c | 0x20);
            out += '[';
            out += lower;
            out += static_cast<char>(lower & ~0x20);
            out += ']';
        } else if ((c >= '0' && c <= '9') || c == ' ') {
            out += c;
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", u);
            out += buf;
        }
    }
    return out;
}

// The order of the words has no effect on the result, because the matcher looks for the longest
// match and not for the first alternative that fits.
std::string ciList(std::initializer_list<std::string_view> words) {
    std::string out = "(?:";
    bool first = true;
    for (auto w : words) {
        if (!first) out += '|';
        out += ci(w);
        first = false;
    }
    return out + ")";
}

// Names the pattern that matched and selects the case in tlScanner::run. The numeric value is used
// for nothing but the message about a pattern that does not compile; ties are settled by the order
// in rulePatterns.
enum class Rule {
    yesterday,
    now,
    noon,
    midnight,
    tomorrow,
    timestamp,
    timestampms,
    firstdayof,
    backof,
    weekdayof,
    time12,
    mssqltime,
    time24,
    gnunocolon,
    iso8601nocolon,
    american,
    iso8601date4,
    iso8601date2,
    iso8601datex,
    gnudateshorter,
    gnudateshort,
    datefull,
    pointeddate4,
    pointeddate2,
    datenoday,
    datenodayrev,
    datetextual,
    datenoyearrev,
    datenocolon,
    xmlrpc,
    pgydotd,
    isoweekday,
    isoweek,
    pgtextshort,
    pgtextreverse,
    clf,
    year4,
    ago,
    daytext,
    relativetextweek,
    relativetext,
    monthtext,
    tz,
    dateshortwithtime12,
    dateshortwithtime,
    relative,
    separator,
    space,
    eol,
};

// Owns its compiled pattern and frees it through the PCRE2 deleter, so an entry can be moved but
// not copied.
struct tlRule {
    Rule rule;
    std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)> re;
};

// Builds the patterns from shared pieces. A change to a piece must be matched by the reader that
// parses the same text again in tlScanner, since the two describe the same syntax separately.
std::vector<std::pair<Rule, std::string>> rulePatterns() {
    const std::string HOUR24 = "(?:[01]?[0-9]|2[0-4])", HOUR24LZ = "(?:[01][0-9]|2[0-4])",
                      HOUR12 = "(?:0?[1-9]|1[0-2])";
    // Second 60 is accepted for leap seconds. MIN and SEC allow a single digit, the LZ forms
    // demand two.
    const std::string MIN = "[0-5]?[0-9]", MINLZ = "[0-5][0-9]", SEC = "(?:" + MIN + "|60)",
                      SECLZ = "(?:" + MINLZ + "|60)", FRAC = "\\.[0-9]+";
    // Spaces and tabs, or a run of UTF-8 no-break spaces, or of narrow no-break spaces.
    const std::string GAP = "(?:[ \\t]+|(?:\\xc2\\xa0)+|(?:\\xe2\\x80\\xaf)+)";
    // The byte after the meridian is part of the match, so "10ambush" is not read as 10 am. At the
    // end of the text that byte is one of the NULs timelibStrtotime appends; without the padding
    // "10am" would not match.
    const std::string MERIDIAN = "(?:[AaPp]\\.?[Mm]\\.?)[\\x00\\t ]";
    // Covers +5, +05, +530, +5:30, +0530, +053015 and +05:30:15. parseTZCorrection tells these
    // apart by their length, so a new form needs a new case there.
    const std::string TZOFFSET = "(?:GMT)?[+-](?:(?:" + HOUR24 + "(?::?" + MIN + ")?)|(?:" + HOUR24LZ + MINLZ + SECLZ +
                                 ")|(?:" + HOUR24LZ + ":" + MINLZ + ":" + SECLZ + "))";
    // Either a short name of one to six letters, optionally in parentheses, or a capitalised word
    // followed by at least one part joined with an underscore, slash or hyphen, such as
    // America/New_York.
    const std::string TZNAME = "(?:\\(?[A-Za-z]{1,6}\\)?|[A-Z][a-z]+(?:[_/-][A-Za-z]+)+)";
    const std::string DAY = "(?:(?:[0-2]?[0-9]|3[01])(?:st|nd|rd|th)?)", DAYLZ = "(?:0[0-9]|[1-2][0-9]|3[01])";
    const std::string MONTH = "(?:0?[0-9]|1[0-2])", MONTHLZ = "(?:0[0-9]|1[0-2])";
    const std::string YEAR = "[0-9]{1,4}", YEAR2 = "[0-9]{2}", YEAR4 = "[0-9]{4}", YEAR4SIGNED = "[+-]?[0-9]{4}",
                      YEARX = "[+-][0-9]{5,19}";
    const std::string DAYOFYEAR = "(?:00[1-9]|0[1-9][0-9]|[1-2][0-9][0-9]|3[0-5][0-9]|36[0-6])",
                      WEEKOFYEAR = "(?:0[1-9]|[1-4][0-9]|5[0-3])";
    const std::string DAYPLURAL =
        ciList({"sundays", "mondays", "tuesdays", "wednesdays", "thursdays", "fridays", "saturdays"});
    const std::string DAYFULL = ciList({"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"});
    const std::string DAYABBR = ciList({"sun", "mon", "tue", "wed", "thu", "fri", "sat"});
    const std::string DAYTEXT =
        "(?:" + DAYPLURAL + "|" + DAYFULL + "|" + DAYABBR + "|" + ciList({"weekday", "weekdays"}) + ")";
    const std::string MONTHFULL = ciList({"january", "february", "march", "april", "may", "june", "july", "august",
                                          "september", "october", "november", "december"});
    const std::string MONTHABBR =
        ciList({"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "sept", "oct", "nov", "dec"});
    // Roman numbers count as months only inside longer dates such as "18 V 2008" and only in
    // capitals. The monthtext rule leaves them out, so a lone "V" falls to the tz rule instead.
    const std::string MONTHTEXT = "(?:" + MONTHFULL + "|" + MONTHABBR + "|(?:I|II|III|IV|V|VI|VII|VIII|IX|X|XI|XII))";
    const std::string RELNUMBER = ciList({"first", "second", "third", "fourth", "fifth", "sixth", "seventh", "eight",
                                          "eighth", "ninth", "tenth", "eleventh", "twelfth"});
    const std::string RELTEXT = ciList({"next", "last", "previous", "this"});
    // The singular "week" is left out on purpose of the pattern: "next week" must reach
    // relativetextweek, which also sets the weekday behaviour. The relative rule adds "week" back
    // for itself, so "+1 week" still works.
    const std::string RELUNIT = "(?:" + ci("ms") + "|" + ci("\xc2\xb5s") + "|(?:" +
                                ciList({"msec", "millisecond", "\xc2\xb5sec", "microsecond", "usec", "sec", "second",
                                        "min", "minute", "hour", "day", "fortnight", "forthnight", "month", "year"}) +
                                "[sS]?)|" + ci("weeks") + "|" + DAYTEXT + ")";
    const std::string TIMETINY12 = HOUR12 + GAP + "?" + MERIDIAN;
    const std::string TIMESHORT12 = HOUR12 + "[:.]" + MINLZ + GAP + "?" + MERIDIAN;
    const std::string TIMELONG12 = HOUR12 + "[:.]" + MIN + "[:.]" + SECLZ + GAP + "?" + MERIDIAN;
    const std::string TIMETINY24 = "[tT]" + HOUR24;
    const std::string TIMESHORT24 = "[tT]?" + HOUR24 + "[:.]" + MIN;
    const std::string TIMELONG24 = "[tT]?" + HOUR24 + "[:.]" + MIN + "[:.]" + SEC;
    const std::string ISOLONG = TIMELONG24 + FRAC;
    const std::string ISONORMTZ =
        "[tT]?" + HOUR24 + "[:.]" + MIN + "[:.]" + SECLZ + GAP + "?(?:" + TZOFFSET + "|" + TZNAME + ")";
    // The day must be followed by a separator, by letters of an ordinal ending, or by NUL. The NUL
    // lets "May 18" match at the very end of the padded text.
    const std::string DATENOYEAR = MONTHTEXT + "[ .\\t-]*" + DAY + "(?:[,.stndrh\\t ]+|\\x00)";

    // Among matches of equal length the earlier entry wins, so this order is part of the grammar.
    // "2008" fits both gnunocolon and year4 with four characters and is taken as 20:08, while
    // "1986" is no valid time and becomes a year. Likewise "sat" and "may" must come before tz,
    // which would accept them as zone names.
    return {
        {Rule::yesterday, ci("yesterday")},
        {Rule::now, ci("now")},
        {Rule::noon, ci("noon")},
        {Rule::midnight, "(?:" + ci("midnight") + "|" + ci("today") + ")"},
        {Rule::tomorrow, ci("tomorrow")},
        {Rule::timestamp, "@-?[0-9]+"},
        {Rule::timestampms, "@-?[0-9]+\\.[0-9]{0,6}"},
        {Rule::firstdayof, "(?:" + ci("first day of") + "|" + ci("last day of") + ")"},
        {Rule::backof, "(?:" + ci("back of ") + HOUR24 + "(?:" + GAP + "?" + MERIDIAN + ")?|" + ci("front of ") +
                           HOUR24 + "(?:" + GAP + "?" + MERIDIAN + ")?)"},
        {Rule::weekdayof, "(?:" + RELNUMBER + "|" + RELTEXT + ")" + GAP + "(?:" + DAYPLURAL + "|" + DAYFULL + "|" +
                              DAYABBR + ")" + GAP + ci("of")},
        {Rule::time12, "(?:" + TIMETINY12 + "|" + TIMESHORT12 + "|" + TIMELONG12 + ")"},
        {Rule::mssqltime, HOUR12 + ":" + MINLZ + ":" + SECLZ + "[:.][0-9]+" + MERIDIAN},
        {Rule::time24, "(?:" + TIMETINY24 + "|" + TIMESHORT24 + "|" + TIMELONG24 + "|" + ISOLONG + ")"},
        {Rule::gnunocolon, "[tT]?" + HOUR24LZ + MINLZ},
        {Rule::iso8601nocolon, "[tT]?" + HOUR24LZ + MINLZ + SECLZ},
        {Rule::american, "(?:" + MONTH + "/" + DAY + "|" + MONTH + "/" + DAY + "/" + YEAR + ")"},
        {Rule::iso8601date4, "(?:" + YEAR4SIGNED + "-" + MONTHLZ + "-" + DAYLZ + "|" + YEAR4 + "/" + MONTHLZ + "/" +
                                 DAYLZ + "/?|" + YEAR4 + "/" + MONTH + "/" + DAY + ")"},
        {Rule::iso8601date2, YEAR2 + "-" + MONTHLZ + "-" + DAYLZ},
        {Rule::iso8601datex, YEARX + "-" + MONTHLZ + "-" + DAYLZ},
        {Rule::gnudateshorter, YEAR4 + "-" + MONTH},
        {Rule::gnudateshort, YEAR + "-" + MONTH + "-" + DAY},
        {Rule::datefull, DAY + "[ \\t.-]*" + MONTHTEXT + "[ \\t.-]*" + YEAR},
        {Rule::pointeddate4, DAY + "[.\\t-]" + MONTH + "[.-]" + YEAR4},
        {Rule::pointeddate2, DAY + "[.\\t]" + MONTH + "\\." + YEAR2},
        {Rule::datenoday, MONTHTEXT + "[ .\\t-]*" + YEAR4},
        {Rule::datenodayrev, YEAR4 + "[ .\\t-]*" + MONTHTEXT},
        {Rule::datetextual, "(?:" + MONTHTEXT + "[ .\\t-]*" + DAY + "[,.stndrh\\t ]+" + YEAR + "|" + DATENOYEAR + ")"},
        {Rule::datenoyearrev, DAY + "[ .\\t-]*" + MONTHTEXT},
        {Rule::datenocolon, YEAR4 + MONTHLZ + DAYLZ},
        {Rule::xmlrpc, "(?:" + YEAR4 + MONTHLZ + DAYLZ + "T" + HOUR24 + ":" + MINLZ + ":" + SECLZ + "|" + YEAR4 +
                           MONTHLZ + DAYLZ + "[tT]" + HOUR24 + MINLZ + SECLZ + "|" + YEAR4 + "-" + MONTHLZ + "-" +
                           DAYLZ + "T" + HOUR24LZ + ":" + MINLZ + ":" + SECLZ + FRAC + "(?:" + TZOFFSET + ")?|" +
                           YEAR4 + "-" + MONTH + "-" + DAY + "T" + HOUR24 + ":" + MIN + ":" + SEC + "|" + YEAR4 + ":" +
                           MONTHLZ + ":" + DAYLZ + " " + HOUR24LZ + ":" + MINLZ + ":" + SECLZ + ")"},
        {Rule::pgydotd, YEAR4 + "[.-]?" + DAYOFYEAR},
        {Rule::isoweekday, YEAR4 + "-?W" + WEEKOFYEAR + "-?[0-7]"},
        {Rule::isoweek, YEAR4 + "-?W" + WEEKOFYEAR},
        {Rule::pgtextshort, MONTHABBR + "-" + DAYLZ + "-" + YEAR},
        {Rule::pgtextreverse, YEAR + "-" + MONTHABBR + "-" + DAYLZ},
        {Rule::clf, DAY + "/" + MONTHABBR + "/" + YEAR4 + ":" + HOUR24LZ + ":" + MINLZ + ":" + SECLZ + GAP + TZOFFSET},
        {Rule::year4, YEAR4},
        {Rule::ago, ci("ago")},
        {Rule::daytext, DAYTEXT},
        {Rule::relativetextweek, RELTEXT + GAP + ci("week")},
        {Rule::relativetext, "(?:" + RELNUMBER + "|" + RELTEXT + ")" + GAP + RELUNIT},
        {Rule::monthtext, "(?:" + MONTHFULL + "|" + MONTHABBR + ")"},
        {Rule::tz, "(?:" + TZOFFSET + "|" + TZNAME + ")"},
        {Rule::dateshortwithtime12, "(?:" + DATENOYEAR + TIMESHORT12 + "|" + DATENOYEAR + TIMELONG12 + ")"},
        {Rule::dateshortwithtime,
         "(?:" + DATENOYEAR + TIMESHORT24 + "|" + DATENOYEAR + TIMELONG24 + "|" + DATENOYEAR + ISONORMTZ + ")"},
        {Rule::relative, "(?:[+-]*[ \\t]*[0-9]{1,13})" + GAP + "?(?:" + RELUNIT + "|" + ci("week") + ")"},
        {Rule::separator, "[.,]"},
        {Rule::space, GAP},
        {Rule::eol, "[\\x00\\n]"},
    };
}

// Compiled on the first call; initialisation of the local static is thread-safe, and afterwards
// the list is only read, so threads can share it.
const std::vector<tlRule>& rules() {
    static const std::vector<tlRule> list = [] {
        std::vector<tlRule> out;
        for (auto& [rule, pattern] : rulePatterns()) {
            // The group makes the anchor apply to the whole pattern. Without it "^a|b" would
            // anchor the first alternative alone and could find the second one further along.
            std::string wrapped = "^(?:" + pattern + ")";
            int error = 0;
            PCRE2_SIZE offset = 0;
            pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(wrapped.data()), wrapped.size(), 0, &error,
                                           &offset, nullptr);
            // The patterns are fixed at build time, so a failure here means a wrong edit to the
            // table and not bad input. The printed offset includes the four characters put before
            // the pattern.
            if (!re) {
                std::fprintf(stderr, "date rule %d does not compile at %zu\n", static_cast<int>(rule),
                             static_cast<std::size_t>(offset));
                std::abort();
            }
            out.push_back({rule, {re, &pcre2_code_free}});
        }
        return out;
    }();
    return list;
}

// Length of the longest match of a rule at the start of the subject, or -1.
long longestMatch(pcre2_code* re, std::string_view subject) {
    // One offset pair is enough, because the longest match is the only one used. Match data is
    // written during matching, so each thread keeps its own.
    thread_local std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create(1, nullptr), &pcre2_match_data_free);
    // Grows when a pattern needs more and keeps its size for later calls on the same thread.
    thread_local std::vector<int> workspace(4096);
    while (true) {
        // The DFA matcher explores the alternatives together and reports the longest match first.
        // The ordinary matcher would stop at the first alternative that fits and could return
        // "sec" out of "seconds".
        int rc = pcre2_dfa_match(re, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, data.get(),
                                 nullptr, workspace.data(), workspace.size());
        // Doubling takes the workspace from 4096 up to 1048576 entries. If even that is too small,
        // the error code is negative and the rule counts as not matching.
        if (rc == PCRE2_ERROR_DFA_WSSIZE && workspace.size() < (1u << 20)) {
            workspace.resize(workspace.size() * 2);
            continue;
        }
        // rc 0: more matches than the vector holds; the longest is still first.
        if (rc < 0) return -1;
        PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
        return static_cast<long>(ov[1] - ov[0]);
    }
}

// ---- lookup tables ----

struct relWord {
    std::string_view name;
    // Handed on to tlRelative::weekdayBehavior when the unit that follows is a day name.
    int behaviour;
    // The amount the word stands for: "third" is 3, "last" is -1 and "this" is 0.
    std::int64_t value;
};
constexpr relWord relativeWords[] = {
    {"first", 0, 1},     {"next", 0, 1},     {"second", 0, 2}, {"third", 0, 3},     {"fourth", 0, 4}, {"fifth", 0, 5},
    {"sixth", 0, 6},     {"seventh", 0, 7},  {"eight", 0, 8},  {"eighth", 0, 8},    {"ninth", 0, 9},  {"tenth", 0, 10},
    {"eleventh", 0, 11}, {"twelfth", 0, 12}, {"last", 0, -1},  {"previous", 0, -1}, {"this", 1, 0},
};

struct relUnit {
    std::string_view name;
    int unit;  // 0 microsecond .. 6 year, 7 weekday, 8 weekday count
    // Meaning depends on unit. For 0 to 6 it is a factor, as in 14 days for a fortnight; for 7 it
    // is the weekday number with Sunday as 0; for 8 it is the value stored in specialType.
    std::int64_t multiplier;
};
// Names are compared whole, so each plural needs its own row. A unit accepted by the RELUNIT
// pattern but absent here would be dropped silently by setRelative.
constexpr relUnit relativeUnits[] = {
    {"ms", 0, 1000},
    {"msec", 0, 1000},
    {"msecs", 0, 1000},
    {"millisecond", 0, 1000},
    {"milliseconds", 0, 1000},
    {"\xc2\xb5s", 0, 1},
    {"usec", 0, 1},
    {"usecs", 0, 1},
    {"\xc2\xb5sec", 0, 1},
    {"\xc2\xb5secs", 0, 1},
    {"microsecond", 0, 1},
    {"microseconds", 0, 1},
    {"sec", 1, 1},
    {"secs", 1, 1},
    {"second", 1, 1},
    {"seconds", 1, 1},
    {"min", 2, 1},
    {"mins", 2, 1},
    {"minute", 2, 1},
    {"minutes", 2, 1},
    {"hour", 3, 1},
    {"hours", 3, 1},
    {"day", 4, 1},
    {"days", 4, 1},
    {"week", 4, 7},
    {"weeks", 4, 7},
    {"fortnight", 4, 14},
    {"fortnights", 4, 14},
    {"forthnight", 4, 14},
    {"forthnights", 4, 14},
    {"month", 5, 1},
    {"months", 5, 1},
    {"year", 6, 1},
    {"years", 6, 1},
    {"mondays", 7, 1},
    {"monday", 7, 1},
    {"mon", 7, 1},
    {"tuesdays", 7, 2},
    {"tuesday", 7, 2},
    {"tue", 7, 2},
    {"wednesdays", 7, 3},
    {"wednesday", 7, 3},
    {"wed", 7, 3},
    {"thursdays", 7, 4},
    {"thursday", 7, 4},
    {"thu", 7, 4},
    {"fridays", 7, 5},
    {"friday", 7, 5},
    {"fri", 7, 5},
    {"saturdays", 7, 6},
    {"saturday", 7, 6},
    {"sat", 7, 6},
    {"sundays", 7, 0},
    {"sunday", 7, 0},
    {"sun", 7, 0},
    {"weekday", 8, 1},
    {"weekdays", 8, 1},
};

// Expects lower-case input, which is why the Roman numbers stand here in small letters. An unknown
// word gives 0. "may" needs one row, as its short and full forms are the same.
std::int64_t monthNumber(std::string_view lower) {
    static constexpr std::pair<std::string_view, std::int64_t> months[] = {
        {"jan", 1},  {"feb", 2},     {"mar", 3},       {"apr", 4},      {"may", 5},       {"jun", 6},
        {"jul", 7},  {"aug", 8},     {"sep", 9},       {"sept", 9},     {"oct", 10},      {"nov", 11},
        {"dec", 12}, {"i", 1},       {"ii", 2},        {"iii", 3},      {"iv", 4},        {"v", 5},
        {"vi", 6},   {"vii", 7},     {"viii", 8},      {"ix", 9},       {"x", 10},        {"xi", 11},
        {"xii", 12}, {"january", 1}, {"february", 2},  {"march", 3},    {"april", 4},     {"june", 6},
        {"july", 7}, {"august", 8},  {"september", 9}, {"october", 10}, {"november", 11}, {"december", 12},
    };
    for (const auto& [name, number] : months) {
        if (name == lower) return number;
    }
    return 0;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// ---- the scanner ----

struct Token {
    // Must hold no NUL: at() returns NUL past the end, and the readers take that as the end of the
    // token. The caller cuts the text at its first NUL before building a Token.
    std::string_view text;
    std::size_t pos = 0;
    char at(std::size_t k) const { return k < text.size() ? text[k] : '\0'; }
    char next() const { return at(pos); }
    bool more() const { return pos < text.size(); }
    // The position may end one past the end of the text, so code must test with more() and not
    // compare pos with the size for equality.
    void advance() {
        if (pos <= text.size()) ++pos;
    }
    // Both ends are clamped, since pos can lie beyond the text.
    std::string_view slice(std::size_t begin) const {
        std::size_t b = std::min(begin, text.size()), e = std::min(pos, text.size());
        return text.substr(b, e > b ? e - b : 0);
    }
};

// Writes into a tlTime owned by the caller, which must outlive the scanner. An error does not stop
// the scan; it raises the counter, and the fields may then be half filled, so a result with errors
// must be thrown away.
class tlScanner {
public:
    explicit tlScanner(tlTime& t) : t_(t) {}
    int errors = 0;

    void run(Rule rule, Token tok);

private:
    tlTime& t_;

    void error() { ++errors; }

    // Readers.
    static std::int64_t getNrEx(Token& tok, int max, int* count) {
        // Skips whatever stands before the number, signs included, then reads at most max digits.
        // The limit splits runs without separators: two calls with 2 turn "0830" into 8 and 30.
        // Without any digit the result is UNSET and count keeps its old value. Callers pass at
        // most 4, so the value cannot overflow.
        while (!isDigit(tok.next())) {
            if (tok.next() == '\0') return UNSET;
            tok.advance();
        }
        std::int64_t value = 0;
        int n = 0;
        while (isDigit(tok.next()) && n < max) {
            value = value * 10 + (tok.next() - '0');
            tok.advance();
            ++n;
        }
        if (count) *count = n;
        return value;
    }
    static std::int64_t getNr(Token& tok, int max) { return getNrEx(tok, max, nullptr); }

    std::int64_t getSignedNr(Token& tok, int max) {
        // Skips to the first sign or digit. Unlike getNrEx, a missing number counts as an error
        // and gives 0.
        while (!isDigit(tok.next())) {
            if (tok.next() == '\0') {
                error();
                return 0;
            }
            if (tok.next() == '+' || tok.next() == '-') break;
            tok.advance();
        }
        bool negative = false;
        // Each minus flips the sign, so "--5" is 5 and "+-5" is -5.
        while (tok.next() == '+' || tok.next() == '-') {
            if (tok.next() == '-') negative = !negative;
            tok.advance();
        }
        while (!isDigit(tok.next())) {
            if (tok.next() == '\0') {
                error();
                return 0;
            }
            tok.advance();
        }
        std::uint64_t value = 0;
        bool overflow = false;
        int n = 0;
        while (isDigit(tok.next()) && n < max) {
            std::uint64_t digit = static_cast<std::uint64_t>(tok.next() - '0');
            // Tests before multiplying whether value * 10 + digit still fits in 64 unsigned bits.
            // The wrapped value is never used, because the flag leads to an error below.
            if (value > (UINT64_MAX - digit) / 10) overflow = true;
            value = value * 10 + digit;
            tok.advance();
            ++n;
        }
        // The negative side reaches one further, so that -9223372036854775808 is accepted while
        // the same number without the minus is an error.
        std::uint64_t limit = negative ? (std::uint64_t{1} << 63) : (std::uint64_t{1} << 63) - 1;
        if (overflow || value > limit) {
            error();
            return 0;
        }
        // Negating in unsigned arithmetic avoids signed overflow for the smallest value.
        return negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
    }

    static std::int64_t getFracNr(Token& tok) {
        // The colon is included because mssqltime may separate the fraction with one, as in
        // 10:30:45:123AM.
        auto fracByte = [](char c) { return c == '.' || c == ':' || isDigit(c); };
        while (!fracByte(tok.next())) {
            if (tok.next() == '\0') return UNSET;
            tok.advance();
        }
        std::size_t begin = tok.pos;
        while (fracByte(tok.next())) tok.advance();
        std::size_t length = tok.pos - begin;
        // strtod of the text after the first byte: digits, then an optional point and digits.
        std::string number;
        std::size_t k = begin + 1;
        while (k < tok.pos && isDigit(tok.at(k))) number += tok.at(k++);
        if (k < tok.pos && tok.at(k) == '.') {
            number += '.';
            ++k;
            while (k < tok.pos && isDigit(tok.at(k))) number += tok.at(k++);
        }
        double value = number.empty() || number == "." ? 0.0 : std::strtod(number.c_str(), nullptr);
        // length counts the leading separator as well, so the power is 7 and not 6. For ".25" the
        // value is 25, the length 3, and 25 * 10^4 gives 250000 microseconds. Digits beyond the
        // sixth are cut off, not rounded. The negated comparison that follows also catches NaN,
        // which an extremely long fraction can produce as infinity times zero.
        double scaled = value * std::pow(10.0, 7.0 - static_cast<double>(length));
        // What the x86 conversion gives for a value outside the integer range.
        if (!(std::fabs(scaled) < 9.2e18)) return INT64_MIN;
        return static_cast<std::int64_t>(scaled);
    }

    // Needed before getMonth: in "2nd March" the letters "nd" would otherwise be read as the month
    // name and give 0.
    static void skipDaySuffix(Token& tok) {
        char c = tok.next();
        if (c == ' ' || (c >= 9 && c <= 13)) return;
        std::string two = asciiLower(std::string{tok.at(tok.pos), tok.at(tok.pos + 1)});
        if (two == "st" || two == "nd" || two == "rd" || two == "th") tok.pos += 2;
    }

    // Consumes one run of letters, so in "May2008" the cursor stops at the year. An unknown name
    // gives 0 and is not counted as an error.
    static std::int64_t lookupMonth(Token& tok) {
        std::size_t begin = tok.pos;
        while (isAsciiLetter(tok.next())) tok.advance();
        return monthNumber(asciiLower(tok.slice(begin)));
    }

    // Steps over the separators the date patterns allow before a month name; the slash is there
    // for the clf form, 10/Oct/2000.
    static std::int64_t getMonth(Token& tok) {
        while (tok.next() == ' ' || tok.next() == '\t' || tok.next() == '-' || tok.next() == '.' || tok.next() == '/')
            tok.advance();
        return lookupMonth(tok);
    }

    // For a word missing from the table the result is 0 and behaviour keeps the value the caller
    // had.
    static std::int64_t getRelativeText(Token& tok, int& behaviour) {
        while (tok.next() == ' ' || tok.next() == '\t' || tok.next() == '-' || tok.next() == '/') tok.advance();
        std::size_t begin = tok.pos;
        while (isAsciiLetter(tok.next())) tok.advance();
        std::string word = asciiLower(tok.slice(begin));
        for (const auto& row : relativeWords) {
            if (row.name == word) {
                behaviour = row.behaviour;
                return row.value;
            }
        }
        return 0;
    }

    static const relUnit* lookupRelunit(Token& tok) {
        std::size_t begin = tok.pos;
        // Stops at separators and not at the first byte that is no letter, because the micro sign
        // is two non-ASCII bytes that belong to the unit name.
        while (true) {
            char c = tok.next();
            if (c == '\0' || c == ' ' || c == ',' || c == '\t' || c == ';' || c == ':' || c == '/' || c == '.' ||
                c == '-' || c == '(' || c == ')')
                break;
            tok.advance();
        }
        std::string word = asciiLower(tok.slice(begin));
        // The pointer refers to the static table and stays valid after the call.
        for (const auto& row : relativeUnits) {
            if (row.name == word) return &row;
        }
        return nullptr;
    }

    // Accepts the same three kinds of space as GAP in the patterns, but in any mixture. A kind
    // added to one must be added to the other.
    static void eatSpaces(Token& tok) {
        while (true) {
            char c = tok.next();
            if (c == ' ' || c == '\t') {
                tok.advance();
            } else if (c == '\xc2' && tok.at(tok.pos + 1) == '\xa0') {
                tok.pos += 2;
            } else if (c == '\xe2' && tok.at(tok.pos + 1) == '\x80' && tok.at(tok.pos + 2) == '\xaf') {
                tok.pos += 3;
            } else {
                return;
            }
        }
    }

    // Returns what to add to the hour, not the hour itself: 3 pm gives 12, 12 am gives -12, 12 pm
    // and 3 am give 0. The token must contain an a or p, since whatever is not an a is handled as
    // pm.
    static std::int64_t meridian(Token& tok, std::int64_t h) {
        while (true) {
            char c = tok.next();
            if (c == '\0' || c == 'A' || c == 'a' || c == 'P' || c == 'p') break;
            tok.advance();
        }
        std::int64_t result = 0;
        char c = tok.next();
        if (c == 'a' || c == 'A') {
            if (h == 12) result = -12;
        } else if (h != 12) {
            result = 12;
        }
        tok.advance();
        // The optional points allow "a.m." as well as "am" and "a.m".
        if (tok.next() == '.') tok.advance();
        if (tok.next() == 'M' || tok.next() == 'm') tok.advance();
        if (tok.next() == '.') tok.advance();
        return result;
    }

    // Sets the time to midnight, not to UNSET, so it is not filled in from the current time later.
    // A time after the word can still be claimed: "tomorrow 10:00" is ten o'clock, but in "10:00
    // tomorrow" the word clears the time and the result is midnight.
    void releaseTime() {
        t_.haveTime = 0;
        t_.h = t_.i = t_.s = t_.us = 0;
    }
    // A second time in the same text is an error. Zeroing the fields first means that a time
    // giving just the hour gets 0 for minutes and seconds.
    bool claimTime() {
        if (t_.haveTime) {
            error();
            return false;
        }
        t_.haveTime = 1;
        t_.h = t_.i = t_.s = t_.us = 0;
        return true;
    }
    void releaseDate() {
        t_.haveDate = 0;
        t_.y = t_.m = t_.d = 0;
    }
    // Leaves year, month and day as they are, so a form without a year keeps the year unset or as
    // an earlier token left it.
    bool claimDate() {
        if (t_.haveDate) {
            error();
            return false;
        }
        t_.haveDate = 1;
        return true;
    }
    bool claimZone() {
        if (t_.haveZone) {
            // The first zone is used, a second is ignored without an error, and from the third on
            // each one counts as an error.
            if (t_.haveZone > 1) error();
            ++t_.haveZone;
            return false;
        }
        t_.haveZone = 1;
        return true;
    }
    static void fixYear(std::int64_t& y, int count) {
        // Written width decides, not value: "08" becomes 2008 and "99" becomes 1999, while "0008"
        // has four digits and stays year 8. Three-digit years from 100 up also stay as written.
        if (y == UNSET || count >= 4) return;
        if (y < 100) y += y < 70 ? 2000 : 1900;
    }

    // Reads the unit after a number or number word and adds the amount to the matching relative
    // field. keepTime is true for numeric forms; word forms such as "next monday" reset the time
    // to midnight.
    void setRelative(Token& tok, std::int64_t amount, int behaviour, bool keepTime) {
        const relUnit* unit = lookupRelunit(tok);
        if (!unit) return;
        tlRelative& r = t_.relative;
        auto add = [&](std::int64_t& field) {
            std::int64_t product = wmul(amount, unit->multiplier);
            // Amounts add up across tokens, so "+1 day +1 day" moves two days. Overflow of the sum
            // makes the text invalid, while the product before it wraps.
            if (__builtin_add_overflow(field, product, &field)) error();
        };
        switch (unit->unit) {
        case 0: add(r.us); break;
        case 1: add(r.s); break;
        case 2: add(r.i); break;
        case 3: add(r.h); break;
        case 4: add(r.d); break;
        case 5: add(r.m); break;
        case 6: add(r.y); break;
        case 7:
            t_.haveRelative = true;
            r.haveWeekdayRelative = true;
            if (!keepTime) releaseTime();
            // The search for the weekday covers the first step forward by itself, so only the
            // further weeks are added: "third monday" adds 14 days and "next monday" none.
            // Negative amounts are taken whole, so "last monday" adds -7.
            r.d = wadd(r.d, wmul(amount > 0 ? amount - 1 : amount, 7));
            r.weekday = unit->multiplier;
            r.weekdayBehavior = behaviour;
            break;
        case 8:
            t_.haveRelative = true;
            r.haveSpecialRelative = true;
            if (!keepTime) releaseTime();
            r.specialType = unit->multiplier;
            r.specialAmount = amount;
            break;
        }
    }

    // Returns false when no zone was found.
    bool parseZone(Token& tok) {
        int parens = 0;
        while (tok.next() == ' ' || tok.next() == '\t' || tok.next() == '(') {
            if (tok.next() == '(') ++parens;
            tok.advance();
        }
        // Drops "GMT" before a sign, so that "GMT+2" is read as a plain offset and not looked up
        // as a name.
        if (tok.next() == 'G' && tok.at(tok.pos + 1) == 'M' && tok.at(tok.pos + 2) == 'T' &&
            (tok.at(tok.pos + 3) == '+' || tok.at(tok.pos + 3) == '-'))
            tok.pos += 3;
        bool found = false;
        std::int64_t offset = 0;
        if (tok.next() == '+' || tok.next() == '-') {
            bool negative = tok.next() == '-';
            tok.advance();
            t_.dst = 0;
            t_.zoneType = 1;
            offset = parseTZCorrection(tok, found);
            // parseTZCorrection sees digits and colons alone, so the sign is applied here.
            if (negative) offset = -offset;
        } else {
            std::size_t begin = tok.pos;
            while (true) {
                char c = tok.next();
                if (!(isAsciiLetter(c) || isDigit(c) || c == '/' || c == '_' || c == '-' || c == '+')) break;
                tok.advance();
            }
            std::string_view word = tok.slice(begin);
            // Words of up to five characters are tried as abbreviations first; longer ones go
            // straight to the identifier list.
            if (word.size() < 6) {
                std::string lower = asciiLower(word);
                std::optional<abbrEntry> row;
                if (lower == "utc" || lower == "gmt")
                    row = abbrEntry{0, 0};
                else
                    row = lookupZoneAbbreviation(lower);
                if (row) {
                    found = true;
                    t_.dst = row->dst;
                    t_.zoneType = 2;
                    // z holds standard time and dst carries the extra hour separately. A row with
                    // offset -14400 and dst 1 is stored as z -18000 and dst 1.
                    offset = row->offset - row->dst * 3600;
                }
            }
            // "UTC" in capitals is also looked up as an identifier, and if it is listed, zone type
            // 3 replaces the abbreviation type set above.
            if (!found || word == "UTC") {
                if (auto listed = lookupZoneIdentifier(word)) {
                    t_.hasLocation = true;
                    t_.location = nullptr;
                    try {
                        // The zone belongs to the library's database, so t_ stores a pointer it
                        // must not free. A failed lookup throws, which leaves location null with
                        // hasLocation still true.
                        t_.location = date::locate_zone(*listed);
                    } catch (const std::exception&) {
                        // A listed name the platform's database lacks keeps UTC rules.
                    }
                    t_.zoneType = 3;
                    found = true;
                }
            }
        }
        // Closes no more parentheses than were opened, so a stray one is left in the token.
        while (parens > 0 && tok.next() == ')') {
            --parens;
            tok.advance();
        }
        // Stored even when nothing was found; the caller then counts an error and the result is
        // dropped.
        t_.z = offset;
        return found;
    }

    static std::int64_t parseTZCorrection(Token& tok, bool& found) {
        std::size_t begin = tok.pos;
        while (isDigit(tok.next()) || tok.next() == ':') tok.advance();
        std::string_view run = tok.slice(begin);
        // Reads digits from an index up to the next colon, so number(0) of "05:30" is 5 and
        // number(3) is 30.
        auto number = [&](std::size_t from) {
            std::int64_t v = 0;
            for (std::size_t k = from; k < run.size() && isDigit(run[k]); ++k) v = v * 10 + (run[k] - '0');
            return v;
        };
        auto at = [&](std::size_t k) { return k < run.size() ? run[k] : '\0'; };
        found = true;
        // The length of the digits and colons identifies the form, and any length or layout not
        // handled counts as not found.
        switch (run.size()) {
        case 1:
        case 2: return number(0) * 3600;
        case 3:
        case 4:
            if (at(1) == ':') return number(0) * 3600 + number(2) * 60;
            if (at(2) != ':') {
                // Without a colon the last two digits are minutes: "530" and "0530" both split
                // into 5 and 30, giving 19800 seconds.
                std::int64_t n = number(0);
                return (n / 100) * 3600 + (n % 100) * 60;
            }
            return number(0) * 3600 + number(3) * 60;
        case 5:
            if (at(2) == ':') return number(0) * 3600 + number(3) * 60;
            break;
        case 6: {
            // Hours, minutes and seconds without colons: 053015 gives 18000 + 1800 + 15 = 19815.
            std::int64_t n = number(0);
            return (n / 10000) * 3600 + ((n / 100) % 100) * 60 + n % 100;
        }
        case 8:
            if (at(2) == ':' && at(5) == ':') return number(0) * 3600 + number(3) * 60 + number(6);
            break;
        }
        found = false;
        return 0;
    }

    void zone(Token& tok) {
        if (!parseZone(tok)) error();
    }
};

// Reads the token again with loose readers that skip separators, relying on the pattern to have
// checked the shape. Fields must therefore be read in the order in which they stand in the text. A
// case claims its part before writing, so a second date or time leaves the first one in place.
void tlScanner::run(Rule rule, Token tok) {
    tlTime& t = t_;
    tlRelative& r = t.relative;
    int count = 0;
    switch (rule) {
    case Rule::yesterday:
    case Rule::tomorrow:
        t.haveRelative = true;
        releaseTime();
        // Assigned, not added, so an earlier day offset is replaced: "+2 days yesterday" ends one
        // day back.
        r.d = rule == Rule::yesterday ? -1 : 1;
        break;
    case Rule::now:
    case Rule::separator:
    case Rule::space:
    case Rule::eol: break;
    case Rule::noon:
        // Releasing first lets the claim succeed even after another time, which noon then
        // replaces.
        releaseTime();
        claimTime();
        t.h = 12;
        break;
    // The time stays unclaimed, so "today 14:30" can still set one.
    case Rule::midnight: releaseTime(); break;
    case Rule::timestamp:
    case Rule::timestampms: {
        t.haveRelative = true;
        releaseDate();
        releaseTime();
        if (!claimZone()) break;
        // Remembered here because getSignedNr consumes the sign with the whole seconds, and the
        // fraction needs it too: "@-1.5" means -1 second and -500000 microseconds.
        bool negative = tok.at(1) == '-';
        std::int64_t n = getSignedNr(tok, 24);
        std::int64_t us = 0;
        if (rule == Rule::timestampms) {
            std::size_t mark = tok.pos;
            std::int64_t f = getSignedNr(tok, 6);
            std::size_t used = tok.pos - mark;
            // used includes the point, as in getFracNr: ".25" uses 3 characters, and 25 * 10^4
            // gives 250000.
            us = static_cast<std::int64_t>(static_cast<double>(f) * std::pow(10.0, 7.0 - static_cast<double>(used)));
            if (negative) us = -us;
        }
        // The timestamp is kept as relative seconds on top of 1970-01-01 00:00 at offset 0. This
        // way it passes through the same later steps as other dates and combines with parts such
        // as "+1 day".
        t.y = 1970;
        t.m = 1;
        t.d = 1;
        t.h = t.i = t.s = t.us = 0;
        r.s = wadd(r.s, n);
        if (rule == Rule::timestampms) r.us = us;
        t.zoneType = 1;
        t.z = 0;
        t.dst = 0;
        break;
    }
    case Rule::firstdayof:
        t.haveRelative = true;
        // The words do not touch the time of day, unlike a day name.
        r.firstLastDayOf = (tok.at(0) == 'l' || tok.at(0) == 'L') ? 2 : 1;
        break;
    // A quarter past or a quarter before the hour: "back of 7pm" is 19:15 and "front of 7pm" is
    // 18:45. Text remains after the hour only if a meridian was matched.
    case Rule::backof:
        releaseTime();
        claimTime();
        if (tok.at(0) == 'b') {
            t.h = getNr(tok, 2);
            t.i = 15;
        } else {
            t.h = getNr(tok, 2) - 1;
            t.i = 45;
        }
        if (tok.more()) {
            eatSpaces(tok);
            t.h += meridian(tok, t.h);
        }
        break;
    case Rule::weekdayof: {
        t.haveRelative = true;
        r.haveSpecialRelative = true;
        int behaviour = 0;
        std::int64_t n = getRelativeText(tok, behaviour);
        eatSpaces(tok);
        if (n > 0) {
            // Type 2 counts from the start of the month, type 3 serves "last", "previous" and
            // "this". The pattern allows day names alone here, so setRelative stores the weekday
            // and leaves specialType as set.
            r.specialType = 2;
            setRelative(tok, n, 1, false);
        } else {
            r.specialType = 3;
            setRelative(tok, n, behaviour, false);
        }
        break;
    }
    case Rule::time12:
        if (!claimTime()) break;
        t.h = getNr(tok, 2);
        if (tok.next() == ':' || tok.next() == '.') {
            t.i = getNr(tok, 2);
            if (tok.next() == ':' || tok.next() == '.') t.s = getNr(tok, 2);
        }
        eatSpaces(tok);
        t.h += meridian(tok, t.h);
        break;
    case Rule::mssqltime:
        if (!claimTime()) break;
        t.h = getNr(tok, 2);
        t.i = getNr(tok, 2);
        if (tok.next() == ':' || tok.next() == '.') {
            t.s = getNr(tok, 2);
            // Here a colon as well as a point may introduce the fraction.
            if (tok.next() == ':' || tok.next() == '.') t.us = getFracNr(tok);
        }
        eatSpaces(tok);
        t.h += meridian(tok, t.h);
        break;
    case Rule::time24:
        if (!claimTime()) break;
        t.h = getNr(tok, 2);
        if (tok.next() == ':' || tok.next() == '.') {
            t.i = getNr(tok, 2);
            if (tok.next() == ':' || tok.next() == '.') {
                t.s = getNr(tok, 2);
                if (tok.next() == '.') t.us = getFracNr(tok);
            }
        }
        if (tok.more()) zone(tok);
        break;
    case Rule::gnunocolon:
        // Four digits are a time first and a year second: in "10:30 2008" the time is already set,
        // so 2008 becomes the year. A third group is an error.
        if (t.haveTime == 0) {
            t.h = getNr(tok, 2);
            t.i = getNr(tok, 2);
            t.s = 0;
        } else if (t.haveTime == 1) {
            t.y = getNr(tok, 4);
        } else {
            error();
            break;
        }
        ++t.haveTime;
        break;
    case Rule::iso8601nocolon:
        if (!claimTime()) break;
        t.h = getNr(tok, 2);
        t.i = getNr(tok, 2);
        t.s = getNr(tok, 2);
        if (tok.more()) zone(tok);
        break;
    case Rule::american:
        if (!claimDate()) break;
        t.m = getNr(tok, 2);
        t.d = getNr(tok, 2);
        // The year is optional; without it t.y is not touched.
        if (tok.next() == '/') {
            t.y = getNrEx(tok, 4, &count);
            fixYear(t.y, count);
        }
        break;
    case Rule::iso8601date4:
    case Rule::iso8601datex:
        if (!claimDate()) break;
        // The sign belongs to the year here, and up to 19 digits are read for the long form. Both
        // patterns demand at least four digits, so no century is added.
        t.y = getSignedNr(tok, rule == Rule::iso8601date4 ? 4 : 19);
        t.m = getNr(tok, 2);
        t.d = getNr(tok, 2);
        break;
    case Rule::iso8601date2:
    case Rule::gnudateshort:
        if (!claimDate()) break;
        t.y = getNrEx(tok, 4, &count);
        t.m = getNr(tok, 2);
        t.d = getNr(tok, 2);
        fixYear(t.y, count);
        break;
    case Rule::gnudateshorter:
        if (!claimDate()) break;
        t.y = getNrEx(tok, 4, &count);
        t.m = getNr(tok, 2);
        // A date without a day means the first of the month, not the current day of the month.
        t.d = 1;
        fixYear(t.y, count);
        break;
    case Rule::datefull:
        if (!claimDate()) break;
        t.d = getNr(tok, 2);
        skipDaySuffix(tok);
        t.m = getMonth(tok);
        t.y = getNrEx(tok, 4, &count);
        fixYear(t.y, count);
        break;
    case Rule::pointeddate4:
        if (!claimDate()) break;
        t.d = getNr(tok, 2);
        t.m = getNr(tok, 2);
        t.y = getNr(tok, 4);
        break;
    case Rule::pointeddate2:
        if (!claimDate()) break;
        t.d = getNr(tok, 2);
        t.m = getNr(tok, 2);
        t.y = getNrEx(tok, 2, &count);
        fixYear(t.y, count);
        break;
    case Rule::datenoday:
        if (!claimDate()) break;
        t.m = getMonth(tok);
        t.y = getNrEx(tok, 4, &count);
        t.d = 1;
        fixYear(t.y, count);
        break;
    case Rule::datenodayrev:
        if (!claimDate()) break;
        t.y = getNrEx(tok, 4, &count);
        t.m = getMonth(tok);
        t.d = 1;
        fixYear(t.y, count);
        break;
    case Rule::datetextual:
    case Rule::pgtextshort:
        if (!claimDate()) break;
        t.m = getMonth(tok);
        t.d = getNr(tok, 2);
        // If the text has no year, this gives UNSET, which fixYear leaves alone and fillHoles
        // completes. The letters of an ordinal ending need no special care, as the reader skips
        // ahead to the next digit.
        t.y = getNrEx(tok, 4, &count);
        fixYear(t.y, count);
        break;
    case Rule::datenoyearrev:
        if (!claimDate()) break;
        t.d = getNr(tok, 2);
        skipDaySuffix(tok);
        t.m = getMonth(tok);
        break;
    case Rule::datenocolon:
        if (!claimDate()) break;
        // Eight digits reach this case because the longer match wins over the six-digit time and
        // the four-digit year.
        t.y = getNr(tok, 4);
        t.m = getNr(tok, 2);
        t.d = getNr(tok, 2);
        break;
    case Rule::xmlrpc:
        // Both parts are claimed before anything is read. If the date is refused, the claimed time
        // does not matter, as the error already rejects the text.
        if (!claimTime() || !claimDate()) break;
        t.y = getNr(tok, 4);
        t.m = getNr(tok, 2);
        t.d = getNr(tok, 2);
        t.h = getNr(tok, 2);
        t.i = getNr(tok, 2);
        t.s = getNr(tok, 2);
        if (tok.next() == '.') {
            t.us = getFracNr(tok);
            if (tok.more()) zone(tok);
        }
        break;
    case Rule::pgydotd:
        if (!claimDate()) break;
        t.y = getNrEx(tok, 4, &count);
        // The day of the year is stored as a day of January and left for normalisation: "2008.197"
        // is January 197, which becomes 15 July in that leap year.
        t.d = getNr(tok, 3);
        t.m = 1;
        fixYear(t.y, count);
        break;
    case Rule::isoweekday:
    case Rule::isoweek: {
        if (!claimDate()) break;
        t.haveRelative = true;
        t.y = getNr(tok, 4);
        std::int64_t w = getNr(tok, 2);
        std::int64_t wd = rule == Rule::isoweekday ? getNr(tok, 1) : 1;
        t.m = 1;
        t.d = 1;
        // The week is expressed as a day offset from 1 January, so haveRelative must be set. A
        // week without a day means its day 1. The offset replaces any earlier day offset.
        r.d = dayNrFromWeekNr(t.y, w, wd);
        break;
    }
    case Rule::pgtextreverse:
        if (!claimDate()) break;
        t.y = getNrEx(tok, 4, &count);
        t.m = getMonth(tok);
        t.d = getNr(tok, 2);
        fixYear(t.y, count);
        break;
    case Rule::clf:
        if (!claimTime() || !claimDate()) break;
        t.d = getNr(tok, 2);
        t.m = getMonth(tok);
        t.y = getNr(tok, 4);
        t.h = getNr(tok, 2);
        t.i = getNr(tok, 2);
        t.s = getNr(tok, 2);
        eatSpaces(tok);
        // The zone is read as part of this form and is not claimed, so a later tz token can still
        // overwrite it.
        zone(tok);
        break;
    // Claims nothing, so a year can stand apart from the rest of the date, and a later one
    // replaces it.
    case Rule::year4: t.y = getNr(tok, 4); break;
    case Rule::ago:
        // Turns round the relative parts read so far and not those that follow: "2 days ago 1
        // hour" is two days back and one hour forward.
        r.y = wsub(0, r.y);
        r.m = wsub(0, r.m);
        r.d = wsub(0, r.d);
        r.h = wsub(0, r.h);
        r.i = wsub(0, r.i);
        r.s = wsub(0, r.s);
        r.weekday = wsub(0, r.weekday);
        // Zero has no sign, so a Sunday going backwards is written as -7.
        if (r.weekday == 0) r.weekday = -7;
        if (r.haveSpecialRelative && r.specialType == 1) r.specialAmount = wsub(0, r.specialAmount);
        break;
    case Rule::daytext: {
        t.haveRelative = true;
        r.haveWeekdayRelative = true;
        // A day name resets the time, so "monday 10:00" keeps ten o'clock while "10:00 monday"
        // ends at midnight.
        releaseTime();
        if (const relUnit* unit = lookupRelunit(tok)) r.weekday = unit->multiplier;
        // Behaviour 2 comes from a phrase such as "next week" and must survive a day name after
        // it, so that "next week monday" and "monday next week" set the same behaviour.
        if (r.weekdayBehavior != 2) r.weekdayBehavior = 1;
        break;
    }
    case Rule::relativetextweek:
    case Rule::relativetext: {
        t.haveRelative = true;
        int behaviour = 0;
        while (tok.more()) {
            std::size_t before = tok.pos;
            std::int64_t n = getRelativeText(tok, behaviour);
            eatSpaces(tok);
            setRelative(tok, n, behaviour, false);
            if (rule == Rule::relativetextweek) {
                // Set after setRelative has added the seven days per week. Weekday 1 is a default:
                // a day name read before is kept, and one read later overwrites it.
                r.weekdayBehavior = 2;
                if (!r.haveWeekdayRelative) {
                    t.haveRelative = true;
                    r.haveWeekdayRelative = true;
                    r.weekday = 1;
                }
            }
            // Ends the loop when a pass consumes nothing, which would otherwise repeat for ever.
            if (tok.pos == before) break;
        }
        break;
    }
    case Rule::monthtext:
        if (!claimDate()) break;
        // Day and year stay as they are and are completed later if still unset.
        t.m = lookupMonth(tok);
        break;
    case Rule::tz:
        // Claimed before parsing, so a second zone is skipped without even being checked.
        if (!claimZone()) break;
        eatSpaces(tok);
        zone(tok);
        break;
    case Rule::dateshortwithtime12:
    case Rule::dateshortwithtime:
        if (!claimDate()) break;
        t.m = getMonth(tok);
        t.d = getNr(tok, 2);
        if (!claimTime()) break;
        t.h = getNr(tok, 2);
        t.i = getNr(tok, 2);
        if (rule == Rule::dateshortwithtime12) {
            if (tok.next() == ':' || tok.next() == '.') {
                t.s = getNr(tok, 2);
                if (tok.next() == '.') t.us = getFracNr(tok);
            }
            t.h += meridian(tok, t.h);
        } else {
            if (tok.next() == ':') {
                t.s = getNr(tok, 2);
                if (tok.next() == '.') t.us = getFracNr(tok);
            }
            if (tok.more()) zone(tok);
        }
        break;
    case Rule::relative:
        t.haveRelative = true;
        while (tok.more()) {
            std::size_t before = tok.pos;
            std::int64_t n = getSignedNr(tok, 24);
            eatSpaces(tok);
            // Amounts given in digits keep the time of day, so "+2 weekdays" changes the date
            // alone.
            setRelative(tok, n, 1, true);
            if (tok.pos == before) break;
        }
        break;
    }
}

}  // namespace

std::int64_t dateNow() { return clockFunction.load()(); }
// A null pointer brings the system clock back. The setting holds for the whole process.
void setDateClock(std::int64_t (*clock)()) { clockFunction.store(clock ? clock : &systemClock); }

std::optional<tlTime> timelibStrtotime(std::string_view text) {
    // Tests the ASCII blanks directly, independent of the locale.
    auto space = [](char c) { return c == ' ' || (c >= 9 && c <= 13); };
    if (text.empty()) return std::nullopt;
    // end is the index of the last character, not one past it. Trimming always leaves one
    // character, so text made of spaces is scanned as a single space and stands for the current
    // time.
    std::size_t begin = 0, end = text.size() - 1;
    while (begin < end && space(text[begin])) ++begin;
    while (end > begin && space(text[end])) --end;
    std::string subject(text.substr(begin, end - begin + 1));
    std::size_t limit = subject.size();
    // Patterns that must see what follows a word can match these NULs at the end of the text.
    // limit was taken before, so the padding is never scanned for its own sake.
    subject.append(32, '\0');

    tlTime t;
    tlScanner scanner(t);
    const auto& list = rules();
    std::size_t cursor = 0;
    while (cursor < limit) {
        std::string_view rest = std::string_view(subject).substr(cursor);
        long best = -1;
        Rule bestRule = Rule::eol;
        for (const auto& rule : list) {
            long n = longestMatch(rule.re.get(), rest);
            // Strictly greater, so the first rule in the list keeps a tie.
            if (n > best) {
                best = n;
                bestRule = rule.rule;
            }
        }
        // An unknown byte is stepped over to guarantee progress, but the error it adds rejects the
        // text in the end.
        if (best <= 0) {
            ++scanner.errors;
            ++cursor;
            continue;
        }
        std::string_view token = rest.substr(0, static_cast<std::size_t>(best));
        // The match may have taken in a padding NUL. It is cut off so that more() reports real
        // text alone, while the cursor still moves by the full match.
        token = token.substr(0, token.find('\0'));
        cursor += static_cast<std::size_t>(best);
        scanner.run(bestRule, Token{token});
    }
    if (scanner.errors > 0) return std::nullopt;
    return t;
}

std::optional<std::int64_t> strtotime(std::string_view text) {
    if (text.empty()) return std::nullopt;
    auto t = timelibStrtotime(text);
    if (!t) return std::nullopt;
    // Holes must be filled first, since updateTimestamp needs whole fields to compute sse.
    fillHoles(*t, dateNow());
    updateTimestamp(*t);
    return t->sse;
}

std::optional<std::int64_t> dateTimeGMT(std::string_view text) {
    // Empty text means now here, whereas strtotime refuses it. Only this exact spelling of "now"
    // takes the short way; others go through the parser.
    if (text.empty() || text == "now") return dateNow();
    return strtotime(text);
}

std::optional<UnixTime> DateTimeUTC(std::string_view text) {
    auto t = timelibStrtotime(text);
    if (!t) return std::nullopt;
    fillHoles(*t, dateNow());
    updateTimestamp(*t);
    // Keeps the microseconds that strtotime drops. Empty text has already been refused by
    // timelibStrtotime.
    return UnixTime{t->sse, t->us};
}

std::string gmdate(std::string_view format, std::int64_t seconds) {
    static constexpr const char* weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    // Division rounds towards zero, so times before 1970 need a step down: -1 becomes day -1 and
    // second 86399, which is 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += 86400;
        days -= 1;
    }
    // Civil date from days since the epoch (proleptic Gregorian).
    std::int64_t z = days + 719468;
    // Counts in 400-year blocks of 146097 days that start on 1 March, which puts the leap day last
    // in its year. The correction for negative z makes the division round down.
    std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    std::int64_t doe = z - era * 146097;
    // Year within the block, 0 to 399, with the leap days taken out. For 2000-02-29, day 11016, z
    // is 730484, the block is 4 and its last day 146096, so this gives 399 and doy below is 365.
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months run from 0 for March to 11 for February. Continuing the example, (5 * 365 + 2) / 153
    // is 11, and the day is 365 - 337 + 1 = 29.
    std::int64_t mp = (5 * doy + 2) / 153;
    std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, so one is added: 399 + 1600 + 1
    // = 2000.
    std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    // The remainder lies between -6 and 6, and adding 11 makes it positive while shifting day 0 to
    // 4, Thursday.
    std::int64_t weekday = (days % 7 + 11) % 7;  // 1970-01-01 was a Thursday

    std::string out;
    char buf[32];
    for (char c : format) {
        switch (c) {
        case 'D': out += weekdays[weekday]; break;
        case 'd':
            std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(day));
            out += buf;
            break;
        case 'M': out += months[month - 1]; break;
        case 'Y':
            if (year >= 0)
                std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(year));
            else
                std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(year));
            out += buf;
            break;
        case 'H':
            std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(rest / 3600));
            out += buf;
            break;
        case 'i':
            std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(rest / 60 % 60));
            out += buf;
            break;
        case 's':
            std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(rest % 60));
            out += buf;
            break;
        // Letters without a case are copied as they stand, and there is no escape character.
        default: out += c;
        }
    }
    return out;
}

// The zone is appended outside the format, because an M in the format would be replaced by the
// month name.
std::string httpDate(std::int64_t seconds) { return gmdate("D, d M Y H:i:s", seconds) + " GMT"; }

}  // namespace ravlin::laminas

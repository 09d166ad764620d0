/*
 * Turns the parsed pieces of a date in a tlTime into a Unix timestamp, working in place on that
 * object. fillHoles has to run first and replace unset fields, since the later steps do plain
 * arithmetic on them. updateTimestamp then applies the relative parts in three passes, each ending
 * in normalize so that the next sees a real calendar date, and finally counts seconds and takes
 * off the zone offset.
 */
#include "tunnel/php/laminas/DateArithmetic.h"

#include <chrono>

#include <date/tz.h>

namespace ravlin::laminas {

namespace {

constexpr std::int64_t daysPerEra = 146097;

// Index 0 stands for December (of the year before).
constexpr std::int64_t daysInMonth[13] = {31, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr std::int64_t daysInMonthLeap[13] = {31, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr std::int64_t monthCode[13] = {-1, 0, 3, 3, 6, 1, 4, 6, 2, 5, 0, 3, 5};
constexpr std::int64_t monthCodeLeap[13] = {-1, 6, 2, 3, 6, 1, 4, 6, 2, 5, 0, 3, 5};

bool isLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

std::int64_t positiveMod(std::int64_t a, std::int64_t b) {
    std::int64_t r = a % b;
    return r < 0 ? r + b : r;
}

// Carries a into [start, end) in steps of adj, the whole steps going into b (floor division).
void rangeLimit(std::int64_t start, std::int64_t end, std::int64_t adj, std::int64_t& a, std::int64_t& b) {
    // Rounds the borrow up: with a range of 0 to 60, -1 borrows one step and becomes 59, -61
    // borrows two and also becomes 59.
    if (a < start) {
        std::int64_t steps = wsub(wsub(start, a), 1) / adj + 1;
        b = wsub(b, steps);
        a = wadd(a, wmul(adj, steps));
    }
    if (a >= end) {
        b = wadd(b, a / adj);
        a = wsub(a, wmul(adj, a / adj));
    }
}

// Months below 1 borrow whole years; above 12 they carry, a multiple of 12 leaving month 0 (December before).
void fixMonth(std::int64_t& m, std::int64_t& y) { rangeLimit(1, 13, 12, m, y); }

std::int64_t monthLength(std::int64_t y, std::int64_t m) {
    if (m < 0 || m > 12) return 31;
    return isLeap(y) ? daysInMonthLeap[m] : daysInMonth[m];
}

// Days counted from 1969-12-31 as a date (the library's short cut for dates against the epoch).
void magicDateCalc(tlTime& t) {
    if (t.d < -719498) return;
    std::int64_t g = wadd(t.d, 719467);
    // Counts years from March, which puts the leap day last. Day 19859 gives g = 739326, y = 2024
    // and ddd = 75, then mi = 2, hence 15 May 2024. The estimate of y can be one too high, which
    // the check below corrects.
    std::int64_t y = wadd(wmul(10000, g), 14780) / 3652425;
    auto yearDays = [](std::int64_t yr) { return wadd(wsub(wadd(wmul(365, yr), yr / 4), yr / 100), yr / 400); };
    std::int64_t ddd = wsub(g, yearDays(y));
    if (ddd < 0) {
        y = wsub(y, 1);
        ddd = wsub(g, yearDays(y));
    }
    std::int64_t mi = wadd(wmul(100, ddd), 52) / 3060;
    t.y = wadd(y, (mi + 2) / 12);
    t.m = (mi + 2) % 12 + 1;
    t.d = wadd(wsub(ddd, wadd(wmul(mi, 306), 5) / 10), 1);
}

void applyFirstLastDayOf(tlTime& t) {
    if (t.relative.firstLastDayOf == 1) {
        t.d = 1;
    } else if (t.relative.firstLastDayOf == 2) {
        // Day 0 of the next month, which normalize borrows back to the last day of this one: 0
        // March 2024 becomes 29 February.
        t.d = 0;
        t.m = wadd(t.m, 1);
    }
}

struct periodInfo {
    std::int64_t offset = 0;
    bool hasStart = false;
    std::int64_t start = 0;
    bool isDst = false;
};

periodInfo info(const date::time_zone* zone, std::int64_t instant) {
    if (!zone) return {};
    // The rules cover the calendar the library can represent; beyond it the nearest period holds.
    constexpr std::int64_t limit = 30000LL * 366 * 86400;
    if (instant > limit) instant = limit;
    if (instant < -limit) instant = -limit;
    try {
        auto i = zone->get_info(date::sys_seconds{std::chrono::seconds{instant}});
        periodInfo p;
        p.offset = i.offset.count();
        p.isDst = i.save.count() != 0;
        std::int64_t begin = i.begin.time_since_epoch().count();
        p.hasStart = begin > -limit;
        p.start = begin;
        return p;
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

void fillHoles(tlTime& t, std::int64_t now) {
    // A date given without a time means midnight, not the current time of day.
    if (t.haveDate && !t.haveTime) t.h = t.i = t.s = t.us = 0;
    if (t.us == UNSET) t.us = 0;
    date::sys_seconds nowTime{std::chrono::seconds{now}};
    auto day = date::floor<date::days>(nowTime);
    date::year_month_day ymd{day};
    date::hh_mm_ss<std::chrono::seconds> tod{nowTime - day};
    // What is still unset comes from now read in UTC, even when a location is set.
    if (t.y == UNSET) t.y = static_cast<int>(ymd.year());
    if (t.m == UNSET) t.m = static_cast<unsigned>(ymd.month());
    if (t.d == UNSET) t.d = static_cast<unsigned>(ymd.day());
    if (t.h == UNSET) t.h = tod.hours().count();
    if (t.i == UNSET) t.i = tod.minutes().count();
    if (t.s == UNSET) t.s = tod.seconds().count();
    if (!t.hasLocation) {
        if (t.z == UNSET) t.z = 0;
        if (t.dst == UNSET) t.dst = 0;
    }
    if (t.zoneType == 0) t.zoneType = 3;
}

void normalize(tlTime& t) {
    // Smallest unit first, as each carry feeds the next: 23:59:60 ends up as 00:00:00 on the
    // following day.
    if (t.us != UNSET) rangeLimit(0, 1000000, 1000000, t.us, t.s);
    if (t.s != UNSET) {
        rangeLimit(0, 60, 60, t.s, t.i);
        rangeLimit(0, 60, 60, t.i, t.h);
        rangeLimit(0, 24, 24, t.h, t.d);
    }
    fixMonth(t.m, t.y);
    if (t.y == 1970 && t.m == 1 && t.d != 1) magicDateCalc(t);
    // Each call moves at most one month and returns true until the day fits; whole 400-year blocks
    // go at once, which bounds the number of rounds.
    while (rangeLimitDays(t.y, t.m, t.d)) {}
    fixMonth(t.m, t.y);
}

bool rangeLimitDays(std::int64_t& y, std::int64_t& m, std::int64_t& d) {
    if (d >= daysPerEra || d <= -daysPerEra) {
        y = wadd(y, wmul(d / daysPerEra, 400));
        d = d % daysPerEra;
    }
    fixMonth(m, y);
    std::int64_t lastMonth = m - 1;
    std::int64_t lastYear = y;
    if (lastMonth < 1) {
        lastMonth += 12;
        lastYear = wsub(y, 1);
    }
    if (d <= 0) {
        d += monthLength(lastYear, lastMonth);
        m -= 1;
        return true;
    }
    std::int64_t days = monthLength(y, m);
    if (d > days) {
        d -= days;
        m += 1;
        return true;
    }
    return false;
}

std::int64_t epochDays(std::int64_t y, std::int64_t m, std::int64_t d) {
    std::int64_t yr = m < 3 ? wsub(y, 1) : y;
    std::int64_t era = (yr >= 0 ? yr : wsub(yr, 399)) / 400;
    std::int64_t yoe = wsub(yr, wmul(era, 400));
    std::int64_t mp = m < 3 ? wadd(m, 9) : wsub(m, 3);
    std::int64_t doy = wadd(wadd(wmul(153, mp), 2) / 5, wsub(d, 1));
    std::int64_t doe = wadd(wsub(wadd(wmul(365, yoe), yoe / 4), yoe / 100), doy);
    return wsub(wadd(wmul(era, daysPerEra), doe), 719468);
}

std::int64_t dayOfWeek(std::int64_t y, std::int64_t m, std::int64_t d) {
    // The result counts from Sunday as 0. For 15 May 2024: 6 - 0 + 24 + 1 + 6 + 1 = 38, and 38 mod
    // 7 = 3, a Wednesday.
    std::int64_t c = positiveMod(y, 400) / 100;
    std::int64_t yy = positiveMod(y, 100);
    std::int64_t code = (m >= 0 && m <= 12) ? (isLeap(y) ? monthCodeLeap[m] : monthCode[m]) : 0;
    std::int64_t sum = wadd(6 - 2 * c + yy + code + yy / 4, positiveMod(d, 7));
    return positiveMod(sum, 7);
}

std::int64_t dayNrFromWeekNr(std::int64_t y, std::int64_t w, std::int64_t wd) {
    std::int64_t dow = dayOfWeek(y, 1, 1);
    // The result is an offset from 1 January, 0 being that day itself. Week 1 holds the year's
    // first Thursday, hence the step back below: 2024, week 20, day 3 gives 3 + 140 - 1 - 7 = 135,
    // which is 15 May.
    std::int64_t days = wsub(wadd(wd, wmul(7, w)), dow);
    return dow < 5 ? wsub(days, 7) : days;
}

void adjustSpecialEarly(tlTime& t) {
    if (t.relative.haveSpecialRelative) {
        if (t.relative.specialType == 2) {
            t.d = 1;
            t.m = wadd(t.m, t.relative.m);
            // Cleared because adjustRelative would otherwise add the months a second time.
            t.relative.m = 0;
        } else if (t.relative.specialType == 3) {
            t.d = 1;
            t.m = wadd(t.m, wadd(t.relative.m, 1));
            t.relative.m = 0;
        }
    }
    applyFirstLastDayOf(t);
    normalize(t);
}

void adjustForWeekday(tlTime& t) {
    tlRelative& r = t.relative;
    std::int64_t dow = dayOfWeek(t.y, t.m, t.d);
    if (r.weekdayBehavior == 2) {
        // Here the week runs Monday to Sunday: from Sunday 19 May 2024, weekday 1 becomes -6 and
        // gives Monday 13 May.
        if (dow == 0 && r.weekday != 0) r.weekday = wsub(r.weekday, 7);
        if (r.weekday == 0 && dow != 0) r.weekday = 7;
        t.d = wadd(wsub(t.d, dow), r.weekday);
        return;
    }
    std::int64_t diff = wsub(r.weekday, dow);
    // From Wednesday 15 May 2024 to Monday, diff is -2 and becomes 5, so 20 May. With r.d not
    // negative and the weekday already right, behavior 0 moves on a week and behavior 1 stays.
    if ((r.d < 0 && diff < 0) || (r.d >= 0 && diff <= -r.weekdayBehavior)) diff = wadd(diff, 7);
    if (r.weekday >= 0) {
        t.d = wadd(t.d, diff);
    } else {
        t.d = wsub(t.d, wadd(wadd(7, r.weekday), dow));
    }
    r.haveWeekdayRelative = false;
}

void adjustRelative(tlTime& t) {
    if (t.relative.haveWeekdayRelative) adjustForWeekday(t);
    normalize(t);
    if (t.haveRelative) {
        const tlRelative& r = t.relative;
        t.us = wadd(t.us, r.us);
        t.s = wadd(t.s, r.s);
        t.i = wadd(t.i, r.i);
        t.h = wadd(t.h, r.h);
        t.d = wadd(t.d, r.d);
        t.m = wadd(t.m, r.m);
        t.y = wadd(t.y, r.y);
    }
    // Needed again because the month may have moved: the last day of January plus one month is 31
    // February here, and this makes it 29 February in 2024 and not 2 March.
    applyFirstLastDayOf(t);
    normalize(t);
}

void adjustSpecialWeekday(tlTime& t) {
    std::int64_t c = t.relative.specialAmount;
    std::int64_t dow = dayOfWeek(t.y, t.m, t.d);
    // Five working days are one calendar week; the remainder then steps over a weekend if it meets
    // one. Wednesday plus 8: 7 days, then r = 3, 3 + 3 > 5 adds 2, then 3, in all 12 days to a
    // Monday.
    t.d = wadd(t.d, wmul(c / 5, 7));
    std::int64_t r = c % 5;
    if (c > 0) {
        if (r == 0) {
            if (dow == 0)
                t.d = wsub(t.d, 2);
            else if (dow == 6)
                t.d = wsub(t.d, 1);
        } else if (dow == 6) {
            t.d = wadd(t.d, 1);
        } else if (dow + r > 5) {
            t.d = wadd(t.d, 2);
        }
    } else {
        if (r == 0) {
            if (dow == 6)
                t.d = wadd(t.d, 2);
            else if (dow == 0)
                t.d = wadd(t.d, 1);
        } else if (dow == 0) {
            t.d = wsub(t.d, 1);
        } else if (dow + r <= 0) {
            t.d = wsub(t.d, 2);
        }
    }
    t.d = wadd(t.d, r);
}

void adjustSpecial(tlTime& t) {
    if (t.relative.haveSpecialRelative && t.relative.specialType == 1) adjustSpecialWeekday(t);
    normalize(t);
    t.relative.specialType = 0;
    t.relative.specialAmount = 0;
}

std::int64_t zoneOffsetAt(const tlTime& t) {
    const date::time_zone* zone = t.location;
    // t.sse is still wall time counted as if it were UTC, so the offset is looked up at that
    // instant and again after taking off the first result.
    periodInfo cur = info(zone, t.sse);
    periodInfo aft = info(zone, wsub(t.sse, cur.offset));
    periodInfo act = aft;
    if (cur.offset == aft.offset && t.haveZone != 0) {
        if (cur.offset >= 0 && t.dst != 0 && !cur.isDst) {
            periodInfo ear = info(zone, wsub(wsub(t.sse, cur.offset), 7200));
            if (ear.offset != aft.offset && wsub(t.sse, ear.offset) < aft.start) act = ear;
        } else if (cur.offset <= 0 && cur.isDst && t.dst == 0) {
            periodInfo lat = info(zone, wadd(wsub(t.sse, cur.offset), 7200));
            if (lat.offset != aft.offset && wsub(t.sse, lat.offset) >= lat.start) act = lat;
        }
    }
    std::int64_t local = wsub(t.sse, act.offset);
    // In a skipped hour the offset from before the change holds, so 02:30 in New York on 10 March
    // 2024 uses -5 hours and reads as 03:30 summer time.
    bool inTransition = act.hasStart && local >= wsub(wadd(act.start, cur.offset), act.offset) && local < act.start;
    return (cur.offset == act.offset || inTransition) ? cur.offset : act.offset;
}

void updateTimestamp(tlTime& t) {
    adjustSpecialEarly(t);
    adjustRelative(t);
    adjustSpecial(t);
    t.sse = wadd(wadd(wmul(t.h, 3600), wmul(t.i, 60)), t.s);
    t.sse = wadd(t.sse, wmul(epochDays(t.y, t.m, t.d), 86400));
    switch (t.zoneType) {
    case 1: t.sse = wsub(t.sse, t.z); break;
    case 2: t.sse = wsub(t.sse, wadd(t.z, wmul(t.dst, 3600))); break;
    case 3:
        if (t.hasLocation) t.sse = wsub(t.sse, zoneOffsetAt(t));
        break;
    default: break;
    }
}

}  // namespace ravlin::laminas

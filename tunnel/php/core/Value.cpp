#include "tunnel/php/core/Value.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include <sys/random.h>

namespace ravlin::php {

namespace {

const Object& emptyObject() {
    static const Object empty;
    return empty;
}

const List& emptyList() {
    static const List empty;
    return empty;
}

Value objectFromSortedMap(const std::vector<std::pair<std::string, Value>>& members) {
    Object o;
    for (const auto& [k, v] : members) o.Set(k, v);
    return Value(std::move(o));
}

}  // namespace

// ---- Box ----

template <typename T>
Box<T>::Box(T value) : p_(new T(std::move(value))) {}

template <typename T>
Box<T>::Box(const Box& other) : p_(other.p_ ? new T(*other.p_) : nullptr) {}

template <typename T>
Box<T>& Box<T>::operator=(const Box& other) {
    if (this != &other) {
        T* copy = other.p_ ? new T(*other.p_) : nullptr;  // before freeing: other may live inside *p_
        delete p_;
        p_ = copy;
    }
    return *this;
}

template <typename T>
Box<T>& Box<T>::operator=(Box&& other) noexcept {
    if (this != &other) {
        T* taken = other.p_;  // taken first: other may live inside *p_
        other.p_ = nullptr;
        delete p_;
        p_ = taken;
    }
    return *this;
}

template <typename T>
Box<T>::~Box() {
    delete p_;
}

template <typename T>
T& Box<T>::emplace() {
    T* fresh = new T();
    delete p_;
    p_ = fresh;
    return *p_;
}

template class Box<List>;
template class Box<Object>;

// ---- Value ----

Value::Value(List list) : data_(Box<List>(std::move(list))) {}
Value::Value(Object object) : data_(Box<Object>(std::move(object))) {}

Value Value::AbsentObject() {
    Value v;
    v.data_ = Box<Object>();
    return v;
}

Value::Value(const std::map<std::string, Value>& map) {
    Object o;
    for (const auto& [k, v] : map) o.Set(k, v);
    data_ = Box<Object>(std::move(o));
}

Value::Value(const std::unordered_map<std::string, Value>& map) {
    std::vector<std::pair<std::string, Value>> members(map.begin(), map.end());
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    *this = objectFromSortedMap(members);
}

const List& Value::asList() const {
    const auto* p = std::get<Box<List>>(data_).get();
    return p ? *p : emptyList();
}

const Object& Value::asObject() const {
    const auto* p = std::get<Box<Object>>(data_).get();
    return p ? *p : emptyObject();
}

bool Value::isAbsentObject() const { return kind() == Kind::array && !std::get<Box<Object>>(data_).get(); }

List& Value::mutableList() {
    auto& box = std::get<Box<List>>(data_);
    return box.get() ? *box.get() : box.emplace();
}

Object& Value::mutableObject() {
    auto& box = std::get<Box<Object>>(data_);
    return box.get() ? *box.get() : box.emplace();
}

bool operator==(const Value& a, const Value& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
    case Value::Kind::null: return true;
    case Value::Kind::boolean: return a.asBool() == b.asBool();
    case Value::Kind::integer: return a.asInt() == b.asInt();
    case Value::Kind::floating: return a.asFloat() == b.asFloat();
    case Value::Kind::string: return a.asString() == b.asString();
    case Value::Kind::list: return a.asList() == b.asList();
    case Value::Kind::array: return a.isAbsentObject() == b.isAbsentObject() && a.asObject() == b.asObject();
    case Value::Kind::rawJSON: return a.asRawJSON() == b.asRawJSON();
    case Value::Kind::emptyObject: return true;
    }
    return false;
}

// ---- Object ----

Object::Object(std::initializer_list<std::pair<std::string, php::Value>> members) {
    for (const auto& [k, v] : members) Set(k, v);
}

const php::Value* Object::Get(std::string_view key) const {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : &it->second;
}

php::Value Object::Value(std::string_view key) const {
    const php::Value* v = Get(key);
    return v ? *v : php::Value();
}

php::Value* Object::find(std::string_view key) {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : &it->second;
}

void Object::Set(std::string_view key, php::Value value) {
    if (auto it = values_.find(key); it != values_.end()) {
        it->second = std::move(value);
        return;
    }
    keys_.emplace_back(key);
    values_.emplace(std::string(key), std::move(value));
}

void Object::Delete(std::string_view key) {
    auto it = values_.find(key);
    if (it == values_.end()) return;
    values_.erase(it);
    keys_.erase(std::find(keys_.begin(), keys_.end(), key));
}

bool operator==(const Object& a, const Object& b) {
    if (a.keys_ != b.keys_) return false;
    for (const auto& k : a.keys_) {
        if (!(*a.Get(k) == *b.Get(k))) return false;
    }
    return true;
}

// ---- numbers from text ----

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal exponent estimate of a decimal text, enough to tell overflow (far above 0) from underflow.
long long decimalMagnitude(std::string_view t) {
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    long long significantIntDigits = 0, zerosAfterPoint = 0;
    bool seenNonZero = false, afterPoint = false;
    for (; i < t.size(); ++i) {
        char c = t[i];
        if (c == '.') {
            afterPoint = true;
            continue;
        }
        if (!isDigit(c)) break;
        if (c != '0') seenNonZero = true;
        if (!afterPoint && seenNonZero) ++significantIntDigits;
        if (afterPoint && !seenNonZero) ++zerosAfterPoint;
    }
    long long magnitude = significantIntDigits > 0 ? significantIntDigits : -zerosAfterPoint;
    if (!seenNonZero) return std::numeric_limits<long long>::min();
    long long exponent = 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        bool neg = false;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
        for (; i < t.size() && isDigit(t[i]); ++i) {
            if (exponent < 1'000'000'000'000LL) exponent = exponent * 10 + (t[i] - '0');
        }
        if (neg) exponent = -exponent;
    }
    return magnitude + exponent;
}

}  // namespace

double ParseDecimal(std::string_view text) {
    bool negative = !text.empty() && text[0] == '-';
    std::string_view body = text;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
    double d = 0;
    auto r = std::from_chars(body.data(), body.data() + body.size(), d);
    if (r.ec == std::errc::result_out_of_range) {
        d = decimalMagnitude(body) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return negative ? -d : d;
}

std::optional<std::int64_t> ParseInteger(std::string_view text) {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    std::int64_t v = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
    return v;
}

// ---- casts ----

namespace {

bool isPhpSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

constexpr double two63 = 9223372036854775808.0;

// PHP 8.2's float-to-int conversion of a cast: non-finite gives 0, out of range wraps modulo 2^64.
std::int64_t floatToIntModular(double d) {
    if (!std::isfinite(d)) return 0;
    if (d >= -two63 && d < two63) return static_cast<std::int64_t>(d);
    double twoPow64 = 18446744073709551616.0;
    double dmod = std::fmod(d, twoPow64);
    if (dmod < 0) {
        // -2^63 exactly is representable; anything else is moved into [0, 2^64).
        if (dmod == -two63) return std::numeric_limits<std::int64_t>::min();
        dmod += twoPow64;
    }
    if (dmod >= two63) dmod -= twoPow64;
    return static_cast<std::int64_t>(dmod);
}

// PHP's saturating conversion used for numeric strings whose value overflows.
std::int64_t floatToIntSaturating(double d) {
    if (!std::isfinite(d)) return 0;
    if (d >= two63) return std::numeric_limits<std::int64_t>::max();
    if (d < -two63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

struct LeadingNumber {
    std::string_view text;  // the number prefix, without the leading whitespace
    bool floatSyntax = false;
    bool anyDigit = false;
};

LeadingNumber leadingNumber(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && isPhpSpace(s[i])) ++i;
    std::size_t start = i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    LeadingNumber n;
    while (i < s.size() && isDigit(s[i])) {
        ++i;
        n.anyDigit = true;
    }
    if (i < s.size() && s[i] == '.') {
        std::size_t j = i + 1;
        bool fracDigit = false;
        while (j < s.size() && isDigit(s[j])) {
            ++j;
            fracDigit = true;
        }
        if (n.anyDigit || fracDigit) {
            n.floatSyntax = true;
            n.anyDigit = true;
            i = j;
        }
    }
    if (n.anyDigit && i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        if (j < s.size() && isDigit(s[j])) {
            while (j < s.size() && isDigit(s[j])) ++j;
            n.floatSyntax = true;
            i = j;
        }
    }
    n.text = s.substr(start, i - start);
    return n;
}

}  // namespace

bool ToBool(const Value& value) {
    switch (value.kind()) {
    case Value::Kind::null: return false;
    case Value::Kind::boolean: return value.asBool();
    case Value::Kind::integer: return value.asInt() != 0;
    case Value::Kind::floating: return value.asFloat() != 0.0;
    case Value::Kind::string: return !value.asString().empty() && value.asString() != "0";
    case Value::Kind::list: return !value.asList().empty();
    case Value::Kind::array: return value.asObject().Len() > 0;
    default: return true;
    }
}

std::int64_t ToInt(const Value& value) {
    switch (value.kind()) {
    case Value::Kind::null: return 0;
    case Value::Kind::boolean: return value.asBool() ? 1 : 0;
    case Value::Kind::integer: return value.asInt();
    case Value::Kind::floating: return floatToIntModular(value.asFloat());
    case Value::Kind::string: {
        LeadingNumber n = leadingNumber(value.asString());
        if (!n.anyDigit) return 0;
        if (!n.floatSyntax) {
            if (auto i = ParseInteger(n.text)) return *i;
        }
        return floatToIntSaturating(ParseDecimal(n.text));
    }
    case Value::Kind::list: return value.asList().empty() ? 0 : 1;
    case Value::Kind::array: return value.asObject().Len() == 0 ? 0 : 1;
    default: return 1;
    }
}

std::string ToString(const Value& value) {
    switch (value.kind()) {
    case Value::Kind::integer: return std::to_string(value.asInt());
    case Value::Kind::boolean: return value.asBool() ? "1" : "";
    case Value::Kind::floating: return FloatToString(value.asFloat());
    case Value::Kind::string: return value.asString();
    default: return "";
    }
}

// ---- float text ----

namespace {

struct Digits {
    std::string d;  // significant digits, no leading zero
    int exponent;  // value = d[0].d[1..] x 10^exponent
};

// Splits to_chars' scientific output ("d.ddde+XX") into digits and exponent.
Digits scientificDigits(const char* first, const char* last) {
    Digits out;
    const char* e = std::find(first, last, 'e');
    for (const char* p = first; p < e; ++p) {
        if (*p != '.') out.d.push_back(*p);
    }
    int exponent = 0;
    std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), last, exponent);
    out.exponent = exponent;
    return out;
}

void stripTrailingZeros(std::string& d) {
    while (d.size() > 1 && d.back() == '0') d.pop_back();
}

// Lays out digits D with decimal point position P = exponent + 1 the way PHP's zend_gcvt does.
std::string layout(bool negative, const std::string& D, int P, int maxP, char expChar) {
    std::string out = negative ? "-" : "";
    if (P > maxP || P < -3) {
        out += D[0];
        out += '.';
        out += D.size() > 1 ? D.substr(1) : std::string("0");
        out += expChar;
        out += P - 1 < 0 ? '-' : '+';
        out += std::to_string(std::abs(P - 1));
    } else if (P >= 1) {
        if (static_cast<std::size_t>(P) < D.size()) {
            out += D.substr(0, P);
            out += '.';
            out += D.substr(P);
        } else {
            out += D;
            out.append(P - D.size(), '0');
        }
    } else {
        out += "0.";
        out.append(-P, '0');
        out += D;
    }
    return out;
}

}  // namespace

std::string FloatToString(double x) {
    if (std::isnan(x)) return "NAN";
    if (std::isinf(x)) return x > 0 ? "INF" : "-INF";
    if (x == 0) return std::signbit(x) ? "-0" : "0";
    bool negative = x < 0;
    double ax = std::fabs(x);
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, ax, std::chars_format::scientific, 13);
    Digits dg = scientificDigits(buf, r.ptr);
    int P = dg.exponent + 1;
    // dtoa's small-integer path rounds an exact half at the 15th digit without dropping the zeros it kept.
    if (ax >= 1e14 && ax < 1e15 && std::floor(ax) == ax) {
        auto whole = static_cast<std::int64_t>(ax);
        std::int64_t leading = whole / 10;
        if (whole % 10 == 5 && leading % 2 == 0) {
            return layout(negative, std::to_string(leading), 15, 14, 'E');
        }
    }
    stripTrailingZeros(dg.d);
    return layout(negative, dg.d, P, 14, 'E');
}

std::string FormatFloat(double x) {
    if (x == 0) return std::signbit(x) ? "-0" : "0";
    bool negative = x < 0;
    double ax = std::fabs(x);
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, ax, std::chars_format::scientific);
    Digits dg = scientificDigits(buf, r.ptr);
    stripTrailingZeros(dg.d);
    return layout(negative, dg.d, dg.exponent + 1, 17, 'e');
}

// ---- comparison ----

namespace {

int sign(double d) { return d == 0 ? 0 : (d < 0 ? -1 : 1); }

int compareFloats(double a, double b) {
    if (a == b) return 0;
    return a < b ? -1 : 1;
}

template <typename T>
int compareOrdered(T a, T b) {
    return a == b ? 0 : (a < b ? -1 : 1);
}

int compareBytes(std::string_view a, std::string_view b) {
    int c = a.compare(b);  // char_traits<char>::compare compares as unsigned char
    return c == 0 ? 0 : (c < 0 ? -1 : 1);
}

struct Numeric {
    bool numeric = false;
    bool isInt = false;
    std::int64_t i = 0;
    double d = 0;
    int overflow = 0;
};

Numeric numeric(std::string_view s) {
    Numeric n;
    std::size_t b = 0, e = s.size();
    while (b < e && isPhpSpace(s[b])) ++b;
    while (e > b && isPhpSpace(s[e - 1])) --e;
    std::string_view t = s.substr(b, e - b);
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t intDigits = 0, fracDigits = 0;
    bool point = false, exponent = false;
    while (i < t.size() && isDigit(t[i])) {
        ++i;
        ++intDigits;
    }
    if (i < t.size() && t[i] == '.') {
        point = true;
        ++i;
        while (i < t.size() && isDigit(t[i])) {
            ++i;
            ++fracDigits;
        }
    }
    if (intDigits == 0 && fracDigits == 0) return n;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        exponent = true;
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        std::size_t expDigits = 0;
        while (i < t.size() && isDigit(t[i])) {
            ++i;
            ++expDigits;
        }
        if (expDigits == 0) return n;
    }
    if (i != t.size()) return n;
    n.numeric = true;
    if (!point && !exponent) {
        if (auto v = ParseInteger(t)) {
            n.isInt = true;
            n.i = *v;
            n.d = static_cast<double>(*v);
            return n;
        }
        n.overflow = t[0] == '-' ? -1 : 1;
    }
    n.d = ParseDecimal(t);
    return n;
}

int compareIntString(std::int64_t a, const std::string& s) {
    Numeric n = numeric(s);
    if (!n.numeric) return compareBytes(std::to_string(a), s);
    if (n.isInt) return compareOrdered(a, n.i);
    return compareFloats(static_cast<double>(a), n.d);
}

int compareFloatString(double a, const std::string& s) {
    Numeric n = numeric(s);
    if (!n.numeric) return compareBytes(FloatToString(a), s);
    return compareFloats(a, n.d);
}

int compareStrings(const std::string& a, const std::string& b) {
    if (a == b) return 0;
    Numeric na = numeric(a), nb = numeric(b);
    if (!na.numeric || !nb.numeric) return compareBytes(a, b);
    if (na.overflow != 0 && na.overflow == nb.overflow && na.d == nb.d) return compareBytes(a, b);
    if (na.isInt && nb.isInt) return compareOrdered(na.i, nb.i);
    if (na.isInt) {
        if (nb.overflow != 0) return -nb.overflow;
        return compareFloats(static_cast<double>(na.i), nb.d);
    }
    if (nb.isInt) {
        if (na.overflow != 0) return na.overflow;
        return compareFloats(na.d, static_cast<double>(nb.i));
    }
    if (na.d == nb.d && std::isinf(na.d)) return compareBytes(a, b);
    return sign(na.d - nb.d);
}

bool isArrayLike(const Value& v) { return v.kind() == Value::Kind::list || v.kind() == Value::Kind::array; }

std::size_t arrayLen(const Value& v) { return v.isList() ? v.asList().size() : v.asObject().Len(); }

// The element of a list under a PHP key: only the canonical decimal text of an index finds one.
const Value* listElement(const List& list, std::string_view key) {
    if (key.empty() || (key.size() > 1 && key[0] == '0')) return nullptr;
    std::size_t index = 0;
    auto r = std::from_chars(key.data(), key.data() + key.size(), index);
    if (r.ec != std::errc() || r.ptr != key.data() + key.size() || index >= list.size()) return nullptr;
    return &list[index];
}

int compareArrays(const Value& a, const Value& b) {
    std::size_t la = arrayLen(a), lb = arrayLen(b);
    if (la != lb) return la < lb ? -1 : 1;
    auto lookup = [&b](std::string_view key) -> const Value* {
        return b.isList() ? listElement(b.asList(), key) : b.asObject().Get(key);
    };
    if (a.isList()) {
        const List& list = a.asList();
        for (std::size_t i = 0; i < list.size(); ++i) {
            const Value* other = lookup(std::to_string(i));
            if (!other) return 1;
            if (int c = Compare(list[i], *other)) return c;
        }
        return 0;
    }
    const Object& o = a.asObject();
    for (const auto& key : o.keys()) {
        const Value* other = lookup(key);
        if (!other) return 1;
        if (int c = Compare(*o.Get(key), *other)) return c;
    }
    return 0;
}

}  // namespace

int Compare(const Value& a, const Value& b) {
    using K = Value::Kind;
    K ka = a.kind(), kb = b.kind();
    if (ka == K::integer && kb == K::integer) return compareOrdered(a.asInt(), b.asInt());
    bool aNum = ka == K::integer || ka == K::floating, bNum = kb == K::integer || kb == K::floating;
    if (aNum && bNum) {
        double x = ka == K::integer ? static_cast<double>(a.asInt()) : a.asFloat();
        double y = kb == K::integer ? static_cast<double>(b.asInt()) : b.asFloat();
        return compareFloats(x, y);
    }
    if (ka == K::integer && kb == K::string) return compareIntString(a.asInt(), b.asString());
    if (ka == K::string && kb == K::integer) return -compareIntString(b.asInt(), a.asString());
    // PHP 8 puts a NaN after every string, on either side.
    if (ka == K::floating && kb == K::string)
        return std::isnan(a.asFloat()) ? 1 : compareFloatString(a.asFloat(), b.asString());
    if (ka == K::string && kb == K::floating)
        return std::isnan(b.asFloat()) ? 1 : -compareFloatString(b.asFloat(), a.asString());
    if (ka == K::string && kb == K::string) return compareStrings(a.asString(), b.asString());
    if (ka == K::string && kb == K::null) return a.asString().empty() ? 0 : 1;
    if (ka == K::null && kb == K::string) return b.asString().empty() ? 0 : -1;
    if (isArrayLike(a) && isArrayLike(b)) return compareArrays(a, b);
    bool nullOrBool = ka == K::null || ka == K::boolean || kb == K::null || kb == K::boolean;
    if (!nullOrBool) {
        if (isArrayLike(a)) return 1;
        if (isArrayLike(b)) return -1;
        return 0;
    }
    bool ba = ToBool(a), bb = ToBool(b);
    if (ba == bb) return 0;
    return ba ? 1 : -1;
}

// ---- basename ----

namespace {

std::string basename(std::string_view path, bool windows) {
    auto isSlash = [&](std::size_t i) { return path[i] == '/' || (windows && path[i] == '\\'); };
    // Drive colons are decided left to right, each one depending on the one two bytes before.
    std::vector<bool> driveColon(path.size(), false);
    if (windows) {
        for (std::size_t i = 1; i < path.size(); ++i) {
            if (path[i] != ':' || isSlash(i - 1)) continue;
            driveColon[i] = i == 1 || isSlash(i - 2) || driveColon[i - 2];
        }
    }
    auto isSeparator = [&](std::size_t i) { return isSlash(i) || driveColon[i]; };
    std::size_t end = path.size();
    while (end > 0 && isSeparator(end - 1)) --end;
    if (end == 0) return "";
    std::size_t start = end;
    while (start > 0 && !isSeparator(start - 1)) --start;
    return std::string(path.substr(start, end - start));
}

}  // namespace

std::string Basename(std::string_view path) { return basename(path, false); }
std::string WindowsBasename(std::string_view path) { return basename(path, true); }

// ---- uniqid and UUID ----

std::string Uniqid() {
    static std::mutex mutex;
    static std::int64_t last = 0;
    std::int64_t value;
    {
        std::lock_guard lock(mutex);
        auto now =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        value = now > last ? now : last + 1;
        last = value;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%08llx%05llx", static_cast<unsigned long long>(value / 1000000),
                  static_cast<unsigned long long>(value % 1000000));
    return buf;
}

std::string UUID() {
    unsigned char b[16];
    std::size_t got = 0;
    while (got < sizeof b) {
        ssize_t n = getrandom(b + got, sizeof b - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "secure random source failed: %s\n", std::strerror(errno));
            std::abort();
        }
        got += static_cast<std::size_t>(n);
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 0xF];
    }
    return out;
}

}  // namespace ravlin::php

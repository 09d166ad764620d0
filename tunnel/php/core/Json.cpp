/*
 * Writes a Value as JSON text and reads JSON text back into a Value. Encoding is a recursive walk
 * that appends to one string and stops at the first error, which JSONEncode returns and MustJSON
 * turns into an abort. Decoding is done by a Reader whose methods share one position: each starts
 * at the first byte of its part and, on success, leaves the position just after the last. On
 * failure the position marks the place that the error message names. JSONDecode passes that error
 * on, while JSONDecodeAssoc reduces it to an empty optional.
 */
#include "tunnel/php/core/Json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tunnel/php/core/Utf8.h"

namespace ravlin::php {

std::string describe(EncodeError error) {
    switch (error) {
    case EncodeError::infOrNaN: return "inf and NaN cannot be JSON encoded";
    case EncodeError::malformedUtf8: return "malformed UTF-8 characters, possibly incorrectly encoded";
    }
    return "";
}

// ---- encoder ----

namespace {

const char* lowerHex = "0123456789abcdef";

// Writes exactly four digits, so cp must not exceed 0xFFFF; higher code points have to be split
// into surrogates first.
void appendU(std::string& out, unsigned cp) {
    out += "\\u";
    out += lowerHex[(cp >> 12) & 0xF];
    out += lowerHex[(cp >> 8) & 0xF];
    out += lowerHex[(cp >> 4) & 0xF];
    out += lowerHex[cp & 0xF];
}

bool encodeString(std::string& out, std::string_view s, unsigned flags) {
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            auto ch = decodeUtf8(s, i);
            if (!ch) {
                if (!(flags & jsonInvalidUtf8Ignore)) return false;
                // Skips a single byte and tries again from the next one, so a valid character
                // after a stray byte is kept.
                ++i;
                continue;
            }
            i += ch->length;
            if (ch->codePoint > 0xFFFF) {
                unsigned v = ch->codePoint - 0x10000;
                appendU(out, 0xD800 | (v >> 10));
                appendU(out, 0xDC00 | (v & 0x3FF));
            } else {
                appendU(out, ch->codePoint);
            }
            continue;
        }
        ++i;
        switch (c) {
        case '"': out += (flags & jsonHexQuot) ? "\\u0022" : "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        case '<': out += (flags & jsonHexTag) ? "\\u003C" : "<"; break;
        case '>': out += (flags & jsonHexTag) ? "\\u003E" : ">"; break;
        case '&': out += (flags & jsonHexAmp) ? "\\u0026" : "&"; break;
        case '\'': out += (flags & jsonHexApos) ? "\\u0027" : "'"; break;
        default:
            if (c < 0x20)
                appendU(out, c);
            else
                out += static_cast<char>(c);
        }
    }
    out += '"';
    return true;
}

// True only if the keys are 0, 1, 2 and so on, in this very order: keys 1, 0 make it false. An
// object without keys passes too, so it is written as [] and not {}.
bool isListObject(const Object& o) {
    std::size_t i = 0;
    for (const auto& key : o.keys()) {
        if (key != std::to_string(i++)) return false;
    }
    return true;
}

std::optional<EncodeError> encode(std::string& out, const Value& v, unsigned flags) {
    using K = Value::Kind;
    switch (v.kind()) {
    case K::null: out += "null"; return std::nullopt;
    case K::boolean: out += v.asBool() ? "true" : "false"; return std::nullopt;
    case K::integer: out += std::to_string(v.asInt()); return std::nullopt;
    case K::floating:
        // JSON has no notation for infinity or NaN, so the whole encoding fails here.
        if (!std::isfinite(v.asFloat())) return EncodeError::infOrNaN;
        out += FormatFloat(v.asFloat());
        return std::nullopt;
    case K::string:
        if (!encodeString(out, v.asString(), flags)) return EncodeError::malformedUtf8;
        return std::nullopt;
    // The text is inserted as it stands; neither the flags nor any syntax check apply to it.
    case K::rawJSON: out += v.asRawJSON().text; return std::nullopt;
    case K::emptyObject: out += "{}"; return std::nullopt;
    case K::list: {
        out += '[';
        bool first = true;
        for (const auto& e : v.asList()) {
            if (!first) out += ',';
            first = false;
            if (auto err = encode(out, e, flags)) return err;
        }
        out += ']';
        return std::nullopt;
    }
    case K::array: {
        if (v.isAbsentObject()) {
            out += "null";
            return std::nullopt;
        }
        const Object& o = v.asObject();
        bool list = isListObject(o);
        out += list ? '[' : '{';
        bool first = true;
        for (const auto& key : o.keys()) {
            if (!first) out += ',';
            first = false;
            // A list drops its keys, as the position already says the same.
            if (!list) {
                if (!encodeString(out, key, flags)) return EncodeError::malformedUtf8;
                out += ':';
            }
            // The key comes from the object's own key list, so Get finds an entry for it.
            if (auto err = encode(out, *o.Get(key), flags)) return err;
        }
        out += list ? ']' : '}';
        return std::nullopt;
    }
    }
    return std::nullopt;
}

}  // namespace

std::expected<std::string, EncodeError> JSONEncode(const Value& value, unsigned flags) {
    std::string out;
    // Whatever was written to out before the error is dropped here, so callers never see partial
    // JSON.
    if (auto err = encode(out, value, flags)) return std::unexpected(*err);
    return out;
}

// For values that the program builds itself, where a failure is a programming error: it prints the
// reason and aborts instead of returning.
std::string MustJSON(const Value& value, unsigned flags) {
    auto text = JSONEncode(value, flags);
    if (!text) {
        std::fprintf(stderr, "JSON encoding of an internal value failed: %s\n", describe(text.error()).c_str());
        std::abort();
    }
    return *text;
}

// ---- decoders ----

namespace {

// One recursive-descent reader for both decoders; they differ in what a number beyond the float range means
// and in the error texts only.
class Reader {
public:
    // Keeps only a view, so the text must outlive the reader. Decoded strings are built as
    // separate std::string objects.
    Reader(std::string_view text, bool strictNumbers) : s_(text), strictNumbers_(strictNumbers) {}

    std::expected<Value, DecodeError> document() {
        skipSpace();
        // Empty text and text of white space alone both end here.
        if (i_ == s_.size()) return fail(DecodeError::Kind::endOfInput, "unexpected end of JSON input");
        auto v = value(0);
        if (!v) return v;
        skipSpace();
        if (i_ != s_.size()) return fail(DecodeError::Kind::trailingData, "php: trailing data after JSON value");
        return v;
    }

private:
    std::string_view s_;
    std::size_t i_ = 0;
    bool strictNumbers_;

    std::unexpected<DecodeError> fail(DecodeError::Kind kind, std::string message) {
        return std::unexpected(DecodeError{kind, std::move(message)});
    }

    // Reports the byte at the current position, so callers move i_ to the offending byte first. At
    // the end of the text there is no such byte, and the error becomes endOfInput; the callers
    // need no check of their own.
    std::unexpected<DecodeError> syntax(const char* what) {
        if (i_ >= s_.size()) return fail(DecodeError::Kind::endOfInput, "unexpected end of JSON input");
        char buf[96];
        std::snprintf(buf, sizeof buf, "invalid character 0x%02x %s at offset %zu", static_cast<unsigned char>(s_[i_]),
                      what, i_);
        return fail(DecodeError::Kind::syntax, buf);
    }

    void skipSpace() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }

    // Moves on only on a full match. For tru the position stays on the t, and the error names the
    // start of the word.
    bool literal(std::string_view word) {
        if (s_.substr(i_, word.size()) != word) return false;
        i_ += word.size();
        return true;
    }

    std::expected<Value, DecodeError> value(int depth) {
        if (i_ >= s_.size()) return fail(DecodeError::Kind::endOfInput, "unexpected end of JSON input");
        char c = s_[i_];
        switch (c) {
        case '"': {
            auto str = string();
            if (!str) return std::unexpected(str.error());
            return Value(std::move(*str));
        }
        // Only lists and objects add to the depth. The document starts at 0, so an outermost list
        // has depth 1 and exactly maxJsonNesting levels are accepted.
        case '[': return list(depth + 1);
        case '{': return object(depth + 1);
        case 't':
            if (literal("true")) return Value(true);
            return syntax("in literal true");
        case 'f':
            if (literal("false")) return Value(false);
            return syntax("in literal false");
        case 'n':
            if (literal("null")) return Value();
            return syntax("in literal null");
        case ']':
        case '}':
        case ',':
        case ':': return fail(DecodeError::Kind::unexpectedToken, "php: unexpected JSON token");
        default:
            if (c == '-' || (c >= '0' && c <= '9')) return number();
            return syntax("looking for beginning of value");
        }
    }

    std::expected<Value, DecodeError> list(int depth) {
        if (depth > maxJsonNesting) return fail(DecodeError::Kind::tooDeep, "maximum JSON nesting depth exceeded");
        ++i_;
        List items;
        skipSpace();
        if (i_ < s_.size() && s_[i_] == ']') {
            ++i_;
            return Value(std::move(items));
        }
        while (true) {
            skipSpace();
            // After a comma a value is required: in [1,] the closing bracket reaches value, which
            // returns unexpectedToken.
            auto v = value(depth);
            if (!v) return v;
            items.push_back(std::move(*v));
            skipSpace();
            if (i_ < s_.size() && s_[i_] == ',') {
                ++i_;
                continue;
            }
            if (i_ < s_.size() && s_[i_] == ']') {
                ++i_;
                return Value(std::move(items));
            }
            return syntax("after array element");
        }
    }

    std::expected<Value, DecodeError> object(int depth) {
        if (depth > maxJsonNesting) return fail(DecodeError::Kind::tooDeep, "maximum JSON nesting depth exceeded");
        ++i_;
        Object o;
        skipSpace();
        if (i_ < s_.size() && s_[i_] == '}') {
            ++i_;
            return Value(std::move(o));
        }
        while (true) {
            skipSpace();
            if (i_ >= s_.size() || s_[i_] != '"') {
                // A structural character in place of a key, as in {"a":1,}, is an unexpected
                // token; other characters are a syntax error.
                if (i_ < s_.size() && (s_[i_] == '}' || s_[i_] == ']' || s_[i_] == ',' || s_[i_] == ':'))
                    return fail(DecodeError::Kind::unexpectedToken, "php: unexpected JSON token");
                return syntax("looking for beginning of object key string");
            }
            auto key = string();
            if (!key) return std::unexpected(key.error());
            skipSpace();
            if (i_ >= s_.size() || s_[i_] != ':') return syntax("after object key");
            ++i_;
            skipSpace();
            auto v = value(depth);
            if (!v) return v;
            o.Set(*key, std::move(*v));
            skipSpace();
            if (i_ < s_.size() && s_[i_] == ',') {
                ++i_;
                continue;
            }
            if (i_ < s_.size() && s_[i_] == '}') {
                ++i_;
                return Value(std::move(o));
            }
            return syntax("after object key:value pair");
        }
    }

    // Value of the four hex digits from position at, or -1 if one of them is not a hex digit or
    // the text ends too soon.
    int hex4(std::size_t at) const {
        if (at + 4 > s_.size()) return -1;
        int v = 0;
        for (std::size_t k = at; k < at + 4; ++k) {
            char c = s_[k];
            int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            if (d < 0) return -1;
            v = v * 16 + d;
        }
        return v;
    }

    // Entered on the opening quote. Unescaped control characters and malformed UTF-8 are errors;
    // valid multi-byte characters are copied whole.
    std::expected<std::string, DecodeError> string() {
        ++i_;
        std::string out;
        while (true) {
            if (i_ >= s_.size())
                return std::unexpected(DecodeError{DecodeError::Kind::endOfInput, "unexpected end of JSON input"});
            auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                return out;
            }
            if (c < 0x20) return std::unexpected(syntax("in string literal").error());
            if (c >= 0x80) {
                auto ch = decodeUtf8(s_, i_);
                if (!ch) return std::unexpected(syntax("(invalid UTF-8) in string literal").error());
                out.append(s_.substr(i_, ch->length));
                i_ += ch->length;
                continue;
            }
            if (c != '\\') {
                out += static_cast<char>(c);
                ++i_;
                continue;
            }
            if (i_ + 1 >= s_.size())
                return std::unexpected(DecodeError{DecodeError::Kind::endOfInput, "unexpected end of JSON input"});
            char e = s_[i_ + 1];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                int cp = hex4(i_ + 2);
                if (cp < 0) {
                    // Moves from the backslash to the u, so that the message names the u.
                    ++i_;
                    return std::unexpected(syntax("in \\u hexadecimal character escape").error());
                }
                std::size_t used = 6;
                if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected(syntax("(lone low surrogate escape)").error());
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    int low = (i_ + 7 < s_.size() && s_[i_ + 6] == '\\' && s_[i_ + 7] == 'u') ? hex4(i_ + 8) : -1;
                    if (low < 0xDC00 || low > 0xDFFF)
                        return std::unexpected(syntax("(lone high surrogate escape)").error());
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    used = 12;
                }
                appendUtf8(out, static_cast<unsigned>(cp));
                i_ += used;
                continue;
            }
            default: ++i_; return std::unexpected(syntax("in string escape code").error());
            }
            i_ += 2;
        }
    }

    std::expected<Value, DecodeError> number() {
        std::size_t start = i_;
        if (s_[i_] == '-') ++i_;
        auto digits = [&] {
            std::size_t n = 0;
            while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
                ++i_;
                ++n;
            }
            return n;
        };
        // A leading zero stands alone. In 01 the number ends after the 0, and the 1 is left for
        // the caller, which reports trailing data or a missing separator.
        if (i_ < s_.size() && s_[i_] == '0')
            ++i_;
        else if (digits() == 0)
            return syntax("in numeric literal");
        bool isFloat = false;
        if (i_ < s_.size() && s_[i_] == '.') {
            ++i_;
            if (digits() == 0) return syntax("after decimal point in numeric literal");
            isFloat = true;
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (digits() == 0) return syntax("in exponent of numeric literal");
            isFloat = true;
        }
        std::string_view text = s_.substr(start, i_ - start);
        if (!isFloat) {
            // Text without fraction or exponent becomes an integer if ParseInteger accepts it;
            // otherwise it falls through and is read as a float.
            if (auto n = ParseInteger(text)) return Value(*n);
        }
        double d = ParseDecimal(text);
        // With strict numbers a literal whose float value is infinite is an error that quotes the
        // literal; otherwise the infinity is returned as the value, which encode would later
        // refuse.
        if (strictNumbers_ && std::isinf(d)) {
            return fail(DecodeError::Kind::number,
                        "json: cannot convert number " + std::string(text) + ": value out of range");
        }
        return Value(d);
    }
};

}  // namespace

std::expected<Value, DecodeError> JSONDecode(std::string_view text) { return Reader(text, true).document(); }

std::optional<Value> JSONDecodeAssoc(std::string_view text) {
    // Tests the whole text before parsing starts, so malformed UTF-8 gives no value wherever it
    // stands.
    if (!isValidUtf8(text)) return std::nullopt;
    auto v = Reader(text, false).document();
    // The kind and text of the error are lost here. The JSON text null is no failure: it returns
    // an optional that holds a null Value, so callers must test the optional itself.
    if (!v) return std::nullopt;
    return std::move(*v);
}

}  // namespace ravlin::php

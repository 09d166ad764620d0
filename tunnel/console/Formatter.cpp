#include "tunnel/console/Formatter.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "tunnel/console/Pattern.h"
#include "tunnel/console/Width.h"

namespace ravlin::console {

namespace {

struct NamedColor {
    std::string_view name;
    int index;
};

constexpr NamedColor kBasicColors[] = {
    {"black", 0},   {"red", 1},  {"green", 2}, {"yellow", 3},  {"blue", 4},
    {"magenta", 5}, {"cyan", 6}, {"white", 7}, {"default", 9},
};
constexpr NamedColor kBrightColors[] = {
    {"gray", 0},        {"bright-red", 1},     {"bright-green", 2}, {"bright-yellow", 3},
    {"bright-blue", 4}, {"bright-magenta", 5}, {"bright-cyan", 6},  {"bright-white", 7},
};

struct OptionCodes {
    std::string_view name;
    int on;
    int off;
};
constexpr OptionCodes kOptions[] = {
    {"bold", 1, 22}, {"underscore", 4, 24}, {"blink", 5, 25}, {"reverse", 7, 27}, {"conceal", 8, 28},
};

const OptionCodes* findOption(std::string_view name) {
    for (const auto& o : kOptions)
        if (o.name == name) return &o;
    return nullptr;
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int degradeToAnsi8(int r, int g, int b) {
    if (r == g && g == b) {
        if (r < 8) return 16;
        if (r > 248) return 231;
        return 232 + int(phpRound((r - 8) / 247.0 * 24));
    }
    return 16 + 36 * int(phpRound(r / 255.0 * 5)) + 6 * int(phpRound(g / 255.0 * 5)) + int(phpRound(b / 255.0 * 5));
}

std::expected<std::string, colorError> hexToAnsi(std::string_view name, ColorMode mode) {
    std::string digits;
    for (char c : name)
        if (c != '#') digits += c;
    if (digits.size() == 3) digits = {digits[0], digits[0], digits[1], digits[1], digits[2], digits[2]};
    if (digits.size() != 6) return std::unexpected(colorError{fmt::format("Invalid \"#{}\" color.", digits)});
    // Like PHP's hexdec: characters that are not hexadecimal digits are skipped.
    std::uint32_t value = 0;
    for (char c : digits)
        if (isHexDigit(c)) value = value * 16 + std::uint32_t(std::stoi(std::string(1, c), nullptr, 16));
    int r = (value >> 16) & 0xFF, g = (value >> 8) & 0xFF, b = value & 0xFF;
    switch (mode) {
    case ColorMode::Ansi24: return fmt::format("8;2;{};{};{}", r, g, b);
    case ColorMode::Ansi8: return fmt::format("8;5;{}", degradeToAnsi8(r, g, b));
    default: {
        int n = int(phpRound(b / 255.0)) * 4 + int(phpRound(g / 255.0)) * 2 + int(phpRound(r / 255.0));
        return std::to_string(n);
    }
    }
}

std::expected<std::string, colorError> parseColor(std::string_view name, bool background, ColorMode mode) {
    if (name.empty()) return std::string();
    if (name.front() == '#') {
        auto code = hexToAnsi(name, mode);
        if (!code) return code;
        return (background ? "4" : "3") + *code;
    }
    for (const auto& c : kBasicColors)
        if (c.name == name) return fmt::format("{}{}", background ? 4 : 3, c.index);
    for (const auto& c : kBrightColors)
        if (c.name == name) return fmt::format("{}{}", background ? 10 : 9, c.index);
    return std::unexpected(colorError{fmt::format(
        "Invalid {} color; expected one of (black, red, green, yellow, blue, magenta, cyan, white, default, gray, "
        "bright-red, bright-green, bright-yellow, bright-blue, bright-magenta, bright-cyan, bright-white).",
        quoteText(name))});
}

std::string sgr(const std::vector<std::string>& codes) {
    if (codes.empty()) return {};
    std::string out = "\x1b[";
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (i) out += ';';
        out += codes[i];
    }
    return out + "m";
}

}  // namespace

std::string String(ColorMode mode) {
    switch (mode) {
    case ColorMode::Ansi8: return "Ansi8";
    case ColorMode::Ansi24: return "Ansi24";
    default: return "Ansi4";
    }
}

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

double phpRound(double value) { return std::round(value); }

std::string quoteText(std::string_view text) {
    std::string out = "\"";
    while (!text.empty()) {
        MbUnit u = mbDecode(text);
        if (!u.valid) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[0]));
            text.remove_prefix(1);
            continue;
        }
        char32_t c = u.codePoint;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
            if (c < 0x20 || c == 0x7F)
                out += fmt::format("\\x{:02x}", unsigned(c));
            else if (c >= 0x80 && c <= 0x9F)
                out += fmt::format("\\u{:04x}", unsigned(c));
            else
                out.append(text.substr(0, u.length));
        }
        text.remove_prefix(u.length);
    }
    return out + "\"";
}

Style NewStyle(std::string foreground, std::string background, std::vector<std::string> options) {
    return Style{std::move(foreground), std::move(background), std::move(options), {}};
}

std::expected<sgrColor, colorError> newSGRColor(std::string_view foreground, std::string_view background,
                                                const std::vector<std::string>& options, ColorMode mode) {
    sgrColor color;
    auto fg = parseColor(foreground, false, mode);
    if (!fg) return std::unexpected(fg.error());
    auto bg = parseColor(background, true, mode);
    if (!bg) return std::unexpected(bg.error());
    color.foreground = *fg;
    color.background = *bg;
    for (const auto& option : options) {
        if (!findOption(option))
            return std::unexpected(colorError{fmt::format(
                "Invalid option specified: {}. Expected one of (bold, underscore, blink, reverse, conceal).",
                quoteText(option))});
        bool seen = false;
        for (const auto& o : color.options) seen = seen || o == option;
        if (!seen) color.options.push_back(option);
    }
    return color;
}

std::string sgrColor::set() const {
    std::vector<std::string> codes;
    if (!foreground.empty()) codes.push_back(foreground);
    if (!background.empty()) codes.push_back(background);
    for (const auto& o : options) codes.push_back(std::to_string(findOption(o)->on));
    return sgr(codes);
}

std::string sgrColor::unset() const {
    std::vector<std::string> codes;
    if (!foreground.empty()) codes.push_back("39");
    if (!background.empty()) codes.push_back("49");
    for (const auto& o : options) codes.push_back(std::to_string(findOption(o)->off));
    return sgr(codes);
}

std::expected<std::string, colorError> Style::apply(std::string_view text, const Formatter& formatter) const {
    auto color = newSGRColor(Foreground, Background, Options, formatter.ColorMode);
    if (!color) return std::unexpected(color.error());
    std::string body(text);
    if (!Href.empty() && formatter.Hyperlinks) body = "\x1b]8;;" + Href + "\x1b\\" + body + "\x1b]8;;\x1b\\";
    return color->set() + body + color->unset();
}

Formatter NewFormatter(bool decorated, ColorMode colorMode, bool hyperlinks) {
    Formatter f;
    f.Decorated = decorated;
    f.ColorMode = colorMode;
    f.Hyperlinks = hyperlinks;
    f.styles_["error"] = NewStyle("white", "red");
    f.styles_["info"] = NewStyle("green", "");
    f.styles_["comment"] = NewStyle("yellow", "");
    f.styles_["question"] = NewStyle("black", "cyan");
    return f;
}

bool Formatter::HasStyle(std::string_view name) const { return styles_.count(asciiLower(name)) > 0; }

void Formatter::SetStyle(std::string_view name, Style style) { styles_[asciiLower(name)] = std::move(style); }

std::expected<std::string, colorError> Formatter::Format(std::string_view text) { return format(text, Decorated); }

std::vector<tagMatch> findTags(std::string_view text) {
    std::vector<tagMatch> tags;
    std::size_t p = 0;
    while (p < text.size()) {
        if (text[p] != '<') {
            ++p;
            continue;
        }
        auto at = [&](std::size_t i) { return i < text.size() ? text[i] : '\0'; };
        std::optional<std::size_t> end;
        if (at(p + 1) == '/' && p + 2 < text.size() && at(p + 2) == '>') {
            end = p + 3;
        } else if (at(p + 1) == '/' && p + 2 < text.size() && isAsciiLetter(at(p + 2))) {
            for (std::size_t i = p + 2; i < text.size(); ++i) {
                if (text[i] == '<') break;
                if (text[i] == '>') {
                    end = i + 1;
                    break;
                }
            }
        } else if (p + 1 < text.size() && isAsciiLetter(at(p + 1))) {
            for (std::size_t i = p + 1; i < text.size(); ++i) {
                char c = text[i];
                if (c == '<') break;
                if (c == '\\') {
                    if (i + 1 >= text.size() || text[i + 1] == '\n') break;
                    ++i;
                    continue;
                }
                if (c == '>') {
                    end = i + 1;
                    break;
                }
            }
        }
        if (end) {
            tags.push_back({p, *end});
            p = *end;
        } else {
            ++p;
        }
    }
    return tags;
}

std::expected<std::optional<Style>, colorError> Formatter::createStyleFromString(std::string_view inner) const {
    if (auto it = styles_.find(std::string(inner)); it != styles_.end()) return it->second;
    static const Pattern pairs("([^=]+)=([^;]+)(;|$)");
    auto matches = pairs.allMatches(inner);
    if (matches.empty()) return std::optional<Style>();
    Style style;
    auto validate = [&]() -> std::expected<void, colorError> {
        auto c = newSGRColor(style.Foreground, style.Background, style.Options, ColorMode);
        if (!c) return std::unexpected(c.error());
        return {};
    };
    for (const auto& m : matches) {
        std::string key = asciiLower(m[1]);
        const std::string& value = m[2];
        if (key == "fg") {
            style.Foreground = asciiLower(value);
            if (auto ok = validate(); !ok) return std::unexpected(ok.error());
        } else if (key == "bg") {
            style.Background = asciiLower(value);
            if (auto ok = validate(); !ok) return std::unexpected(ok.error());
        } else if (key == "href") {
            std::string href;
            for (std::size_t i = 0; i < value.size(); ++i) {
                if (value[i] == '\\' && i + 1 < value.size() && (value[i + 1] == '<' || value[i + 1] == '>')) continue;
                href += value[i];
            }
            style.Href = href;
        } else if (key == "options") {
            std::string lower = asciiLower(value);
            std::size_t i = 0;
            while (i < lower.size()) {
                if (lower[i] == ',' || lower[i] == ';') {
                    ++i;
                    continue;
                }
                std::size_t j = i;
                while (j < lower.size() && lower[j] != ',' && lower[j] != ';') ++j;
                style.Options.push_back(lower.substr(i, j - i));
                if (auto ok = validate(); !ok) return std::unexpected(ok.error());
                i = j;
            }
        } else {
            return std::optional<Style>();
        }
    }
    return std::optional<Style>(style);
}

std::expected<void, colorError> Formatter::applyCurrentStyle(std::string& out, std::string_view piece,
                                                             bool decorated) const {
    if (!piece.empty() && decorated && !stack_.empty()) {
        auto styled = stack_.back().apply(piece, *this);
        if (!styled) return std::unexpected(styled.error());
        out += *styled;
    } else {
        out += piece;
    }
    return {};
}

std::expected<void, colorError> Formatter::pop(const Style& style) {
    if (stack_.empty()) return {};
    auto wanted = style.apply("", *this);
    if (!wanted) return std::unexpected(wanted.error());
    for (std::size_t i = stack_.size(); i-- > 0;) {
        auto candidate = stack_[i].apply("", *this);
        if (candidate && *candidate == *wanted) {
            stack_.resize(i);
            return {};
        }
    }
    return std::unexpected(colorError{"Incorrectly nested style tag found."});
}

std::expected<std::string, colorError> Formatter::format(std::string_view text, bool decorated) {
    std::vector<tagMatch> tags = findTags(text);
    bool ascii = true;
    for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;

    std::string out;
    std::size_t c = 0;
    for (const tagMatch& tag : tags) {
        if (tag.start > 0 && text[tag.start - 1] == '\\') continue;
        // Non-ASCII pieces come out in NFC. They are cut at the tags' bytes: cutting by clusters would drop a mark
        // that follows a tag, as it forms one cluster with the tag's ">".
        std::string piece = ascii ? std::string(text.substr(c, tag.start - c)) : nfc(text.substr(c, tag.start - c));
        c = tag.end;
        if (auto ok = applyCurrentStyle(out, piece, decorated); !ok) return std::unexpected(ok.error());

        std::string_view tagText = text.substr(tag.start, tag.end - tag.start);
        bool closing = tagText.size() > 1 && tagText[1] == '/';
        std::string_view inner =
            closing ? tagText.substr(2, tagText.size() - 3) : tagText.substr(1, tagText.size() - 2);
        if (closing && inner.empty()) {
            if (!stack_.empty()) stack_.pop_back();
            continue;
        }
        auto style = createStyleFromString(inner);
        if (!style) return std::unexpected(style.error());
        if (!*style) {
            if (auto ok = applyCurrentStyle(out, tagText, decorated); !ok) return std::unexpected(ok.error());
        } else if (!closing) {
            stack_.push_back(**style);
        } else if (auto ok = pop(**style); !ok) {
            return std::unexpected(ok.error());
        }
    }
    std::string rest = ascii ? std::string(text.substr(c)) : nfc(text.substr(c));
    if (auto ok = applyCurrentStyle(out, rest, decorated); !ok) return std::unexpected(ok.error());

    std::string result;
    result.reserve(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\0') {
            result += '\\';
        } else if (out[i] == '\\' && i + 1 < out.size() && (out[i + 1] == '<' || out[i + 1] == '>')) {
            result += out[++i];
        } else {
            result += out[i];
        }
    }
    return result;
}

std::string Formatter::removeDecoration(std::string_view text) {
    auto formatted = format(text, false);
    std::string s = formatted ? *formatted : std::string(text);
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
            std::size_t m = s.find('m', i + 2);
            if (m != std::string::npos) {
                i = m + 1;
                continue;
            }
        }
        if (s.compare(i, 4, "\x1b]8;") == 0) {
            std::size_t semi = i + 4;
            while (semi < s.size() && s[semi] != ';') ++semi;
            if (semi < s.size()) {
                std::size_t esc = s.find('\x1b', semi + 1);
                if (esc != std::string::npos && esc + 1 < s.size() && s[esc + 1] == '\\') {
                    i = esc + 2;
                    continue;
                }
            }
        }
        out += s[i++];
    }
    return out;
}

std::string escapeTrailingBackslash(std::string_view text) {
    if (text.empty() || text.back() != '\\') return std::string(text);
    std::size_t len = text.size();
    std::size_t keep = len;
    while (keep > 0 && text[keep - 1] == '\\') --keep;
    std::string out;
    for (char c : text.substr(0, keep))
        if (c != '\0') out += c;
    out.append(len - out.size(), '\0');
    return out;
}

std::string Escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '<' || c == '>') out += '\\';
        out += c;
    }
    return escapeTrailingBackslash(out);
}

ColorMode DetectColorMode(const Lookup& getenv) {
    for (std::string_view name : {"COLORTERM", "TERM"}) {
        auto value = getenv(name);
        if (!value) continue;
        std::string lower = asciiLower(*value);
        if (lower.find("truecolor") != std::string::npos) return ColorMode::Ansi24;
        if (lower.find("256color") != std::string::npos) return ColorMode::Ansi8;
    }
    return ColorMode::Ansi4;
}

bool DetectHyperlinks(const Lookup& server, const Lookup& getenv) {
    if (getenv("TERMINAL_EMULATOR").value_or("") == "JetBrains-JediTerm") return false;
    auto konsole = getenv("KONSOLE_VERSION");
    if (konsole && !konsole->empty() && *konsole != "0" && phpIntval(*konsole) <= 201100) return false;
    return !server("IDEA_INITIAL_DIRECTORY").has_value();
}

std::int64_t phpIntval(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    auto digit = [&](std::size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
    std::size_t start = i, p = i;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) ++p;
    bool real = false;
    std::size_t digits = p;
    while (digit(p)) ++p;
    if (p > digits) {
        if (p < text.size() && text[p] == '.') {
            real = true;
            ++p;
            while (digit(p)) ++p;
        }
    } else if (p < text.size() && text[p] == '.' && digit(p + 1)) {
        real = true;
        ++p;
        while (digit(p)) ++p;
    } else {
        return 0;
    }
    if (p < text.size() && (text[p] == 'e' || text[p] == 'E')) {
        std::size_t q = p + 1;
        if (q < text.size() && (text[q] == '+' || text[q] == '-')) ++q;
        if (digit(q)) {
            real = true;
            while (digit(q)) ++q;
            p = q;
        }
    }
    std::string number(text.substr(start, p - start));
    if (!real) {
        errno = 0;
        long long v = std::strtoll(number.c_str(), nullptr, 10);
        if (errno == ERANGE)
            return number[0] == '-' ? std::numeric_limits<std::int64_t>::min()
                                    : std::numeric_limits<std::int64_t>::max();
        return v;
    }
    double d = std::strtod(number.c_str(), nullptr);
    if (std::isinf(d)) return 0;
    if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return std::int64_t(d);
}

}  // namespace ravlin::console
